#ifndef KORVEX_FRONTEND_TRANSLATE_NODE_TRANSLATORS_H_
#define KORVEX_FRONTEND_TRANSLATE_NODE_TRANSLATORS_H_

// The per-operator translators of the direct translation and the table
// that dispatches a node to its translator by builtin operator code. Each
// translator appends its node's layers (and constants) to the model under
// construction; every condition it relies on is a fatal check, as the
// node passed the support decisions before.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "frontend/slice_spec.h"
#include "frontend/translate/partition_translator.h"
#include "model/schema/layer_model.pb.h"
#include "tflite/node.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {

using NodeTranslator = void (*)(PartitionTranslator& translator,
                                const tflite::Node& node, int version,
                                int32_t builtin_code);

// The translator of a builtin operator, or null when it has none.
NodeTranslator FindNodeTranslator(int32_t builtin_code);

// Appends one layer and returns the name consumers must read it by
// (PartitionTranslator::AddLayer).
using AddLayerCallback = std::function<std::string(const model::LayerProto&)>;
inline AddLayerCallback LayerAdder(PartitionTranslator& translator) {
  return [&translator](const model::LayerProto& layer) {
    return translator.AddLayer(layer);
  };
}

// Small mappings the translators share.
model::PaddingType LayerPaddingFromTfLite(tflite::schema::Padding padding);
model::LayerActivationFunction LayerActivationFromFused(int fused_activation);
int FusedActivationOfActivationOp(int32_t builtin_code);

// Windows and weights: CONV_2D, DEPTHWISE_CONV_2D, TRANSPOSE_CONV,
// FULLY_CONNECTED, AVERAGE_POOL_2D, MAX_POOL_2D, L2_NORMALIZATION, SOFTMAX.
void TranslateConv2d(PartitionTranslator& t, const tflite::Node& node,
                     int version, int32_t builtin_code);
void TranslateDepthwiseConv2d(PartitionTranslator& t, const tflite::Node& node,
                              int version, int32_t builtin_code);
void TranslateTransposeConv(PartitionTranslator& t, const tflite::Node& node,
                            int version, int32_t builtin_code);
void TranslateFullyConnected(PartitionTranslator& t, const tflite::Node& node,
                             int version, int32_t builtin_code);
void TranslatePooling(PartitionTranslator& t, const tflite::Node& node,
                      int version, int32_t builtin_code);
void TranslateL2Normalization(PartitionTranslator& t, const tflite::Node& node,
                              int version, int32_t builtin_code);
void TranslateSoftmax(PartitionTranslator& t, const tflite::Node& node,
                      int version, int32_t builtin_code);

// Element-wise, activations, QUANTIZE and reductions.
void TranslateElementwiseBinary(PartitionTranslator& t,
                                const tflite::Node& node, int version,
                                int32_t builtin_code);
void TranslateAbs(PartitionTranslator& t, const tflite::Node& node, int version,
                  int32_t builtin_code);
void TranslatePrelu(PartitionTranslator& t, const tflite::Node& node,
                    int version, int32_t builtin_code);
void TranslateActivation(PartitionTranslator& t, const tflite::Node& node,
                         int version, int32_t builtin_code);
void TranslateQuantize(PartitionTranslator& t, const tflite::Node& node,
                       int version, int32_t builtin_code);
void TranslateReduction(PartitionTranslator& t, const tflite::Node& node,
                        int version, int32_t builtin_code);

// Tiles operands of unequal shapes (each padded to rank 4) along the axes
// where one has extent 1, renaming them in `names`.
void BroadcastBinaryOperands(const AddLayerCallback& add,
                             std::vector<int32_t> a, std::vector<int32_t> b,
                             std::vector<std::string>& names);
// A reduction of `kind` (1 max, 2 sum, 3 mean, 4 min, 5, 6) over the given
// axes of a tensor of `extents`; a minimum is the negated maximum of the
// negated input.
void ReduceOverDimensions(const AddLayerCallback& add,
                          const std::string& output_name,
                          const model::TensorTypeProto& input_type,
                          const model::TensorTypeProto& output_type, int kind,
                          absl::Span<const int32_t> extents,
                          const std::set<int32_t>& axes,
                          model::LayerActivationFunction activation,
                          const std::string& input_name);

// Shapes, slices and resizes.
void TranslateConcatenation(PartitionTranslator& t, const tflite::Node& node,
                            int version, int32_t builtin_code);
void TranslatePad(PartitionTranslator& t, const tflite::Node& node, int version,
                  int32_t builtin_code);
void TranslateReshape(PartitionTranslator& t, const tflite::Node& node,
                      int version, int32_t builtin_code);
void TranslateSqueeze(PartitionTranslator& t, const tflite::Node& node,
                      int version, int32_t builtin_code);
void TranslateExpandDims(PartitionTranslator& t, const tflite::Node& node,
                         int version, int32_t builtin_code);
void TranslateSplit(PartitionTranslator& t, const tflite::Node& node,
                    int version, int32_t builtin_code);
void TranslateSlice(PartitionTranslator& t, const tflite::Node& node,
                    int version, int32_t builtin_code);
void TranslateStridedSlice(PartitionTranslator& t, const tflite::Node& node,
                           int version, int32_t builtin_code);
void TranslatePack(PartitionTranslator& t, const tflite::Node& node,
                   int version, int32_t builtin_code);
void TranslateSpaceToDepth(PartitionTranslator& t, const tflite::Node& node,
                           int version, int32_t builtin_code);
// RESIZE_BILINEAR and RESIZE_NEAREST_NEIGHBOR.
void TranslateResize(PartitionTranslator& t, const tflite::Node& node,
                     int version, int32_t builtin_code);

// A CONCATENATION of the inputs along `dimension` (1 z, 2 x, 3 y), each
// input first requantized to the output's quantization where it differs.
void ConcatenateWithRescaling(
    const AddLayerCallback& add,
    const std::vector<model::QuantizationProto>& entries,
    std::vector<std::string> names, const model::TensorTypeProto& output_type,
    const std::string& output_name, int dimension);
// SLICE layers, one per cut axis (IDENTITY when nothing is cut).
void SliceAlongDimensions(const AddLayerCallback& add,
                          const std::string& output_name,
                          const SliceSpec& bounds,
                          const std::string& input_name);
// Each input reshaped to the output's shape with a 1 at `axis`, then
// concatenated along it.
void PackInputs(const AddLayerCallback& add, const std::string& output_name,
                int32_t axis,
                const std::vector<std::vector<int32_t>>& input_extents,
                const std::vector<std::string>& names);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_TRANSLATE_NODE_TRANSLATORS_H_
