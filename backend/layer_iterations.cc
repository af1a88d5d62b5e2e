/*
 * Looks up a layer's iteration count, trying the recorded names first and the loop analysis
 * second.
 */
#include "backend/layer_iterations.h"

#include <optional>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::backend {

int32_t LayerIterations(
    const Layer& layer,
    const absl::flat_hash_map<std::string, int32_t>& counts_by_name,
    const GraphLoopAnalysis* loops) {
  // A recorded count wins even when the analysis would give another, and it needs no analysis at
  // all.
  const auto found = counts_by_name.find(layer.name());
  if (found != counts_by_name.end()) return found->second;
  if (loops == nullptr) return 1;
  const std::optional<int32_t> node = loops->NodeOf(&layer);
  if (!node.has_value()) {
    // Must not return, since the node is dereferenced right after.
    Fatal(absl::StrCat("Layer ", layer.name(), " has no loop information"));
  }
  const std::optional<int32_t> count = loops->ExecutionCount(*node);
  if (!count.has_value()) {
    Fatal(absl::StrCat("Layer ", layer.name(),
                       " runs in a loop of unknown count"));
  }
  return *count;
}

}  // namespace korvex::backend
