#include "codegen/layer_pieces/dynamic_slice_code_generator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/layer_pieces/testing/scalar_program_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

constexpr int32_t kBaseRow = 100;
constexpr int32_t kRowWidth = 16;

// A slice layer of `kind` along `mode` over a tensor of `elements` along
// that dimension, on a chip of `columns` x `rows` tiles in `groups_x`
// column groups; the source nest's first loop runs 3 times.
class DynamicSliceTest : public ::testing::Test {
 protected:
  DynamicSliceCodeGenerator& Make(LayerType kind, int32_t mode,
                                  int32_t elements, int32_t columns,
                                  int32_t rows, int32_t groups_x = 1) {
    net_ = std::make_unique<LayerNet>();
    net_->Add(MakeInputLayer("in"));
    net_->Add(MakeInputLayer("start"));
    net_->Add(MakeInputLayer("update"));
    model::LayerProto layer;
    if (kind == layer_kind::kDynamicSlice) {
      layer = MakeLayer("slice", kind, {"in", "start"});
      layer.mutable_dynamic_slice()->set_mode(model::DimensionMode(mode));
    } else {
      layer = MakeLayer("slice", kind, {"in", "start", "update"});
      layer.mutable_dynamic_update_slice()->set_mode(
          model::DimensionMode(mode));
    }
    net_->Add(layer);
    net_->Link();
    net_->SetShapeOfAll(1, 1, 1, 1);
    net_->SetShape("in", 1, mode == 3 ? elements : 2, mode == 2 ? elements : 2,
                   mode == 1 ? elements : 2);
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_tile_columns(columns);
    chip.mutable_tile_config()->set_tile_rows(rows);
    ParallelismOptions options;
    options.set_column_groups(groups_x);
    parallelism_ = std::make_unique<Parallelism>(chip, options);
    nest_.base = kBaseRow;
    nest_.row_width = kRowWidth;
    nest_.AddLoop(tiles::NestLoop("z", 0, 6, 2, true));
    generator_ = std::make_unique<DynamicSliceCodeGenerator>(
        (*net_)["slice"], nest_, &fixture_.emitter(), &fixture_.registers(),
        &fixture_.scalar_memory(), &multiply_, parallelism_.get(),
        /*multicast=*/false, &fixture_.program);
    start_ = fixture_.registers().AllocateScalar();
    return *generator_;
  }

  // Runs the program with the start register set.
  ScalarCoreInterpreter Run(
      int32_t start, isa::testing::ConversionRounding rounding =
                         isa::testing::ConversionRounding::kNearestEven) {
    ScalarCoreInterpreter core;
    core.set_conversion_rounding(rounding);
    core.scalar(start_) = start;
    EXPECT_TRUE(fixture_.Run(core).ok());
    return core;
  }

  testing::ScalarProgramFixture fixture_;
  FloatIntegerMultiplyCodeGenerator multiply_{&fixture_.emitter(),
                                              &fixture_.registers()};
  std::unique_ptr<LayerNet> net_;
  std::unique_ptr<Parallelism> parallelism_;
  tiles::LoopNest nest_;
  std::unique_ptr<DynamicSliceCodeGenerator> generator_;
  int32_t start_ = 0;
};

TEST_F(DynamicSliceTest, FindsTheTileAndTheAddressInside) {
  struct Case {
    const char* what;
    int32_t elements;  // over the 4 tiles of a 2 x 2 chip
    int32_t start;
    int32_t tile;
    int32_t index;
  };
  for (const Case& c : std::vector<Case>{
           // 10 over 4 tiles: 3 a tile.
           {"7 of 10", 10, 7, 2, 1},
           {"9 of 10", 10, 9, 3, 0},
           {"5 of 10, estimated one high", 10, 5, 1, 2},
           // 41 a tile: the first element of tile 1 and the last of 3.
           {"41 of 164", 164, 41, 1, 0},
           {"40 of 164", 164, 40, 0, 40},
           {"163 of 164", 164, 163, 3, 40},
       }) {
    DynamicSliceCodeGenerator& generator =
        Make(layer_kind::kDynamicUpdateSlice, 1, c.elements, 2, 2);
    const int32_t free = fixture_.free_scalars();
    ASSERT_TRUE(generator.FindSourceTile(start_, /*tile_base=*/0).ok())
        << c.what;
    EXPECT_EQ(fixture_.free_scalars(), free) << c.what;
    EXPECT_TRUE(fixture_.Encode().ok()) << c.what;
    // The tile estimate's conversion may round or truncate: 41 x (1 / 41)
    // falls just short of 1.
    for (isa::testing::ConversionRounding rounding :
         {isa::testing::ConversionRounding::kNearestEven,
          isa::testing::ConversionRounding::kTowardZero}) {
      ScalarCoreInterpreter core = Run(c.start, rounding);
      EXPECT_EQ(core.scalar(generator.bitmap_registers()[0]), 1u << c.tile)
          << c.what;
      const uint32_t row = kBaseRow + 3 * c.index;
      EXPECT_EQ(core.scalar(generator.row_address_register()), row) << c.what;
      EXPECT_EQ(core.scalar(generator.byte_address_register()), row * kRowWidth)
          << c.what;
    }
    generator.ReleaseRegisters();
    fixture_.registers().FreeScalar(start_);
    fixture_.program.clear();
  }
}

// A dynamic slice along x spreads the x elements over the tiles: element
// 7 of 10 is element 1 of tile 2.
TEST_F(DynamicSliceTest, ASliceAlongXCountsTheXElements) {
  DynamicSliceCodeGenerator& generator =
      Make(layer_kind::kDynamicSlice, /*mode=*/2, 10, 2, 2);
  ASSERT_TRUE(generator.FindSourceTile(start_, /*tile_base=*/0).ok());
  ScalarCoreInterpreter core = Run(7);
  EXPECT_EQ(core.scalar(generator.bitmap_registers()[0]), 1u << 2);
  EXPECT_EQ(core.scalar(generator.row_address_register()),
            static_cast<uint32_t>(kBaseRow + 3 * 1));
}

// Two column groups of four columns: tile 5 of a group is column 1 of its
// row 1, tile 1 + 1 x 8 of the chip, after the tile base.
TEST_F(DynamicSliceTest, NumbersTilesAcrossColumnGroups) {
  DynamicSliceCodeGenerator& generator =
      Make(layer_kind::kDynamicUpdateSlice, 1, 16 * 3, 8, 4, 2);
  ASSERT_TRUE(generator.FindSourceTile(start_, /*tile_base=*/2).ok());
  EXPECT_TRUE(fixture_.Encode().ok());
  ScalarCoreInterpreter core = Run(5 * 3 + 1);
  EXPECT_EQ(core.scalar(generator.bitmap_registers()[0]), 1u << (1 + 8 + 2));

  DynamicSliceCodeGenerator& odd =
      Make(layer_kind::kDynamicUpdateSlice, 1, 16, 6, 4, 2);
  absl::Status status = odd.FindSourceTile(start_, 0);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Model parallelism x is not power of two.");
}

// Tile rows of 2, 2, 2 and 1 y rows: start 5 is row 1 of tile row 2.
class YTileTest : public DynamicSliceTest {
 protected:
  static model::MemoryBuffer Piece(int32_t y_rows, int32_t address) {
    model::TensorLayout layout;
    layout.box = {{0, 3}, {0, 0}, {0, 1}, {0, 0}, {0, 0}};
    model::MemoryBuffer buffer(4, 0, layout);
    model::TensorLayout slice = layout;
    slice.box.y = {0, y_rows - 1};
    buffer.SetSlice(slice);
    buffer.byte_address = address;
    return buffer;
  }

  LayerTileInfo Tiles(const std::vector<int32_t>& y_rows, int32_t address,
                      int32_t odd_address) {
    LayerTileInfo info;
    for (size_t i = 0; i < y_rows.size(); ++i) {
      std::vector<TileInfo>& row = info.rows.emplace_back(4);
      for (TileInfo& tile : row) {
        tile.input_buffers = {Piece(y_rows[i], i == 2 ? odd_address : address)};
        tile.output_buffer = tile.input_buffers[0];
      }
    }
    return info;
  }
};

TEST_F(YTileTest, SearchesTheTileRows) {
  DynamicSliceCodeGenerator& generator =
      Make(layer_kind::kDynamicSlice, 3, 7, 4, 4);
  const LayerTileInfo tiles = Tiles({2, 2, 2, 1}, 256, 256);
  const int32_t tile_row = fixture_.registers().AllocateScalar();
  const int32_t free = fixture_.free_scalars();
  ASSERT_TRUE(
      generator
          .ComputeYTile(Piece(2, 256), tiles, /*column=*/1, start_, tile_row)
          .ok());
  EXPECT_EQ(fixture_.free_scalars(), free);
  // The jump of row 0 lands after the search of all four rows.
  EXPECT_EQ(fixture_.program[4].jump().target(), 16);
  EXPECT_TRUE(fixture_.Encode().ok());
  ScalarCoreInterpreter core = Run(5);
  EXPECT_EQ(core.scalar(tile_row), 2u);
  // Row 1 of 4-byte rows (8 bytes a tile) after the buffer's address.
  EXPECT_EQ(core.scalar(generator.byte_address_register()), 256u + 4);
  EXPECT_EQ(core.scalar(generator.row_address_register()), (256u + 4) / 16);

  // Tiles of other addresses, or rows that do not add up, are refused.
  fixture_.program.clear();
  EXPECT_EQ(generator
                .ComputeYTile(Piece(2, 256), Tiles({2, 2, 2, 1}, 256, 512), 1,
                              start_, tile_row)
                .message(),
            "ComputeYTile: expect valid tiles have the same base address.");
  fixture_.program.clear();
  EXPECT_EQ(generator
                .ComputeYTile(Piece(2, 256), Tiles({2, 2, 2, 2}, 256, 256), 1,
                              start_, tile_row)
                .message(),
            "ComputeYTile: inconsistent number of iterations.");
}

TEST_F(YTileTest, BitmapsOfTheStartsTileRow) {
  // An update along y: one bitmap per tile of the row.
  DynamicSliceCodeGenerator& update =
      Make(layer_kind::kDynamicUpdateSlice, 3, 7, 4, 4);
  ASSERT_EQ(update.bitmap_registers().size(), 4u);
  ASSERT_TRUE(update
                  .ComputeBaseAddressAndAllMulticastBitmaps(
                      Piece(2, 256), Tiles({2, 2, 2, 1}, 256, 256), start_)
                  .ok());
  EXPECT_TRUE(fixture_.Encode().ok());
  ScalarCoreInterpreter core = Run(6);  // tile row 3
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(core.scalar(update.bitmap_registers()[k]), 1u << (3 * 4 + k));
  }
  update.ReleaseRegisters();
  fixture_.registers().FreeScalar(start_);
  fixture_.program.clear();

  // A slice along y: the start's tile in column 2, on its DMA.
  DynamicSliceCodeGenerator& slice =
      Make(layer_kind::kDynamicSlice, 3, 7, 4, 4);
  isa::InstructionProto dma;
  dma.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_4);
  ASSERT_TRUE(slice
                  .ComputeAndUpdateOverwriteInfo(Piece(2, 256),
                                                 Tiles({2, 2, 2, 1}, 256, 256),
                                                 2, 3, start_, dma)
                  .ok());
  core = Run(3);  // tile row 1
  EXPECT_EQ(core.scalar(slice.bitmap_registers()[0]), 1u << (1 * 4 + 2));
  EXPECT_EQ(dma.tile_enables_size(), 3);
  EXPECT_EQ(dma.tile_control().base_address_register(),
            slice.row_address_register());
  EXPECT_EQ(dma.dma().dma_mode(), isa::RANGE2_1);
}

TEST_F(DynamicSliceTest, MarksTheInstructionsThatUseTheRegisters) {
  DynamicSliceCodeGenerator& generator =
      Make(layer_kind::kDynamicSlice, 1, 10, 2, 2);
  // A DMA of type 1 on a chip without multicast takes only its tiles.
  isa::InstructionProto dma;
  dma.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_1);
  generator.AttachOverwriteInfo(2, dma);
  EXPECT_EQ(dma.tile_enables_size(), 2);
  EXPECT_EQ(dma.tile_control().tile_mask_register(),
            generator.bitmap_registers()[0]);
  EXPECT_TRUE(dma.tile_control().tiles_from_register());
  EXPECT_FALSE(dma.tile_control().has_base_address_register());
  EXPECT_FALSE(dma.dma().has_dma_mode());

  isa::InstructionProto to_narrow;
  to_narrow.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_6);
  ASSERT_TRUE(generator.OverwriteByteBaseAddress(to_narrow).ok());
  EXPECT_EQ(to_narrow.tile_control().base_address_register(),
            generator.byte_address_register());
  EXPECT_EQ(to_narrow.dma().dma_mode(), isa::RANGE2_1);
  isa::InstructionProto operation;
  operation.mutable_tensor_operation();
  ASSERT_TRUE(generator.OverwriteByteBaseAddress(operation).ok());
  EXPECT_EQ(operation.tensor_operation().operation().flag_38(), isa::RANGE2_1);
  isa::InstructionProto jump;
  jump.mutable_jump();
  EXPECT_EQ(generator.OverwriteByteBaseAddress(jump).message(),
            "OverwriteByteBaseAddress: unhandled instruction");
}

TEST_F(DynamicSliceTest, OperationsOfOtherLayersAreRefused) {
  const int32_t scratch = 0;
  DynamicSliceCodeGenerator& along_y =
      Make(layer_kind::kDynamicSlice, 3, 7, 4, 4);
  EXPECT_EQ(along_y.FindSourceTile(start_, 0).message(),
            "FindSourceTile does not work for dynamic slice along y dim.");
  EXPECT_EQ(along_y
                .ComputeBaseAddressAndAllMulticastBitmaps(
                    model::MemoryBuffer(4, 0, {}), LayerTileInfo(), start_)
                .message(),
            "ComputeBaseAddressAndAllMulticastBitmaps: layer must be dynamic "
            "update slice along y dim.");
  DynamicSliceCodeGenerator& along_z =
      Make(layer_kind::kDynamicSlice, 1, 7, 4, 4);
  EXPECT_EQ(along_z
                .ComputeYTile(model::MemoryBuffer(4, 0, {}), LayerTileInfo(), 0,
                              start_, scratch)
                .message(),
            "ComputeYTile: expect dynamic slice along y dim.");
  isa::InstructionProto dma;
  EXPECT_EQ(
      along_z
          .ComputeAndUpdateOverwriteInfo(model::MemoryBuffer(4, 0, {}),
                                         LayerTileInfo(), 0, 1, start_, dma)
          .message(),
      "ComputeAndUpdateOverwriteInfo: layer must be dynamic slice along "
      "y dim.");
  EXPECT_TRUE(fixture_.program.empty());
}

}  // namespace
}  // namespace korvex::codegen
