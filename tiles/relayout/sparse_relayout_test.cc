#include "tiles/relayout/sparse_relayout.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/packed_parameter_layout.h"
#include "model/graph/parameter_store.h"
#include "model/layers/generic_layer.h"
#include "model/shapes/region.h"

namespace korvex::tiles {
namespace {

using ::testing::ExitedWithCode;

// A sparse fully connected layer of `inputs` -> 4 fed by a plain input;
// the relayouts read only messages, shapes and the parameter store.
struct SparseLayer {
  SparseLayer(int32_t inputs, int parameter_type = 0) {
    model::LayerProto input_proto;
    input_proto.set_name("in");
    input_proto.mutable_reshape();
    input = std::make_unique<GenericLayer>(input_proto, store);
    input->set_output_region(model::DenseRegion(1, 1, 1, inputs));
    model::LayerProto proto;
    proto.set_name("sfc");
    proto.add_input_layers("in");
    proto.mutable_sfc()->set_z_out_dim(4);
    proto.mutable_parameter_type()->set_data_type(
        static_cast<model::DataType>(parameter_type));
    sfc = std::make_unique<GenericLayer>(proto, store);
    sfc->AddInput(input.get());
    sfc->set_output_region(model::DenseRegion(1, 1, 1, 4));
  }

  std::shared_ptr<ParameterStore> store = std::make_shared<ParameterStore>();
  std::unique_ptr<GenericLayer> input;
  std::unique_ptr<GenericLayer> sfc;
};

// Four outputs of 16 inputs in blocks of 4: output 0 keeps blocks 0 and
// 2, output 1 block 1, output 2 none, output 3 blocks 0, 1 and 3.
constexpr bool kKept[4][4] = {{true, false, true, false},
                              {false, true, false, false},
                              {false, false, false, false},
                              {true, true, false, true}};

uint8_t Weight(int o, int i) {
  return kKept[o][i / 4] ? static_cast<uint8_t>(16 * o + i + 1) : 0;
}

// A sparse fully connected layer 16 -> 4 with those weights stored as a
// row bitmap, its compute loops and its layouts.
class SparseRelayoutTest : public ::testing::Test {
 protected:
  void Build(const ChipConfig& chip, bool cell_group, int parameter_type = 0) {
    chip_ = chip;
    layer_ = std::make_unique<SparseLayer>(16, parameter_type);
    TypedArray weights(0, {4, 16});
    for (int o = 0; o < 4; ++o) {
      for (int i = 0; i < 16; ++i) weights.SetBits(o * 16 + i, Weight(o, i));
    }
    Layer& sfc = *layer_->sfc;
    sfc.set_parameter_key("sfc");
    layer_->store->InsertBitmap(
        "sfc", std::make_unique<RowBitmap>(
                   weights, 4, std::vector<model::QuantizationParams>(1), 0));
    loops_ = BuildBlockedComputeLoopsWithDummy(
        sfc, layer_->input->output_region(), sfc.output_region(), 16, 4, chip_);
    layouts_ =
        BuildSparseParameterLayouts(loops_, chip_, cell_group, 0, 1, sfc);
  }

  LayerRelayoutRequest Request() const {
    return LayerRelayoutRequest{layer_->sfc.get(), &chip_, &loops_, &layouts_,
                                false};
  }

  ChipConfig chip_;
  std::unique_ptr<SparseLayer> layer_;
  TensorTraversalLoops loops_;
  std::vector<PackedParameterLayout> layouts_;
};

TEST_F(SparseRelayoutTest, KeptValuesThenBitmapRowsThenCellsInterleaved) {
  Build(isa::testing::FirstGenerationChip(), /*cell_group=*/false);
  const std::vector<RelayoutBlocks> result = BuildMatmulRelayout(Request());
  ASSERT_EQ(result.size(), 1u);
  ASSERT_EQ(result[0].size(), 1u);
  // Three rows of kept values (at most 3 blocks of 4), one bitmap row;
  // rows of 4 strips of 4 bytes, byte j of strip o moved to o + 4j.
  std::vector<uint8_t> expected(64, 0);
  for (int o = 0; o < 4; ++o) {
    std::vector<uint8_t> kept;
    uint8_t bits = 0;
    for (int b = 0; b < 4; ++b) {
      if (!kKept[o][b]) continue;
      bits |= 1 << b;
      for (int i = 0; i < 4; ++i) kept.push_back(Weight(o, 4 * b + i));
    }
    kept.resize(12, 0);
    for (int k = 0; k < 12; ++k)
      expected[16 * (k / 4) + o + 4 * (k % 4)] = kept[k];
    expected[48 + o] = bits;
  }
  EXPECT_EQ(result[0][0], expected);
}

TEST_F(SparseRelayoutTest, CellGroupsTakeTheirOwnColumns) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Runs of 4 columns go to the 4 cells of a group in turn.
  chip.mutable_tile_config()->set_narrow_transfer_bytes(16);
  Build(chip, /*cell_group=*/true);
  const std::vector<RelayoutBlocks> result = BuildMatmulRelayout(Request());
  ASSERT_EQ(result.size(), 1u);
  ASSERT_EQ(result[0].size(), 1u);
  // A row of values (cell c holds inputs 4c..4c+3 of each output), then a
  // row with the bit of each output's block; cells interleaved by byte.
  std::vector<uint8_t> expected(128, 0);
  for (int o = 0; o < 4; ++o) {
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 4; ++k)
        expected[16 * o + c + 4 * k] = Weight(o, 4 * c + k);
      expected[64 + 16 * o + c] = kKept[o][c] ? 1 : 0;
    }
  }
  EXPECT_EQ(result[0][0], expected);
}

TEST_F(SparseRelayoutTest, TheDenseRelayoutRefusesSparseLayers) {
  Build(isa::testing::FirstGenerationChip(), false);
  EXPECT_EXIT(RelayoutForLayer(Request()), ExitedWithCode(1), "");
}

TEST_F(SparseRelayoutTest, ColumnBlocksFollowTheRowWidth) {
  // 16 one-byte inputs in cells of 4 bytes fill 4 of at most 16 cells: one
  // block of all columns.
  Build(isa::testing::FirstGenerationChip(), false);
  EXPECT_EQ(BuildMatmulRelayout(Request()).size(), layouts_.size());
  EXPECT_EQ(layouts_.size(), 1u);
}

TEST_F(SparseRelayoutTest, ThirtyTwoBitValuesAreRefused) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_transfer_bytes(16);
  Build(chip, /*cell_group=*/true, /*parameter_type=*/5);
  EXPECT_EXIT(BuildMatmulRelayout(Request()), ExitedWithCode(1), "");
}

TEST(SparseColumnBlockTest, InputBytesInCells) {
  const SparseLayer layer(100);
  const Layer& sfc = *layer.sfc;
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // 25 cells of 4 bytes in two blocks of 13.
  EXPECT_EQ(SparseColumnBlock(sfc, chip, false), 52);
  // 7 cells of 16 bytes in one block.
  chip.mutable_tile_config()->set_wide_memory_bytes_per_cell(16);
  EXPECT_EQ(SparseColumnBlock(sfc, chip, false), 112);
  // With cell groups, a whole number of narrow transfers of 48.
  chip.mutable_tile_config()->set_narrow_transfer_bytes(48);
  EXPECT_EQ(SparseColumnBlock(sfc, chip, true), 144);
  // 19 cells: one block of a cell group's 64 cells (304 bytes, 336 in
  // transfers of 48), where without the group they take two blocks.
  const SparseLayer wide(300);
  EXPECT_EQ(SparseColumnBlock(*wide.sfc, chip, true), 336);
  EXPECT_EQ(SparseColumnBlock(*wide.sfc, chip, false), 160);
}

TEST(SparseRelayoutKindTest, OnlySparseFullyConnectedLayers) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto proto;
  proto.set_name("fc");
  proto.mutable_fully_connected();
  GenericLayer fc(proto, store);
  const LayerRelayoutRequest request{&fc, &isa::testing::FirstGenerationChip(),
                                     nullptr, nullptr, false};
  EXPECT_EXIT(BuildMatmulRelayout(request), ExitedWithCode(1), "");
  EXPECT_EXIT(ParameterRowBitmap(fc), ExitedWithCode(1), "");
}

TEST(CheckCellDataTest, InterleavesTheCellsOfAGroup) {
  // Two cells of three bytes: A0 A1 A2 B0 B1 B2 -> A0 B0 A1 B1 A2 B2.
  EXPECT_EQ(CheckCellData({0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2}, 2, 3),
            (std::vector<uint8_t>{0xA0, 0xB0, 0xA1, 0xB1, 0xA2, 0xB2}));
  // Groups repeat along the row.
  EXPECT_EQ(CheckCellData({1, 2, 3, 4, 5, 6, 7, 8}, 2, 2),
            (std::vector<uint8_t>{1, 3, 2, 4, 5, 7, 6, 8}));
  EXPECT_EXIT(CheckCellData({1, 2, 3, 4, 5}, 2, 2), ExitedWithCode(1), "");
  // 12 bytes are one and a half groups of two 4-byte cells.
  EXPECT_EXIT(CheckCellData(std::vector<uint8_t>(12, 0), 2, 4),
              ExitedWithCode(1), "");
}

TEST(CheckCellDataTest, SingleCellsAndSingleBytesKeepTheOrder) {
  const std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(CheckCellData(row, 1, 3), row);
  EXPECT_EQ(CheckCellData(row, 3, 1), row);
  EXPECT_EQ(CheckCellData({}, 2, 4), std::vector<uint8_t>());
}

}  // namespace
}  // namespace korvex::tiles
