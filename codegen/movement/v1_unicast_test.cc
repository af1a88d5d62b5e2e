#include <vector>

#include "codegen/movement/testing/v1_generator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using testing::NarrowPiece;

absl::Status NoHook(const model::MemoryBuffer&, const TileInfo&,
                    InstructionProto&, std::vector<InstructionProto>&) {
  return absl::OkStatus();
}

TEST(V1UnicastTest, Smoke) {
  testing::V1Generator v1;
  const LayerTileInfo tiles = testing::RingTiles();
  const tiles::SyncFlags before = v1.services.sync_flags;
  std::vector<InstructionProto> program;
  const absl::Status status = v1.movement.EmitUnicast(
      "u", tiles,
      [](const TileCoord& t) {
        return t == TileCoord{0, 0} ? NarrowPiece(0, 63) : NarrowPiece(0, -1);
      },
      [](const TileCoord& t) {
        return t == TileCoord{0, 1} ? NarrowPiece(0, 63) : NarrowPiece(0, -1);
      },
      NoHook, program);
  ASSERT_TRUE(status.ok()) << status;
  for (const auto& i : program) std::cout << i.name() << " " << i.dma().dma_opcode() << " " << (i.dma().has_read() ? i.dma().read().ShortDebugString() : "") << "\n";
  EXPECT_TRUE(v1.Encode(program).ok()) << v1.Encode(program);
  const tiles::SyncFlags replayed = v1.Replay(before, program);
  std::cout << replayed.ToString() << "\n----\n" << v1.services.sync_flags.ToString();
}

}  // namespace
}  // namespace korvex::codegen
