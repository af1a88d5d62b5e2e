#include "emit/mesh_route.h"

#include <map>
#include <vector>

#include "emit/testing/generator_services.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// Every tile holds 16 bytes of a 256-byte tensor: tile k the bytes
// 16k..16k+15.
model::MemoryBuffer SourceOf(const TileCoord& tile) {
  const int32_t k = tile.first * 4 + tile.second;
  return Sliced(Placed(Box({0, 255})), Box({16 * k, 16 * k + 15}));
}

// Two halves of two rows: a piece passes in two rounds.
model::MemoryBuffer RelayOf(const TileCoord&) {
  return Placed(Box({0, 15}), 4, 0, 1024);
}

// Which source tiles each destination tile needs.
class Needs {
 public:
  void Add(const TileCoord& destination, const TileCoord& source) {
    needs_[destination].push_back(source);
  }
  model::MemoryBuffer operator()(const TileCoord& destination,
                                 const model::MemoryBuffer& source) const {
    auto it = needs_.find(destination);
    if (it != needs_.end()) {
      for (const TileCoord& tile : it->second) {
        if (SourceOf(tile).slice().box.z == source.slice().box.z) {
          return Sliced(Placed(Box({0, 255}), 4, 0, 2048), source.slice());
        }
      }
    }
    return Sliced(Placed(Box({0, 255}), 4, 0, 2048),
                  Box(model::kEmptyInterval));
  }

 private:
  std::map<TileCoord, std::vector<TileCoord>> needs_;
};

int32_t EnabledTile(const InstructionProto& instruction) {
  for (int t = 0; t < instruction.tile_enables_size(); ++t) {
    if (instruction.tile_enables(t)) return t;
  }
  return -1;
}

class MeshRouteTest : public ::testing::Test {
 protected:
  MeshRouteTest() : generator_(services_.Make<TileCodeGenerator>()) {}

  absl::Status Route(const TileCoord& source, const TileCoord& destination) {
    return MeshRoute::OneToOne(
        generator_, "move", source, destination, SourceOf(source),
        Sliced(Placed(Box({0, 255}), 4, 0, 2048), SourceOf(source).slice()),
        RelayOf, out_);
  }

  testing::GeneratorServices services_;
  TileCodeGenerator generator_;
  std::vector<InstructionProto> out_;
};

TEST_F(MeshRouteTest, DimensionOrderPaths) {
  EXPECT_THAT(MeshRoute::DimensionOrderPath({0, 0}, {2, 3}),
              ElementsAre(TileCoord{1, 0}, TileCoord{2, 1}, TileCoord{2, 2},
                          TileCoord{2, 0}));
  EXPECT_THAT(MeshRoute::DimensionOrderPath({3, 1}, {3, 0}), ElementsAre());
  EXPECT_THAT(MeshRoute::DimensionOrderPath({3, 2}, {0, 2}),
              ElementsAre(TileCoord{2, 2}, TileCoord{1, 2}));
}

TEST_F(MeshRouteTest, SendRelayAndReceive) {
  // Neighbours: a send at the source, a receive at the destination.
  ASSERT_TRUE(Route({0, 0}, {0, 1}).ok());
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_EQ(out_[0].name(), "::MeshDMA::1");
  EXPECT_EQ(EnabledTile(out_[0]), 0);
  EXPECT_EQ(out_[1].name(), "::Mesh::1");
  EXPECT_EQ(EnabledTile(out_[1]), 1);
  EXPECT_EQ(out_[1].id().kind(), 1);
  // Mesh streams address narrow memory by row: the destination's byte 2048
  // is row 512, and its 16 bytes are 4 rows.
  EXPECT_EQ(out_[1].dma().write().base_address(), 512u);
  EXPECT_EQ(out_[1].dma().write().loops(0).limit(), 3);

  // Straight on: one relay instruction holding both halves.
  out_.clear();
  ASSERT_TRUE(Route({3, 0}, {1, 0}).ok());
  ASSERT_EQ(out_.size(), 3u);
  EXPECT_EQ(EnabledTile(out_[1]), 8);
  EXPECT_TRUE(out_[1].dma().has_read() && out_[1].dma().has_write());
  // Tile 12's bytes 192-207 leave from row 48; the relay at byte 1024
  // takes and gives them at row 256.
  EXPECT_EQ(out_[0].dma().read().base_address(), 48u);
  EXPECT_EQ(out_[1].dma().read().base_address(), 256u);
  EXPECT_EQ(out_[1].dma().write().base_address(), 256u);
  EXPECT_EQ(out_[1].dma().read_sync_flags_size(), 1);
  EXPECT_EQ(out_[1].dma().write_sync_flags_size(), 1);

  // A turn at the corner (1, 0): two instructions there.
  out_.clear();
  ASSERT_TRUE(Route({0, 0}, {1, 1}).ok());
  ASSERT_EQ(out_.size(), 4u);
  EXPECT_EQ(out_[1].name(), "::Mesh::3");
  EXPECT_EQ(out_[2].name(), "::MeshDMA::1");
  EXPECT_EQ(EnabledTile(out_[1]), 4);
  EXPECT_EQ(EnabledTile(out_[2]), 4);
  EXPECT_EQ(out_[3].name(), "::Mesh::1");
  EXPECT_TRUE(services_.Encode(out_).ok()) << services_.Encode(out_);
}

TEST_F(MeshRouteTest, RelayConditionsFollowTheModelledFlags) {
  services_.Flag(MeshRoute::OutgoingFlag(1), 0, 1) = 0;  // wraps to 65535
  services_.Flag(MeshRoute::IncomingFlag(1), 0, 1) = 6;
  ASSERT_TRUE(
      MeshRoute::RelayStep(generator_, {0, 1}, 1, 1, RelayOf({0, 1}), 16, out_)
          .ok());
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0].dma().write_sync_flags(0).initial_value(), 65535);
  EXPECT_EQ(out_[0].dma().read_sync_flags(0).initial_value(), 7);
  EXPECT_EQ(out_[0].dma().write_sync_flags(0).flag().tile_flag(), 8);
  EXPECT_EQ(out_[0].dma().read_sync_flags(0).flag().tile_flag(), 6);
  // The model is only read.
  EXPECT_EQ(services_.Flag(MeshRoute::IncomingFlag(1), 0, 1), 6);
}

// Four bytes through a relay buffer of two four-row halves: one pass of one
// row.
// Each direction paces its relays on its own pair of flags: the receiving
// half waits on the outgoing side's flag, the sending half on the incoming
// side's.
TEST_F(MeshRouteTest, EachDirectionHasItsFlagPair) {
  struct Case {
    int32_t direction, outgoing, incoming;
  };
  for (const Case& c :
       {Case{0, 7, 5}, Case{1, 8, 6}, Case{2, 10, 4}, Case{3, 9, 3}}) {
    SCOPED_TRACE(c.direction);
    out_.clear();
    ASSERT_TRUE(MeshRoute::RelayStep(generator_, {1, 1}, c.direction,
                                     c.direction, RelayOf({1, 1}), 16, out_)
                    .ok());
    ASSERT_EQ(out_.size(), 1u);
    EXPECT_EQ(out_[0].dma().write_sync_flags(0).flag().tile_flag(), c.outgoing);
    EXPECT_EQ(out_[0].dma().read_sync_flags(0).flag().tile_flag(), c.incoming);
  }
}

// A relay passes the piece through the two halves of its buffer, and each
// pass is paced: the syncs and the stream's producer sit on the loop over
// the halves. The piece's size is in bytes: 16 two-byte elements pass in
// four rounds where 16 bytes pass in two.
TEST_F(MeshRouteTest, RelaysPaceEachPassOfTheirBuffer) {
  const model::MemoryBuffer wide_source =
      Sliced(Placed(Box({0, 255}), 4, 1), Box({16 * 12, 16 * 12 + 15}));
  const model::MemoryBuffer wide_destination =
      Sliced(Placed(Box({0, 255}), 4, 1, 2048), wide_source.slice());
  struct Case {
    model::MemoryBuffer source, destination;
    int32_t passes;
  };
  for (const Case& c : {Case{SourceOf({3, 0}),
                             Sliced(Placed(Box({0, 255}), 4, 0, 2048),
                                    SourceOf({3, 0}).slice()),
                             2},
                        Case{wide_source, wide_destination, 4}}) {
    SCOPED_TRACE(c.passes);
    out_.clear();
    ASSERT_TRUE(MeshRoute::OneToOne(generator_, "move", {3, 0}, {1, 0},
                                    c.source, c.destination, RelayOf, out_)
                    .ok());
    ASSERT_EQ(out_.size(), 3u);
    const isa::DmaInstructionProto& relay = out_[1].dma();
    for (const isa::TtuConfigProto* stream : {&relay.read(), &relay.write()}) {
      ASSERT_GE(stream->loops_size(), 2);
      EXPECT_EQ(stream->loops(1).name(), "double_buffer");
      EXPECT_EQ(stream->loops(1).limit(), c.passes - 1);
      ASSERT_GE(stream->sync_producers_size(), 1);
      EXPECT_TRUE(stream->sync_producers(0).enabled());
      EXPECT_EQ(stream->sync_producers(0).producer_loop_index(), 1);
    }
    EXPECT_EQ(relay.read_sync_flags(0).loop_index(), 1u);
    EXPECT_EQ(relay.write_sync_flags(0).loop_index(), 1u);
  }
}

TEST_F(MeshRouteTest, ARelayOfOneRowEncodes) {
  ASSERT_TRUE(MeshRoute::RelayStep(generator_, {1, 0}, 0, 0,
                                   Placed(Box({0, 31}), 4, 0, 1024), 4, out_)
                  .ok());
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_TRUE(services_.Encode(out_).ok()) << services_.Encode(out_);
}

TEST_F(MeshRouteTest, WavesKeepRelayTilesApart) {
  Needs needs;
  needs.Add({0, 2}, {0, 0});  // relays through (0, 1)
  needs.Add({0, 0}, {0, 3});  // relays through (0, 2) and (0, 1)
  needs.Add({1, 2}, {1, 0});  // shares only its source with the next
  needs.Add({3, 0}, {1, 0});
  ASSERT_TRUE(
      MeshRoute::Plan(generator_, "move", SourceOf, needs, RelayOf, out_).ok());
  ASSERT_EQ(out_.size(), 15u);
  // After each wave every tile waits for the mesh flags 3 to 10, behind
  // pipelines 6 to 9, to come back to 0.
  std::vector<bool> flags(19, false);
  for (int32_t flag = 3; flag <= 10; ++flag) flags[flag] = true;
  std::vector<bool> pipelines(10, false);
  for (int32_t pipeline = 6; pipeline <= 9; ++pipeline) {
    pipelines[pipeline] = true;
  }
  for (int fence : {9, 14}) {
    EXPECT_EQ(out_[fence].name(), "::fence") << fence;
    const isa::SyncFlagOperationProto& wait = out_[fence].sync_flag_operation();
    EXPECT_THAT(wait.flag_mask(), ::testing::ElementsAreArray(flags));
    EXPECT_THAT(wait.pipeline_mask(), ::testing::ElementsAreArray(pipelines));
    EXPECT_EQ(wait.flag_value(), 0);
  }
  EXPECT_EQ(out_[10].name(), "::MeshDMA::2");
  EXPECT_EQ(EnabledTile(out_[10]), 3);
  EXPECT_EQ(services_.Flag(7, 2, 2), 0);
  EXPECT_TRUE(services_.Encode(out_).ok());

  // Nothing overlaps: nothing at all, not even a wait.
  std::vector<InstructionProto> none;
  ASSERT_TRUE(
      MeshRoute::Plan(generator_, "move", SourceOf, Needs(), RelayOf, none)
          .ok());
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace korvex::emit
