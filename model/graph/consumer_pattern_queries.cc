/*
 * Each predicate starts from the layer's kind, then compares its direct neighbours in inputs() and
 * outputs(), and keeps no state between calls. A mismatch ends the query early with false or null,
 * so the size tests stand before the reads they protect.
 */
#include "model/graph/consumer_pattern_queries.h"

#include <cstdint>
#include <functional>

#include "model/graph/layer_query_support.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

bool IsPointwise(const Layer& layer) {
  return IsKind(layer, k::kRescaling) || IsKind(layer, k::kVector);
}

}  // namespace

bool ReshapeFeedsSlice(const Layer& layer) {
  if (!IsKind(layer, k::kReshape) || layer.outputs().size() != 1) {
    return false;
  }
  const Layer* consumer = layer.outputs()[0];
  // A RESCALING with a second consumer, or with none, ends the walk with false, so outputs()[0] is
  // read only when it is the sole consumer.
  while (IsKind(*consumer, k::kRescaling)) {
    if (consumer->outputs().size() != 1) return false;
    consumer = consumer->outputs()[0];
  }
  return IsKind(*consumer, k::kIndexedSlice) ||
         IsKind(*consumer, k::kDynamicSlice);
}

const Layer* GatherConsumerOf(const Layer& layer) {
  for (const Layer* consumer : layer.outputs()) {
    // Compares addresses, so the layer must be the very object at input 0; a GATHER that reads it
    // only as a later operand is passed over.
    if (IsKind(*consumer, k::kGather) && &InputAt(*consumer, 0) == &layer) {
      return consumer;
    }
  }
  return nullptr;
}

bool IsNotCheapestSharedFullyConnected(
    const Layer& layer, const std::function<int32_t(const Layer&)>& cost) {
  KORVEX_CHECK(cost != nullptr);
  if (!IsSegmentedFullyConnected(layer)) return false;
  const Layer* cheapest = nullptr;
  int32_t least = 0;
  for (const Layer* sibling : InputAt(layer, 0).outputs()) {
    if (!IsSegmentedFullyConnected(*sibling)) continue;
    const int32_t c = cost(*sibling);
    // The strict comparison keeps the first of equal costs: with 5, 5, 5 the first sibling stays
    // the cheapest and the other two get true.
    if (cheapest == nullptr || c < least) {
      cheapest = sibling;
      least = c;
    }
  }
  return cheapest != &layer;
}

bool IsPaddedConcatIdentity(const Layer& layer) {
  if (!IsKind(layer, k::kIdentity)) return false;
  KORVEX_CHECK(layer.inputs().size() == 1);
  return IsKind(*layer.inputs()[0], k::kZeroPadding) &&
         layer.outputs().size() == 1 && IsZConcatenation(*layer.outputs()[0]);
}

bool IsPaddedLayoutIdentity(const Layer& layer) {
  if (!IsKind(layer, k::kIdentity)) return false;
  KORVEX_CHECK(layer.inputs().size() == 1);
  const Layer& producer = *layer.inputs()[0];
  return IsKind(producer, k::kZeroPadding) && producer.outputs().size() == 1;
}

bool IsSinglePixelPointwiseChain(const Layer& layer) {
  if (!IsPointwise(layer) || !IsSinglePixel(layer)) return false;
  // A layer without consumers skips the loop and gets true.
  for (const Layer* consumer : layer.outputs()) {
    if (!IsPointwise(*consumer)) return false;
    for (const Layer* input : consumer->inputs()) {
      if (!IsPointwise(*input)) return false;
    }
  }
  return true;
}

}  // namespace korvex
