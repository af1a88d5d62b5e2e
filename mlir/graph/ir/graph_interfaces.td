// The operation interfaces of the graph dialects.

#ifndef KORVEX_MLIR_GRAPH_IR_GRAPH_INTERFACES_TD_
#define KORVEX_MLIR_GRAPH_IR_GRAPH_INTERFACES_TD_

include "mlir/IR/OpBase.td"

def Vtg_InputOutputOpInterface : OpInterface<"InputOutputOpInterface"> {
  let description = "Which operands a buffer operation reads and writes.";
  let cppNamespace = "::mlir::veltran_graph";
  let methods = [
    InterfaceMethod<"The operands the operation reads, in order.",
                    "::mlir::OperandRange", "GetInputs">,
    InterfaceMethod<"The operands it writes into, in order.",
                    "::mlir::OperandRange", "GetOutputs">,
  ];
}

// The "buffer_meta" of an operation that defines a buffer.
class Vtg_BufferMetaInterfaceBase<string name, string ns, string kind>
    : OpInterface<name> {
  let cppNamespace = ns;
  let methods = [
    InterfaceMethod<"Whether \"buffer_meta\" holds buffer metadata.", "bool",
        "HasBufferMeta", (ins),
        [{ return ::mlir::veltran_graph::HasBufferMeta($_op); }]>,
    InterfaceMethod<"Attaches empty metadata unless there is some.", "void",
        "EnsureBufferMeta", (ins),
        [{ ::mlir::veltran_graph::EnsureBufferMeta($_op); }]>,
    InterfaceMethod<"The metadata, if any.",
        "std::optional<::mlir::veltran_graph::BufferMetaAttr>",
        "GetBufferMeta", (ins),
        [{ return ::mlir::veltran_graph::GetBufferMeta($_op); }]>,
    InterfaceMethod<"Sets entries into the metadata.", "void",
        "UpdateBufferMeta",
        (ins "::llvm::ArrayRef<::mlir::NamedAttribute>":$entries,
             "bool":$keep_existing),
        [{ ::mlir::veltran_graph::UpdateBufferMeta($_op, entries,
                                                    keep_existing); }]>,
  ];
  let verify = [{
    return ::mlir::veltran_graph::VerifyResultMaxShape($_op, }] # kind # [{);
  }];
}

def Vtg_BufferMetaOpInterface
    : Vtg_BufferMetaInterfaceBase<"BufferMetaOpInterface",
                                  "::mlir::veltran_graph",
                                  "::mlir::veltran_graph::ResultKind::kMemRef">;
def VtgTensor_TensorBufferMetaOpInterface
    : Vtg_BufferMetaInterfaceBase<"TensorBufferMetaOpInterface",
                                  "::mlir::veltran_graph_tensor",
                                  "::mlir::veltran_graph::ResultKind::kTensor">;

#endif  // KORVEX_MLIR_GRAPH_IR_GRAPH_INTERFACES_TD_
