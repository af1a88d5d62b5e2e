#ifndef KORVEX_MLIR_GRAPH_IR_GRAPH_INTERFACES_H_
#define KORVEX_MLIR_GRAPH_IR_GRAPH_INTERFACES_H_

// The input/output interface of vtg operations and the buffer metadata
// interfaces of the buffer-defining operations of both dialects, with the
// helpers that implement them on the "buffer_meta" attribute.

#include <optional>

#include "llvm/ADT/ArrayRef.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/Operation.h"
#include "mlir/graph/ir/vtg_attributes.h"

namespace mlir::veltran_graph {

// Whether "buffer_meta" holds a BufferMetaAttr.
bool HasBufferMeta(Operation* op);
// Attaches empty metadata, replacing an attribute of another kind.
void EnsureBufferMeta(Operation* op);
std::optional<BufferMetaAttr> GetBufferMeta(Operation* op);
// Metadata of another kind counts as empty.
void UpdateBufferMeta(Operation* op, llvm::ArrayRef<NamedAttribute> entries,
                      bool keep_existing);

// The kind of result whose max_shape the metadata checks.
enum class ResultKind { kMemRef, kTensor };
// The max_shape rule: required for a dynamically shaped result, of its rank
// and equal to its static extents; forbidden for a static one.
LogicalResult VerifyResultMaxShape(Operation* op, ResultKind kind);

}  // namespace mlir::veltran_graph

#include "mlir/graph/ir/graph_interfaces.h.inc"

#endif  // KORVEX_MLIR_GRAPH_IR_GRAPH_INTERFACES_H_
