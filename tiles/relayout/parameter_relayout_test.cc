#include "tiles/relayout/parameter_relayout.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/packed_parameter_layout.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/region.h"
#include "model/shapes/typed_array.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using model::Interval;
using ::testing::ExitedWithCode;

model::Region Hwc(Interval y, Interval x, Interval z) {
  return model::RegionFromIntervals({0, 0}, y, x, z);
}

// Parameters of these dimensions whose element n holds `value(n)`.
TypedArray Parameters(int32_t type, std::vector<int32_t> dims,
                      const std::function<uint32_t(int64_t)>& value) {
  TypedArray array(type, std::move(dims));
  for (int64_t n = 0; n < array.size(); ++n) array.SetBits(n, value(n));
  return array;
}

// A parameter byte of a 1-byte array that tells its position.
uint32_t Tag(int64_t n) { return static_cast<uint32_t>(n * 7 + 1) & 0xff; }

// One relayout: the layer's compute loops kept to those walking the
// parameters, the packed layout derived from them.
struct Relayout {
  Relayout(const Layer& layer, const TensorTraversalLoops& compute,
           bool diagonal = false, bool cell_group = false,
           int32_t element_bytes = 1)
      : loops(KeepLoopsWithAttribute(compute, kParamSlot)),
        layout(BuildComputeParameterLayout(compute, FirstGenerationChip(),
                                           cell_group, 0, element_bytes)),
        context(&loops, &layout, &FirstGenerationChip(), layer, diagonal) {}

  RelayoutBlocks Pack(const TypedArray& parameters) {
    return PackParametersByLoops(context, parameters);
  }

  TensorTraversalLoops loops;
  PackedParameterLayout layout;
  RelayoutContext context;
};

class ParameterRelayoutTest : public ::testing::Test {
 protected:
  testing::ShapedLayers layers_ = testing::BuildShapedLayers();
};

// The reference image of a dense layer: rows of `zoe` strips of 4 bytes;
// window element q of output channel o lies in row q / 4 (after the rows of
// the earlier sync blocks), strip o mod zoe, byte q mod 4.
RelayoutBlocks ReferencePacking(
    const TypedArray& parameters, int32_t zoe, int32_t rows,
    const std::function<int64_t(int32_t, int32_t, int32_t, int32_t)>& at) {
  const std::vector<int32_t>& d = parameters.dims();
  const int32_t row_bytes = 4 * zoe;
  RelayoutBlocks blocks((d[0] + zoe - 1) / zoe,
                        std::vector<uint8_t>(rows * row_bytes, 0));
  int64_t n = 0;
  for (int32_t o = 0; o < d[0]; ++o) {
    for (int32_t ky = 0; ky < d[1]; ++ky) {
      for (int32_t kx = 0; kx < d[2]; ++kx) {
        for (int32_t zi = 0; zi < d[3]; ++zi, ++n) {
          const int64_t q = at(ky, kx, zi, row_bytes);
          blocks[o / zoe][q + 4 * (o % zoe)] =
              static_cast<uint8_t>(parameters.GetBits(n));
        }
      }
    }
  }
  return blocks;
}

TEST_F(ParameterRelayoutTest, ConvolutionInOneSyncBlock) {
  const Layer& conv = *layers_.convolution;
  const TensorTraversalLoops compute =
      BuildBlockedConvLoops(conv, Hwc({0, 17}, {0, 17}, {0, 7}),
                            Hwc({0, 15}, {0, 15}, {0, 15}), 8, 1, 16);
  Relayout relayout(conv, compute);
  const TypedArray weights = Parameters(0, {16, 3, 3, 8}, Tag);
  const RelayoutBlocks blocks = relayout.Pack(weights);
  EXPECT_EQ(relayout.context.row_bytes, 64);
  // The window (3 x 3 x 8) is 72 bytes: 18 rows of 16 strips.
  EXPECT_EQ(blocks, ReferencePacking(weights, 16, 18,
                                     [](int ky, int kx, int zi, int rb) {
                                       const int q = ky * 24 + kx * 8 + zi;
                                       return (q / 4) * rb + q % 4;
                                     }));
}

TEST_F(ParameterRelayoutTest, ConvolutionInTwoInputBlocks) {
  const Layer& conv = *layers_.convolution;
  const TensorTraversalLoops compute =
      BuildBlockedConvLoops(conv, Hwc({0, 17}, {0, 17}, {0, 7}),
                            Hwc({0, 15}, {0, 15}, {0, 15}), 4, 1, 16);
  Relayout relayout(conv, compute);
  const TypedArray weights = Parameters(0, {16, 3, 3, 8}, Tag);
  // Each block of 4 input channels fills 9 rows, the second after the
  // first.
  EXPECT_EQ(
      relayout.Pack(weights),
      ReferencePacking(weights, 16, 18, [](int ky, int kx, int zi, int rb) {
        const int q = ky * 12 + kx * 4 + zi % 4;
        return (zi / 4) * 9 * rb + (q / 4) * rb + q % 4;
      }));
}

TEST_F(ParameterRelayoutTest, FullyConnectedBlocksAndSkippedChannels) {
  const Layer& fc = *layers_.fully_connected;
  const TensorTraversalLoops compute = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 64, 64, FirstGenerationChip());
  Relayout relayout(fc, compute);
  const TypedArray weights = Parameters(0, {128, 1, 1, 640}, Tag);
  EXPECT_EQ(relayout.Pack(weights),
            ReferencePacking(weights, 64, 160, [](int, int, int zi, int rb) {
              return (zi / 4) * rb + zi % 4;
            }));

  // 150 output channels in blocks of 64: the last block holds 22 of them
  // and its other strips stay 0.
  const auto graph = testing::BuildFullyConnected(16, 150);
  const Layer& narrow = graph->LayerByName("fc");
  Relayout partial(
      narrow, BuildBlockedComputeLoopsWithDummy(narrow, narrow.InputShape(0),
                                                narrow.output_region(), 16, 64,
                                                FirstGenerationChip()));
  const TypedArray few = Parameters(0, {150, 1, 1, 16}, Tag);
  const RelayoutBlocks blocks = partial.Pack(few);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks, ReferencePacking(few, 64, 4, [](int, int, int zi, int rb) {
              return (zi / 4) * rb + zi % 4;
            }));
  EXPECT_EQ(blocks[2][4 * 22], 0);
}

TEST_F(ParameterRelayoutTest, ChannelsPastTheShapeStayZero) {
  const auto graph = testing::BuildFullyConnected(10, 8);
  const Layer& fc = graph->LayerByName("fc");
  // The loops read 12 input channels of the 10 the parameters hold.
  Relayout relayout(fc, BuildBlockedComputeLoopsWithDummy(
                            fc, Hwc({0, 0}, {0, 0}, {0, 11}),
                            fc.output_region(), 12, 8, FirstGenerationChip()));
  const TypedArray weights = Parameters(0, {8, 1, 1, 10}, Tag);
  EXPECT_EQ(relayout.Pack(weights),
            ReferencePacking(weights, 8, 3, [](int, int, int zi, int rb) {
              return (zi / 4) * rb + zi % 4;
            }));
}

// Depthwise weights expanded to 4 x 4 blocks: the diagonal holds the
// channel's weight, the rest the zero point.
class DiagonalTest : public ParameterRelayoutTest {
 protected:
  TensorTraversalLoops Compute() {
    const model::Region region = Hwc({0, 15}, {0, 15}, {0, 15});
    return BuildBlockedWindowLoops(*layers_.depthwise, region, region, false,
                                   std::nullopt, FirstGenerationChip());
  }

  // Byte `byte` of the element of input channel k, window (ky, kx), output
  // channel o in a 4-strip image of `eb`-byte elements.
  static int64_t At(int o, int ky, int kx, int k, int eb, int byte) {
    const int q = (k + kx * 4 + ky * 12) * eb + byte;
    return (q / 4) * 16 + 4 * (o % 4) + q % 4;
  }
};

TEST_F(DiagonalTest, OneZeroPointForAll) {
  Relayout relayout(*layers_.depthwise, Compute(), /*diagonal=*/true);
  relayout.context.fill_values = {0x77};
  const TypedArray weights = Parameters(0, {16, 3, 3, 1}, Tag);
  const RelayoutBlocks blocks = relayout.Pack(weights);
  ASSERT_EQ(blocks.size(), 4u);
  for (int o = 0; o < 16; ++o) {
    for (int ky = 0; ky < 3; ++ky) {
      for (int kx = 0; kx < 3; ++kx) {
        for (int k = 0; k < 4; ++k) {
          const uint8_t expected =
              k == o % 4 ? Tag((o * 3 + ky) * 3 + kx) : 0x77;
          EXPECT_EQ(blocks[o / 4][At(o, ky, kx, k, 1, 0)], expected)
              << o << " " << ky << " " << kx << " " << k;
        }
      }
    }
  }
}

TEST_F(DiagonalTest, ZeroPointPerChannelLowByteFirst) {
  Relayout relayout(*layers_.depthwise, Compute(), /*diagonal=*/true,
                    /*cell_group=*/false, /*element_bytes=*/2);
  relayout.context.element_bytes = 2;
  relayout.context.fill_values.assign(16, 0);
  relayout.context.fill_values[5] = 0x0180;
  const TypedArray weights =
      Parameters(1, {16, 3, 3, 1}, [](int64_t n) { return 0xA000 + n; });
  const RelayoutBlocks blocks = relayout.Pack(weights);
  // Channel 5 is strip 1 of block 1; input channel 0 is off its diagonal.
  EXPECT_EQ(blocks[1][At(5, 0, 0, 0, 2, 0)], 0x80);
  EXPECT_EQ(blocks[1][At(5, 0, 0, 0, 2, 1)], 0x01);
  EXPECT_EQ(blocks[1][At(4, 0, 0, 1, 2, 0)], 0x00);
  // On the diagonal: weight (5, 0, 1) is element 46.
  EXPECT_EQ(blocks[1][At(5, 0, 1, 1, 2, 0)], 0x2E);
  EXPECT_EQ(blocks[1][At(5, 0, 1, 1, 2, 1)], 0xA0);
  // Per-channel fills must cover every channel.
  relayout.context.fill_values.resize(3);
  EXPECT_EXIT(relayout.Pack(weights), ExitedWithCode(1), "");
}

TEST_F(ParameterRelayoutTest, CellGroupSpreadsChannelRunsOverCells) {
  const auto graph = testing::BuildFullyConnected(16, 8);
  const Layer& fc = graph->LayerByName("fc");
  Relayout relayout(fc,
                    BuildBlockedComputeLoopsWithDummy(fc, fc.InputShape(0),
                                                      fc.output_region(), 16, 8,
                                                      FirstGenerationChip()),
                    false, /*cell_group=*/true);
  EXPECT_EQ(relayout.context.row_width, 16);
  // 16-bit inputs: runs of 2 channels go to the 4 cells in turn.
  relayout.context.input_element_bytes = 2;
  const TypedArray weights = Parameters(0, {8, 1, 1, 16}, Tag);
  const RelayoutBlocks blocks = relayout.Pack(weights);
  const int columns[16] = {0, 1, 4, 5, 8,  9,  12, 13,
                           2, 3, 6, 7, 10, 11, 14, 15};
  for (int o = 0; o < 8; ++o) {
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(blocks[0][16 * o + columns[k]], Tag(o * 16 + k)) << o << k;
    }
  }
}

TEST_F(ParameterRelayoutTest, Contracts) {
  const Layer& fc = *layers_.fully_connected;
  const TensorTraversalLoops compute = BuildBlockedComputeLoopsWithDummy(
      fc, fc.InputShape(0), fc.output_region(), 64, 64, FirstGenerationChip());
  const TypedArray weights = Parameters(0, {128, 1, 1, 640}, Tag);
  const PackedParameterLayout layout =
      BuildComputeParameterLayout(compute, FirstGenerationChip(), false, 0, 1);
  EXPECT_EXIT(
      RelayoutContext(nullptr, &layout, &FirstGenerationChip(), fc, false),
      ExitedWithCode(1), "");
  EXPECT_EXIT(
      RelayoutContext(&compute, nullptr, &FirstGenerationChip(), fc, false),
      ExitedWithCode(1), "");
  EXPECT_EXIT(RelayoutContext(&compute, &layout, nullptr, fc, false),
              ExitedWithCode(1), "");
  {
    Relayout relayout(fc, compute);
    EXPECT_EXIT(relayout.Pack(Parameters(0, {128, 1, 640}, Tag)),
                ExitedWithCode(1), "");
  }
  {
    // No parameter sync loop.
    TensorTraversalLoops unsynced = compute;
    unsynced.At(unsynced.FindLoop("zi.block")).ClearSlot(kParamSyncSlot);
    Relayout relayout(fc, compute);
    relayout.loops = KeepLoopsWithAttribute(unsynced, kParamSlot);
    EXPECT_EXIT(relayout.Pack(weights), ExitedWithCode(1), "");
  }
  {
    // A sync block starting inside a z-out block of 48.
    Relayout relayout(fc, compute);
    relayout.layout.z_out_block.z_out_elements = 48;
    EXPECT_EXIT(relayout.Pack(weights), ExitedWithCode(1), "");
  }
  {
    // Rows too few for the window: positions would leave the block.
    Relayout relayout(fc, compute);
    relayout.layout.z_out_block.parameter_rows = 100;
    EXPECT_EXIT(relayout.Pack(weights), ExitedWithCode(1), "");
  }
}

TEST_F(ParameterRelayoutTest, LayerRelayoutFindsTheStoredParameters) {
  const Layer& conv = *layers_.convolution;
  const TensorTraversalLoops compute =
      BuildBlockedConvLoops(conv, Hwc({0, 17}, {0, 17}, {0, 7}),
                            Hwc({0, 15}, {0, 15}, {0, 15}), 8, 1, 16);
  const std::vector<PackedParameterLayout> layouts = {
      BuildComputeParameterLayout(compute, FirstGenerationChip(), false, 0, 1)};
  const LayerRelayoutRequest request{&conv, &FirstGenerationChip(), &compute,
                                     &layouts, false};
  EXPECT_TRUE(RelayoutForLayer(request).empty());

  const TypedArray weights = Parameters(0, {16, 3, 3, 8}, Tag);
  conv.parameter_store()->InsertArray(conv.parameter_key(), weights);
  Relayout relayout(conv, compute);
  EXPECT_EQ(RelayoutForLayer(request), relayout.Pack(weights));
}

}  // namespace
}  // namespace korvex::tiles
