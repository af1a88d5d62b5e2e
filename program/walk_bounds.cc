/*
 * Bounds the iterations of a traversal by arithmetic on its loop limits and steps, without walking
 * it. CheckWalksFollowable scans the chunks in order, WalksAreFollowable picks the traversals that
 * belong to an instruction's kind, and Within compares their bound with the limit. No state is
 * kept between calls, and the scan ends at the first refusal.
 */
#include "program/walk_bounds.h"

#include <algorithm>
#include <vector>

#include "absl/strings/str_cat.h"

namespace korvex::program {
namespace {

bool Within(const isa::TtuConfigProto& traversal) {
  return WalkIterationBound(traversal) <= kMostFollowedIterations;
}

}  // namespace

int64_t WalkIterationBound(const isa::TtuConfigProto& traversal) {
  constexpr int64_t kOver = kMostFollowedIterations + 1;
  std::vector<int64_t> trips;
  int64_t product = 1;
  for (const isa::TtuLoopProto& loop : traversal.loops()) {
    const int64_t step = loop.step();
    int64_t trip = 1;
    // The limit is inclusive, so limit 6 with step 2 gives 6 / 2 + 1 = 4 trips. A zero step, or a
    // quotient of zero or less, leaves one trip.
    if (step != 0 && loop.limit() / step > 0) trip = loop.limit() / step + 1;
    // Dividing the limit instead of multiplying first keeps the product from overflowing; product
    // stays between 1 and the limit.
    if (trip > kMostFollowedIterations / product) return kOver;
    product *= trip;
    trips.push_back(trip);
  }
  // The last iteration shortens one loop inside the loop it names, which
  // may then run longer than its trip.
  int64_t bound = product;
  const int last_loop = traversal.last_iteration_loop_index();
  // Index 0 has no loop inside it, and an index past the loops names none, so the plain product
  // stands.
  if (last_loop <= 0 || last_loop >= traversal.loops_size()) return bound;
  for (int i = 0; i < last_loop; ++i) {
    const int64_t step = traversal.loops(i).step();
    if (step == 0 || traversal.last_iteration_inner_limit() / step <= 0) {
      continue;
    }
    const int64_t last_trip = traversal.last_iteration_inner_limit() / step + 1;
    if (last_trip <= trips[i]) continue;
    // The division is exact because trips[i] is a factor of product. With trips 21 and 5 and a
    // last trip of 44, others is 105 / 21 = 5 and the bound becomes 220.
    const int64_t others = product / trips[i];
    if (last_trip > kMostFollowedIterations / others) return kOver;
    bound = std::max(bound, others * last_trip);
  }
  return bound;
}

bool WalksAreFollowable(const isa::InstructionProto& instruction) {
  switch (instruction.kind_case()) {
    case isa::InstructionProto::kTensorOperation: {
      const isa::TensorOperationProto& op = instruction.tensor_operation();
      return Within(op.main_operation()) && Within(op.read()) &&
             Within(op.memory_write()) &&
             Within(op.wide_memory_read_for_parameters()) &&
             Within(op.wide_memory_read_for_sums());
    }
    case isa::InstructionProto::kDma:
      return Within(instruction.dma().read()) &&
             Within(instruction.dma().write());
    case isa::InstructionProto::kKind25:
      return Within(instruction.kind_25().traversal());
    case isa::InstructionProto::kSyncWatcher:
      return Within(instruction.sync_watcher().traversal());
    case isa::InstructionProto::kInfeed:
      return Within(instruction.infeed().traversal());
    case isa::InstructionProto::kOutfeed:
      return Within(instruction.outfeed().traversal());
    // Kinds without a case above are accepted, so a kind whose traversal must be bounded needs its
    // own case.
    default:
      return true;
  }
}

absl::Status CheckWalksFollowable(
    const std::vector<std::vector<isa::InstructionProto>>& chunks) {
  for (size_t chunk = 0; chunk < chunks.size(); ++chunk) {
    for (size_t index = 0; index < chunks[chunk].size(); ++index) {
      if (WalksAreFollowable(chunks[chunk][index])) continue;
      return absl::InvalidArgumentError(absl::StrCat(
          "Instruction ", chunk, ".", index, " walks more than ",
          kMostFollowedIterations,
          " iterations: the ordering checker does not follow it."));
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::program
