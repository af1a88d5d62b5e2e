#include "codegen/layers/movement/reshape_layers.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/testing/model_maker.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

// A reshape of a batch-2 input of 16-bit elements into 2 x 2 x 2.
std::unique_ptr<LayerGraph> BatchedReshape() {
  const model::TensorTypeProto sixteen_bits =
      model::MakeQuantizedTensorType(model::UFIXED_INT16, 0, 65536, 0.05);
  return ::korvex::testing::ModelMaker()
      .Add(model::MakeInputLayer("in", sixteen_bits,
                                 model::DenseRegion(2, 1, 1, 4)))
      .Add(model::MakeReshapeLayer("r", 2, 2, 2, 1, "in"))
      .Build();
}

class ReshapeLayersTest : public ::testing::Test {
 protected:
  void Build(bool scheduled) {
    graph_ = BatchedReshape();
    CompilerOptions options;
    if (scheduled) options.set_reshape_movement_mode(RESHAPE_MOVEMENT_MODE_1);
    f_ = std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                          options, graph_->layers());
    AppendEmptyProgram(f_->context());
  }
  const Layer& r() { return *graph_->FindLayer("r"); }
  const Program& program() { return (*f_)->current_program(); }

  // A scheduler that notes what it was handed and answers `answer`.
  ReshapeMovementScheduler Recording(absl::Status answer) {
    return
        [this, answer](ModelCodeGenerator& context, const Layer& layer,
                       const LayerTileInfo&, int32_t columns, int32_t capacity,
                       const std::function<absl::Status()>& fence) {
          scheduled_ = layer.name();
          columns_ = columns;
          capacity_ = capacity;
          EXPECT_TRUE(fence().ok());
          EXPECT_EQ(context.current_program().size(), 1u);
          return answer;
        };
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
  std::string scheduled_;
  int32_t columns_ = 0;
  int32_t capacity_ = 0;
};

TEST(ReshapeRowSharingTest, DownThenBackUp) {
  using Pairs = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(RowSharingOrder(3),
            (Pairs{{0, 1}, {0, 2}, {1, 2}, {2, 1}, {2, 0}, {1, 0}}));
  // One row shares nothing.
  EXPECT_TRUE(RowSharingOrder(1).empty());
}

TEST_F(ReshapeLayersTest, TheLinearizeSchemeNeedsBatchOne) {
  Build(/*scheduled=*/false);
  const absl::Status status = GenerateReshapeCode(
      f_->context(), r(), LayerTileInfo(), Recording(absl::OkStatus()));
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Compiler internal error.");
  EXPECT_TRUE(scheduled_.empty());
  EXPECT_TRUE(program().empty());
}

TEST_F(ReshapeLayersTest, TheSchedulerCountsElementsNotBytes) {
  // Batches are the scheduler's to handle.
  Build(/*scheduled=*/true);
  ASSERT_TRUE(UsesScheduledReshape(f_->context()));
  const absl::Status status = GenerateReshapeCode(
      f_->context(), r(), LayerTileInfo(), Recording(absl::OkStatus()));
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(scheduled_, "r");
  EXPECT_EQ(columns_, (*f_)->parallelism().group_tile_columns());
  // Option 33's 1536 bytes of 2-byte elements.
  EXPECT_EQ(capacity_, 768);
  // The scheduler's fence, then the closing full fence.
  ASSERT_EQ(program().size(), 2u);
  EXPECT_TRUE(program()[1].has_sync_flag_operation());
}

TEST_F(ReshapeLayersTest, TheSchedulersFailureIsReturnedUnchanged) {
  Build(/*scheduled=*/true);
  const absl::Status refused = absl::InvalidArgumentError("timestep 3");
  EXPECT_EQ(GenerateReshapeCode(f_->context(), r(), LayerTileInfo(),
                                Recording(refused)),
            refused);
}

model::MemoryBuffer Piece(const model::TensorBox& allocated,
                          const model::TensorBox& slice, int32_t address) {
  model::TensorLayout layout;
  layout.box = allocated;
  model::MemoryBuffer buffer(4, 0, layout);
  buffer.byte_address = address;
  model::TensorLayout sliced;
  sliced.box = slice;
  buffer.mutable_slice() = sliced;
  return buffer;
}

// A row of four columns of 4 x 4 bytes reshaped into a column of four
// rows: tile (y, x) holds the input's columns `held(y, x)` (none where
// empty), tile (r, 0) row r of the output; the linear copies start at byte
// 256. The linearize scheme's instructions.
std::vector<isa::InstructionProto> Linearized(
    const std::function<model::Interval(int32_t, int32_t)>& held) {
  const model::TensorTypeProto bytes =
      model::MakeQuantizedTensorType(model::UFIXED_INT8, 0, 256, 0.05);
  std::unique_ptr<LayerGraph> graph =
      ::korvex::testing::ModelMaker()
          .Add(model::MakeInputLayer("in", bytes,
                                     model::DenseRegion(1, 1, 4, 4)))
          .Add(model::MakeReshapeLayer("r", 1, 4, 1, 4, "in"))
          .Build();
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  testing::ContextFixture f(isa::testing::FirstGenerationChip(), options,
                            graph->layers());
  AppendEmptyProgram(f.context());
  const model::TensorBox none = {{0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}};
  const model::TensorBox whole = {{0, 3}, {0, 3}, {0, 0}, {0, 0}, {0, 0}};
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [&](TileInfo& tile) {
    model::TensorBox column = whole;
    column.x = held(tile.y, tile.x);
    tile.input_buffers.push_back(
        Piece(column, column.x.empty() ? none : column, 0));
    tile.narrow_buffers.insert_or_assign(
        NarrowMemoryBufferKind::kReshapeLinearized, Piece(whole, whole, 256));
    // Where a move between columns passes through a tile between them.
    tile.narrow_buffers.insert_or_assign(
        NarrowMemoryBufferKind::kRelayTemporary, Piece(whole, whole, 1024));
    model::TensorBox row = {{0, 3}, {0, 0}, {tile.y, tile.y}, {0, 0}, {0, 0}};
    tile.output_buffer = Piece(row, tile.x == 0 ? row : none, 512);
    // The compute-based copies read their one-hot vectors from wide memory.
    model::TensorMemoryBuffer vectors(
        256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
    vectors.byte_address = 32;
    tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {vectors};
  });
  EXPECT_TRUE(
      GenerateReshapeCode(f.context(), *graph->FindLayer("r"), tiles, nullptr)
          .ok());
  return f->current_program();
}

// Every other column of the first row sends its piece to column 0 before
// the rows share their linear copies.
TEST(ReshapeLinearizeTest, EveryOtherColumnSendsItsPieceToTheFirst) {
  // One move towards column 0 (direction 2) lands on tile 0 from each
  // other column, relayed through the columns between.
  int32_t arrivals = 0;
  for (const isa::InstructionProto& instruction :
       Linearized([](int32_t y, int32_t x) {
         return y == 0 ? model::Interval{x, x} : model::kEmptyInterval;
       })) {
    if (instruction.name() != "::Mesh::2") continue;
    ++arrivals;
    EXPECT_TRUE(instruction.tile_enables(0));
  }
  EXPECT_EQ(arrivals, 3);
}

// Where each column's piece also holds the column before it (an output row
// starting inside an input row), the first column already has the shared
// column: each move brings only what lies past its left neighbour, so no
// byte of the linear copy is written twice.
TEST(ReshapeLinearizeTest, OverlappingColumnPiecesLandOnce) {
  std::vector<uint64_t> landings;
  for (const isa::InstructionProto& instruction :
       Linearized([](int32_t y, int32_t x) {
         if (y != 0) return model::kEmptyInterval;
         return model::Interval{x == 0 ? 0 : x - 1, x};
       })) {
    if (instruction.name() != "::Mesh::2" || !instruction.tile_enables(0) ||
        !instruction.dma().has_write()) {
      continue;
    }
    landings.push_back(instruction.dma().write().base_address());
  }
  // Addresses count words of four bytes: the copy starts at word 64, and
  // input column c at word 64 + c.
  std::sort(landings.begin(), landings.end());
  EXPECT_EQ(landings, (std::vector<uint64_t>{65, 66, 67}));
}

// The same down the first column: row r holds input columns r - 1 to r.
// A row sends only what neither the rows above it nor the receiving row
// hold: down, row 0 sends column 0 to rows 2 and 3 and row 1 column 1 to
// row 3; up, row 3 sends column 3 to each row, row 2 column 2 to rows 1
// and 0, row 1 column 1 to row 0.
TEST(ReshapeLinearizeTest, OverlappingRowPiecesLandOnce) {
  std::vector<uint64_t> down;
  std::vector<uint64_t> up;
  for (const isa::InstructionProto& instruction :
       Linearized([](int32_t y, int32_t x) {
         if (x != 0) return model::kEmptyInterval;
         return model::Interval{y == 0 ? 0 : y - 1, y};
       })) {
    if (!instruction.dma().has_write()) continue;
    const uint64_t address = instruction.dma().write().base_address();
    if (instruction.name() == "::Mesh::3") down.push_back(address);
    if (instruction.name() == "::Mesh::0") up.push_back(address);
  }
  std::sort(down.begin(), down.end());
  std::sort(up.begin(), up.end());
  EXPECT_EQ(down, (std::vector<uint64_t>{64, 64, 65}));
  EXPECT_EQ(up, (std::vector<uint64_t>{65, 66, 66, 67, 67, 67}));
}

}  // namespace
}  // namespace korvex::codegen
