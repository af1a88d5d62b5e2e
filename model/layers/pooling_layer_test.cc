/*
 * Tests the multiplier table first as a plain function of window geometry and then through whole
 * layer graphs. The graph tests share three helpers: Pooling makes the layer proto, Build puts an
 * input layer before it and builds the graph, and PoolingIn fetches the finished layer. Contract
 * violations end the process, so they are covered by death tests that expect exit code 1.
 */
#include "model/layers/pooling_layer.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/index_range.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// The braces fill PoolingWindowGeometry in field order: kernel, stride, padding, input, output,
// each y before x. Reordering those fields would silently change the meaning of these tests. Here
// 2 x 2 windows tile a 4 x 4 input, so each counts 4 and L is 4.
TEST(AveragePoolingTableTest, FullWindowsGiveOnes) {
  const absl::StatusOr<AveragePoolingTable> table =
      BuildAveragePoolingTable({2, 2, 2, 2, 0, 0, 4, 4, 2, 2});
  ASSERT_TRUE(table.ok()) << table.status();
  EXPECT_EQ(table->common_multiple, 4);
  EXPECT_THAT(table->entries, ElementsAre(1, 1, 1, 1));
}

TEST(AveragePoolingTableTest, PaddedWindowsGetLargerEntries) {
  // 3x3 windows, stride 1, one row and column of padding before: the
  // windows cover 4, 6, 4 / 6, 9, 6 / 4, 6, 4 inputs; L = 36.
  const absl::StatusOr<AveragePoolingTable> table =
      BuildAveragePoolingTable({3, 3, 1, 1, 1, 1, 3, 3, 3, 3});
  ASSERT_TRUE(table.ok()) << table.status();
  EXPECT_EQ(table->common_multiple, 36);
  // Corners give 36 / 4 = 9, edges 36 / 6 = 6 and the centre 36 / 9 = 4, in row-major order.
  EXPECT_THAT(table->entries, ElementsAre(9, 6, 9, 6, 4, 6, 9, 6, 9));
}

TEST(AveragePoolingTableDeathTest, EmptyWindowsAreFatal) {
  // A window beyond the input covers nothing.
  EXPECT_EXIT((void)BuildAveragePoolingTable({2, 2, 4, 4, 0, 0, 4, 4, 2, 2}),
              ExitedWithCode(1), "");
}

TEST(AveragePoolingTableTest, CountsAreNeverTruncated) {
  // 256 x 256 = 65536 would be 0 in 16 bits; 255 x 257 = 65535 fits.
  const absl::StatusOr<AveragePoolingTable> wide =
      BuildAveragePoolingTable({256, 256, 1, 1, 0, 0, 256, 256, 1, 1});
  EXPECT_EQ(wide.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_THAT(wide.status().message(),
              ::testing::HasSubstr("covers 65536 valid elements"));
  const absl::StatusOr<AveragePoolingTable> widest =
      BuildAveragePoolingTable({255, 257, 1, 1, 0, 0, 255, 257, 1, 1});
  ASSERT_TRUE(widest.ok()) << widest.status();
  // A single window makes L equal to its own count, so the largest count that is accepted also
  // comes out as L.
  EXPECT_EQ(widest->common_multiple, 65535);
}

TEST(AveragePoolingTableTest, EntriesAboveSixteenBitsAreRefused) {
  // 2 x 13 windows, padded by 6 columns before: counts 1..2 times 7..13,
  // whose common multiple is 102960 times the smallest count.
  const absl::StatusOr<AveragePoolingTable> table =
      BuildAveragePoolingTable({2, 13, 1, 1, 0, 6, 2, 13, 2, 13});
  // L is 720720, well under the 2^31 - 1 limit, but the smallest count of 7 needs the entry 720720
  // / 7 = 102960. The status code is the same for all three refusals, so the message is what tells
  // this one apart.
  EXPECT_EQ(table.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(table.status().message(),
            "Average pooling multiplier out of range");
}

TEST(AveragePoolingTableTest, MultiplierConversionLoss) {
  // An integer input type skips the conversion, so even the largest entry passes.
  EXPECT_TRUE(CheckMultiplierConversion(0, {65535}).ok());
  // In bfloat16, 65535 rounds to 65536, a loss of about 0.0015%, and 6 is exact.
  EXPECT_TRUE(CheckMultiplierConversion(3, {65535, 6}).ok());
  // 65519 rounds down to 65504, the largest finite half-precision value. 65520 lies midway to the
  // next step and becomes infinity, so one such entry fails the list although 6 is exact.
  EXPECT_TRUE(CheckMultiplierConversion(4, {65519}).ok());
  const absl::Status half = CheckMultiplierConversion(4, {6, 65520});
  EXPECT_EQ(half.code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(half.message(),
            "Filter multiplier conversion loss crosses the permitted "
            "threshold.");
  // The type alone decides here: even an entry of 1 is refused.
  const absl::Status wide = CheckMultiplierConversion(2, {1});
  EXPECT_EQ(wide.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(wide.message(), "Unsupported type.");
}

// Kernel and stride are square; a test that needs unequal axes overrides the fields afterwards.
// Mode, padding and activation are plain numbers cast to their enums, which lets a test pass any
// value. The output scale is 0.25 with zero point 0.
model::LayerProto Pooling(int mode, int kernel, int stride, int padding,
                          int activation) {
  model::LayerProto layer;
  layer.set_name("pool");
  layer.add_input_layers("in");
  layer.set_kernel_y_dim(kernel);
  layer.set_kernel_x_dim(kernel);
  layer.set_y_stride(stride);
  layer.set_x_stride(stride);
  layer.set_actv_function(
      static_cast<model::LayerActivationFunction>(activation));
  model::PoolingLayerParameters* parameters = layer.mutable_pooling();
  parameters->set_mode(
      static_cast<model::PoolingLayerParameters_PoolingMode>(mode));
  parameters->mutable_window()->set_padding(
      static_cast<model::PaddingType>(padding));
  AddQuantization(layer.mutable_output_type(), 0.25, 0);
  return layer;
}

std::unique_ptr<LayerGraph> Build(const model::LayerProto& pooling, int y,
                                  int x, int input_type = 0) {
  model::LayerProto input = MakeInputLayer("in", y, x, 2, input_type);
  if (input_type < 3) AddQuantization(input.mutable_output_type(), 0.5, 0);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(pooling);
  return BuildLayerGraph(builder);
}

// The cast is unchecked, so "pool" must name a pooling layer. The reference points into the graph,
// which has to outlive it.
const PoolingLayer& PoolingIn(const LayerGraph& graph) {
  return static_cast<const PoolingLayer&>(graph.LayerByName("pool"));
}

TEST(PoolingLayerTest, AverageBuildsTableFromPadding) {
  auto graph = Build(Pooling(2, 3, 1, /*SAME=*/2, /*LINEAR=*/2), 3, 3);
  const PoolingLayer& pool = PoolingIn(*graph);
  EXPECT_EQ(pool.common_multiple(), 36);
  EXPECT_THAT(pool.position_table(), ElementsAre(9, 6, 9, 6, 4, 6, 9, 6, 9));
  EXPECT_EQ(pool.PositionTableValue(1, 1), 4u);
  EXPECT_EQ(pool.MultiplierDataType(), 1);
  // Output elements (3 x 3 x 2) times the window (9).
  EXPECT_EQ(pool.mac_count(), 162);
  EXPECT_EQ(pool.other_op_count(), 0);
  // The sums arrive already multiplied by their entries, so the rescale is the scale ratio 0.5 /
  // 0.25 = 2 divided by L = 36.
  EXPECT_THAT(pool.evaluator().rescale().multipliers_a,
              ElementsAre((0.5f / 0.25f) / 36.0f));
  EXPECT_THAT(pool.ParametersToString(),
              ::testing::MatchesRegex(
                  "mode: 2, in: .* out: .*, kernel_y_dim: 3, kernel_x_dim: 3, "
                  "y_stride: 1, x_stride: 1, padding: 2, Padding: .*"));
}

TEST(PoolingLayerTest, UnequalWindowsAndStridesKeepTheirAxes) {
  // 3 x 2 windows, strides 1 and 2, SAME over 3 x 4: one row of padding
  // before, none before the columns; windows of 2, 3, 2 rows by 2 columns.
  model::LayerProto layer = Pooling(2, 3, 1, /*SAME=*/2, /*LINEAR=*/2);
  layer.set_kernel_x_dim(2);
  layer.set_x_stride(2);
  auto graph = Build(layer, 3, 4);
  const PoolingLayer& pool = PoolingIn(*graph);
  // The counts are 4, 4, 6, 6, 4, 4, so L is 12 and the entries are 12 / 4 = 3 and 12 / 6 = 2.
  // Swapped axes would change this pattern.
  EXPECT_EQ(pool.common_multiple(), 12);
  EXPECT_THAT(pool.position_table(), ElementsAre(3, 3, 2, 2, 3, 3));
  // Output elements (3 x 2 x 2) times the window (6).
  EXPECT_EQ(pool.mac_count(), 72);
}

TEST(PoolingLayerTest, PaddedInputRowsAreNotCounted) {
  // 3 x 3 windows, stride 1, SAME over 3 valid rows followed by a row of
  // padding: the last output row's windows reach rows 1 to 3, of which only
  // 1 and 2 hold data, so they count 2 x 2, 2 x 3 and 2 x 2 inputs.
  model::LayerProto input = MakeInputLayer("in", 4, 3, 2);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  model::IndexRangeProto* rows =
      input.mutable_input()->mutable_padded_shape()->mutable_ranges(1);
  // Shortens the data segment to rows 0 to 2, so that the padding segment added next can take row
  // 3 without overlap.
  rows->mutable_segments(0)->set_last(2);
  model::IndexSegmentProto* padding = rows->add_segments();
  padding->set_padding(true);
  padding->set_first(3);
  padding->set_last(3);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(Pooling(2, 3, 1, /*SAME=*/2, /*LINEAR=*/2));
  auto graph = BuildLayerGraph(builder);
  const PoolingLayer& pool = PoolingIn(*graph);
  EXPECT_EQ(pool.common_multiple(), 36);
  // If the padding row were counted, the last row's windows would cover 6, 9, 6 inputs and its
  // entries would be 6, 4, 6. L would still be 36, so only the entries show the difference.
  EXPECT_THAT(pool.position_table(), ElementsAre(9, 6, 9, 6, 4, 6, 9, 6, 9));
}

TEST(PoolingLayerTest, FullWindowsThroughTheGraph) {
  auto average = Build(Pooling(2, 2, 2, /*VALID=*/1, 2), 4, 4);
  EXPECT_THAT(PoolingIn(*average).position_table(), ElementsAre(1, 1, 1, 1));
  EXPECT_EQ(PoolingIn(*average).common_multiple(), 4);
  EXPECT_EQ(PoolingIn(*average).MultiplierDataType(), 0);
  auto max = Build(Pooling(1, 2, 2, 1, 1), 4, 4);
  // 2 x 2 x 2 outputs, 4 window positions each.
  EXPECT_EQ(PoolingIn(*max).other_op_count(), 2 * 2 * 2 * 4);
}

// Position (0, 1) holds the entry 6, which is 1.5 x 2^2; the three expectations are its bits in
// bfloat16, half and single precision. The bfloat16 form is the upper half of the single one.
TEST(PoolingLayerTest, FloatFormsOfTheTable) {
  auto bfloat = Build(Pooling(2, 3, 1, 2, 2), 3, 3, /*input_type=*/3);
  EXPECT_EQ(PoolingIn(*bfloat).PositionTableValue(0, 1), 0x40c0u);
  EXPECT_EQ(PoolingIn(*bfloat).MultiplierDataType(), 3);
  auto half = Build(Pooling(2, 3, 1, 2, 2), 3, 3, 4);
  EXPECT_EQ(PoolingIn(*half).PositionTableValue(0, 1), 0x4600u);
  auto single = Build(Pooling(2, 3, 1, 2, 2), 3, 3, 5);
  EXPECT_EQ(PoolingIn(*single).PositionTableValue(0, 1), 0x40c00000u);
}

TEST(PoolingLayerTest, MaxCountsInSecondCounterWithoutTable) {
  auto graph = Build(Pooling(1, 3, 1, 2, /*NONE=*/1), 3, 3);
  const PoolingLayer& pool = PoolingIn(*graph);
  EXPECT_TRUE(pool.position_table().empty());
  EXPECT_EQ(pool.common_multiple(), 0);
  EXPECT_EQ(pool.MultiplierDataType(), 0);
  EXPECT_EQ(pool.other_op_count(), 3 * 3 * 2 * 9);
  EXPECT_EQ(pool.mac_count(), 0);
  // Max over an integer input adds one bias, the negated zero point, and it is present even when
  // that is 0.
  EXPECT_THAT(pool.evaluator().rescale().bias.Values(), ElementsAre(0));

  // Sum has no table either, and it leaves both operation counters at 0.
  auto sum = Build(Pooling(3, 3, 1, 2, 1), 3, 3);
  EXPECT_TRUE(PoolingIn(*sum).position_table().empty());
  EXPECT_EQ(PoolingIn(*sum).other_op_count(), 0);
  EXPECT_EQ(PoolingIn(*sum).mac_count(), 0);
}

TEST(PoolingLayerTest, WindowTooLargeForTheTableLeavesItsStatus) {
  // 300 x 300 valid elements in one window: no table, and the reason kept
  // for whoever must split or refuse the layer.
  auto graph = Build(Pooling(2, 300, 1, /*VALID=*/1, 2), 300, 300);
  const PoolingLayer& pool = PoolingIn(*graph);
  EXPECT_TRUE(pool.position_table().empty());
  // Building the graph succeeds although 90000 inputs exceed the 65535 a count may reach: the
  // refusal is recorded in the layer and is not fatal.
  EXPECT_EQ(pool.table_status().code(), absl::StatusCode::kResourceExhausted);
  auto fits = Build(Pooling(2, 3, 1, 2, 2), 3, 3);
  EXPECT_TRUE(PoolingIn(*fits).table_status().ok());
}

TEST(PoolingLayerDeathTest, BrokenContracts) {
  // Average pooling over a 32-bit input.
  EXPECT_EXIT(Build(Pooling(2, 3, 1, 2, 2), 3, 3, /*input_type=*/2),
              ExitedWithCode(1), "");
  // Average pooling with activation NONE.
  EXPECT_EXIT(Build(Pooling(2, 3, 1, 2, 1), 3, 3), ExitedWithCode(1), "");
  // Naming the same input twice still makes two inputs, which the constructor refuses.
  model::LayerProto two_inputs = Pooling(1, 3, 1, 2, 1);
  two_inputs.add_input_layers("in");
  EXPECT_EXIT(Build(two_inputs, 3, 3), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
