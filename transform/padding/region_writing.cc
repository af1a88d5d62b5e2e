// The last sweep of the activation padding phase: layer messages take the
// padded sizes of their Regions, and weights and per-output-channel values
// are re-laid out so that padded input and output channels line up with the
// padding of the activations.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "model/build/parameter_arrays.h"
#include "model/builders/activation_function.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_predicates.h"
#include "model/shapes/region_proto.h"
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

bool IsFloatType(int data_type) { return data_type >= 3 && data_type <= 5; }

// Ends in Fatal both for a range without segments and for one whose size is below 1. An output
// range may be empty, so callers test its segments before coming here; an input range must be
// usable as soon as there are weights to lay out along it.
void CheckUsableRange(const IndexRange& range, const char* what) {
  if (range.segments.empty() || model::RangeSize(range) < 1) {
    Fatal(absl::StrFormat("%s z range is empty", what));
  }
}

// The activation whose neutral value fills padding channels: kinds that
// keep their function in their parameters name it there.
int ActivationOf(const LayerProto& layer) {
  const LayerType kind = KindOf(layer);
  // SCATTER_ND and unset layers take the layer-level function even if the kind predicate accepts
  // them.
  if (kind != k::kUnset && LayerKindIsConvLikeOrVector(kind) &&
      kind != k::kScatterNd) {
    const std::optional<model::LayerActivationFunction> activation =
        model::ActivationKindOf(ParameterActivationOf(layer));
    return activation.value_or(model::NONE);
  }
  return layer.actv_function();
}

// A 2-D array [rows, columns] as the 4-D weights [rows, 1, 1, columns].
TypedArray AsFourDimensions(const TypedArray& array) {
  if (array.dims().size() != 2) Fatal("sparse weights are not two-dimensional");
  TypedArray result(array.type(), {array.dims()[0], 1, 1, array.dims()[1]});
  // The plain byte copy is enough because dimensions of size 1 change neither the element order
  // nor the count: [6, 5] and [6, 1, 1, 5] both hold 30 elements in the same sequence.
  std::memcpy(result.data(), array.data(), array.byte_size());
  return result;
}

}  // namespace

// Needs the Regions settled beforehand, since the sizes written into the messages are taken
// straight from them. An error returns at once, with the layers earlier in the order already
// rewritten.
absl::Status ActivationPadding::ApplyRegions() {
  const std::vector<std::string> names = name_graph().TopologicalOrder();
  for (const std::string& name : names) {
    const LayerType kind = KindOf(LayerProtoOf(name));
    if (IsControlFlowKind(kind)) continue;
    const std::vector<Region> inputs = InputRegions(name);
    const Region region = RegionOf(name);
    bool padded = model::RegionHasPadding(region);
    for (const Region& input : inputs) {
      padded = padded || model::RegionHasPadding(input);
    }
    // Padding on an input alone is reason enough to go on: a convolution with a dense output still
    // needs wider weights when its input z grew from 5 to 8. With no padding on either side,
    // message and parameters stay as they are.
    if (!padded) continue;
    if (kind == k::kConvolution3d || kind == k::kIndexedSlice) {
      return absl::UnimplementedError(absl::StrFormat(
          "Layer %s: a %s layer cannot compute on padded activations.", name,
          LayerTypeToString(kind)));
    }

    switch (kind) {
      case k::kConvolution:
      case k::kDepthwiseConvolution:
      case k::kFullyConnected:
      case k::kTransposedConvolution:
      case k::kRescaling:
        // The weights follow the first input only; further inputs count for the padding test above
        // but not here.
        RelayoutParameters(inputs.at(0).z, region.z, name);
        break;
      case k::kSfc:
        RelayoutSfcParameters(inputs.at(0).z, region.z, name);
        break;
      default:
        break;
    }

    LayerProto& layer = MutableLayerProtoOf(name);
    // Counts padding as well as valid elements: 5 valid and 3 padding elements give 8.
    const auto m = static_cast<int32_t>(model::RangeSize(region.z));
    switch (kind) {
      case k::kConvolution:
        layer.mutable_convolution()->set_z_out_dim(m);
        break;
      case k::kOneHot:
        layer.mutable_one_hot()->set_depth(m);
        break;
      case k::kFullyConnected:
        layer.mutable_fully_connected()->set_z_out_dim(m);
        break;
      case k::kTransposedConvolution:
        layer.mutable_transposed_convolution()->set_z_out_dim(m);
        break;
      case k::kSfc:
        layer.mutable_sfc()->set_z_out_dim(m);
        break;
      case k::kConstant:
        layer.mutable_constant()->set_inferred_z_dim(m);
        break;
      case k::kMultinomial:
        layer.mutable_multinomial()->set_z_out_dim(m);
        break;
      case k::kReduction:
        layer.mutable_reduction()->set_z_out_dim(m);
        break;
      case k::kBroadcast:
        layer.mutable_broadcast()->set_z_out_dim(m);
        break;
      case k::kInputShard:
        // One number cannot tell where padding lies in front of or between valid runs, so such a
        // range must not get this far.
        if (!RangeIsSimple(region.z)) {
          Fatal(absl::StrFormat("input shard \"%s\" with fragmented z", name));
        }
        layer.mutable_input_shard()->set_z_out_dim(m);
        break;
      case k::kDynamicSlice:
        if (layer.dynamic_slice().mode() == model::DIMENSION_MODE_Z) {
          layer.mutable_dynamic_slice()->set_slice_size(m);
        }
        break;
      case k::kReshape: {
        model::ReshapeLayerParameters* reshape = layer.mutable_reshape();
        reshape->set_y_out_dim(
            static_cast<int32_t>(model::RangeSize(region.y)));
        reshape->set_x_out_dim(
            static_cast<int32_t>(model::RangeSize(region.x)));
        // A stored -1 is kept; another value is replaced by the padded size.
        if (reshape->z_out_dim() != -1) reshape->set_z_out_dim(m);
        break;
      }
      case k::kSlice:
        if (layer.slice().mode() == model::DIMENSION_MODE_Z) {
          const int32_t n =
              ElementsPerZAlignment(OutputTypeOf(name).data_type());
          model::SliceLayerParameters* slice = layer.mutable_slice();
          // Matches the Region made by PlaceZSliceInItsGroup. With n = 8 and an alignment of 8, a
          // slice of 4 from 10 has 2 padding elements in front and 2 behind; it becomes a slice of
          // 8 from 8, and element 10 lands at position 2. That method reads in_start, so z slices
          // must get their Regions before this line runs, or the offset within the group is lost.
          slice->set_in_start(slice->in_start() / n * n);
          slice->set_in_size(m);
        }
        break;
      case k::kInput: {
        // FixOutputRegion gives an input with fragmented z a plain layout and leaves the
        // fragmented one to a padding layer behind it, so a fragmented z here means that step did
        // not take place.
        if (!RangeIsSimple(region.z) || !model::RegionIsValid(region)) {
          Fatal(absl::StrFormat("input \"%s\" with fragmented z", name));
        }
        Region dense = region;
        *layer.mutable_input()->mutable_padded_shape() =
            model::RegionToProto(model::MakeDenseRanges(&dense));
        break;
      }
      case k::kReverse:
        *layer.mutable_reverse()->mutable_padded_shape() =
            model::RegionToProto(region);
        break;
      // For a layer whose output_region IsolatePaddingSensitiveLayer already filled in, this
      // writes the same layout again, because that method also set it as the layer's Region.
      case k::kInternalPadding:
        *layer.mutable_internal_padding()->mutable_output_region() =
            model::RegionToProto(region);
        break;
      case k::kTensorMovement: {
        model::TensorMovementLayerParameters* movement =
            layer.mutable_tensor_movement();
        if (movement->transforms_size() != 1) {
          Fatal(absl::StrFormat("movement \"%s\" of %d steps", name,
                                movement->transforms_size()));
        }
        if (movement->transforms(0).has_duplicate()) {
          model::RegionProto* stored = movement->mutable_transforms(0)
                                           ->mutable_duplicate()
                                           ->mutable_region();
          Region duplicated = model::RegionFromProto(*stored);
          // The padded z becomes a single valid run, so 5 valid and 3 padding elements are
          // duplicated as 8 plain ones. The other dimensions keep their stored ranges.
          duplicated.z = IndexRange();
          model::RangeAppend(&duplicated.z, /*padding=*/false, m);
          *stored = model::RegionToProto(duplicated);
        }
        break;
      }
      default:
        // A kind that decides its own z layout needs a case above that records the padded size;
        // without one its message would keep the old size while its consumers expect the new one.
        if (LayerOwnsOutputZLayout(layer)) {
          Fatal(absl::StrFormat("\"%s\" owns its z layout but keeps no size",
                                name));
        }
    }
  }
  return absl::OkStatus();
}

// Treats the weights as a Region with output channels in batch and input channels in z, then swaps
// in the z ranges of the activations. Weights of [6, 3, 3, 5] with 3 padding elements on the input
// z and 2 on the output z become [8, 3, 3, 8].
void ActivationPadding::RelayoutParameters(const IndexRange& input_z,
                                           const IndexRange& output_z,
                                           const std::string& name) {
  LayerProto& layer = MutableLayerProtoOf(name);
  const bool has_output = !output_z.segments.empty();
  if (has_output) CheckUsableRange(output_z, "output");

  // Null without a key, with an empty key or when the store has no such array. The weights are
  // then skipped, but the channel values below can still be spread.
  const TypedArray* weights =
      HasParameterKey(name) && !ParameterKeyOf(name).empty()
          ? store()->FindArray(ParameterKeyOf(name))
          : nullptr;
  if (weights != nullptr) {
    CheckUsableRange(input_z, "input");
    if (weights->dims().size() != 4) Fatal("weights without four dimensions");
    Region destination =
        model::DenseRegion(weights->dims()[0], weights->dims()[1],
                           weights->dims()[2], weights->dims()[3]);
    const Region source = destination;
    destination.z = input_z;
    if (has_output) destination.batch = output_z;
    // Depthwise weights get a z of one valid element whatever the input's z is; their padding
    // comes from the output range in batch alone.
    if (KindOf(layer) == k::kDepthwiseConvolution) {
      destination.z = IndexRange();
      model::RangeAppend(&destination.z, /*padding=*/false, 1);
    }
    // Must come before the array is padded: PadParameterArray reads the parameter type that this
    // call may change to fit the new channels.
    RelayoutChannelQuantization(source, destination,
                                layer.mutable_parameter_type());
    StoreParameters(layer, PadParameterArray(layer.parameter_type(), *weights,
                                             destination));
  }

  if (has_output && LayerKindHasWeights(KindOf(layer))) {
    SpreadChannelValues(output_z, name);
  }
}

void ActivationPadding::SpreadChannelValues(const IndexRange& output_z,
                                            const std::string& name) {
  // Without padding the channels have not moved, so the list already fits.
  if (!model::RangeHasPadding(output_z) || !HasParameterKey(name) ||
      ValueListKeyOf(name).empty()) {
    return;
  }
  const std::vector<int32_t>* values =
      store()->FindValueList(ValueListKeyOf(name));
  // A layer without per-channel values has none to spread.
  if (values == nullptr || values->empty()) return;
  // The count is held against the valid channels, not the padded size: for 6 valid and 2 padding
  // channels a list of 1 or 6 passes and a list of 8 is fatal. A single value passes for any
  // number of channels.
  if (values->size() != 1 &&
      static_cast<int64_t>(values->size()) != model::RangeValidSize(output_z)) {
    Fatal(absl::StrFormat("\"%s\" has %d values for %d channels", name,
                          values->size(), model::RangeValidSize(output_z)));
  }
  const LayerProto& layer = LayerProtoOf(name);
  const auto fill = static_cast<int32_t>(ActivationNeutralPadValue(
      ActivationOf(layer), IsFloatType(layer.output_type().data_type())));
  StoreAuxiliaryArray(layer, ExpandValuesOverRange(*values, output_z, fill));
}

// Unpacks the sparse weights into a dense array, pads that like ordinary weights and stores it
// again as a bitmap. Unlike RelayoutParameters, it treats missing weights as fatal.
void ActivationPadding::RelayoutSfcParameters(const IndexRange& input_z,
                                              const IndexRange& output_z,
                                              const std::string& name) {
  LayerProto& layer = MutableLayerProtoOf(name);
  if (KindOf(layer) != k::kSfc || !HasParameterKey(name)) {
    Fatal(absl::StrFormat("\"%s\" is no SFC with weights", name));
  }
  const RowBitmap* bitmap =
      CheckNotNull(store()->FindBitmap(ParameterKeyOf(name)), "bitmap");
  // The bitmap holds the weights transposed; turning them back puts output channels in the first
  // dimension and input channels in the last, as the destination below expects.
  const TypedArray weights =
      AsFourDimensions(TransposeTypedArray(bitmap->transposed()));
  // Carried over so that the padded weights are packed with the same settings as before.
  const int32_t block = bitmap->block();
  const int32_t min_length = bitmap->min_length();
  CheckUsableRange(input_z, "input");
  Region destination =
      model::DenseRegion(weights.dims()[0], 1, 1, weights.dims()[3]);
  destination.z = input_z;
  if (!output_z.segments.empty()) {
    CheckUsableRange(output_z, "output");
    destination.batch = output_z;
  }
  StoreParametersWithBitmap(
      layer, PadParameterArray(layer.parameter_type(), weights, destination),
      block, min_length);

  if (!output_z.segments.empty()) SpreadChannelValues(output_z, name);
}

}  // namespace korvex
