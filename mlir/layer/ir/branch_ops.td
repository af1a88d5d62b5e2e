// Unstructured control flow between the blocks of a device function, and
// the description of a loop they form.

#ifndef KORVEX_MLIR_LAYER_IR_BRANCH_OPS_TD_
#define KORVEX_MLIR_LAYER_IR_BRANCH_OPS_TD_

include "mlir/layer/ir/vtl_base.td"
include "mlir/Interfaces/ControlFlowInterfaces.td"
include "mlir/Interfaces/SideEffectInterfaces.td"

def Vtl_BranchCondition
    : Vtl_SingleElementTensorOf<[I1, Vtl_QUI8],
                                "1-bit signless integer or QUI8 type">;

def Vtl_BranchOp : Vtl_Op<"branch", [AttrSizedOperandSegments,
    DeclareOpInterfaceMethods<BranchOpInterface>, Pure, Terminator]> {
  let summary = "Continues in true_dest when the condition holds, else in "
                "false_dest.";
  let arguments = (ins
      Vtl_BranchCondition:$condition,
      Variadic<Vtl_AnyTensor>:$true_dest_operands,
      Variadic<Vtl_AnyTensor>:$false_dest_operands);
  let successors = (successor AnySuccessor:$true_dest,
                    AnySuccessor:$false_dest);
  let builders = [
    OpBuilder<(ins "::mlir::Value":$condition, "::mlir::Block*":$true_dest,
        "::mlir::Block*":$false_dest,
        CArg<"::mlir::ValueRange", "{}">:$true_dest_operands,
        CArg<"::mlir::ValueRange", "{}">:$false_dest_operands), [{
      build($_builder, $_state, condition, true_dest_operands,
            false_dest_operands, true_dest, false_dest);
    }]>,
  ];
  let assemblyFormat = [{
    $condition `:` type($condition) `,`
    $true_dest (`(` $true_dest_operands^ `:` type($true_dest_operands) `)`)?
    `,`
    $false_dest (`(` $false_dest_operands^ `:` type($false_dest_operands) `)`)?
    attr-dict
  }];
  let hasVerifier = 1;
}

def Vtl_JumpOp : Vtl_Op<"jump", [DeclareOpInterfaceMethods<BranchOpInterface>,
    Pure, Terminator]> {
  let summary = "Continues in dest.";
  let arguments = (ins Variadic<Vtl_AnyTensor>:$operands);
  let successors = (successor AnySuccessor:$dest);
  let builders = [
    OpBuilder<(ins "::mlir::Block*":$dest,
        CArg<"::mlir::ValueRange", "{}">:$operands), [{
      build($_builder, $_state, operands, dest);
    }]>,
  ];
  let assemblyFormat = [{
    $dest (`(` $operands^ `:` type($operands) `)`)? attr-dict
  }];
}

def Vtl_LoopInfoEdgeAttributes
    : Attr<CPred<"::llvm::isa<::mlir::ArrayAttr>($_self) && "
                 "::mlir::veltran_layer::AreLoopInfoEdgeAttributes("
                 "::llvm::cast<::mlir::ArrayAttr>($_self))">,
           "list of loop info edge attributes"> {
  let storageType = "::mlir::ArrayAttr";
  let returnType = "::mlir::ArrayAttr";
  let convertFromStorage = "$_self";
}

def Vtl_LoopInfoOp : Vtl_Op<"loop_info", [AttrSizedOperandSegments]> {
  let summary = "The edges of a loop: where each carried value comes from.";
  let arguments = (ins
      Vtl_AnyTensor:$condition,
      Variadic<Vtl_AnyTensor>:$targets,
      Variadic<Vtl_AnyTensorOrNone>:$sources,
      Vtl_LoopInfoEdgeAttributes:$edge_attributes,
      I32ElementsAttr:$iterations);
  let hasVerifier = 1;
}

#endif  // KORVEX_MLIR_LAYER_IR_BRANCH_OPS_TD_
