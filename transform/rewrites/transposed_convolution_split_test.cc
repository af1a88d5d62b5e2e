#include "transform/rewrites/transposed_convolution_split.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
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
using ::korvex::testing::MakeRegion;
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
  // Padded after only as far as the four rows the output keeps.
  EXPECT_EQ(padding.y_after(), 0);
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

// One transposed convolution of 2 input and 3 output channels, its weights
// stored with a zero point per output channel.
struct SplitCase {
  int k, s;
  model::PaddingType padding;
  int in_y, in_x, out_y, out_x;
  // The kernel width and x stride when they differ from k and s.
  int kx = 0, sx = 0;
  int KernelX() const { return kx != 0 ? kx : k; }
  int StrideX() const { return sx != 0 ? sx : s; }
};

constexpr int kInputs = 2, kOutputs = 3;
constexpr int kZeroPoints[kOutputs] = {3, 100, 250};

int InputValue(int y, int x, int c) { return (y * 7 + x * 3 + c * 5) % 11 - 4; }

// Output element [o][y][x] of the transposed convolution itself: input
// element n reaches output n * s + tap - before, where `before` is the
// padding of the forward window over the output.
int64_t TransposedValue(const SplitCase& t, const TypedArray& w, int o, int y,
                        int x) {
  auto before = [&](int in, int out, int s, int k) {
    if (t.padding == model::VALID) return 0;
    return std::max((in - 1) * s + k - out, 0) / 2;
  };
  const int by = before(t.in_y, t.out_y, t.s, t.k);
  const int bx = before(t.in_x, t.out_x, t.StrideX(), t.KernelX());
  int64_t sum = 0;
  for (int ny = 0; ny < t.in_y; ++ny) {
    for (int nx = 0; nx < t.in_x; ++nx) {
      const int ky = y + by - ny * t.s, kx = x + bx - nx * t.StrideX();
      if (ky < 0 || ky >= t.k || kx < 0 || kx >= t.KernelX()) continue;
      for (int c = 0; c < kInputs; ++c) {
        const int64_t n = ((o * t.k + ky) * t.KernelX() + kx) * kInputs + c;
        sum += InputValue(ny, nx, c) * (int64_t{w.GetBits(n)} - kZeroPoints[o]);
      }
    }
  }
  return sum;
}

// The same element from the phase convolution of the split that writes it,
// which must deliver that row and column.
int64_t PhaseValue(const LayerGraph& split, const SplitCase& t, int o, int y,
                   int x) {
  const Layer& phase = split.LayerByName(
      absl::StrCat("tc.conv_y", y % t.s, "_x", x % t.StrideX()));
  const int ty = y / t.s, tx = x / t.StrideX();
  EXPECT_LT(ty, model::RangeSize(phase.output_region().y));
  EXPECT_LT(tx, model::RangeSize(phase.output_region().x));
  const model::LayerProto& proto = phase.layer_proto();
  const model::Padding2dProto& padding =
      proto.convolution().window().custom_padding();
  const TypedArray& w = *split.store()->FindArray(phase.parameter_key());
  int64_t sum = 0;
  for (int a = 0; a < proto.kernel_y_dim(); ++a) {
    for (int b = 0; b < proto.kernel_x_dim(); ++b) {
      const int ny = ty - padding.y_before() + a;
      const int nx = tx - padding.x_before() + b;
      if (ny < 0 || ny >= t.in_y || nx < 0 || nx >= t.in_x) continue;
      for (int c = 0; c < kInputs; ++c) {
        const int64_t n =
            ((o * proto.kernel_y_dim() + a) * proto.kernel_x_dim() + b) *
                kInputs +
            c;
        sum += InputValue(ny, nx, c) * (int64_t{w.GetBits(n)} - kZeroPoints[o]);
      }
    }
  }
  return sum;
}

TEST(TransposedConvolutionSplitTest, PhasesComputeTheTransposedConvolution) {
  // Kernels smaller than the stride (phases no tap reaches), first kernel
  // offsets below the phase index, and odd output sizes whose phases differ
  // in length.
  const SplitCase cases[] = {
      {1, 2, model::SAME, 5, 4, 10, 8},
      {1, 2, model::VALID, 5, 4, 9, 7},
      {1, 3, model::SAME, 3, 2, 7, 5},
      {2, 3, model::VALID, 3, 2, 8, 6},
      {3, 2, model::SAME, 4, 3, 7, 6},
      {3, 3, model::SAME, 3, 3, 7, 8},
      {4, 2, model::SAME, 3, 2, 5, 4},
      {4, 3, model::SAME, 2, 3, 4, 9},
      {5, 2, model::VALID, 2, 3, 7, 10},
      {3, 2, model::SAME, 1, 1, 1, 2},
      {2, 2, model::VALID, 3, 4, 7, 8},
      // Outputs narrower or shorter than the stride: the phases past them
      // write nothing and are left out.
      {5, 3, model::SAME, 2, 1, 5, 2},
      {3, 3, model::SAME, 1, 1, 1, 1},
      // Unequal kernel sides and strides.
      {3, 2, model::SAME, 3, 4, 6, 12, 4, 3},
      {2, 3, model::VALID, 3, 2, 8, 9, 5, 4},
  };
  for (const SplitCase& t : cases) {
    SCOPED_TRACE(absl::StrFormat("kernel %d, stride %d, %s, %dx%d to %dx%d",
                                 t.k * 10 + t.KernelX(), t.s * 10 + t.StrideX(),
                                 t.padding == model::SAME ? "SAME" : "VALID",
                                 t.in_y, t.in_x, t.out_y, t.out_x));
    model::TensorTypeProto weights = U8();
    weights.clear_quantization();
    for (int zero_point : kZeroPoints) {
      model::QuantizationProto* entry = weights.add_quantization();
      entry->set_scale(0.5);
      entry->set_zero_point(zero_point);
      entry->set_num_fxp_values(256);
    }
    auto graph = BuildGraph(
        {Input("in", MakeRegion(Runs({1}), Runs({t.in_y}), Runs({t.in_x}),
                                Runs({kInputs}))),
         model::MakeTransposedConvolutionLayerDefault(
             "tc", weights, U8(), model::NONE, t.padding, t.out_y, t.out_x,
             kOutputs,
             model::KernelAndStrides{t.k, t.KernelX(), t.s, t.StrideX()}, "in"),
         model::MakeIdentityLayer("id", "tc")});
    StoreWeights(*graph, "tc",
                 CountingArray(0, {kOutputs, t.k, t.KernelX(), kInputs}, 1),
                 {0, 0, 0});
    auto split = SplitTransposedConvolution(*graph, graph->LayerByName("tc"));
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->LayerByName("tc").output_region(),
              graph->LayerByName("tc").output_region());
    const int phases_x = std::min(t.StrideX(), t.out_x);
    EXPECT_EQ(split->LayerByName("tc.interleave").inputs().size(),
              std::min(t.s, t.out_y));
    EXPECT_EQ(split->LayerByName("tc.interleave_x_for_y0").inputs().size(),
              phases_x);
    const TypedArray& w =
        *graph->store()->FindArray(graph->LayerByName("tc").parameter_key());
    for (int o = 0; o < kOutputs; ++o) {
      for (int y = 0; y < t.out_y; ++y) {
        for (int x = 0; x < t.out_x; ++x) {
          ASSERT_EQ(PhaseValue(*split, t, o, y, x),
                    TransposedValue(t, w, o, y, x))
              << "output " << o << " at " << y << ", " << x;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvex
