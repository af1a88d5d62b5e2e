#include "codegen/reshape/hop_emission.h"

#include <string>
#include <vector>

#include "codegen/reshape/testing/reshape_fixture.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using model::MemoryBuffer;
using testing::ReshapeFixture;
using tiles::testing::Box;
using tiles::testing::Placed;

// The mirrored 1 x 4 x 4 x 8 reshape: tile k holds elements [8k, 8k + 7]
// of the input and [8 (15 - k), 8 (15 - k) + 7] of the output.
class HopEmissionTest : public ::testing::Test {
 protected:
  HopEmissionTest() : fixture_(4, 4, 8) {
    InitReshapeStagingContext(staging_, fixture_.layer(), 4);
  }

  // The hop context of timestep t, sub-step s over `schedule`.
  ReshapeHopContext Context(const MovementSchedule& schedule, int32_t t,
                            int32_t s) {
    ReshapeHopContext context;
    context.timestep = t;
    context.substep = s;
    context.tiles = &fixture_.tiles;
    context.schedule = &schedule;
    context.endpoints = &endpoints_;
    context.staging = &staging_;
    context.layer = &fixture_.layer();
    context.program = &program_;
    context.mesh = &fixture_.mesh;
    return context;
  }

  ReshapeFixture fixture_;
  ReshapeStagingContext staging_;
  ChunkEndpoints endpoints_;
  std::vector<InstructionProto> program_;
};

TEST_F(HopEmissionTest, FlatAndChunkViews) {
  const MemoryBuffer staging = fixture_.tiles.rows[1][1].narrow_buffers.at(
      NarrowMemoryBufferKind::kReshapeTemporary);
  const MemoryBuffer flat = FlatBufferView(staging, 96, 48);
  EXPECT_EQ(flat.address(), ReshapeFixture::kStagingAddress + 96);
  EXPECT_EQ(flat.slice().box.z, (model::Interval{0, 47}));
  EXPECT_TRUE(FlatBufferView(staging, 0, 0).slice().box.empty());
  // The offset counts elements: 96 two-byte elements are 192 bytes on.
  const MemoryBuffer wide_elements =
      FlatBufferView(Placed(Box({0, 255}), 4, /*UFIXED_INT16*/ 1, 4096), 96, 8);
  ASSERT_EQ(wide_elements.element_bytes, 2);
  EXPECT_EQ(wide_elements.address(), 4096 + 192);

  // Elements 42..45 lie in tile 5's input (pixel 5, z 2..5).
  const absl::StatusOr<MemoryBuffer> run =
      ChunkBufferView(staging_.dense_input,
                      fixture_.tiles.rows[1][1].input_buffers[0], {42, 45});
  ASSERT_TRUE(run.ok()) << run.status();
  EXPECT_EQ(run->address(), ReshapeFixture::kInputAddress + 2);
  EXPECT_EQ(run->slice().box.z, (model::Interval{0, 3}));
  // A run past the tile's data, or one split in its buffer, is refused.
  EXPECT_EQ(
      ChunkBufferView(staging_.dense_input,
                      fixture_.tiles.rows[1][1].input_buffers[0], {44, 51})
          .status()
          .code(),
      absl::StatusCode::kInternal);
  MemoryBuffer padded = Placed(Box({0, 11}, {0, 3}, {1, 1}), 4, 0, 0);
  padded.SetSlice(Box({0, 7}, {0, 3}, {1, 1}));
  EXPECT_EQ(
      ChunkBufferView(staging_.dense_input, padded, {36, 43}).status().code(),
      absl::StatusCode::kInternal);
}

TEST_F(HopEmissionTest, TwoIntervalsMoveOneSubStepEach) {
  // A chunk of two runs of tile 5's input (its elements 40..43 and
  // 44..47), moved directly to tile 6, given tile 10's output buffer
  // (elements 40..47).
  const MovementChunk chunk({{40, 43}, {44, 47}});
  MovementSchedule schedule(2, {chunk});
  schedule.Place(5, 6, 0, chunk);
  endpoints_[0] = {5, 6};
  fixture_.tiles.rows[1][2].output_buffer =
      fixture_.tiles.rows[2][2].output_buffer;
  ASSERT_TRUE(PlanReshapeStaging(staging_, schedule, 64).ok());
  for (int32_t s = 0; s < 2; ++s) {
    const absl::StatusOr<HopViews> views =
        HopBuffers(fixture_.tiles, staging_, {5, 6}, 5, 6, 0, s, 0, chunk);
    ASSERT_TRUE(views.ok()) << views.status();
    EXPECT_EQ(views->source.address(), ReshapeFixture::kInputAddress + 4 * s);
    EXPECT_EQ(views->destination.address(),
              ReshapeFixture::kOutputAddress + 4 * s);
    EXPECT_EQ(views->source.slice().box.z, (model::Interval{0, 3}));
    program_.clear();
    ASSERT_TRUE(EmitReshapeHop(Context(schedule, 0, s), 5, 6, 0).ok());
    // The send from tile 5 towards larger columns, the receive on tile 6
    // (and the column move's closing wait).
    ASSERT_GE(program_.size(), 2u);
    EXPECT_EQ(program_[0].name(), "::MeshDMA::1");
    EXPECT_EQ(program_[1].name(), "::Mesh::1");
    EXPECT_TRUE(fixture_.services.Encode(program_).ok())
        << fixture_.services.Encode(program_);
  }
  // A third sub-step has nothing to move.
  program_.clear();
  ASSERT_TRUE(EmitReshapeHop(Context(schedule, 0, 2), 5, 6, 0).ok());
  EXPECT_TRUE(program_.empty());
}

TEST_F(HopEmissionTest, ChunksRestInStagingOnTheTilesBetween) {
  // Tile 5's data to tile 13 (given tile 10's output buffer) through tile
  // 9: the first hop into tile 9's staging, the last out of it, one run
  // per sub-step at its offset in the chunk.
  const MovementChunk chunk({{40, 43}, {44, 47}});
  MovementSchedule schedule(4, {chunk});
  schedule.Place(5, 9, 0, chunk);
  schedule.Place(9, 13, 2, chunk);
  endpoints_[0] = {5, 13};
  fixture_.tiles.rows[3][1].output_buffer =
      fixture_.tiles.rows[2][2].output_buffer;
  ASSERT_TRUE(PlanReshapeStaging(staging_, schedule, 64).ok());
  ASSERT_EQ(staging_.plans[9].addresses().size(), 1u);
  const int32_t rest = staging_.plans[9].addresses()[0].address;
  for (int32_t s = 0; s < 2; ++s) {
    const absl::StatusOr<HopViews> first =
        HopBuffers(fixture_.tiles, staging_, {5, 13}, 5, 9, 0, s, 0, chunk);
    ASSERT_TRUE(first.ok()) << first.status();
    EXPECT_EQ(first->destination.address(),
              ReshapeFixture::kStagingAddress + rest + 4 * s);
    const absl::StatusOr<HopViews> last =
        HopBuffers(fixture_.tiles, staging_, {5, 13}, 9, 13, 2, s, 0, chunk);
    ASSERT_TRUE(last.ok()) << last.status();
    EXPECT_EQ(last->source.address(), first->destination.address());
    EXPECT_EQ(last->destination.address(),
              ReshapeFixture::kOutputAddress + 4 * s);
    program_.clear();
    ASSERT_TRUE(EmitReshapeHop(Context(schedule, 0, s), 5, 9, 0).ok());
    // Between rows: towards larger rows.
    ASSERT_GE(program_.size(), 2u);
    EXPECT_EQ(program_[0].name(), "::MeshDMA::3");
    EXPECT_TRUE(fixture_.services.Encode(program_).ok());
  }
}

TEST_F(HopEmissionTest, MiddleHopsMoveTheWholeStagedChunk) {
  const MovementChunk chunk({{40, 43}, {44, 47}});
  MovementSchedule schedule(5, {chunk});
  schedule.Place(5, 6, 0, chunk);
  schedule.Place(6, 7, 1, chunk);
  schedule.Place(7, 11, 2, chunk);
  endpoints_[0] = {5, 11};
  ASSERT_TRUE(PlanReshapeStaging(staging_, schedule, 64).ok());
  for (int32_t s = 0; s < 2; ++s) {
    const absl::StatusOr<HopViews> middle =
        HopBuffers(fixture_.tiles, staging_, {5, 11}, 6, 7, 1, s, 0, chunk);
    ASSERT_TRUE(middle.ok()) << middle.status();
    EXPECT_EQ(middle->source.slice().box.z, (model::Interval{0, 7}));
    EXPECT_EQ(middle->destination.slice().box.z, (model::Interval{0, 7}));
  }
  // A chunk that never rested on tile 6 has no staging there.
  EXPECT_EQ(HopBuffers(fixture_.tiles, staging_, {5, 11}, 6, 7, 0, 0, 0, chunk)
                .status()
                .code(),
            absl::StatusCode::kInternal);
}

}  // namespace
}  // namespace korvex::codegen
