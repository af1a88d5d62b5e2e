// The choice and the loop with their regions outlined into functions of the
// module.

#ifndef KORVEX_MLIR_LAYER_IR_FUNCTIONAL_CONTROL_FLOW_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_FUNCTIONAL_CONTROL_FLOW_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/layer/ir/vtl_interfaces.td"
include "mlir/IR/SymbolInterfaces.td"

def Vtl_FunctionalIfOp : Vtl_Op<"functional_if", [Vtl_XeloSupportOpInterface,
    DeclareOpInterfaceMethods<SymbolUserOpInterface>]> {
  let summary = "Calls then_branch when the condition holds, else_branch "
                "otherwise.";
  let arguments = (ins
      Vtl_AnyTensor:$condition,
      Variadic<Vtl_AnyTensor>:$inputs,
      FlatSymbolRefAttr:$then_branch,
      FlatSymbolRefAttr:$else_branch);
  let results = (outs Variadic<Vtl_AnyTensor>:$outputs);
}

def Vtl_FunctionalWhileOp : Vtl_Op<"functional_while", [
    Vtl_XeloSupportOpInterface,
    DeclareOpInterfaceMethods<SymbolUserOpInterface>]> {
  let summary = "Calls body while cond returns true, carrying the values.";
  let arguments = (ins
      Variadic<Vtl_AnyTensor>:$inputs,
      FlatSymbolRefAttr:$cond,
      FlatSymbolRefAttr:$body);
  let results = (outs Variadic<Vtl_AnyTensor>:$outputs);
}

#endif  // KORVEX_MLIR_LAYER_IR_FUNCTIONAL_CONTROL_FLOW_OPS_TD_
