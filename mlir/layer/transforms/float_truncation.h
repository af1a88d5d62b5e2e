#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_FLOAT_TRUNCATION_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_FLOAT_TRUNCATION_H_

// Narrowing a function's f32 and f64 tensors to bf16 or f16 in one full
// dialect conversion. Bias data, the operands of operations that keep
// floats and, unless asked otherwise, the function's own inputs and outputs
// stay wide; explicit trivial rescalings convert between the two.

#include <optional>

#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/Transforms/DialectConversion.h"
#include "mlir/layer/options/truncation_target.h"

namespace mlir::veltran_layer {

// f32 and f64 become bf16 (kBfloat) or f16 (kHalf), so do tensors of them;
// other types come back unchanged. A float shaped type that is not a tensor
// has no truncated form: null. Never asked for kNone.
Type TruncateFloatType(TruncationTarget target, Type type);

// A shaped type with f32 or f64 elements.
bool IsFloatTensorType(Type type);

// Where the vtl.const_none that all conversions made for one rewritten
// operation share is kept once made.
using NoneHolder = std::optional<Value>;

// `value` brought to `desired` by a trivial rescaling, made at the
// builder's insertion point; `value` itself when it already has that type.
// Bias data keeps f32 elements whatever `desired` says, unless
// `keep_bias_wide` is false.
Value CastValueToType(Value value, Type desired, NoneHolder& none,
                      OpBuilder& builder, bool keep_bias_wide = true);

// Every value converted to its type's truncated form, sharing one none
// value. Fails when a type has no truncated form.
FailureOr<llvm::SmallVector<Value>> CastOperandsToConvertedTypes(
    ValueRange values, const TypeConverter& converter, OpBuilder& builder);

// The function type `function` gets when its inputs and outputs are
// truncated: an f32 tensor input that only operations keeping floats use
// stays. Records each input's new type in `conversion`. Fails on a
// bodiless function or a type without a truncated form.
FailureOr<FunctionType> ComputeTruncatedFunctionType(
    TruncationTarget target, func::FuncOp function,
    TypeConverter::SignatureConversion& conversion);

// The per-operation patterns, which use `converter` (the run's type rule)
// but are registered without one, so they see the current operand values.
// `legality` (the run's rules) tells which readers of a bias stay as they
// are; both must outlive the conversion.
void PopulateTruncateFloatsPatterns(RewritePatternSet& patterns,
                                    MLIRContext* context,
                                    const TypeConverter& converter,
                                    const ConversionTarget& legality);

// The conversion both pass forms run; on failure `function` is unchanged.
LogicalResult TruncateFloatsInFunction(func::FuncOp function,
                                       TruncationTarget target,
                                       bool truncate_inputs_outputs);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_FLOAT_TRUNCATION_H_
