/*
 * Folds a constant operand into the layers around it. For no-ops, IsNoOpVectorWithConstant decides
 * and RemoveNoOpVectorLayer acts, relying on the conditions tested there; RewriteVector does its
 * own checks and returns null when it declines. Both rewrites walk the layers in graph order and
 * build a new graph, so the one passed in stays as it is. Quantized constants are turned into real
 * values before they are compared or used as a factor.
 */
#include "transform/rewrites/constant_vector_rewrites.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/compute_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/vector_layer.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/rewrites/rewrite_support.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::QuantizationParams;

// Counted in steps of the output scale. The bound lies a little above 0.5 so that a shift of
// exactly half a step passes, such as 0.25 at scale 0.5.
constexpr double kNoOpDistance = 0.501;

bool IsConstant(const Layer& layer) { return layer.kind() == k::kConstant; }

// The operand that is not the constant: the first input unless that is the
// CONSTANT.
int OtherOperand(const Layer& vector) {
  if (vector.inputs().size() < 2) {
    Fatal(absl::StrFormat("vector \"%s\" without two inputs", vector.name()));
  }
  // With two constant inputs this returns 1, so a caller that needs a non-constant operand has to
  // test for it.
  return IsConstant(*vector.inputs()[0]) ? 1 : 0;
}

bool ElementsEqualFirst(const TypedArray& array) {
  const int64_t width = array.element_size();
  if (array.size() < 1) Fatal("constant without elements");
  for (int64_t n = 1; n < array.size(); ++n) {
    if (std::memcmp(array.data() + n * width, array.data(), width) != 0) {
      return false;
    }
  }
  return true;
}

// Whether a step of `distance` output units leaves every value where it
// was.
bool WithinNoOpDistance(const char* operation, const QuantizationParams& v,
                        const QuantizationParams& i, float c, float distance) {
  if (std::abs(static_cast<double>(distance)) > kNoOpDistance) return false;
  KORVEX_VLOG(3) << absl::StrFormat(
      "%s no-op vector layer. Vector zp: %d Input zp: %d scalar: %f scale: "
      "%f zero_point_diff: %f",
      operation, v.zero_point, i.zero_point, c, i.scale, distance);
  return true;
}

}  // namespace

bool IsNoOpAdd(const QuantizationParams& v, const QuantizationParams& i,
               float c) {
  // With unequal scales the shift would grow with the operand's value, and no single distance
  // could describe it.
  if (i.scale != v.scale) return false;
  // An operand step q comes out as q + c / scale - i.zero_point + v.zero_point. With c = 0.25,
  // scale 0.5 and both zero points 10, q moves by 0.5; with an output zero point of 11 it moves by
  // 1.5, too far.
  return WithinNoOpDistance(
      "ADD", v, i, c,
      c / i.scale - static_cast<float>(i.zero_point) + v.zero_point);
}

bool IsNoOpSubtract(const QuantizationParams& v, const QuantizationParams& i,
                    float c) {
  if (i.scale != v.scale) return false;
  return WithinNoOpDistance(
      "SUBTRACT", v, i, c,
      static_cast<float>(v.zero_point) -
          (c / i.scale + static_cast<float>(i.zero_point)));
}

bool IsNoOpMultiply(const QuantizationParams& v, const QuantizationParams& i,
                    float c) {
  if (i.zero_point != v.zero_point) return false;
  // The match is exact, without tolerance, since an error in the factor would grow with the
  // operand's value. Input scale 0.25 times 2.0 fits an output scale of 0.5.
  return i.scale * c == v.scale;
}

bool IsNoOpVectorWithConstant(const LayerGraph& graph, const Layer& layer) {
  if (layer.kind() != k::kVector) return false;
  const std::vector<Layer*> outputs = graph.OutputLayers();
  // Removal keeps the operand's name and drops the vector's, so a model output would no longer be
  // found under its name.
  if (std::find(outputs.begin(), outputs.end(), &layer) != outputs.end()) {
    return false;
  }
  // The cast relies on the kind test above. With different shapes the result could be larger than
  // the operand that is to replace it.
  if (static_cast<const VectorLayer&>(layer).InputShapesDiffer()) return false;
  const int other = OtherOperand(layer);
  const Layer& constant = *layer.inputs()[1 - other];
  const Layer& operand = *layer.inputs()[other];
  if (!IsConstant(constant) || IsConstant(operand)) return false;
  const int operation = layer.layer_proto().vector().op();
  // The constant comes first here, so the operand is negated and not merely shifted.
  if (operation == model::VectorLayerParameters::SUBTRACT && other == 1) {
    return false;
  }
  // Removal replaces the operand's quantization by a single entry and drops the constant. Another
  // reader of the operand would see changed values, and another reader of the constant would lose
  // its input.
  if (operand.outputs().size() >= 2 || constant.outputs().size() >= 2 ||
      operand.layer_proto().output_type().quantization_size() >= 2) {
    return false;
  }
  const TypedArray& values = LayerParameterArray(constant);
  if (values.type() != 0 || !ElementsEqualFirst(values)) return false;
  const QuantizationParams& k = constant.output_quantization();
  // After the splat test one element stands for the whole array. A stored 2 with zero point 1 and
  // scale 0.25 means 0.25.
  const float c = k.scale * (static_cast<float>(values.GetBits(0)) -
                             static_cast<float>(k.zero_point));
  const QuantizationParams& v = layer.output_quantization();
  const QuantizationParams& i = operand.output_quantization();
  switch (operation) {
    case model::VectorLayerParameters::ADD:
      return IsNoOpAdd(v, i, c);
    case model::VectorLayerParameters::SUBTRACT:
      return IsNoOpSubtract(v, i, c);
    case model::VectorLayerParameters::MULTIPLY:
      return IsNoOpMultiply(v, i, c);
    default:
      return false;
  }
}

std::unique_ptr<LayerGraph> RemoveNoOpVectorLayer(const LayerGraph& graph,
                                                  const Layer& layer) {
  const Layer& operand = *layer.inputs()[OtherOperand(layer)];
  const Layer& constant = *layer.inputs()[1 - OtherOperand(layer)];
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* current : graph.layers()) {
    // The operand is skipped at its old position and added again at the vector's. No layer in
    // between misses it, because the vector is its sole reader.
    if (current == &operand || current == &constant) continue;
    if (current == &layer) {
      // The operand moves to the vector's place with its quantization.
      LayerProto moved = operand.layer_proto();
      model::TensorTypeProto* type = moved.mutable_output_type();
      type->clear_quantization();
      const QuantizationParams& q = layer.output_quantization();
      model::QuantizationProto* entry = type->add_quantization();
      entry->set_zero_point(q.zero_point);
      entry->set_scale(q.scale);
      entry->set_num_fxp_values(q.num_fxp_values);
      builder.AddLayer(operand, moved);
      continue;
    }
    const bool reads =
        std::find(current->inputs().begin(), current->inputs().end(), &layer) !=
        current->inputs().end();
    if (reads) {
      // The vector's name is gone from the new graph, so its readers are pointed at the operand's
      // name.
      AddLayerWithInputRenamed(*current, layer.name(), operand.name(), builder);
    } else {
      builder.AddLayerCopy(*current, current->layer_proto());
    }
  }
  return builder.Build();
}

bool IsConstantSplat(const Layer& layer) {
  if (!IsConstant(layer)) return false;
  const model::TensorTypeProto& type = layer.layer_proto().parameter_type();
  // Equal stored elements under several scales can stand for different real values.
  if (type.data_type() < 3 && type.quantization_size() >= 2) return false;
  if (type.data_type() == 2) return false;
  const TypedArray& values = LayerParameterArray(layer);
  // The size test comes first because ElementsEqualFirst ends in Fatal on an empty array.
  return values.size() <= 1 || ElementsEqualFirst(values);
}

std::unique_ptr<LayerGraph> RewriteVector(const LayerGraph& graph,
                                          const Layer& layer) {
  if (layer.kind() != k::kVector ||
      layer.layer_proto().vector().op() !=
          model::VectorLayerParameters::MULTIPLY) {
    return nullptr;
  }
  if (layer.inputs().size() < 2) {
    Fatal(absl::StrFormat("vector \"%s\" without two inputs", layer.name()));
  }
  int splat;
  // When both inputs are splats, the first becomes the factor and the second stays as the operand.
  if (IsConstantSplat(*layer.inputs()[0])) {
    splat = 0;
  } else if (IsConstantSplat(*layer.inputs()[1])) {
    splat = 1;
  } else {
    return nullptr;
  }
  const Layer& constant = *layer.inputs()[splat];
  const Layer& operand = *layer.inputs()[1 - splat];
  const model::Region& constant_shape = layer.InputShape(splat);
  const model::Region& operand_shape = layer.InputShape(1 - splat);
  // The rescaling reads only the operand, so a constant reaching beyond it in some dimension would
  // have widened the result. Four constant channels against one operand channel are declined.
  for (int d = 0; d < 4; ++d) {
    if (!model::IntervalContains(
            model::RangeHullInterval(operand_shape.range(d)),
            model::RangeHullInterval(constant_shape.range(d)))) {
      return nullptr;
    }
  }
  const model::TensorTypeProto& type = constant.layer_proto().parameter_type();
  float c = LayerParameterArray(constant).GetAsFloat(0);
  // Values of the higher types are used as they are. For the others, a stored 6 with zero point 2
  // and scale 0.25 gives (6 - 2) * 0.25 = 1.0.
  if (type.data_type() <= 2) {
    if (type.quantization_size() == 0) {
      Fatal(absl::StrFormat("constant \"%s\" without quantization",
                            constant.name()));
    }
    c = (c - static_cast<float>(type.quantization(0).zero_point())) *
        static_cast<float>(type.quantization(0).scale());
  }
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* current : graph.layers()) {
    // The constant is dropped only when the vector is its one reader; otherwise it is copied for
    // the rest.
    if (current == &constant && constant.outputs().size() < 2) continue;
    if (current != &layer) {
      builder.AddLayerCopy(*current, current->layer_proto());
      continue;
    }
    // Keeping the vector's name and output type lets its readers be copied without renaming.
    builder.AddNewLayer(model::MakeRescalingLayerWithPaddingScale(
        layer.name(), {c}, model::RescalingLayerParameters::NONE,
        layer.layer_proto().vector().flexible_activation_function(),
        layer.layer_proto().output_type(), operand.name()));
  }
  return builder.Build();
}

}  // namespace korvex
