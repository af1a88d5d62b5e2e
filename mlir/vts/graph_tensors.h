#ifndef KORVEX_MLIR_VTS_GRAPH_TENSORS_H_
#define KORVEX_MLIR_VTS_GRAPH_TENSORS_H_

// The tensors of one graph: their element type codes, their placement from
// the buffer metadata and the references operations make to them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "executable/vts_graph_generated.h"
#include "llvm/ADT/DenseMap.h"
#include "mlir/IR/Types.h"
#include "mlir/IR/Value.h"
#include "mlir/graph/ir/vtg_attributes.h"
#include "mlir/vts/translation_context.h"

namespace mlir::veltran_graph {

namespace vts = ::korvex::executable::vts;

// Value to the index of its tensor in the graph being translated.
using TensorIndexMap = llvm::DenseMap<Value, int32_t>;

// INVALID_ARGUMENT "Unsupported integer type: <type>" for an integer of
// another width, "Unsupported type: <type>" for anything else without a
// code (64-bit floats, index, quantized types of other storage).
absl::StatusOr<vts::VtsElementType> ConvertElementType(Type type);

// Appends a tensor placed by `meta`; `buffer` is -1 for no constant data.
int32_t AddTensor(vts::VtsGraphT& graph, std::vector<int32_t> shape,
                  std::vector<int32_t> max_shape, std::string name,
                  vts::VtsElementType type, BufferMetaAttr meta,
                  int32_t buffer);

// The tensor of a memref value, created on first request and named by the
// mapper.
absl::StatusOr<int32_t> GetOrCreateTensor(VtgTranslationContext& context,
                                          Value value, BufferMetaAttr meta,
                                          vts::VtsGraphT& graph,
                                          TensorIndexMap& tensors);

// INVALID_ARGUMENT "cannot find tensor reference." when `value` has no
// tensor in this graph.
absl::StatusOr<std::unique_ptr<vts::VtsTensorRefT>> FindTensorRef(
    Value value, const TensorIndexMap& tensors);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_GRAPH_TENSORS_H_
