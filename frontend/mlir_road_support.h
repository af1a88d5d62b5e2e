#ifndef KORVEX_FRONTEND_MLIR_ROAD_SUPPORT_H_
#define KORVEX_FRONTEND_MLIR_ROAD_SUPPORT_H_

// What the MLIR road adds to node selection (field 4 clear), so that a node
// its conversion cannot take stays on the CPU alone: tensors whose
// quantization its types cannot hold, a PAD or RESHAPE that requantizes, a
// RESHAPE whose shape constant disagrees with its output, an operation
// whose results nothing reads, and the operators only it maps, taken only
// with their operands and when code generation builds every layer they
// lower to.

#include <cstdint>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/types/span.h"
#include "frontend/converter_state.h"
#include "tflite/node.h"
#include "tflite/tensor.h"

namespace korvex::frontend {

// Whether MLIR's quantized types hold the tensor's quantization: every
// zero point inside its storage type's range and every scale positive and
// finite, with the per-tensor values the front end reads when the tensor
// has fewer than two scales. Tensors without affine quantization are held.
bool MlirHoldsQuantization(const tflite::Tensor& tensor);

// Whether each of the node's present inputs and outputs is held.
bool MlirHoldsNodeQuantization(const ConverterState& state,
                               const tflite::Node& node);

// Whether MLIR gives the two tensors one element type: one storage type
// and the same quantization.
bool MlirElementTypesMatch(const tflite::Tensor& a, const tflite::Tensor& b);

// Whether a PAD or RESHAPE moves its data within one element type, as the
// MLIR conversion pads and reshapes (MlirElementTypesMatch of its data
// input and output); true for other nodes and for missing tensors.
bool MlirMovesWithinOneType(const ConverterState& state,
                            const tflite::Node& node, int32_t builtin_code);

// Whether a RESHAPE's constant int32 shape input gives its declared output
// shape, one -1 standing for what the input's elements leave: the MLIR
// conversion reshapes by the constant, the direct translation to the
// declared output. True without such an input, whose shape the conversion
// judges itself.
bool ShapeConstantGivesTheOutput(const ConverterState& state,
                                 const tflite::Node& node);

// The tensors some node of `nodes` reads or the graph gives out: an
// operation whose results are none of them is dropped by the MLIR
// conversion as dead.
absl::flat_hash_set<int> ReadOrGivenOutTensors(const ConverterState& state,
                                               absl::Span<const int> nodes);

// Whether some result of the node is among `live` (ReadOrGivenOutTensors).
bool HasLiveResult(const tflite::Node& node,
                   const absl::flat_hash_set<int>& live);

// What keeps the MLIR conversion from the node by the conversion's own
// rules: INVALID_ARGUMENT naming a tensor whose quantization MLIR's types
// cannot hold, a PAD or RESHAPE that requantizes, or a RESHAPE whose shape
// constant gives another shape than its declared output. OK otherwise.
absl::Status MlirConversionRefusal(const ConverterState& state,
                                   const tflite::Node& node,
                                   int32_t builtin_code);

// For an operator only the MLIR road maps (GREATER, SELECT, TILE, RSQRT,
// ZEROS_LIKE, SQUARED_DIFFERENCE, ADD_N, BATCH_MATMUL): whether its
// quantized form lowers to layers that all have a code generator. False
// for any other operator.
bool MlirOnlyOperatorIsGenerated(int32_t builtin_code);

// For an operator only the MLIR road maps: whether the node has the inputs
// the operator's MLIR form takes (ADD_N one or more, the others a fixed
// number) and one output, as the import requires.
bool MlirOnlyOperatorHasItsOperands(const tflite::Node& node,
                                    int32_t builtin_code);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_MLIR_ROAD_SUPPORT_H_
