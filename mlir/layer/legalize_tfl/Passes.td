// The pass that rewrites imported TensorFlow Lite functions into the layer
// dialect.

#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_PASSES_TD_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_PASSES_TD_

include "mlir/Pass/PassBase.td"

// Besides vtl and quant, tfl: rules build tfl operations, and a pattern may
// only create operations of a loaded dialect.
def LegalizeTfl : Pass<"vtl-legalize-tfl", "::mlir::func::FuncOp"> {
  let summary = "Legalize from Tensorflow Lite to Veltran Layer dialect";
  let description = "Legalize from Tensorflow Lite to Veltran Layer dialect";
  let constructor = "::mlir::veltran_layer::CreateLegalizeTflPass()";
  let dependentDialects = [
    "::mlir::veltran_layer::VtlDialect",
    "::mlir::quant::QuantizationDialect",
    "::mlir::tfl::TflDialect",
  ];
}

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_PASSES_TD_
