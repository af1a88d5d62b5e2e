// vtl-opt: runs MLIR passes over files in the layer dialect, for the lit
// suites and by hand. Only the dialects the MLIR path uses are registered.

#include "mlir/Dialect/Arith/IR/Arith.h"
#include "mlir/Dialect/Func/Extensions/InlinerExtension.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/DialectRegistry.h"
#include "mlir/Tools/mlir-opt/MlirOptMain.h"
#include "mlir/Transforms/Passes.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_tensor_dialect.h"
#include "mlir/graph/transforms/passes.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/dies/test_passes.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/legalize_tfl/passes.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/tfl/tfl_dialect.h"
#include "mlir/translate/legalize_vtl_pass.h"
#include "mlir/translate/test_passes.h"
#include "mlir/vts/pipeline.h"
#include "tools/vtl_opt/test_passes.h"

// Registers passes first, then dialects, then hands control to MlirOptMain. The passes must be
// known by then, because the driver builds its command-line options from the global pass registry;
// one registered later could not be named in a pipeline.
int main(int argc, char** argv) {
  // MLIR's own general passes, registered one by one, so that a test can combine them with the
  // project's passes in one pipeline.
  mlir::registerCanonicalizerPass();
  mlir::registerCSEPass();
  mlir::registerInlinerPass();
  mlir::registerLoopInvariantCodeMotionPass();
  mlir::veltran_graph::RegisterVtgPasses();
  mlir::veltran_graph::RegisterGraphPasses();
  korvex::vtl_opt::RegisterTestPasses();
  mlir::veltran_layer::RegisterDieTestPasses();
  mlir::veltran_layer::RegisterLegalizeTflPasses();
  mlir::veltran_layer::RegisterLayerPasses();
  mlir::veltran_graph::RegisterLegalizeVtlPass();
  mlir::veltran_graph::RegisterLegalizeVtlTestPasses();
  mlir::veltran_layer::RegisterDevicePasses();
  // The registry only makes dialects available; the context loads one when the input or a pass
  // needs it. Input that uses operations of a dialect not listed here is rejected by default.
  mlir::DialectRegistry registry;
  registry.insert<mlir::veltran_layer::VtlDialect, mlir::func::FuncDialect,
                  mlir::quant::QuantizationDialect>();
  // The functional forms' callees are inlined through func's calls.
  mlir::func::registerInlinerExtension(registry);
  // Needed to parse the input of the passes that start from the tfl dialect.
  registry.insert<mlir::tfl::TflDialect>();
  // vtl-legalize-tfl reads arith.constant.
  registry.insert<mlir::arith::ArithDialect>();
  registry.insert<mlir::veltran_graph::VtgDialect,
                  mlir::veltran_graph_tensor::VtgTensorDialect>();
  // Turns MLIR's success or failure into the process's exit status, on which the lit tests rely.
  return mlir::asMainReturnCode(
      mlir::MlirOptMain(argc, argv, "Layer dialect driver\n", registry));
}
