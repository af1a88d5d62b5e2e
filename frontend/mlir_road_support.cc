/*
 * Judges from a node's operand counts, tensor types, quantization and options whether the MLIR
 * import and conversion can take it. MlirConversionRefusal chains the general checks and returns
 * the first failure as an error that says what is wrong. Its quantization check rests on
 * MlirHoldsQuantization, which compares zero points with the range of the tensor's integer type.
 * Operators with their own limits are judged separately, by layer generators, exact operand
 * counts, or support codes for tile multiples and matrix shapes. ReadOrGivenOutTensors and
 * HasLiveResult form a pair: the first builds the set that the second tests a node's outputs
 * against. The converter state is only read.
 */
#include "frontend/mlir_road_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/model/layer_generator_table.h"
#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "mlir/layer/legalize_tfl/matrix_multiply_shapes.h"
#include "mlir/layer/legalize_tfl/tile_multiples.h"
#include "mlir/tfl/builtin_ops.h"
#include "mlir/tfl/implied_bias.h"
#include "mlir/tfl/reshape_shape.h"
#include "mlir/tfl/tensor_types.h"
#include "model/layers/layer_kinds.h"
#include "support/status_macros.h"
#include "tflite/builtin_names.h"
#include "tflite/schema_generated.h"
#include "tflite/subgraph.h"

namespace korvex::frontend {
namespace {

using Op = tflite::schema::BuiltinOperator;
using tflite::schema::TensorType;

// Both ends are inclusive. They are 64 bits wide so that the limits of UINT32 and INT64 fit the
// same struct.
struct StorageRange {
  int64_t min;
  int64_t max;
};

// The range of the integer types MLIR quantizes; false for the others.
bool RangeOf(TensorType type, StorageRange* range) {
  switch (type) {
    case TensorType::INT8:
      *range = {-128, 127};
      return true;
    case TensorType::UINT8:
      *range = {0, 255};
      return true;
    case TensorType::INT16:
      *range = {-32768, 32767};
      return true;
    case TensorType::UINT16:
      *range = {0, 65535};
      return true;
    case TensorType::INT32:
      *range = {std::numeric_limits<int32_t>::min(),
                std::numeric_limits<int32_t>::max()};
      return true;
    case TensorType::UINT32:
      *range = {0, std::numeric_limits<uint32_t>::max()};
      return true;
    case TensorType::INT64:
      *range = {std::numeric_limits<int64_t>::min(),
                std::numeric_limits<int64_t>::max()};
      return true;
    default:
      // The range is left untouched here, so callers must test the result before they use it.
      return false;
  }
}

// Both tests are needed: infinity passes "> 0" and zero passes isfinite. NaN fails either one.
bool ScaleHeld(double scale) { return std::isfinite(scale) && scale > 0; }

// The layer kinds each operator's quantized form lowers to; empty when it
// has no quantized lowering at all (the rewrite takes floats only).
std::vector<LayerType> LoweredKinds(Op op) {
  namespace k = layer_kind;
  switch (op) {
    case Op::GREATER:
    case Op::ZEROS_LIKE:
      return {k::kVector};
    case Op::SELECT:
      return {k::kSelect};
    case Op::TILE:
      return {k::kConcatenation};
    case Op::RSQRT:
      return {k::kRescaling};
    case Op::BATCH_MATMUL:
      return {k::kMatrixMultiply};
    default:
      // SQUARED_DIFFERENCE and ADD_N end here as well, although MlirOnlyOperatorHasItsOperands
      // knows their operand counts.
      return {};
  }
}

}  // namespace

// The first tensor of the node, as the import reads it, whose quantization
// MLIR's types cannot hold; -1 when there is none. A bias is read with
// the quantization its operation implies when its own cannot be held.
int UntypableTensor(const ConverterState& state, const tflite::Node& node,
                    int32_t builtin_code) {
  const int bias_index = mlir_tfl::BiasInputIndex(builtin_code);
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    const int t = node.inputs[i];
    // The test for an omitted operand must stay first, because its marker is not an index that
    // state.tensor can look up. A reshape's shape constant is passed over whatever quantization it
    // carries.
    if (t == tflite::kOptionalTensor ||
        MlirHoldsQuantization(state.tensor(t)) ||
        mlir_tfl::IsReshapeShapeConstant(builtin_code, i, state.tensor(t))) {
      continue;
    }
    const tflite::Tensor* input = state.input(node, 0);
    const tflite::Tensor* filter = state.input(node, 1);
    // The implied quantization is worked out from inputs 0 and 1, so a bias whose input or filter
    // is absent is judged by its own quantization alone.
    if (static_cast<int>(i) == bias_index && input != nullptr &&
        filter != nullptr) {
      std::optional<tflite::Tensor> implied =
          mlir_tfl::BiasWithImpliedQuantization(state.tensor(t), *input,
                                                *filter);
      // The implied quantization has to pass the same test; a bias whose implied values cannot be
      // held either is still reported.
      if (implied.has_value() && MlirHoldsQuantization(*implied)) continue;
    }
    return t;
  }
  // Outputs get neither of the exceptions made for inputs: an output that cannot be held is always
  // reported.
  for (int t : node.outputs) {
    if (t != tflite::kOptionalTensor &&
        !MlirHoldsQuantization(state.tensor(t))) {
      return t;
    }
  }
  return -1;
}

// Tells whether input, shape constant and declared output agree. For an input of 12 elements and
// the shape [3, -1], the known product is 3, the -1 becomes 12 / 3 = 4, and the output must be
// declared [3, 4]; [4, 3] is refused although it also holds 12 elements.
bool ReshapeIsWellFormed(const ConverterState& state,
                         const tflite::Node& node) {
  const tflite::Tensor* input = state.input(node, 0);
  const tflite::Tensor* shape = state.input(node, 1);
  const tflite::Tensor* output = state.output(node, 0);
  if (input == nullptr || output == nullptr) return true;
  const int64_t elements = ElementCount(*input);
  if (ElementCount(*output) != elements) return false;
  // Without an INT32 constant there are no extents to check, so the equal element counts of input
  // and output decide alone.
  if (shape == nullptr || !shape->is_constant() ||
      shape->type != TensorType::INT32) {
    return true;
  }
  constexpr int64_t kMaxElements = int64_t{1} << 60;
  int64_t known = 1;
  bool inferred = false;
  for (int32_t dim : TensorDataToIntVector(*shape)) {
    // Only the first -1 is inferred. A second one falls through to the negative test below and
    // makes the shape ill-formed.
    if (dim == -1 && !inferred) {
      inferred = true;
      continue;
    }
    // Dividing before multiplying keeps the product at or below 2^60, so it cannot overflow 64
    // bits. The dim > 0 test keeps a zero extent out of the division.
    if (dim < 0 || (dim > 0 && known > kMaxElements / dim)) return false;
    known *= dim;
  }
  if (!inferred) return known == elements;
  // The zero test must come before the remainder, which would otherwise divide by zero: a shape
  // such as [0, -1] leaves the missing extent undetermined and is refused.
  if (known == 0 || elements % known != 0) return false;
  // The shape the -1 completes is the one TensorFlow Lite gives the output
  // at run time: the rest of the model must have been built for it.
  std::vector<int32_t> completed = TensorDataToIntVector(*shape);
  for (int32_t& dim : completed) {
    if (dim == -1) dim = static_cast<int32_t>(elements / known);
  }
  return completed == output->dims;
}

// Collects the tensors whose values are still wanted: the subgraph's outputs and whatever the
// given nodes read. Readers outside the given list do not count, so the answer depends on which
// nodes the caller passes.
absl::flat_hash_set<int> ReadOrGivenOutTensors(const ConverterState& state,
                                               absl::Span<const int> nodes) {
  const std::vector<int>& outputs = state.context()->subgraph().outputs();
  absl::flat_hash_set<int> live(outputs.begin(), outputs.end());
  for (int n : nodes) {
    for (int t : state.node(n).first->inputs) {
      // Were the marker for omitted operands put in the set, HasLiveResult would take an omitted
      // output for a live one.
      if (t != tflite::kOptionalTensor) live.insert(t);
    }
  }
  return live;
}

// One live output is enough; a node without outputs has no live result.
bool HasLiveResult(const tflite::Node& node,
                   const absl::flat_hash_set<int>& live) {
  return std::any_of(node.outputs.begin(), node.outputs.end(),
                     [&](int t) { return live.contains(t); });
}

// Tensors without affine quantization pass, as there is nothing to hold. For the others every
// listed zero point and scale is tested: an INT8 tensor with zero point 128 fails, because its
// range ends at 127.
bool MlirHoldsQuantization(const tflite::Tensor& tensor) {
  if (tensor.quantization_type != tflite::QuantizationType::kAffine) {
    return true;
  }
  StorageRange range{};
  // Other quantized types fail the data-type rules before they matter.
  if (!RangeOf(tensor.type, &range)) return true;
  const tflite::AffineQuantization& q = tensor.quantization;
  auto zero_point_held = [&](int64_t z) {
    return z >= range.min && z <= range.max;
  };
  for (int64_t z : q.zero_point) {
    if (!zero_point_held(z)) return false;
  }
  for (float scale : q.scale) {
    if (!ScaleHeld(scale)) return false;
  }
  // With at most one scale the tensor is quantized as a whole, so the single pair in params has to
  // hold too. With two or more scales, one per channel, the lists tested above decide and params
  // is ignored.
  if (q.scale.size() < 2) {
    return zero_point_held(tensor.params.zero_point) &&
           ScaleHeld(tensor.params.scale);
  }
  return true;
}

bool MlirHoldsNodeQuantization(const ConverterState& state,
                               const tflite::Node& node, int32_t builtin_code) {
  return UntypableTensor(state, node, builtin_code) < 0;
}

// Checks inputs before outputs and returns the first error. It passes over the same operands as
// the quantization check: omitted ones and a reshape's shape constant.
absl::Status MlirImportsNodeTensorTypes(const ConverterState& state,
                                        const tflite::Node& node,
                                        int32_t builtin_code) {
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    const int t = node.inputs[i];
    if (t == tflite::kOptionalTensor ||
        mlir_tfl::IsReshapeShapeConstant(builtin_code, i, state.tensor(t))) {
      continue;
    }
    KORVEX_RETURN_IF_ERROR(
        mlir_tfl::CheckImportedElementType(state.tensor(t), t));
  }
  for (int t : node.outputs) {
    if (t == tflite::kOptionalTensor) continue;
    KORVEX_RETURN_IF_ERROR(
        mlir_tfl::CheckImportedElementType(state.tensor(t), t));
  }
  return absl::OkStatus();
}

// Scales are compared exactly, with no tolerance, so two that differ in the last bit count as
// different types.
bool MlirElementTypesMatch(const tflite::Tensor& a, const tflite::Tensor& b) {
  if (a.type != b.type || a.quantization_type != b.quantization_type) {
    return false;
  }
  if (a.quantization_type == tflite::QuantizationType::kNone) return true;
  if (a.params.scale != b.params.scale ||
      a.params.zero_point != b.params.zero_point) {
    return false;
  }
  // When neither tensor has two or more scales, the params pair compared above settles it. If just
  // one of them is per channel, the lists below differ in length and the types do not match.
  if (a.quantization.scale.size() < 2 && b.quantization.scale.size() < 2) {
    return true;
  }
  return a.quantization.scale == b.quantization.scale &&
         a.quantization.zero_point == b.quantization.zero_point &&
         a.quantization.quantized_dimension ==
             b.quantization.quantized_dimension;
}

// PAD is the one operator held to this rule. A PAD whose input or output is absent passes, since
// there is no pair to compare.
bool MlirMovesWithinOneType(const ConverterState& state,
                            const tflite::Node& node, int32_t builtin_code) {
  const Op op = static_cast<Op>(builtin_code);
  if (op != Op::PAD) return true;
  const tflite::Tensor* input = state.input(node, 0);
  const tflite::Tensor* output = state.output(node, 0);
  return input == nullptr || output == nullptr ||
         MlirElementTypesMatch(*input, *output);
}

// Returns OK when the general checks all pass, otherwise the error of the first that fails. The
// order decides which reason is reported for a node with several problems: operand counts, element
// types, quantization, requantizing, then the reshape's shape.
absl::Status MlirConversionRefusal(const ConverterState& state,
                                   const tflite::Node& node,
                                   int32_t builtin_code) {
  if (!MlirImportsItsOperands(node, builtin_code)) {
    return absl::InvalidArgumentError(
        absl::StrCat(tflite::BuiltinOperatorName(builtin_code), " has ",
                     node.inputs.size(), " inputs and ", node.outputs.size(),
                     " outputs, more than the MLIR import takes"));
  }
  KORVEX_RETURN_IF_ERROR(MlirImportsNodeTensorTypes(state, node, builtin_code));
  if (const int t = UntypableTensor(state, node, builtin_code); t >= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("MLIR's types cannot hold the quantization of tensor ", t,
                     " (\"", state.tensor(t).name, "\")"));
  }
  if (!MlirMovesWithinOneType(state, node, builtin_code)) {
    return absl::InvalidArgumentError(
        absl::StrCat(tflite::BuiltinOperatorName(builtin_code),
                     " requantizes, which the MLIR conversion does not"));
  }
  if (static_cast<Op>(builtin_code) == Op::RESHAPE &&
      !ReshapeIsWellFormed(state, node)) {
    return absl::InvalidArgumentError(
        "RESHAPE's shape constant or declared output holds another number "
        "of elements than its input, or its inferred extent gives another "
        "shape than its declared output");
  }
  return absl::OkStatus();
}

// The declared counts are upper limits, not exact ones: an operator declared with three operands
// takes a node with two but not one with four. A variadic declaration takes any number, and an
// operator the table does not know is refused.
bool MlirImportsItsOperands(const tflite::Node& node, int32_t builtin_code) {
  const mlir_tfl::BuiltinOp* op = mlir_tfl::FindBuiltinOp(builtin_code, node);
  if (op == nullptr) return false;
  const auto within = [](size_t count, int declared) {
    return declared == mlir_tfl::kVariadic ||
           count <= static_cast<size_t>(declared);
  };
  return within(node.inputs.size(), op->operands) &&
         within(node.outputs.size(), op->results);
}

bool MlirLegalizesElementwiseActivation(int fused_activation) {
  using tflite::schema::ActivationFunctionType;
  switch (static_cast<ActivationFunctionType>(fused_activation)) {
    case ActivationFunctionType::NONE:
    case ActivationFunctionType::RELU:
    case ActivationFunctionType::RELU_N1_TO_1:
    case ActivationFunctionType::RELU6:
      return true;
    // Any other activation, such as TANH, is refused, as is a number outside the enumeration.
    default:
      return false;
  }
}

bool MlirOnlyOperatorIsGenerated(int32_t builtin_code) {
  const std::vector<LayerType> kinds =
      LoweredKinds(static_cast<Op>(builtin_code));
  // Without this test an operator with no quantized lowering would pass, because the loop below
  // would find no kind to object to.
  if (kinds.empty()) return false;
  const codegen::LayerGeneratorTable& table = codegen::BuiltLayerGenerators();
  for (LayerType kind : kinds) {
    // Every kind the operator lowers to needs a generator; one missing entry is enough to refuse
    // it.
    if (table.Find(kind) == nullptr) return false;
  }
  return true;
}

// Counts must match exactly here, unlike in MlirImportsItsOperands, and there must be one output.
// Operators not listed are refused.
bool MlirOnlyOperatorHasItsOperands(const tflite::Node& node,
                                    int32_t builtin_code) {
  size_t inputs = 0;
  switch (static_cast<Op>(builtin_code)) {
    case Op::RSQRT:
    case Op::ZEROS_LIKE:
      inputs = 1;
      break;
    case Op::GREATER:
    case Op::TILE:
    case Op::SQUARED_DIFFERENCE:
    case Op::BATCH_MATMUL:
      inputs = 2;
      break;
    case Op::SELECT:
      inputs = 3;
      break;
    case Op::ADD_N:
      // ADD_N takes any number of inputs from one up. The node's own count is used, raised to 1,
      // so a node with no inputs compares 0 with 1 and fails.
      inputs = std::max<size_t>(node.inputs.size(), 1);
      break;
    default:
      return false;
  }
  return node.inputs.size() == inputs && node.outputs.size() == 1;
}

// Reads the multiples from the constant second input and turns the verdict of JudgeTileMultiples
// into a support code. Multiples of a type other than INT32 or INT64 get the same code as
// multiples that are not constant.
int32_t MlirTileSupport(const ConverterState& state, const tflite::Node& node) {
  namespace code = support_code;
  const tflite::Tensor* tensor = state.input(node, 1);
  if (tensor == nullptr || !tensor->is_constant()) {
    return code::kParameterNotConstant;
  }
  std::vector<int32_t> multiples;
  if (tensor->type == TensorType::INT32) {
    multiples = TensorDataToIntVector(*tensor);
  } else if (tensor->type == TensorType::INT64) {
    // The rewrite keeps the low 32 bits of each wider multiple.
    for (size_t at = 0; at + 8 <= tensor->data.size(); at += 8) {
      // The bytes are copied because the buffer need not be aligned for 64-bit reads. A multiple
      // of 4294967298, which is 2^32 + 2, is judged as 2, and 4294967295 as -1.
      uint64_t value = 0;
      std::memcpy(&value, tensor->data.data() + at, 8);
      multiples.push_back(static_cast<int32_t>(static_cast<uint32_t>(value)));
    }
  } else {
    return code::kParameterNotConstant;
  }
  switch (mlir::veltran_layer::JudgeTileMultiples(multiples)) {
    case mlir::veltran_layer::TileMultiplesFit::kRepeatsAnOuterAxis:
      return code::kOuterDimension;
    case mlir::veltran_layer::TileMultiplesFit::kRepeatsNothing:
      return code::kNotMapped;
    case mlir::veltran_layer::TileMultiplesFit::kFits:
      break;
  }
  return code::kSupported;
}

// A transposed left operand is refused before any shape is looked at, while a transposed right one
// is passed on to the shape rule. A missing tensor gives kNotMapped, and kUnsupportedShape is kept
// for shapes that do not fit.
int32_t MlirBatchMatmulSupport(const ConverterState& state,
                               const tflite::Node& node) {
  namespace code = support_code;
  const auto& options =
      node.BuiltinOptionsOrDefault<tflite::schema::BatchMatMulOptions>();
  if (options.adj_x()) return code::kNotMapped;
  const tflite::Tensor* lhs = state.input(node, 0);
  const tflite::Tensor* rhs = state.input(node, 1);
  const tflite::Tensor* output = state.output(node, 0);
  if (lhs == nullptr || rhs == nullptr || output == nullptr) {
    return code::kNotMapped;
  }
  auto extents = [](const tflite::Tensor& tensor) {
    return std::vector<int64_t>(tensor.dims.begin(), tensor.dims.end());
  };
  return mlir::veltran_layer::MatrixMultiplyShapesFit(
             extents(*lhs), extents(*rhs), extents(*output), options.adj_y())
             ? code::kSupported
             : code::kUnsupportedShape;
}

}  // namespace korvex::frontend
