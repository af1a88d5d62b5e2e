/*
 * Computes byte sizes from region extents, element widths and kernel dimensions, and derives from
 * the output stage how many per-channel operands a layer needs. Sizes are multiplied in 64 bits
 * and narrowed through CheckedInt32, so a result beyond 32 bits is fatal. The scale and bound
 * questions read one small summary of the evaluator, which comes in a function form and a rescale
 * form.
 */
#include "model/graph/layer_size_queries.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/graph/layer_query_support.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;

// What code generation reads of an output stage.
struct OutputStage {
  int32_t scale_kind = 0;
  size_t multiplier_count = 0;
  float low = 0;
};

// The two evaluator forms name their lower bound differently; going through this summary lets
// callers ignore which form a layer has.
OutputStage OutputStageOf(const Layer& layer) {
  const LayerEvaluator& evaluator = layer.evaluator();
  if (evaluator.with_function()) {
    const FunctionEvaluator& stage = evaluator.function();
    return {stage.scale_kind, stage.multipliers_a.size(), stage.input_low};
  }
  const RescaleEvaluator& stage = evaluator.rescale();
  return {stage.scale_kind, stage.multipliers_a.size(), stage.low};
}

bool IsOutputKind(const Layer& layer) {
  return IsKind(layer, k::kOutput) || IsKind(layer, k::kOutputShard);
}

int64_t ShardZ(const Layer& layer, std::optional<int32_t> layout_selector) {
  // An absent selector compares unequal to 2, so it takes input 0's z just as selector 1 does.
  return layout_selector == 2 ? RangeSize(layer.output_region().z)
                              : RangeSize(layer.InputShape(0).z);
}

int64_t ShardStart(const Layer& layer) {
  return layer.layer_proto().output_shard().sharded_y_out_begin();
}

}  // namespace

int32_t OutputByteSize(const Layer& layer, const ChipConfig& config) {
  const model::Region& own = layer.output_region();
  const int64_t z =
      IsOutputKind(layer) ? RangeSize(layer.InputShape(0).z) : RangeSize(own.z);
  const ScalarCoreConfig& scalar = config.scalar_core();
  // The wider of the two widths, turned into bytes, is the rounding step: 64 and 32 bits give 8,
  // so 90 bytes become 96. A step that is no power of two is fatal in the rounding.
  const int64_t row_bytes = std::max(scalar.streamed_parameter_transfer_bits(),
                                     scalar.scalar_memory_row_bits()) /
                            8;
  return CheckedInt32(RoundUpToPowerOfTwoMultiple(
      int64_t{layer.OutputTensorHeight()} * z * RangeSize(own.batch) *
          RangeSize(own.x) * OutputElementSize(layer),
      row_bytes));
}

int32_t OutputShardByteSize(const Layer& layer,
                            std::optional<int32_t> layout_selector) {
  if (!IsKind(layer, k::kOutputShard)) return 0;
  return CheckedInt32(ShardStart(layer) * RangeSize(layer.output_region().x) *
                      ShardZ(layer, layout_selector) *
                      OutputElementSize(layer));
}

int32_t OutputBytesWithShard(const Layer& layer,
                             std::optional<int32_t> layout_selector) {
  const model::Region& own = layer.output_region();
  const int64_t row = RangeSize(own.x) * ShardZ(layer, layout_selector) *
                      OutputElementSize(layer);
  // With a band beginning at row 2, two rows of its own and 30 bytes a row, the shard takes (2 +
  // 2) x 30 = 120 bytes. The batch extent is a factor only for the other kinds.
  if (IsKind(layer, k::kOutputShard)) {
    return CheckedInt32((RangeSize(own.y) + ShardStart(layer)) * row);
  }
  return CheckedInt32(RangeSize(own.batch) * RangeSize(own.y) * row);
}

int32_t KernelParameterBytes(const Layer& layer, int32_t n) {
  if (IsKind(layer, k::kRescaling)) return 0;
  if (IsKind(layer, k::kDepthwiseConvolution)) {
    Fatal(absl::StrFormat(
        "\"%s\": depthwise window parameters follow its window loops",
        layer.name()));
  }
  const model::LayerProto& proto = layer.layer_proto();
  // Widening the first factor makes the whole product 64-bit. A 3x3 kernel with n = 4 and two-byte
  // parameters gives 3 x 4 x 3 x 2 = 72.
  return CheckedInt32(int64_t{proto.kernel_y_dim()} * n * proto.kernel_x_dim() *
                      ParameterElementSize(layer));
}

bool HasNonUniformOutputScale(const Layer& layer) {
  const OutputStage stage = OutputStageOf(layer);
  // One multiplier alone does not make the scale uniform: a predicated scale on a single channel
  // still counts as non-uniform.
  return stage.scale_kind != 0 || stage.multiplier_count != 1;
}

const std::vector<float>& OutputScales(const Layer& layer) {
  const LayerEvaluator& evaluator = layer.evaluator();
  if (!evaluator.has_record()) {
    Fatal(absl::StrFormat("\"%s\" has no output stage", layer.name()));
  }
  // The caller gets a reference into the evaluator's record, not a copy, so it must not outlive
  // that record.
  return evaluator.with_function() ? evaluator.function().multipliers_a
                                   : evaluator.rescale().multipliers_a;
}

int32_t ParameterOperandCount(const Layer& layer) {
  const bool has_weights = LayerKindHasWeights(layer.kind());
  // Starts from the most operands the kind can need and takes one off for each that is not per
  // channel. A two-channel convolution with two parameter records and no stored values ends at 3 -
  // 1 = 2.
  int32_t count = has_weights ? 3 : 2;
  const OutputStage stage = OutputStageOf(layer);
  if (stage.scale_kind == 0 && stage.multiplier_count == 1) --count;
  if (layer.parameter_quantization().size() < 2) --count;
  if (has_weights) {
    const std::vector<int32_t>* values =
        KORVEX_CHECK_NOTNULL(layer.parameter_store().get())
            ->FindValueList(layer.int_values_key());
    // The list has to exist for a kind with weights, even if it is empty; a missing list is not
    // treated as zero values.
    KORVEX_CHECK(values != nullptr);
    if (values->size() < 2) --count;
  }
  // Tested after the last reduction, since only the final count tells whether an operand remains.
  if (IsScalarDomain(layer) && count != 0) {
    Fatal(absl::StrFormat("Scalar layer \"%s\" needs %d parameter operands",
                          layer.name(), count));
  }
  return count;
}

bool MaxOverNegativeBound(const Layer& layer, const ChipConfig& config) {
  const bool max_reduction =
      IsKind(layer, k::kReduction) && layer.layer_proto().reduction().op() ==
                                          model::ReductionLayerParameters::MAX;
  const bool max_pooling =
      IsKind(layer, k::kPooling) && layer.layer_proto().pooling().mode() ==
                                        model::PoolingLayerParameters::MAX;
  if (!(max_reduction || max_pooling) || !SourceTypeIn3To5(layer) ||
      !config.features().flag_9()) {
    return false;
  }
  // Both bounds must be below zero; a producer rectified at zero makes the answer false even when
  // this layer's own bound is negative.
  return OutputStageOf(layer).low < 0 &&
         OutputStageOf(InputAt(layer, 0)).low < 0;
}

}  // namespace korvex
