// The attribute kind of the layer dialect and the attribute constraints
// built on it.

#ifndef KORVEX_MLIR_LAYER_IR_VTL_ATTRIBUTES_TD_
#define KORVEX_MLIR_LAYER_IR_VTL_ATTRIBUTES_TD_

include "mlir/layer/ir/vtl_base.td"

// An activation function with optional predicated per-channel scaling. All
// of it lives in one dictionary: two attributes are equal exactly when
// their dictionaries are.
def Vtl_FlexibleActivationFunction
    : AttrDef<Vtl_Dialect, "FlexibleActivationFunction"> {
  let mnemonic = "activation_function";
  let parameters = (ins "::mlir::DictionaryAttr":$value);
  let hasCustomAssemblyFormat = 1;
  let skipDefaultBuilders = 1;
  let builders = [
    AttrBuilderWithInferredContext<(ins "::mlir::DictionaryAttr":$value), [{
      return $_get(value.getContext(), value);
    }]>,
    AttrBuilder<(ins "::mlir::StringAttr":$name)>,
    AttrBuilder<(ins "::mlir::StringAttr":$name,
                     "::mlir::StringAttr":$scale_pred,
                     "::mlir::ArrayAttr":$per_z_out_scales)>,
  ];
  let extraClassDeclaration = [{
    // The parser's check. Not named `verify`: MLIR's get() asserts that
    // one, and the builders must take any parts.
    static ::mlir::LogicalResult Verify(
        ::llvm::function_ref<::mlir::InFlightDiagnostic()> emit_error,
        ::mlir::DictionaryAttr value);

    static FlexibleActivationFunctionAttr GetClamp(
        ::mlir::FloatAttr clamp_min, ::mlir::FloatAttr clamp_max,
        ::mlir::StringAttr function_name, ::mlir::StringAttr scale_pred,
        ::mlir::ArrayAttr per_z_out_scales, ::mlir::MLIRContext *context);
    static FlexibleActivationFunctionAttr GetPiecewisePolynomial(
        ::mlir::ArrayAttr intervals, ::mlir::ArrayAttr polynomials,
        ::mlir::StringAttr function_name, ::mlir::FloatAttr absolute_error,
        ::mlir::StringAttr scale_pred, ::mlir::ArrayAttr per_z_out_scales,
        ::mlir::MLIRContext *context);

    ::llvm::StringRef GetName() const;
    bool IsNone() const;
    bool IsIdentity() const;
    bool IsReciprocal() const;
    bool HasScalePredication() const;
  }];
}

def Vtl_FlexibleActivationFunctionAttrConstraint
    : Attr<CPred<"::llvm::isa<::mlir::veltran_layer::"
                 "FlexibleActivationFunctionAttr>($_self)">,
           "flexible activation function attribute"> {
  let storageType = "::mlir::veltran_layer::FlexibleActivationFunctionAttr";
  let returnType = "::mlir::veltran_layer::FlexibleActivationFunctionAttr";
  let convertFromStorage = "$_self";
}

// One InternalPaddingPatternAttr per dimension, outermost first.
def Vtl_TensorShapeAttr
    : Attr<CPred<"::llvm::isa<::mlir::ArrayAttr>($_self) && "
                 "::llvm::all_of(::llvm::cast<::mlir::ArrayAttr>($_self), "
                 "[](::mlir::Attribute a) { return ::llvm::isa<"
                 "::mlir::veltran_layer::InternalPaddingPatternAttr>(a); })">,
           "tensor shape"> {
  let storageType = "::mlir::ArrayAttr";
  let returnType = "::mlir::ArrayAttr";
  let convertFromStorage = "$_self";
}

#endif  // KORVEX_MLIR_LAYER_IR_VTL_ATTRIBUTES_TD_
