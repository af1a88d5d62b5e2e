/*
 * Rewrites one softmax layer as a chain that computes exp(beta * (v - max)) and multiplies it by
 * the reciprocal of the sum of those exponentials along z. Value ranges and extents are worked out
 * first, then a rebuild callback puts the stages in the classifier's place. Stages refer to
 * earlier ones by name, so the order of the additions matters. Their 16-bit value counts are
 * matched so that products of codes fit a signed 32-bit accumulator.
 */
#include "transform/recipes/classifier_decomposition.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/builders/compute_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

using model::ReductionLayerParameters;
using model::VectorLayerParameters;

// The largest integer whose square fits a signed 32-bit accumulator.
const int32_t kSqrtOfInt32Max =
    static_cast<int32_t>(std::floor(std::sqrt(2147483647.0)));

}  // namespace

// The layer to replace is recognised by its address, so classifier must be the object held by
// graph, not an equal copy.
std::unique_ptr<LayerGraph> DecomposeClassifier(const LayerGraph& graph,
                                                const Layer& classifier) {
  KORVEX_CHECK(classifier.kind() == layer_kind::kClassifier);
  KORVEX_CHECK(!classifier.inputs().empty());
  const Layer& input = *classifier.inputs().front();
  const model::TensorTypeProto& input_type = input.layer_proto().output_type();
  const int data_type = input_type.data_type();
  const QuantizationParams q = input.output_quantization();
  float low = -std::numeric_limits<float>::infinity();
  float high = std::numeric_limits<float>::infinity();
  // Without a value count the limits stay infinite. Otherwise they are the real values of the
  // lowest and highest codes: 256 values at scale 0.1 with zero point 128 give -12.8 and 12.7.
  if (q.num_fxp_values >= 1) {
    low = -static_cast<float>(q.zero_point) * q.scale;
    high = static_cast<float>(q.num_fxp_values - 1 - q.zero_point) * q.scale;
  }
  const float beta = classifier.layer_proto().classifier().beta();
  const model::Region& region = classifier.output_region();
  const int32_t batch = static_cast<int32_t>(model::RangeSize(region.batch));
  const int32_t y = static_cast<int32_t>(model::RangeSize(region.y));
  const int32_t x = static_cast<int32_t>(model::RangeSize(region.x));
  const int32_t z = static_cast<int32_t>(model::RangeSize(region.z));
  const float inverse_sqrt_max = 1.0f / static_cast<float>(kSqrtOfInt32Max);
  const float inverse_u16 = 1.0f / 65535.0f;

  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& layer) {
        if (&layer != &classifier) return false;
        const std::string& name = classifier.name();
        const std::string reduce_max =
            UniqueNameInRebuild(builder, graph, name, "reduce_max");
        builder.AddNewLayer(model::MakeReductionLayer(
            reduce_max, input_type, ReductionLayerParameters::MAX, model::NONE,
            {ReductionLayerParameters::Z}, input.name()));
        const std::string subtract_max =
            UniqueNameInRebuild(builder, graph, name, "subtract_max");
        // No value exceeds the maximum, so the difference lies between low - high and 0, which is
        // -25.5 to 0 for the limits -12.8 and 12.7.
        builder.AddNewLayer(model::MakeVectorLayerForActivationKind(
            subtract_max,
            model::MakeTensorTypeForRange(data_type, low - high, 0),
            VectorLayerParameters::SUBTRACT, model::NONE,
            {input.name(), reduce_max}));
        const std::string exp_beta =
            UniqueNameInRebuild(builder, graph, name, "exp_beta");
        // beta enters as one scale per z position. With differences of at most 0 and a beta that
        // is not negative, the exponential is at most 1, which is the top code 65535.
        builder.AddNewLayer(
            model::MakeRescalingLayerWithPaddingScaleForActivationKind(
                exp_beta, std::vector<float>(z, beta),
                model::RescalingLayerParameters::FLOAT_MAX,
                model::MakeQuantizedTensorType(model::UFIXED_INT16, 0, 65536,
                                               inverse_u16),
                model::EXP, subtract_max));
        const std::string reduce_sum =
            UniqueNameInRebuild(builder, graph, name, "reduce_sum");
        // The maximum contributes exp(0) = 1, so the sum is at least 1 and its reciprocal square
        // root at most 1, code 46340. That code squared is 2147395600, which still fits 32 bits.
        builder.AddNewLayer(model::MakeReductionLayer(
            reduce_sum,
            model::MakeQuantizedTensorType(
                model::UFIXED_INT16, 0, kSqrtOfInt32Max + 1, inverse_sqrt_max),
            ReductionLayerParameters::SUM, model::RECIPROCAL_SQRT,
            {ReductionLayerParameters::Z}, exp_beta));
        const std::string reciprocal =
            UniqueNameInRebuild(builder, graph, name, "reciprocal_sqrt");
        // Reading reduce_sum twice squares it into the reciprocal of the sum. Ten equal inputs sum
        // to 10: code 14654 squared becomes 3277 at this scale, about 0.1. The top code 32768
        // times 65535 is 2147450880, so the final product fits 32 bits too.
        builder.AddNewLayer(model::MakeVectorLayerForActivationKind(
            reciprocal,
            model::MakeQuantizedTensorType(
                model::UFIXED_INT16, 0, 32769,
                inverse_sqrt_max * inverse_sqrt_max / inverse_u16),
            VectorLayerParameters::MULTIPLY, model::NONE,
            {reduce_sum, reduce_sum}));
        const std::string broadcast =
            UniqueNameInRebuild(builder, graph, name, "broadcast");
        builder.AddNewLayer(model::MakeBroadcastLayer(
            broadcast, {model::kBroadcastZ}, batch, y, x, z, reciprocal));
        model::LayerProto product = model::MakeVectorLayerForActivationKind(
            name, classifier.layer_proto().output_type(),
            VectorLayerParameters::MULTIPLY, model::NONE,
            {exp_beta, broadcast});
        // Tested first because mutable_loop_info() creates the message, which would make
        // has_loop_info() true on a product whose classifier had none.
        if (classifier.layer_proto().has_loop_info()) {
          *product.mutable_loop_info() = classifier.layer_proto().loop_info();
          product.mutable_loop_info()->set_layer_name(name);
        }
        builder.AddNewLayer(product);
        return true;
      });
}

}  // namespace korvex
