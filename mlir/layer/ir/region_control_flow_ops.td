// Structured control flow: a two-way choice, a loop, and the terminator of
// their regions.

#ifndef KORVEX_MLIR_LAYER_IR_REGION_CONTROL_FLOW_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_REGION_CONTROL_FLOW_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/Interfaces/LoopLikeInterface.td"

def Vtl_YieldOp : Vtl_Op<"yield", [Terminator]> {
  let summary = "The values a region hands back to its operation.";
  let arguments = (ins Variadic<AnyType>:$operands);
  // The implicit terminator is built without operands.
  let builders = [OpBuilder<(ins), [{}]>];
  // Hand-written: a declarative form would accept an attribute dictionary.
  let hasCustomAssemblyFormat = 1;
}

// The regions' block count is checked in the verifiers, after the
// terminator rule, so that a region of two blocks gets that rule's message.
def Vtl_IfOp : Vtl_Op<"if", [Vtl_XeloSupportOpInterface,
    SingleBlockImplicitTerminator<"YieldOp">]> {
  let summary = "Runs then_branch when the condition holds, else_branch "
                "otherwise.";
  let arguments = (ins Vtl_AnyTensor:$condition);
  let results = (outs Variadic<Vtl_AnyTensor>:$outputs);
  let regions = (region AnyRegion:$then_branch, AnyRegion:$else_branch);
  let skipDefaultBuilders = 1;
  let builders = [
    OpBuilder<(ins "::mlir::TypeRange":$outputs, "::mlir::Value":$condition)>,
    OpBuilder<(ins "::mlir::TypeRange":$outputs, "::mlir::ValueRange":$operands,
        CArg<"::llvm::ArrayRef<::mlir::NamedAttribute>", "{}">:$attributes)>,
  ];
  let hasVerifier = 1;
}

def Vtl_WhileOp : Vtl_Op<"while", [
    DeclareOpInterfaceMethods<Vtl_XeloSupportOpInterface, ["CheckSupported"]>,
    DeclareOpInterfaceMethods<LoopLikeOpInterface,
        ["isDefinedOutsideOfLoop"]>,
    SingleBlockImplicitTerminator<"YieldOp">]> {
  let summary = "Runs body while cond yields true, carrying the values.";
  let arguments = (ins Variadic<Vtl_AnyTensor>:$inputs);
  let results = (outs Variadic<Vtl_AnyTensor>:$outputs);
  let regions = (region AnyRegion:$cond, AnyRegion:$body);
  let skipDefaultBuilders = 1;
  let builders = [
    OpBuilder<(ins "::mlir::TypeRange":$outputs, "::mlir::ValueRange":$operands,
        CArg<"::llvm::ArrayRef<::mlir::NamedAttribute>", "{}">:$attributes)>,
  ];
  let hasVerifier = 1;
  let hasCanonicalizer = 1;
}

#endif  // KORVEX_MLIR_LAYER_IR_REGION_CONTROL_FLOW_OPS_TD_
