#include "tiles/relayout/flattening_relayout.h"

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/packed_parameter_layout.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/testing/loop_names.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/region.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using model::Interval;
using testing::LoopNamesText;

model::Region Hwc(Interval y, Interval x, Interval z) {
  return model::RegionFromIntervals({0, 0}, y, x, z);
}

TypedArray Tagged(std::vector<int32_t> dims) {
  TypedArray array(0, std::move(dims));
  for (int64_t n = 0; n < array.size(); ++n)
    array.SetBits(n, (n * 7 + 1) & 0xff);
  return array;
}

// The compute loops of the shaped 3x3 convolution, all input channels in
// one block.
TensorTraversalLoops ConvolutionLoops(const Layer& conv) {
  return BuildBlockedConvLoops(conv, Hwc({0, 17}, {0, 17}, {0, 7}),
                               Hwc({0, 15}, {0, 15}, {0, 15}), 8, 1, 16);
}

// Both relayouts of one layer with the loops given.
struct Both {
  Both(const Layer& layer, const TensorTraversalLoops& compute,
       const TensorTraversalLoops& parameter_loops, const TypedArray& weights)
      : loops(parameter_loops),
        layout(BuildComputeParameterLayout(compute, FirstGenerationChip(),
                                           false, 0, 1)),
        context(&loops, &layout, &FirstGenerationChip(), layer, false),
        flattened(RelayoutByFlattening(context, weights)),
        packed(PackParametersByLoops(context, weights)) {}

  TensorTraversalLoops loops;
  PackedParameterLayout layout;
  RelayoutContext context;
  RelayoutBlocks flattened;
  RelayoutBlocks packed;
};

class FlatteningRelayoutTest : public ::testing::Test {
 protected:
  testing::ShapedLayers layers_ = testing::BuildShapedLayers();
};

TEST_F(FlatteningRelayoutTest, KernelLoopsFuseWithTheChannelLoop) {
  TensorTraversalLoops loops = KeepLoopsWithAttribute(
      ConvolutionLoops(*layers_.convolution), kParamSlot);
  EXPECT_EQ(LoopNamesText(loops), "zo zi kx ky zi.block zo.block");
  model::Region shape = model::MakeRegionFromShape({16, 3, 3, 8});
  shape.box = model::MakeStridedBox(shape);
  FlattenParameterDimensions(shape, loops);
  // x joins z, then y joins the fused loop.
  EXPECT_EQ(LoopNamesText(loops), "zo zi.kx.ky zi.block zo.block");
  EXPECT_EQ(
      model::RegionToString(model::DenseRegion::CopyOf(shape)).substr(0, 22),
      "[0:15][0:0][0:0][0:71]");
  const Loop& fused = loops.At(1);
  EXPECT_EQ(fused.end, 72);
  // The other loop of the fused dimension stays at its first element.
  const Loop& block = loops.At(2);
  EXPECT_EQ(block.end, 72);
  EXPECT_EQ(block.step, 72);
}

TEST_F(FlatteningRelayoutTest, LoopsThatMayNotFuse) {
  const TensorTraversalLoops conv = KeepLoopsWithAttribute(
      ConvolutionLoops(*layers_.convolution), kParamSlot);
  const model::Region dense = model::MakeRegionFromShape({16, 3, 3, 8});
  {
    // x may not fuse; y then fuses with x.
    TensorTraversalLoops loops = conv;
    loops.At(loops.FindLoop("kx")).SetIntAttribute(kNoFlattenSlot);
    model::Region shape = dense;
    FlattenParameterDimensions(shape, loops);
    EXPECT_EQ(LoopNamesText(loops), "zo zi kx.ky zi.block zo.block");
    EXPECT_EQ(model::RangeSize(shape.x), 9);
  }
  {
    // Two loops walk x: the x step leaves everything as it was.
    TensorTraversalLoops loops = conv;
    Loop second_x("kx2", 0, 1, 1, true);
    second_x.SetTensorAttribute(kParamSlot, Walks(1));
    loops.AppendLoop(second_x);
    model::Region shape = dense;
    FlattenParameterDimensions(shape, loops);
    EXPECT_EQ(LoopNamesText(loops), "zo zi kx.ky zi.block zo.block kx2");
  }
  {
    // A kernel loop that covers only part of its dimension.
    TensorTraversalLoops loops = conv;
    loops.At(loops.FindLoop("kx")).end = 2;
    model::Region shape = dense;
    FlattenParameterDimensions(shape, loops);
    EXPECT_EQ(LoopNamesText(loops), "zo zi kx ky zi.block zo.block");
  }
}

TEST_F(FlatteningRelayoutTest, RefusedLayoutsFallBackToPackingByLoops) {
  // The innermost channel loop steps by single elements while a second
  // channel loop (the input block) remains: no relayout description.
  const Layer& conv = *layers_.convolution;
  const TensorTraversalLoops compute = ConvolutionLoops(conv);
  const Both both(conv, compute, KeepLoopsWithAttribute(compute, kParamSlot),
                  Tagged({16, 3, 3, 8}));
  EXPECT_EQ(both.flattened, both.packed);

  const Layer& fc = *layers_.fully_connected;
  const TensorTraversalLoops fc_compute = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 64, 64, FirstGenerationChip());
  const Both fc_both(fc, fc_compute,
                     KeepLoopsWithAttribute(fc_compute, kParamSlot),
                     Tagged({128, 1, 1, 640}));
  EXPECT_EQ(fc_both.flattened, fc_both.packed);
}

// A fully connected nest with a single input-channel loop, synchronised per
// z-out block: the relayout description exists.
TensorTraversalLoops SingleChannelLoop(const TensorTraversalLoops& compute) {
  TensorTraversalLoops loops = KeepLoopsWithAttribute(compute, kParamSlot);
  loops.RemoveLoop(loops.FindLoop("zi.block"));
  loops.At(loops.FindLoop("zo.block")).SetIntAttribute(kParamSyncSlot);
  return loops;
}

TEST_F(FlatteningRelayoutTest, RelayoutMovementMatchesPackingByLoops) {
  const Layer& fc = *layers_.fully_connected;
  const TensorTraversalLoops compute = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 640, 64, FirstGenerationChip());
  const Both both(fc, compute, SingleChannelLoop(compute),
                  Tagged({128, 1, 1, 640}));
  ASSERT_EQ(both.flattened.size(), 2u);
  EXPECT_EQ(both.flattened, both.packed);

  // 150 channels: the bytes past the array read as 0 in the last block.
  const auto graph = testing::BuildFullyConnected(16, 150);
  const Layer& narrow = graph->LayerByName("fc");
  const TensorTraversalLoops narrow_compute = BuildBlockedComputeLoopsWithDummy(
      narrow, narrow.InputShape(0), narrow.output_region(), 16, 64,
      FirstGenerationChip());
  const Both partial(narrow, narrow_compute, SingleChannelLoop(narrow_compute),
                     Tagged({150, 1, 1, 16}));
  ASSERT_EQ(partial.flattened.size(), 3u);
  EXPECT_EQ(partial.flattened, partial.packed);
  EXPECT_EQ(partial.flattened[2][4 * 22], 0);
  EXPECT_NE(partial.flattened[2][4 * 21], 0);
}

// A loop of three runs over the same channels does not move the parameters:
// the relayout walks it once, as packing by loops does.
TEST_F(FlatteningRelayoutTest, LoopThatDoesNotMoveTheParametersRunsOnce) {
  const Layer& fc = *layers_.fully_connected;
  const TensorTraversalLoops compute = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 640, 64, FirstGenerationChip());
  TensorTraversalLoops loops = SingleChannelLoop(compute);
  Loop repeat("again", 0, 3, 1, true);
  repeat.SetTensorAttribute(kParamSlot, Walks(3, /*increment=*/false));
  loops.loops.insert(loops.loops.begin() + 1, repeat);
  ASSERT_EQ(LoopNamesText(loops), "zo again zi zo.block");
  const Both both(fc, compute, loops, Tagged({128, 1, 1, 640}));
  ASSERT_EQ(both.flattened.size(), 2u);
  EXPECT_EQ(both.flattened, both.packed);
}

}  // namespace
}  // namespace korvex::tiles
