/*
 * Finds the wide buffers used for ring traffic, restates pieces of memory in the layouts that
 * copies expect, and adjusts the markers and waits that tie transfers to sync flags. The functions
 * are independent and keep no state; the two Mark and Move helpers change the nest they are given.
 */
#include "codegen/movement/staging_buffers.h"

#include "codegen/subgen/tile_callbacks.h"
#include "memory/buffer_kinds.h"
#include "support/check.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {

const model::TensorMemoryBuffer& RingStagingBuffer(const TileInfo& tile) {
  return WideBuffer(tile, WideMemoryBufferKind::kRingDoubleBuffered);
}

const model::TensorMemoryBuffer& RingReceiveBuffer(const TileInfo& tile) {
  return WideBuffer(tile, WideMemoryBufferKind::kRingDoubleBufferedConsumeA);
}

model::ScalarMemoryBuffer AsScalarBuffer(const model::RowMemoryBuffer& rows) {
  model::ScalarMemoryBuffer buffer(rows.row_width, rows.rows);
  buffer.byte_address = rows.byte_address;
  return buffer;
}

model::TensorMemoryBuffer WideRowsLayout(const tiles::MemoryGeometry& geometry,
                                         const model::MemoryBuffer& piece) {
  KORVEX_CHECK(piece.row_width == geometry.line_row_bytes &&
               geometry.line_bytes > 0);
  // As the wide planner lays out a buffer of whole rows: one z line of
  // every cell per row.
  const int32_t cells = geometry.line_row_bytes / geometry.line_bytes;
  // With 32-byte rows and 8-byte lines there are 4 cells. The address counts bytes within one
  // cell, so start row 10 becomes 80, not 320.
  model::TensorMemoryBuffer layout(
      geometry.line_row_bytes, 0, geometry.line_bytes,
      tiles::WideLayout(1, cells, 1, piece.RequiredRows(), 1, 1, cells, 1, 1));
  layout.byte_address = piece.StartRow() * geometry.line_bytes;
  return layout;
}

bool HoldsPiece(const model::MemoryBuffer& piece) {
  return !piece.slice().box.empty();
}

int64_t PieceBytes(const model::MemoryBuffer& piece) {
  // Counts the slice's elements only, so padding in the rows is left out.
  return model::Volume(piece.slice().box) * piece.element_bytes;
}

bool HoldsData(const TileInfo& tile) {
  return !tile.EffectiveOutputBuffer().slice().box.empty();
}

void MoveRingTokenPoint(tiles::LoopNest& nest, int position) {
  // The old marker goes first, so that the nest does not keep two token points.
  nest.ClearAttribute(tiles::kSecondSyncProduceKind);
  nest.MarkPosition(nest.FindLoopWithAttribute(position),
                    tiles::kSecondSyncProduceKind);
}

void MarkBeforeAllLoops(tiles::LoopNest& nest) {
  KORVEX_CHECK(!nest.FindAttributeLoop(kBeforeAllLoopsKind).has_value());
  // Loop positions end at size() - 1, so size() names the nest itself.
  nest.MarkPosition(nest.size(), kBeforeAllLoopsKind);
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
  // With alignment 8, 13 becomes 16, and 16 stays 16.
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace korvex::codegen
