/*
 * Replaces a layer normalization with a chain of mean, difference, square, inverse deviation and
 * product. Types for the intermediates are settled first, either from the input's quantization or
 * from the data type's default, and the rebuild then emits the five layers in dependency order.
 * For z values 1 and 3 the mean is 2, the differences are -1 and 1, the mean square is 1, its
 * reciprocal root is 1, and the result is -1 and 1.
 */
#include "transform/recipes/layer_normalization_decomposition.h"

#include <limits>
#include <string>

#include "model/builders/compute_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/kind_support.h"
#include "model/numeric/scaling_factors.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

using model::ReductionLayerParameters;
using model::VectorLayerParameters;

// floor(sqrt(2^31 - 1)) + 1 values keep a product of two within 32 bits.
constexpr int64_t kDiffValues = 46341;
// Largest z extent accepted for integer input: 32768 terms of at most 65535 add up to 2147450880,
// which still fits below 2^31.
constexpr int64_t kMaxIntegerDepth = 32768;

// Spreads `values` quantized steps over the real interval from `low` to `high` and wraps the
// resulting zero point, count and scale in a tensor type.
model::TensorTypeProto TypeForRange(int data_type, int64_t values, double low,
                                    double high) {
  const QuantizationParams q = model::ComputeScalingFactors(values, low, high);
  return model::MakeQuantizedTensorType(data_type, q.zero_point,
                                        q.num_fxp_values, q.scale);
}

}  // namespace

std::unique_ptr<LayerGraph> DecomposeLayerNormalization(
    const LayerGraph& graph, const Layer& normalization) {
  KORVEX_CHECK(!normalization.inputs().empty());
  const model::Region& region = normalization.output_region();
  // With y and x both 1, reducing over z alone leaves a single mean and a single deviation for
  // each batch element.
  KORVEX_CHECK(model::RangeSize(region.y) == 1 &&
               model::RangeSize(region.x) == 1);
  const int data_type = InputDataType(normalization);
  // Code 1 takes the quantized path below; 3 and 4 take the path that uses the default type
  // throughout.
  KORVEX_CHECK(data_type == 1 || data_type == 3 || data_type == 4);
  const bool integer = data_type == 1;
  const Layer& input = *normalization.inputs().front();
  const model::TensorTypeProto& input_type = input.layer_proto().output_type();

  model::TensorTypeProto diff_type, square_type, inverse_type;
  if (integer) {
    const QuantizationParams q = input.output_quantization();
    double width = std::numeric_limits<double>::infinity();
    if (q.num_fxp_values >= 1) {
      // The zero point cancels out, so the width is (count - 1) * scale: 65536 values at scale 0.5
      // span 32767.5.
      const double low = -static_cast<double>(q.zero_point) * q.scale;
      const double high =
          static_cast<double>(q.num_fxp_values - 1 - q.zero_point) * q.scale;
      width = high - low;
    }
    KORVEX_CHECK(model::RangeSize(region.z) <= kMaxIntegerDepth);
    const model::NormalizationTypeProto& type =
        normalization.layer_proto().normalization().normalization_type();
    KORVEX_CHECK(type.has_layer_normalization());
    // A value and the mean both lie inside the input's range, so their difference is within plus
    // or minus the width and its square lies between 0 and width * width.
    diff_type = TypeForRange(data_type, kDiffValues, -width, width);
    square_type = TypeForRange(data_type, 65536, 0, width * width);
    // The upper end comes from the layer's own parameters, since a reciprocal root grows without
    // bound as the variance nears 0.
    inverse_type = TypeForRange(data_type, kDiffValues - 1, 0,
                                type.layer_normalization().stddev_inv_max());
  } else {
    diff_type = model::MakeDefaultTensorType(data_type);
    square_type = diff_type;
    inverse_type = diff_type;
  }

  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& layer) {
        if (&layer != &normalization) return false;
        const std::string& name = normalization.name();
        const std::string mean =
            UniqueNameInRebuild(builder, graph, name, "reduce_mean");
        // A mean cannot leave the range of the values it averages, so the input's type serves for
        // it unchanged.
        builder.AddNewLayer(model::MakeReductionLayer(
            mean, input_type, ReductionLayerParameters::MEAN, model::NONE,
            {ReductionLayerParameters::Z}, input.name()));
        const std::string diff =
            UniqueNameInRebuild(builder, graph, name, "diff");
        builder.AddNewLayer(model::MakeVectorLayerForActivationKind(
            diff, diff_type, VectorLayerParameters::SUBTRACT, model::NONE,
            {input.name(), mean}));
        const std::string square =
            UniqueNameInRebuild(builder, graph, name, "sq_diff");
        builder.AddNewLayer(model::MakeVectorLayerForActivationKind(
            square, square_type, VectorLayerParameters::MULTIPLY, model::NONE,
            {diff, diff}));
        const std::string inverse =
            UniqueNameInRebuild(builder, graph, name, "stddev_inv");
        // Averaging the squares gives the variance, and the activation turns that into the inverse
        // deviation within the same layer.
        builder.AddNewLayer(model::MakeReductionLayer(
            inverse, inverse_type, ReductionLayerParameters::MEAN,
            model::RECIPROCAL_SQRT, {ReductionLayerParameters::Z}, square));
        // The product keeps the original name and output type, so consumers of the normalization
        // need no change.
        builder.AddNewLayer(model::MakeVectorLayerForActivationKind(
            name, normalization.layer_proto().output_type(),
            VectorLayerParameters::MULTIPLY, model::NONE, {diff, inverse}));
        return true;
      });
}

}  // namespace korvex
