/*
 * Simplifies a rescaling layer in one of two ways per call. If it stores several equal biases, the
 * graph is rebuilt with a single one and the call ends there; otherwise the layer may be fused
 * with the rescaling that feeds it. CanMerge decides from biases, scales and functions,
 * MergedLayer builds the combined proto, and MergedRangeIsEmpty can still turn it down. Only then
 * is the graph rebuilt without the producer. MergedFunction repeats some of the conditions as
 * Fatal checks, so a change to CanMerge has to be matched there.
 */
#include "transform/rewrites/rescaling_rewrite.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/rewrites/rewrite_support.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::FlexibleActivationFunctionProto;
using model::LayerProto;

// Stands for a missing clamp bound, so that min and max need no special case.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

const model::RescalingLayerParameters& ParametersOf(const Layer& layer) {
  return layer.layer_proto().rescaling();
}

const FlexibleActivationFunctionProto& FunctionOf(const Layer& layer) {
  return ParametersOf(layer).activation_function();
}

bool HasScales(const Layer& layer) {
  return ParametersOf(layer).output_activation_per_z_out_scales_size() > 0;
}

const Layer& OnlyInput(const Layer& layer) {
  if (layer.inputs().size() != 1) {
    Fatal(absl::StrFormat("rescaling \"%s\" without one input", layer.name()));
  }
  return *layer.inputs().front();
}

// Whether the non-zero scales (a NaN counts) share one sign; `negative`
// tells which.
bool ScalesOfOneSign(const Layer& layer, bool* negative) {
  bool any_positive = false;
  bool any_negative = false;
  for (float scale : ParametersOf(layer).output_activation_per_z_out_scales()) {
    // Negative zero is skipped too, as it compares equal to zero. Scales {2, 0, 3} share a sign,
    // {2, -1} do not, and an empty list counts as one sign, not negative.
    if (scale == 0.0f) continue;
    (std::signbit(scale) ? any_negative : any_positive) = true;
  }
  if (negative != nullptr) *negative = any_negative;
  return !(any_positive && any_negative);
}

// Compares the values as read, without asking whether a bound is set; MergedFunction does ask.
bool ClampBoundsAllZero(const FlexibleActivationFunctionProto& function) {
  return function.clamp().clamp_min() == 0.0f &&
         function.clamp().clamp_max() == 0.0f;
}

bool CanMerge(const Layer& layer, const Layer& producer) {
  // A producer with a second reader has to stay in the graph, so it cannot be absorbed.
  if (producer.outputs().size() != 1 || BiasValueCount(layer) >= 2 ||
      producer.kind() != k::kRescaling) {
    return false;
  }
  const FlexibleActivationFunctionProto& first = FunctionOf(producer);
  const FlexibleActivationFunctionProto& second = FunctionOf(layer);
  // A predicated scale picks its factor by the sign of the value it is
  // given: after the producer's rescaling, not before it. Neither side's is
  // merged.
  if (first.has_predicated_scale() || second.has_predicated_scale()) {
    return false;
  }
  // A producer without a function sets no condition here. Otherwise the layer must have no
  // function, or both must be clamps that pass the zero test.
  if (!first.has_none()) {
    const bool functions_combine =
        second.has_none() ||
        (first.has_clamp() && second.has_clamp() && ClampBoundsAllZero(first) &&
         ClampBoundsAllZero(second));
    if (!functions_combine) return false;
  }
  // From here a layer with scales is judged by its own rule; the checks below apply to a layer
  // without scales.
  if (HasScales(layer)) return CanMergeScaledRescaling(layer);
  if (BiasValueCount(producer) >= 2 ||
      producer.layer_proto().output_type().quantization_size() >= 2 ||
      HasScales(producer)) {
    return false;
  }
  // With a function in the layer, the producer's scaling must be close to 1: a single scale of
  // 1.00005 passes, 1.001 does not.
  if (second.has_none()) return true;
  const std::vector<float>& scales = OutputScales(producer);
  return scales.size() == 1 && std::abs(scales[0] - 1.0f) <= 0.0001f;
}

// The element-wise function of the merged layer.
FlexibleActivationFunctionProto MergedFunction(const Layer& producer,
                                               const Layer& layer) {
  const FlexibleActivationFunctionProto& first = FunctionOf(producer);
  const FlexibleActivationFunctionProto& second = FunctionOf(layer);
  if (first.has_predicated_scale() || second.has_predicated_scale()) {
    Fatal("merging a predicated scale");
  }
  if (first.has_none()) return second;
  // Scales rule out this shortcut, because negative ones change the bounds of the producer's
  // clamp.
  if (second.has_none() && !HasScales(layer)) return first;
  if (!first.has_clamp() || !(second.has_clamp() || second.has_none())) {
    Fatal("merging functions that are not clamps");
  }
  const model::ClampFunctionProto& a = first.clamp();
  const float low_first = a.has_clamp_min() ? a.clamp_min() : -kInfinity;
  const float high_first = a.has_clamp_max() ? a.clamp_max() : kInfinity;
  float low_second = -kInfinity;
  float high_second = kInfinity;
  if (second.has_clamp()) {
    const model::ClampFunctionProto& b = second.clamp();
    if (b.has_clamp_min()) low_second = b.clamp_min();
    if (b.has_clamp_max()) high_second = b.clamp_max();
  }
  float low;
  float high;
  bool negative = false;
  if (HasScales(layer) && !ScalesOfOneSign(layer, &negative)) {
    Fatal("merging scales of both signs");
  }
  // A producer clamp of 0 to 6 followed by negative scales and no second function becomes -6 to 0.
  // With no upper bound, -high_first is minus infinity and the merged clamp has no lower bound.
  if (negative) {
    // Negative scales turn the producer's range around.
    low = std::max(-high_first, low_second);
    high = std::min(-low_first, high_second);
  } else {
    low = std::max(low_first, low_second);
    high = std::min(high_first, high_second);
  }
  FlexibleActivationFunctionProto merged;
  model::ClampFunctionProto* clamp = merged.mutable_clamp();
  clamp->set_function_name("CLAMP");
  // An infinite side is left unset, so has_clamp_min and has_clamp_max keep telling whether a
  // bound exists.
  if (!std::isinf(low)) clamp->set_clamp_min(low);
  if (!std::isinf(high)) clamp->set_clamp_max(high);
  return merged;
}

// Starts from the producer's proto, which keeps its inputs, and puts the layer's name, output
// type, function and scales on top. Readers of the layer thus find the same name.
LayerProto MergedLayer(const Layer& producer, const Layer& layer) {
  LayerProto merged = producer.layer_proto();
  merged.set_name(layer.name());
  const model::TensorTypeProto& output = layer.layer_proto().output_type();
  model::TensorTypeProto* type = merged.mutable_output_type();
  type->set_data_type(output.data_type());
  type->clear_quantization();
  // Other data types end up without a quantization entry, and MergedRangeIsEmpty then returns
  // false for them.
  if (output.data_type() <= 2) {
    const model::QuantizationParams& q = layer.output_quantization();
    model::QuantizationProto* entry = type->add_quantization();
    entry->set_zero_point(q.zero_point);
    entry->set_scale(q.scale);
    entry->set_num_fxp_values(q.num_fxp_values);
  }
  model::RescalingLayerParameters* parameters = merged.mutable_rescaling();
  *parameters->mutable_activation_function() = MergedFunction(producer, layer);
  // This appends to the producer's list, which is empty whenever CanMerge has agreed, so the
  // result equals the layer's own scales.
  for (float scale : ParametersOf(layer).output_activation_per_z_out_scales()) {
    parameters->add_output_activation_per_z_out_scales(scale);
  }
  parameters->set_per_z_out_scales_padding(
      ParametersOf(layer).per_z_out_scales_padding());
  return merged;
}

// Whether the merged function lets through none of the values the output
// can hold: the producer's clamp lies wholly outside the layer's range (a
// RELU into an output quantized for negative values only). Each layer alone
// is sound; merged they would have no output range at all.
bool MergedRangeIsEmpty(const LayerProto& merged) {
  if (merged.output_type().quantization_size() == 0) return false;
  const model::QuantizationParams q = OutputQuantization(merged);
  if (q.num_fxp_values <= 0) return false;
  // The zero point is widened before the sign change, so the negation cannot overflow.
  const float low = static_cast<float>(-int64_t{q.zero_point}) * q.scale;
  const float high =
      static_cast<float>(q.num_fxp_values - 1 - q.zero_point) * q.scale;
  const model::FlexibleActivationFunctionProto& function =
      merged.rescaling().activation_function();
  if (!function.has_clamp()) return false;
  const model::ClampFunctionProto& clamp = function.clamp();
  const float clamped_low =
      clamp.has_clamp_min() ? std::max(low, clamp.clamp_min()) : low;
  const float clamped_high =
      clamp.has_clamp_max() ? std::min(high, clamp.clamp_max()) : high;
  // With zero point 255, 256 values and scale 0.1 the range is -25.5 to 0; a lower clamp bound of
  // 0 leaves 0 to 0, which counts as empty. The negated comparison also treats NaN bounds as
  // empty.
  return !(clamped_low < clamped_high);
}

}  // namespace

int64_t BiasValueCount(const Layer& layer) {
  if (!LayerKindHasWeights(layer.kind())) return 0;
  return static_cast<int64_t>(StoredValues(layer).size());
}

bool CanMergeScaledRescaling(const Layer& layer) {
  // A layer without exactly one input ends in Fatal here, not in false.
  const Layer& producer = OnlyInput(layer);
  if (producer.kind() != k::kRescaling || HasScales(producer) ||
      BiasValueCount(layer) != 0) {
    // Unlike the case without scales, a single bias in the layer already prevents the merge.
    return false;
  }
  const FlexibleActivationFunctionProto& function = FunctionOf(producer);
  if (!function.has_none() && !function.has_clamp()) return false;
  return ScalesOfOneSign(layer, nullptr);
}

std::unique_ptr<LayerGraph> RewriteRescaling(const LayerGraph& graph,
                                             const Layer& layer) {
  if (layer.kind() != k::kRescaling) return nullptr;
  const std::vector<int32_t> biases = StoredValues(layer);
  // Biases {5, 5, 5} become {5}. A mixed list such as {5, 6} is not collapsed, and CanMerge then
  // refuses it for its length.
  if (biases.size() >= 2 &&
      std::all_of(biases.begin(), biases.end(),
                  [&](int32_t value) { return value == biases[0]; })) {
    LayerBuilder builder(&graph, graph.model().name());
    for (const Layer* current : graph.layers()) {
      if (current == &layer) {
        builder.AddLayerProtoWithArrays(layer, layer.layer_proto(),
                                        {biases[0]});
      } else {
        builder.AddLayerCopy(*current, current->layer_proto());
      }
    }
    // Merging is not tried in this call, even if the single bias would now allow it.
    return builder.Build();
  }

  const Layer& producer = OnlyInput(layer);
  if (!CanMerge(layer, producer)) return nullptr;
  const LayerProto merged = MergedLayer(producer, layer);
  if (MergedRangeIsEmpty(merged)) return nullptr;
  KORVEX_VLOG(10) << producer.ToString();
  KORVEX_VLOG(10) << layer.ToString();
  // Bias 5 in the layer and 3 in the producer give 8; if only one of them has a bias, that value
  // is used, and with none the list stays empty.
  std::vector<int32_t> merged_biases;
  if (!biases.empty()) merged_biases.push_back(biases[0]);
  const std::vector<int32_t> producer_biases = StoredValues(producer);
  if (!producer_biases.empty()) {
    if (merged_biases.empty()) {
      merged_biases.push_back(producer_biases[0]);
    } else {
      merged_biases[0] += producer_biases[0];
    }
  }
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* current : graph.layers()) {
    // Nothing else reads the producer, and the merged layer takes over its inputs, so no reference
    // to the dropped name is left.
    if (current == &producer) continue;
    if (current == &layer) {
      // The bias list is moved out, which is fine inside the loop because only one layer has this
      // address.
      builder.AddLayerProtoWithArrays(layer, merged, std::move(merged_biases));
    } else {
      builder.AddLayerCopy(*current, current->layer_proto());
    }
  }
  return builder.Build();
}

}  // namespace korvex
