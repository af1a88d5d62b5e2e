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

// The element types of float mode. Both cell patterns test the data input with it once and then
// hold their other operands to the same kind through IsCellOperand.
bool IsFloat(Type element) {
  return element.isBF16() || element.isF16() || element.isF32() ||
         element.isF64();
}

// The cast asserts on a none type, so an optional operand has to pass IsNone before it comes here.
Type ElementOf(Value value) {
  return llvm::cast<ShapedType>(value.getType()).getElementType();
}

// Whether QuantizedRangeType can give `element` a range: anything but a
// per-tensor quantized type whose storage is not 8 or 16 bits wide.
bool IsRangeableElement(Type element) {
  // A per-axis quantized type does not match this cast and counts as rangeable, like a float:
  // QuantizedRangeType hands both back unchanged.
  auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element);
  if (!quantized) return true;
  // These are the two widths QuantizedRangeType can tell apart. It would handle a 32-bit storage
  // as if it were 16-bit, so this test has to run before any type reaches it.
  const unsigned width = quantized.getStorageTypeIntegralWidth();
  return width == 8 || width == 16;
}

// Needs a shaped type, or the cast asserts; the basic cell therefore tests its result types for
// TensorType first.
bool HasRangeableStorage(Type type) {
  return IsRangeableElement(llvm::cast<ShapedType>(type).getElementType());
}

// `type` with its per-tensor quantization replaced by the one of the real
// range [low, 1.0]; other element types unchanged. A signed type's zero
// point is moved from the unsigned range by inverting its top storage bit.
Type QuantizedRangeType(Type type, float low) {
  auto shaped = llvm::cast<ShapedType>(type);
  auto quantized =
      llvm::dyn_cast<quant::UniformQuantizedType>(shaped.getElementType());
  // Float types leave here, so the cell patterns can ask for a range in both modes without
  // branching on the mode.
  if (!quantized) return type;
  const unsigned width = quantized.getStorageTypeIntegralWidth();
  const korvex::model::QuantizationParams params =
      korvex::model::ComputeScalingFactorsForIndex(width == 8 ? 0 : 1, low,
                                                   1.0);
  int64_t zero_point = params.zero_point;
  // For 8 bits half is 128. An unsigned zero point of 0 becomes 128 and then -128, 127 becomes 255
  // and then -1, 128 becomes 0, and 255 becomes 127.
  if (quantized.isSigned()) {
    // The inverted bit read as the storage's sign: zero point - 2^(w-1).
    const int64_t half = int64_t{1} << (width - 1);
    zero_point ^= half;
    if (zero_point >= half) zero_point -= 2 * half;
  }
  // Only the scale and zero point change. Shape, storage type, storage bounds and expressed type
  // are carried over, so the new type stays as wide as the old one.
  return shaped.clone(quant::UniformQuantizedType::get(
      quantized.getFlags(), quantized.getStorageType(),
      quantized.getExpressedType(), params.scale, zero_point,
      quantized.getStorageTypeMin(), quantized.getStorageTypeMax()));
}

// Static tensors of the mode's element kind: float, or per-tensor
// quantized.
bool IsCellOperand(Value value, bool float_mode) {
  // A none value fails this cast and is rejected, so a caller that allows absent operands must
  // test IsNone first. In quantized mode per-axis types are rejected too, being a different type
  // class.
  auto type = llvm::dyn_cast<RankedTensorType>(value.getType());
  if (!type || !type.hasStaticShape()) return false;
  return float_mode
             ? IsFloat(type.getElementType())
             : llvm::isa<quant::UniformQuantizedType>(type.getElementType());
}

// An absent optional operand is a real value of none type, not a null Value, so its type can
// always be asked for.
bool IsNone(Value value) { return llvm::isa<NoneType>(value.getType()); }

// The constant's four quarters along dimension 0, consecutive in stored
// order: one per gate.
llvm::SmallVector<Value, 4> SplitGateConstant(PatternRewriter& rewriter,
                                              GenericConstantOp constant) {
  // Expects dense data, a rank of at least 1 and a first dimension divisible by 4. The function
  // checks none of this itself; the basic cell's matcher does so before calling it.
  auto data = llvm::cast<DenseElementsAttr>(constant.getValue());
  auto result_type = llvm::cast<ShapedType>(constant.getType());
  llvm::SmallVector<int64_t> shape(result_type.getShape());
  shape[0] /= 4;
  // Two types are needed because a quantized constant holds plain integers while its result has
  // the quantized element type: the attribute is built with the first, the operation with the
  // second.
  auto part_data_type = RankedTensorType::get(shape, data.getElementType());
  auto part_type = RankedTensorType::get(shape, result_type.getElementType());
  // Elements are stored in row-major order, so a quarter of dimension 0 is one contiguous run.
  // Weights of shape [8, 5] give four parts of shape [2, 5] with n = 10, and part 2 covers
  // elements 20 to 29.
  const int64_t n = data.getNumElements() / 4;
  llvm::SmallVector<Value, 4> parts;
  // Generic over the vector type, since integer and float data come out as APInt and APFloat. Both
  // are expanded to a full vector first, so a splat constant can be cut at k * n like any other.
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

// The activation is fused into the layer, so the caller has to pass a result type whose range fits
// the activated value. An absent bias is passed as a value of none type.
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

// The activation applies to the result of the element-wise operation, so `type` describes the
// activated value and not the raw sum or product.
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
  // Tanh can be fused, so the result directly takes the range [-1, 1].
  if (k == 1)
    return CreateFullyConnected(rewriter, location,
                                QuantizedRangeType(state_type, -1.0f), x,
                                weights, bias, "TANH")
        ->getResult(0);
  // The sum before the logistic is f32 whatever the state type is, so no quantized range has to be
  // chosen for it. Only the logistic's result is given the range [0, 1].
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

  // Every check that can return failure comes before the first create, because a pattern that
  // reports failure must leave the IR as it found it. A new condition belongs above the
  // concatenation.
  LogicalResult matchAndRewrite(tfl::BasicLstmOp op,
                                PatternRewriter& rewriter) const override {
    if (op->getNumOperands() != 5 || op->getNumResults() != 4) return failure();
    Value data = op->getOperand(0);
    Value prev_activ = op->getOperand(1);
    Value weights = op->getOperand(2);
    Value biases = op->getOperand(3);
    Value prev_state = op->getOperand(4);
    // Must precede ElementOf below, whose cast asserts on a none type. All five operands are
    // mandatory for this cell.
    for (Value value : {data, prev_activ, weights, biases, prev_state})
      if (IsNone(value)) return failure();
    const bool float_mode = IsFloat(ElementOf(data));
    for (Value value : op->getOperands())
      if (!IsCellOperand(value, float_mode)) return failure();
    auto weights_type = llvm::cast<RankedTensorType>(weights.getType());
    auto biases_type = llvm::cast<RankedTensorType>(biases.getType());
    // The rank tests come first because a rank 0 type has no dimension 0 to ask for. The division
    // by 4 in SplitGateConstant relies on the remainder tests.
    if (weights_type.getRank() == 0 || biases_type.getRank() == 0 ||
        weights_type.getDimSize(0) % 4 != 0 ||
        biases_type.getDimSize(0) % 4 != 0)
      return failure();
    // The weights and biases are cut into gates at compile time, which is only possible when both
    // are constants with dense data.
    GenericConstantOp weights_constant = GetGenericConstant(weights);
    GenericConstantOp biases_constant = GetGenericConstant(biases);
    if (!weights_constant || !biases_constant ||
        !llvm::isa<DenseElementsAttr>(weights_constant.getValue()) ||
        !llvm::isa<DenseElementsAttr>(biases_constant.getValue()))
      return failure();
    // The rewrite produces values for results 0 and 1 only. A reader of result 2 or 3 would be
    // left without a definition once the operation is erased.
    if (!op->getResult(2).use_empty() || !op->getResult(3).use_empty())
      return failure();

    // What the concatenation and the element-wise operations need of the
    // model's shapes and types, so that the rewrite cannot build an
    // operation that fails to verify.
    auto data_type = llvm::cast<RankedTensorType>(data.getType());
    auto activ_type = llvm::cast<RankedTensorType>(prev_activ.getType());
    // The two tensors are joined along the last dimension, so the rank and all the leading
    // dimensions have to agree while the last ones may differ.
    if (data_type.getRank() == 0 ||
        activ_type.getRank() != data_type.getRank() ||
        data_type.getShape().drop_back() != activ_type.getShape().drop_back())
      return failure();
    Type state_type = prev_state.getType();
    Type activ_output_type = op->getResult(0).getType();
    Type state_output_type = op->getResult(1).getType();
    // The gates are typed after the previous state and the products after the new state, so both
    // must have a range QuantizedRangeType can give.
    if (!llvm::isa<TensorType>(activ_output_type) ||
        !llvm::isa<TensorType>(state_output_type) ||
        !HasRangeableStorage(state_type) ||
        !HasRangeableStorage(state_output_type))
      return failure();

    Location location = op.getLoc();
    llvm::SmallVector<int64_t> concat_shape(data_type.getShape());
    // Data of shape [1, 3] and an activation of shape [1, 4] give [1, 7]; the axis -1 passed below
    // is that last dimension.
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
    // The quarters are, in order, the input gate, the candidate, the forget gate and the output
    // gate, as their use in the products below shows. The full cell orders its gates differently.
    for (int k = 0; k < 4; ++k)
      gates.push_back(
          MakeBasicLstmGate(rewriter, state_type, x, w[k], b[k], k));

    // The range [-1, 1] holds both values given this type: a gate in [0, 1] times a candidate in
    // [-1, 1], and the tanh of the new state.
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
    // The uses are moved one result at a time because replaceOp would want a value for all four
    // results. The erase must come last, when no use is left.
    rewriter.replaceAllUsesWith(op->getResult(0), o);
    rewriter.replaceAllUsesWith(op->getResult(1), c);
    rewriter.eraseOp(op);
    return success();
  }
};

// One gate of the full cell: its operand positions, activation and the
// low end of its activated range.
struct GateSpec {
  // The integers are operand positions of tfl.lstm, not sizes or offsets into a constant.
  int input_weights;
  int recurrent_weights;
  // Without a value the gate has no peephole position at all. With one, the operand found there
  // may still be of none type, so both have to be tested.
  std::optional<int> peephole;
  int bias;
  int coefficients;
  llvm::StringRef activation;
  // Passed to QuantizedRangeType, whose upper end is fixed at 1.0: 0 for a logistic gate, -1 for
  // the tanh candidate.
  float low;
  // Name of the type attribute that gives the element type of the gate's fully connected results.
  // When the operation lacks it, the element type of the cell's result is used.
  llvm::StringRef intermediate;
};

// Operand positions that belong to no single gate, plus the two coefficient positions the matcher
// names directly: 21 decides whether the cell is layer-normalised, 23 ends the coefficient range
// and supplies an element type.
constexpr int kInput = 0;
constexpr int kActivationState = 18;
constexpr int kCellState = 19;
constexpr int kProjectionWeights = 16;
constexpr int kProjectionBias = 17;
constexpr int kForgetCoefficients = 21;
constexpr int kOutputCoefficients = 23;

const GateSpec kInputGate = {
    1, 5, 9, 12, 20, "LOGISTIC", 0.0f, "input_to_input_intermediate"};
const GateSpec kForgetGate = {
    2, 6, 10, 13, 21, "LOGISTIC", 0.0f, "input_to_forget_intermediate"};
const GateSpec kCellGate = {
    3, 7, std::nullopt, 14, 22, "TANH", -1.0f, "input_to_cell_intermediate"};
// The peephole positions are 9, 10 and 11 because the candidate has none; position 12 is already
// the input gate's bias.
const GateSpec kOutputGate = {
    4, 8, 11, 15, 23, "LOGISTIC", 0.0f, "input_to_output_intermediate"};

// The layer-norm coefficients as floats: dequantized, or read as they
// are; none for an absent operand or one of another kind.
llvm::SmallVector<float> ReadLayerNormCoefficients(Value value) {
  // Returned empty for whatever cannot be read. The caller compares the count with the size of the
  // cell state, so an empty list makes a non-empty cell fail to match.
  llvm::SmallVector<float> coefficients;
  if (IsNone(value)) return coefficients;
  Type element = ElementOf(value);
  if (auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element)) {
    DenseIntElementsAttr data;
    if (!matchPattern(value, m_Constant(&data))) return coefficients;
    const float scale = static_cast<float>(quantized.getScale());
    // With scale 0.5 and zero point 2, the stored byte 0xFE is -2 when signed and gives (-2 - 2) *
    // 0.5 = -2; unsigned it is 254 and gives 126. The sign therefore has to come from the
    // quantized type.
    for (const llvm::APInt& v : data.getValues<llvm::APInt>()) {
      const int64_t stored =
          quantized.isSigned() ? v.getSExtValue() : v.getZExtValue();
      coefficients.push_back(
          static_cast<float>(stored - quantized.getZeroPoint()) * scale);
    }
  } else if (IsFloat(element)) {
    DenseFPElementsAttr data;
    if (!matchPattern(value, m_Constant(&data))) return coefficients;
    for (const llvm::APFloat& v : data.getValues<llvm::APFloat>()) {
      // Copied because convert works in place. The conversion lets every float width be read by
      // convertToFloat; an f64 coefficient is rounded to the nearest float and the loss is
      // ignored.
      llvm::APFloat f = v;
      bool lost = false;
      f.convert(llvm::APFloat::IEEEsingle(), llvm::APFloat::rmNearestTiesToEven,
                &lost);
      coefficients.push_back(f.convertToFloat());
    }
  }
  return coefficients;
}

// A gate bias rescaled for layer normalisation: b / c, and for a quantized
// bias b * 2^-10 / c truncated to an integer. Null when a coefficient is
// 0 or not finite, or a quotient leaves the int32 range: the conversion
// would be undefined.
DenseElementsAttr ScaledGateBias(Value bias,
                                 llvm::ArrayRef<float> coefficients) {
  // Tested for both kinds of bias, before any division. The caller must also have made sure that
  // there are as many coefficients as bias elements, since the loops below index them without a
  // bound check.
  for (float c : coefficients)
    if (c == 0.0f || !std::isfinite(c)) return nullptr;
  auto type = llvm::cast<ShapedType>(bias.getType());
  if (llvm::isa<quant::UniformQuantizedType>(type.getElementType())) {
    DenseIntElementsAttr data;
    if (!matchPattern(bias, m_Constant(&data)) ||
        !data.getElementType().isInteger(32))
      return nullptr;
    llvm::SmallVector<int32_t> values;
    int64_t k = 0;
    for (const llvm::APInt& b : data.getValues<llvm::APInt>()) {
      // A stored 3000 with coefficient 1 gives about 2.93 and is kept as 2; -3000 gives -2, as the
      // cast truncates toward zero. With coefficient 0.5, a stored 2048 becomes 4.
      const float q =
          static_cast<float>(b.getSExtValue()) * 0x1p-10f / coefficients[k++];
      // The lower bound is the first float below -2^31, so -2^31 itself passes, while 2^31 does
      // not. A quotient that overflowed to infinity through a tiny coefficient is caught here as
      // well.
      if (!(q > -2147483904.0f && q < 2147483648.0f)) return nullptr;
      values.push_back(static_cast<int32_t>(q));
    }
    // The result is a plain i32 tensor without quantization; build_gate declares its bias constant
    // with the same type.
    return DenseElementsAttr::get(
        RankedTensorType::get(data.getType().getShape(),
                              IntegerType::get(bias.getContext(), 32)),
        llvm::ArrayRef<int32_t>(values));
  }
  DenseFPElementsAttr data;
  if (!matchPattern(bias, m_Constant(&data))) return nullptr;
  // The division is done in f32, then the quotient is rounded back to the bias's own float type,
  // so the constant keeps its declared type.
  const llvm::fltSemantics& semantics =
      llvm::cast<FloatType>(type.getElementType()).getFloatSemantics();
  llvm::SmallVector<llvm::APFloat> values;
  int64_t k = 0;
  for (const llvm::APFloat& b : data.getValues<llvm::APFloat>()) {
    llvm::APFloat f = b;
    bool lost = false;
    f.convert(llvm::APFloat::IEEEsingle(), llvm::APFloat::rmNearestTiesToEven,
              &lost);
    llvm::APFloat q(f.convertToFloat() / coefficients[k++]);
    q.convert(semantics, llvm::APFloat::rmNearestTiesToEven, &lost);
    values.push_back(q);
  }
  return DenseElementsAttr::get(type, values);
}

// Uses of `old_value` from `anchor` on in its block now read `new_value`;
// earlier ones, and those in other blocks, keep the old value.
void ReplaceLaterUses(PatternRewriter& rewriter, Value old_value,
                      Value new_value, Operation* anchor) {
  // Setting a use unlinks it from the list being walked, hence the early-increment range.
  for (OpOperand& use : llvm::make_early_inc_range(old_value.getUses())) {
    Operation* user = use.getOwner();
    // The block test has to come first, because isBeforeInBlock may only compare operations of one
    // block. The anchor does not count as before itself, so its own uses are replaced too.
    if (user->getBlock() != anchor->getBlock() || user->isBeforeInBlock(anchor))
      continue;
    // Going through the rewriter tells the greedy driver that the user changed.
    rewriter.modifyOpInPlace(user, [&] { use.set(new_value); });
  }
}

// `type`'s shape when it is static, else unranked, with `element`.
Type WithElement(Type type, Type element) {
  // A partly dynamic shape is dropped altogether, not kept with its known dimensions.
  auto ranked = llvm::dyn_cast<RankedTensorType>(type);
  if (ranked && ranked.hasStaticShape())
    return RankedTensorType::get(ranked.getShape(), element);
  return UnrankedTensorType::get(element);
}

// One step of the full cell, with optional peepholes and layer
// normalisation and a final projection:
//   gate_k = act_k(X W_k + H R_k (+ P_k * c) (+ b_k)), with layer
//   normalisation act_k(coeff_k * normalize(sum_k) + b_k);
//   c' = i * g + f * c; h' = projection(o * tanh(c')).
class LegalizeLstm : public OpRewritePattern<tfl::LstmOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  // As in the basic cell, the IR is only touched once nothing can fail any more: even the rescaled
  // biases are computed up front, and the first create is the shared none value.
  LogicalResult matchAndRewrite(tfl::LstmOp op,
                                PatternRewriter& rewriter) const override {
    if (op->getNumOperands() != 24 || op->getNumResults() != 1 ||
        !llvm::isa<TensorType>(op->getResult(0).getType()))
      return failure();
    auto operand = [&](int i) { return op->getOperand(i); };
    // The input is the one operand that may be unranked or have dynamic dimensions; the loop below
    // starts at 1 and holds the others to static shapes. The types built from the input have an
    // unranked form for that case.
    auto input_type = llvm::dyn_cast<TensorType>(operand(kInput).getType());
    if (!input_type) return failure();
    const bool float_mode = IsFloat(input_type.getElementType());
    for (int i = 1; i < 24; ++i)
      if (!IsNone(operand(i)) && !IsCellOperand(operand(i), float_mode))
        return failure();
    if (input_type.hasRank() && input_type.getRank() < 2) return failure();
    for (int i : {kInputGate.bias, kCellGate.bias, kForgetGate.bias,
                  kOutputGate.bias}) {
      DenseElementsAttr data;
      if (!matchPattern(operand(i), m_Constant(&data))) return failure();
    }
    // The forget gate's coefficients alone decide the mode. Once they are present, the
    // coefficients of all four gates must be constants, so a cell with only some of them is not
    // matched.
    const bool layer_norm = !IsNone(operand(kForgetCoefficients));
    if (layer_norm) {
      for (int i = 20; i <= kOutputCoefficients; ++i) {
        DenseElementsAttr data;
        if (!matchPattern(operand(i), m_Constant(&data))) return failure();
      }
    }
    // The states and the weight matrices the gates are built from.
    Value h = operand(kActivationState);
    Value cs = operand(kCellState);
    if (IsNone(h) || IsNone(cs) || !HasRangeableStorage(cs.getType()))
      return failure();
    // Absent operands got through the loop above, so the required ones are tested again here. Rank
    // 2 matters because dimension 0 of the weights becomes the column count of the gate.
    for (const GateSpec* gate :
         {&kInputGate, &kForgetGate, &kCellGate, &kOutputGate})
      for (int i : {gate->input_weights, gate->recurrent_weights})
        if (IsNone(operand(i)) ||
            llvm::cast<ShapedType>(operand(i).getType()).getRank() != 2)
          return failure();

    // Counts the whole state, batch included. A state of shape [2, 16] has 32 elements, so 16
    // coefficients per gate do not match it and such a layer-normalised cell stays tfl.
    const int64_t cell_count =
        llvm::cast<ShapedType>(cs.getType()).getNumElements();
    llvm::SmallVector<llvm::SmallVector<float>, 4> coefficients(4);
    llvm::SmallVector<DenseElementsAttr, 4> scaled_biases(4);
    // The index into this array also selects the entry in `coefficients` and `scaled_biases` and
    // the argument of build_gate: 0 input, 1 forget, 2 candidate, 3 output.
    const GateSpec* gates[] = {&kInputGate, &kForgetGate, &kCellGate,
                               &kOutputGate};
    if (layer_norm) {
      for (int k = 0; k < 4; ++k) {
        coefficients[k] =
            ReadLayerNormCoefficients(operand(gates[k]->coefficients));
        const int64_t bias_count =
            llvm::cast<ShapedType>(operand(gates[k]->bias).getType())
                .getNumElements();
        const int64_t count = static_cast<int64_t>(coefficients[k].size());
        if (count != cell_count || count != bias_count) return failure();
        scaled_biases[k] =
            ScaledGateBias(operand(gates[k]->bias), coefficients[k]);
        if (!scaled_biases[k]) return failure();
      }
    }

    Location location = op.getLoc();
    Type result_type = op->getResult(0).getType();
    Type tc = cs.getType();
    const bool is_static = input_type.hasStaticShape();
    auto intermediate_element = [&](llvm::StringRef name) {
      if (auto attr = op->getAttrOfType<TypeAttr>(name))
        return GetElementTypeOrSelf(attr.getValue());
      return GetElementTypeOrSelf(result_type);
    };
    // An input of shape [1, 8] with weights of shape [16, 8] gives rows of shape [1, 16]. A
    // dynamic input gives an unranked type.
    auto rows_type = [&](int64_t columns, Type element) -> Type {
      if (is_static)
        return RankedTensorType::get({input_type.getDimSize(0), columns},
                                     element);
      return UnrankedTensorType::get(element);
    };
    Type tn;
    if (layer_norm)
      tn = rows_type(
          llvm::cast<ShapedType>(operand(kInputGate.input_weights).getType())
              .getDimSize(0),
          ElementOf(operand(kOutputCoefficients)));
    // Every type an activated gate value takes must have a range
    // QuantizedRangeType can give: a 32-bit intermediate, say, has none,
    // and the cell stays tfl.
    if (layer_norm &&
        !IsRangeableElement(ElementOf(operand(kOutputCoefficients))))
      return failure();
    // Only a gate with neither peephole nor layer normalisation activates its first sum, in the
    // intermediate type. The others take their range on the cell state's or the coefficients'
    // type, both tested above.
    for (const GateSpec* gate : gates) {
      const bool peephole = gate->peephole && !IsNone(operand(*gate->peephole));
      if (!peephole && !layer_norm &&
          !IsRangeableElement(intermediate_element(gate->intermediate)))
        return failure();
    }

    Value none = rewriter.create<ConstNoneOp>(location);
    // The cell state is a parameter because the gates look at different ones: the output gate
    // reads the new state, the rest the old one.
    auto build_gate = [&](int k, Value peephole_state) -> Value {
      const GateSpec& gate = *gates[k];
      Value bias = operand(gate.bias);
      // The bias moves from the fully connected layer to the rescaling and is divided by the
      // coefficient, since coeff * n + b equals coeff * (n + b / coeff). With coefficient 2 and
      // bias 6 it becomes 3, and 2 * (n + 3) is 2n + 6.
      if (layer_norm)
        bias = rewriter.create<GenericConstantOp>(
            bias.getLoc(),
            llvm::isa<quant::QuantizedType>(ElementOf(bias))
                ? llvm::cast<ShapedType>(bias.getType())
                      .clone(rewriter.getI32Type())
                : bias.getType(),
            scaled_biases[k]);
      Value weights = operand(gate.input_weights);
      Type tf =
          rows_type(llvm::cast<ShapedType>(weights.getType()).getDimSize(0),
                    intermediate_element(gate.intermediate));
      Value a = CreateFullyConnected(rewriter, location, tf, operand(kInput),
                                     weights, layer_norm ? none : bias, "NONE")
                    ->getResult(0);
      // Takes no bias, as the gate's bias must enter the sum only once.
      Value r =
          CreateFullyConnected(rewriter, location, tf, h,
                               operand(gate.recurrent_weights), none, "NONE")
              ->getResult(0);
      const bool peephole = gate.peephole && !IsNone(operand(*gate.peephole));
      // The activation belongs to the last step of the gate: this sum, the peephole sum, or the
      // rescaling under layer normalisation. Applying it earlier as well would activate the value
      // twice.
      const bool activate_sum = !peephole && !layer_norm;
      Value sum = CreateCwise(
          rewriter, location,
          activate_sum ? QuantizedRangeType(tf, gate.low) : tf, a, r, "ADD",
          activate_sum ? gate.activation : llvm::StringRef("NONE"));
      if (peephole) {
        Value p = CreateCwise(rewriter, location, tc, operand(*gate.peephole),
                              peephole_state, "MULTIPLY", "NONE");
        sum = CreateCwise(
            rewriter, location, QuantizedRangeType(tc, gate.low), sum, p, "ADD",
            layer_norm ? llvm::StringRef("NONE") : gate.activation);
      }
      if (!layer_norm) return sum;
      // Keeps the shape of the sum when it is static but switches to the element type of the
      // gate's coefficients.
      Value normalized = rewriter.create<NormalizationOp>(
          location,
          WithElement(sum.getType(), ElementOf(operand(gate.coefficients))),
          sum, rewriter.getStringAttr("RECIPROCAL_SQRT"),
          rewriter.getStringAttr("LAYER"), /*epsilon=*/nullptr,
          /*alpha=*/nullptr, rewriter.getF32FloatAttr(1.0f));
      // The coefficients become the output scales, so this one operation applies scale, bias and
      // activation.
      return rewriter.create<RescalingOp>(
          location, QuantizedRangeType(tn, gate.low), normalized, bias,
          /*preprocessing_function=*/nullptr,
          rewriter.getF32ArrayAttr(coefficients[k]),
          rewriter.getStringAttr("NONE"),
          FlexibleActivationFunctionAttr::get(
              rewriter.getContext(), rewriter.getStringAttr(gate.activation)));
    };
    Value i = build_gate(0, cs);
    Value f = build_gate(1, cs);
    Value g = build_gate(2, cs);
    Type tanh_type = QuantizedRangeType(tc, -1.0f);
    Value m1 =
        CreateCwise(rewriter, location, tanh_type, i, g, "MULTIPLY", "NONE");
    Value m2 = CreateCwise(rewriter, location, tc, f, cs, "MULTIPLY", "NONE");
    Value c = CreateCwise(rewriter, location, tc, m1, m2, "ADD", "NONE");
    // Built only now because its peephole reads the new cell state, which the three other gates
    // are needed to compute.
    Value o = build_gate(3, c);
    // tanh(c') recomputed from the two products, not read from c'.
    Value th =
        CreateCwise(rewriter, location, tanh_type, m1, m2, "ADD", "TANH");
    Value hn = CreateCwise(
        rewriter, location,
        WithElement(o.getType(), intermediate_element(
                                     "effective_hidden_scale_intermediate")),
        o, th, "MULTIPLY", "NONE");
    // Created last on purpose: it serves as the anchor below, and every new operation that reads
    // the old states lies before it. An earlier anchor would make some of them read values that
    // depend on their own results.
    Operation* y = CreateFullyConnected(rewriter, location, result_type, hn,
                                        operand(kProjectionWeights),
                                        operand(kProjectionBias), "NONE");
    rewriter.replaceOp(op, y->getResults());
    // The states' later readers, the return of the updated state among
    // them, see the new states; the new operations read the old ones.
    ReplaceLaterUses(rewriter, h, y->getResult(0), y);
    // The operation has a single result, the projected activation, so the new cell state reaches
    // the code after it only through this redirection.
    ReplaceLaterUses(rewriter, cs, c, y);
    return success();
  }
};

}  // namespace

// The rewritten gates are still tfl fully connected and logistic operations, so they remain tfl
// unless other patterns of the same run take them.
void AddBasicLstmPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeBasicLstm>(patterns.getContext());
}

// This cell puts its activations into cwise and rescaling operations, so only its fully connected
// layers are left for another pattern.
void AddLstmPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeLstm>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
