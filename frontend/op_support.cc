/*
 * Decides whether one TensorFlow Lite node can be translated, and answers with a support code:
 * kSupported, or the code of the first condition that fails. CheckOpSupport runs the operator's
 * own rule through CheckInOperatorRule and then the limits of the layer model, while
 * CheckNodeSupport judges the extents and output type that do not depend on the operator's rule.
 * Beside the checks stand functions that put the same conditions into words with their codes,
 * gathered by OperatorSupportRules, NodeSupportConditions and NodeValueConditions. The two sides
 * share constants and predicates but are otherwise written separately, so a changed check needs
 * its text changed with it. The checks read the converter state through const references and keep
 * nothing between calls.
 */
#include "frontend/op_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>
#include <string>

#include "absl/strings/str_cat.h"
#include "frontend/declared_shapes.h"
#include "frontend/lstm_support.h"
#include "frontend/mlir_road_support.h"
#include "frontend/op_support_code.h"
#include "frontend/resize_support.h"
#include "frontend/slice_spec.h"
#include "frontend/support_rules.h"
#include "frontend/supported_ops.h"
#include "frontend/translate/tensor_types.h"
#include "frontend/value_ranges.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "tflite/schema_generated.h"
#include "tiles/wide_memory/pooling_input_rows.h"
#include "transform/padding/identity_convolution_bounds.h"
#include "transform/recipes/pooling_rewrites.h"
#include "transform/recipes/reduction_rewrites.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
using tflite::Node;
using tflite::Tensor;
using Op = tflite::schema::BuiltinOperator;
namespace schema = tflite::schema;

// The layer-model window padding type of a TensorFlow Lite padding.
int WindowPaddingType(schema::Padding padding) {
  return padding == schema::Padding::SAME ? 2 : 1;
}

// Rounds up for a >= 0 and b > 0: CeilDiv(5, 4) is 8 / 4 = 2. A zero divisor would trap, so
// callers pass a constant or rule zero out first. Sizes capped at kSizeCeiling leave room for the
// added b - 1.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Sizes from the file's extents stop growing here, far past every limit, so
// that the sums and quotients of a few of them stay within 64 bits.
constexpr int64_t kSizeCeiling = int64_t{1} << 60;

// a * b for a >= 0 and extents b >= 0, at most kSizeCeiling.
int64_t SaturatingProduct(int64_t a, int64_t b) {
  // The test divides instead of multiplying, so that the product itself can never overflow. With a
  // = 2^60 and b = 2, the quotient is 2^59, a exceeds it and the ceiling comes back. A zero extent
  // skips the division and gives a product of 0.
  if (b != 0 && a > kSizeCeiling / b) return kSizeCeiling;
  return std::min(a * b, kSizeCeiling);
}

// The highest version of each operator that maps.
constexpr int kMaxElementwiseVersion = 2;
// MUL alone among the element-wise operators has a limit of its own, so ElementwiseBinaryRule and
// CheckElementwiseBinarySupport both treat it apart. Like the limits around it, this one is read
// by the check and by the printed rule, which keeps the two in step when it is raised.
constexpr int kMaxMulVersion = 3;
constexpr int kMaxPoolingVersion = 2;
constexpr int kMaxConcatenationVersion = 2;
constexpr int kMaxConvolutionVersion = 3;
constexpr int kMaxFullyConnectedVersion = 4;
constexpr int kMaxUnaryVersion = 2;
constexpr int kMaxAbsVersion = 1;
constexpr int kMaxReshapeVersion = 1;
constexpr int kMaxSoftmaxVersion = 2;
constexpr int kMaxPadVersion = 2;
constexpr int kMaxReductionVersion = 2;
constexpr int kMaxSqueezeVersion = 1;
constexpr int kMaxStridedSliceVersion = 2;
constexpr int kMaxSplitVersion = 3;
constexpr int kMaxPreluVersion = 1;
constexpr int kMaxPackVersion = 2;
constexpr int kMaxQuantizeVersion = 2;

// The largest softmax output, in bytes.
constexpr int64_t kMaxSoftmaxBytes = 16000;
// The largest footprint of a reshape that changes the innermost extents.
constexpr int64_t kMaxReshapeFootprint = 196608;
// The largest ratio of an average pooling's windows.
constexpr int64_t kMaxPoolingWindowRatio = 65535;

// Whether `tensor` has an extent other than 1 outside its innermost three
// axes: a batch the layers carry as their outermost extent.
bool HasOuterExtent(const Tensor* tensor) {
  // An absent tensor counts as having no batch, so callers can pass an input or output straight
  // from the state; whether it may be absent is judged elsewhere.
  if (tensor == nullptr) return false;
  // The bound i + 3 < rank leaves out the innermost three axes. [2, 8, 8, 16] is examined at axis
  // 0 only and gives true, [1, 8, 8, 16] gives false, and [5, 8, 8] is not examined at all because
  // its 5 is one of the innermost three.
  for (int i = 0; i + 3 < tensor->rank(); ++i) {
    if (tensor->dims[i] != 1) return true;
  }
  return false;
}

// Gives every listed operator the same highest version. Groups whose check compares no version,
// such as EXPAND_DIMS, pass 0.
std::vector<OperatorVersion> Operators(std::initializer_list<Op> ops,
                                       int max_version) {
  std::vector<OperatorVersion> operators;
  for (Op op : ops) {
    operators.push_back({static_cast<int32_t>(op), max_version});
  }
  return operators;
}

}  // namespace

// Each operator keeps its activation in an options table of its own type, so the table has to be
// chosen by operator code before the field can be read. The enum value is returned as a plain int,
// the form IsMappedFusedActivation tests.
int FusedActivationOfNode(const Node& node, int32_t builtin_code) {
  switch (static_cast<Op>(builtin_code)) {
    case Op::ADD:
      return static_cast<int>(node.BuiltinOptionsOrDefault<schema::AddOptions>()
                                  .fused_activation_function());
    case Op::MUL:
      return static_cast<int>(node.BuiltinOptionsOrDefault<schema::MulOptions>()
                                  .fused_activation_function());
    case Op::SUB:
      return static_cast<int>(node.BuiltinOptionsOrDefault<schema::SubOptions>()
                                  .fused_activation_function());
    case Op::CONV_2D:
      return static_cast<int>(
          node.BuiltinOptionsOrDefault<schema::Conv2DOptions>()
              .fused_activation_function());
    case Op::DEPTHWISE_CONV_2D:
      return static_cast<int>(
          node.BuiltinOptionsOrDefault<schema::DepthwiseConv2DOptions>()
              .fused_activation_function());
    case Op::FULLY_CONNECTED:
      return static_cast<int>(
          node.BuiltinOptionsOrDefault<schema::FullyConnectedOptions>()
              .fused_activation_function());
    default:
      // 0 is the schema's NONE, which IsMappedFusedActivation accepts. Pooling and concatenation
      // also have an activation field but land here: their own checks read it and refuse anything
      // but NONE, so a new operator with such a field needs either a case above or a check of its
      // own.
      return 0;
  }
}

namespace {

// A bias the translation can store: int32, every extent but the last 1
// and the last one per output channel.
bool IsStorableBias(const Tensor* bias, int32_t channels) {
  // A missing bias is fine; callers pass the null pointer of an optional input through.
  if (bias == nullptr) return true;
  // Rank 0 is refused here also because dims.back() below needs at least one extent.
  if (bias->type != TfLiteType::INT32 || bias->rank() == 0) return false;
  for (int i = 0; i + 1 < bias->rank(); ++i) {
    if (bias->dims[i] != 1) return false;
  }
  // For 16 output channels, [16] and [1, 1, 16] pass, while [16, 1] fails in the loop on its
  // leading 16 and [1] fails here.
  return bias->dims.back() == channels;
}

// Whether the translation can cut what a slice keeps: one layer per cut
// axis among the three innermost, each keeping at least one element.
int32_t CheckSliceRanges(const SliceSpec& bounds) {
  const std::vector<SliceRange> sliced = SlicedAxes(bounds);
  // A slice that keeps everything cuts no axis and is accepted at any rank; the rank limit and the
  // axis limit below apply only once something is really cut.
  if (sliced.empty()) return code::kSupported;
  const int32_t rank = static_cast<int32_t>(bounds.extents.size());
  if (rank > 4) return code::kUnsupportedRank;
  for (const SliceRange& range : sliced) {
    if (range.size < 1) return code::kMalformed;
    // Counts axes from the innermost end: at rank 4 a cut of axis 1 gives 4 - 1 = 3 and passes, a
    // cut of axis 0 gives 4 and is refused. An empty range is reported first, so a slice that is
    // both empty and outermost comes back as malformed.
    if (rank - range.axis > 3) return code::kOuterDimension;
  }
  return code::kSupported;
}

}  // namespace

// Puts into words what CheckLayerModelValues refuses whatever the operator, roughly in the order
// in which it tests. The conditions for windows, tensor values, activation ranges and declared
// shapes come from the modules that also hold those checks; the last entries describe conditions
// enforced outside that function.
std::vector<SupportCondition> NodeValueConditions(const ChipConfig& chip) {
  std::string activations;
  // The list of names is built by walking the schema's enum through the predicate the check itself
  // uses, so mapping another activation changes the text without an edit here.
  for (int a = static_cast<int>(schema::ActivationFunctionType::MIN);
       a <= static_cast<int>(schema::ActivationFunctionType::MAX); ++a) {
    if (!IsMappedFusedActivation(a)) continue;
    absl::StrAppend(&activations, activations.empty() ? "" : ", ",
                    schema::EnumNameActivationFunctionType(
                        static_cast<schema::ActivationFunctionType>(a)));
  }
  std::vector<SupportCondition> conditions = {
      {absl::StrCat("a fused activation of ", activations),
       code::kUnsupportedActivation}};
  // Each part is taken by value because the elements of an initializer list are const; the
  // conditions are then appended in the order written, which is the order a reader of the rules
  // sees.
  for (std::vector<SupportCondition> part :
       {WindowValueConditions(), WindowFieldConditions(chip),
        std::vector<SupportCondition>{
            {"no variable input, but an LSTM's state",
             code::kParameterNotConstant},
            {"run-time inputs of 8 or 16 bits", code::kUnsupportedDataType}},
        TensorValueConditions(), ActivationRangeConditions(),
        DeclaredShapeConditions()}) {
    conditions.insert(conditions.end(), part.begin(), part.end());
  }
  // Selection's own check (TfLiteGraphConverter::SelectNodes).
  conditions.push_back({"a result that some node reads or the model gives out",
                        code::kTooLarge});
  conditions.push_back(
      {"on the MLIR translation: no more inputs or outputs "
       "than its operation takes",
       code::kNotMapped});
  conditions.push_back(
      {"on the MLIR translation: no string, complex, resource or variant "
       "tensor, and no quantized float or boolean one",
       code::kUnsupportedDataType});
  return conditions;
}

namespace {

// What the layer model refuses of a node that its operator's rule takes.
int32_t CheckLayerModelValues(const ConverterState& state, const Node& node,
                              const tflite::Registration& registration) {
  const int32_t builtin_code = registration.builtin_code;
  const bool lstm = static_cast<Op>(builtin_code) == Op::LSTM;
  // The first failing test decides the code that is reported, so moving one of these steps changes
  // the reason given for a node that breaks several conditions, even though the node is refused
  // either way.
  if (!IsMappedFusedActivation(FusedActivationOfNode(node, builtin_code))) {
    return code::kUnsupportedActivation;
  }
  if (int32_t window = CheckWindowValues(state, node, builtin_code);
      window != code::kSupported) {
    return window;
  }
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    const int index = node.inputs[i];
    // An omitted optional input is marked by a special index that names no tensor, so it has to be
    // skipped before the tensor is looked up. The loop counter i stays the operand's position,
    // which is what IsLstmStateInput needs below.
    if (index == tflite::kOptionalTensor) continue;
    const Tensor& input = state.tensor(index);
    // A variable's value is neither known now nor an input of the partition;
    // only an LSTM's recurrent state enters its partition as one.
    if (input.is_variable && !(lstm && IsLstmStateInput(registration.version,
                                                        static_cast<int>(i)))) {
      return code::kParameterNotConstant;
    }
    // Run-time data enters a partition as 8- or 16-bit quantized data only
    // (a shape computed on the CPU, say, cannot).
    if (!input.is_constant() && input.type != TfLiteType::UINT8 &&
        input.type != TfLiteType::INT8 && input.type != TfLiteType::INT16) {
      return code::kUnsupportedDataType;
    }
  }
  if (int32_t values = CheckTensorValues(state, node, builtin_code);
      values != code::kSupported) {
    return values;
  }
  if (int32_t range = CheckActivationRange(state, node, builtin_code);
      range != code::kSupported) {
    return range;
  }
  // Reached only by a node that passed all the tests above, so its result is the final word of
  // CheckOpSupport too.
  return CheckDeclaredShapes(state, node, builtin_code);
}

// SLICE reads its begin and size, which must be constant and cover every
// axis of the data.
int32_t CheckSliceBounds(const ConverterState& state, const Node& node) {
  const Tensor* data = state.input(node, 0);
  const Tensor* begin = state.input(node, 1);
  const Tensor* size = state.input(node, 2);
  if (data == nullptr || begin == nullptr || size == nullptr) {
    return code::kMalformed;
  }
  // Constness is tested before the contents are read, because the values of a run-time tensor are
  // not in its data at this point and an empty vector would be reported as malformed instead.
  if (!begin->is_constant() || !size->is_constant()) {
    return code::kParameterNotConstant;
  }
  const size_t r = static_cast<size_t>(data->rank());
  // The data is counted in 4-byte integers and must give one per axis of the input. This comes
  // before SliceSpecOfSlice so that the spec is built from a begin and a size for every axis; a
  // begin of two values for rank 4 data stops here.
  if (TensorDataToIntVector(*begin).size() != r ||
      TensorDataToIntVector(*size).size() != r) {
    return code::kMalformed;
  }
  return CheckSliceRanges(SliceSpecOfSlice(state, node));
}

// Picks the operator's own rule by its builtin code. `fresh` and `any_selected` matter to QUANTIZE
// alone, the one operator whose answer depends on which nodes were selected before it. An operator
// with no case is refused, so adding one to the table of supported operators is not enough: it
// needs a case here as well.
int32_t CheckInOperatorRule(const ConverterState& state,
                            const tflite::Registration& registration,
                            const Node& node, bool fresh, bool any_selected) {
  const int v = registration.version;
  const int32_t builtin = registration.builtin_code;
  switch (static_cast<Op>(builtin)) {
    case Op::ADD:
    case Op::MUL:
    case Op::SUB:
    case Op::MAXIMUM:
    case Op::MINIMUM:
      return CheckElementwiseBinarySupport(state, node, v, builtin);
    case Op::AVERAGE_POOL_2D:
      return CheckPoolingSupport(state, node, v, /*averaging=*/true);
    case Op::MAX_POOL_2D:
      return CheckPoolingSupport(state, node, v, /*averaging=*/false);
    case Op::CONCATENATION:
      return CheckConcatenationSupport(state, node, v);
    case Op::CONV_2D:
      return CheckConv2dSupport(state, node, v);
    case Op::DEPTHWISE_CONV_2D:
      return CheckDepthwiseConv2dSupport(state, node, v);
    case Op::FULLY_CONNECTED:
      return CheckFullyConnectedSupport(state, node, v);
    case Op::LSTM:
      return CheckLstmSupport(state, node, v);
    case Op::L2_NORMALIZATION:
    case Op::LOGISTIC:
    case Op::RELU:
    case Op::RELU_N1_TO_1:
    case Op::RELU6:
    case Op::SPACE_TO_DEPTH:
    case Op::TANH:
    case Op::SLICE:
      if (v > kMaxUnaryVersion) return code::kVersionNotSupported;
      // SLICE shares the version limit of this group but has three operands, so it must leave
      // before the test for exactly one input below, which would refuse every slice.
      if (static_cast<Op>(builtin) == Op::SLICE) {
        return CheckSliceBounds(state, node);
      }
      // TensorFlow Lite runs these on exactly one input.
      if (node.inputs.size() != 1) return code::kMalformed;
      // The normalization's code covers one batch only.
      if (static_cast<Op>(builtin) == Op::L2_NORMALIZATION &&
          (HasOuterExtent(state.input(node, 0)) ||
           HasOuterExtent(state.output(node, 0)))) {
        return code::kUnsupportedRank;
      }
      return code::kSupported;
    case Op::ABS:
      return v > kMaxAbsVersion ? code::kVersionNotSupported : code::kSupported;
    case Op::RESHAPE:
      return CheckReshapeSupport(state, node, v);
    case Op::RESIZE_BILINEAR: {
      const auto& options =
          node.BuiltinOptionsOrDefault<schema::ResizeBilinearOptions>();
      // The operands are judged before the resize itself, and their failure is the one returned.
      // Both resize cases take this path and differ in the `nearest` flag and the options table
      // they read.
      const int32_t operands = CheckResizeOperands(
          state, node, /*nearest=*/false, options.align_corners(),
          options.half_pixel_centers());
      if (operands != code::kSupported) return operands;
      return CheckResizeSupport(state, node, v, options.align_corners());
    }
    case Op::RESIZE_NEAREST_NEIGHBOR: {
      const auto& options =
          node.BuiltinOptionsOrDefault<schema::ResizeNearestNeighborOptions>();
      const int32_t operands = CheckResizeOperands(
          state, node, /*nearest=*/true, options.align_corners(),
          options.half_pixel_centers());
      if (operands != code::kSupported) return operands;
      return CheckResizeSupport(state, node, v, options.align_corners());
    }
    case Op::SOFTMAX:
      return CheckSoftmaxSupport(state, node, v);
    case Op::PAD:
      return CheckPadSupport(state, node, v);
    case Op::TRANSPOSE:
    case Op::LOG_SOFTMAX:
    case Op::LOG:
      return state.profile_3() ? code::kSupported
                               : code::kOperationNotSupported;
    case Op::MEAN:
    case Op::SUM:
    case Op::REDUCE_MAX:
    case Op::REDUCE_MIN:
      return CheckReductionSupport(state, node, v, builtin);
    case Op::SQUEEZE:
      return CheckSqueezeSupport(state, node, v);
    case Op::STRIDED_SLICE:
      return CheckStridedSliceSupport(state, node, v);
    case Op::SPLIT:
      return CheckSplitSupport(state, node, v);
    case Op::PRELU:
      return CheckPreluSupport(state, node, v);
    case Op::GREATER:
    case Op::SELECT:
    case Op::TILE:
    case Op::RSQRT:
    case Op::ZEROS_LIKE:
    case Op::SQUARED_DIFFERENCE:
    case Op::ADD_N:
    case Op::BATCH_MATMUL:
      // Only the MLIR-based translation maps these, and only where code
      // generation builds what they lower to.
      if (state.direct_mode()) return code::kOperationNotSupported;
      // The order settles which reason is given: the direct translation never takes these
      // operators, then code generation must be able to build them, and only then are the operands
      // counted. MlirOnlyRule divides its operators by this same predicate, so check and text
      // agree on which are available.
      if (!MlirOnlyOperatorIsGenerated(builtin)) return code::kTooLarge;
      if (!MlirOnlyOperatorHasItsOperands(node, builtin)) {
        return code::kNotMapped;
      }
      // Of these operators TILE and BATCH_MATMUL have conditions beyond their operand count; the
      // others are accepted once the tests above pass, subject to CheckLayerModelValues.
      switch (static_cast<Op>(builtin)) {
        case Op::TILE:
          return MlirTileSupport(state, node);
        case Op::BATCH_MATMUL:
          return MlirBatchMatmulSupport(state, node);
        default:
          return code::kSupported;
      }
    case Op::TRANSPOSE_CONV:
      return CheckTransposeConvSupport(state, node, v);
    case Op::EXPAND_DIMS:
      return CheckExpandDimsSupport(state, node);
    case Op::PACK:
      return CheckPackSupport(state, node, v);
    case Op::QUANTIZE:
      return CheckQuantizeSupport(state, node, v, fresh, any_selected);
    default:
      return code::kOperationNotSupported;
  }
}

}  // namespace

// Multiplies all extents, stopping at kSizeCeiling instead of overflowing. [2, 3, 4] gives 24, a
// scalar gives 1, and a zero extent makes the count 0. Negative extents are outside what
// SaturatingProduct is defined for.
int64_t ElementCount(const Tensor& tensor) {
  int64_t count = 1;
  for (int32_t d : tensor.dims) count = SaturatingProduct(count, d);
  return count;
}

// Counts axes from the inside, so that tensors of different rank can be compared by depth, columns
// and rows. For [1, 8, 6, 16], k = 0, 1 and 2 give 16, 6 and 8; for a plain [10], k = 0 gives 10
// and anything further gives 1, as if it were one pixel of 10 channels. k must not be negative.
int32_t ExtentFromInnermost(const Tensor& tensor, int k) {
  const int rank = tensor.rank();
  return k < rank ? tensor.dims[rank - 1 - k] : 1;
}

// Elements of the innermost three axes with the depth rounded up to a multiple of 4; axes further
// out are left out of the product. [1, 10, 10, 3] gives 4 * 10 * 10 = 400, although it holds 300
// elements. A scalar counts as 1 without rounding.
int64_t PaddedSize(const Tensor& tensor) {
  const int rank = tensor.rank();
  if (rank == 0) return 1;
  int64_t size = CeilDiv(tensor.dims[rank - 1], 4) * 4;
  if (rank >= 2) size = SaturatingProduct(size, tensor.dims[rank - 2]);
  if (rank >= 3) size = SaturatingProduct(size, tensor.dims[rank - 3]);
  return size;
}

// Reads the raw bytes as int32 values whatever the declared type, so callers check the type where
// it matters. Bytes after the last full four are dropped, and a tensor without data gives an empty
// vector, which is why callers compare the count before indexing.
std::vector<int32_t> TensorDataToIntVector(const Tensor& tensor) {
  std::vector<int32_t> values(tensor.data.size() / 4);
  if (!values.empty()) {
    // The bytes are copied rather than read through a cast pointer, since the buffer need not be
    // aligned for int32. The surrounding test avoids handing memcpy the pointers of empty
    // containers.
    std::memcpy(values.data(), tensor.data.data(), values.size() * 4);
  }
  return values;
}

// The result of a pack has one axis more than its inputs, so a negative axis counts from rank + 1.
// With inputs of rank 2, -1 becomes 2 (a new innermost axis), -3 becomes 0, and -4 becomes -1,
// which CheckPackSupport refuses. `rank` is the rank of the inputs, not of the output.
int32_t PackAxis(int32_t rank, int32_t axis) {
  return axis < 0 ? axis + rank + 1 : axis;
}

// In the TensorFlow Lite schema 5 is SIGN_BIT, the value left out here; NONE up to TANH pass.
// CheckElementwiseBinarySupport narrows this further for ADD, SUB and MUL off the direct
// translation.
bool IsMappedFusedActivation(int fused_activation) {
  return fused_activation >= 0 && fused_activation <= 6 &&
         fused_activation != 5;
}

namespace {

// Two-dimensional data: the output must fit half of the tiles' memory.
int64_t TwoDimensionalOutputLimit(const TileArrayConfig& tiles) {
  // The product is taken in double so that it cannot overflow 32 bits, and the cast drops any
  // fraction. With 16 tile columns of 32768 bytes each the limit would be 16 * 32768 * 0.5 =
  // 262144. The check and its printed condition both call this, so they quote the same number.
  return static_cast<int64_t>(static_cast<double>(tiles.tile_columns()) *
                              tiles.narrow_memory_bytes() * 0.5);
}

}  // namespace

// The words for CheckNodeSupport, in the order of its tests. An entry marked direct_only describes
// a test that runs on the direct translation alone; the memory limit is computed for the given
// chip and so differs between chips.
std::vector<SupportCondition> NodeSupportConditions(
    const TileArrayConfig& tiles) {
  return {
      {"an output tensor", code::kMalformed},
      {absl::StrCat("when each tensor it reads or writes has extent 1 outside "
                    "its innermost two: an output of at most ",
                    TwoDimensionalOutputLimit(tiles),
                    " elements, its innermost extent rounded up to a "
                    "multiple of 4"),
       code::kTooLarge},
      {"extent 1 outside the innermost three of its first input and output",
       code::kUnsupportedRank, /*direct_only=*/true},
      {"an output of uint8, or of int8 with `-m` 12 or more, in the type of "
       "the first node selected, affine quantized",
       code::kUnsupportedDataType}};
}

int32_t CheckNodeSupport(const ConverterState& state, const Node& node,
                         const tflite::Registration& registration) {
  const Tensor* output = state.output(node, 0);
  if (output == nullptr) return code::kMalformed;
  // One tensor with an outer extent is enough to clear this flag, whether it is read or written,
  // so the memory limit below covers a node only when all its data is flat. A [1, 1, 4, 1000]
  // output fed by a [1, 7, 7, 64] input is therefore exempt.
  bool two_dimensional = true;
  for (const std::vector<int>* tensors : {&node.inputs, &node.outputs}) {
    for (int index : *tensors) {
      if (index == tflite::kOptionalTensor) continue;
      const Tensor& tensor = state.tensor(index);
      for (int i = 0; i + 2 < tensor.rank(); ++i) {
        if (tensor.dims[i] != 1) two_dimensional = false;
      }
    }
  }
  // The depth is compared as stored, rounded up to 4. An output of [1, 1001] counts as 1004
  // against the limit.
  if (two_dimensional &&
      PaddedSize(*output) >
          TwoDimensionalOutputLimit(
              state.model_spec().chip_config().tile_config())) {
    return code::kTooLarge;
  }
  if (state.direct_mode()) {
    if (HasOuterExtent(state.input(node, 0)) || HasOuterExtent(output)) {
      bool allowed = false;
      // A batch passes only when the model's specification allows batch dimensions and the
      // operator is one of those listed; either alone is not enough. Passing here does not end the
      // check: the output type is still judged below.
      if (state.model_spec().allow_batch_dimensions()) {
        switch (static_cast<Op>(registration.builtin_code)) {
          case Op::CONCATENATION:
          case Op::CONV_2D:
          case Op::RESHAPE:
          case Op::SLICE:
          case Op::REDUCE_MAX:
          case Op::REDUCE_MIN:
            allowed = true;
            break;
          default:
            break;
        }
      }
      if (!allowed) return code::kUnsupportedRank;
    }
  } else if (state.profile_3()) {
    // On this path the partition's reference type and the quantization of the output are not
    // looked at; an int32 output is the one thing refused. The direct translation never gets here,
    // since the branch above takes it.
    return output->type == TfLiteType::INT32 ? code::kUnsupportedDataType
                                             : code::kSupported;
  }
  const TfLiteType type = output->type;
  // Until a first node has been selected there is no reference type and either 8-bit type can
  // start a partition. Once there is one, a node of the other type is refused, so a uint8 output
  // does not join a partition begun in int8.
  const bool reference_matches = !state.partition_reference_type.has_value() ||
                                 *state.partition_reference_type == type;
  const bool type_allowed = type == TfLiteType::UINT8 ||
                            (type == TfLiteType::INT8 && state.Int8Allowed());
  if (!reference_matches || !type_allowed) return code::kUnsupportedDataType;
  // The type alone is not enough: code generation relies on a scale and zero point, so an 8-bit
  // output without affine quantization is refused as a data type.
  return output->quantization_type == tflite::QuantizationType::kAffine
             ? code::kSupported
             : code::kUnsupportedDataType;
}

// The entry point for one node. The steps run from cheap to detailed, and the later ones may rely
// on the earlier: CheckLayerModelValues sees only nodes whose operator rule has already accepted
// them. The extents and output type tested by CheckNodeSupport are not covered here.
int32_t CheckOpSupport(const ConverterState& state,
                       const tflite::Registration& registration,
                       const Node& node, bool fresh, bool any_selected) {
  if (!IsSupportedBuiltinOp(registration.builtin_code)) {
    return code::kOperationNotSupported;
  }
  // Of the operators taken only SPLIT and the basic LSTM kernel write
  // several outputs (their rules count them): another that lists more is
  // malformed, and no layer would write the rest.
  const Op op = static_cast<Op>(registration.builtin_code);
  if (node.outputs.size() > 1 && op != Op::SPLIT && op != Op::LSTM) {
    return code::kMalformed;
  }
  const int32_t rule =
      CheckInOperatorRule(state, registration, node, fresh, any_selected);
  if (rule != code::kSupported) return rule;
  return CheckLayerModelValues(state, node, registration);
}

namespace {

OperatorSupportRule ElementwiseBinaryRule() {
  std::vector<OperatorVersion> operators = Operators(
      {Op::ADD, Op::SUB, Op::MAXIMUM, Op::MINIMUM}, kMaxElementwiseVersion);
  operators.push_back({static_cast<int32_t>(Op::MUL), kMaxMulVersion});
  return {operators,
          {{"two inputs", code::kNotMapped},
           {"not both constant", code::kBothInputsConstant},
           {"`ADD`, `SUB`, `MUL` on the MLIR translation: a fused activation "
            "of NONE, RELU, RELU_N1_TO_1 or RELU6",
            code::kUnsupportedActivation},
           {"inputs of one type, but for a constant second input of `ADD` or "
            "`MUL` of rank 1 or less (per channel)",
            code::kUnsupportedDataType},
           {"such a per-channel constant of one value or one per channel",
            code::kShapesDoNotBroadcast},
           {"shapes that broadcast", code::kShapesDoNotBroadcast}}};
}

}  // namespace

int32_t CheckElementwiseBinarySupport(const ConverterState& state,
                                      const Node& node, int version,
                                      int32_t builtin_code) {
  // Repeats the split of version limits made in ElementwiseBinaryRule; the two must name the same
  // limit for the same operator.
  const int max_version = static_cast<Op>(builtin_code) == Op::MUL
                              ? kMaxMulVersion
                              : kMaxElementwiseVersion;
  if (version > max_version) return code::kVersionNotSupported;
  if (node.inputs.size() != 2) return code::kNotMapped;
  const Tensor* a = state.input(node, 0);
  const Tensor* b = state.input(node, 1);
  if (a == nullptr || b == nullptr) return code::kMalformed;
  // One constant operand is allowed, in either position. With both constant nothing arrives at run
  // time for the node to work on.
  if (a->is_constant() && b->is_constant()) return code::kBothInputsConstant;
  const Op op = static_cast<Op>(builtin_code);
  // The MLIR road legalizes ADD, SUB and MUL with a clamping activation
  // only: a fused TANH finds no pattern there.
  if (!state.direct_mode() &&
      (op == Op::ADD || op == Op::SUB || op == Op::MUL) &&
      !MlirLegalizesElementwiseActivation(
          FusedActivationOfNode(node, builtin_code))) {
    return code::kUnsupportedActivation;
  }
  // The exemption from equal types belongs to the second operand alone and to ADD and MUL alone. A
  // constant first operand, or a constant subtracted by SUB, still needs the type of the other
  // operand.
  const bool per_channel_constant =
      (op == Op::ADD || op == Op::MUL) && b->is_constant() && b->rank() <= 1;
  // Other operand pairs become a vector layer, which reads both in one
  // data type.
  if (!per_channel_constant && a->type != b->type) {
    return code::kUnsupportedDataType;
  }
  // The rank 0 test has to stay first, since a scalar has no dims[0]. For a first input [1, 8, 8,
  // 16], constants [], [1] and [16] pass and [8] does not. For a first input of depth 1 a constant
  // [16] is refused, although ordinary broadcasting would widen the input to 16.
  if (per_channel_constant && !(b->rank() == 0 || b->dims[0] == 1 ||
                                b->dims[0] == ExtentFromInnermost(*a, 0))) {
    // A constant addend or factor rescales the first input channel by
    // channel: it cannot widen it.
    return code::kShapesDoNotBroadcast;
  }
  // Shapes are lined up from the innermost axis, and axes that only the longer shape has always
  // broadcast, so they need no test. [4, 8, 16] with [8, 16] passes; [8, 16] with [4, 16] agrees
  // at k = 0 and fails at k = 1, where 8 meets 4.
  const int shared = std::min(a->rank(), b->rank());
  for (int k = 0; k < shared; ++k) {
    const int32_t ea = ExtentFromInnermost(*a, k);
    const int32_t eb = ExtentFromInnermost(*b, k);
    if (ea != 1 && eb != 1 && ea != eb) return code::kShapesDoNotBroadcast;
  }
  return code::kSupported;
}

// Finds all the sizes a pooling window can have once the edges of the input cut it, and returns
// their least common multiple divided by the smallest. The window, strides and shapes must have
// been checked first: a missing tensor or a padding that cannot be computed ends the program here
// rather than refusing the node. The result is 0 for an empty window and 1 when the output has no
// positions.
int64_t AveragePoolingWindowRatio(const ConverterState& state,
                                  const Node& node) {
  const auto& options = node.BuiltinOptionsOrDefault<schema::Pool2DOptions>();
  const Tensor& input = *CheckNotNull(state.input(node, 0), "input");
  const Tensor& output = *CheckNotNull(state.output(node, 0), "output");
  const int32_t in_h = ExtentFromInnermost(input, 2);
  const int32_t in_w = ExtentFromInnermost(input, 1);
  const int32_t out_h = ExtentFromInnermost(output, 2);
  const int32_t out_w = ExtentFromInnermost(output, 1);
  const int32_t filter_h = options.filter_height();
  const int32_t filter_w = options.filter_width();
  const int32_t stride_h = options.stride_h();
  const int32_t stride_w = options.stride_w();
  // The call takes the x value before the y value in each pair, the reverse of the order used in
  // the declarations above. Swapping a pair would go unnoticed for square windows and give wrong
  // counts for others.
  absl::StatusOr<model::WindowPadding> padding =
      model::ComputeSamePadding2d(WindowPaddingType(options.padding()), in_w,
                                  in_h, filter_w, filter_h, stride_w, stride_h);
  if (!padding.ok()) Fatal(std::string(padding.status().message()));
  // The window sizes in y and in x vary independently, so the sizes are
  // their products.
  auto valid_counts = [](int32_t out, int32_t stride, int32_t pad,
                         int32_t filter, int32_t in) {
    std::set<int64_t> counts;
    // The position is 64-bit so that multiplying it by the stride cannot overflow.
    for (int64_t o = 0; o < out; ++o) {
      const int64_t start = o * stride - pad;
      // Counts the part of the window that lies inside the input. With an input of 5, a window of
      // 3, a stride of 2 and one element of padding, the windows start at -1, 1 and 3 and cover 2,
      // 3 and 2 elements, so the set holds 2 and 3. Used in both directions, that gives sizes 4, 6
      // and 9, a common multiple of 36 and a ratio of 36 / 4 = 9.
      counts.insert(std::min(start + filter, int64_t{in}) -
                    std::max(start, int64_t{0}));
    }
    return counts;
  };
  const std::set<int64_t> rows =
      valid_counts(out_h, stride_h, padding->pad_before_y, filter_h, in_h);
  const std::set<int64_t> columns =
      valid_counts(out_w, stride_w, padding->pad_before_x, filter_w, in_w);
  std::set<int64_t> sizes;
  for (int64_t r : rows) {
    for (int64_t c : columns) sizes.insert(r * c);
  }
  if (sizes.empty()) return 1;
  // A std::set is ordered, so its first element is the smallest window. If that is below 1, a
  // window lies wholly in the padding; returning 0 lets the caller report it and keeps the
  // division below away from zero.
  const int64_t smallest = *sizes.begin();
  if (smallest < 1) return 0;
  // The multiple only grows: stop once the ratio is past any limit.
  constexpr int64_t kCap = int64_t{1} << 40;
  int64_t multiple = 1;
  for (int64_t size : sizes) {
    multiple = std::lcm(multiple, size);
    // The early return is still larger than kMaxPoolingWindowRatio, so a capped ratio is refused
    // just as the exact one would be; callers must not read it as an exact value.
    if (multiple / smallest > kCap) return kCap;
  }
  return multiple / smallest;
}

// Whether the pooling passes the transformer makes of a `ky` x `kx` window
// over `input` (one pass, or two one-dimensional passes when the window is
// split; a y pass after an x pass reads the `out_columns` of the output)
// each find room for their input's band in a tile's wide memory.
// The pass's input columns are taken spread over the tile columns, as a
// pooling's output lays them out, but never fewer than one window's, and
// all the input's rows on one tile.
bool PoolingBandsFit(const ConverterState& state, const Tensor& input,
                     int64_t out_columns, int32_t ky, int32_t kx, int mode,
                     bool valid) {
  const TileArrayConfig& tiles = state.model_spec().chip_config().tile_config();
  // Without tile columns there is nothing to spread the input over, and the division below would
  // be by zero; the band is then taken to fit.
  if (tiles.tile_columns() <= 0) return true;
  const int64_t rows = ExtentFromInnermost(input, 2);
  const int64_t columns = ExtentFromInnermost(input, 1);
  const int64_t bytes = input.type == TfLiteType::INT16     ? 2
                        : input.type == TfLiteType::FLOAT32 ? 4
                                                            : 1;
  const bool eight_bit =
      input.type == TfLiteType::INT8 || input.type == TfLiteType::UINT8;
  // A split average pools its first pass into 16 bits.
  const int64_t between =
      mode == model::PoolingLayerParameters::AVERAGE ? 2 : bytes;
  struct Pass {
    int64_t kernel_y, kernel_x, x, element_bytes;
  };
  std::vector<Pass> passes;
  switch (SeparablePoolingSplitDimension(ky, kx, mode, eight_bit, valid)) {
    // The second pass sees what the first one left: after pooling along x the rows hold only
    // `out_columns` columns, which makes the y pass cheaper to fit. Its elements are 2 bytes wide
    // for an average and as wide as the input otherwise.
    case 1:  // x first; the y pass reads the pooled columns
      passes = {{1, kx, columns, bytes}, {ky, 1, out_columns, between}};
      break;
    // With y first, the columns are still those of the input when the x pass runs, so `columns` is
    // used for both passes and `out_columns` plays no part.
    case 2:  // y first
      passes = {{ky, 1, columns, bytes}, {1, kx, columns, between}};
      break;
    default:
      passes = {{ky, kx, columns, bytes}};
  }
  const int64_t limit = PoolingInputRowLimit(tiles);
  for (const Pass& pass : passes) {
    // With 224 columns on 16 tile columns a tile takes ceil(224 / 16) = 14 columns. A window 20
    // wide raises that to 20, since a tile has to hold at least one whole window.
    const int64_t x =
        std::max<int64_t>(pass.kernel_x, CeilDiv(pass.x, tiles.tile_columns()));
    const int64_t words = PoolingRowWords(pass.element_bytes, x, tiles);
    // Every pass has to fit: one pass over the limit refuses the pooling, even if the other pass
    // of a split window has room to spare.
    if (PoolingFallbackRows(pass.kernel_y, rows, words, limit) > limit) {
      return false;
    }
  }
  return true;
}

namespace {

OperatorSupportRule PoolingRule() {
  return {Operators({Op::AVERAGE_POOL_2D, Op::MAX_POOL_2D}, kMaxPoolingVersion),
          {{"`AVERAGE_POOL_2D`: window sizes, as padding cuts them, whose "
            "least common multiple is at most " +
                std::to_string(kMaxPoolingWindowRatio) + " times the smallest",
            code::kPoolingWindowRatio},
           {"no fused activation", code::kUnsupportedActivation},
           {"the window's band of input rows fits a tile's wide memory",
            code::kTooLarge}}};
}

}  // namespace

// Shared by average and maximum pooling. The average needs extra tests because of its window
// ratio, and they run before the activation and memory tests, so a node that fails several of them
// reports the ratio first. CheckReductionSupport applies the same memory test to reductions.
int32_t CheckPoolingSupport(const ConverterState& state, const Node& node,
                            int version, bool averaging) {
  if (version > kMaxPoolingVersion) return code::kVersionNotSupported;
  if (state.input(node, 0) == nullptr || state.output(node, 0) == nullptr) {
    return code::kMalformed;
  }
  const auto& options = node.BuiltinOptionsOrDefault<schema::Pool2DOptions>();
  if (averaging) {
    // The ratio walks every window position: the window and the shapes it
    // walks must be sound first.
    constexpr int32_t kAveragePool = static_cast<int32_t>(Op::AVERAGE_POOL_2D);
    // These checks run again later from CheckLayerModelValues. They are brought forward because
    // AveragePoolingWindowRatio loops over every output position and ends the program on a padding
    // it cannot compute. Each one runs only if the one before it passed.
    int32_t sound = CheckWindowValues(state, node, kAveragePool);
    if (sound == code::kSupported) {
      sound = CheckTensorValues(state, node, kAveragePool);
    }
    if (sound == code::kSupported) {
      sound = CheckDeclaredShapes(state, node, kAveragePool);
    }
    if (sound != code::kSupported) return sound;
    const int64_t ratio = AveragePoolingWindowRatio(state, node);
    // An empty window divides by nothing: the model is broken.
    if (ratio < 1) return code::kMalformed;
    if (ratio > kMaxPoolingWindowRatio) return code::kPoolingWindowRatio;
  }
  if (options.fused_activation_function() !=
      schema::ActivationFunctionType::NONE) {
    return code::kUnsupportedActivation;
  }
  // The output's columns are passed because a window split into an x and a y pass pools x first in
  // one of the orders, and the y pass then reads the narrower result.
  if (!PoolingBandsFit(state, *state.input(node, 0),
                       ExtentFromInnermost(*state.output(node, 0), 1),
                       options.filter_height(), options.filter_width(),
                       averaging ? model::PoolingLayerParameters::AVERAGE
                                 : model::PoolingLayerParameters::MAX,
                       options.padding() == schema::Padding::VALID)) {
    return code::kTooLarge;
  }
  return code::kSupported;
}

namespace {

OperatorSupportRule ConcatenationRule() {
  return {
      Operators({Op::CONCATENATION}, kMaxConcatenationVersion),
      {{"two inputs or more", code::kNotMapped},
       {"no constant input, but a second of two that holds its zero point "
        "only (a zero padding)",
        code::kUnsupportedDataType},
       {"no fused activation", code::kUnsupportedActivation},
       {"joined along one of the innermost three axes", code::kOuterDimension},
       {"joined along the depth: parts whose depths end inside a word "
        "drop that padding with an identity convolution that fits",
        code::kTooLarge},
       {"a zero padding along the depth: its identity convolution fits",
        code::kTooLarge}}};
}

}  // namespace

int32_t CheckConcatenationSupport(const ConverterState& state, const Node& node,
                                  int version) {
  if (version > kMaxConcatenationVersion) return code::kVersionNotSupported;
  if (node.inputs.size() < 2) return code::kNotMapped;
  // All inputs are tested for presence up front, because the code below dereferences them without
  // looking again.
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    if (state.input(node, static_cast<int>(i)) == nullptr) {
      return code::kMalformed;
    }
  }
  if (!state.profile_3()) {
    const Tensor& second = *state.input(node, 1);
    // Two inputs with a constant second one are the single pattern in which a constant is taken:
    // zeros appended to the first input. Any other constant, including one in a concatenation of
    // three or more, is refused in the else branch.
    if (node.inputs.size() == 2 && second.is_constant()) {
      // Appending a constant of zeros is a zero padding. The bytes are
      // read in the tensor's own signedness, so an int8 zero (at a
      // negative zero point) passes as the uint8 one does.
      const int64_t zero_point = second.params.zero_point;
      const bool is_signed = second.type == TfLiteType::INT8;
      for (uint8_t byte : second.data) {
        // The byte has to be widened in the tensor's own type. With an int8 zero point of -128 the
        // stored byte is 0x80: read as signed it is -128 and matches, read as unsigned it would be
        // 128 and the padding would be refused.
        const int64_t value =
            is_signed ? int64_t{static_cast<int8_t>(byte)} : int64_t{byte};
        if (value != zero_point) return code::kUnsupportedDataType;
      }
    } else {
      for (size_t i = 0; i < node.inputs.size(); ++i) {
        if (state.input(node, static_cast<int>(i))->is_constant()) {
          return code::kUnsupportedDataType;
        }
      }
    }
  }
  const auto& options =
      node.BuiltinOptionsOrDefault<schema::ConcatenationOptions>();
  if (options.fused_activation_function() !=
      schema::ActivationFunctionType::NONE) {
    return code::kUnsupportedActivation;
  }
  // The translation joins along one of the three innermost axes.
  const int32_t r = state.input(node, 1)->rank();
  // Negative axes count from the end: at rank 4, -1 becomes 3, while -5 becomes -1 and is refused
  // on the next line.
  const int32_t axis = options.axis() < 0 ? options.axis() + r : options.axis();
  if (axis < 0 || axis >= r) return code::kMalformed;
  // The number of axes inside the joined one may be at most 2. At rank 4 axis 1 leaves 2 and
  // passes, axis 0 leaves 3 and is refused; at rank 3 axis 0 is fine.
  if (r - axis - 1 > 2) return code::kOuterDimension;
  if (axis == r - 1) {
    // Depths that end inside a word leave padding between the joined
    // parts, which the transformer drops with an identity convolution.
    std::vector<int64_t> depths;
    // The depths are gathered in input order, since which parts end inside a word depends on each
    // one separately. Joining along rows or columns never comes here and needs no identity
    // convolution.
    for (size_t i = 0; i < node.inputs.size(); ++i) {
      depths.push_back(
          ExtentFromInnermost(*state.input(node, static_cast<int>(i)), 0));
    }
    if (!JoinedChannelsUnpadFits(state.model_spec().chip_config().tile_config(),
                                 depths,
                                 /*element_size=*/1)) {
      return code::kTooLarge;
    }
    // Appended zeros are a zero padding of the first input's depth.
    if (depths.size() == 2 && state.input(node, 1)->is_constant() &&
        !ZeroPaddedChannelsFit(state.model_spec().chip_config().tile_config(),
                               depths[0], depths[0] + depths[1],
                               /*element_size=*/1)) {
      return code::kTooLarge;
    }
  }
  return code::kSupported;
}

namespace {

// CONV_2D, DEPTHWISE_CONV_2D and TRANSPOSE_CONV read their filter and bias
// alike.
std::vector<SupportCondition> FilterConditions(const char* filter) {
  // The caller supplies the wording for the filter because its required shape differs between the
  // three operators; the conditions on constness and bias are the same for all of them.
  return {{filter, code::kMalformed},
          {"a constant filter and bias", code::kParameterNotConstant},
          {"no bias, or an int32 one of one value per output channel",
           code::kMalformed}};
}

OperatorSupportRule ConvolutionRule() {
  return {Operators({Op::CONV_2D}, kMaxConvolutionVersion),
          FilterConditions("a 4-D filter")};
}

OperatorSupportRule DepthwiseConvolutionRule() {
  return {Operators({Op::DEPTHWISE_CONV_2D}, kMaxConvolutionVersion),
          FilterConditions("a 4-D filter of outer extent 1")};
}

OperatorSupportRule TransposeConvolutionRule() {
  std::vector<SupportCondition> conditions =
      FilterConditions("a 4-D filter and output, an output-shape input");
  conditions.push_back(
      {"one batch where a stride above 1 meets an output extent above 1",
       code::kUnsupportedRank});
  return {Operators({Op::TRANSPOSE_CONV}, kMaxConvolutionVersion), conditions};
}

}  // namespace

int32_t CheckConv2dSupport(const ConverterState& state, const Node& node,
                           int version) {
  if (version > kMaxConvolutionVersion) return code::kVersionNotSupported;
  // Input 1 is the filter and input 2 the bias. The rank is tested here because the bias test
  // below indexes the filter's extents.
  const Tensor* filter = state.input(node, 1);
  if (state.input(node, 0) == nullptr || filter == nullptr ||
      filter->rank() != 4 || state.output(node, 0) == nullptr) {
    return code::kMalformed;
  }
  if (!filter->is_constant()) return code::kParameterNotConstant;
  const Tensor* bias = state.input(node, 2);
  if (bias != nullptr && !bias->is_constant()) {
    return code::kParameterNotConstant;
  }
  // The first extent of a CONV_2D filter is the number of output channels, so a filter of [32, 3,
  // 3, 16] needs a bias of 32 values.
  if (!IsStorableBias(bias, filter->dims[0])) return code::kMalformed;
  return code::kSupported;
}

int32_t CheckDepthwiseConv2dSupport(const ConverterState& state,
                                    const Node& node, int version) {
  if (version > kMaxConvolutionVersion) return code::kVersionNotSupported;
  const Tensor* filter = state.input(node, 1);
  if (state.input(node, 0) == nullptr || filter == nullptr ||
      filter->rank() != 4 || filter->dims[0] != 1 ||
      state.output(node, 0) == nullptr) {
    return code::kMalformed;
  }
  if (!filter->is_constant()) return code::kParameterNotConstant;
  const Tensor* bias = state.input(node, 2);
  if (bias != nullptr && !bias->is_constant()) {
    return code::kParameterNotConstant;
  }
  // A depthwise filter has an outer extent of 1 and keeps its output channels innermost, so the
  // bias is compared with dims[3] and not with dims[0] as for CONV_2D. A [1, 3, 3, 24] filter
  // needs 24 bias values.
  if (!IsStorableBias(bias, filter->dims[3])) return code::kMalformed;
  return code::kSupported;
}

// The operands are ordered unlike those of CONV_2D: the output shape comes first, then the filter,
// then the data as input 2 and the bias as input 3.
int32_t CheckTransposeConvSupport(const ConverterState& state, const Node& node,
                                  int version) {
  if (version > kMaxConvolutionVersion) return code::kVersionNotSupported;
  const Tensor* filter = state.input(node, 1);
  const Tensor* output = state.output(node, 0);
  if (filter == nullptr || filter->rank() != 4 ||
      state.input(node, 2) == nullptr || output == nullptr ||
      output->rank() != 4) {
    return code::kMalformed;
  }
  if (!filter->is_constant()) return code::kParameterNotConstant;
  // The bias is looked at only when the node lists a fourth input. As for CONV_2D, the filter's
  // first extent is the number of output channels.
  if (node.inputs.size() == 4) {
    const Tensor* bias = state.input(node, 3);
    if (bias != nullptr && !bias->is_constant()) {
      return code::kParameterNotConstant;
    }
    if (!IsStorableBias(bias, filter->dims[0])) return code::kMalformed;
  }
  // A stride above 1 over an output extent above 1 gives phases that are
  // interleaved back, and the interleave's code covers one batch only.
  const auto& options =
      node.BuiltinOptionsOrDefault<schema::TransposeConvOptions>();
  // Extents 1 and 2 of the output are its rows and columns, and each direction is judged with its
  // own stride. An output of [2, 16, 16, 8] with strides of 2 is refused for its batch of 2; an
  // output of [2, 1, 16, 8] with only the row stride above 1 needs no interleaving and passes.
  const bool interleaves = (options.stride_h() > 1 && output->dims[1] > 1) ||
                           (options.stride_w() > 1 && output->dims[2] > 1);
  if (interleaves && output->dims[0] != 1) return code::kUnsupportedRank;
  return code::kSupported;
}

namespace {

// A reshape that folds the pixels of a feature map into its depth keeps
// each pixel's channels padded to the z alignment, and one that unfolds a
// depth ending inside a word into pixels pads each pixel's channels; the
// transformer drops or adds that padding with an identity convolution,
// which it refuses once its weights outgrow the chip. Such a reshape stays
// on the CPU instead.
bool ReshapedDepthFits(const ConverterState& state, int64_t from_depth,
                       int64_t to_depth) {
  // Only a whole multiple between the depths is recognised as folding or unfolding. Equal depths,
  // and depths that do not divide each other, are answered with true, meaning that this test
  // raises no objection, not that the reshape as a whole is accepted.
  const TileArrayConfig& tiles = state.model_spec().chip_config().tile_config();
  // Leaves early on an empty depth, which would otherwise be a divisor in the remainders below.
  if (from_depth <= 0 || to_depth <= 0) return true;
  // Going from 10 to 490 folds 490 / 10 = 49 pixels of 10 channels into one depth.
  if (to_depth > from_depth && to_depth % from_depth == 0) {
    return FoldedChannelsUnpadFits(tiles, from_depth, to_depth / from_depth,
                                   /*element_size=*/1);
  }
  // The opposite way: going from 490 to 10 unfolds one depth into 49 pixels of 10 channels, each
  // of which needs its own padding.
  if (from_depth > to_depth && from_depth % to_depth == 0) {
    return UnfoldedChannelsPadFits(tiles, to_depth, from_depth / to_depth,
                                   /*element_size=*/1);
  }
  return true;
}

OperatorSupportRule FullyConnectedRule() {
  return {
      Operators({Op::FULLY_CONNECTED}, kMaxFullyConnectedVersion),
      {{"weights in the default format", code::kWeightsFormat},
       {"2-D weights, an output of rank 1 or more", code::kMalformed},
       {"when it keeps the input's dimensions: an input depth equal to the "
        "weights'",
        code::kMalformed},
       {"constant weights and bias", code::kParameterNotConstant},
       {"no bias, or an int32 one of one value per output channel",
        code::kMalformed},
       {"an output of extent 1 outside its innermost", code::kOuterDimension,
        /*direct_only=*/true},
       {"an input depth other than the weights' (a flattening): the "
        "identity convolution that drops or adds the depth's padding fits",
        code::kTooLarge}}};
}

}  // namespace

int32_t CheckFullyConnectedSupport(const ConverterState& state,
                                   const Node& node, int version) {
  if (version > kMaxFullyConnectedVersion) return code::kVersionNotSupported;
  const auto& options =
      node.BuiltinOptionsOrDefault<schema::FullyConnectedOptions>();
  // The format is settled before anything else is read from the weights, since their extents mean
  // input and output depth only in the default layout.
  if (options.weights_format() !=
      schema::FullyConnectedOptionsWeightsFormat::DEFAULT) {
    return code::kWeightsFormat;
  }
  const Tensor* weights = state.input(node, 1);
  const Tensor* output = state.output(node, 0);
  if (state.input(node, 0) == nullptr || weights == nullptr ||
      weights->rank() != 2 || output == nullptr || output->rank() == 0) {
    return code::kMalformed;
  }
  // Keeping the input's dimensions multiplies along its innermost axis
  // only: TensorFlow Lite refuses one of another depth than the weights'.
  if (options.keep_num_dims() &&
      (state.input(node, 0)->rank() == 0 ||
       ExtentFromInnermost(*state.input(node, 0), 0) != weights->dims[1])) {
    return code::kMalformed;
  }
  if (!weights->is_constant()) return code::kParameterNotConstant;
  // The bias is optional here both by being left out of the input list and by being present as an
  // absent tensor; IsStorableBias accepts the second.
  if (node.inputs.size() == 3) {
    const Tensor* bias = state.input(node, 2);
    if (bias != nullptr && !bias->is_constant()) {
      return code::kParameterNotConstant;
    }
    // Weights are laid out as [output channels, input depth], so the bias is compared with dims[0]
    // while the input depth is compared with dims[1].
    if (!IsStorableBias(bias, weights->dims[0])) return code::kMalformed;
  }
  if (state.direct_mode()) {
    // The direct translation takes one vector at a time: [1, 1, 10] passes and [4, 10] is refused.
    // The other translation accepts outer extents here.
    for (int i = 0; i + 1 < output->rank(); ++i) {
      if (output->dims[i] != 1) return code::kOuterDimension;
    }
  }
  // An input of [1, 7, 7, 10] with weights of depth 490 is flattened implicitly, which has the
  // same cost as a RESHAPE from depth 10 to 490, so the same test decides it. When the depths are
  // equal the test passes at once.
  if (!ReshapedDepthFits(state, ExtentFromInnermost(*state.input(node, 0), 0),
                         weights->dims[1])) {
    return code::kTooLarge;
  }
  return code::kSupported;
}

namespace {

OperatorSupportRule ReshapeRule() {
  return {
      Operators({Op::RESHAPE}, kMaxReshapeVersion),
      {{"when it changes the innermost three extents: a footprint of at most " +
            std::to_string(kMaxReshapeFootprint) +
            " (padded sizes in and out, over groups of up to 4 rows and "
            "columns)",
        code::kTooLarge},
       {"such a change of depth: its identity convolution fits",
        code::kTooLarge},
       {"a constant shape, if any, and the declared output holding the "
        "input's elements; a -1 in the constant completing the declared "
        "output",
        code::kMalformed}}};
}

}  // namespace

int32_t CheckReshapeSupport(const ConverterState& state, const Node& node,
                            int version) {
  if (version > kMaxReshapeVersion) return code::kVersionNotSupported;
  // TensorFlow Lite refuses a reshape that would change the number of
  // elements, whichever shape says so.
  if (!ReshapeIsWellFormed(state, node)) return code::kMalformed;
  if (state.profile_3()) return code::kSupported;
  const Tensor* input = state.input(node, 0);
  const Tensor* output = state.output(node, 0);
  if (input == nullptr || output == nullptr) return code::kMalformed;
  // Compares only the innermost three extents, counted from the inside, so adding or dropping
  // outer extents of 1 costs nothing: [1, 8, 8, 16] to [8, 8, 16] is accepted without looking at
  // its size.
  bool same = true;
  for (int k = 0; k < 3; ++k) {
    if (ExtentFromInnermost(*input, k) != ExtentFromInnermost(*output, k)) {
      same = false;
    }
  }
  if (same) return code::kSupported;
  const int64_t c_in = PaddedSize(*input);
  const int64_t c_out = PaddedSize(*output);
  // The groups take up to 4 columns and 4 rows on each side. An extent below 4 limits its own
  // group, and an extent of 0 makes it 0, which is refused before the footprint divides by these
  // values.
  const int64_t e = std::min(ExtentFromInnermost(*input, 1), 4);
  const int64_t g = std::min(ExtentFromInnermost(*input, 2), 4);
  const int64_t f = std::min(ExtentFromInnermost(*output, 1), 4);
  const int64_t h = std::min(ExtentFromInnermost(*output, 2), 4);
  if (e < 1 || g < 1 || f < 1 || h < 1) return code::kMalformed;
  // Adds a share of the input, a larger middle term and a share of the output. For [1, 1, 1, 1024]
  // to [1, 8, 8, 16] both padded sizes are 1024, the input groups are 1 by 1 and the output groups
  // 4 by 4: 1024 + max(1024, 256) + 64 = 2112, far below the limit. The depth test still has to
  // accept unfolding 1024 into 64 pixels of 16.
  const int64_t footprint = CeilDiv(c_in, g * e) +
                            std::max(CeilDiv(c_in, g), CeilDiv(c_out, h)) +
                            CeilDiv(c_out, h * f);
  if (footprint > kMaxReshapeFootprint ||
      !ReshapedDepthFits(state, ExtentFromInnermost(*input, 0),
                         ExtentFromInnermost(*output, 0))) {
    return code::kTooLarge;
  }
  return code::kSupported;
}

namespace {

OperatorSupportRule SoftmaxRule() {
  return {
      Operators({Op::SOFTMAX}, kMaxSoftmaxVersion),
      {{"an output of at most " + std::to_string(kMaxSoftmaxBytes) + " bytes",
        code::kSoftmaxTooLarge}}};
}

}  // namespace

int32_t CheckSoftmaxSupport(const ConverterState& state, const Node& node,
                            int version) {
  if (version > kMaxSoftmaxVersion) return code::kVersionNotSupported;
  if (state.profile_3()) return code::kSupported;
  const Tensor* output = state.output(node, 0);
  if (output == nullptr || state.input(node, 0) == nullptr) {
    return code::kMalformed;
  }
  return output->bytes > kMaxSoftmaxBytes ? code::kSoftmaxTooLarge
                                          : code::kSupported;
}

namespace {

OperatorSupportRule PadRule() {
  return {Operators({Op::PAD}, kMaxPadVersion),
          {{"paddings of shape [rank, 2]", code::kUnsupportedShape},
           {"int32 paddings", code::kUnsupportedDataType},
           {"constant paddings", code::kParameterNotConstant},
           {"no negative padding", code::kMalformed},
           {"padding of the innermost three axes only", code::kOuterDimension},
           {"padding along the depth: its identity convolution fits",
            code::kTooLarge},
           {"input and output quantized alike", code::kTooLarge}}};
}

}  // namespace

int32_t CheckPadSupport(const ConverterState& state, const Node& node,
                        int version) {
  if (version > kMaxPadVersion) return code::kVersionNotSupported;
  const Tensor* input = state.input(node, 0);
  const Tensor* paddings = state.input(node, 1);
  const Tensor* output = state.output(node, 0);
  if (input == nullptr || paddings == nullptr || output == nullptr) {
    return code::kMalformed;
  }
  // The paddings must be a table of one row per input axis with two columns, the amounts before
  // and after. The reads below index it on that assumption.
  if (paddings->rank() != 2 || paddings->dims[0] != input->rank() ||
      paddings->dims[1] != 2) {
    return code::kUnsupportedShape;
  }
  if (paddings->type != TfLiteType::INT32) return code::kUnsupportedDataType;
  if (!paddings->is_constant()) return code::kParameterNotConstant;
  const std::vector<int32_t> values = TensorDataToIntVector(*paddings);
  // The declared shape may be right while the buffer is short, so the actual number of values is
  // compared too. From here on every axis of the input is known to have its pair in `values`.
  if (static_cast<int>(values.size()) != 2 * input->rank()) {
    return code::kMalformed;
  }
  for (int32_t value : values) {
    if (value < 0) return code::kMalformed;
  }
  // The pair of an axis lies at 2 * axis and 2 * axis + 1. For rank 4 this looks at axis 0 only:
  // paddings of (0, 0) there pass, anything else pads the batch and is refused. A rank of 3 or
  // less has no such axis.
  if (input->rank() > 3) {
    for (int axis = 0; axis < input->rank() - 3; ++axis) {
      if (values[2 * axis] != 0 || values[2 * axis + 1] != 0) {
        return code::kOuterDimension;
      }
    }
  }
  // Padding along the depth becomes one identity convolution over the
  // whole depth, which a long vector padded along its only axis outgrows.
  if (input->rank() > 0) {
    const int64_t channels = ExtentFromInnermost(*input, 0);
    // The last two values are the padding before and after the depth. They are added in 64 bits
    // because two large int32 values could overflow; a sum of 0 leaves the depth alone and needs
    // no convolution.
    const int64_t added = int64_t{values[values.size() - 2]} + values.back();
    if (added > 0 &&
        !ZeroPaddedChannelsFit(state.model_spec().chip_config().tile_config(),
                               channels, channels + added,
                               /*element_size=*/1)) {
      return code::kTooLarge;
    }
  }
  // The MLIR road pads without requantizing: a PAD whose output is
  // quantized otherwise than its input does not convert there.
  if (!state.direct_mode() &&
      !MlirMovesWithinOneType(state, node, static_cast<int32_t>(Op::PAD))) {
    return code::kTooLarge;
  }
  return code::kSupported;
}

namespace {

OperatorSupportRule ReductionRule() {
  return {Operators({Op::MEAN, Op::SUM, Op::REDUCE_MAX, Op::REDUCE_MIN},
                    kMaxReductionVersion),
          {{"axes of rank 1 or less", code::kAxesRank},
           {"constant axes", code::kParameterNotConstant},
           {"no negative axis that names the outermost", code::kNegativeAxis},
           {"axes among the innermost three", code::kOuterDimension},
           {"`MEAN`, `SUM`: not over the depth and rows or columns at once "
            "(extents above 1)",
            code::kAlongZ},
           {"over rows or columns: the pooling's band of input rows fits a "
            "tile's wide memory",
            code::kTooLarge}}};
}

}  // namespace

int32_t CheckReductionSupport(const ConverterState& state, const Node& node,
                              int version, int32_t builtin_code) {
  if (version > kMaxReductionVersion) return code::kVersionNotSupported;
  const Tensor* data = state.input(node, 0);
  const Tensor* axes = state.input(node, 1);
  if (data == nullptr || axes == nullptr) return code::kMalformed;
  int32_t count;
  // A scalar names one axis, and a one-dimensional tensor names as many as its extent says. The
  // count is taken from the shape and compared with the data only after constness is known.
  if (axes->rank() == 0) {
    count = 1;
  } else if (axes->rank() == 1) {
    count = axes->dims[0];
    // An empty list reduces over nothing, so there is nothing further to check; this is accepted
    // even when the axes are not constant.
    if (count <= 0) return code::kSupported;
  } else {
    return code::kAxesRank;
  }
  if (!axes->is_constant()) return code::kParameterNotConstant;
  const std::vector<int32_t> values = TensorDataToIntVector(*axes);
  if (static_cast<int32_t>(values.size()) < count) return code::kMalformed;
  const int32_t r = data->rank();
  bool reduces_y = false, reduces_x = false, reduces_z = false;
  for (int32_t i = 0; i < count; ++i) {
    int32_t a = values[i];
    // At rank 4, -1 becomes 3 and -3 becomes 1. An axis that lands on 0 is refused along with
    // those out of range, so for rank 3 data -3 is refused although 0, the same axis written
    // without a sign, is accepted as the rows.
    if (a < 0) {
      a += r;
      if (a <= 0) return code::kNegativeAxis;
    }
    if (a >= r) return code::kMalformed;
    // The distance from the innermost axis says which dimension is meant: 0 is the depth, 1 the
    // columns, 2 the rows, and more has no counterpart in the layer. Naming an axis twice only
    // sets its flag again.
    if (r - 1 - a > 2) return code::kOuterDimension;
    reduces_y = reduces_y || r - 1 - a == 2;
    reduces_x = reduces_x || r - 1 - a == 1;
    reduces_z = reduces_z || r - 1 - a == 0;
  }
  // Axes of extent 1 are dropped before the reduction is fitted.
  const bool over_plane = (reduces_y && ExtentFromInnermost(*data, 2) > 1) ||
                          (reduces_x && ExtentFromInnermost(*data, 1) > 1);
  // REDUCE_MIN is a maximum of the negated data.
  const Op op = static_cast<Op>(builtin_code);
  // Only a reduction that really spans both the plane and the depth is in question.
  // PoolsPlaneBeforeDepth then decides by mode; REDUCE_MIN and REDUCE_MAX both ask as a maximum.
  // For data [1, 1, 1, 64] reduced over all three axes `over_plane` is false and the test is
  // skipped.
  if (over_plane && reduces_z && ExtentFromInnermost(*data, 0) > 1 &&
      !PoolsPlaneBeforeDepth(
          op == Op::MEAN  ? model::ReductionLayerParameters::MEAN
          : op == Op::SUM ? model::ReductionLayerParameters::SUM
                          : model::ReductionLayerParameters::MAX,
          /*floating_point_source=*/false)) {
    return code::kAlongZ;
  }
  // Over y or x the reduction becomes a pooling whose window spans them.
  if (reduces_y || reduces_x) {
    const int mode = op == Op::MEAN ? model::PoolingLayerParameters::AVERAGE
                     : op == Op::SUM
                         ? model::PoolingLayerParameters::POOL_MODE_3
                         : model::PoolingLayerParameters::MAX;
    // A reduced direction gets a window as large as its extent, the other a window of 1. Averaging
    // [1, 7, 7, 64] over rows and columns asks for a 7 by 7 window with one output column; over
    // the rows alone it asks for a 7 by 1 window and keeps the 7 columns.
    if (!PoolingBandsFit(state, *data,
                         reduces_x ? 1 : ExtentFromInnermost(*data, 1),
                         reduces_y ? ExtentFromInnermost(*data, 2) : 1,
                         reduces_x ? ExtentFromInnermost(*data, 1) : 1, mode,
                         /*valid=*/true)) {
      return code::kTooLarge;
    }
  }
  return code::kSupported;
}

namespace {

OperatorSupportRule SqueezeRule() {
  return {Operators({Op::SQUEEZE}, kMaxSqueezeVersion),
          {{"one input", code::kNotMapped},
           {"an input of rank 4 or less", code::kUnsupportedShape},
           {"squeezed axes of extent 1", code::kMalformed}}};
}

}  // namespace

int32_t CheckSqueezeSupport(const ConverterState& state, const Node& node,
                            int version) {
  if (version > kMaxSqueezeVersion) return code::kVersionNotSupported;
  if (node.inputs.size() != 1) return code::kNotMapped;
  const Tensor* input = state.input(node, 0);
  if (input == nullptr) return code::kMalformed;
  const int r = input->rank();
  if (r > 4) return code::kUnsupportedShape;
  const auto* dims =
      node.BuiltinOptionsOrDefault<schema::SqueezeOptions>().squeeze_dims();
  // Without a list of axes there is no named axis to verify, and the node is accepted on its rank
  // alone.
  if (dims != nullptr) {
    for (int32_t d : *dims) {
      if (d < 0) d += r;
      // The range tests must come before the extent is read, as they keep the index inside dims.
      // At rank 4, -1 becomes 3 and is looked up, while -5 becomes -1 and is refused without a
      // lookup.
      if (d < 0 || d >= r || input->dims[d] != 1) return code::kMalformed;
    }
  }
  return code::kSupported;
}

namespace {

// What CheckSliceRanges asks of a slice's cuts.
std::vector<SupportCondition> SliceRangeConditions() {
  // Both slicing operators end in CheckSliceRanges, so their rules share its three conditions and
  // differ in what they ask of the operands before it.
  return {{"a cut of rank 4 or less", code::kUnsupportedRank},
          {"each cut keeps an element", code::kMalformed},
          {"cuts of the innermost three axes only", code::kOuterDimension}};
}

OperatorSupportRule SliceRule() {
  std::vector<SupportCondition> conditions = {
      {"constant begin and size", code::kParameterNotConstant},
      {"begin and size for every axis", code::kMalformed}};
  for (SupportCondition& c : SliceRangeConditions()) conditions.push_back(c);
  return {Operators({Op::SLICE}, kMaxUnaryVersion), conditions};
}

OperatorSupportRule StridedSliceRule() {
  std::vector<SupportCondition> conditions = {
      {"1-D strides", code::kUnsupportedShape},
      {"constant begin, end and strides", code::kParameterNotConstant},
      {"strides of 1", code::kNonUnitStride},
      {"no ellipsis or new-axis mask", code::kStridedSliceMask},
      {"begin, end and stride for every axis", code::kMalformed}};
  for (SupportCondition& c : SliceRangeConditions()) conditions.push_back(c);
  return {Operators({Op::STRIDED_SLICE}, kMaxStridedSliceVersion), conditions};
}

}  // namespace

int32_t CheckStridedSliceSupport(const ConverterState& state, const Node& node,
                                 int version) {
  if (version > kMaxStridedSliceVersion) return code::kVersionNotSupported;
  const Tensor* data = state.input(node, 0);
  const Tensor* begin = state.input(node, 1);
  const Tensor* end = state.input(node, 2);
  const Tensor* strides = state.input(node, 3);
  if (data == nullptr || begin == nullptr || end == nullptr ||
      strides == nullptr) {
    return code::kMalformed;
  }
  if (strides->rank() != 1) return code::kUnsupportedShape;
  if (!strides->is_constant() || !begin->is_constant() || !end->is_constant()) {
    return code::kParameterNotConstant;
  }
  // The values are tested before their number, so a stride of 2 is reported as such even when the
  // count is wrong as well. Negative strides fall here too.
  for (int32_t stride : TensorDataToIntVector(*strides)) {
    if (stride != 1) return code::kNonUnitStride;
  }
  const auto& options =
      node.BuiltinOptionsOrDefault<schema::StridedSliceOptions>();
  // An ellipsis or a new axis would break the one-to-one match between entries of begin and axes
  // of the data, which the count test below and the building of the slice depend on.
  if (options.ellipsis_mask() != 0 || options.new_axis_mask() != 0) {
    return code::kStridedSliceMask;
  }
  const size_t r = static_cast<size_t>(data->rank());
  if (TensorDataToIntVector(*begin).size() != r ||
      TensorDataToIntVector(*end).size() != r ||
      TensorDataToIntVector(*strides).size() != r) {
    return code::kMalformed;
  }
  return CheckSliceRanges(SliceSpecOfStridedSlice(state, node));
}

namespace {

OperatorSupportRule SplitRule() {
  return {
      Operators({Op::SPLIT}, kMaxSplitVersion),
      {{"a constant axis", code::kParameterNotConstant},
       {"an axis of the data, counted from the end when negative",
        code::kNegativeSplitAxis},
       {"into several parts: an axis other than the first, among the "
        "innermost three",
        code::kOuterDimension},
       {"as many outputs as parts, which divide the axis", code::kMalformed}}};
}

}  // namespace

int32_t CheckSplitSupport(const ConverterState& state, const Node& node,
                          int version) {
  if (version > kMaxSplitVersion) return code::kVersionNotSupported;
  // SPLIT lists its axis first and the data second, the reverse of the operators above that take
  // an axis.
  const Tensor* axis_tensor = state.input(node, 0);
  const Tensor* data = state.input(node, 1);
  if (axis_tensor == nullptr || data == nullptr) return code::kMalformed;
  if (!axis_tensor->is_constant()) return code::kParameterNotConstant;
  const std::vector<int32_t> values = TensorDataToIntVector(*axis_tensor);
  if (values.empty()) return code::kMalformed;
  int32_t axis = values[0];
  // Adds the rank once: at rank 4, -1 becomes 3. A value that is still negative names no axis and
  // gets its own code, unlike one that is too large.
  if (axis < 0) axis += data->rank();
  if (axis < 0) return code::kNegativeSplitAxis;
  if (axis >= data->rank()) return code::kMalformed;
  const int32_t splits =
      node.BuiltinOptionsOrDefault<schema::SplitOptions>().num_splits();
  // The first axis can be split only into one part, that is, not at all. This holds at every rank,
  // so even rank 3 data, whose axis 0 is among the innermost three, is refused here.
  if (axis == 0 && splits != 1) return code::kOuterDimension;
  // Only the three innermost axes have a slice dimension.
  if (splits != 1 && data->rank() - 1 - axis > 2) {
    return code::kOuterDimension;
  }
  // The test for a positive count has to stand first, since the remainder would otherwise divide
  // by zero. An extent of 10 in 3 parts leaves a remainder of 1 and is refused; in 2 parts it
  // needs exactly two outputs.
  if (splits < 1 || static_cast<int32_t>(node.outputs.size()) != splits ||
      data->dims[axis] % splits != 0) {
    return code::kMalformed;
  }
  return code::kSupported;
}

namespace {

OperatorSupportRule PreluRule() {
  return {
      Operators({Op::PRELU}, kMaxPreluVersion),
      {{"a constant alpha", code::kParameterNotConstant},
       {"an alpha of extent 1 outside its innermost", code::kPreluAlphaShape}}};
}

}  // namespace

int32_t CheckPreluSupport(const ConverterState& state, const Node& node,
                          int version) {
  if (version > kMaxPreluVersion) return code::kVersionNotSupported;
  const Tensor* alpha = state.input(node, 1);
  if (state.input(node, 0) == nullptr || alpha == nullptr) {
    return code::kMalformed;
  }
  if (!alpha->is_constant()) return code::kParameterNotConstant;
  // The slopes may vary along the depth only. An alpha of [1, 1, 16] passes, while [8, 8, 16],
  // with a slope for every element, is refused on its first extent.
  for (int i = 0; i + 1 < alpha->rank(); ++i) {
    if (alpha->dims[i] >= 2) return code::kPreluAlphaShape;
  }
  return code::kSupported;
}

namespace {

OperatorSupportRule ExpandDimsRule() {
  return {Operators({Op::EXPAND_DIMS}, 0),
          {{"two inputs", code::kNotMapped},
           {"an int32 or int64 axis", code::kUnsupportedDataType},
           {"a constant axis", code::kParameterNotConstant},
           {"an axis of 0 or more", code::kUnsupportedRank},
           {"an axis no greater than the rank", code::kMalformed}}};
}

}  // namespace

int32_t CheckExpandDimsSupport(const ConverterState& state, const Node& node) {
  if (node.inputs.size() != 2) return code::kNotMapped;
  const Tensor* data = state.input(node, 0);
  const Tensor* axis = state.input(node, 1);
  if (data == nullptr || axis == nullptr) return code::kMalformed;
  if (axis->type != TfLiteType::INT32 && axis->type != TfLiteType::INT64) {
    return code::kUnsupportedDataType;
  }
  if (!axis->is_constant()) return code::kParameterNotConstant;
  // An int64 axis appears as two int32 values, the low half first in the little-endian data of a
  // model file. The first value is therefore 2 for an axis of 2 and -1 for an axis of -1, and the
  // sign test below works for both types.
  const std::vector<int32_t> values = TensorDataToIntVector(*axis);
  if (values.empty()) return code::kMalformed;
  if (values[0] < 0) return code::kUnsupportedRank;
  // An axis equal to the rank is allowed, because it places the new extent after the last one: for
  // [8, 16], axis 2 gives [8, 16, 1].
  if (values[0] > data->rank()) return code::kMalformed;
  return code::kSupported;
}

namespace {

OperatorSupportRule PackRule() {
  return {
      Operators({Op::PACK}, kMaxPackVersion),
      {{"inputs of rank 3 or less", code::kUnsupportedRank},
       {"a new axis among the output's innermost three", code::kOuterDimension},
       {"inputs of one shape", code::kMalformed}}};
}

}  // namespace

int32_t CheckPackSupport(const ConverterState& state, const Node& node,
                         int version) {
  if (version > kMaxPackVersion) return code::kVersionNotSupported;
  const Tensor* first = state.input(node, 0);
  if (first == nullptr) return code::kMalformed;
  const int32_t r = first->rank();
  if (r > 3) return code::kUnsupportedRank;
  const int32_t axis =
      PackAxis(r, node.BuiltinOptionsOrDefault<schema::PackOptions>().axis());
  if (axis < 0 || axis > r) return code::kMalformed;
  // With the rank already held to 3, this is true only for rank 3 inputs joined on a new axis 0.
  // The output then has rank 4 and the new axis would be the batch. For rank 2 inputs a new axis 0
  // is one of the innermost three and passes.
  if (r == axis + 3) return code::kOuterDimension;
  // The whole shape is compared, extent by extent, with that of the first input; nothing is
  // broadcast here.
  for (size_t i = 0; i < node.inputs.size(); ++i) {
    const Tensor* input = state.input(node, static_cast<int>(i));
    if (input == nullptr || input->dims != first->dims) {
      return code::kMalformed;
    }
  }
  return code::kSupported;
}

namespace {

OperatorSupportRule QuantizeRule() {
  OperatorSupportRule rule = {
      Operators({Op::QUANTIZE}, kMaxQuantizeVersion),
      {{"one input", code::kMalformed},
       {"an output of uint8, or of int8 with `-m` 12 or more",
        code::kQuantizeTypes},
       {"one type in and out; else uint8 to int8 not reading a selected "
        "node, or int8 to uint8 reading one, the first node selected being "
        "int8 (or none, for the former)",
        code::kQuantizeTypes}}};
  // The rule states its own conditions on the output type, which differ from the general ones, so
  // the general conditions are switched off for it.
  rule.node_conditions = false;
  return rule;
}

}  // namespace

int32_t CheckQuantizeSupport(const ConverterState& state, const Node& node,
                             int version, bool fresh, bool any_selected) {
  if (version > kMaxQuantizeVersion) return code::kVersionNotSupported;
  const Tensor* input = state.input(node, 0);
  const Tensor* output = state.output(node, 0);
  if (input == nullptr || output == nullptr) return code::kMalformed;
  // TensorFlow Lite quantizes exactly one input.
  if (node.inputs.size() != 1) return code::kMalformed;
  const TfLiteType in = input->type;
  const TfLiteType out = output->type;
  const bool int8_output = out == TfLiteType::INT8 && state.Int8Allowed();
  if (out != TfLiteType::UINT8 && !int8_output) return code::kQuantizeTypes;
  // A change of scale within one type is accepted whatever was selected before; everything below
  // is about changing between uint8 and int8.
  if (in == out) return code::kSupported;
  // The reference type is optional, and an empty optional never equals INT8, so this is false as
  // long as no type has been fixed.
  const bool reference_int8 =
      state.partition_reference_type == TfLiteType::INT8;
  // A node that reads no selected node can only stand at the entry of a partition, where uint8
  // data is turned into int8. As the very first node it is accepted; after others it must match a
  // partition that is already int8.
  if (fresh) {
    if (in != TfLiteType::UINT8 || out != TfLiteType::INT8) {
      return code::kQuantizeTypes;
    }
    if (!any_selected) return code::kSupported;
    return reference_int8 ? code::kSupported : code::kQuantizeTypes;
  }
  // The caller's two flags contradict each other here: a node cannot read a selected node when
  // none is selected. This is treated as an error in the program and not as a property of the
  // model.
  if (!any_selected) Fatal("A QUANTIZE reads a selected node, but none is.");
  // The types differ and the output is known to be uint8 or int8, so an int8 input means an int8
  // to uint8 conversion, the exit of an int8 partition.
  if (in != TfLiteType::INT8) return code::kQuantizeTypes;
  return reference_int8 ? code::kSupported : code::kQuantizeTypes;
}

namespace {

// The operators only the MLIR conversion maps: those whose layers code
// generation builds, or the others.
OperatorSupportRule MlirOnlyRule(bool generated) {
  std::vector<OperatorVersion> operators;
  for (Op op : {Op::GREATER, Op::SELECT, Op::TILE, Op::RSQRT, Op::ZEROS_LIKE,
                Op::SQUARED_DIFFERENCE, Op::ADD_N, Op::BATCH_MATMUL}) {
    // Called once with true and once with false, the function divides the list between the two
    // calls, so each operator appears in exactly one group. The list has to match the shared case
    // in CheckInOperatorRule.
    if (MlirOnlyOperatorIsGenerated(static_cast<int32_t>(op)) == generated)
      operators.push_back({static_cast<int32_t>(op), 0});
  }
  if (!generated) {
    return {std::move(operators),
            {{"never: code generation builds none of the layers it lowers to",
              code::kTooLarge}}};
  }
  return {std::move(operators),
          {{"never on the direct translation", code::kOperationNotSupported,
            /*direct_only=*/true},
           {"the inputs its operator takes (`RSQRT`, `ZEROS_LIKE` 1; "
            "`GREATER`, `TILE`, "
            "`BATCH_MATMUL` 2) and one output",
            code::kNotMapped},
           {"`TILE`: constant int32 or int64 multiples",
            code::kParameterNotConstant},
           {"`TILE`: repetition of the innermost three axes only",
            code::kOuterDimension},
           {"`TILE`: some axis repeated (a multiple of 2 or more)",
            code::kNotMapped}}};
}

}  // namespace

// Collects the rules of all operators in the order they are to be presented. The chip is needed
// only by the resize rule, whose conditions depend on it. An operator given a case in
// CheckInOperatorRule should also appear in one of these groups.
std::vector<OperatorSupportRule> OperatorSupportRules(const ChipConfig& chip) {
  const std::vector<SupportCondition> never = {
      {"never: no translation maps it", code::kOperationNotSupported}};
  std::vector<OperatorSupportRule> rules = {
      ElementwiseBinaryRule(),
      PoolingRule(),
      ConcatenationRule(),
      ConvolutionRule(),
      DepthwiseConvolutionRule(),
      FullyConnectedRule(),
      LstmSupportRule(),
      {Operators({Op::L2_NORMALIZATION, Op::LOGISTIC, Op::RELU,
                  Op::RELU_N1_TO_1, Op::RELU6, Op::SPACE_TO_DEPTH, Op::TANH},
                 kMaxUnaryVersion),
       {{"one input", code::kMalformed},
        {"`L2_NORMALIZATION`: extents of 1 outside the innermost three (one "
         "batch)",
         code::kUnsupportedRank}}},
      SliceRule(),
      {Operators({Op::ABS}, kMaxAbsVersion), {}},
      ReshapeRule(),
      ResizeSupportRule(chip),
      SoftmaxRule(),
      PadRule(),
      {Operators({Op::TRANSPOSE, Op::LOG_SOFTMAX, Op::LOG}, 0), never},
      ReductionRule(),
      SqueezeRule(),
      StridedSliceRule(),
      SplitRule(),
      PreluRule(),
      MlirOnlyRule(/*generated=*/true),
      MlirOnlyRule(/*generated=*/false),
      TransposeConvolutionRule(),
      ExpandDimsRule(),
      PackRule(),
      QuantizeRule()};
  // A group left without operators says nothing.
  rules.erase(std::remove_if(rules.begin(), rules.end(),
                             [](const OperatorSupportRule& rule) {
                               // MlirOnlyRule may return a group with conditions but no operators
                               // when all of them fall on the other side of its split; printing
                               // its conditions would describe nothing.
                               return rule.operators.empty();
                             }),
              rules.end());
  return rules;
}

}  // namespace korvex::frontend
