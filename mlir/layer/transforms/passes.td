// The passes that bring layer-dialect functions into the shape the layer
// translator takes.

#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_TD_
#define KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_TD_

include "mlir/Pass/PassBase.td"

// Runs before vtl-legalize-tfl, on the imported tfl module.
def LegalizeTflVariableTensorsPass
    : Pass<"vtl-legalize-tfl-variable-tensors", "::mlir::ModuleOp"> {
  let summary =
      "Convert variable inputs into plain input and additional results";
  let description =
      "Convert variable inputs into plain input and additional results";
  let constructor =
      "::mlir::veltran_layer::CreateLegalizeTflVariableTensorsPass()";
  let options = [
    Option<"entry_function_", "entry-function", "std::string",
           /*default=*/"", "the name of entry function of the module">,
  ];
}

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_PASSES_TD_
