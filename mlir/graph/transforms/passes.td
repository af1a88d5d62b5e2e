// The passes that take a graph module from tensors to placed buffers.

#ifndef KORVEX_MLIR_GRAPH_TRANSFORMS_PASSES_TD_
#define KORVEX_MLIR_GRAPH_TRANSFORMS_PASSES_TD_

include "mlir/Pass/PassBase.td"

def LegalizeVtgTensorPass
    : Pass<"legalize-vtg-tensor", "::mlir::ModuleOp"> {
  let summary = "Legalize vtg tensor dialect to vtg.";
  let constructor = "::mlir::veltran_graph::CreateLegalizeVtgTensorPass()";
  let dependentDialects = ["::mlir::veltran_graph::VtgDialect"];
}

// On the module: handling a while changes its body function, so the
// functions are visited one after another, never in parallel.
def CopyElisionPass : Pass<"vtg-copy-elision", "::mlir::ModuleOp"> {
  let summary = "Does copy elision in VTG ops.";
  let constructor = "::mlir::veltran_graph::CreateCopyElisionPass()";
}

def BufferPlacementPass : Pass<"vtg-buffer-placement", "::mlir::ModuleOp"> {
  let summary = "Assigns buffer placement for VTG ops.";
  let constructor = "::mlir::veltran_graph::CreateBufferPlacementPass()";
}

#endif  // KORVEX_MLIR_GRAPH_TRANSFORMS_PASSES_TD_
