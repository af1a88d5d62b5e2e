#include "codegen/movement/staging_buffers.h"

#include "absl/strings/str_cat.h"
#include "memory/buffer_kinds.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

const model::TensorMemoryBuffer& FirstWideBuffer(const TileInfo& tile,
                                                 WideMemoryBufferKind kind) {
  const auto found = tile.wide_buffers.find(kind);
  if (found == tile.wide_buffers.end() || found->second.empty()) {
    Fatal(absl::StrCat("Tile[", tile.y, "][", tile.x, "] has no ",
                       WideMemoryBufferKindName(kind), " buffer"));
  }
  return found->second.front();
}

}  // namespace

const model::TensorMemoryBuffer& RingStagingBuffer(const TileInfo& tile) {
  return FirstWideBuffer(tile, WideMemoryBufferKind::kRingDoubleBuffered);
}

const model::TensorMemoryBuffer& RingReceiveBuffer(const TileInfo& tile) {
  return FirstWideBuffer(tile,
                         WideMemoryBufferKind::kRingDoubleBufferedConsumeA);
}

bool HoldsPiece(const model::MemoryBuffer& piece) {
  return !piece.slice().box.empty();
}

int64_t PieceBytes(const model::MemoryBuffer& piece) {
  return model::Volume(piece.slice().box) * piece.element_bytes;
}

bool HoldsData(const TileInfo& tile) {
  return !tile.EffectiveOutputBuffer().slice().box.empty();
}

void MoveRingTokenPoint(tiles::LoopNest& nest, int position) {
  nest.ClearAttribute(tiles::kSecondSyncProduceKind);
  nest.MarkPosition(nest.FindLoopWithAttribute(position),
                    tiles::kSecondSyncProduceKind);
}

tiles::SyncFlagRef RelativeWait(int32_t flag, int32_t delta, int32_t count,
                                int kind) {
  tiles::SyncFlagRef wait;
  wait.flag = flag;
  wait.delta = delta;
  wait.count = count;
  wait.loop_attribute = kind;
  return wait;
}

int64_t AlignUp(int64_t value, int64_t alignment) {
  KORVEX_CHECK(alignment > 0 && (alignment & (alignment - 1)) == 0);
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace korvex::codegen
