/*
 * Turns a builtin operator code into the function that translates such a node, and maps TFLite
 * paddings and activations to the layer model's enums. A lookup miss is an ordinary result, a null
 * pointer, while the three mappings end in Fatal on a value they don't list. The activation
 * mappings share one numbering and can be chained: RELU6 gives 3, and 3 gives model::RELU6.
 */
#include "frontend/translate/node_translators.h"

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "frontend/translate/lstm_translators.h"
#include "support/check.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

using Op = tflite::schema::BuiltinOperator;

// One entry per operator the direct translation maps.
const absl::flat_hash_map<int32_t, NodeTranslator>& TranslatorTable() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends and no destructor runs at exit. Operators that share a translator, such as ADD
  // and MUL, are told apart by the builtin_code passed to it.
  static const auto* table = new absl::flat_hash_map<int32_t, NodeTranslator>{
      {static_cast<int32_t>(Op::ADD), &TranslateElementwiseBinary},
      {static_cast<int32_t>(Op::MUL), &TranslateElementwiseBinary},
      {static_cast<int32_t>(Op::SUB), &TranslateElementwiseBinary},
      {static_cast<int32_t>(Op::MAXIMUM), &TranslateElementwiseBinary},
      {static_cast<int32_t>(Op::MINIMUM), &TranslateElementwiseBinary},
      {static_cast<int32_t>(Op::AVERAGE_POOL_2D), &TranslatePooling},
      {static_cast<int32_t>(Op::MAX_POOL_2D), &TranslatePooling},
      {static_cast<int32_t>(Op::CONCATENATION), &TranslateConcatenation},
      {static_cast<int32_t>(Op::CONV_2D), &TranslateConv2d},
      {static_cast<int32_t>(Op::DEPTHWISE_CONV_2D), &TranslateDepthwiseConv2d},
      {static_cast<int32_t>(Op::FULLY_CONNECTED), &TranslateFullyConnected},
      {static_cast<int32_t>(Op::L2_NORMALIZATION), &TranslateL2Normalization},
      {static_cast<int32_t>(Op::LSTM), &TranslateLstm},
      {static_cast<int32_t>(Op::LOGISTIC), &TranslateActivation},
      {static_cast<int32_t>(Op::RELU), &TranslateActivation},
      {static_cast<int32_t>(Op::RELU_N1_TO_1), &TranslateActivation},
      {static_cast<int32_t>(Op::RELU6), &TranslateActivation},
      {static_cast<int32_t>(Op::TANH), &TranslateActivation},
      {static_cast<int32_t>(Op::RESHAPE), &TranslateReshape},
      {static_cast<int32_t>(Op::RESIZE_BILINEAR), &TranslateResize},
      {static_cast<int32_t>(Op::RESIZE_NEAREST_NEIGHBOR), &TranslateResize},
      {static_cast<int32_t>(Op::SOFTMAX), &TranslateSoftmax},
      {static_cast<int32_t>(Op::SPACE_TO_DEPTH), &TranslateSpaceToDepth},
      {static_cast<int32_t>(Op::PAD), &TranslatePad},
      {static_cast<int32_t>(Op::MEAN), &TranslateReduction},
      {static_cast<int32_t>(Op::SUM), &TranslateReduction},
      {static_cast<int32_t>(Op::REDUCE_MAX), &TranslateReduction},
      {static_cast<int32_t>(Op::REDUCE_MIN), &TranslateReduction},
      {static_cast<int32_t>(Op::SQUEEZE), &TranslateSqueeze},
      {static_cast<int32_t>(Op::STRIDED_SLICE), &TranslateStridedSlice},
      {static_cast<int32_t>(Op::SPLIT), &TranslateSplit},
      {static_cast<int32_t>(Op::PRELU), &TranslatePrelu},
      {static_cast<int32_t>(Op::SLICE), &TranslateSlice},
      {static_cast<int32_t>(Op::TRANSPOSE_CONV), &TranslateTransposeConv},
      {static_cast<int32_t>(Op::EXPAND_DIMS), &TranslateExpandDims},
      {static_cast<int32_t>(Op::PACK), &TranslatePack},
      {static_cast<int32_t>(Op::ABS), &TranslateAbs},
      {static_cast<int32_t>(Op::QUANTIZE), &TranslateQuantize},
  };
  return *table;
}

}  // namespace

NodeTranslator FindNodeTranslator(int32_t builtin_code) {
  const auto& table = TranslatorTable();
  auto it = table.find(builtin_code);
  // Test the result for null before calling through it; an unlisted code is not fatal here.
  return it == table.end() ? nullptr : it->second;
}

model::PaddingType LayerPaddingFromTfLite(tflite::schema::Padding padding) {
  switch (padding) {
    case tflite::schema::Padding::SAME:
      return model::SAME;
    case tflite::schema::Padding::VALID:
      return model::VALID;
    default:
      // No return follows, so control must not come back from Fatal.
      Fatal(absl::StrFormat("Unknown padding %d.", static_cast<int>(padding)));
  }
}

// The numbers are those of TFLite's fused activations. 5, the sign bit, has no case and so is
// fatal; 6, the sigmoid, becomes LOGISTIC.
model::LayerActivationFunction LayerActivationFromFused(int fused_activation) {
  switch (fused_activation) {
    case 0:
      return model::NONE;
    case 1:
      return model::RELU;
    case 2:
      return model::CLAMP_TO_N1_1;
    case 3:
      return model::RELU6;
    case 4:
      return model::TANH;
    case 6:
      return model::LOGISTIC;
    default:
      Fatal(absl::StrFormat("Fused activation %d has no layer activation.",
                            fused_activation));
  }
}

// Gives a standalone activation operator the number it would have as a fused activation. The
// results must stay within the cases of LayerActivationFromFused: LOGISTIC gives 6, which that
// function maps to model::LOGISTIC. An operator added here needs its case there too.
int FusedActivationOfActivationOp(int32_t builtin_code) {
  switch (static_cast<Op>(builtin_code)) {
    case Op::LOGISTIC:
      return 6;
    case Op::RELU:
      return 1;
    case Op::RELU_N1_TO_1:
      return 2;
    case Op::RELU6:
      return 3;
    case Op::TANH:
      return 4;
    default:
      Fatal(absl::StrFormat("Operator %d is no activation.", builtin_code));
  }
}

}  // namespace korvex::frontend
