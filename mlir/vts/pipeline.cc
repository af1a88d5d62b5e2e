/*
 * Assembles the graph passes into two pipelines and registers them for use by name. Both start
 * with a legalization and share AddVtgBufferPasses, but only BuildVtgPipeline ends with the file
 * pass; AddVtgPipelinePasses leaves the placed module to its caller.
 */
#include "mlir/vts/pipeline.h"

#include <utility>

#include "mlir/Pass/PassRegistry.h"
#include "mlir/graph/transforms/passes.h"
#include "mlir/vts/file_passes.h"

namespace mlir::veltran_graph {
namespace generated {

#define GEN_PASS_REGISTRATION
#include "mlir/graph/transforms/passes.h.inc"

}  // namespace generated

void AddVtgBufferPasses(OpPassManager& pm) {
  pm.addPass(CreateCopyElisionPass());
  pm.addPass(CreateBufferPlacementPass());
}

void BuildVtgPipeline(OpPassManager& pm, const VtgPipelineOptions& options) {
  pm.addPass(CreateLegalizeVtgTensorPass());
  AddVtgBufferPasses(pm);
  pm.addPass(CreateFbsTranslateToFilePass(options.output_file_name.getValue(),
                                          options.chip.getValue()));
}

void AddVtgPipelinePasses(OpPassManager& pm, LegalizeVtlConfig config) {
  pm.addPass(CreateLegalizeVtlPass(std::move(config)));
  AddVtgBufferPasses(pm);
}

void RegisterVtgPasses() {
  // BuildVtgPipeline is called when "vtg-pipeline" is parsed, with options filled from the text in
  // braces: {chip=k} sets chip to "k" and leaves output_file_name empty.
  PassPipelineRegistration<VtgPipelineOptions>(
      "vtg-pipeline",
      "Run all the VTG passes involved in generating the flatbuffer.",
      BuildVtgPipeline);
  generated::registerBufferPlacementPass();
  generated::registerCopyElisionPass();
  RegisterFbsImportPass();
  RegisterFbsTranslateToFilePass();
  RegisterLegalizeVtlPass();
  generated::registerLegalizeVtgTensorPass();
}

}  // namespace mlir::veltran_graph
