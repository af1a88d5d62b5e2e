#ifndef KORVEX_MLIR_VTS_XELO_OFFLOAD_TRANSLATION_H_
#define KORVEX_MLIR_VTS_XELO_OFFLOAD_TRANSLATION_H_

// An accelerator call's options in the graph flatbuffer: the executable set
// that describes its executables, and the graph tensors that hold their
// instruction, parameter and scratch memory.

#include <memory>

#include "absl/status/statusor.h"
#include "executable/vts_graph_generated.h"
#include "mlir/graph/ir/vtg_ops.h"
#include "mlir/vts/graph_tensors.h"
#include "mlir/vts/translation_context.h"

namespace mlir::veltran_graph {

// The options without their offload index. Adds one buffer and one tensor
// per reference to a const-bytes symbol, and a scratch tensor per
// executable that needs scratch memory.
absl::StatusOr<std::unique_ptr<vts::VtsXeloOffloadOptionsT>>
TranslateXeloOffload(VtgTranslationContext& context, XeloOffloadOp offload,
                     vts::VtsModelT& model, vts::VtsGraphT& graph,
                     TensorIndexMap& tensors);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_XELO_OFFLOAD_TRANSLATION_H_
