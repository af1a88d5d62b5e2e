#ifndef KORVEX_FRONTEND_MLIR_ROAD_SUPPORT_H_
#define KORVEX_FRONTEND_MLIR_ROAD_SUPPORT_H_

// What the MLIR road adds to node selection (field 4 clear), so that a node
// its conversion cannot take stays on the CPU alone: tensors whose type
// its import refuses or whose quantization its types cannot hold, a PAD
// that requantizes, a RESHAPE that would change its number of elements or
// whose -1 completes another shape than its output, an ADD, SUB or MUL
// with a fused TANH, an operation whose results nothing reads, and the
// operators only it maps, taken only with their operands and when code
// generation builds every layer they lower to, a TILE only with multiples
// its rewrite builds, a BATCH_MATMUL only with the shapes and flags its
// rewrite builds. The resize's own rules are in resize_support.h.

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

// Whether each of the node's present inputs and outputs is held as the
// import reads it: a bias whose own quantization is not held, with the
// quantization its operation implies; a RESHAPE's shape constant, which
// the import leaves out when it cannot type it, is held.
bool MlirHoldsNodeQuantization(const ConverterState& state,
                               const tflite::Node& node, int32_t builtin_code);

// The first tensor of the node that MlirHoldsNodeQuantization finds not
// held; -1 when there is none.
int UntypableTensor(const ConverterState& state, const tflite::Node& node,
                    int32_t builtin_code);

// What keeps the MLIR import from the element type of one of the node's
// present inputs and outputs (mlir_tfl::CheckImportedElementType): a
// string, complex, resource or variant tensor, or a quantized float or
// boolean one. OK when it types them all. A RESHAPE's shape constant is
// not judged: the import leaves out one it cannot type
// (mlir/tfl/reshape_shape.h).
absl::Status MlirImportsNodeTensorTypes(const ConverterState& state,
                                        const tflite::Node& node,
                                        int32_t builtin_code);

// Whether MLIR gives the two tensors one element type: one storage type
// and the same quantization.
bool MlirElementTypesMatch(const tflite::Tensor& a, const tflite::Tensor& b);

// Whether a PAD moves its data within one element type, as the MLIR
// conversion pads (MlirElementTypesMatch of its data input and output);
// true for other nodes and for missing tensors. A requantizing RESHAPE
// becomes a reshape and a rescaling.
bool MlirMovesWithinOneType(const ConverterState& state,
                            const tflite::Node& node, int32_t builtin_code);

// Whether a RESHAPE's declared output and its constant int32 shape input,
// if any (one -1 standing for what the input's elements leave), hold as
// many elements as its input, and a -1 completes the declared output. A
// shape constant without -1 need not give the declared output: both roads
// reshape to the declared output, as the rest of the model was built for
// it.
bool ReshapeIsWellFormed(const ConverterState& state, const tflite::Node& node);

// The tensors some node of `nodes` reads or the graph gives out: an
// operation whose results are none of them is dropped by the MLIR
// conversion as dead.
absl::flat_hash_set<int> ReadOrGivenOutTensors(const ConverterState& state,
                                               absl::Span<const int> nodes);

// Whether some result of the node is among `live` (ReadOrGivenOutTensors).
bool HasLiveResult(const tflite::Node& node,
                   const absl::flat_hash_set<int>& live);

// What keeps the MLIR conversion from the node by the conversion's own
// rules: INVALID_ARGUMENT for a node the import does not take, naming a
// tensor whose quantization MLIR's types cannot hold, for a PAD that
// requantizes, or for a RESHAPE that ReshapeIsWellFormed refuses. OK
// otherwise.
absl::Status MlirConversionRefusal(const ConverterState& state,
                                   const tflite::Node& node,
                                   int32_t builtin_code);

// Whether the MLIR import takes the node: its operator is in the tfl
// dialect subset and the node has no more inputs and outputs than the
// operation declares.
bool MlirImportsItsOperands(const tflite::Node& node, int32_t builtin_code);

// Whether the MLIR conversion legalizes an ADD, SUB or MUL with the fused
// activation `fused_activation`: NONE, RELU, RELU_N1_TO_1 and RELU6, not
// TANH.
bool MlirLegalizesElementwiseActivation(int fused_activation);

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

// For a TILE on the MLIR road: the tile rewrite's own rule on its multiples
// (mlir/layer/legalize_tfl/tile_multiples.h). kParameterNotConstant when
// they are no int32 or int64 constant, kOuterDimension when they repeat an
// axis outside the innermost three, kNotMapped when they repeat nothing;
// kSupported otherwise.
int32_t MlirTileSupport(const ConverterState& state, const tflite::Node& node);

// For a BATCH_MATMUL on the MLIR road: the rewrite's own rule
// (mlir/layer/legalize_tfl/matrix_multiply_shapes.h). kNotMapped when
// "adj_x" is set, kUnsupportedShape when the operands' and the result's
// shapes do not make one matrix multiply; kSupported otherwise.
int32_t MlirBatchMatmulSupport(const ConverterState& state,
                               const tflite::Node& node);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_MLIR_ROAD_SUPPORT_H_
