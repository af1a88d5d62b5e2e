#ifndef KORVEX_PROGRAM_ORDERING_CHECKER_H_
#define KORVEX_PROGRAM_ORDERING_CHECKER_H_

// Proves that every read of a program finds its data written and that no
// write lands on data another unit still has to read: for every pair of
// accesses to the same memory, at least one of them a write, it asks
// whether the program's synchronisation orders them, and reports every
// pair it does not, and every wait that nothing ever releases.
//
// Calling it. On the instruction lists of a code generator (one program,
// its chunks run one after the other):
//
//   const tiles::SyncFlags start(&chip, &chip.interconnect(), &parallelism,
//                                &ids);
//   std::vector<OrderingFinding> found =
//       FindUnorderedAccesses({context.instructions()}, chip, &start);
//   for (const OrderingFinding& f : found) LOG << OrderingFindingText(f);
//
// A list of programs (a model's executables, or a co-compilation's) runs
// one program at a time, each from its own start: call it once per
// program, passing the program's place as `program` so that findings name
// it.
//
// On a compiled package, decode each executable's chunks first:
// debug/package_ordering.h does so (FindUnorderedAccessesInPackage), and
// `korvex_program_dump --ordering` prints the findings of a compiled model.
//
// What each instruction reads, writes, waits for and signals is read from
// its encoded fields (program/instruction_plan.h). The order is what the
// chip guarantees, and nothing more:
// - The scalar core runs its bundles, global sync tokens and sync watchers
//   in program order, and issues every other instruction in program order;
//   issuing never waits for the unit that runs the instruction.
// - Each tile runs its instructions through a sequencer that hands them to
//   its pipelines in program order; only a fence holds it, until the
//   pipelines it names have finished everything handed to them before it.
// - Each pipeline of a tile (one per wait group of the flag it signals;
//   the banked ones once per bank), and each of the scalar core's infeed,
//   outfeed and host queues, begins its instructions and their steps in
//   order and ends them in order, but may begin one before the last has
//   ended: nothing orders two instructions of one pipeline but their
//   waits and the fences between them.
// - A step that waits for a counter to reach a value begins after the
//   signal that brought it there, and after everything before that signal;
//   a counter that two units advance unordered orders nothing.
// - A fence sets the flags it names, a global sync token the counters it
//   names; a ring receive begins a step once the lines it takes have been
//   sent, after the steps that sent them. Over virtual channels each step
//   of a send (a tile's, or the scalar core's infeed) is one delivery to
//   each tile it names, and a receive into narrow memory takes one per
//   step (one per pass when its walk moves no address: a drain), in the
//   order of the sends when they are ordered; each pass of the receive
//   writes one line at its address, no further than its walk's smallest
//   stride (a whole line when it has none).
// - A global sync token whose two tile sets both hold a tile is a barrier
//   with it: the scalar core passes the token once that tile's sequencer
//   has reached it, after everything the sequencer took before (the
//   fences that reset a tile's ring-token flags are thus behind it).
// A counter set to a value while a wait on it may look before or after
// is reported too, unless the value it sets meets the wait: the wait
// would hang or take later signals for its own (a set that leaves the
// counter as it was changes nothing).
// Two writes that may land in either order are reported once something
// reads the place after them. Accesses of one instruction on one tile are
// not compared with each other. Each bank's non-linear unit holds its own
// scale, bias and activation table; the memories are the tile's.
// Two tensor operations on different banks of a tile that compute the same
// values where both write (one operation issued to both, or two alike but
// for where they read and write, program/shifted_operations.h) may write
// in either order.
// An instruction whose tiles a register picks runs on one tile: the program
// is replayed once for each tile it may be, and every replay's findings
// count.
// A narrow copy whose write walks the very addresses its read walks, in the
// same order, puts back what it read: its writes count as reads (a reader
// cannot tell them from the value before, and a write between its read and
// its write would be undone).
// A wait that the value its counter was set to meets, and the count before
// the set did not, begins after the set (and after what the set knew).
// A copy whose write drops the first rows it moves into its window (a
// single run of it) moves them first; what it reads only to drop feeds
// nothing, and is no read a write must wait for.
//
// A pair is named in program order, and so is its fault: a read after
// write is a later instruction's read of what an earlier one writes (even
// where the race is a later pass of the earlier one overwriting it).

#include <cstdint>
#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"
#include "program/instruction_plan.h"
#include "program/program_location.h"

namespace korvex::program {

struct OrderedInstruction {
  int32_t program = 0;
  int32_t chunk = 0;
  int32_t index = 0;
  // "tensor operation", "DMA 5 (wide to narrow)", ...
  std::string kind;
  std::string name;
};

enum class OrderingFault {
  kReadAfterWrite,   // a read that may come before the write it needs
  kWriteAfterRead,   // a write that may land before an earlier read
  kWriteAfterWrite,  // two writes that may land in either order
  kWaitNeverMet,     // a wait nothing releases: the unit hangs
  // A counter set while a signal or a wait on it may come before or after:
  // the signal may be lost, the wait find the set value.
  kUnorderedReset,
  // Two sends of lines to one receiver on one channel (the ring, for the
  // scalar core) that may run in either order: their lines may interleave.
  kRacingSends,
};

struct OrderingFinding {
  OrderingFault fault = OrderingFault::kReadAfterWrite;
  // The earlier access in program order, and the later one; for a wait,
  // `second` is the waiting instruction.
  OrderedInstruction first;
  OrderedInstruction second;
  MemoryKind memory = MemoryKind::kNarrow;
  // The first tile it was seen on ((-1, -1) at the scalar core), the
  // tiles it was seen on, and the addresses both touch on that tile.
  int32_t row = -1;
  int32_t column = -1;
  int32_t tiles = 0;
  AddressRange range;
  // A wait: the counter, and the values it waits for and reached; a
  // reset: the counter; racing sends: the channel ("virtual channel 2",
  // "ring 0", "the ring" to the scalar core), the receiver as the tile.
  std::string counter;
  uint32_t expected = 0;
  uint32_t reached = 0;
};

// "read after write: <second> reads narrow memory [a, b) of tile (r, c)
// (and n more tiles) that <first> writes, unordered", one line.
std::string OrderingFindingText(const OrderingFinding& finding);

// Every unordered pair and every wait never met of the program, in program
// order of their later instruction. `start` holds the counters' values
// before the first instruction (zeros when null); `program` numbers the
// findings' instructions.
std::vector<OrderingFinding> FindUnorderedAccesses(
    ConstChunkSpan chunks, const ChipConfig& chip,
    const tiles::SyncFlags* start = nullptr, int32_t program = 0);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_ORDERING_CHECKER_H_
