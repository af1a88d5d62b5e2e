#include "codegen/layers/movement/tensor_movement_layers.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tiles/tensor_graph/testing/regions.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using testing::ContextFixture;
using tiles::MemoryLocation;
using tiles::TensorGraph;

// 16 bytes of narrow memory at `address` on tile (0, 0).
MemoryLocation NarrowAt(int32_t address) {
  return MemoryLocation{tiles::TileCoord{0, 0}, std::nullopt, 10, address, 16};
}

// A graph that moves 16 bytes from `from` to `to` (one allocation), into
// narrow memory unless another memory type is given.
std::unique_ptr<TensorGraph> Move(const std::string& name, int32_t from,
                                  int32_t to, int32_t to_memory = 10) {
  auto graph = std::make_unique<TensorGraph>(name);
  const model::Region region = tiles::testing::Boxed(1, 1, 1, 16);
  tiles::TensorGraphObject* source =
      graph->AddObject(1, region, NarrowAt(from), 3);
  MemoryLocation target = NarrowAt(to);
  target.memory_type = to_memory;
  tiles::TensorGraphObject* destination =
      graph->AddObject(1, region, target, 3);
  graph->AddMove({}, source, destination);
  return graph;
}

class TensorMovementLayersTest : public ::testing::Test {
 protected:
  TensorMovementLayersTest()
      : graph_(::korvex::testing::GraphOf(
            {::korvex::testing::MakeInputLayer("in", 1, 1, 16),
             ::korvex::testing::MakeLayer("tm", k::kTensorMovement, {"in"})})),
        f_(std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                            CompilerOptions(),
                                            graph_->layers())) {
    AppendEmptyProgram(f_->context());
  }

  const Layer& tm() { return *graph_->FindLayer("tm"); }
  tiles::LayerCompileRecord& record() { return f_->state().Record(tm()); }

  // Every tile's one-hot table at 4096 + 256 x (its flat index).
  static LayerTileInfo OneHotTables() {
    return testing::TileGrid(4, 4, [](TileInfo& tile) {
      model::TensorMemoryBuffer table(
          256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
      table.byte_address = 4096 + 256 * (4 * tile.y + tile.x);
      tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {table};
    });
  }

  // Runs the generator with a double that notes each graph's program as
  // one instruction named after the graph, and the bases it was given.
  absl::Status Generate(const LayerTileInfo& tiles = OneHotTables()) {
    return GenerateTensorMovementCode(
        f_->context(), tm(), tiles,
        [](ModelCodeGenerator&, const Layer&, const LayerTileInfo&) {
          return absl::UnimplementedError("no combine");
        },
        [this](ModelCodeGenerator& context, const Layer&,
               const TensorGraph& graph, bool moves_only,
               const program::TileBaseGrid& bases) {
          EXPECT_TRUE(moves_only);
          bases_ = bases;
          // Graph names carry a numbered suffix ("a::tg0").
          AppendInstructionToCurrentProgram(context).set_name(
              graph.name().substr(0, graph.name().find("::")));
          return absl::OkStatus();
        });
  }
  // The program's instructions: graph names, and "fence" for fences.
  std::vector<std::string> Steps() {
    std::vector<std::string> steps;
    for (const isa::InstructionProto& instruction : (*f_)->current_program()) {
      steps.push_back(
          instruction.has_sync_flag_operation() ? "fence" : instruction.name());
    }
    return steps;
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
  program::TileBaseGrid bases_;
};

TEST_F(TensorMovementLayersTest, WithoutGraphsOnlyTheFirstFence) {
  ASSERT_TRUE(Generate().ok());
  EXPECT_EQ((*f_)->programs().size(), 1u);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"fence"}));
}

// A first tile with a narrow one-hot buffer: its rows are filled after
// the opening fence, and a fence follows them before anything reads them.
TEST_F(TensorMovementLayersTest, TheOneHotFillIsFencedBeforeItIsRead) {
  LayerTileInfo tiles = OneHotTables();
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) {
      model::TensorLayout rows;
      rows.box = {{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}};
      model::MemoryBuffer narrow(4, 0, rows);
      narrow.byte_address = 48;
      narrow.SetSlice(rows);
      tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kOneHot, narrow);
    }
  }
  ASSERT_TRUE(Generate(tiles).ok());
  const std::vector<std::string> steps = Steps();
  ASSERT_GT(steps.size(), 2u);
  EXPECT_EQ(steps.front(), "fence");
  EXPECT_NE(steps[1], "fence");
  EXPECT_EQ(steps.back(), "fence");
  const isa::SyncFlagOperationProto& last =
      (*f_)->current_program().back().sync_flag_operation();
  EXPECT_THAT(last.flag_mask(), ::testing::Each(false));
  EXPECT_EQ(last.fence_mode_a(), isa::RANGE2_0);
}

TEST_F(TensorMovementLayersTest, AGraphReadingAnEarlierOnesOutputIsFencedOnce) {
  // b reads nothing a wrote; c reads what a wrote (and b's output is
  // elsewhere).
  record().graphs.push_back(Move("a", 0, 64));
  record().graphs.push_back(Move("b", 128, 192));
  record().graphs.push_back(Move("c", 64, 256));
  ASSERT_TRUE(Generate().ok());
  // A program of its own after the opening fence.
  ASSERT_EQ((*f_)->programs().size(), 2u);
  EXPECT_EQ(Steps(),
            (std::vector<std::string>{"a", "b", "fence", "c", "fence"}));
  // The copies inside tile (0, 0)'s narrow memory go through the compute
  // array: each tile of the first group reads its own one-hot table.
  const Parallelism& group = f_->context().parallelism();
  ASSERT_EQ(bases_.Positions().size(),
            static_cast<size_t>(group.group_tile_rows() *
                                group.group_tile_columns()));
  for (const auto& [row, column] : bases_.Positions()) {
    EXPECT_EQ(bases_.At(row, column), 4096 + 256 * (4 * row + column));
  }
}

TEST_F(TensorMovementLayersTest, AMoveIntoMemoryElevenEndsWithAGlobalSync) {
  // "a" writes 16 bytes into memory type 11; "b" stays in narrow memory.
  record().graphs.push_back(Move("a", 0, 64, /*to_memory=*/11));
  record().graphs.push_back(Move("b", 128, 192));
  ASSERT_TRUE(Generate().ok());
  std::vector<std::string> steps;
  for (const isa::InstructionProto& instruction : (*f_)->current_program()) {
    steps.push_back(instruction.has_global_sync_token() ? "token"
                    : instruction.has_sync_flag_operation()
                        ? "fence"
                        : instruction.name());
  }
  // The closing fence, then the fence and global sync of all tiles.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"a", "b", "fence", "fence", "token"}));
}

TEST_F(TensorMovementLayersTest, AGraphOfDummyMovesOnlyIsFatal) {
  auto dummy = Move("d", 0, 64);
  record().graphs.push_back(std::move(dummy));
  record().graphs.back()->nodes().front()->AsMove()->transform.kind =
      tiles::kDummyTransform;
  EXPECT_EXIT(Generate().IgnoreError(), ::testing::ExitedWithCode(1), "");
}

// Tile (0, 0) holds two operands (the second at the lower address) and
// the rescaling rows of the combine; the other tiles hold nothing.
LayerTileInfo CombineTiles() {
  return testing::TileGrid(4, 4, [](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    model::TensorLayout box;
    box.box = {{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}};
    model::MemoryBuffer rows(4, 0, box);
    rows.byte_address = 8192;
    rows.mutable_slice() = holds ? box : model::TensorLayout();
    tile.output_buffer = rows;
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kVectorRescaling, rows);
    model::TensorMemoryBuffer vectors(
        256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
    vectors.byte_address = 48;
    tile.wide_buffers[WideMemoryBufferKind::kVector] = {vectors};
    tile.input_regions.emplace();
    for (int32_t address : {512, 256}) {
      TileInputRegion operand;
      operand.buffer = rows;
      operand.buffer.byte_address = address;
      tile.input_regions->push_back(operand);
    }
  });
}

TEST_F(TensorMovementLayersTest, CombineSwapsScalesOfOperandsInReverse) {
  bool swapped = false;
  const absl::Status status = VectorMovementCombine(
      f_->context(), tm(), CombineTiles(),
      [&swapped](ModelCodeGenerator& context, const Layer&,
                 const LayerTileInfo&,
                 bool swap) -> absl::StatusOr<tiles::SyncFlagDelta> {
        swapped = swap;
        // The constants arrive from above on tile (0, 0).
        tiles::SyncFlagDelta arrived(context.config());
        arrived.tile_counters().At(3, 0, 0, 0) = 1;
        return arrived;
      });
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(swapped);
  // The move, then the full fence.
  ASSERT_GE((*f_)->current_program().size(), 2u);
  EXPECT_TRUE((*f_)->current_program().back().has_sync_flag_operation());
  EXPECT_TRUE(f_->Encode().ok()) << f_->Encode();
}

// A VECTOR ADD of two 8-bit inputs whose operands the tensor-graph compiler
// moved: its rescaling constants reach every tile and its rescaling rows
// its wide vector buffer before its graphs run.
TEST(TensorGraphVectorLayersTest, AdditionsCombineTheirConstantsFirst) {
  auto graph =
      ::korvex::testing::GraphOf(::korvex::testing::TwoInputVectorLayers(
          "sum", model::VectorLayerParameters::ADD));
  ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                   graph->layers());
  AppendEmptyProgram(f.context());
  const Layer& vector = *graph->FindLayer("sum");
  f.state().Record(vector).graphs.push_back(Move("g", 0, 64));
  const ChipConfig& chip = f.chip();
  const LayerTileInfo tiles = testing::TileGrid(
      chip.tile_config().tile_rows(), chip.tile_config().tile_columns(),
      [](TileInfo& tile) {
        model::TensorLayout box;
        box.box = {{0, 127}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        model::MemoryBuffer rows(4, 0, box);
        rows.SetSlice(box);
        rows.byte_address = 256;
        tile.output_buffer = rows;
        tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kVectorRescaling,
                                    rows);
        model::TensorMemoryBuffer vectors(
            256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
        vectors.byte_address = 48;
        tile.wide_buffers[WideMemoryBufferKind::kVector] = {vectors};
        tile.input_regions.emplace();
        for (int32_t address : {1024, 2048}) {
          TileInputRegion operand;
          operand.buffer = rows;
          operand.buffer.byte_address = address;
          tile.input_regions->push_back(operand);
        }
      });
  const tiles::SyncFlags before = f->sync_flags();
  bool graph_ran = false;
  const absl::Status status = GenerateTensorMovementCode(
      f.context(), vector, tiles, CombineWithRescalingConstants,
      [&graph_ran](ModelCodeGenerator&, const Layer&, const TensorGraph&,
                   bool moves_only, const program::TileBaseGrid& bases) {
        EXPECT_FALSE(moves_only);
        EXPECT_TRUE(bases.values().empty());
        graph_ran = true;
        return absl::OkStatus();
      });
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(graph_ran);
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  const std::vector<Program> own(f->programs().begin() + 1,
                                 f->programs().end());
  for (const program::UnsatisfiedWait& wait :
       program::FindUnsatisfiedWaits(own, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered(own, f->config(), &before);
  // Additions and subtractions are covered like the table's other
  // tensor-graph layers: a copy inside a tile's narrow memory has no bases
  // outside TENSOR_MOVEMENT layers, a move out of it needs none.
  EXPECT_FALSE(CoversTensorGraphLayer(f.context(), vector));
  auto out = std::make_unique<TensorGraph>("out");
  const model::Region region = tiles::testing::Boxed(1, 1, 1, 16);
  MemoryLocation wide = NarrowAt(64);
  wide.memory_type = 8;
  out->AddMove({}, out->AddObject(1, region, NarrowAt(0), 3),
               out->AddObject(1, region, wide, 3));
  f.state().Record(vector).graphs.clear();
  f.state().Record(vector).graphs.push_back(std::move(out));
  EXPECT_TRUE(CoversTensorGraphLayer(f.context(), vector));
}

// A VECTOR MULTIPLY with a tanh activation whose operands the tensor-graph
// compiler moved: its own program opens by loading the tanh's coefficients
// on the tiles holding output, before its graphs run and without the
// combine of additions.
TEST(TensorGraphVectorLayersTest, SplineActivationsLoadTheirCoefficientsFirst) {
  std::vector<model::LayerProto> layers =
      ::korvex::testing::TwoInputVectorLayers(
          "product", model::VectorLayerParameters::MULTIPLY);
  layers.back()
      .mutable_vector()
      ->mutable_flexible_activation_function()
      ->mutable_tanh();
  auto graph = ::korvex::testing::GraphOf(layers);
  ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                   graph->layers());
  AppendEmptyProgram(f.context());
  const Layer& vector = *graph->FindLayer("product");
  ASSERT_TRUE(vector.HasSplineActivation());
  f.state().Record(vector).graphs.push_back(Move("g", 0, 64));
  const ChipConfig& chip = f.chip();
  const int32_t columns = chip.tile_config().tile_columns();
  // Tiles (0, 1) and (1, 0) hold output.
  const LayerTileInfo tiles = testing::TileGrid(
      chip.tile_config().tile_rows(), columns, [](TileInfo& tile) {
        model::TensorLayout box;
        box.box = {{0, 15}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        tile.output_buffer = model::MemoryBuffer(4, 0, box);
        tile.output_buffer.mutable_slice() =
            tile.y + tile.x == 1 ? box : model::TensorLayout();
      });
  const absl::Status status = GenerateTensorMovementCode(
      f.context(), vector, tiles,
      [](ModelCodeGenerator&, const Layer&, const LayerTileInfo&) {
        return absl::UnimplementedError("no combine");
      },
      [](ModelCodeGenerator& context, const Layer&, const TensorGraph& graph,
         bool, const program::TileBaseGrid&) {
        AppendInstructionToCurrentProgram(context).set_name(graph.name());
        return absl::OkStatus();
      });
  ASSERT_TRUE(status.ok()) << status;
  // The previous program got only the opening fence.
  ASSERT_EQ(f->programs().size(), 2u);
  ASSERT_EQ(f->programs()[0].size(), 1u);
  EXPECT_TRUE(f->programs()[0][0].has_sync_flag_operation());
  isa::InstructionProto tanh;
  ASSERT_TRUE(f->instruction_emitter()
                  .SplineCoefficients(
                      "", vector.MakeEvaluator().function().polynomial, tanh)
                  .ok());
  std::vector<std::string> steps;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (!instruction.has_spline_coefficients()) {
      steps.push_back(instruction.has_sync_flag_operation()
                          ? "fence"
                          : instruction.name().substr(0, 1));
      continue;
    }
    steps.push_back("spline");
    EXPECT_EQ(instruction.spline_coefficients().SerializeAsString(),
              tanh.spline_coefficients().SerializeAsString());
    std::vector<int32_t> enabled;
    for (int32_t t = 0; t < instruction.tile_enables_size(); ++t) {
      if (instruction.tile_enables(t)) enabled.push_back(t);
    }
    EXPECT_EQ(enabled, (std::vector<int32_t>{1, columns}));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"fence", "spline", "g", "fence"}));
}

}  // namespace
}  // namespace korvex::codegen
