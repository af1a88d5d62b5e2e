// tfl.fully_connected becomes a vtl.fully_connected when its filter is a
// constant, and a matrix multiply with a rescaling when it is computed.
// Shuffled filters are unshuffled and a constant input is swapped with
// the filter first, so that the constant-filter case can take them.

#include <cstdint>
#include <numeric>

#include "llvm/ADT/StringSwitch.h"
#include "llvm/Support/SwapByteOrder.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/Matchers.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/rules_support.h"
#include "mlir/layer/utils/weight_views.h"

namespace mlir::veltran_layer {
namespace {

// The weights_format value that sends an operation to Unshuffle before the other cases are tried.
constexpr llvm::StringLiteral kShuffled = "SHUFFLED4x16INT8";

// The vtl activation name of a fused activation; "INVALID" for the others.
llvm::StringRef MapFusedActivationName(llvm::StringRef name) {
  // RELU_N1_TO_1 is the one name that changes. Callers turn "INVALID" into a failed match, so an
  // activation without a counterpart leaves the operation tfl.
  return llvm::StringSwitch<llvm::StringRef>(name)
      .Case("NONE", "NONE")
      .Case("RELU", "RELU")
      .Case("RELU6", "RELU6")
      .Case("TANH", "TANH")
      .Case("RELU_N1_TO_1", "CLAMP_TO_N1_1")
      .Default("INVALID");
}

// The string attributes read with the flatbuffer's defaults when absent.
llvm::StringRef StringOr(Operation* op, llvm::StringRef name,
                         llvm::StringRef absent) {
  Attribute attr = op->getAttr(name);
  if (!attr) return absent;
  auto string = llvm::dyn_cast<StringAttr>(attr);
  // A value of another kind matches no case.
  return string ? string.getValue() : llvm::StringRef("INVALID");
}

// An absent attribute, or one that is not a boolean, counts as false.
bool KeepNumDims(tfl::FullyConnectedOp op) {
  auto keep = llvm::dyn_cast_or_null<BoolAttr>(op->getAttr("keep_num_dims"));
  return keep && keep.getValue();
}

// Null for a null constant and also for one whose value is not a DenseElementsAttr, such as a
// resource-backed attribute, so callers need one null test for both.
DenseElementsAttr DenseConstantValue(GenericConstantOp constant) {
  return constant ? llvm::dyn_cast<DenseElementsAttr>(constant.getValue())
                  : DenseElementsAttr();
}

// A none bias, or a dense vtl.generic_constant of one row of values.
LogicalResult CheckFullyConnectedBias(Value bias) {
  if (llvm::isa<NoneType>(bias.getType())) return success();
  GenericConstantOp constant = GetGenericConstant(bias);
  if (!constant) return failure();
  auto type = llvm::cast<ShapedType>(constant.getValue().getType());
  // The shapes [8] and [1, 1, 8] pass, since all 8 elements lie in the last dimension; [2, 4] has
  // 8 elements against a last dimension of 4 and gets the remark. The rank test comes first
  // because a scalar has no last dimension.
  if (type.hasStaticShape() && type.getRank() > 0 &&
      type.getNumElements() == type.getDimSize(type.getRank() - 1))
    return IsNoneOrDenseGenericConstant(bias) ? success() : failure();
  constant.emitRemark(
      "legalization pattern for tfl.fully_connected expects 'bias' operand "
      "to be a 1d constant tensor, got ")
      << constant.getValue();
  return failure();
}

// A dense vtl.generic_constant of rank 2.
LogicalResult CheckFullyConnectedFilter(Value filter) {
  // A computed filter fails silently, while a constant of the wrong rank also leaves a remark.
  // ConstantInput runs this check on the input, which is to become the filter.
  GenericConstantOp constant = GetGenericConstant(filter);
  if (!constant) return failure();
  auto type = llvm::cast<ShapedType>(constant.getValue().getType());
  if (type.hasRank() && type.getRank() == 2)
    return DenseConstantValue(constant) ? success() : failure();
  constant.emitRemark(
      "legalization pattern for tfl.fully_connected expects 'filter' "
      "operand to be a 2d constant tensor, got ")
      << constant.getValue();
  return failure();
}

// The permutation [0, 1, ..., r-3, r-1, r-2].
llvm::SmallVector<int32_t> SwapLastTwo(int64_t rank) {
  llvm::SmallVector<int32_t> permutation(rank);
  std::iota(permutation.begin(), permutation.end(), 0);
  // The rank must be at least 2, which callers make sure of. Rank 4 gives [0, 1, 3, 2].
  std::swap(permutation[rank - 1], permutation[rank - 2]);
  return permutation;
}

Value TransposeLastTwoDims(PatternRewriter& rewriter, Value value,
                           Location location) {
  int64_t rank = llvm::cast<ShapedType>(value.getType()).getRank();
  llvm::SmallVector<int32_t> permutation = SwapLastTwo(rank);
  auto attr = DenseIntElementsAttr::get(
      RankedTensorType::get({rank}, rewriter.getI32Type()),
      llvm::ArrayRef<int32_t>(permutation));
  return rewriter.create<TransposeOp>(location, value, attr).getResult();
}

// The input's shape with the filter depth as its last dimension, keeping
// its rank: the outermost dimensions absorb what the inner ones lose.
llvm::SmallVector<int64_t> RankKeepingShape(llvm::ArrayRef<int64_t> input,
                                            int64_t z_in) {
  // Input [2, 3, 4] with z_in 12: 4 is not above 12, so it becomes 1 and h 3; 3 is not above 3, so
  // it becomes 1 and h 1; 2 is above 1 and stays 2. Setting the last dimension gives [2, 1, 12],
  // still 24 elements.
  llvm::SmallVector<int64_t> shape(input);
  int64_t h = z_in;
  for (int64_t i = static_cast<int64_t>(shape.size()) - 1; i >= 0; --i) {
    if (shape[i] > h) {
      shape[i] /= h;
      break;
    }
    // The dimension is at most h here, so h stays at least 1. A remainder is dropped, which is why
    // the caller compares element counts afterwards. The caller also rules out zero dimensions,
    // which would divide by zero here.
    h /= shape[i];
    shape[i] = 1;
  }
  shape.back() = z_in;
  return shape;
}

// Meant for static shapes, since a dynamic dimension is a negative marker and not a size. An empty
// shape gives 1.
int64_t ElementCount(llvm::ArrayRef<int64_t> shape) {
  int64_t count = 1;
  for (int64_t dim : shape) count *= dim;
  return count;
}

// The weights under the shape [z_out, 1, 1, z_in]. Signed 8- and 16-bit
// quantized weights, the ones the type legalization rewrites into a new
// attribute anyway, are viewed in place rather than copied once more.
ElementsAttr FourDimensionalWeights(DenseElementsAttr weights,
                                    Type filter_element, int64_t z_out,
                                    int64_t z_in) {
  // The element type is that of the stored values, which can differ from the quantized
  // `filter_element` of the constant's result type.
  auto type =
      RankedTensorType::get({z_out, 1, 1, z_in}, weights.getElementType());
  auto quantized = llvm::dyn_cast<quant::QuantizedType>(filter_element);
  // If one of these conditions does not hold, or the view comes back null, the reshape below is
  // used instead.
  if (llvm::sys::IsLittleEndianHost && quantized && quantized.isSigned() &&
      llvm::isa<quant::UniformQuantizedType,
                quant::UniformQuantizedPerAxisType>(quantized) &&
      (quantized.getStorageTypeIntegralWidth() == 8 ||
       quantized.getStorageTypeIntegralWidth() == 16))
    if (DenseResourceElementsAttr view = ViewOfDenseBytes(weights, type))
      return view;
  // A reshape needs equal element counts, which holds because z_out and z_in are the two
  // dimensions of these rank 2 weights.
  return weights.reshape(type);
}

// Replaces the first result; the pattern has checked that the others are
// unused.
void ReplaceFirstResult(PatternRewriter& rewriter, Operation* op, Value value) {
  // replaceOp would need a value for every result, and the operation may have more than one, so
  // the uses are redirected and the operation is erased separately.
  rewriter.replaceAllUsesWith(op->getResult(0), value);
  rewriter.eraseOp(op);
}

// Rewrites tfl.fully_connected by trying a constant filter, then a constant input, then a computed
// filter. Unshuffle and ConstantInput produce another tfl.fully_connected, so they count on the
// rewrite driver to visit the new operation.
class LegalizeFullyConnected : public OpRewritePattern<tfl::FullyConnectedOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::FullyConnectedOp op,
                                PatternRewriter& rewriter) const override {
    if (op->getNumOperands() != 3 || op->getNumResults() == 0 ||
        !llvm::isa<TensorType>(op->getResult(0).getType()))
      return failure();
    // A shuffled filter is only unshuffled; the operation that replaces it
    // is taken by the other cases on its own visit.
    if (StringOr(op, "weights_format", "DEFAULT") == kShuffled)
      return Unshuffle(op, rewriter);
    // Only the first result gets a replacement, so a use of another one would be left without a
    // value. Unshuffle runs before this test and makes its own.
    for (Value result : op->getResults().drop_front())
      if (!result.use_empty()) return failure();
    // Each case runs on the same operation after the previous one failed, so a case must make all
    // its checks before it creates or replaces anything.
    if (succeeded(ConstantFilter(op, rewriter))) return success();
    if (succeeded(ConstantInput(op, rewriter))) return success();
    return ComputedFilter(op, rewriter);
  }

 private:
  // Blocks of 4 rows by 16 columns, 64 elements each, row-major in the
  // block and the blocks row-block by row-block; every byte has bit 7
  // inverted.
  LogicalResult Unshuffle(tfl::FullyConnectedOp op,
                          PatternRewriter& rewriter) const {
    // The shuffled form must have a second result, and that result must be unused because the new
    // operation has no counterpart for it.
    if (op->getNumResults() < 2 || !op->getResult(1).use_empty())
      return failure();
    for (Value result : op->getResults().drop_front(2))
      if (!result.use_empty()) return failure();
    Value filter = op->getOperand(1);
    auto type = llvm::dyn_cast<RankedTensorType>(filter.getType());
    // Multiples of 4 rows and 16 columns mean the filter consists of whole blocks, which the index
    // arithmetic below relies on.
    if (!type || type.getRank() != 2 || !type.hasStaticShape() ||
        type.getDimSize(0) % 4 != 0 || type.getDimSize(1) % 16 != 0)
      return failure();
    auto quantized =
        llvm::dyn_cast<quant::UniformQuantizedType>(type.getElementType());
    if (!quantized || quantized.getStorageTypeIntegralWidth() != 8 ||
        quantized.getZeroPoint() != 128)
      return failure();
    DenseIntElementsAttr data;
    // The attribute is checked apart from the filter's type: its count sizes the output array, and
    // its elements must be 8 bits wide to be combined with the 8-bit mask.
    if (!matchPattern(filter, m_Constant(&data)) ||
        data.getNumElements() != type.getNumElements() ||
        !data.getElementType().isInteger(8))
      return failure();

    const int64_t m = type.getDimSize(1);
    const int64_t blocks = m / 16;
    llvm::SmallVector<llvm::APInt> values(data.getNumElements());
    int64_t u = 0;
    for (const llvm::APInt& value : data.getValues<llvm::APInt>()) {
      // With m = 32 there are 2 blocks per block row. Element u = 150 lies in block 2, so its row
      // is 1 * 4 + 1 = 5 and its column 0 * 16 + 6 = 6, and it goes to index 5 * 32 + 6 = 166.
      const int64_t row = ((u >> 6) / blocks) * 4 + ((u >> 4) & 3);
      const int64_t col = ((u >> 6) % blocks) * 16 + (u & 15);
      // Flipping bit 7 fits the bytes to the zero point of 128: a stored 5 becomes 133, which
      // stands for 5 steps, and a stored 0xFF becomes 127, which stands for -1.
      values[row * m + col] = value ^ llvm::APInt(8, 128);
      ++u;
    }
    // The constant keeps the quantized filter type while its attribute keeps the plain 8-bit type.
    // As a generic constant of rank 2 it is what ConstantFilter looks for.
    auto constant = rewriter.create<GenericConstantOp>(
        filter.getLoc(), type, DenseElementsAttr::get(data.getType(), values));
    auto unshuffled = rewriter.create<tfl::FullyConnectedOp>(
        op.getLoc(), op->getResult(0).getType(),
        ValueRange{op->getOperand(0), constant.getResult(), op->getOperand(2)},
        llvm::ArrayRef<NamedAttribute>{});
    for (llvm::StringRef name : {"fused_activation_function", "keep_num_dims"})
      if (Attribute attr = op->getAttr(name)) unshuffled->setAttr(name, attr);
    // Without the new format the operation would be unshuffled again on its next visit, scrambling
    // the order and flipping bit 7 back.
    unshuffled->setAttr("weights_format", rewriter.getStringAttr("DEFAULT"));
    ReplaceFirstResult(rewriter, op, unshuffled->getResult(0));
    return success();
  }

  LogicalResult ConstantFilter(tfl::FullyConnectedOp op,
                               PatternRewriter& rewriter) const {
    Value input = op->getOperand(0);
    Value filter = op->getOperand(1);
    Value bias = op->getOperand(2);
    auto result_type = llvm::cast<TensorType>(op->getResult(0).getType());
    if (StringOr(op, "weights_format", "DEFAULT") != "DEFAULT" ||
        failed(CheckFullyConnectedBias(bias)) ||
        failed(CheckFullyConnectedFilter(filter)))
      return failure();
    llvm::StringRef activation = MapFusedActivationName(
        StringOr(op, "fused_activation_function", "NONE"));
    auto input_type = llvm::dyn_cast<TensorType>(input.getType());
    if (activation == "INVALID" || !input_type) return failure();
    GenericConstantOp filter_constant = GetGenericConstant(filter);
    DenseElementsAttr weights = DenseConstantValue(filter_constant);
    // The filter has one row per output channel and one column per input channel, so a [5, 12]
    // filter maps 12 values to 5.
    const int64_t z_out = weights.getType().getDimSize(0);
    const int64_t z_in = weights.getType().getDimSize(1);
    if (z_out <= 0 || z_in <= 0) return failure();

    // The input the vtl operation takes, as a type; reshaped when the
    // dimensions are not kept.
    const bool keep = KeepNumDims(op);
    TensorType fc_input_type = input_type;
    if (!keep) {
      if (input_type.hasStaticShape()) {
        llvm::ArrayRef<int64_t> shape = input_type.getShape();
        const int64_t count = input_type.getNumElements();
        // The input must split into whole rows of z_in values. Refusing empty shapes and zero
        // dimensions also protects back() and the divisions in RankKeepingShape.
        if (shape.empty() || llvm::is_contained(shape, 0) || count % z_in != 0)
          return failure();
        llvm::SmallVector<int64_t> target = RankKeepingShape(shape, z_in);
        // Divisible counts are not enough: [4, 6] with z_in 8 has 24 elements, but the helper
        // gives [4, 8] with 32, so the match fails here.
        if (ElementCount(target) != count) {
          op.emitError("cannot reshape input and keep rank");
          return failure();
        }
        fc_input_type =
            RankedTensorType::get(target, input_type.getElementType());
      } else {
        // Without a static shape the number of rows is unknown, so the input is viewed as rank 2
        // with a dynamic first dimension.
        fc_input_type = RankedTensorType::get({ShapedType::kDynamic, z_in},
                                              input_type.getElementType());
      }
    }
    // Shapes the vtl operation would reject leave the op as it is.
    if (fc_input_type.hasRank() &&
        (fc_input_type.getRank() == 0 ||
         (!ShapedType::isDynamic(fc_input_type.getShape().back()) &&
          fc_input_type.getShape().back() != z_in)))
      return failure();
    // With both shapes static the operation gets a shape derived from its input, and a reshape
    // afterwards restores the declared result type. Otherwise it takes the declared type directly.
    const bool infer =
        fc_input_type.hasStaticShape() && result_type.hasStaticShape();
    TensorType fc_type = result_type;
    if (infer) {
      // An input type of [2, 1, 12] and z_out 5 give [2, 1, 5]. Its 10 elements must match the
      // declared result, for example [2, 5], or the final reshape would be invalid.
      llvm::SmallVector<int64_t> shape(fc_input_type.getShape());
      shape.back() = z_out;
      if (ElementCount(shape) != result_type.getNumElements()) return failure();
      fc_type = RankedTensorType::get(shape, result_type.getElementType());
    } else if (result_type.hasStaticShape() &&
               (result_type.getRank() == 0 ||
                result_type.getShape().back() != z_out)) {
      return failure();
    }

    Type filter_element =
        llvm::cast<ShapedType>(filter_constant.getType()).getElementType();
    // The checks are complete at this point, so IR may be created. The weights go into a new
    // constant, and the old one is left for its other users.
    auto parameter = rewriter.create<GenericConstantOp>(
        filter_constant.getLoc(),
        RankedTensorType::get({z_out, 1, 1, z_in}, filter_element),
        FourDimensionalWeights(weights, filter_element, z_out, z_in));
    Location location = op.getLoc();
    Value fc_input = input;
    if (!keep)
      fc_input = rewriter.create<ReshapeOp>(location, fc_input_type, input);
    Value fc_bias = MaterializeGenericConstant(rewriter, bias);
    Value output = rewriter.create<FullyConnectedOp>(
        location, fc_type, fc_input, parameter.getResult(), fc_bias,
        rewriter.getStringAttr(activation), rewriter.getStringAttr("MAC"));
    if (infer)
      output = rewriter.create<ReshapeOp>(location, result_type, output);
    ReplaceFirstResult(rewriter, op, output);
    return success();
  }

  // input x filter^T = (filter x input^T)^T: the swapped operation has the
  // constant as its filter.
  LogicalResult ConstantInput(tfl::FullyConnectedOp op,
                              PatternRewriter& rewriter) const {
    Value input = op->getOperand(0);
    Value filter = op->getOperand(1);
    Value bias = op->getOperand(2);
    // The input is tested as a filter because it takes that place after the swap.
    if (failed(CheckFullyConnectedFilter(input))) return failure();
    auto filter_type = llvm::dyn_cast<RankedTensorType>(filter.getType());
    // A bias runs along the last dimension of the result, which the swap moves to second last, so
    // only a none bias can be carried over.
    if (!filter_type || !filter_type.hasStaticShape() ||
        filter_type.getRank() != 2 || !llvm::isa<NoneType>(bias.getType()))
      return failure();
    // Two constants would swap back and forth: the constant-filter case
    // decides those.
    if (GetGenericConstant(filter)) return failure();
    auto result_type =
        llvm::dyn_cast<RankedTensorType>(op->getResult(0).getType());
    if (!result_type || result_type.getRank() < 2) return failure();
    // A constant [2, 3] input and a [4, 3] filter have a [2, 4] result. The swapped operation
    // yields [4, 2], and the transpose turns that back into [2, 4].
    llvm::SmallVector<int64_t> shape(result_type.getShape());
    std::swap(shape[shape.size() - 1], shape[shape.size() - 2]);
    auto swapped = rewriter.create<tfl::FullyConnectedOp>(
        op.getLoc(), RankedTensorType::get(shape, result_type.getElementType()),
        ValueRange{filter, input, bias}, llvm::ArrayRef<NamedAttribute>{});
    // The fused activation may run before the transpose, since it works on each element by itself.
    for (llvm::StringRef name :
         {"fused_activation_function", "weights_format", "keep_num_dims"})
      if (Attribute attr = op->getAttr(name)) swapped->setAttr(name, attr);
    ReplaceFirstResult(
        rewriter, op,
        TransposeLastTwoDims(rewriter, swapped->getResult(0), op.getLoc()));
    return success();
  }

  // The filter W' of a vtl.transpose that swaps the last two dimensions of
  // a static W', or null.
  static Value CancelledTranspose(TransposeOp transpose) {
    auto type =
        llvm::dyn_cast<RankedTensorType>(transpose.getInput().getType());
    if (!type || !type.hasStaticShape() || type.getRank() < 2) return nullptr;
    auto permutation =
        llvm::dyn_cast<DenseIntElementsAttr>(transpose.getPermutationAttr());
    // The count is checked first so that the loop cannot index past the end of `expected`.
    if (!permutation || permutation.getNumElements() != type.getRank())
      return nullptr;
    llvm::SmallVector<int32_t> expected = SwapLastTwo(type.getRank());
    int64_t i = 0;
    // For rank 2 the one accepted permutation is [1, 0]. Another permutation returns null, and
    // ComputedFilter then gives up.
    for (const llvm::APInt& value : permutation.getValues<llvm::APInt>())
      if (value.getSExtValue() != expected[i++]) return nullptr;
    return transpose.getInput();
  }

  LogicalResult ComputedFilter(tfl::FullyConnectedOp op,
                               PatternRewriter& rewriter) const {
    Value input = op->getOperand(0);
    Value filter = op->getOperand(1);
    Value bias = op->getOperand(2);
    if (StringOr(op, "weights_format", "DEFAULT") != "DEFAULT" ||
        failed(CheckFullyConnectedBias(bias)))
      return failure();
    auto input_type = llvm::dyn_cast<RankedTensorType>(input.getType());
    if (!input_type || !input_type.hasStaticShape()) return failure();

    // W, [N, K]: the filter transposed, or what a transpose made it from.
    Value cancelled;
    // A block argument has no producer and skips these tests. A filter made by an operation
    // outside the vtl dialect fails the match, so the rewrite can only apply once that producer
    // has become vtl.
    if (Operation* producer = filter.getDefiningOp()) {
      if (!llvm::isa<VtlDialect>(producer->getDialect())) return failure();
      DenseElementsAttr dense;
      // A constant filter that the earlier case refused is not turned into a matrix multiply
      // either.
      if (matchPattern(filter, m_Constant(&dense))) return failure();
      if (auto transpose = llvm::dyn_cast<TransposeOp>(producer)) {
        cancelled = CancelledTranspose(transpose);
        if (!cancelled) return failure();
      }
    }
    auto w_type = llvm::dyn_cast<RankedTensorType>(
        cancelled ? cancelled.getType() : filter.getType());
    if (!w_type || !w_type.hasStaticShape() || w_type.getRank() != 2)
      return failure();
    // The operation's filter is [K, N] and the multiply needs [N, K]. When a transpose was
    // cancelled, W already has that order, so N is dimension 0; otherwise the dimensions are read
    // from the untransposed filter and N is dimension 1.
    const int64_t n = w_type.getDimSize(cancelled ? 0 : 1);
    const int64_t k = w_type.getDimSize(cancelled ? 1 : 0);

    auto result_type = llvm::cast<TensorType>(op->getResult(0).getType());
    TensorType product_type = result_type;
    if (!llvm::isa<NoneType>(bias.getType())) {
      Type bias_element =
          llvm::cast<ShapedType>(bias.getType()).getElementType();
      // The product has one type for all its channels, which a bias with a scale per channel
      // cannot be matched to.
      if (llvm::isa<quant::UniformQuantizedPerAxisType>(bias_element))
        return failure();
      auto result_quantized =
          llvm::dyn_cast<quant::QuantizedType>(result_type.getElementType());
      auto bias_quantized =
          llvm::dyn_cast<quant::UniformQuantizedType>(bias_element);
      // Without a per-tensor bias scale the product keeps the result's.
      if (result_quantized && bias_quantized)
        product_type = result_type.clone(
            CloneQuantizedTypeWithParams(result_quantized, bias_quantized));
    }
    const int64_t count = input_type.getNumElements();
    // Testing n first avoids a division by zero. An input of [2, 3, 4] with n = 12 gives m = 2,
    // and with k = 5 a static product must have 10 elements.
    if (n <= 0 || count % n != 0) return failure();
    const int64_t m = count / n;
    if (product_type.hasStaticShape() && product_type.getNumElements() != m * k)
      return failure();
    llvm::StringRef activation = MapFusedActivationName(
        StringOr(op, "fused_activation_function", "NONE"));
    if (activation == "INVALID") return failure();

    Location location = op.getLoc();
    // New operations start here, after the last check. A cancelled transpose is bypassed, not
    // erased, since it may have other users.
    Value w = cancelled ? cancelled
                        : TransposeLastTwoDims(rewriter, filter, location);
    Value lhs = rewriter.create<ReshapeOp>(
        location, RankedTensorType::get({m, n}, input_type.getElementType()),
        input);
    Value product = rewriter.create<MatrixMultiplyOp>(
        location, RankedTensorType::get({m, k}, product_type.getElementType()),
        lhs, w,
        /*transpose_rhs=*/false);
    // The multiply yields [m, k]; this gives the product the dimensions of the declared result,
    // which may have a different rank.
    product = rewriter.create<ReshapeOp>(location, product_type, product);
    // With no bias and no activation the rescaling would have nothing to do. A none bias also
    // means product_type is still result_type, so the product can replace the result as it is.
    if (activation == "NONE" && llvm::isa<NoneType>(bias.getType())) {
      ReplaceFirstResult(rewriter, op, product);
      return success();
    }
    // The rescaling adds the bias, applies the activation and takes the product from its
    // intermediate type to the declared result type.
    auto rescaling = rewriter.create<RescalingOp>(
        location, result_type, product, bias,
        /*preprocessing_function=*/nullptr, rewriter.getF32ArrayAttr({}),
        rewriter.getStringAttr("NONE"),
        FlexibleActivationFunctionAttr::get(
            rewriter.getContext(), rewriter.getStringAttr(activation)));
    ReplaceFirstResult(rewriter, op, rescaling.getResult());
    return success();
  }
};

}  // namespace

// A single pattern covers the shuffled form and the three cases, which fixes the order they are
// tried in without relying on pattern benefits.
void AddFullyConnectedPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeFullyConnected>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
