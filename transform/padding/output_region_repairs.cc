// Output repairs of the activation padding phase: a few kinds cannot write
// the Region the phase gave them, or write one their consumers cannot
// read; a padding layer after them (or, for a slice reading past its
// producer, in front of them) restores a layout everyone can use.

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/output_shape.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"
#include "transform/padding/activation_padding.h"
#include "transform/padding/region_forms.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::IndexRange;
using model::LayerProto;
using model::Region;

constexpr model::InternalPaddingType kAny = model::PADDING_TYPE_ANY;

}  // namespace

void ActivationPadding::FixOutputRegion(const std::string& name) {
  const Region region = RegionOf(name);
  const LayerProto& layer = LayerProtoOf(name);
  const std::vector<std::string> consumers = name_graph().Successors(name);
  switch (KindOf(layer)) {
    case k::kConcatenation:
    case k::kMatrixMultiply:
    case k::kGather: {
      const auto alignment = static_cast<int32_t>(ZAlignmentOf(name));
      if (!model::RangeIsAlignedTo(region.z, alignment)) {
        ComputeRegion(
            InsertPaddingLayer(name, DenseZ(region), kAny, consumers));
      }
      break;
    }
    case k::kInput: {
      if (RangeIsSimple(region.z)) break;
      // The input delivers a plain aligned layout; the padding layer
      // writes the one its consumers were given.
      Region plain = region;
      plain.z = IndexRange();
      model::RangeAppend(&plain.z, /*padding=*/false,
                         model::RangeValidSize(region.z));
      model::RangePadToMultiple(&plain.z,
                                static_cast<int32_t>(ZAlignmentOf(name)));
      SetRegion(name, plain);
      SetRegion(InsertPaddingLayer(name, region, kAny, consumers), region);
      break;
    }
    case k::kReshape:
      if (!RangeIsSimple(region.z)) {
        ComputeRegion(
            InsertPaddingLayer(name, DenseZ(region), kAny, consumers));
      }
      break;
    case k::kSlice: {
      const std::string& producer = name_graph().OnlyPredecessor(name);
      const Region source = RegionOf(producer);
      const int d = layer.slice().mode() - 1;
      if (d < 0 || d > 3) Fatal("slice without a dimension");
      // A z slice copies one run of its producer's elements, an x or y
      // slice its producer's z as it lies; groups its consumers read padded
      // apart are laid out by a padding layer.
      Region written = region;
      if (layer.slice().mode() == model::DIMENSION_MODE_Z) {
        written =
            ZSliceWrittenRegion(layer, InferLayerOutputShape(layer, {source}));
      } else {
        written.z = InferLayerOutputShape(layer, {source}).z;
      }
      if (written != region) {
        SetRegion(name, written);
        SetRegion(InsertPaddingLayer(name, region, kAny, consumers), region);
      }
      // The slice's output placed in its producer's coordinates.
      Region placed = written;
      IndexRange& range = placed.range(d);
      model::RangeStripLeadingPadding(&range);
      model::RangeShiftToZero(range);
      model::RangeShift(&range, layer.slice().in_start());
      bool inside = true;
      for (int dimension = 0; dimension < 4; ++dimension) {
        inside =
            inside && model::IntervalContains(
                          model::RangeHullInterval(source.range(dimension)),
                          model::RangeHullInterval(placed.range(dimension)));
      }
      if (inside) break;
      const int32_t last_read = model::RangeLast(range);
      const int32_t last_held = model::RangeLast(source.range(d));
      if (last_held >= last_read) {
        Fatal(absl::StrFormat("slice \"%s\" reads outside %s", name,
                              model::RegionToString(source)));
      }
      Region extended = source;
      model::RangeAppend(&extended.range(d), /*padding=*/true,
                         last_read - last_held);
      SetRegion(InsertPaddingLayer(producer, extended, kAny, {name}), extended);
      break;
    }
    case k::kArgumentCopy: {
      const Region padded = PadOutputRegion(layer, region);
      if (padded != region) {
        ComputeRegion(InsertPaddingLayer(name, padded, kAny, consumers));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace korvex
