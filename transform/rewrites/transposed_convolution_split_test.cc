#include "transform/rewrites/transposed_convolution_split.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::CountingArray;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::Runs;
using ::korvex::testing::StoreWeights;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// in (4 x 4 x 2) -> tc (out x out x 3, k x k kernel, stride s) -> id, with
// weights W[o][y][x][c] = 1 + flat index.
std::unique_ptr<LayerGraph> TransposedGraph(int out, int k, int s) {
  auto graph =
      BuildGraph({Input("in", ZRegion(4, 4, Runs({2}))),
                  model::MakeTransposedConvolutionLayerDefault(
                      "tc", U8(), U8(), model::RELU, model::SAME, out, out, 3,
                      model::KernelAndStrides{k, k, s, s}, "in"),
                  model::MakeIdentityLayer("id", "tc")});
  StoreWeights(*graph, "tc", CountingArray(0, {3, k, k, 2}, 1), {7, 8, 9});
  return graph;
}

// The weights of a phase convolution as W positions {y, x} per kernel
// element, read back from the counting values.
std::vector<std::pair<int, int>> KernelPositions(const TypedArray& phase,
                                                 int k) {
  std::vector<std::pair<int, int>> positions;
  const int per_output = phase.size() / phase.dims()[0];
  for (int n = 0; n < per_output; n += 2) {
    const int flat = static_cast<int>(phase.GetBits(n)) - 1;
    positions.push_back({flat / 2 / k % k, flat / 2 % k});
  }
  return positions;
}

TEST(TransposedConvolutionSplitTest, PhaseKernelsSampleTheFlippedKernel) {
  // Stride 2, 3 x 3, first kernel offset 2 (SAME onto 8 x 8).
  auto graph = TransposedGraph(8, 3, 2);
  const Layer& tc = graph->LayerByName("tc");
  ASSERT_EQ(tc.padding().kernel_before_y, 2);
  auto split = SplitTransposedConvolution(*graph, tc);
  ASSERT_NE(split, nullptr);
  EXPECT_THAT(
      LayerNames(*split),
      ElementsAre("in", "tc.conv_y0_x0", "tc.conv_y0_x1", "tc.conv_y1_x0",
                  "tc.conv_y1_x1", "tc.interleave_x_for_y0",
                  "tc.interleave_x_for_y0.trimmed", "tc.interleave_x_for_y1",
                  "tc.interleave_x_for_y1.trimmed", "tc.interleave", "tc",
                  "id"));
  EXPECT_THAT(InputNames(*split, "tc.interleave_x_for_y1"),
              ElementsAre("tc.conv_y1_x0", "tc.conv_y1_x1"));
  EXPECT_THAT(InputNames(*split, "tc.interleave"),
              ElementsAre("tc.interleave_x_for_y0.trimmed",
                          "tc.interleave_x_for_y1.trimmed"));
  EXPECT_EQ(split->LayerByName("tc").layer_proto().slice().in_size(), 8);
  EXPECT_EQ(split->LayerByName("id").output_region(),
            graph->LayerByName("id").output_region());

  // Phase 0 starts two rows in: rows and columns 2 and 0 of W.
  const Layer& first = split->LayerByName("tc.conv_y0_x0");
  EXPECT_EQ(first.layer_proto().kernel_y_dim(), 2);
  const model::Padding2dProto& padding =
      first.layer_proto().convolution().window().custom_padding();
  EXPECT_EQ(padding.y_before(), 1);
  EXPECT_EQ(padding.y_after(), 1);
  EXPECT_THAT(
      KernelPositions(*split->store()->FindArray(first.parameter_key()), 3),
      ElementsAre(std::pair(2, 2), std::pair(2, 0), std::pair(0, 2),
                  std::pair(0, 0)));
  EXPECT_THAT(*split->store()->FindValueList(first.int_values_key()),
              ElementsAre(7, 8, 9));
  // Phase 1 holds the middle element alone.
  const Layer& last = split->LayerByName("tc.conv_y1_x1");
  EXPECT_EQ(last.layer_proto().kernel_y_dim(), 1);
  EXPECT_THAT(
      KernelPositions(*split->store()->FindArray(last.parameter_key()), 3),
      ElementsAre(std::pair(1, 1)));
  EXPECT_EQ(last.layer_proto()
                .convolution()
                .flexible_activation_function()
                .clamp()
                .function_name(),
            "RELU");
}

TEST(TransposedConvolutionSplitTest, StrideOneIsOneFlippedConvolution) {
  auto graph = TransposedGraph(4, 3, 1);
  auto split = SplitTransposedConvolution(*graph, graph->LayerByName("tc"));
  ASSERT_NE(split, nullptr);
  EXPECT_THAT(LayerNames(*split),
              ElementsAre("in", "tc.conv_y0_x0", "tc.interleave_x_for_y0",
                          "tc.interleave_x_for_y0.trimmed", "tc.interleave",
                          "tc", "id"));
  const Layer& conv = split->LayerByName("tc.conv_y0_x0");
  std::vector<std::pair<int, int>> flipped;
  for (int y = 2; y >= 0; --y) {
    for (int x = 2; x >= 0; --x) flipped.push_back({y, x});
  }
  EXPECT_THAT(
      KernelPositions(*split->store()->FindArray(conv.parameter_key()), 3),
      ElementsAreArray(flipped));
}

TEST(TransposedConvolutionSplitTest, PhaseBeforeTheFirstKernelRowDeclines) {
  // A 1 x 1 kernel of stride 2 has no kernel row for output phase 1.
  auto graph = TransposedGraph(8, 1, 2);
  EXPECT_EQ(SplitTransposedConvolution(*graph, graph->LayerByName("tc")),
            nullptr);
}

}  // namespace
}  // namespace korvex
