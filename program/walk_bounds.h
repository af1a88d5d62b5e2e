#ifndef KORVEX_PROGRAM_WALK_BOUNDS_H_
#define KORVEX_PROGRAM_WALK_BOUNDS_H_

// The ordering checker lists the passes of every traversal it follows. A
// decoded package can name loops no compile emits (a damaged file): such a
// walk is refused before checking instead of exhausting memory.

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "isa/instruction.pb.h"

namespace korvex::program {

// Far above the walks of compiled programs (tens of thousands).
inline constexpr int64_t kMostFollowedIterations = int64_t{1} << 26;

// The product of the traversal's loop trips, as the checker counts them,
// with whichever loop the last iteration shortens at the longer of its
// trips; capped at kMostFollowedIterations + 1.
int64_t WalkIterationBound(const isa::TtuConfigProto& traversal);

// Whether every traversal of the instruction stays within the bound.
bool WalksAreFollowable(const isa::InstructionProto& instruction);

// INVALID_ARGUMENT naming the first instruction (chunk.index) whose walk
// exceeds the bound.
absl::Status CheckWalksFollowable(
    const std::vector<std::vector<isa::InstructionProto>>& chunks);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_WALK_BOUNDS_H_
