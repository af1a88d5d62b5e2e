#ifndef KORVEX_PROGRAM_SYNC_EFFECTS_H_
#define KORVEX_PROGRAM_SYNC_EFFECTS_H_

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "isa/id_manager.h"
#include "isa/instruction.pb.h"
#include "loops/sync/sync_flags.h"

// What an instruction does to the chip's sync flags, applied to the
// compile-time mirror so that later waits name the values the flags will
// really have: a data movement advances the flag of its path by the
// iterations of its signalling loops, a sync-flag operation sets flags, a
// global sync token resets counters, and token increments bump counter 5
// or 6 and the token flags 17 or 18 of the tiles. Broken invariants are
// fatal.

namespace korvex::program {

void ApplyInstructionSyncEffects(const isa::InstructionProto& instruction,
                                 const isa::IdManager& ids,
                                 tiles::SyncFlags& sync_flags);

// Whether the replay above models `instruction` on `sync_flags`: OK, or
// FAILED_PRECONDITION saying what it cannot take (a movement without a
// flag, a global counter signalled from tiles, a tile movement or flag
// operation without its tiles' counters, a flag or counter the mirror does
// not hold, a flag value wider than the flags). Checkers ask before they
// replay, where the replay itself ends the process.
absl::Status SyncEffectsModelled(const isa::InstructionProto& instruction,
                                 const tiles::SyncFlags& sync_flags);

// Global counter 5 (`which` 0) or 6 (1) and, on every tile, token flag 17
// or 18 go up by one.
void TokenIncrement(int which, const isa::IdManager& ids,
                    tiles::SyncFlags& sync_flags);

// The ring tokens of a send onto the ring without an executor list: one
// per pass of its token producer (entry 1 of its read stream), one when it
// has none.
uint32_t RingTokens(const isa::InstructionProto& instruction);

// The tokens a send onto the ring gives, applied to the mirror: to the
// executors of its list, else RingTokens on every tile's token flag and
// the scalar core's counter. Code that emits a send counts them so.
void ApplyRingSendTokens(const isa::InstructionProto& instruction,
                         const isa::IdManager& ids,
                         tiles::SyncFlags& sync_flags);

// Every executor of the part's list: the scalar core (last entry) bumps
// global counter 5, each tile its token flag 17.
void ExecutorListIncrement(const isa::InfeedPart5Proto& part,
                           const isa::IdManager& ids,
                           tiles::SyncFlags& sync_flags);

// The bytes two instructions are compared by: the deterministic
// serialisation without the name and the per-tile enable list.
std::string EquivalenceKey(const isa::InstructionProto& instruction);

// Same kind and the same equivalence key.
bool InstructionsEquivalent(const isa::InstructionProto& x,
                            const isa::InstructionProto& y);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_SYNC_EFFECTS_H_
