/*
 * Answers small questions about one layer from its regions, proto and loop links, and does the
 * integer arithmetic that byte sizes are built from. No state is kept between calls. Misses are
 * reported in two ways: a bad input index, a rounding step that is no power of two and a value
 * beyond 32 bits are fatal, while an absent loop link gives null and a kind without a mode gives
 * 0.
 */
#include "model/graph/layer_query_support.h"

#include <cstdint>
#include <limits>

#include "absl/strings/str_format.h"
#include "model/layers/argument_resolution.h"
#include "model/schema/data_type_width.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Padding around a single pixel does not make it wider: only valid
// elements count.
bool HasUnitSpatialSize(const model::Region& region) {
  return model::RangeValidSize(region.y) <= 1 &&
         model::RangeValidSize(region.x) <= 1;
}

}  // namespace

bool IsSinglePixel(const Layer& layer) {
  const model::Region& region = layer.output_region();
  // Asks for exactly 1, so an empty range fails here, whereas the unit-size test over the inputs
  // accepts zero valid elements.
  return model::RangeSize(region.y) == 1 && model::RangeSize(region.x) == 1;
}

bool AllInputsHaveUnitSpatialSize(const Layer& layer) {
  for (const model::Region& region : layer.InputShapes()) {
    if (!HasUnitSpatialSize(region)) return false;
  }
  return true;
}

Layer& InputAt(const Layer& layer, int i) {
  if (i < 0 || i >= static_cast<int>(layer.inputs().size())) {
    Fatal(absl::StrFormat("\"%s\" has no input %d", layer.name(), i));
  }
  return *layer.inputs()[i];
}

int32_t DimensionModeOf(const Layer& layer) {
  switch (layer.kind()) {
    case k::kConcatenation:
      return layer.layer_proto().concatenation().mode();
    case k::kSlice:
      return layer.layer_proto().slice().mode();
    case k::kDynamicSlice:
      return layer.layer_proto().dynamic_slice().mode();
    default:
      return 0;
  }
}

bool IsZConcatenation(const Layer& layer) {
  // The kind is tested as well because a slice can also report mode 1.
  return IsKind(layer, k::kConcatenation) && DimensionModeOf(layer) == 1;
}

bool IsSegmentedFullyConnected(const Layer& layer) {
  return IsKind(layer, k::kFullyConnected) &&
         layer.layer_proto().fully_connected().sub_parameters_size() > 0;
}

const LoopLink* FirstLoopLink(const Layer& layer, int32_t direction) {
  for (const LoopLink& link : layer.loop_links()) {
    if (link.direction == direction) return &link;
  }
  return nullptr;
}

bool IsScalarDomain(const Layer& layer) {
  return IsFedByControlOrScalarLayer(layer);
}

int32_t OutputElementSize(const Layer& layer) {
  return DataTypeByteWidth(layer.layer_proto().output_type().data_type());
}

int32_t ParameterElementSize(const Layer& layer) {
  return DataTypeByteWidth(layer.layer_proto().parameter_type().data_type());
}

int64_t RoundUpToPowerOfTwoMultiple(int64_t value, int64_t step) {
  // Clearing the lowest set bit leaves 0 only for a power of two; the mask below depends on that.
  if (step <= 0 || (step & (step - 1)) != 0) {
    Fatal(absl::StrFormat("Rounding step %d is no power of two", step));
  }
  // For value 60 and step 8, 67 with its low three bits cleared is 64; a value of 64 stays 64.
  return (value + step - 1) & ~(step - 1);
}

int32_t CheckedInt32(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    Fatal(absl::StrFormat("%d does not fit 32 bits", value));
  }
  return static_cast<int32_t>(value);
}

int64_t CeilDivide(int64_t dividend, int64_t divisor) {
  KORVEX_CHECK(dividend >= 0 && divisor > 0);
  // Integer division truncates, so 7 over 2 becomes 8 / 2 = 4.
  return (dividend + divisor - 1) / divisor;
}

}  // namespace korvex
