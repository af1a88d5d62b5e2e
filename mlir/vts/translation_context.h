#ifndef KORVEX_MLIR_VTS_TRANSLATION_CONTEXT_H_
#define KORVEX_MLIR_VTS_TRANSLATION_CONTEXT_H_

// The state of one translation of a vtg module into the graph flatbuffer,
// shared by every model it builds (nested ones included).

#include <string>

#include "mlir/IR/BuiltinOps.h"
#include "mlir/translate/layer_name_mapper.h"

namespace mlir::veltran_graph {

struct VtgTranslationContext {
  ModuleOp module;
  // One mapper per translation: a name it hands out is never handed out
  // again, and a value or operation keeps its name across graphs.
  veltran_layer::LayerNameMapper mapper;
  std::string chip;
};

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_TRANSLATION_CONTEXT_H_
