/*
 * Checks the spline loads emitted for a layer, using a small graph with one layer that has a
 * spline and one that does not. Hand-made tile records decide which tiles hold output, and the
 * resulting program is inspected for the number of loads, their tile enables and the fence in
 * front. The second test covers the two cases that produce no load: no tile with data, and a layer
 * without a polynomial.
 */
#include "codegen/core/spline_coefficients.h"

#include <memory>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

// An input and two consumers: a normalisation, whose output stage is a
// reciprocal square root spline, and a max pooling, whose output stage
// only rescales.
std::unique_ptr<LayerGraph> Graph() {
  model::LayerProto input = MakeInputLayer("in", 8, 8, 32);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  model::LayerProto norm;
  norm.set_name("norm");
  norm.add_input_layers("in");
  norm.set_actv_function(model::RECIPROCAL_SQRT);
  norm.mutable_normalization()
      ->mutable_normalization_type()
      ->mutable_l2_normalization()
      ->set_epsilon(0.001f);
  norm.mutable_output_type()->set_data_type(model::DataType(4));
  model::LayerProto pool = MakeLayer("pool", layer_kind::kPooling, {"in"});
  AddQuantization(pool.mutable_output_type(), 0.5, 0);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(norm);
  builder.AddLayer(pool);
  return BuildLayerGraph(builder);
}

// A 4 x 4 grid of tile records; the listed tiles hold an output slice.
LayerTileInfo TilesHolding(std::initializer_list<TileCoord> holding) {
  // Tiles that are not listed keep a default output buffer, whose slice has zero volume, so the
  // emitter skips them. An empty list therefore describes a layer with no output on the grid.
  LayerTileInfo tiles;
  tiles.rows.assign(4, std::vector<TileInfo>(4));
  model::TensorLayout box;
  box.box = model::TensorBox{{0, 7}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  for (const TileCoord& tile : holding) {
    model::MemoryBuffer& output =
        tiles.rows[tile.first][tile.second].output_buffer;
    output = model::MemoryBuffer(4, 0, box);
    // The slice has to be set as well, because its box is what the emitter measures to decide
    // whether a tile holds data.
    output.SetSlice(box);
  }
  return tiles;
}

// Counts instructions rather than tiles: a load enabled on four tiles still counts as one.
int32_t SplineLoads(const Program& program) {
  int32_t loads = 0;
  for (const isa::InstructionProto& instruction : program) {
    loads += instruction.has_spline_coefficients() ? 1 : 0;
  }
  return loads;
}

TEST(SplineCoefficientsTest, OneLoadPerTileWithDataAndSubUnit) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Two threads per tile make the emitter add two entries for each tile, which the flush then has
  // to merge.
  chip.mutable_tile_config()->set_threads_per_tile(2);
  const std::unique_ptr<LayerGraph> graph = Graph();
  testing::ContextFixture f(chip);
  // The fence and the flushed groups are written to the current program, so one must exist before
  // the call.
  f->programs().emplace_back();
  const LayerTileInfo four = TilesHolding({{0, 0}, {0, 3}, {2, 1}, {3, 3}});
  ASSERT_TRUE(
      EmitSplineCoefficients(f.context(), graph->LayerByName("norm"), four)
          .ok());
  // The flush must leave no entry behind, or a later flush would emit these loads again.
  EXPECT_TRUE(f->instruction_groups().groups().empty());
  const Program& program = f->current_program();
  // Eight entries of one instruction (four tiles, two sub-units) share
  // one instruction enabled on the four tiles.
  ASSERT_EQ(SplineLoads(program), 1);
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_spline_coefficients()) continue;
    std::vector<int32_t> enabled;
    for (int32_t i = 0; i < instruction.tile_enables_size(); ++i) {
      if (instruction.tile_enables(i)) enabled.push_back(i);
    }
    // Enables are indexed as row * 4 + column, so tile (2, 1) is 2 * 4 + 1 = 9 and tile (3, 3) is
    // 15.
    EXPECT_EQ(enabled, (std::vector<int32_t>{0, 3, 9, 15}));
  }
  // The loads wait for the tiles' compute pipeline (0) to settle first.
  ASSERT_TRUE(program.front().has_sync_flag_operation());
  const isa::SyncFlagOperationProto& fence =
      program.front().sync_flag_operation();
  // Pipeline 0 must be the sole one in the mask; waiting on others would also fail here.
  for (int32_t p = 0; p < fence.pipeline_mask_size(); ++p) {
    EXPECT_EQ(fence.pipeline_mask(p), p == 0) << p;
  }
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

TEST(SplineCoefficientsTest, NoDataNoLoadAndAMissingSplineRefused) {
  const std::unique_ptr<LayerGraph> graph = Graph();
  testing::ContextFixture f;
  f->programs().emplace_back();
  ASSERT_TRUE(EmitSplineCoefficients(f.context(), graph->LayerByName("norm"),
                                     TilesHolding({}))
                  .ok());
  EXPECT_EQ(SplineLoads(f->current_program()), 0);

  // Tile (1, 1) holds data, so the refusal comes from the missing polynomial and not from an empty
  // grid. The groups stay empty because the instruction is built before any entry is added.
  const absl::Status refused = EmitSplineCoefficients(
      f.context(), graph->LayerByName("pool"), TilesHolding({{1, 1}}));
  EXPECT_EQ(refused.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(refused.message(), "Compiler internal error.");
  EXPECT_TRUE(f->instruction_groups().groups().empty());
}

}  // namespace
}  // namespace korvex::codegen
