/*
 * Rewrites layers whose activation carries a predicated scale, a factor applied only to values
 * that meet a sign or zero test. Run visits the layers that have an activation and picks the path
 * by native_predicated_scale. With native support, a rescaling layer is split only if its output
 * scales require it. Otherwise a single factor becomes a spline, while several factors become a
 * kept and a scaled branch that are added together. New layers take over the consumers of the
 * layer they replace or follow, and the last of them carries the original function and output
 * type.
 */
#include "transform/activation_function_emulation.h"

#include <limits>
#include <vector>

#include "model/builders/activation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/layers/layer.h"
#include "model/splines/spline_numbers.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::FlexibleActivationFunctionProto;
using model::LayerProto;
using model::RescalingLayerParameters;

// The ends of the spline pieces: infinity, the largest finite float and the smallest normal float.
// Zeros and infinities get pieces of their own.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kLargest = 3.4028235e38f;
constexpr float kSmallestNormal = 1.1754944e-38f;

// The activation of the kinds that carry one; null for the others.
FlexibleActivationFunctionProto* MutableActivationOf(LayerProto& layer) {
  // The mutable accessors create the activation message when it is absent, so even a call that
  // only reads can change the layer.
  switch (KindOf(layer)) {
    case k::kConvolution:
      return layer.mutable_convolution()
          ->mutable_flexible_activation_function();
    case k::kVector:
      return layer.mutable_vector()->mutable_flexible_activation_function();
    case k::kDepthwiseConvolution:
      return layer.mutable_depthwise_convolution()
          ->mutable_flexible_activation_function();
    case k::kTransposedConvolution:
      return layer.mutable_transposed_convolution()
          ->mutable_flexible_activation_function();
    case k::kRescaling:
      return layer.mutable_rescaling()->mutable_activation_function();
    default:
      return nullptr;
  }
}

// Must list the same kinds as the switch in MutableActivationOf: Run dereferences that function's
// result without a null check once this one returns true.
bool HasActivation(LayerType kind) {
  return kind == k::kConvolution || kind == k::kVector ||
         kind == k::kDepthwiseConvolution ||
         kind == k::kTransposedConvolution || kind == k::kRescaling;
}

FlexibleActivationFunctionProto WithoutPredicatedScale(
    const FlexibleActivationFunctionProto& activation) {
  FlexibleActivationFunctionProto copy = activation;
  copy.clear_predicated_scale();
  return copy;
}

// A function can be absent in two ways: set explicitly to none, or never set.
bool HasNoFunction(const FlexibleActivationFunctionProto& activation) {
  return activation.function_case() == FlexibleActivationFunctionProto::kNone ||
         activation.function_case() ==
             FlexibleActivationFunctionProto::FUNCTION_NOT_SET;
}

// Used for a layer that now feeds a following one. Its values stay unquantized, and the following
// layer applies the original output type, which must therefore be read before this call.
void MakeFloatOutput(LayerProto& layer) {
  model::TensorTypeProto* type = layer.mutable_output_type();
  type->set_data_type(model::FLOAT32);
  type->clear_quantization();
}

// The factor for each class of input: below zero, -0, +0 and above zero.
struct Slopes {
  const char* name;
  float negative, negative_zero, positive_zero, positive;
};

// Puts s where the predicate holds and 1 elsewhere. With GT_ZERO and s = 0.5 the slopes are 1, 1,
// 1, 0.5, so 4 becomes 2 and -4 stays -4. GE_ZERO counts only +0 among its zeros and LE_ZERO only
// -0.
Slopes SlopesFor(int predicate, float s) {
  switch (predicate) {
    case model::GT_ZERO:
      return {"predicated_scale_gt_zero", 1, 1, 1, s};
    case model::GE_ZERO:
      return {"predicated_scale_ge_zero", 1, 1, s, s};
    case model::LT_ZERO:
      return {"predicated_scale_lt_zero", s, 1, 1, 1};
    case model::LE_ZERO:
      return {"predicated_scale_le_zero", s, s, 1, 1};
    case model::EQ_ZERO:
      return {"predicated_scale_eq_zero", 1, s, s, 1};
    case model::NEQ_ZERO:
      return {"predicated_scale_neq_zero", s, 1, 1, s};
    default:
      Fatal("predicated scale without a predicate");
  }
}

// Slopes 1, 0, 0, 1: other values pass, and both zeros give zero.
FlexibleActivationFunctionProto SelectNonZero() {
  return MakePredicatedScaleSpline("select_non_zero", false, false, 1, 0, 0, 1);
}

// The reverse of SelectNonZero. The infinities get no piece here, since a slope of zero times
// infinity is NaN.
FlexibleActivationFunctionProto SelectZero() {
  return MakePredicatedScaleSpline("select_zero", true, true, 0, 1, 1, -0.0f);
}

}  // namespace

FlexibleActivationFunctionProto MakePredicatedScaleSpline(
    const std::string& name, bool skip_negative_infinity,
    bool skip_positive_infinity, float slope_negative,
    float slope_negative_zero, float slope_positive_zero,
    float slope_positive) {
  const float a = slope_negative, b = slope_negative_zero,
              c = slope_positive_zero, d = slope_positive;
  FlexibleActivationFunctionProto activation;
  model::SplineProto* spline = activation.mutable_piecewise_polynomial();
  spline->set_function_name(name);
  spline->set_absolute_error(0);
  // The parameter c is the list of coefficients, constant term first, and hides the slope c
  // declared above.
  auto add = [&](float low, float high, const std::vector<float>& c) {
    *spline->add_pieces() = model::MakeSplinePiece(low, high, c);
  };
  if (!skip_negative_infinity) {
    // The alternating signs give the terms one common sign. For a = 1 and x = -infinity each of
    // the four is -infinity, so the sum is -infinity; mixed signs would give NaN.
    add(-kInfinity, -kInfinity, {-0.0f, a, -a, a, -a});
  }
  // Only the linear term counts. The signs of the zero coefficients make the higher terms -0: for
  // x = -2 they are -0 * 4, 0 * -8 and -0 * 16. Adding -0 changes no value, not even the sign of a
  // zero.
  add(-kLargest, -kSmallestNormal, {-0.0f, a, -0.0f, 0.0f, -0.0f});
  add(-0.0f, -0.0f, {-0.0f, b, -0.0f, 0.0f, -0.0f});
  add(0.0f, 0.0f, {-0.0f, c, -0.0f, -0.0f, -0.0f});
  add(kSmallestNormal, kLargest, {-0.0f, d, -0.0f, -0.0f, -0.0f});
  // At +infinity the powers are all positive, so equal coefficients suffice to keep the terms at
  // one sign.
  if (!skip_positive_infinity) add(kInfinity, kInfinity, {0.0f, d, d, d, d});
  return activation;
}

absl::Status ActivationFunctionEmulation::Run() {
  // A copy of the order, because the rewrites below insert and remove layers. The inserted layers
  // are not visited, and none of them carries a predicated scale.
  const std::vector<std::string> names = order();
  for (const std::string& name : names) {
    OutputRegion(name);
    const LayerProto& layer = LayerProtoOf(name);
    if (!HasActivation(KindOf(layer))) continue;
    // Works on a copy because MutableActivationOf needs a mutable layer and could add an empty
    // activation to the real one.
    LayerProto copy = layer;
    if (!MutableActivationOf(copy)->has_predicated_scale()) continue;
    if (native_predicated_scale) {
      SplitRescaleActivate(name);
    } else {
      EmulatePredicatedScale(name);
    }
  }
  return absl::OkStatus();
}

void ActivationFunctionEmulation::InsertAfterAndTakeConsumers(
    const LayerProto& layer, const std::string& anchor) {
  // Read before the insertion: a new layer that reads the anchor would otherwise be among the
  // consumers and be redirected to itself.
  const std::vector<std::string> consumers = name_graph().Successors(anchor);
  InsertLayerAfter(layer, anchor);
  RedirectConsumers(anchor, layer.name(), consumers, /*first_only=*/false);
}

// Moves the output scales and the function into a second rescaling layer. The first keeps its
// predicated scale and passes on floats, so the order of the steps stays: predicated scale, output
// scales, function.
void ActivationFunctionEmulation::SplitRescaleActivate(
    const std::string& name) {
  LayerProto& layer = MutableLayerProtoOf(name);
  if (KindOf(layer) != k::kRescaling) return;
  const RescalingLayerParameters& parameters = layer.rescaling();
  const int n = parameters.output_activation_per_z_out_scales_size();
  // Without output scales, or with a single one and no padding, the layer stays whole. Several
  // scales, or one with padding, are split off.
  if (n == 0 || (n == 1 && parameters.per_z_out_scales_padding() ==
                               RescalingLayerParameters::NONE)) {
    return;
  }
  const std::vector<float> scales(
      parameters.output_activation_per_z_out_scales().begin(),
      parameters.output_activation_per_z_out_scales().end());
  const LayerProto activate = model::MakeRescalingLayer(
      MakeUniqueNameJoined(name, "rescale_activate"),
      RescalingLayerParameters::IDENTITY, scales,
      parameters.per_z_out_scales_padding(),
      WithoutPredicatedScale(parameters.activation_function()),
      layer.output_type(), name);
  InsertAfterAndTakeConsumers(activate, name);
  // Looked up again, since the references above were taken before the graph changed. The new layer
  // was built from them first, so the scales and the function can now be cleared.
  LayerProto& source = MutableLayerProtoOf(name);
  source.mutable_rescaling()->clear_output_activation_per_z_out_scales();
  source.mutable_rescaling()->mutable_activation_function()->mutable_none();
  MakeFloatOutput(source);
}

void ActivationFunctionEmulation::EmulatePredicatedScale(
    const std::string& name) {
  LayerProto& layer = MutableLayerProtoOf(name);
  FlexibleActivationFunctionProto& activation = *MutableActivationOf(layer);
  const model::PredicatedScaleFunctionProto& scale =
      activation.predicated_scale();
  const int predicate = scale.scale_pred();
  const int n = scale.per_z_out_scales_size();
  // An empty predicated scale has no effect, so only the field is removed. Beyond this point a
  // predicate and at least one factor must come together.
  if (predicate == model::NO_PREDICATION && n == 0) {
    activation.clear_predicated_scale();
    return;
  }
  KORVEX_CHECK(predicate != model::NO_PREDICATION && n > 0);
  if (n == 1) {
    EmulateSingleScale(name);
  } else {
    EmulatePerChannelScales(name);
  }
}

void ActivationFunctionEmulation::EmulateSingleScale(const std::string& name) {
  LayerProto& layer = MutableLayerProtoOf(name);
  // Held by value, because the spline overwrites the layer's activation while this copy still
  // supplies the original function.
  const FlexibleActivationFunctionProto activation =
      *MutableActivationOf(layer);
  const Slopes slopes =
      SlopesFor(activation.predicated_scale().scale_pred(),
                activation.predicated_scale().per_z_out_scales(0));
  const FlexibleActivationFunctionProto spline = MakePredicatedScaleSpline(
      slopes.name, false, false, slopes.negative, slopes.negative_zero,
      slopes.positive_zero, slopes.positive);
  // The function slot is free, so the spline fits into the layer itself and no layer is added.
  // Assigning the whole message also drops the predicated scale.
  if (HasNoFunction(activation)) {
    *MutableActivationOf(layer) = spline;
    return;
  }
  // The layer can hold only one function. The spline takes the slot, and the original function
  // moves to a new layer that also takes the output type.
  const LayerProto activate = model::MakeRescalingLayer(
      MakeUniqueNameJoined(name, "activate"),
      RescalingLayerParameters::IDENTITY, {}, RescalingLayerParameters::NONE,
      WithoutPredicatedScale(activation), layer.output_type(), name);
  InsertAfterAndTakeConsumers(activate, name);
  LayerProto& source = MutableLayerProtoOf(name);
  *MutableActivationOf(source) = spline;
  MakeFloatOutput(source);
}

// Computes keep(x) + factor * scaled(x), then applies the layer's own function. With GT_ZERO and a
// factor of 3 for some channel, x = 4 gives 0 + 3 * 4 = 12, and x = -2 gives -2 + 3 * 0 = -2.
void ActivationFunctionEmulation::EmulatePerChannelScales(
    const std::string& name) {
  // A copy, because the layer may be changed or removed below while its type and parameters are
  // still needed.
  const LayerProto original = LayerProtoOf(name);
  LayerProto working = original;
  const FlexibleActivationFunctionProto activation =
      *MutableActivationOf(working);
  const FlexibleActivationFunctionProto kept =
      WithoutPredicatedScale(activation);
  const std::vector<float> scales(
      activation.predicated_scale().per_z_out_scales().begin(),
      activation.predicated_scale().per_z_out_scales().end());
  // The two functions divide the inputs between them: where one passes a nonzero value, the other
  // gives zero. GT_ZERO and GE_ZERO can share a pair because a zero input adds nothing on either
  // side.
  FlexibleActivationFunctionProto keep, scaled;
  switch (activation.predicated_scale().scale_pred()) {
    case model::GT_ZERO:
    case model::GE_ZERO:
      keep = model::MakeActivation(model::CLAMP_POSITIVE_TO_ZERO);
      scaled = model::MakeActivation(model::RELU);
      break;
    case model::LT_ZERO:
    case model::LE_ZERO:
      keep = model::MakeActivation(model::RELU);
      scaled = model::MakeActivation(model::CLAMP_POSITIVE_TO_ZERO);
      break;
    case model::EQ_ZERO:
      keep = SelectNonZero();
      scaled = SelectZero();
      break;
    // Only NEQ_ZERO is expected here, as EmulatePredicatedScale has already ruled out
    // NO_PREDICATION.
    default:
      keep = SelectZero();
      scaled = SelectNonZero();
  }
  const model::TensorTypeProto output_type = original.output_type();
  model::TensorTypeProto middle_type = output_type;
  // Concerns only the values between the new layers; the final layer still uses output_type.
  if (middle_type.data_type() == model::FLOAT32) {
    middle_type.set_data_type(model::BFLOAT16);
  }
  // True for a rescaling layer that does nothing but apply its activation. The branches can then
  // read its input directly, and the layer itself is removed at the end.
  const bool bypass =
      KindOf(original) == k::kRescaling &&
      original.rescaling().preprocessing_function() ==
          RescalingLayerParameters::IDENTITY &&
      original.rescaling().output_activation_per_z_out_scales_size() == 0 &&
      original.rescaling().per_z_out_scales_padding() ==
          RescalingLayerParameters::NONE;
  std::string source = name;
  model::TensorTypeProto source_type;
  if (bypass) {
    const std::vector<std::string>& inputs = name_graph().Predecessors(name);
    KORVEX_CHECK(!inputs.empty());
    source = inputs.front();
    source_type = OutputTypeOf(source);
    // An input quantized for values of one sign only may never reach the
    // scaled side: the scales then change no value and the rescaling keeps
    // its own function alone.
    if (!model::ClampLeavesValues(RealRangeOfType(source_type), scaled)) {
      MutableActivationOf(MutableLayerProtoOf(name))->clear_predicated_scale();
      return;
    }
  } else {
    // The layer does work of its own, so it stays as the source. It loses its function and its
    // scale and outputs floats, which both branches must see before the function is applied.
    LayerProto& layer = MutableLayerProtoOf(name);
    FlexibleActivationFunctionProto& own = *MutableActivationOf(layer);
    own.clear_predicated_scale();
    own.mutable_none();
    MakeFloatOutput(layer);
    source_type = layer.output_type();
  }
  // An output quantized for values of the scaled side only holds nothing
  // of the kept part but zero: the scaled part alone, with the layer's
  // function, gives the result.
  if (!model::ClampLeavesValues(RealRangeOfType(middle_type), keep)) {
    const std::string scale_input = MakeUniqueNameJoined(name, "scale_input");
    const std::string scale = MakeUniqueNameJoined(name, "scale");
    // The consumers move before scale_input is inserted. If scale_input already read this layer,
    // it would count as a consumer and be redirected to scale, which reads scale_input: a cycle.
    InsertAfterAndTakeConsumers(
        model::MakeRescalingLayerWithPaddingScale(
            scale, scales, RescalingLayerParameters::FLOAT_ZERO, kept,
            output_type, scale_input),
        name);
    InsertLayerAfter(model::MakeRescalingLayerWithActivation(
                         scale_input, {}, scaled, source_type, source),
                     source);
    // Nothing needs the layer any more: its consumers read scale, and scale_input reads the
    // layer's former input.
    if (bypass) RemoveLayer(name);
    return;
  }
  const std::string identity_input =
      MakeUniqueNameJoined(name, "identity_input");
  const std::string scale_input = MakeUniqueNameJoined(name, "scale_input");
  const std::string scale = MakeUniqueNameJoined(name, "scale");
  const std::string sum = MakeUniqueNameJoined(name, "pred_scale_emulate");
  // The sum comes first, for the same reason as above: the branches that read this layer must not
  // be taken for its old consumers.
  InsertAfterAndTakeConsumers(
      model::MakeVectorLayer(sum, output_type,
                             model::VectorLayerParameters::ADD, kept,
                             {identity_input, scale}),
      name);
  // Each insertion is anchored on the one before, which gives the order identity_input,
  // scale_input, scale, with producers ahead of their readers.
  InsertLayerAfter(model::MakeRescalingLayerWithActivation(
                       identity_input, {}, keep, middle_type, source),
                   source);
  InsertLayerAfter(model::MakeRescalingLayerWithActivation(
                       scale_input, {}, scaled, source_type, source),
                   identity_input);
  // No function here, unlike in the shorter form above: the original function must act once, on
  // the sum.
  InsertLayerAfter(
      model::MakeRescalingLayerWithPaddingScale(
          scale, scales, RescalingLayerParameters::FLOAT_ZERO,
          model::MakeActivation(model::NONE), middle_type, scale_input),
      scale_input);
  if (bypass) RemoveLayer(name);
}

}  // namespace korvex
