#ifndef KORVEX_MLIR_VTS_GRAPH_TRANSLATOR_H_
#define KORVEX_MLIR_VTS_GRAPH_TRANSLATOR_H_

// A placed vtg module as the "VTS0" graph flatbuffer: "main" is the entry
// graph, every function it calls, branches to or loops on one more graph,
// every function launched on a die a nested model of its own.

#include <string>

#include "absl/status/statusor.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/BuiltinOps.h"

namespace mlir::veltran_graph {

// The finished bytes, or the first failure (INVALID_ARGUMENT for a module
// that breaks what the graph passes leave). The bytes are not verified.
absl::StatusOr<std::string> TranslateVtgToFlatbuffer(ModuleOp module,
                                                     llvm::StringRef chip);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_GRAPH_TRANSLATOR_H_
