#ifndef KORVEX_FRONTEND_OP_SUPPORT_H_
#define KORVEX_FRONTEND_OP_SUPPORT_H_

// The operator-level support decisions: whether the Korvex takes one node
// of a given operator, as a support code (support_code::kSupported or the
// reason it stays on the CPU). Node selection asks them through
// CheckOpSupport; the translators ask the per-operator checks again and
// require kSupported.

#include <cstdint>
#include <vector>

#include "frontend/converter_state.h"
#include "tflite/node.h"
#include "tflite/tensor.h"

namespace korvex::frontend {

// The node-level decision: the graph's two-dimensional size limit, the
// rank rule of the direct translation and the data-type rule (uint8, or
// int8 from runtime version 12, in the partition's reference type, with
// affine quantization).
int32_t CheckNodeSupport(const ConverterState& state, const tflite::Node& node,
                         const tflite::Registration& registration);

// The decision for one node whose node-level decision took it. `fresh`:
// the node's first input is not written by a node selected so far;
// `any_selected`: some node is selected already. Operators without a
// mapping give kOperationNotSupported. Where the operator's rule would take
// a node, the node still stays on the CPU when its values lie outside what
// the layer model holds (value_ranges.h) or its declared shapes disagree
// with its inputs and options (declared_shapes.h).
int32_t CheckOpSupport(const ConverterState& state,
                       const tflite::Registration& registration,
                       const tflite::Node& node, bool fresh, bool any_selected);

// ADD, MUL, SUB, MAXIMUM, MINIMUM.
int32_t CheckElementwiseBinarySupport(const ConverterState& state,
                                      const tflite::Node& node, int version,
                                      int32_t builtin_code);
// AVERAGE_POOL_2D (`averaging`) and MAX_POOL_2D.
int32_t CheckPoolingSupport(const ConverterState& state,
                            const tflite::Node& node, int version,
                            bool averaging);
int32_t CheckConcatenationSupport(const ConverterState& state,
                                  const tflite::Node& node, int version);
// CONV_2D, DEPTHWISE_CONV_2D.
int32_t CheckConv2dSupport(const ConverterState& state,
                           const tflite::Node& node, int version);
int32_t CheckDepthwiseConv2dSupport(const ConverterState& state,
                                    const tflite::Node& node, int version);
int32_t CheckTransposeConvSupport(const ConverterState& state,
                                  const tflite::Node& node, int version);
int32_t CheckFullyConnectedSupport(const ConverterState& state,
                                   const tflite::Node& node, int version);
// LSTM: frontend/lstm_support.h.
int32_t CheckReshapeSupport(const ConverterState& state,
                            const tflite::Node& node, int version);
int32_t CheckSoftmaxSupport(const ConverterState& state,
                            const tflite::Node& node, int version);
int32_t CheckPadSupport(const ConverterState& state, const tflite::Node& node,
                        int version);
// MEAN, SUM, REDUCE_MAX, REDUCE_MIN.
int32_t CheckReductionSupport(const ConverterState& state,
                              const tflite::Node& node, int version,
                              int32_t builtin_code);
int32_t CheckSqueezeSupport(const ConverterState& state,
                            const tflite::Node& node, int version);
int32_t CheckStridedSliceSupport(const ConverterState& state,
                                 const tflite::Node& node, int version);
int32_t CheckSplitSupport(const ConverterState& state, const tflite::Node& node,
                          int version);
int32_t CheckPreluSupport(const ConverterState& state, const tflite::Node& node,
                          int version);
int32_t CheckExpandDimsSupport(const ConverterState& state,
                               const tflite::Node& node);
int32_t CheckPackSupport(const ConverterState& state, const tflite::Node& node,
                         int version);
int32_t CheckQuantizeSupport(const ConverterState& state,
                             const tflite::Node& node, int version, bool fresh,
                             bool any_selected);

// The ratio of the largest to the smallest window an averaging pool
// divides by, as the least common multiple of all valid window sizes over
// the smallest; fatal for windows the layer model refuses.
int64_t AveragePoolingWindowRatio(const ConverterState& state,
                                  const tflite::Node& node);

// A tensor's padded element count: its innermost extent rounded up to a
// multiple of 4, times its second and third innermost extents where the
// rank has them; 1 for a scalar. Like ElementCount, it stops growing at
// 2^60.
int64_t PaddedSize(const tflite::Tensor& tensor);

// The number of elements of a tensor (1 for a scalar), at most 2^60.
int64_t ElementCount(const tflite::Tensor& tensor);

// Extent `k` counted from the innermost (0 innermost), 1 when the rank has
// none.
int32_t ExtentFromInnermost(const tflite::Tensor& tensor, int k);

// A constant tensor's bytes read as int32 values (size / 4 of them).
std::vector<int32_t> TensorDataToIntVector(const tflite::Tensor& tensor);

// The axis of a PACK node counted from the outermost of its output: a
// negative axis counts from the end, as TensorFlow Lite reads it.
int32_t PackAxis(int32_t rank, int32_t axis);

// The fused activation of a node's options (ADD, MUL, SUB, CONV_2D,
// DEPTHWISE_CONV_2D, FULLY_CONNECTED); NONE for the other operators.
int FusedActivationOfNode(const tflite::Node& node, int32_t builtin_code);

// Whether the translation can map a node's fused activation (NONE, RELU,
// RELU_N1_TO_1, RELU6, TANH or SIGMOID).
bool IsMappedFusedActivation(int fused_activation);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_OP_SUPPORT_H_
