/*
 * Follows a layer through successive z concatenations and reports the final z size or the
 * accumulated z offset. WalkConcatChain finds the links and hands each to a callback, while
 * EntryIndex finds the input by which a link is entered. Both look through block arguments, so a
 * value that enters a block by a jump still counts as the original layer.
 */
#include "model/graph/concat_chain_queries.h"

#include <cstdint>
#include <functional>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Calls `visit`(chain layer, next concatenation) for each link and returns
// the layer at which the chain ends.
const Layer& WalkConcatChain(
    const Layer& layer,
    const std::function<void(const Layer&, const Layer&)>& visit) {
  const Layer* current = &layer;
  while (true) {
    // A jump moves the scan to the copy of the value inside its block; the
    // chain itself stays at `current`. A copy scanned before (a value that
    // a loop passes on unchanged) is not scanned again.
    const Layer* scan = current;
    // Kept per link, since each new chain layer starts its own scan.
    absl::flat_hash_set<const Layer*> scanned = {scan};
    const Layer* next = nullptr;
    for (size_t i = 0; i < scan->outputs().size() && next == nullptr;) {
      const Layer& consumer = *scan->outputs()[i];
      if (IsZConcatenation(consumer)) {
        next = &consumer;
      } else if (IsKind(consumer, k::kJumpOp)) {
        const Layer* copy = FirstArgumentCopy(*scan, consumer);
        if (copy != nullptr && scanned.insert(copy).second) {
          scan = copy;
          // The copy has its own consumer list, so the index restarts and the increment below is
          // skipped.
          i = 0;
          continue;
        }
      }
      ++i;
    }
    if (next == nullptr) return *current;
    // The callback gets the chain's layer and not the scanned copy; EntryIndex resolves the copy
    // back to it.
    visit(*current, *next);
    current = next;
  }
}

// The input through which `concatenation` reads `layer`.
int32_t EntryIndex(const Layer& concatenation, const Layer& layer) {
  // Names and inputs are parallel lists, read with the same index.
  const auto& names = concatenation.layer_proto().input_layers();
  for (size_t i = 0; i < concatenation.inputs().size(); ++i) {
    if (ResolveArgumentSource(layer, *concatenation.inputs()[i],
                              names[static_cast<int>(i)])) {
      return static_cast<int32_t>(i);
    }
  }
  Fatal(absl::StrFormat("\"%s\" does not read \"%s\"", concatenation.name(),
                        layer.name()));
}

}  // namespace

int32_t FinalConcatZSize(const Layer& layer) {
  const Layer& last = WalkConcatChain(layer, [](const Layer&, const Layer&) {});
  return CheckedInt32(model::RangeSize(last.output_region().z));
}

int32_t ZOffsetInConcatChain(const Layer& layer) {
  if (IsScalarDomain(layer)) return 0;
  // Summed in 64 bits so that the narrowing at the end can check the total. Offsets 16 and then 32
  // give 48.
  int64_t offset = 0;
  WalkConcatChain(layer, [&offset](const Layer& current, const Layer& next) {
    const auto* concatenation = dynamic_cast<const ConcatenationLayer*>(&next);
    KORVEX_CHECK(concatenation != nullptr);
    // The first matching input decides when a concatenation reads the layer more than once.
    const int32_t i = EntryIndex(next, current);
    const std::vector<int32_t>& offsets = concatenation->offsets();
    if (i >= static_cast<int32_t>(offsets.size())) {
      Fatal(absl::StrFormat("\"%s\" keeps no offset for input %d", next.name(),
                            i));
    }
    offset += offsets[i];
  });
  return CheckedInt32(offset);
}

int32_t NthInputIndexOf(const Layer& layer, const Layer& input, int32_t n) {
  const auto& names = layer.layer_proto().input_layers();
  int32_t seen = 0;
  for (size_t i = 0; i < layer.inputs().size(); ++i) {
    // `seen` advances only on a match, because && skips its right side otherwise. With n = 1 the
    // first match compares 0 and the second compares 1 and returns.
    if (ResolveArgumentSource(input, *layer.inputs()[i],
                              names[static_cast<int>(i)]) &&
        seen++ == n) {
      return static_cast<int32_t>(i);
    }
  }
  Fatal(absl::StrFormat("\"%s\" reads \"%s\" fewer than %d times", layer.name(),
                        input.name(), n + 1));
}

}  // namespace korvex
