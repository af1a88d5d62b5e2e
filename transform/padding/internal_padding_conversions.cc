// The replacements of a padding layer: a SLICE or a tensor movement with
// one slice, unpad or pad step, a RESCALING that writes the padding values,
// or an identity CONVOLUTION (for large repeated patterns between two
// reshapes). Each takes the padding layer's consumers and removes it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "model/build/parameter_arrays.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "transform/padding/activation_padding_postpass.h"
#include "transform/padding/identity_convolution_bounds.h"
#include "transform/padding/region_forms.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::IndexRange;
using model::LayerProto;
using model::Region;

// The regions are held by value, so a conversion can still read them after it has removed the
// layer they came from, as ConvertToFp32IdentityConvolution does.
struct Padding {
  Region in;
  Region out;
  model::InternalPaddingType type;
};

Padding PaddingOf(const LayerProto& layer) {
  return {model::RegionFromProto(layer.internal_padding().input_region()),
          model::RegionFromProto(layer.internal_padding().output_region()),
          layer.internal_padding().padding_type()};
}

bool IsFloatType(int data_type) { return data_type >= 3 && data_type <= 5; }

void LogConversion(const char* what, const LayerProto& layer,
                   const Padding& padding) {
  KORVEX_VLOG(5) << absl::StrFormat(
      "  Converting internal padding layer into %s layer: %s, input %s, "
      "output %s, padding %d",
      what, layer.name(), model::RegionToString(padding.in),
      model::RegionToString(padding.out), padding.type);
}

// Dimension numbers in the order z, x, y, batch, and their slice modes.
constexpr int kSliceModes[] = {model::DIMENSION_MODE_Z, model::DIMENSION_MODE_X,
                               model::DIMENSION_MODE_Y};

// Takes the region by value because MakeDenseRanges works through a pointer; the caller's region
// stays as it was.
model::TensorTransformProto SliceStep(Region region) {
  model::TensorTransformProto step;
  *step.mutable_slice()->mutable_region() =
      model::RegionToProto(model::MakeDenseRanges(&region));
  return step;
}

}  // namespace

// Compares the bytes of a full input-by-output weight matrix with the limit; a size equal to it
// still fits. Padding channels count too: 96 x 64 channels of one byte need 6144 bytes. A refusal
// is kept in failure_, and the callers then return an empty layer name.
bool ActivationPaddingPostpass::IdentityConvolutionFits(
    const LayerProto& layer, const IndexRange& in_z, const IndexRange& out_z) {
  // Beyond the bound the compile's time and output would grow with the
  // square of the map (IdentityConvolutionByteLimit).
  const int64_t limit = IdentityConvolutionByteLimit(tile_config());
  const int64_t in_channels = model::RangeSize(in_z);
  const int64_t out_channels = model::RangeSize(out_z);
  if (in_channels * out_channels * ParameterElementSizeOf(layer) <= limit) {
    return true;
  }
  failure_ = AsLayerRefusal(
      absl::ResourceExhaustedError(absl::StrFormat(
          "\"%s\" would need an identity convolution of %d x %d channels",
          layer.name(), in_channels, out_channels)),
      layer.name());
  return false;
}

// The containment test below looks at bounds alone. Whether valid elements would be cut off is
// settled in EmulateInternalPadding, which compares the valid counts of both regions first.
std::string ActivationPaddingPostpass::ConvertToTmlSlice(
    const LayerProto& layer) {
  const Padding padding = PaddingOf(layer);
  LogConversion("TML slice", layer, padding);
  std::vector<int> changed;
  for (int d = 0; d < 4; ++d) {
    const IndexRange& in = padding.in.range(d);
    const IndexRange& out = padding.out.range(d);
    if (in == out) continue;
    if (!model::IntervalContains(model::RangeHullInterval(in),
                                 model::RangeHullInterval(out)) ||
        !RangeIsSimple(in)) {
      Fatal(absl::StrFormat("\"%s\" cannot slice %s out of %s", layer.name(),
                            model::RegionToString(padding.out),
                            model::RegionToString(padding.in)));
    }
    changed.push_back(d);
  }
  if (changed.empty()) Fatal("slice of an unchanged region");
  const std::string producer = name_graph().OnlyPredecessor(layer.name());
  const std::string name = MakeUniqueNameJoined(layer.name(), "slice");
  // Batch has no slice mode: a batch slice is a movement step too.
  if (broadcast_flag() || changed.size() > 1 || changed.front() == 3) {
    // A slice layer holds one mode, one start and one size, so two changed dimensions need the
    // region step: z 0-63 to 0-31 together with x 0-9 to 0-4 puts 0 and 1 into `changed` and comes
    // here.
    if (!model::RegionIsValid(padding.out)) Fatal("slice to an invalid region");
    const model::TensorTransformProto step = SliceStep(padding.out);
    return ReplaceWith(layer,
                       model::MakeTensorMovementLayer(name, {step}, producer));
  }
  // One dimension is left and it is 0, 1 or 2, so the index stays inside kSliceModes. An output x
  // of 4-11 becomes mode X, start 4, size 8.
  const int d = changed.front();
  const IndexRange& out = padding.out.range(d);
  return ReplaceWith(
      layer, model::MakeSliceLayer(
                 name, static_cast<model::DimensionMode>(kSliceModes[d]),
                 model::RangeFirst(out),
                 static_cast<int32_t>(model::RangeSize(out)), producer));
}

std::string ActivationPaddingPostpass::ConvertToTmlUnpad(
    const LayerProto& layer) {
  const Padding padding = PaddingOf(layer);
  LogConversion("TML unpad", layer, padding);
  // A precondition, not a choice: the output must be exactly the dense form of the input, and a
  // layer that fails this ends in Fatal.
  if (DenseForm(padding.in) != padding.out) {
    Fatal(absl::StrFormat("\"%s\" is no unpadding", layer.name()));
  }
  // The step holds the input region, because that one tells where the padding to leave out lies.
  // ConvertToTmlPad stores the output region, where its padding is described.
  model::TensorTransformProto step;
  *step.mutable_unpad()->mutable_region() = model::RegionToProto(padding.in);
  return ReplaceWith(layer,
                     model::MakeTensorMovementLayer(
                         MakeUniqueNameJoined(layer.name(), "unpad"), {step},
                         name_graph().OnlyPredecessor(layer.name())));
}

std::string ActivationPaddingPostpass::ConvertToTmlPad(
    const LayerProto& layer) {
  const Padding padding = PaddingOf(layer);
  LogConversion("TML pad", layer, padding);
  if (!model::RegionContains(padding.out, padding.in)) {
    Fatal(absl::StrFormat("\"%s\" is no padding", layer.name()));
  }
  model::TensorTransformProto step;
  *step.mutable_pad()->mutable_region() = model::RegionToProto(padding.out);
  return ReplaceWith(layer,
                     model::MakeTensorMovementLayer(
                         MakeUniqueNameJoined(layer.name(), "pad"), {step},
                         name_graph().OnlyPredecessor(layer.name())));
}

// Fills z padding without moving data: valid channels are scaled by 1.0 with no activation, and
// the padding values come from the auxiliary array. Input and output regions must therefore be
// equal, and x, y and batch free of padding.
std::string ActivationPaddingPostpass::ConvertToRescaling(
    const LayerProto& layer) {
  const Padding padding = PaddingOf(layer);
  LogConversion("rescaling", layer, padding);
  const Region& in = padding.in;
  if (in != padding.out || model::RangeHasPadding(in.x) ||
      model::RangeHasPadding(in.y) || model::RangeHasPadding(in.batch) ||
      !RangeIsSimple(in.z)) {
    Fatal(absl::StrFormat("\"%s\" pads more than z in place", layer.name()));
  }
  const std::string producer = name_graph().OnlyPredecessor(layer.name());
  const model::TensorTypeProto type = OutputTypeOf(producer);
  const int64_t valid = model::RangeValidSize(in.z);
  const int64_t size = model::RangeSize(in.z);
  const auto fill = static_cast<int32_t>(
      InternalPaddingValue(padding.type, IsFloatType(type.data_type())));
  // The loop takes the padding to sit behind the data, which is why z has to be simple. With 60
  // valid of 64 channels, entries 60 to 63 get `fill`, while the scales below number just 60.
  std::vector<int32_t> values(size, 0);
  for (int64_t i = valid; i < size; ++i) values[i] = fill;
  const LayerProto rescaling =
      model::MakeRescalingLayerWithPaddingScaleForActivationKind(
          MakeUniqueNameJoined(producer, "z_padding_rescale"),
          std::vector<float>(valid, 1.0f),
          padding.type == model::PADDING_TYPE_ZERO
              ? model::RescalingLayerParameters::FLOAT_ZERO
              : model::RescalingLayerParameters::NONE,
          type, model::NONE, producer);
  // The new layer is placed relative to the padding layer, so that one has to stay in the graph
  // until its consumers have moved.
  InsertLayerAfter(rescaling, layer.name());
  StoreAuxiliaryArray(rescaling, std::move(values));
  RedirectAllConsumers(layer.name(), rescaling.name());
  RemoveLayer(layer.name());
  OutputRegion(rescaling.name());
  return rescaling.name();
}

// Moves the widening to float from the rescaling into the convolution: the rescaling is set to the
// type of its own input, and the convolution reads that type and gives FLOAT32.
std::string ActivationPaddingPostpass::ConvertToFp32IdentityConvolution(
    const LayerProto& layer) {
  const Padding padding = PaddingOf(layer);
  // Asked before anything else, since the rescaling is changed in place below and is not restored
  // on a later exit.
  if (!IdentityConvolutionFits(layer, padding.in.z, padding.out.z)) {
    return "";
  }
  LogConversion("fp32 identity convolution", layer, padding);
  const std::string producer = name_graph().OnlyPredecessor(layer.name());
  LayerProto& rescaling = MutableLayerProtoOf(producer);
  if (rescaling.input_layers_size() == 0) Fatal("rescaling without input");
  const model::TensorTypeProto source = OutputTypeOf(rescaling.input_layers(0));
  if (rescaling.output_type().data_type() != model::FLOAT32 ||
      rescaling.actv_function() != model::NONE ||
      KindOf(rescaling) != k::kRescaling) {
    Fatal(absl::StrFormat("\"%s\" is no plain float rescaling", producer));
  }
  // The rescaling now writes the source's type; the convolution widens.
  rescaling.mutable_output_type()->set_data_type(source.data_type());
  // Weights and zero biases are made for the valid output channels; RelayoutParameters then takes
  // them to the padded layout. With 60 valid of 64 channels, `channels` is 60 and z_out_dim ends
  // as 64.
  const auto channels =
      static_cast<int32_t>(model::RangeValidSize(padding.out.z));
  auto [convolution, weights] = MakeIdentityConvolution(
      MakeUniqueNameJoined(layer.name(), "identity_conv"), producer, source,
      channels);
  // A float type carries no quantization entries.
  convolution.mutable_output_type()->set_data_type(model::FLOAT32);
  convolution.mutable_output_type()->clear_quantization();
  InsertLayerWithParameters(convolution, std::move(weights),
                            std::vector<int32_t>(channels, 0), layer);
  RedirectAllConsumers(layer.name(), convolution.name());
  SetRegion(convolution.name(), padding.out);
  RemoveLayer(layer.name());
  // Finds the convolution by name, so it has to follow the insertion.
  RelayoutParameters(padding.in.z, padding.out.z, convolution.name());
  MutableLayerProtoOf(convolution.name())
      .mutable_convolution()
      ->set_z_out_dim(static_cast<int32_t>(model::RangeSize(padding.out.z)));
  return convolution.name();
}

// Trades z channels for x positions to shrink the weight matrix. Dividing both z ranges by k cuts
// it by k squared: 768 x 384 channels with k = 4 become 192 x 96.
std::string ActivationPaddingPostpass::ConvertToReshapeConvReshape(
    const LayerProto& layer) {
  const Padding padding = PaddingOf(layer);
  const int64_t bytes = model::RangeSize(padding.in.z) *
                        model::RangeSize(padding.out.z) *
                        ParameterElementSizeOf(layer);
  if (bytes < kReshapedIdentityThreshold || padding.in.z.multiplier == 1 ||
      model::RangeHasPadding(padding.out.z)) {
    // This exit and the one for k == 0 come before the graph is touched, so the caller can go on
    // with the layer as it was. A multiplier of 1 has no repeats to move into x.
    return "";
  }
  const int64_t e =
      ElementsPerZAlignment(OutputTypeOf(layer.name()).data_type());
  const int64_t q = tile_config().cells_per_group();
  const int32_t repeats = padding.in.z.multiplier;
  // The valid channels of one repeat: 96 valid channels in 12 repeats give 8.
  const int64_t u =
      model::ExactDivide<int64_t>(model::RangeValidSize(padding.in.z), repeats);
  const int32_t k = ReshapedIdentityDivisor(e * q, u, repeats);
  if (k == 0) return "";
  Region in = padding.in;
  Region out = padding.out;
  // Both regions get the same factor, so equal x ranges stay equal and the rewritten layer still
  // differs in z alone. With k = 3, 12 repeats become 4 and x three times as long.
  for (Region* region : {&in, &out}) {
    model::RangeDivide(&region->z, k);
    model::RangeScale(&region->x, k);
  }
  KORVEX_VLOG(5) << absl::StrFormat(
      "  Converting internal padding layer into reshape/conv/reshape layers: "
      "%s, input %s, reshaped input %s, reshaped output %s, output %s, "
      "padding %d",
      layer.name(), model::RegionToString(padding.in),
      model::RegionToString(in), model::RegionToString(out),
      model::RegionToString(padding.out), padding.type);

  const std::string& name = layer.name();
  const std::string producer = name_graph().OnlyPredecessor(name);
  const LayerProto input_reshape = model::MakeReshapeLayerToRegion(
      MakeUniqueNameJoined(name, "input_reshape"), in, producer);
  InsertLayerAfter(input_reshape, producer);
  // Moves the edge to this layer alone; other consumers of the producer keep reading the original
  // layout.
  RedirectConsumers(producer, input_reshape.name(), {name},
                    /*first_only=*/true);
  SetRegion(input_reshape.name(), in);

  // The layer is rewritten both in its own message and, through SetRegion, in the pass's regions,
  // so the two agree when it is converted.
  LayerProto& rewritten = MutableLayerProtoOf(name);
  *rewritten.mutable_internal_padding()->mutable_input_region() =
      model::RegionToProto(in);
  *rewritten.mutable_internal_padding()->mutable_output_region() =
      model::RegionToProto(out);
  SetRegion(name, out);

  // Restores the original output region, so the redirected consumers see the shape they had
  // before.
  const LayerProto output_reshape = model::MakeReshapeLayerToRegion(
      MakeUniqueNameJoined(name, "output_reshape"), padding.out, name);
  InsertLayerAfter(output_reshape, name);
  RedirectAllConsumers(name, output_reshape.name());
  SetRegion(output_reshape.name(), padding.out);
  // Passes a copy, because the callee reads its argument while it edits the graph and removes the
  // layer of this name.
  return ConvertToIdentityConvolution(LayerProto(rewritten));
}

std::string ActivationPaddingPostpass::ConvertToIdentityConvolution(
    const LayerProto& layer) {
  const Padding padding = PaddingOf(layer);
  const std::string& name = layer.name();
  if (!IdentityConvolutionFits(layer, padding.in.z, padding.out.z)) {
    return "";
  }
  LogConversion("identity convolution", layer, padding);
  const std::string producer = name_graph().OnlyPredecessor(name);
  const model::TensorTypeProto source = OutputTypeOf(producer);
  std::string input = producer;
  if (model::RangeHasPadding(padding.in.y) ||
      model::RangeHasPadding(padding.in.x)) {
    // The convolution reads padded rows and columns as data.
    Region dense = padding.in;
    dense.y = IndexRange();
    dense.x = IndexRange();
    dense.SetDimension(2, model::RangeHullInterval(padding.in.y));
    dense.SetDimension(1, model::RangeHullInterval(padding.in.x));
    // PADDING_TYPE_NONE keeps the bounds and changes how they are labelled: y with valid rows 0-6
    // and padding at 7 becomes a dense 0-7. Z and batch keep their ranges.
    const LayerProto pseudo = model::MakeInternalPaddingLayer(
        MakeUniqueNameJoined(name, "pseudo_padding"), padding.in, dense,
        model::PADDING_TYPE_NONE, producer);
    InsertLayerAfter(pseudo, producer);
    RedirectConsumers(producer, pseudo.name(), {name}, /*first_only=*/true);
    SetRegion(pseudo.name(), dense);
    input = pseudo.name();
  }
  const auto channels =
      static_cast<int32_t>(model::RangeValidSize(padding.out.z));
  auto [convolution, weights] = MakeIdentityConvolution(
      MakeUniqueNameJoined(name, "identity_conv"), input, source, channels);
  InsertLayerWithParameters(convolution, std::move(weights),
                            std::vector<int32_t>(channels, 0), layer);
  RedirectAllConsumers(name, convolution.name());
  SetRegion(convolution.name(), padding.out);
  RemoveLayer(name);
  RelayoutParameters(padding.in.z, padding.out.z, convolution.name());

  const IndexRange& out_z = padding.out.z;
  if (model::RangeHasPadding(out_z)) {
    // In IEEE addition minus zero leaves a value as it is, -0 included, whereas plus zero turns -0
    // into +0.
    const bool is_float = IsFloatType(source.data_type());
    const int64_t size = model::RangeSize(out_z);
    // Minus zero in float data channels, the padding value elsewhere.
    std::vector<int32_t> values(
        size, is_float ? static_cast<int32_t>(0x80000000u) : 0);
    // Valid indices are absolute channel numbers, hence the subtraction of `first`. Unlike in
    // ConvertToRescaling, padding may lie between the data: for two repeats of 3 valid and 1
    // padding channel, entries 3 and 7 get the padding value.
    std::vector<bool> valid(size, false);
    const int32_t first = model::RangeFirst(out_z);
    for (int32_t index : model::RangeValidIndices(out_z)) {
      valid.at(index - first) = true;
    }
    const auto fill =
        static_cast<int32_t>(InternalPaddingValue(padding.type, is_float));
    for (int64_t i = 0; i < size; ++i) {
      if (!valid[i]) values[i] = fill;
    }
    StoreAuxiliaryArray(LayerProtoOf(convolution.name()), std::move(values));
  }
  MutableLayerProtoOf(convolution.name())
      .mutable_convolution()
      ->set_z_out_dim(static_cast<int32_t>(model::RangeSize(out_z)));
  return convolution.name();
}

}  // namespace korvex
