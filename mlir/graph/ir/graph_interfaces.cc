/*
 * Keeps buffer metadata on an operation under a single attribute name and checks the first
 * result's shape against it. Lookups test the attribute's kind as well as its presence, so both
 * writers can start from empty metadata in either case. An update merges entries into a new
 * attribute and sets that on the operation, since MLIR attributes are immutable.
 */
#include "mlir/graph/ir/graph_interfaces.h"

#include "mlir/IR/BuiltinTypes.h"

namespace mlir::veltran_graph {
namespace {

constexpr llvm::StringLiteral kBufferMeta = "buffer_meta";

}  // namespace

bool HasBufferMeta(Operation* op) {
  return llvm::isa_and_nonnull<BufferMetaAttr>(op->getAttr(kBufferMeta));
}

void EnsureBufferMeta(Operation* op) {
  if (HasBufferMeta(op)) return;
  op->setAttr(kBufferMeta,
              BufferMetaAttr::get(DictionaryAttr::get(op->getContext())));
}

std::optional<BufferMetaAttr> GetBufferMeta(Operation* op) {
  if (auto meta =
          llvm::dyn_cast_or_null<BufferMetaAttr>(op->getAttr(kBufferMeta)))
    return meta;
  return std::nullopt;
}

void UpdateBufferMeta(Operation* op, llvm::ArrayRef<NamedAttribute> entries,
                      bool keep_existing) {
  // A BufferMetaAttr obtained before this call keeps its old entries, so callers must fetch it
  // again to see the update.
  BufferMetaAttr meta = GetBufferMeta(op).value_or(
      BufferMetaAttr::get(DictionaryAttr::get(op->getContext())));
  op->setAttr(kBufferMeta, BufferMetaAttr::With(meta, entries, keep_existing));
}

LogicalResult VerifyResultMaxShape(Operation* op, ResultKind kind) {
  std::optional<BufferMetaAttr> meta = GetBufferMeta(op);
  // Metadata is optional here: without it even a dynamically shaped result passes.
  if (!meta || op->getNumResults() == 0) return success();
  Type type = op->getResult(0).getType();
  bool checked = kind == ResultKind::kMemRef ? llvm::isa<BaseMemRefType>(type)
                                             : llvm::isa<TensorType>(type);
  if (!checked) return success();
  auto shaped = llvm::cast<ShapedType>(type);
  ArrayAttr max_shape = meta->getMaxShape();
  if (shaped.hasStaticShape()) {
    if (max_shape)
      return op->emitOpError(
          "requires that max_shape attribute is not present for statically "
          "shaped result");
    return success();
  }
  if (!max_shape)
    return op->emitOpError(
        "requires that max_shape attribute is present for dynamically shaped "
        "result");
  // An unranked result has no extents to compare.
  if (!shaped.hasRank()) return success();
  // The ranks must agree before the loop, which indexes max_shape by result dimension.
  if (static_cast<int64_t>(max_shape.size()) != shaped.getRank())
    return op->emitOpError("requires that for result max_shape rank (")
           << max_shape.size() << ") match the rank of the tensor ("
           << shaped.getRank() << ")";
  for (int64_t i = 0; i < shaped.getRank(); ++i) {
    // For memref<?x4xf32>, max_shape [8, 4] passes: dimension 0 has no static extent to compare
    // and dimension 1 has 4 on both sides. [8, 5] fails at dimension 1.
    if (shaped.isDynamicDim(i)) continue;
    auto extent = llvm::dyn_cast<IntegerAttr>(max_shape[i]);
    // An integer that does not fit int64_t reads as nullopt, which never equals a present extent,
    // so it is reported as a mismatch too.
    if (!extent ||
        ReadInteger(extent) != std::optional<int64_t>(shaped.getDimSize(i)))
      return op->emitOpError(
                 "result has a max_shape attribute that is inconsistent with "
                 "the shape attribute at dimension ")
             << i;
  }
  return success();
}

}  // namespace mlir::veltran_graph

#include "mlir/graph/ir/graph_interfaces.cc.inc"
