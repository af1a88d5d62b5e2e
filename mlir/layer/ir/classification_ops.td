// Classification and sampling: classifier, multinomial, top-k and random
// number generation.

#ifndef KORVEX_MLIR_LAYER_IR_CLASSIFICATION_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_CLASSIFICATION_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_ClassificationTypeAttr
    : Vtl_StringCasesAttr<["SOFTMAX", "SOFTMAX_ON_TILE"],
                          "classification type">;

def Vtl_ClassifierOp : Vtl_Op<"classifier", [Pure,
    SameOperandsAndResultShape,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>,
    Vtl_InferTypeFromFirstOperand]> {
  let summary = "A softmax-style classifier.";
  let arguments = (ins F32Attr:$beta, Vtl_ClassificationTypeAttr:$op_type,
                       Vtl_AnyTensor:$input);
  let results = (outs Vtl_AnyTensor:$output);
}

def Vtl_MultinomialOp : Vtl_Op<"multinomial", [Pure,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>,
    DeclareOpInterfaceMethods<Vtl_KeepFloatOpInterface>,
    Vtl_InferTypeFromSecondOperand]> {
  let summary = "Samples classes from scores with uniform random numbers.";
  let arguments = (ins I1Attr:$is_normalized, Vtl_AnyTensor:$input,
                       TensorOf<[F32]>:$random_number);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  DerivedAttr z_out_dim = DerivedAttr<"int32_t",
      "return ::mlir::veltran_layer::DimensionFromBackOr("
      "getOutput().getType(), 1, 1);",
      [{ $_builder.getI32IntegerAttr($_self) }]>;
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Value":$random_number, "::mlir::Attribute":$is_normalized), [{
      $_state.addOperands({input, random_number});
      $_state.addAttribute("is_normalized", is_normalized);
      $_state.addTypes(output);
    }]>,
  ];
  let extraClassDeclaration = [{
    int32_t GetZOutDim() { return getZOutDim(); }
  }];
}

def Vtl_TopKOp : Vtl_Op<"top_k", [Pure]> {
  let summary = "The z_out_dim largest entries along the depth.";
  let arguments = (ins I32Attr:$z_out_dim,
                       StaticShapeTensorOf<[Vtl_QUI8, Vtl_QUI16]>:$input);
  let results = (outs StaticShapeTensorOf<[I32]>:$output);
  let hasVerifier = 1;
}

def Vtl_UniformRandomNumberGenerationOp
    : Vtl_Op<"uniform_random_number_generation", [Pure,
        DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface,
                                  ["HasSupportCheck"]>]> {
  let summary = "8-bit random numbers from a 4-element key.";
  let arguments = (ins 1DTensorOf<[I32]>:$key, 1DTensorOf<[I32]>:$shape);
  let results = (outs TensorOf<[UI8]>:$output);
  let hasVerifier = 1;
}

#endif  // KORVEX_MLIR_LAYER_IR_CLASSIFICATION_OPS_TD_
