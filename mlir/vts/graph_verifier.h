#ifndef KORVEX_MLIR_VTS_GRAPH_VERIFIER_H_
#define KORVEX_MLIR_VTS_GRAPH_VERIFIER_H_

// Whether bytes are a graph flatbuffer a reader can walk without leaving
// them. Structure only: values and nested payloads are not examined, and
// neither is the file identifier.

#include <cstddef>
#include <cstdint>

#include "absl/status/status.h"
#include "mlir/IR/BuiltinOps.h"

namespace mlir::veltran_graph {

// INVALID_ARGUMENT "Graph verification failed." for every defect. `module`
// is the importing pass's module, left unchanged.
absl::Status VerifyGraphBuffer(const uint8_t* data, size_t length,
                               ModuleOp module);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_GRAPH_VERIFIER_H_
