/*
 * Derives facts about a layer from its kind, its data types and its parameters, without changing
 * the layer. Tests on a bare message switch on KindOf, while those on a Layer can also look at its
 * inputs. Has16BitOrFloatData combines the most sources, and the order of its early returns is
 * part of its result. Values outside the handled range mostly end in Fatal or a failed check
 * rather than a default answer.
 */
#include "model/layers/layer_predicates.h"

#include "absl/strings/str_cat.h"
#include "model/builders/activation_function.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer.h"
#include "model/schema/data_type_width.h"
#include "model/schema/enum_conversions.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::FlexibleActivationFunctionProto;

// An empty list gives true, since no element contradicts the value.
template <typename List>
bool OnlyHolds(const List& values, int value) {
  for (int v : values) {
    if (v != value) return false;
  }
  return true;
}

// The output data type of a message, fatal at 6 or more.
int32_t DataTypeOf(const model::LayerProto& layer) {
  return model::CheckEnumBelow6(layer.output_type().data_type());
}

}  // namespace

bool LayerIsIoOrPaddingKind(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kInput:
    case k::kZeroPadding:
    case k::kConstant:
    case k::kInputShard:
    case k::kOutput:
    case k::kSpill:
    case k::kFetch:
    case k::kOutputShard:
    case k::kRescaling:
    case k::kIdentity:
    case k::kInternalPadding:
    case k::kInterDieInput:
    case k::kInterDieOutput:
      return true;
    default:
      return false;
  }
}

// The cases must match the set in LayerKindIsConvLikeOrVector, because
// LayerProtoHasSplineActivation uses that test to decide whether to call this. The result refers
// into the message and must not outlive it.
const FlexibleActivationFunctionProto& ParameterActivationOf(
    const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kConvolution:
      return layer.convolution().flexible_activation_function();
    case k::kDepthwiseConvolution:
      return layer.depthwise_convolution().flexible_activation_function();
    case k::kVector:
      return layer.vector().flexible_activation_function();
    case k::kTransposedConvolution:
      return layer.transposed_convolution().flexible_activation_function();
    case k::kScatterNd:
      return layer.scatter_nd().flexible_activation_function();
    case k::kRescaling:
      return layer.rescaling().activation_function();
    default:
      Fatal("ParameterActivationOf: kind keeps no activation in parameters");
  }
}

int32_t CheckedOutputDataType(const Layer& layer) {
  const int32_t type = layer.layer_proto().output_type().data_type();
  KORVEX_CHECK(type >= 0 && type < 6);
  return type;
}

bool LayerProtoHasSplineActivation(const model::LayerProto& layer) {
  const LayerType kind = KindOf(layer);
  // Has to precede the next test, whose set includes SCATTER_ND and would otherwise let it
  // through.
  if (kind == k::kScatterNd) Fatal("SCATTER_ND answers for itself");
  if (LayerKindIsConvLikeOrVector(kind)) {
    const int function_case = ParameterActivationOf(layer).function_case();
    if (function_case == 0) Fatal("activation function is unset");
    return model::IsSplineFunctionCase(function_case);
  }
  // The remaining kinds keep their function in the message's own enum field, which has a different
  // numbering from the oneof cases above and so its own test.
  return model::IsSplineFunctionKind(layer.actv_function());
}

bool Has16BitOrFloatData(const Layer& layer) {
  constexpr int32_t k16Bit = model::UFIXED_INT16;
  if (layer.kind() == k::kClassifier) return true;
  if (IsFedByControlOrScalarLayer(layer)) return false;
  // Placed before the data-movement test, so a movement layer that passes this one still answers
  // true.
  if (SourceTypeIn3To5(layer)) return true;
  if (LayerKindIsDataMovement(layer.kind())) return false;
  // The empty-inputs test also guards the access to inputs()[0].
  const model::LayerProto& read = layer.IsSourceKind() || layer.inputs().empty()
                                      ? layer.layer_proto()
                                      : layer.inputs()[0]->layer_proto();
  const bool reads_16_bit = DataTypeOf(read) == k16Bit;
  if (layer.kind() == k::kMatrixMultiply) {
    KORVEX_CHECK(layer.inputs().size() >= 2);
    return reads_16_bit &&
           DataTypeOf(layer.inputs()[1]->layer_proto()) == k16Bit;
  }
  // Parameters count only for kinds that keep an array: a CONVOLUTION with an 8-bit input and
  // 16-bit weights gives true.
  return reads_16_bit ||
         (LayerKindHasParameterArray(layer.kind()) &&
          model::CheckEnumBelow6(
              layer.layer_proto().parameter_type().data_type()) == k16Bit);
}

bool IsUnitQuantization(int32_t data_type,
                        const model::QuantizationParams& record) {
  // The scale is compared exactly, so a scale that is merely close to 1 counts as quantization.
  return data_type == 0 && record.scale == 1.0f && record.zero_point == 0;
}

int32_t LayerProtoKindLevel(const model::LayerProto& layer) {
  const LayerType kind = KindOf(layer);
  if (LayerIsIoOrPaddingKind(layer) || kind == k::kVector ||
      kind == k::kSelect) {
    return 0;
  }
  if (kind == k::kClassifier) return 1;
  // Dimensions {1} give level 1, as does an empty list; {1, 2} falls through to 4.
  if (kind == k::kReduction && OnlyHolds(layer.reduction().dimensions(), 1)) {
    return 1;
  }
  if (kind == k::kBroadcast && OnlyHolds(layer.broadcast().dimensions(), 4)) {
    return 1;
  }
  return 4;
}

bool InternalPaddingFlagClear(const model::LayerProto& layer) {
  // The kind goes first because for other kinds the accessor yields a default message, whose value
  // says nothing about the layer.
  return KindOf(layer) == k::kInternalPadding &&
         layer.internal_padding().padding_type() == 0;
}

bool IsOutputRowMisaligned(const model::LayerProto& layer,
                           const ChipConfig& config) {
  if (KindOf(layer) == k::kConstant) {
    return layer.constant().batch_dim() > 1 &&
           !config.interconnect().mesh_enabled();
  }
  if (KindOf(layer) != k::kInput || config.chip_variant() != 7) return false;
  const int32_t width_bits = config.interconnect().data_width_bits();
  // Checked before the batch size, so a width such as 12 bits is fatal even for a single image.
  if (width_bits % 8 != 0) Fatal("host transfer width is no whole byte");
  const model::DenseRegion region =
      model::RegionFromProto(layer.input().shape());
  if (RangeSize(region.batch) < 2) return false;
  // Bytes of one image, without the batch. With one-byte elements, 10 by 10 by 3 is 300 bytes; a
  // 64-bit width moves 8 at a time, 300 % 8 is 4, and the answer is true.
  const int64_t bytes = RangeSize(region.y) * RangeSize(region.x) *
                        RangeSize(region.z) *
                        DataTypeByteWidth(layer.output_type().data_type());
  return bytes % (width_bits / 8) != 0;
}

std::string FlexibleActivationToString(
    const FlexibleActivationFunctionProto& function) {
  // The labels are field numbers of the function oneof. An unset function is case 0 and reaches
  // the fatal default.
  switch (function.function_case()) {
    case 1:
      return "None";
    case 2:
      return absl::StrCat("Clamp:", function.clamp().function_name());
    case 3:
      return absl::StrCat("CustomPiecewisePolynomial:",
                          function.piecewise_polynomial().function_name());
    case 11:
      return "Sqrt";
    case 12:
      return "kReciprocalSqrt";
    case 13:
      return "kRecip";
    case 21:
      return "kOneTailedLogisticSigmoid";
    case 22:
      return "kSin";
    case 23:
      return "kTanh";
    default:
      Fatal("FlexibleActivationToString: function without text");
  }
}

}  // namespace korvex
