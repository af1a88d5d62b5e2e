/*
 * Narrows a function by listing the operations present at the start, declaring which forms are
 * legal, and letting a full dialect conversion rewrite what is not. TruncateFloatsInFunction
 * settles the final signature first, because the legality rules and the return pattern both hold
 * it. The patterns rebuild operations on their operands' replacements and call CastValueToType
 * where a replacement's type differs from the one needed. The starting set is shared state: some
 * operations look legal by type alone yet must be rebuilt once, and only their absence from that
 * set marks the rebuilt ones as done.
 */
#include "mlir/layer/transforms/float_truncation.h"

#include "llvm/ADT/DenseSet.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/layer/ir/shape_helpers.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_interfaces.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/trivial_rescaling.h"

namespace mlir::veltran_layer {

namespace {

bool IsWideFloat(Type type) { return type.isF32() || type.isF64(); }

// Narrower than IsFloatTensorType: f64 elements do not count. Shaped types other than tensors do,
// so a caller that needs a tensor has to test for that as well.
bool IsF32Tensor(Type type) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  return shaped && shaped.getElementType().isF32();
}

// Implementing the interface is not enough; the operation itself has to answer yes. The legality
// rules and the choice of arguments that stay f32 both rest on this answer.
bool KeepsFloatOperand(Operation* op) {
  auto keep = llvm::dyn_cast<KeepFloatOpInterface>(op);
  return keep && keep.KeepsFloatOperand();
}

// The none operation is made on first need, at the builder's insertion point, and reused by later
// casts. A holder should therefore serve a single rewrite: elsewhere its value might not dominate
// the new use.
Value NoneValue(NoneHolder& none, OpBuilder& builder) {
  if (!none.has_value())
    none = builder.create<ConstNoneOp>(builder.getUnknownLoc()).getResult();
  return *none;
}

Location LocationOf(Value value) {
  if (auto argument = llvm::dyn_cast<BlockArgument>(value))
    return argument.getOwner()->getParentOp()->getLoc();
  return value.getLoc();
}

// vtl.multinomial reads f32 whatever the target: its operands are brought
// back to f32.
class KeepFloatMultinomialPattern : public ConversionPattern {
 public:
  explicit KeepFloatMultinomialPattern(MLIRContext* context)
      : ConversionPattern(MultinomialOp::getOperationName(), /*benefit=*/1,
                          context) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    auto multinomial = llvm::cast<MultinomialOp>(op);
    NoneHolder none;
    llvm::SmallVector<Value, 2> wide;
    // The operands arrive as replacements, possibly bf16 by now, so the f32 type is built from the
    // replacement's shape. An operand that is still f32 passes through without a rescaling.
    for (Value operand : operands.take_front(2)) {
      wide.push_back(
          CastValueToType(operand,
                          CloneTensorTypeWithElementType(operand.getType(),
                                                         rewriter.getF32Type()),
                          none, rewriter));
    }
    rewriter.replaceOpWithNewOp<MultinomialOp>(
        op, multinomial.getType(), wide[0], wide[1],
        multinomial.getIsNormalizedAttr());
    return success();
  }
};

// Gives the function its truncated signature.
class TruncateFuncSignaturePattern : public ConversionPattern {
 public:
  TruncateFuncSignaturePattern(MLIRContext* context, TruncationTarget target,
                               const TypeConverter& converter)
      : ConversionPattern(func::FuncOp::getOperationName(), /*benefit=*/1,
                          context),
        target_(target),
        converter_(converter) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value>,
      ConversionPatternRewriter& rewriter) const override {
    auto function = llvm::cast<func::FuncOp>(op);
    TypeConverter::SignatureConversion conversion(function.getNumArguments());
    // Computed again here because the block conversion needs the per-argument record as well as
    // the type. The result has to equal the type the legality rule holds, which depends on the
    // arguments' users being the same as when that one was computed.
    FailureOr<FunctionType> type =
        ComputeTruncatedFunctionType(target_, function, conversion);
    if (failed(type)) return failure();
    rewriter.modifyOpInPlace(function, [&] { function.setType(*type); });
    // No converter: with one, the conversion would also stand a kept f32
    // argument in for its truncated type.
    llvm::SmallVector<Block*> blocks;
    // The blocks are collected first because applying a signature conversion replaces a block,
    // which would disturb a walk over the live block list.
    for (Block& block : function.getBody()) blocks.push_back(&block);
    rewriter.applySignatureConversion(blocks.front(), conversion,
                                      /*converter=*/nullptr);
    // Only the entry block follows the function signature and its kept f32 arguments. Later blocks
    // take the plain type rule, so an f32 argument there is truncated whatever uses it.
    for (Block* block : llvm::drop_begin(blocks)) {
      std::optional<TypeConverter::SignatureConversion> block_conversion =
          converter_.convertBlockSignature(block);
      if (!block_conversion) return failure();
      rewriter.applySignatureConversion(block, *block_conversion,
                                        /*converter=*/nullptr);
    }
    return success();
  }

 private:
  TruncationTarget target_;
  const TypeConverter& converter_;
};

// Brings returned values to the function's result types.
class CastReturnOperandsPattern : public ConversionPattern {
 public:
  CastReturnOperandsPattern(MLIRContext* context, FunctionType type)
      : ConversionPattern(func::ReturnOp::getOperationName(), /*benefit=*/1,
                          context),
        type_(type) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    if (operands.size() != type_.getNumResults()) return failure();
    NoneHolder none;
    llvm::SmallVector<Value> returned;
    // The last argument lifts the bias exception: a returned bias must also match the signature,
    // so with a bf16 result an f32 bias gets a rescaling to bf16.
    for (auto [operand, type] : llvm::zip(operands, type_.getResults()))
      returned.push_back(CastValueToType(operand, type, none, rewriter, false));
    rewriter.replaceOpWithNewOp<func::ReturnOp>(op, returned);
    return success();
  }

 private:
  FunctionType type_;
};

// A region terminator is rebuilt on the values that replace its operands:
// left in place it would still name the old, wider values, which the
// conversion cannot bring back without a cast of its own.
class RebuildYieldPattern : public ConversionPattern {
 public:
  RebuildYieldPattern(MLIRContext* context, const TypeConverter& converter)
      : ConversionPattern(YieldOp::getOperationName(), /*benefit=*/1, context),
        converter_(converter) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    NoneHolder none;
    llvm::SmallVector<Value> yielded;
    // The target comes from the original operand's type, not the replacement's. An f32 bias that
    // is yielded keeps f32 as its replacement, yet its original type asks for bf16 under kBfloat,
    // so it is cast to the truncated type.
    for (auto [operand, original] : llvm::zip(operands, op->getOperands())) {
      Type type = converter_.convertType(original.getType());
      if (!type) return failure();
      yielded.push_back(CastValueToType(operand, type, none, rewriter, false));
    }
    rewriter.replaceOpWithNewOp<YieldOp>(op, yielded);
    return success();
  }

 private:
  const TypeConverter& converter_;
};

// A trivial rescaling that was there before keeps its types; it is rebuilt
// on its input's replacement so that a truncated producer can feed it.
class RebuildTrivialRescalingPattern : public ConversionPattern {
 public:
  // Benefit 2 puts this ahead of the general rescaling pattern, which has benefit 1 and would
  // truncate the result type. A rescaling that is not trivial fails here and falls through to that
  // one.
  explicit RebuildTrivialRescalingPattern(MLIRContext* context)
      : ConversionPattern(RescalingOp::getOperationName(), /*benefit=*/2,
                          context) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    auto rescaling = llvm::cast<RescalingOp>(op);
    if (!IsTrivialRescaling(rescaling)) return failure();
    rewriter.replaceOpWithNewOp<RescalingOp>(
        op, rescaling.getType(), operands[0], operands[1],
        rescaling.getPreprocessingFunctionAttr(),
        rescaling.getOutputActivationPerZOutScalesAttr(),
        rescaling.getPerZOutScalesPaddingAttr(),
        rescaling.getActivationFunction());
    return success();
  }
};

void AddLegalityRules(ConversionTarget& target, FunctionType function_type,
                      const llvm::DenseSet<Operation*>& pre_existing) {
  // Legality by type would not do for a yield: each original one is rebuilt once, and its
  // replacement, absent from the set, is accepted.
  target.addDynamicallyLegalOp<YieldOp>(
      [&pre_existing](YieldOp op) { return !pre_existing.contains(op); });
  // Neither has a legal form, so a function in which one remains fails to convert.
  target.addIllegalOp<InputOp, OutputOp>();
  target.addDynamicallyLegalOp<func::FuncOp>([function_type](func::FuncOp op) {
    return op.getFunctionType() == function_type;
  });
  // With f32 outputs kept, an original return already has matching types while its producer is
  // about to become bf16. Demanding a new return forces the rebuild that inserts the cast back to
  // f32.
  target.addDynamicallyLegalOp<func::ReturnOp>(
      [function_type, &pre_existing](func::ReturnOp op) {
        return !pre_existing.contains(op) &&
               llvm::equal(op.getOperandTypes(), function_type.getResults());
      });
  // An f64 bias is illegal until its data is rounded to f32. One holding signless 32-bit integers
  // is left alone, whatever its result type.
  target.addDynamicallyLegalOp<BiasParameterOp>([](BiasParameterOp op) {
    if (IsF32Tensor(op.getType())) return true;
    auto data = llvm::dyn_cast<ShapedType>(op.getValue().getType());
    return data && data.getElementType().isSignlessInteger(32);
  });
  // New trivial rescalings are the casts between wide and narrow values, so they are legal with
  // wide types on either side. An original one needs rebuilding only when its input is f32 or f64;
  // a wide result alone does not make it illegal.
  target.addDynamicallyLegalOp<RescalingOp>([&pre_existing](RescalingOp op) {
    if (IsTrivialRescaling(op))
      return !pre_existing.contains(op) ||
             !IsFloatTensorType(op.getInput().getType());
    // Other rescalings are rebuilt once even when no wide type is involved, and the rebuilt one
    // may have neither a wide input nor a wide result.
    if (pre_existing.contains(op)) return false;
    return !IsFloatTensorType(op.getInput().getType()) &&
           !IsFloatTensorType(op.getType());
  });
  // Covers the dialect's operations that have no rule of their own above, since a rule for one
  // operation takes precedence over its dialect's.
  target.addDynamicallyLegalDialect<VtlDialect>([&pre_existing](Operation* op) {
    if (llvm::any_of(op->getResultTypes(), IsFloatTensorType)) return false;
    // An original float-keeping operation with f32 operands would pass the type test, but those
    // operands may be about to narrow. It is rebuilt first, and the new one must then read f32
    // throughout.
    if (KeepsFloatOperand(op)) {
      if (pre_existing.contains(op)) return false;
      return llvm::all_of(op->getOperandTypes(), IsF32Tensor);
    }
    // A wide operand is accepted only straight from a bias parameter; the same f32 data behind any
    // other operation makes the reader illegal.
    return llvm::none_of(op->getOperands(), [](Value operand) {
      return IsFloatTensorType(operand.getType()) &&
             !operand.getDefiningOp<BiasParameterOp>();
    });
  });
}

}  // namespace

bool IsFloatTensorType(Type type) {
  auto shaped = llvm::dyn_cast<ShapedType>(type);
  return shaped && IsWideFloat(shaped.getElementType());
}

// Tensors recurse on their element type: under kBfloat, tensor<4xf64> becomes tensor<4xbf16>, and
// a second call returns that unchanged. For a memref of f32 the null result makes the type
// converter fail, which callers check.
Type TruncateFloatType(TruncationTarget target, Type type) {
  MLIRContext* context = type.getContext();
  if (IsWideFloat(type)) {
    if (target == TruncationTarget::kBfloat) return BFloat16Type::get(context);
    return Float16Type::get(context);
  }
  if (!IsFloatTensorType(type)) return type;
  if (!llvm::isa<TensorType>(type)) return Type();
  return CloneTensorTypeWithElementType(
      type, TruncateFloatType(target, getElementTypeOrSelf(type)));
}

Value CastValueToType(Value value, Type desired, NoneHolder& none,
                      OpBuilder& builder, bool keep_bias_wide) {
  // The conversion stands a kept f32 argument in for its truncated type
  // with a cast it cannot resolve; the argument itself is what is converted.
  while (auto cast = value.getDefiningOp<UnrealizedConversionCastOp>()) {
    if (cast->getNumOperands() != 1 || cast->getNumResults() != 1) break;
    value = cast.getInputs().front();
  }
  if (keep_bias_wide && value.getDefiningOp<BiasParameterOp>())
    desired =
        CloneTensorTypeWithElementType(value.getType(), builder.getF32Type());
  if (value.getType() == desired) return value;
  // Reached only when a cast is needed, so a rewrite whose values already match creates no none
  // operation.
  Value bias = NoneValue(none, builder);
  return builder.create<RescalingOp>(LocationOf(value), desired, value, bias);
}

FailureOr<llvm::SmallVector<Value>> CastOperandsToConvertedTypes(
    ValueRange values, const TypeConverter& converter, OpBuilder& builder) {
  NoneHolder none;
  llvm::SmallVector<Value> converted;
  converted.reserve(values.size());
  for (Value value : values) {
    Type desired = converter.convertType(value.getType());
    if (!desired) return failure();
    converted.push_back(CastValueToType(value, desired, none, builder));
  }
  return converted;
}

FailureOr<FunctionType> ComputeTruncatedFunctionType(
    TruncationTarget target, func::FuncOp function,
    TypeConverter::SignatureConversion& conversion) {
  // A declaration has no entry block, hence no arguments whose users could be examined.
  if (function.isDeclaration()) return failure();
  llvm::SmallVector<Type> inputs;
  for (BlockArgument argument : function.getArguments()) {
    Type type = argument.getType();
    // An unused f32 tensor argument is kept too, since the test holds for an empty user list. An
    // f64 argument never is: under kBfloat it becomes bf16, and a multinomial reading it casts
    // that up to f32.
    bool kept = IsF32Tensor(type) && llvm::isa<TensorType>(type) &&
                llvm::all_of(argument.getUsers(), KeepsFloatOperand);
    Type input = kept ? type : TruncateFloatType(target, type);
    if (!input) return failure();
    conversion.addInputs(argument.getArgNumber(), input);
    inputs.push_back(input);
  }
  llvm::SmallVector<Type> results;
  for (Type type : function.getFunctionType().getResults()) {
    Type result = TruncateFloatType(target, type);
    if (!result) return failure();
    results.push_back(result);
  }
  return FunctionType::get(function.getContext(), inputs, results);
}

LogicalResult TruncateFloatsInFunction(func::FuncOp function,
                                       TruncationTarget target,
                                       bool truncate_inputs_outputs) {
  MLIRContext* context = function.getContext();
  FunctionType function_type = function.getFunctionType();
  // Without this flag the current signature is the target, so the function is legal as it stands
  // and only its returns are rebuilt. With it, an unsupported type is reported before anything is
  // rewritten.
  if (truncate_inputs_outputs) {
    TypeConverter::SignatureConversion scratch(function.getNumArguments());
    FailureOr<FunctionType> truncated =
        ComputeTruncatedFunctionType(target, function, scratch);
    if (failed(truncated)) return failure();
    function_type = *truncated;
  }

  TypeConverter converter;
  converter.addConversion(
      [target](Type type) { return TruncateFloatType(target, type); });

  // Filled before any pattern runs, and the walk includes the function itself. The legality
  // callbacks hold this set by reference, so it has to live until the conversion ends.
  llvm::DenseSet<Operation*> pre_existing;
  function->walk([&](Operation* op) { pre_existing.insert(op); });

  ConversionTarget legality(*context);
  AddLegalityRules(legality, function_type, pre_existing);

  RewritePatternSet patterns(context);
  PopulateTruncateFloatsPatterns(patterns, context, converter, legality);
  patterns.add<KeepFloatMultinomialPattern>(context);
  patterns.add<TruncateFuncSignaturePattern>(context, target, converter);
  patterns.add<CastReturnOperandsPattern>(context, function_type);
  patterns.add<RebuildYieldPattern>(context, converter);
  patterns.add<RebuildTrivialRescalingPattern>(context);
  // A full conversion accepts only operations known to be legal, so one from a dialect without a
  // rule above makes the whole run fail.
  return applyFullConversion(function, legality, std::move(patterns));
}

}  // namespace mlir::veltran_layer
