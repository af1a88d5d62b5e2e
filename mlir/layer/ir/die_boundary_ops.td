// Tensors crossing between dies, and spills to memory and back.

#ifndef KORVEX_MLIR_LAYER_IR_DIE_BOUNDARY_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_DIE_BOUNDARY_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/Interfaces/DerivedAttributeOpInterface.td"
include "mlir/Interfaces/InferTypeOpInterface.td"

def Vtl_SpillLocationAttr
    : Vtl_StringCasesAttr<["INVALID", "WIDE_MEMORY", "DRAM"], "spill location">;

class Vtl_DieDimAttr<int back>
    : DerivedAttr<"int32_t", "return static_cast<int32_t>("
                  "::mlir::veltran_layer::DimensionFromBackOr("
                  "getOutput().getType(), " # back # ", 1));",
                  [{ $_builder.getI32IntegerAttr($_self) }]>;

class Vtl_InterDieOp<string mnemonic>
    : Vtl_Op<mnemonic, [Vtl_SameOperandAndResultElementCount,
        Vtl_InferTypeFromFirstOperand,
        DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                                  ["inferReturnTypeComponents"]>]> {
  let arguments = (ins AnyStaticShapeTensor:$input,
                       Vtl_NonNegativeI32Attr:$virtual_traffic_id);
  let results = (outs AnyStaticShapeTensor:$output);
  let builders = [
    OpBuilder<(ins "::mlir::Type":$output, "::mlir::Value":$input,
        "::mlir::Attribute":$virtual_traffic_id), [{
      $_state.addOperands(input);
      $_state.addAttribute("virtual_traffic_id", virtual_traffic_id);
      $_state.addTypes(output);
    }]>,
  ];
}

def Vtl_InterDieInputOp : Vtl_InterDieOp<"inter_die_input"> {
  let summary = "A tensor received from another die.";
  DerivedAttr batch_in_dim = Vtl_DieDimAttr<4>;
  DerivedAttr y_in_dim = Vtl_DieDimAttr<3>;
  DerivedAttr x_in_dim = Vtl_DieDimAttr<2>;
  DerivedAttr z_in_dim = Vtl_DieDimAttr<1>;
}

def Vtl_InterDieOutputOp : Vtl_InterDieOp<"inter_die_output"> {
  let summary = "A tensor sent to another die.";
}

class Vtl_SpillMoveOp<string mnemonic>
    : Vtl_Op<mnemonic, [SameOperandsAndResultType,
        Vtl_InferTypeFromFirstOperand,
        DeclareOpInterfaceMethods<InferShapedTypeOpInterface,
                                  ["inferReturnTypeComponents"]>]> {
  let arguments = (ins AnyStaticShapeTensor:$input,
                       Vtl_SpillLocationAttr:$spill_location);
  let results = (outs AnyStaticShapeTensor:$output);
}

def Vtl_SpillOp : Vtl_SpillMoveOp<"spill"> {
  let summary = "A tensor moved out to the spill memory.";
}

def Vtl_FetchOp : Vtl_SpillMoveOp<"fetch"> {
  let summary = "A tensor brought back from the spill memory.";
}

#endif  // KORVEX_MLIR_LAYER_IR_DIE_BOUNDARY_OPS_TD_
