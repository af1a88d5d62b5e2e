#include "loops/compute/packed_parameter_layout.h"

#include <memory>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/graph/parameter_store.h"
#include "model/layers/sfc_layer.h"
#include "model/shapes/typed_array.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using model::RegionFromIntervals;

// Pointwise loops over `outputs` channels blocked by `block`.
TensorTraversalLoops Pointwise(int32_t inputs, int32_t outputs, int32_t block) {
  const auto graph = testing::BuildFullyConnected(inputs, outputs);
  const Layer& fc = graph->LayerByName("fc");
  return BuildBlockedComputeLoopsWithDummy(fc, fc.InputShape(0),
                                           fc.output_region(), inputs, block,
                                           FirstGenerationChip());
}

TEST(PackedParameterLayoutTest, ComputeLayout) {
  const PackedParameterLayout layout = BuildComputeParameterLayout(
      Pointwise(16, 20, 8), FirstGenerationChip(), false, 2, 1);
  const ZOutBlockLayout& block = layout.z_out_block;
  EXPECT_EQ(block.z_out_elements, 8);
  EXPECT_EQ(block.prolog_rows, 2);
  EXPECT_EQ(block.loading_count, 1);
  // 16 one-byte input channels in 4-byte cells; the block's 8 output
  // channels lie side by side in a row.
  EXPECT_EQ(block.parameter_rows, 4);
  EXPECT_EQ(model::RangeSize(block.row_region.x), 32);
  EXPECT_EQ(model::RangeSize(layout.shape.batch), 20);
  EXPECT_EQ(PackedParameterLayoutToString(layout),
            "PackedParameterLayout: z_out_block [num 3, layout z_out_elements "
            "8, prolog rows 2, parameter rows 4, sync block rows 4, row layout "
            "{v[0:31]}, loading count 1], shape [0:19][0:0][0:0][0:15], cell "
            "group 0");
  const PackedParameterLayout grouped = BuildComputeParameterLayout(
      Pointwise(16, 20, 8), FirstGenerationChip(), true, 0, 1);
  EXPECT_EQ(model::RangeSize(grouped.z_out_block.row_region.x), 128);
}

TEST(PackedParameterLayoutTest, SyncBlocksAndReloadsInsideAZOutBlock) {
  // Input channels synchronised in blocks of 4, and the parameters of a
  // z-out block loaded three times: a loop of three between the two.
  const auto graph = testing::BuildFullyConnected(16, 20);
  const Layer& fc = graph->LayerByName("fc");
  TensorTraversalLoops loops = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 4, 8, FirstGenerationChip());
  const int sync = *loops.FindLoopWithAttribute(kParamSyncSlot);
  ASSERT_EQ(*loops.FindLoopWithAttribute(kZOutBlockSlot), sync + 1);
  loops.loops.insert(loops.loops.begin() + sync + 1,
                     Loop("reload", 0, 3, 1, false));
  const PackedParameterLayout layout =
      BuildComputeParameterLayout(loops, FirstGenerationChip(), false, 2, 1);
  EXPECT_EQ(layout.z_out_block.parameter_rows, 4);
  EXPECT_EQ(model::RangeSize(layout.z_out_block.row_region.y), 1);
  EXPECT_EQ(layout.z_out_block.loading_count, 3);
}

TEST(PackedParameterLayoutDeathTest, BlockCountMustMatchTheShape) {
  TensorTraversalLoops loops = Pointwise(16, 20, 8);
  // Parameters walked twice as far as the output blocks.
  loops.At(loops.FindLoop("zo.block"))
      .MutableTensorAttribute(kParamSlot)
      .multiplier = 2;
  EXPECT_EXIT(
      BuildComputeParameterLayout(loops, FirstGenerationChip(), false, 0, 1),
      ::testing::ExitedWithCode(1), "");
}

TEST(PackedParameterLayoutTest, ConstantAndFlatLayouts) {
  const PackedParameterLayout constant = BuildConstantParameterLayout(
      FirstGenerationChip(),
      RegionFromIntervals({0, 1}, {0, 2}, {0, 3}, {0, 4}), 2);
  EXPECT_EQ(constant.z_out_block.z_out_elements, 120);
  EXPECT_EQ(model::RangeSize(constant.z_out_block.row_region.x), 240);
  EXPECT_EQ(constant.z_out_block.parameter_rows, 1);

  const PackedParameterLayout flat =
      BuildFlatParameterLayout(FirstGenerationChip(), 64, 1, 3);
  EXPECT_EQ(flat.z_out_block.parameter_rows, 0);
  EXPECT_EQ(flat.z_out_block.loading_count, 1);
  EXPECT_EQ(model::RangeSize(flat.z_out_block.row_region.x), 4);
  EXPECT_EQ(model::RangeSize(flat.z_out_block.row_region.y), 0);
  EXPECT_EQ(model::RegionShapeToString(flat.shape),
            model::RegionShapeToString(model::DenseRegion(64, 1, 1, 1)));
}

// A producer layer that only carries its output region.
class SourceLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ""; }
};

// The sparse layouts of an SFC layer over `inputs` inputs and two outputs
// whose weights are non-zero at the flat positions `kept` (row-major over
// outputs), in blocks of four inputs.
std::vector<PackedParameterLayout> SparseLayoutsOf(int32_t inputs,
                                                   std::vector<int64_t> kept) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto input_proto;
  input_proto.set_name("in");
  input_proto.mutable_reshape();
  SourceLayer input(input_proto, store);
  input.set_output_region(model::DenseRegion(1, 1, 1, inputs));
  model::LayerProto proto;
  proto.set_name("sfc");
  proto.add_input_layers("in");
  proto.mutable_sfc()->set_z_out_dim(2);
  SfcLayer sfc(proto, store);
  sfc.AddInput(&input);
  sfc.set_output_region(model::DenseRegion(1, 1, 1, 2));
  TypedArray weights(0, {2, inputs});
  for (const int64_t at : kept) weights.SetBits(at, 1);
  sfc.set_parameter_key("sfc");
  store->InsertBitmap(
      "sfc", std::make_unique<RowBitmap>(
                 weights, 4, std::vector<model::QuantizationParams>(1), 0));
  const TensorTraversalLoops loops = BuildBlockedComputeLoopsWithDummy(
      sfc, input.output_region(), sfc.output_region(), inputs, 2,
      FirstGenerationChip());
  return BuildSparseParameterLayouts(loops, FirstGenerationChip(), false, 0, 1,
                                     sfc);
}

TEST(PackedParameterLayoutTest, SparseBlocksOfTheStoredBitmap) {
  // Output 0 holds non-zero blocks 0 and 2 of its 16 inputs, output 1
  // block 1: at most two blocks of four kept.
  const std::vector<PackedParameterLayout> layouts =
      SparseLayoutsOf(16, {1, 9, 16 + 5});
  ASSERT_EQ(layouts.size(), 1);
  // One bitmap row; eight kept one-byte values in 4-byte rows.
  EXPECT_EQ(layouts[0].z_out_block.bitmap_rows, 1);
  EXPECT_EQ(layouts[0].z_out_block.parameter_rows, 2 + 1);
  EXPECT_EQ(model::RangeSize(layouts[0].z_out_block.row_region.x), 8);
}

// The receives and the product walk every block with one block's rows:
// over 128 inputs (two blocks of 64), the block keeping one group of four
// takes the rows of the one keeping eight.
TEST(PackedParameterLayoutTest, SparseBlocksKeepTheRowsOfTheFullest) {
  std::vector<int64_t> kept = {128 + 64};
  for (int64_t group = 0; group < 8; ++group) kept.push_back(4 * group);
  const std::vector<PackedParameterLayout> layouts = SparseLayoutsOf(128, kept);
  ASSERT_EQ(layouts.size(), 2);
  // Eight groups of four one-byte values in 4-byte rows, and the bitmap.
  for (const PackedParameterLayout& layout : layouts) {
    EXPECT_EQ(layout.z_out_block.parameter_rows, 8 + 1);
    EXPECT_EQ(model::RangeSize(layout.z_out_block.row_region.y), 8 + 1);
  }
}

TEST(PackedParameterLayoutTest, SparseLayoutBytes) {
  // Two threads over 40 output channels in blocks of 16 (3 blocks); rows of
  // 64 bytes: 4 + 2 sync rows and 1 prologue row per block.
  auto layout = [](int32_t sync_rows) {
    PackedParameterLayout l;
    l.z_out_block.z_out_elements = 16;
    l.z_out_block.prolog_rows = 1;
    l.z_out_block.row_region =
        model::Region2DFromIntervals({0, sync_rows - 1}, {0, 63});
    l.shape = model::DenseRegion(40, 1, 1, 8);
    return l;
  };
  EXPECT_EQ(PackedParameterLayoutListSize({layout(4), layout(2)}),
            3 * (6 + 1) * 64);
  PackedParameterLayout fragmented = layout(4);
  fragmented.z_out_block.row_region.x.multiplier = 2;
  EXPECT_EXIT(PackedParameterLayoutListSize({layout(2), fragmented}),
              ::testing::ExitedWithCode(1), "");
}

// A row of 112 valid and 16 padding bytes, 2 prologue and 9 parameter rows.
PackedParameterLayout PaddedRows(int32_t z_out) {
  PackedParameterLayout layout;
  layout.z_out_block.z_out_elements = 16;
  layout.z_out_block.prolog_rows = 2;
  layout.z_out_block.parameter_rows = 9;
  layout.z_out_block.row_region.y = model::DenseRange(9);
  layout.z_out_block.row_region.x.segments = {{false, 0, 111},
                                              {true, 112, 127}};
  layout.shape = model::DenseRegion(z_out, 1, 1, 8);
  return layout;
}

TEST(PackedParameterLayoutTest, SizesCountWholeZOutBlocks) {
  EXPECT_EQ(PaddedRows(64).NumZOutBlocks(), 4);
  EXPECT_EQ(PaddedRows(65).NumZOutBlocks(), 5);
  EXPECT_EQ(model::IndexRangeToString(PaddedRows(64).z_out_block.row_region.x),
            "{v[0:111]p[112:127]}");
  EXPECT_EQ(PaddedRows(64).Size(), 5632);
  EXPECT_EQ(PaddedRows(64).NumRows(), 9 * 128 * 4);
  EXPECT_EQ(PaddedRows(65).Size(), 11 * 128 * 5);
}

TEST(PackedParameterLayoutDeathTest, SizesRefuseBrokenLayouts) {
  PackedParameterLayout front_padding = PaddedRows(64);
  front_padding.z_out_block.row_region.x.segments = {{true, 0, 3},
                                                     {false, 4, 127}};
  EXPECT_EQ(model::IndexRangeToString(front_padding.z_out_block.row_region.x),
            "{p[0:3]v[4:127]}");
  EXPECT_EXIT(front_padding.Size(), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(front_padding.NumRows(), ::testing::ExitedWithCode(1), "");
  PackedParameterLayout padded_sync = PaddedRows(64);
  padded_sync.z_out_block.row_region.y.segments = {{false, 0, 7}, {true, 8, 8}};
  EXPECT_EXIT(padded_sync.Size(), ::testing::ExitedWithCode(1), "");
  PackedParameterLayout no_blocks = PaddedRows(64);
  no_blocks.z_out_block.z_out_elements = 0;
  EXPECT_EXIT(no_blocks.NumZOutBlocks(), ::testing::ExitedWithCode(1), "");
}

TEST(PackedParameterLayoutTest, StrideCopiedOnlyWhenValid) {
  model::Region region = RegionFromIntervals({0, 0}, {0, 1}, {0, 1}, {0, 3});
  region.box = model::MakeStridedBox(region);
  EXPECT_TRUE(CopyRegionKeepingValidStride(region).box.is_set());
  region.box.strides[1] = 0;
  EXPECT_FALSE(CopyRegionKeepingValidStride(region).box.is_set());
}

}  // namespace
}  // namespace korvex::tiles
