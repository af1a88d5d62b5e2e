#include "codegen/layers/image_interpolation_code.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/wait_checker.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using Mode = model::ImageInterpolationLayerParameters;
using testing::Box;
using testing::EmptyBox;
using testing::NarrowBuffer;

model::TensorBox Rect(model::Interval y, model::Interval x) {
  return Box(y, x, 4).box;
}

TEST(ImageInterpolationCodeTest, PiecesCoverTheItemOnce) {
  const model::TensorBox tile = Rect({0, 3}, {0, 3});
  struct Case {
    std::string name;
    model::TensorBox item;
    bool rows, columns;
    std::vector<int32_t> groups;
  };
  const std::vector<Case> cases = {
      {"no split", Rect({0, 3}, {0, 3}), false, false, {0}},
      {"both", Rect({2, 3}, {2, 3}), true, true, {0, 1, 2, 3}},
      {"columns only", Rect({0, 3}, {0, 3}), false, true, {0, 1}},
      // One row is never split by rows; an item short of the tile's last
      // column is never split by columns.
      {"single row", Rect({3, 3}, {0, 3}), true, true, {0, 1}},
      {"short of the last column", Rect({0, 3}, {0, 2}), true, true, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<InterpolationPiece> pieces =
        InterpolationPieces(c.item, tile, c.rows, c.columns);
    std::vector<int32_t> groups;
    // Every position of the item in exactly one piece: with both splits the
    // main piece leaves out the last row as well as the last column.
    std::vector<std::vector<int>> covered(4, std::vector<int>(4, 0));
    for (const InterpolationPiece& piece : pieces) {
      groups.push_back(piece.group);
      for (int32_t y = piece.box.y.first; y <= piece.box.y.last; ++y) {
        for (int32_t x = piece.box.x.first; x <= piece.box.x.last; ++x) {
          ++covered[y][x];
        }
      }
    }
    EXPECT_EQ(groups, c.groups);
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        const bool inside = y >= c.item.y.first && y <= c.item.y.last &&
                            x >= c.item.x.first && x <= c.item.x.last;
        EXPECT_EQ(covered[y][x], inside ? 1 : 0) << y << "," << x;
      }
    }
  }
}

// A 4 x 4 x 8 image resized to `out` x `out` by `mode` and `stride_mode`.
std::unique_ptr<LayerGraph> ResizeGraph(int out, int mode, int data_type,
                                        int stride_mode) {
  model::LayerProto in =
      ::korvex::testing::MakeInputLayer("in", 4, 4, 8, data_type);
  model::LayerProto resize = ::korvex::testing::MakeLayer(
      "resize", layer_kind::kImageInterpolation, {"in"}, data_type);
  if (data_type == 0) {
    ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
    ::korvex::testing::AddQuantization(resize.mutable_output_type(), 1.0, 0);
  }
  resize.mutable_image_interpolation()->set_mode(
      static_cast<Mode::InterpolationMode>(mode));
  resize.mutable_image_interpolation()->set_y_out_dim(out);
  resize.mutable_image_interpolation()->set_x_out_dim(out);
  resize.mutable_image_interpolation()->set_stride_mode(
      static_cast<Mode::InterpolationStrideMode>(stride_mode));
  return ::korvex::testing::GraphOf({in, resize});
}

// Tile (0, 0) alone holds the output, in two work items [empty, whole];
// its input has room for one more row and column.
LayerTileInfo ResizeTiles(int out, int data_type) {
  return testing::TileGrid(4, 4, [&](TileInfo& tile) {
    auto typed = [data_type](model::MemoryBuffer buffer) {
      if (data_type == 3) {
        buffer.data_type = 3;
        buffer.element_bytes = 2;
      }
      return buffer;
    };
    const bool holds = tile.y == 0 && tile.x == 0;
    const model::TensorLayout input = Box({0, 4}, {0, 4}, 8);
    const model::TensorLayout image = Box({0, 3}, {0, 3}, 8);
    tile.input_buffers = {typed(NarrowBuffer(input, image, 0))};
    const model::TensorLayout output = Box({0, out - 1}, {0, out - 1}, 8);
    tile.output_buffer =
        typed(NarrowBuffer(output, holds ? output : EmptyBox(), 4096));
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
        tile.output_buffer.slice().box;
    // The one-hot vectors and their wide copies of the compute-based edge
    // copies, as memory planning lays them out.
    const model::TensorLayout vectors = Box({0, 0}, {0, 3}, 4);
    tile.narrow_buffers.insert_or_assign(NarrowMemoryBufferKind::kOneHot,
                                         NarrowBuffer(vectors, vectors, 8192));
    model::TensorMemoryBuffer wide(
        256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
    wide.byte_address = 8 * 4;
    tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {wide};
    tile.input_regions.emplace();
    for (bool whole : {false, true}) {
      TileInputRegion& item = tile.input_regions->emplace_back();
      item.buffers = tile.input_buffers;
      item.buffer = tile.output_buffer;
      if (!whole) item.buffer.mutable_slice() = EmptyBox();
    }
  });
}

struct Generated {
  int32_t copies = 0;  // before the first interpolation
  std::vector<int32_t> operations_per_bank = {0, 0};
};

Generated Generate(int out, int mode, int data_type, bool encode,
                   int stride_mode = Mode::TENSORFLOW_DEFAULT) {
  const std::unique_ptr<LayerGraph> graph =
      ResizeGraph(out, mode, data_type, stride_mode);
  // Two threads per tile: one bank per work item.
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(2);
  testing::ContextFixture f(chip, CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const tiles::SyncFlags before = f->sync_flags();
  const absl::Status status = GenerateImageInterpolationCode(
      f.context(), graph->LayerByName("resize"), ResizeTiles(out, data_type));
  EXPECT_TRUE(status.ok()) << status;
  if (encode) EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {f->current_program()}, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  Generated generated;
  bool operated = false;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    // Neighbour exchanges are operations of type 5.
    if (instruction.has_tensor_operation() &&
        instruction.tensor_operation().operation().type() == 5) {
      operated = true;
      const auto& banks = instruction.tensor_operation().bank_enables();
      for (int b = 0; b < banks.size(); ++b) {
        generated.operations_per_bank[b] += banks[b];
      }
    } else if (!operated && !instruction.has_sync_flag_operation()) {
      ++generated.copies;
    }
  }
  return generated;
}

TEST(ImageInterpolationCodeTest, OperationsPerWorkItemInItsBank) {
  // The same size: no edge copies; one operation, in the bank of the
  // second (the non-empty) item.
  const Generated same = Generate(4, Mode::LINEAR, 0, true);
  EXPECT_EQ(same.copies, 0);
  EXPECT_EQ(same.operations_per_bank, (std::vector<int32_t>{0, 1}));
  // Growing: the last column and row copied into the padding first.
  const Generated grown = Generate(8, Mode::BILINEAR, 0, true);
  EXPECT_GT(grown.copies, 0);
  EXPECT_EQ(grown.operations_per_bank, (std::vector<int32_t>{0, 1}));
  // Bilinear bfloat16 with integral last coordinates (4 to 7 aligned at
  // the corners): the item ends on the tile's last row and column, so four
  // pieces. Such operations do not encode on this chip copy.
  const Generated split =
      Generate(7, Mode::BILINEAR, 3, false, Mode::TENSORFLOW_ALIGN_CORNERS);
  EXPECT_EQ(split.operations_per_bank, (std::vector<int32_t>{0, 4}));
}

}  // namespace
}  // namespace korvex::codegen
