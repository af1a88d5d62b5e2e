/*
 * Builds the loop nests and the waits that mesh transfers are emitted with. A receiving nest is
 * the sending nest with a signal mark added, so the cache builds the sending one first and derives
 * the other from it when asked. ChunkWait ties its wait to the same kPosition3Kind loop that
 * ReceivingNest marks, so waits and signals advance together.
 */
#include "codegen/transfers/mesh_transfer_steps.h"

#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/split_builders.h"

namespace korvex::codegen {

tiles::LoopNest MeshTransferNest(const model::MemoryBuffer& buffer,
                                 int32_t z_chunk) {
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, buffer);
  tiles::AddBufferLoopsWithStep(nest, buffer, buffer.row_width, z_chunk);
  // Left without a signal mark for plain sends; ReceivingNest adds one where it is needed.
  nest.ClearAttribute(tiles::kSyncProduceKind);
  return nest;
}

tiles::LoopNest ReceivingNest(tiles::LoopNest nest) {
  nest.ClearAttribute(tiles::kSyncProduceKind);
  nest.MarkPosition(
      nest.FindAttributeLoop(tiles::kPosition3Kind).value_or(nest.size()),
      tiles::kSyncProduceKind);
  return nest;
}

MeshNestCache::Geometry MeshNestCache::GeometryOf(
    const model::MemoryBuffer& buffer) {
  Geometry geometry;
  geometry.address = buffer.byte_address;
  geometry.row_width = buffer.row_width;
  geometry.data_type = buffer.data_type;
  geometry.element_bytes = buffer.element_bytes;
  for (int d = 0; d < 5; ++d) {
    const model::Interval& slice = model::BoxInterval(buffer.slice().box, d);
    const model::Interval& allocated =
        model::BoxInterval(buffer.allocated().box, d);
    // Only the offset into the allocation is kept: a slice from 5 in an allocation from 4 and one
    // from 1 in an allocation from 0 both give 1. Widening first takes the difference in 64 bits.
    geometry.slice_start[d] = int64_t{slice.first} - allocated.first;
    geometry.slice_extent[d] = model::Extent(slice);
    geometry.allocated_extent[d] = model::Extent(allocated);
  }
  return geometry;
}

bool MeshNestCache::Same(const Geometry& a, const Geometry& b) {
  // Anything more that MeshTransferNest comes to read of a buffer has to be added to Geometry,
  // GeometryOf and here, or different buffers would share a nest.
  return a.address == b.address && a.row_width == b.row_width &&
         a.data_type == b.data_type && a.element_bytes == b.element_bytes &&
         a.slice_start == b.slice_start && a.slice_extent == b.slice_extent &&
         a.allocated_extent == b.allocated_extent;
}

MeshNestCache::Entry& MeshNestCache::Find(const model::MemoryBuffer& buffer) {
  const Geometry geometry = GeometryOf(buffer);
  for (Entry& entry : entries_) {
    if (Same(entry.geometry, geometry)) return entry;
  }
  entries_.push_back(
      {geometry, MeshTransferNest(buffer, z_chunk_), std::nullopt});
  return entries_.back();
}

const tiles::LoopNest& MeshNestCache::Sending(
    const model::MemoryBuffer& buffer) {
  return Find(buffer).sending;
}

const tiles::LoopNest& MeshNestCache::Receiving(
    const model::MemoryBuffer& buffer) {
  Entry& entry = Find(buffer);
  if (!entry.receiving.has_value()) {
    // The nest is passed by value, so marking the copy leaves the sending nest unsignalled.
    entry.receiving = ReceivingNest(entry.sending);
  }
  return *entry.receiving;
}

tiles::SyncFlagAccess ChunkWait(const ModelCodeGenerator& context,
                                const TileCoord& tile, int32_t counter,
                                std::optional<int32_t> sub_unit) {
  tiles::SyncFlagRef reference;
  reference.flag = counter;
  reference.bank = sub_unit;
  reference.delta = 1;
  reference.count = 1;
  reference.loop_attribute = tiles::kPosition3Kind;
  return context.sync_flags().Values({&reference, 1}, {tile.first, tile.second},
                                     true)[0];
}

std::vector<uint8_t> FillBytes(int32_t word) {
  std::vector<uint8_t> bytes(4);
  for (int i = 0; i < 4; ++i) {
    // -2 gives FE, FF, FF, FF and 0x01020304 gives 04, 03, 02, 01.
    bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * i));
  }
  return bytes;
}

}  // namespace korvex::codegen
