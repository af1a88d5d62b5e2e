// Input requirements of the activation padding phase: before a layer's own
// Region is computed, each input it cannot read in its producer's layout
// gets a padding layer (or, for a slice over a padded dimension, the slice
// is re-expressed in padded positions).

#include <optional>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/output_shape.h"
#include "model/shapes/shape_inference.h"
#include "model/shapes/tensor_transform.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/padding/activation_padding.h"
#include "transform/padding/region_forms.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::IndexRange;
using model::InternalPaddingType;
using model::LayerProto;
using model::Region;

constexpr InternalPaddingType kNone = model::PADDING_TYPE_NONE;
constexpr InternalPaddingType kAny = model::PADDING_TYPE_ANY;

struct Requirement {
  Region region;  // Empty: none.
  InternalPaddingType type = kNone;
};

// The dimension number (0 z, 1 x, 2 y, 3 batch) of a mode.
int DimensionOfMode(int mode) {
  if (mode < 1 || mode > 4) Fatal(absl::StrFormat("mode %d", mode));
  return mode - 1;
}

// The position of logical element `k` in a padded range: inside a valid
// run the position of the k-th valid element, at the start of a padding run
// the position just after it, and the range's size for the valid count.
int32_t PaddedPosition(const IndexRange& range, int32_t k) {
  return model::RangePositionsOfValidCount(range, k).last;
}

void CheckSameLogicalShape(const std::string& name, const Region& a,
                           const Region& b) {
  if (DenseForm(a) != DenseForm(b)) {
    Fatal(absl::StrFormat("\"%s\" reads inputs of different shapes %s, %s",
                          name, model::RegionToString(a),
                          model::RegionToString(b)));
  }
}

}  // namespace

void ActivationPadding::FixInputRegions(const std::string& name) {
  const LayerProto& layer = LayerProtoOf(name);
  const LayerType kind = KindOf(layer);
  const size_t count = name_graph().Predecessors(name).size();
  std::vector<Requirement> required(count);
  if (kind != k::kBlockEntrance) {
    std::vector<Region> inputs;
    for (size_t j = 0; j < count; ++j) {
      inputs.push_back(InputRegionAt(name, static_cast<int>(j)));
    }
    auto producer = [&](size_t j) -> std::string {
      return name_graph().Predecessors(name).at(j);
    };
    auto region = [&](size_t j) -> const Region& {
      if (j >= inputs.size()) {
        Fatal(absl::StrFormat("\"%s\" has no input %d", name, j));
      }
      return inputs[j];
    };
    if (RequiresAlignedZInput(layer)) {
      for (size_t j = 0; j < count; ++j) {
        if (!model::RegionIsValid(inputs[j])) continue;
        const auto alignment = static_cast<int32_t>(ZAlignmentOf(producer(j)));
        if (!model::RangeIsAlignedTo(inputs[j].z, alignment)) {
          required[j] = {DenseForm(inputs[j]), kAny};
        }
      }
    }

    switch (kind) {
      case k::kConvolution:
      case k::kDepthwiseConvolution:
      case k::kTransposedConvolution: {
        const Region& r0 = region(0);
        if (model::RangeHasPadding(r0.y) || model::RangeHasPadding(r0.x)) {
          Region without = r0;
          model::RangeRemovePadding(&without.y);
          model::RangeRemovePadding(&without.x);
          InsertPaddingLayer(producer(0), without, kAny, {name});
        }
        break;
      }
      case k::kClassifier: {
        const Region& r0 = region(0);
        if (model::RangeHasPadding(r0.z)) {
          if (RequiresAlignedZInput(layer) && RangeIsSimple(r0.z)) {
            required[0] = {r0, kNone};
          } else {
            required[0] = {DenseZ(r0), kAny};
          }
        }
        break;
      }
      case k::kMultinomial:
        if (model::RangeHasPadding(region(0).z)) {
          required[0] = {region(0), kNone};
        }
        if (model::RangeHasPadding(region(1).z)) {
          required[1] = {DenseZ(region(1)), kAny};
        }
        break;
      case k::kConcatenation: {
        const int d = DimensionOfMode(layer.concatenation().mode());
        bool z_mismatch = false;
        for (size_t j = 1; j < count; ++j) {
          for (int other : {0, 1, 2, 3}) {
            if (other == d) continue;
            if (region(0).range(other) == region(j).range(other)) continue;
            if (other != 0) {
              Fatal(absl::StrFormat(
                  "concatenation \"%s\" joins inputs of other extents", name));
            }
            z_mismatch = true;
            break;
          }
        }
        if (z_mismatch) {
          for (size_t j = 0; j < count; ++j) {
            if (model::RangeHasPadding(region(j).z)) {
              required[j] = {DenseZ(region(j)), kAny};
            }
          }
        }
        break;
      }
      case k::kVector: {
        if (count != 2 || !model::RegionIsValid(region(0)) ||
            !model::RegionIsValid(region(1))) {
          Fatal(
              absl::StrFormat("vector \"%s\" without two valid inputs", name));
        }
        CheckSameLogicalShape(name, region(0), region(1));
        if (region(0) == region(1)) break;
        KORVEX_VLOG(5) << absl::StrFormat(
            "Vector %s: input0 %s %s, input1 %s %s", name, producer(0),
            model::RegionToString(region(0)), producer(1),
            model::RegionToString(region(1)));
        for (size_t j = 0; j < 2; ++j) {
          if (model::RegionHasPadding(region(j))) {
            required[j] = {DenseForm(region(j)), kAny};
          }
        }
        break;
      }
      case k::kMatrixMultiply: {
        const bool transposed = layer.matrix_multiply().transpose_rhs();
        const Region& r1 = region(1);
        // The left operand's z is contracted run by run: one that starts
        // with padding or has gaps (a z slice inside an aligned group, a
        // join) is read dense first, padded to the alignment the padding
        // layer writes.
        Region r0 = region(0);
        if (!RangeIsSimple(r0.z)) {
          if (model::RegionIsValid(required[0].region)) {
            r0 = required[0].region;
          } else {
            r0 = DenseZ(r0);
          }
          model::RangePadToMultiple(
              &r0.z, static_cast<int32_t>(ZAlignmentOf(producer(0))));
          required[0] = {r0, kAny};
        }
        Region target = r1;
        const IndexRange& contracted = transposed ? r1.z : r1.x;
        // The right operand takes the left one's layout of the contracted
        // elements, from whatever layout it has.
        if (r0.z != contracted) (transposed ? target.z : target.x) = r0.z;
        if (transposed) {
          const int32_t n =
              ElementsPerZAlignment(OutputTypeOf(name).data_type());
          if (!model::RangeIsAlignedTo(target.x, n)) {
            model::RangePadToMultiple(&target.x, n);
          }
        } else if (!RangeIsSimple(target.z)) {
          // Its columns become the output's channels, which the operation
          // writes in one run (a tiled join of channels has gaps).
          target.z = DenseZ(target).z;
          model::RangePadToMultiple(
              &target.z, static_cast<int32_t>(ZAlignmentOf(producer(1))));
        }
        if (target.z != r1.z && (target.x != r1.x || target.y != r1.y ||
                                 target.batch != r1.batch)) {
          // A padding layer re-lays out z or pads the other dimensions:
          // z first, through a layer of its own.
          Region z_only = r1;
          z_only.z = target.z;
          SetRegion(InsertPaddingLayer(producer(1), z_only, kAny, {name}, 1),
                    z_only);
        }
        if (target != r1) required[1] = {target, kAny};
        break;
      }
      case k::kSlice: {
        const int d = DimensionOfMode(layer.slice().mode());
        const IndexRange& r = region(0).range(d);
        if (!RangeIsSimple(r)) {
          LayerProto& slice = MutableLayerProtoOf(name);
          const int32_t start = slice.slice().in_start();
          const int32_t end = start + slice.slice().in_size();
          const int32_t padded_start = PaddedPosition(r, start);
          slice.mutable_slice()->set_in_start(padded_start);
          slice.mutable_slice()->set_in_size(PaddedPosition(r, end) -
                                             padded_start);
          ForgetRememberedWalks();
        }
        break;
      }
      case k::kReshape: {
        const Region& r0 = region(0);
        const Region dense = model::RemoveAllPadding(r0);
        const std::optional<Region> carried = model::TransferPaddingElements(
            r0, InferLayerOutputShape(layer, {dense}));
        if (carried.has_value()) {
          const Region natural = InferLayerOutputShape(layer, {r0});
          if (PadOutputRegion(layer, natural) != natural) {
            Region without_z = r0;
            model::RangeRemovePadding(&without_z.z);
            required[0] = {without_z, kAny};
          }
        } else {
          // Dense from the first element: data kept off the start of its
          // aligned group (a z slice) would not regroup.
          required[0] = {DenseForm(r0), kAny};
        }
        break;
      }
      case k::kTranspose: {
        const Region dense_z = DenseZ(region(0));
        if (!RangeIsSimple(region(0).z)) {
          const std::string first =
              InsertPaddingLayer(producer(0), dense_z, kAny, {name});
          SetRegion(first, dense_z);
          InsertPaddingLayer(first, dense_z, kAny, {name});
        } else {
          required[0] = {dense_z, kAny};
        }
        break;
      }
      case k::kDynamicUpdateSlice:
        if (!RangeIsSimple(region(0).z)) {
          Fatal(absl::StrFormat("\"%s\" updates a fragmented z range", name));
        }
        if (!RangeIsSimple(region(1).z)) {
          required[1] = {DenseZ(region(1)), kAny};
        }
        break;
      case k::kRescaling:
      case k::kIdentity:
        // Scales go channel by channel; and an output no consumer needs
        // aligned cannot carry the front padding or the gaps of a z slice
        // it would pass on.
        if (((kind == k::kRescaling &&
              layer.rescaling().output_activation_per_z_out_scales_size() >
                  0) ||
             !OutputNeedsZAlignment(name)) &&
            !RangeIsSimple(region(0).z)) {
          required[0] = {DenseZ(region(0)), kAny};
        }
        break;
      case k::kOutput: {
        const Region& r0 = region(0);
        if (!RangeIsSimple(r0.z)) required[0] = {DenseZ(r0), kAny};
        if (model::RangeHasPadding(r0.batch) || model::RangeHasPadding(r0.y) ||
            model::RangeHasPadding(r0.x)) {
          InsertOutputSlice(producer(0), {name});
        }
        break;
      }
      default:
        break;
    }
  }

  for (size_t j = 0; j < required.size(); ++j) {
    if (!model::RegionIsValid(required[j].region)) continue;
    const std::string feeder = name_graph().Predecessors(name).at(j);
    InsertPaddingLayer(feeder, required[j].region, required[j].type, {name},
                       static_cast<int>(j));
  }
}

std::string ActivationPadding::InsertPaddingLayer(
    const std::string& producer, const Region& required,
    InternalPaddingType type, const std::vector<std::string>& consumers,
    std::optional<int> input_index) {
  LayerProtoOf(producer);
  ComputeRegion(producer);
  const Region input = RegionOf(producer);
  KORVEX_VLOG(5) << absl::StrFormat(
      "Inserting padding layer after %s: input %s, output %s", producer,
      model::RegionToString(input), model::RegionToString(required));
  const std::string name = MakeUniqueNameJoined(producer, "padding");
  const LayerProto layer = model::MakeInternalPaddingLayerWithOutputType(
      name, OutputTypeOf(producer), input, required, type, producer);
  InsertLayerAfter(layer, producer);
  if (input_index.has_value()) {
    KORVEX_CHECK(consumers.size() == 1);
    RedirectInput(consumers.front(), *input_index, name);
  } else {
    RedirectConsumers(producer, name, consumers, /*first_only=*/true);
  }
  SetRegion(name, Region());
  ForgetRememberedWalks();
  return name;
}

std::string ActivationPadding::InsertOutputSlice(
    const std::string& producer, const std::vector<std::string>& consumers) {
  ComputeRegion(producer);
  const Region region = RegionOf(producer);
  int padded = -1;
  // x, y, batch: only one may carry padding, and only at its end.
  for (int d : {1, 2, 3}) {
    const IndexRange& range = region.range(d);
    if (!model::RangeHasPadding(range)) continue;
    if (!RangeIsSimple(range)) {
      Fatal(absl::StrFormat("\"%s\" has fragmented padding in %s", producer,
                            model::RegionToString(region)));
    }
    if (padded != -1) Fatal("output with padding in two dimensions");
    padded = d;
  }
  if (padded == -1) Fatal("output slice without padding to drop");
  if (padded == 3) Fatal("output slice of padded batch");
  IndexRange kept = region.range(padded);
  model::RangeStripTrailingPadding(&kept);
  const bool along_x = padded == 1;
  const std::string name =
      MakeUniqueNameJoined(producer, along_x ? "slice_x" : "slice_y");
  const int32_t start = kept.segments.empty() ? 0 : model::RangeFirst(kept);
  const LayerProto slice = model::MakeSliceLayer(
      name, along_x ? model::DIMENSION_MODE_X : model::DIMENSION_MODE_Y, start,
      static_cast<int32_t>(model::RangeSize(kept)), producer);
  InsertLayerAfter(slice, producer);
  RedirectConsumers(producer, name, consumers, /*first_only=*/true);
  SetRegion(name, Region());
  ForgetRememberedWalks();
  return name;
}

}  // namespace korvex
