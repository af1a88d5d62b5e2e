#include "mlir/graph/transforms/passes.h"

namespace mlir::veltran_graph {
namespace generated {

#define GEN_PASS_REGISTRATION
#include "mlir/graph/transforms/passes.h.inc"

}  // namespace generated

void RegisterGraphPasses() {
  generated::registerLegalizeVtgTensorPass();
  generated::registerCopyElisionPass();
  generated::registerBufferPlacementPass();
}

}  // namespace mlir::veltran_graph
