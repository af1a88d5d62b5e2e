/*
 * Runs the slice and kernel rewrites on small graphs and compares paddings, extents, layer order
 * and inputs with values worked out by hand. SlicedConvolution builds the graphs for trimming and
 * hoisting, where each slice has a reader of its own so that rewiring shows. OneRowConvolution
 * builds those for kernel cropping, with counting weights that reveal which taps were kept. The
 * rewrites return new graphs, so a test can use its source graph again.
 */
#include "transform/rules/windowed_layer_slices.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/window_padding.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;

using Slices = std::vector<std::pair<int, int>>;  // [begin, end)

// A 3 x 3 SAME convolution over 10 x 10, its output cut by y slices.
std::unique_ptr<LayerGraph> SlicedConvolution(
    const Slices& slices, model::DimensionMode mode = model::DIMENSION_MODE_Y,
    int y_dilation = 1) {
  // The four numbers are the kernel in y and x, then the stride in y and x.
  model::LayerProto conv = model::MakeConvolutionLayerDefault(
      "c", testing::U8(), testing::U8(), model::NONE, model::SAME, 8,
      {3, 3, 1, 1}, "in");
  // Has to be set before BuildGraph, which works out shapes and padding from the finished proto.
  model::MutableWindowOf(&conv)->set_y_dilation_rate(y_dilation);
  std::vector<model::LayerProto> layers = {Input("in", 1, 10, 10, 8), conv};
  for (size_t i = 0; i < slices.size(); ++i) {
    const std::string name = "s" + std::to_string(i);
    layers.push_back(model::MakeSliceLayer(
        name, mode, slices[i].first, slices[i].second - slices[i].first, "c"));
    // Named after its slice, such as afters0, and still present when a spanning slice disappears.
    layers.push_back(model::MakeIdentityLayer("after" + name, name));
  }
  auto graph = BuildGraph(layers);
  // Dimensions are outputs, kernel rows, kernel columns and inputs. The weight values play no part
  // in the slice tests.
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 3, 3, 8}),
                        std::vector<int32_t>(8, 0));
  return graph;
}

// Refers into the graph, which must outlive the result.
const model::Padding2dProto& CustomPadding(const LayerGraph& graph) {
  return graph.LayerByName("c")
      .layer_proto()
      .convolution()
      .window()
      .custom_padding();
}

int32_t Begin(const LayerGraph& graph, const std::string& slice) {
  return graph.LayerByName(slice).layer_proto().slice().in_start();
}

// The hulls are [2, 8) and [0, 10) of 10 rows: the first leaves rows unused at both ends, the
// second none. Slices along z are refused whatever they leave out.
TEST(TrimmableSlicesTest, WhatCanBeTrimmed) {
  EXPECT_TRUE(HasTrimmableOutputSlices(
      SlicedConvolution({{2, 5}, {3, 8}})->LayerByName("c")));
  EXPECT_FALSE(HasTrimmableOutputSlices(
      SlicedConvolution({{0, 5}, {5, 10}})->LayerByName("c")));
  EXPECT_FALSE(HasTrimmableOutputSlices(
      SlicedConvolution({{0, 4}}, model::DIMENSION_MODE_Z)->LayerByName("c")));
}

TEST(RemoveSlicesByAdjustingPaddingsTest, PartialSlices) {
  auto graph = SlicedConvolution({{2, 5}, {3, 8}});
  auto result =
      RemoveSlicesByAdjustingPaddings(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  const LayerGraph& rewritten = **result;
  // SAME gave a top padding of 1; the layer now starts at output row 2.
  EXPECT_EQ(CustomPadding(rewritten).y_before(), 1 - 2);
  // The last output row, 7, reads input rows 6 to 8, so row 9 is cut off by a padding of -1.
  EXPECT_EQ(CustomPadding(rewritten).y_after(), 7 + 3 - 1 - 10);
  // The dimension without slices keeps what SAME had resolved to, now as an explicit number.
  EXPECT_EQ(CustomPadding(rewritten).x_before(), 1);
  // Extents are batch, y, x and z; the hull [2, 8) leaves 6 rows.
  EXPECT_EQ(Extents(rewritten, "c"), (std::array<int64_t, 4>{1, 6, 10, 8}));
  EXPECT_EQ(Begin(rewritten, "s0"), 0);
  // Slice [3, 8) now counts from row 2.
  EXPECT_EQ(Begin(rewritten, "s1"), 1);
  EXPECT_EQ(Extents(rewritten, "s1"), (std::array<int64_t, 4>{1, 5, 10, 8}));
}

// Along x with a stride of 2: SAME over 10 columns gives 5, padded (0, 1).
// Columns [1, 4) of the output start two input columns earlier.
TEST(RemoveSlicesByAdjustingPaddingsTest, StridedColumns) {
  model::LayerProto conv = model::MakeConvolutionLayerDefault(
      "c", testing::U8(), testing::U8(), model::NONE, model::SAME, 8,
      {3, 3, 1, 2}, "in");
  auto graph = BuildGraph(
      {Input("in", 1, 10, 10, 8), conv,
       model::MakeSliceLayer("s0", model::DIMENSION_MODE_X, 1, 2, "c"),
       model::MakeSliceLayer("s1", model::DIMENSION_MODE_X, 2, 2, "c")});
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 3, 3, 8}),
                        std::vector<int32_t>(8, 0));
  auto result =
      RemoveSlicesByAdjustingPaddings(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  const model::Padding2dProto& padding = CustomPadding(**result);
  // One output column at stride 2 is worth two input columns.
  EXPECT_EQ(padding.x_before(), 0 - 2 * 1);
  // The last kept column, 3, reads input columns 6 to 8 of 0 to 9, so the result is -1.
  EXPECT_EQ(padding.x_after(), 2 * 3 + 3 - 0 - 10);
  EXPECT_EQ(padding.y_before(), 1);
  EXPECT_EQ(padding.y_after(), 1);
  EXPECT_EQ(Extents(**result, "c"), (std::array<int64_t, 4>{1, 10, 3, 8}));
  EXPECT_EQ(Begin(**result, "s1"), 1);
}

// Slice s0 covers the whole hull [2, 8) and goes, while s1 selects within it and stays.
TEST(RemoveSlicesByAdjustingPaddingsTest, SpanningSliceGoes) {
  auto graph = SlicedConvolution({{2, 8}, {3, 5}});
  auto result =
      RemoveSlicesByAdjustingPaddings(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(LayerNames(**result),
              ElementsAre("in", "c", "afters0", "s1", "afters1"));
  EXPECT_THAT(InputNames(**result, "afters0"), ElementsAre("c"));
}

TEST(RemoveSlicesByAdjustingPaddingsTest, Refusals) {
  // The layer c fails on the dimension of its slice. The slice s0 fails earlier, because it is not
  // a windowed layer itself.
  auto z = SlicedConvolution({{0, 4}}, model::DIMENSION_MODE_Z);
  EXPECT_EQ(RemoveSlicesByAdjustingPaddings(*z, z->LayerByName("c"))
                .status()
                .message(),
            "Layer (c) does not support removing slices of mode (1)");
  EXPECT_EQ(RemoveSlicesByAdjustingPaddings(*z, z->LayerByName("s0"))
                .status()
                .message(),
            "Layer (s0) is not supported to remove followed slices by "
            "adjusting paddings.");
}

TEST(WindowedSlicesTest, DilatedKernelSpansItsDilatedRows) {
  // Dilation 2 spreads the 3 taps over 5 rows; SAME pads 2 above and below.
  // Output rows 2 to 7 read input rows 0 to 9.
  auto graph = SlicedConvolution({{2, 5}, {3, 8}}, model::DIMENSION_MODE_Y, 2);
  auto trimmed =
      RemoveSlicesByAdjustingPaddings(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(trimmed.ok()) << trimmed.status();
  // Before is 2 - 2 = 0 and after is 7 + 5 - 2 - 10 = 0. Counting only the 3 taps as the span
  // would give -2 after and cut off rows that are still read.
  EXPECT_EQ(CustomPadding(**trimmed).y_before(), 0);
  EXPECT_EQ(CustomPadding(**trimmed).y_after(), 0);
  EXPECT_EQ(Extents(**trimmed, "c"), (std::array<int64_t, 4>{1, 6, 10, 8}));

  ASSERT_TRUE(CanHoistOutputSlices(graph->LayerByName("c")));
  auto hoisted = HoistOutputSlices(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(hoisted.ok()) << hoisted.status();
  // The first row is 2 - 2 = 0 and the size 5 + 5 = 10, so the hoisted slice takes the whole
  // input.
  EXPECT_EQ(Begin(**hoisted, "c.hoisted"), 0);
  EXPECT_EQ(Extents(**hoisted, "c.hoisted"),
            (std::array<int64_t, 4>{1, 10, 10, 8}));
  EXPECT_EQ(Extents(**hoisted, "c"), (std::array<int64_t, 4>{1, 6, 10, 8}));
}

TEST(HoistOutputSlicesTest, WithoutASpanningSliceTheLayerStaysInPlace) {
  auto graph = SlicedConvolution({{2, 5}, {3, 8}});
  ASSERT_TRUE(CanHoistOutputSlices(graph->LayerByName("c")));
  auto result = HoistOutputSlices(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  const LayerGraph& hoisted = **result;
  // The layer moves to just before s0, its first slice, with the hoisted slice ahead of it. No
  // slice spans the hull, so the new name comes from c.
  EXPECT_THAT(LayerNames(hoisted), ElementsAre("in", "c.hoisted", "c", "s0",
                                               "afters0", "s1", "afters1"));
  // Output rows 2 to 7 read input rows 1 to 8.
  EXPECT_EQ(Begin(hoisted, "c.hoisted"), 1);
  EXPECT_EQ(Extents(hoisted, "c.hoisted"),
            (std::array<int64_t, 4>{1, 8, 10, 8}));
  // The 8 hoisted rows already hold all that the windows read, and 8 - 3 + 1 = 6 output rows
  // follow without padding. Along x the old padding of 1 remains.
  EXPECT_EQ(CustomPadding(hoisted).y_before(), 0);
  EXPECT_EQ(CustomPadding(hoisted).x_before(), 1);
  EXPECT_EQ(Extents(hoisted, "c"), (std::array<int64_t, 4>{1, 6, 10, 8}));
  EXPECT_EQ(Begin(hoisted, "s1"), 1);
}

TEST(HoistOutputSlicesTest, SpanningSliceTakesTheLayersPlace) {
  auto graph = SlicedConvolution({{2, 8}, {3, 5}});
  auto result = HoistOutputSlices(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok());
  // Here the hoisted slice is named after the spanning slice s0, and c stands where s0 was.
  EXPECT_THAT(LayerNames(**result),
              ElementsAre("in", "s0.hoisted", "c", "afters0", "s1", "afters1"));
  EXPECT_THAT(InputNames(**result, "afters0"), ElementsAre("c"));
}

TEST(HoistOutputSlicesTest, APartialSliceBeforeTheSpanningOneReadsItAfter) {
  // The partial slice comes first in the graph, so c is placed there and s0 is added again right
  // behind it. The spanning slice s1 is dropped later but still gives the hoisted slice its name.
  auto graph = SlicedConvolution({{3, 5}, {2, 8}});
  auto result = HoistOutputSlices(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  EXPECT_THAT(LayerNames(**result),
              ElementsAre("in", "s1.hoisted", "c", "s0", "afters0", "afters1"));
  EXPECT_THAT(InputNames(**result, "s0"), ElementsAre("c"));
  // Slice [3, 5) counted from the hull start 2.
  EXPECT_EQ(Begin(**result, "s0"), 1);
  EXPECT_THAT(InputNames(**result, "afters1"), ElementsAre("c"));
}

TEST(HoistOutputSlicesTest, InputMustSupplyTheRows) {
  // Output rows 0 to 8 need input row -1.
  auto graph = SlicedConvolution({{0, 9}});
  // Row 9 is unused, so trimming would pay, but the first window starts at 0 - 1 = -1 and no slice
  // of the input can supply that row.
  EXPECT_TRUE(HasTrimmableOutputSlices(graph->LayerByName("c")));
  EXPECT_FALSE(CanHoistOutputSlices(graph->LayerByName("c")));
  EXPECT_EQ(HoistOutputSlices(*graph, graph->LayerByName("c")).status().code(),
            absl::StatusCode::kInternal);
}

// A 3 x 3 convolution over two input rows that yields one output row.
std::unique_ptr<LayerGraph> OneRowConvolution(bool custom) {
  model::LayerProto conv;
  // Two rows with one of padding above make exactly one window of 3, which gives one output row at
  // stride 1. The other branch reaches one row through stride 2, where SAME pads only below.
  if (custom) {
    model::Padding2dProto padding;
    padding.set_y_before(1);
    padding.set_x_before(1);
    padding.set_x_after(1);
    conv = model::MakeConvolutionLayerWithPaddingDefault(
        "c", testing::U8(), testing::U8(), model::NONE, padding, 2,
        {3, 3, 1, 1}, "in");
  } else {
    conv = model::MakeConvolutionLayerDefault("c", testing::U8(), testing::U8(),
                                              model::NONE, model::SAME, 2,
                                              {3, 3, 2, 1}, "in");
  }
  // Four columns with a kernel of 3 give four output columns, so only y can shrink.
  auto graph = BuildGraph({Input("in", 1, 2, 4, 1), conv});
  // Each element holds its own index, so the first one left after cropping tells where the crop
  // began.
  testing::StoreWeights(*graph, "c", testing::CountingArray(0, {2, 3, 3, 1}),
                        {0, 0});
  return graph;
}

TEST(ShrinkKernelTest, ExplicitPaddingIsDropped) {
  auto graph = OneRowConvolution(/*custom=*/true);
  ASSERT_TRUE(CanShrinkKernel(graph->LayerByName("c")));
  auto result = ShrinkKernel(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  const Layer& c = (*result)->LayerByName("c");
  EXPECT_EQ(c.layer_proto().kernel_y_dim(), 2);
  EXPECT_EQ(c.layer_proto().kernel_x_dim(), 3);
  EXPECT_EQ(CustomPadding(**result).y_before(), 0);
  EXPECT_EQ(CustomPadding(**result).y_after(), 0);
  // Rows 1 and 2 of the kernel stay: elements 3 .. 8 of the first output.
  const TypedArray* weights = (*result)->store()->FindArray(c.parameter_key());
  EXPECT_THAT(weights->dims(), ElementsAre(2, 2, 3, 1));
  // Kernel row 1 starts at element 1 * 3 = 3.
  EXPECT_EQ(weights->GetBits(0), 3u);
  // Still one output row: 2 input rows under 2 taps without padding.
  EXPECT_EQ(Extents(**result, "c"), (std::array<int64_t, 4>{1, 1, 4, 2}));
}

// A 3 x 3 convolution over two input columns that yields one output
// column: columns 1 and 2 of the kernel stay.
TEST(ShrinkKernelTest, ColumnsAreCutLikeRows) {
  model::Padding2dProto padding;
  padding.set_y_before(1);
  padding.set_y_after(1);
  // Padding on the left only: 2 + 1 = 3 columns hold one window. Along y four rows give four
  // output rows, so that dimension is not cropped.
  padding.set_x_before(1);
  model::LayerProto conv = model::MakeConvolutionLayerWithPaddingDefault(
      "c", testing::U8(), testing::U8(), model::NONE, padding, 2, {3, 3, 1, 1},
      "in");
  auto graph = BuildGraph({Input("in", 1, 4, 2, 1), conv});
  testing::StoreWeights(*graph, "c", testing::CountingArray(0, {2, 3, 3, 1}),
                        {0, 0});
  ASSERT_TRUE(CanShrinkKernel(graph->LayerByName("c")));
  auto result = ShrinkKernel(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  const Layer& c = (*result)->LayerByName("c");
  EXPECT_EQ(c.layer_proto().kernel_y_dim(), 3);
  EXPECT_EQ(c.layer_proto().kernel_x_dim(), 2);
  EXPECT_EQ(CustomPadding(**result).x_before(), 0);
  EXPECT_EQ(CustomPadding(**result).x_after(), 0);
  // The dimension that was not cropped keeps its padding.
  EXPECT_EQ(CustomPadding(**result).y_before(), 1);
  const TypedArray* weights = (*result)->store()->FindArray(c.parameter_key());
  EXPECT_THAT(weights->dims(), ElementsAre(2, 3, 2, 1));
  // Of elements 0 to 8 for the first output, the crop keeps 1, 2, 4, 5, 7 and 8. Index 2 is
  // therefore 4, the start of the second kernel row.
  EXPECT_EQ(weights->GetBits(0), 1u);
  EXPECT_EQ(weights->GetBits(2), 4u);
  EXPECT_EQ(Extents(**result, "c"), (std::array<int64_t, 4>{1, 4, 1, 2}));
}

TEST(ShrinkKernelTest, SamePaddingStays) {
  auto graph = OneRowConvolution(/*custom=*/false);
  auto result = ShrinkKernel(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  const model::LayerProto& c = (*result)->LayerByName("c").layer_proto();
  EXPECT_EQ(c.kernel_y_dim(), 2);
  // The padding mode is left alone; for 2 rows under 2 taps SAME comes to zero by itself.
  EXPECT_EQ(c.convolution().window().padding(), model::SAME);
  // A second call is refused, since the input now has as many rows as the kernel, so repeated use
  // comes to an end.
  EXPECT_EQ(
      ShrinkKernel(**result, (*result)->LayerByName("c")).status().message(),
      "Cannot shrink kernel");
}

TEST(ShrinkKernelTest, DilatedKernelStaysWhole) {
  // With dilation 2 the two input rows are a kernel row apart in reach, not
  // two consecutive kernel rows; with one row and a top padding of one the
  // row meets no tap at all. Neither is a crop of the kernel.
  for (int rows : {1, 2}) {
    model::LayerProto conv = model::MakeConvolutionLayerDefault(
        "c", testing::U8(), testing::U8(), model::NONE, model::SAME, 2,
        {3, 3, 2, 1}, "in");
    // The kernel and stride are those of the SAME case in OneRowConvolution, which does shrink;
    // only the dilation differs.
    model::MutableWindowOf(&conv)->set_y_dilation_rate(2);
    auto graph = BuildGraph({Input("in", 1, rows, 4, 1), conv});
    EXPECT_FALSE(CanShrinkKernel(graph->LayerByName("c"))) << rows;
  }
}

TEST(ShrinkKernelTest, InputReachingBeforeTheWindowStaysWhole) {
  // A trimmed output slice leaves the left padding at -1: input column 0 is
  // read by no tap and column 1 by the first, so no crop of the kernel
  // matches the two columns.
  model::Padding2dProto padding;
  padding.set_y_before(1);
  padding.set_y_after(1);
  // The width is 2 - 1 + 2 = 3, again a single window and one output column.
  padding.set_x_before(-1);
  padding.set_x_after(2);
  model::LayerProto conv = model::MakeConvolutionLayerWithPaddingDefault(
      "c", testing::U8(), testing::U8(), model::NONE, padding, 2, {3, 3, 1, 1},
      "in");
  auto graph = BuildGraph({Input("in", 1, 4, 2, 1), conv});
  // Confirms the single output column. With 2 columns under 3 taps as well, the negative padding
  // is what remains to make CanShrinkKernel refuse.
  ASSERT_EQ(RangeSize(graph->LayerByName("c").output_region().x), 1);
  EXPECT_FALSE(CanShrinkKernel(graph->LayerByName("c")));
}

}  // namespace
}  // namespace korvex
