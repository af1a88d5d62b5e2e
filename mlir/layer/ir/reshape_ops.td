// Reshapes: the one the back end takes, and the front end's pseudo forms.

#ifndef KORVEX_MLIR_LAYER_IR_RESHAPE_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_RESHAPE_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

// Result dimension rank - `back`, 1 when the rank is below that.
class Vtl_ResultDimFromBackAttr<int back>
    : DerivedAttr<"int32_t", "return static_cast<int32_t>("
                  "::mlir::veltran_layer::DimensionFromBackOr("
                  "getOutput().getType(), " # back # ", 1));",
                  [{ $_builder.getI32IntegerAttr($_self) }]>;

def Vtl_ReshapeOp : Vtl_Op<"reshape", [Pure, Vtl_PreservesElementValues,
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface, ["CheckSupported"]>]> {
  let summary = "The same elements in another shape.";
  let arguments = (ins Vtl_AnyTensor:$input);
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasFolder = 1;
  let hasCanonicalizer = 1;
  DerivedAttr batch_out_dim = Vtl_ResultDimFromBackAttr<4>;
  DerivedAttr y_out_dim = Vtl_ResultDimFromBackAttr<3>;
  DerivedAttr x_out_dim = Vtl_ResultDimFromBackAttr<2>;
  DerivedAttr z_out_dim = Vtl_ResultDimFromBackAttr<1>;
  let extraClassDeclaration = [{
    int32_t GetBatchOutDim() { return getBatchOutDim(); }
    int32_t GetYOutDim() { return getYOutDim(); }
    int32_t GetXOutDim() { return getXOutDim(); }
    int32_t GetZOutDim() { return getZOutDim(); }
  }];
}

def Vtl_PseudoDynamicReshapeOp : Vtl_Op<"pseudo_dynamic_reshape", [Pure,
    AllElementTypesMatch<["input", "output"]>,
    DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                              ["inferReturnTypeComponents"]>]> {
  let summary = "A reshape to a constant target shape with one -1 at most.";
  let arguments = (ins Vtl_AnyTensor:$input,
      Type<And<[TensorRankOf<[I32], [0, 1]>.predicate, HasStaticShapePred]>,
           "statically shaped 0D/1D tensor of 32-bit signless integer values">:$shape);
  let results = (outs Vtl_AnyTensor:$output);
  let hasCanonicalizer = 1;
}

class Vtl_PseudoAxesReshape<string mnemonic>
    : Vtl_Op<mnemonic, [Pure, Vtl_PreservesElementValues,
        DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                                  ["inferReturnTypeComponents"]>]> {
  let results = (outs Vtl_AnyTensor:$output);
  let hasVerifier = 1;
  let hasCanonicalizer = 1;
  let builders = [
    OpBuilder<(ins "::mlir::Value":$input, "::mlir::Attribute":$axes)>,
  ];
}

def Vtl_PseudoExpandDimsOp
    : Vtl_PseudoAxesReshape<"pseudo_expand_dims"> {
  let summary = "Dimensions of size 1 inserted at the given positions.";
  let arguments = (ins Vtl_AnyTensor:$input, Vtl_AxesAttr:$dims);
}

def Vtl_PseudoSqueezeOp
    : Vtl_PseudoAxesReshape<"pseudo_squeeze"> {
  let summary = "Dimensions of size 1 removed.";
  let arguments = (ins Vtl_AnyTensor:$input, Vtl_AxesAttr:$squeeze_dims);
}

#endif  // KORVEX_MLIR_LAYER_IR_RESHAPE_OPS_TD_
