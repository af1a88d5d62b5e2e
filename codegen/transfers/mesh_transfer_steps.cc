#include "codegen/transfers/mesh_transfer_steps.h"

#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/split_builders.h"

namespace korvex::codegen {

tiles::LoopNest MeshTransferNest(const model::MemoryBuffer& buffer,
                                 int32_t z_chunk) {
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, buffer);
  tiles::AddBufferLoopsWithStep(nest, buffer, buffer.row_width, z_chunk);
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
    bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * i));
  }
  return bytes;
}

}  // namespace korvex::codegen
