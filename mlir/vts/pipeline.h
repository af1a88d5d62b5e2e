#ifndef KORVEX_MLIR_VTS_PIPELINE_H_
#define KORVEX_MLIR_VTS_PIPELINE_H_

// The graph passes in order: "vtg-pipeline" from a vtg_tensor module to a
// "VTS0" file, and the compile path's road from vtl to a placed vtg module.

#include <memory>
#include <string>

#include "mlir/Pass/Pass.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Pass/PassOptions.h"
#include "mlir/translate/legalize_vtl_pass.h"

namespace mlir::veltran_graph {

struct VtgPipelineOptions : public PassPipelineOptions<VtgPipelineOptions> {
  Option<std::string> output_file_name{*this, "output-file-name",
                                       llvm::cl::desc("VTG output filename")};
  Option<std::string> chip{
      *this, "chip", llvm::cl::desc("Chip on which this graph would be run")};
};

// Copy elision, then buffer placement.
void AddVtgBufferPasses(OpPassManager& pm);

// legalize-vtg-tensor, the buffer passes, then the file pass with the
// pipeline's file name and chip.
void BuildVtgPipeline(OpPassManager& pm, const VtgPipelineOptions& options);

// The compile path's road: legalize-vtl configured by `config` (it compiles
// every device function and converts vtl straight to vtg), then the buffer
// passes. The config's members stay borrowed from the caller.
void AddVtgPipelinePasses(OpPassManager& pm, LegalizeVtlConfig config);

// Every graph pass and "vtg-pipeline", by their arguments.
void RegisterVtgPasses();

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_PIPELINE_H_
