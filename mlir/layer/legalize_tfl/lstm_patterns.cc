// The LSTM cells are unrolled into fully connected gates, which the fully
// connected pattern then takes, and element-wise vtl operations for the
// cell update.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/Matchers.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/rules_support.h"
#include "model/numeric/scaling_factors.h"

namespace mlir::veltran_layer {
namespace {

bool IsFloat(Type element) {
  return element.isBF16() || element.isF16() || element.isF32() ||
         element.isF64();
}

Type ElementOf(Value value) {
  return llvm::cast<ShapedType>(value.getType()).getElementType();
}

// Whether a quantized type is one QuantizedRangeType can give a range:
// per-tensor, with 8- or 16-bit storage.
bool HasRangeableStorage(Type type) {
  auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(
      llvm::cast<ShapedType>(type).getElementType());
  if (!quantized) return true;
  const unsigned width = quantized.getStorageTypeIntegralWidth();
  return width == 8 || width == 16;
}

// `type` with its per-tensor quantization replaced by the one of the real
// range [low, 1.0]; other element types unchanged. A signed type's zero
// point is moved from the unsigned range by inverting its top storage bit.
Type QuantizedRangeType(Type type, float low) {
  auto shaped = llvm::cast<ShapedType>(type);
  auto quantized =
      llvm::dyn_cast<quant::UniformQuantizedType>(shaped.getElementType());
  if (!quantized) return type;
  const unsigned width = quantized.getStorageTypeIntegralWidth();
  const korvex::model::QuantizationParams params =
      korvex::model::ComputeScalingFactorsForIndex(width == 8 ? 0 : 1, low,
                                                   1.0);
  int64_t zero_point = params.zero_point;
  if (quantized.isSigned()) {
    // The inverted bit read as the storage's sign: zero point - 2^(w-1).
    const int64_t half = int64_t{1} << (width - 1);
    zero_point ^= half;
    if (zero_point >= half) zero_point -= 2 * half;
  }
  return shaped.clone(quant::UniformQuantizedType::get(
      quantized.getFlags(), quantized.getStorageType(),
      quantized.getExpressedType(), params.scale, zero_point,
      quantized.getStorageTypeMin(), quantized.getStorageTypeMax()));
}

// Static tensors of the mode's element kind: float, or per-tensor
// quantized.
bool IsCellOperand(Value value, bool float_mode) {
  auto type = llvm::dyn_cast<RankedTensorType>(value.getType());
  if (!type || !type.hasStaticShape()) return false;
  return float_mode
             ? IsFloat(type.getElementType())
             : llvm::isa<quant::UniformQuantizedType>(type.getElementType());
}

bool IsNone(Value value) { return llvm::isa<NoneType>(value.getType()); }

// The constant's four quarters along dimension 0, consecutive in stored
// order: one per gate.
llvm::SmallVector<Value, 4> SplitGateConstant(PatternRewriter& rewriter,
                                              GenericConstantOp constant) {
  auto data = llvm::cast<DenseElementsAttr>(constant.getValue());
  auto result_type = llvm::cast<ShapedType>(constant.getType());
  llvm::SmallVector<int64_t> shape(result_type.getShape());
  shape[0] /= 4;
  auto part_data_type = RankedTensorType::get(shape, data.getElementType());
  auto part_type = RankedTensorType::get(shape, result_type.getElementType());
  const int64_t n = data.getNumElements() / 4;
  llvm::SmallVector<Value, 4> parts;
  auto take = [&](auto values) {
    for (int64_t k = 0; k < 4; ++k) {
      auto begin = values.begin() + k * n;
      llvm::SmallVector<typename decltype(values)::value_type> part(begin,
                                                                    begin + n);
      parts.push_back(rewriter.create<GenericConstantOp>(
          constant.getLoc(), part_type,
          DenseElementsAttr::get(part_data_type, part)));
    }
  };
  if (data.getElementType().isIntOrIndex())
    take(llvm::to_vector(data.getValues<llvm::APInt>()));
  else
    take(llvm::to_vector(data.getValues<llvm::APFloat>()));
  return parts;
}

Operation* CreateFullyConnected(PatternRewriter& rewriter, Location location,
                                Type type, Value input, Value filter,
                                Value bias, llvm::StringRef activation) {
  auto op = rewriter.create<tfl::FullyConnectedOp>(
      location, type, ValueRange{input, filter, bias},
      llvm::ArrayRef<NamedAttribute>{});
  op->setAttr("fused_activation_function", rewriter.getStringAttr(activation));
  op->setAttr("weights_format", rewriter.getStringAttr("DEFAULT"));
  op->setAttr("keep_num_dims", rewriter.getBoolAttr(false));
  return op;
}

Value CreateCwise(PatternRewriter& rewriter, Location location, Type type,
                  Value lhs, Value rhs, llvm::StringRef op_type,
                  llvm::StringRef activation) {
  return rewriter.create<CwiseOp>(location, type, lhs, rhs,
                                  rewriter.getStringAttr(op_type),
                                  rewriter.getStringAttr(activation));
}

// Gate 1 (the candidate) is a tanh fully connected layer; the others a
// float fully connected layer followed by a logistic.
Value MakeBasicLstmGate(PatternRewriter& rewriter, Type state_type, Value x,
                        Value weights, Value bias, int k) {
  Location location = x.getLoc();
  if (k == 1)
    return CreateFullyConnected(rewriter, location,
                                QuantizedRangeType(state_type, -1.0f), x,
                                weights, bias, "TANH")
        ->getResult(0);
  auto float_type =
      llvm::cast<ShapedType>(state_type).clone(rewriter.getF32Type());
  Value sum = CreateFullyConnected(rewriter, location, float_type, x, weights,
                                   bias, "NONE")
                  ->getResult(0);
  return rewriter.create<tfl::LogisticOp>(
      location, QuantizedRangeType(state_type, 0.0f), sum);
}

// c' = i * g + f * c and h' = o * tanh(c'), the gates from the
// concatenation of the input and the previous activation.
class LegalizeBasicLstm : public OpRewritePattern<tfl::BasicLstmOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::BasicLstmOp op,
                                PatternRewriter& rewriter) const override {
    if (op->getNumOperands() != 5 || op->getNumResults() != 4) return failure();
    Value data = op->getOperand(0);
    Value prev_activ = op->getOperand(1);
    Value weights = op->getOperand(2);
    Value biases = op->getOperand(3);
    Value prev_state = op->getOperand(4);
    for (Value value : {data, prev_activ, weights, biases, prev_state})
      if (IsNone(value)) return failure();
    const bool float_mode = IsFloat(ElementOf(data));
    for (Value value : op->getOperands())
      if (!IsCellOperand(value, float_mode)) return failure();
    auto weights_type = llvm::cast<RankedTensorType>(weights.getType());
    auto biases_type = llvm::cast<RankedTensorType>(biases.getType());
    if (weights_type.getRank() == 0 || biases_type.getRank() == 0 ||
        weights_type.getDimSize(0) % 4 != 0 ||
        biases_type.getDimSize(0) % 4 != 0)
      return failure();
    GenericConstantOp weights_constant = GetGenericConstant(weights);
    GenericConstantOp biases_constant = GetGenericConstant(biases);
    if (!weights_constant || !biases_constant ||
        !llvm::isa<DenseElementsAttr>(weights_constant.getValue()) ||
        !llvm::isa<DenseElementsAttr>(biases_constant.getValue()))
      return failure();
    if (!op->getResult(2).use_empty() || !op->getResult(3).use_empty())
      return failure();

    // What the concatenation and the element-wise operations need of the
    // model's shapes and types, so that the rewrite cannot build an
    // operation that fails to verify.
    auto data_type = llvm::cast<RankedTensorType>(data.getType());
    auto activ_type = llvm::cast<RankedTensorType>(prev_activ.getType());
    if (data_type.getRank() == 0 ||
        activ_type.getRank() != data_type.getRank() ||
        data_type.getShape().drop_back() != activ_type.getShape().drop_back())
      return failure();
    Type state_type = prev_state.getType();
    Type activ_output_type = op->getResult(0).getType();
    Type state_output_type = op->getResult(1).getType();
    if (!llvm::isa<TensorType>(activ_output_type) ||
        !llvm::isa<TensorType>(state_output_type) ||
        !HasRangeableStorage(state_type) ||
        !HasRangeableStorage(state_output_type))
      return failure();

    Location location = op.getLoc();
    llvm::SmallVector<int64_t> concat_shape(data_type.getShape());
    concat_shape.back() += activ_type.getShape().back();
    Value x = rewriter.create<ConcatenationOp>(
        location,
        RankedTensorType::get(concat_shape, data_type.getElementType()),
        ValueRange{data, prev_activ}, rewriter.getI32IntegerAttr(-1));
    llvm::SmallVector<Value, 4> w =
        SplitGateConstant(rewriter, weights_constant);
    llvm::SmallVector<Value, 4> b =
        SplitGateConstant(rewriter, biases_constant);
    llvm::SmallVector<Value, 4> gates;
    for (int k = 0; k < 4; ++k)
      gates.push_back(
          MakeBasicLstmGate(rewriter, state_type, x, w[k], b[k], k));

    Type tanh_type = QuantizedRangeType(state_output_type, -1.0f);
    Value m1 = CreateCwise(rewriter, location, tanh_type, gates[0], gates[1],
                           "MULTIPLY", "NONE");
    Value m2 = CreateCwise(rewriter, location, state_output_type, gates[2],
                           prev_state, "MULTIPLY", "NONE");
    Value c = CreateCwise(rewriter, location, state_output_type, m1, m2, "ADD",
                          "NONE");
    // tanh(c') recomputed from the two products, not read from c'.
    Value h = CreateCwise(rewriter, location, tanh_type, m1, m2, "ADD", "TANH");
    Value o = CreateCwise(rewriter, location, activ_output_type, gates[3], h,
                          "MULTIPLY", "NONE");
    rewriter.replaceAllUsesWith(op->getResult(0), o);
    rewriter.replaceAllUsesWith(op->getResult(1), c);
    rewriter.eraseOp(op);
    return success();
  }
};

// Not written yet: never matches.
struct LegalizeLstm : OpRewritePattern<tfl::LstmOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::LstmOp, PatternRewriter&) const override {
    return failure();
  }
};

}  // namespace

void AddBasicLstmPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeBasicLstm>(patterns.getContext());
}

void AddLstmPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeLstm>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
