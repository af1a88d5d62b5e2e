/*
 * Recognizes data-movement layers and patterns around them, such as duplication over the batch,
 * long maxima over z and internal padding that leaves the bounds as they were. MovementInputIndex
 * picks a movement operand, and the single-pixel query then looks at that operand's own input and
 * asks DuplicatesBatch. FollowInputChain uses the padding test to step back to the producer that
 * matters.
 */
#include "model/graph/movement_queries.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "model/graph/layer_query_support.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/tensor_movement_chain.h"
#include "model/layers/tensor_movement_layer.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Every text gives 4 here; the buffer it selects is the "z_broadcast" one.
constexpr int32_t kBroadcastDimension = 4;

bool IsMovementOperand(const Layer& layer) {
  return IsKind(layer, k::kBroadcast) || MatchesReshapePermuteDuplicate(layer);
}

std::pair<int32_t, int32_t> Bounds(const model::IndexRange& range) {
  // An empty range maps to a fixed pair, so two empty ranges compare equal without asking for a
  // first or last element.
  if (model::RangeSize(range) == 0) return {0, -1};
  return {model::RangeFirst(range), model::RangeLast(range)};
}

}  // namespace

bool IsBatchBroadcast(const Layer& layer, const ChipConfig& config) {
  return !config.tile_config().narrow_to_narrow_variant() &&
         BroadcastEntry(layer, kBroadcastDimension);
}

bool DuplicatesBatch(const Layer& layer) {
  // A matched chain is judged by its own steps; the broadcast test serves only the other layers.
  if (MatchesReshapePermuteDuplicate(layer)) {
    return ChainHasBatchDuplicate(layer.layer_proto().tensor_movement());
  }
  return BroadcastEntry(layer, kBroadcastDimension);
}

std::optional<int32_t> MovementInputIndex(const Layer& layer) {
  KORVEX_CHECK(!layer.inputs().empty());
  std::optional<int32_t> index;
  // Input 0 wins when both qualify. Both operands are looked at, so a layer with a single input is
  // fatal in InputAt.
  if (IsMovementOperand(InputAt(layer, 0))) {
    index = 0;
  } else if (IsMovementOperand(InputAt(layer, 1))) {
    index = 1;
  }
  if (index.has_value()) {
    // The other operand may still be a matched movement chain, but not a BROADCAST.
    KORVEX_CHECK(!IsKind(InputAt(layer, 1 - *index), k::kBroadcast));
  }
  return index;
}

bool HasSinglePixelBatchDuplicateInput(const Layer& layer) {
  const std::optional<int32_t> index = MovementInputIndex(layer);
  if (!index.has_value()) return false;
  const Layer& movement = InputAt(layer, *index);
  // The pixel test applies to what the movement reads, before any duplication enlarges it.
  return IsSinglePixel(InputAt(movement, 0)) && DuplicatesBatch(movement);
}

bool IsLongZReduction(const Layer& layer, const ChipConfig& config) {
  if (!IsKind(layer, k::kReduction)) return false;
  const model::ReductionLayerParameters& reduction =
      layer.layer_proto().reduction();
  const bool over_z =
      std::find(reduction.dimensions().begin(), reduction.dimensions().end(),
                model::ReductionLayerParameters::Z) !=
      reduction.dimensions().end();
  if (!over_z || reduction.op() != model::ReductionLayerParameters::MAX ||
      DataTypeByteWidth(
          InputAt(layer, 0).layer_proto().output_type().data_type()) != 1 ||
      layer.layer_proto().output_type().data_type() != 0) {
    return false;
  }
  const int64_t row_bytes = config.tile_config().narrow_memory_row_bytes();
  // Guards the division below against a zero row width.
  KORVEX_CHECK(row_bytes > 0);
  const int64_t s = model::RangeSize(layer.SourceShape().z);
  // The division truncates. With 8-byte rows, z = 54 gives 6 + 48 = 54 and fails, while z = 55
  // gives 54 and passes.
  return s / row_bytes + 48 < s;
}

bool InternalPaddingKeepsBounds(const Layer& layer) {
  if (!IsKind(layer, k::kInternalPadding)) return false;
  const model::Region& source = layer.SourceShape();
  const model::Region& output = layer.output_region();
  // Compares only the first and last index of each dimension, not what lies between them.
  return Bounds(source.z) == Bounds(output.z) &&
         Bounds(source.x) == Bounds(output.x) &&
         Bounds(source.y) == Bounds(output.y) &&
         Bounds(source.batch) == Bounds(output.batch);
}

const Layer* FollowInputChain(const Layer& layer, int32_t index) {
  KORVEX_CHECK(index >= 0 &&
               index < static_cast<int32_t>(layer.inputs().size()));
  const Layer* producer = layer.inputs()[index];
  // Steps over any run of such paddings, each of which must have exactly one input; a producer of
  // another sort is returned at once.
  while (InternalPaddingKeepsBounds(*producer)) {
    KORVEX_CHECK(producer->inputs().size() == 1);
    producer = producer->inputs()[0];
  }
  return producer;
}

}  // namespace korvex
