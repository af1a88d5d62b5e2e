// The TensorFlow Lite dialect subset and the constraints its operations
// share. Each operation mirrors one builtin operator: operands in the
// builtin's input order, attributes named after its options' fields.

#ifndef KORVEX_MLIR_TFL_TFL_BASE_TD_
#define KORVEX_MLIR_TFL_TFL_BASE_TD_

include "mlir/IR/OpBase.td"
include "mlir/IR/AttrTypeBase.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Tfl_Dialect : Dialect {
  let name = "tfl";
  let cppNamespace = "::mlir::tfl";
  let summary = "The TensorFlow Lite operations the legalization reads.";
  let dependentDialects = [
    "::mlir::quant::QuantizationDialect",
    "::mlir::func::FuncDialect",
  ];
  // The legalization rules test each attribute's presence and kind in the
  // attribute dictionary, so attributes stay there.
  let usePropertiesForAttributes = 0;
}

// Operations print and parse in the generic form only.
class Tfl_Op<string mnemonic, list<Trait> traits = []>
    : Op<Tfl_Dialect, mnemonic, traits>;

// Operands and results: a tensor, or the none value of an absent operand.
def Tfl_TensorOrNone : AnyTypeOf<[AnyTensor, NoneType],
                                 "tensor of any type values or none type">;

// An attribute of any kind: the rules, not the verifier, judge its kind.
def Tfl_Attr : OptionalAttr<AnyAttr>;

// An attribute of any kind that reads as `default` when absent.
class Tfl_AttrBuiltBy<string builderCall> : Attr<CPred<"true">, "any attribute"> {
  let storageType = "::mlir::Attribute";
  let returnType = "::mlir::Attribute";
  let convertFromStorage = "$_self";
  let constBuilderCall = builderCall;
}
class Tfl_DefaultedAttr<string builderCall, string default>
    : DefaultValuedOptionalAttr<Tfl_AttrBuiltBy<builderCall>, default>;
def Tfl_FalseByDefault
    : Tfl_DefaultedAttr<"$_builder.getBoolAttr($0)", "false">;
def Tfl_EmptyI64ArrayByDefault
    : Tfl_DefaultedAttr<"$_builder.getI64ArrayAttr($0)", "{}">;

#endif  // KORVEX_MLIR_TFL_TFL_BASE_TD_
