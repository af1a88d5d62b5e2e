#ifndef KORVEX_PROGRAM_WAIT_CHECKER_H_
#define KORVEX_PROGRAM_WAIT_CHECKER_H_

// Finds waits that would never be released. The programs are replayed in
// program order, queue by queue (below), on a mirror of the sync flags, per
// tile and counter, and every wait
// (a sync-flag condition of a movement or tensor operation, a counter
// condition of a global sync token) is checked against the values the
// instructions before it have produced: a wait whose first expected value
// no earlier advance has reached is reported.
//
// The replay takes each instruction's effects as the scheduler's mirror
// does (ApplyInstructionSyncEffects), with one difference: a data movement
// whose signalling traversal names sync producers but enables none signals
// nothing here, where the mirror counts every pass of its traversal. The
// generators emit such movements (tensor operations, narrow-to-wide copies
// and forward transfers without a sync point) as silent and never wait on
// them; counting their passes would let a wait on a signal nobody sends
// pass unnoticed. And a mesh DMA with both a read and a write traversal (a
// forward: what arrives on the tile goes on) signals on both sides, where
// the mirror takes one: the write side's arrival flag, then the read
// side's; the waits of its read side are checked after its own arrivals.
//
// A tensor operation whose parameter read has an enabled producer also
// releases tile flag 1, once per pass of that read from its producer loop:
// the parameter halves a receive refills once the operations have read
// them. The scheduler's mirror leaves this to the generators.
//
// A movement whose tiles a register picks at run time (a dynamic slice's
// predicated copies) enables no tile here: its waits, on the tile it will
// run on, are not checked, and its per-tile signal moves no counter, so a
// wait elsewhere that needs it is reported.
//
// An instruction the replay cannot take (effects it does not model: a
// global token on tiles, a tile movement on none, a flag the mirror does
// not hold; or a wait on a counter the mirror does not hold) is reported
// as such and passed over, never replayed.
//
// Tile instructions and scalar feeds run in queues, each in program order
// and apart from the others; every other instruction, and a forward, runs
// in program order.
//
// On every tile, one queue per execution pipeline (the wait group of the
// flag a tensor operation or DMA signals). A wait on a tile flag of
// another pipeline of the tile holds its instruction, with its effects and
// what its queue issues behind it, until the flags meet it: the road
// between two tiles issues the drain out of a receive buffer before the
// receive it waits for, and a ring send before the fill of its staging
// buffer. A fence on a tile waits for the pipelines it names, so what they
// hold then is reported (and its effects taken); so is what is held at the
// end, with the value it first found. A wait on a ring token (17, 18) is
// held the same way: the scalar core's token increments move it on every
// tile, and other instructions' executor lists on theirs (a tile's send to
// the scalar core waits for the handshakes that answer the sends before
// it, which come after all the sends in the programs). A wait that only its
// own pipeline could meet, or one on a global counter, is reported at once.
// Behind a held instruction that never runs, its counters may fall more than
// half their range behind what later waits expect, which then read as met: the
// held instruction itself is reported.
//
// An instruction's signals are taken at once, where the chip moves a counter
// a signal at a time: a drain of more passes than half the counter's range
// would read as far past the waits of the operation that reads it, and a
// relay's infeed as far past the waits of its own outfeed. So each counter
// keeps the road it has advanced since it was last set, and a wait is met
// when its value lies on that road since the wait was first found unmet (or,
// found now, since the counter's latest advance began).
//
// The scalar core's infeeds and outfeeds are two queues that step each
// other on a pass at a time: a feed's effects count at once, and its wait
// on a global counter is also satisfied by the other's advances further
// on in the programs, made by an instruction that waits for nothing open
// itself and follows no open wait of its own queue (a relay's send waits
// for the receive after it). Such a wait is checked on its last pass as
// well (its initial value plus one increment per further pass of its
// loop): a wait whose later passes name values neither queue ever signals
// stops both.
//
// A host-to-scalar-core watcher that waits with a step on a global counter
// (the credit of the queue it fills), and an infeed that waits with a step
// on the rows such a watcher fills (global counters 0 and 1), run pass by
// pass: each pass runs once the counters meet its waits, so a watcher and
// the infeeds reading its queue step each other a row at a time, as they
// do on the chip, never more than the queue apart (whole at once, a stream
// longer than half a counter's range would read as far behind the other
// side's waits). Infeeds behind one still stepping run after it; a stream
// that cannot finish is reported with the first pass it could not run.
//
// Beyond a feed's last pass, only the first pass of a wait is checked (its
// initial value): a loop body is replayed once, and the conditions on later
// passes, which concurrent producers release, are not followed. Waits on a
// sub-counter other than a flag's first are not checked.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"

namespace korvex::program {

struct UnsatisfiedWait {
  // Position in the programs.
  int32_t program = 0;
  int32_t index = 0;
  std::string instruction;
  // A per-tile flag at (row, column), or a global counter (row -1).
  bool global = false;
  int32_t counter = 0;
  int32_t row = -1;
  int32_t column = -1;
  uint32_t expected = 0;
  uint32_t reached = 0;
  // Set for an instruction the replay cannot take (what it cannot take):
  // it is passed over, its waits unchecked.
  std::string unmodelled;
};

// "<instruction> (program p, instruction i) waits for <flag|counter> c
// [at (row, column)] = expected, reached only reached", or "... is not
// replayed: <what>".
std::string UnsatisfiedWaitToString(const UnsatisfiedWait& wait);

// Replays `programs` from `start` (the flags' values before the first
// instruction) and returns every wait no earlier advance satisfies, in
// program order.
std::vector<UnsatisfiedWait> FindUnsatisfiedWaits(
    absl::Span<const std::vector<isa::InstructionProto>> programs,
    const isa::IdManager& ids, const tiles::SyncFlags& start);

// Whether the counter at `reached` has arrived at `expected`: at most half
// the counter's range past it (values wrap at the mask).
bool CounterReached(uint32_t reached, uint32_t expected, uint32_t mask);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_WAIT_CHECKER_H_
