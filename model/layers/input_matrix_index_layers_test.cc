// Input, inter-die, matrix multiply and the index and padding layers.

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/layers/index_and_padding_layers.h"
#include "model/layers/input_layers.h"
#include "model/shapes/index_range.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::FillRegion;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::ExitedWithCode;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

model::LayerProto PaddedInput(int y, int x, int z, int padded_z) {
  model::LayerProto input = MakeInputLayer("in", y, x, z);
  FillRegion(input.mutable_input()->mutable_padded_shape(), 1, y, x, padded_z);
  return input;
}

TEST(InputLayerTest, TrimmedOutputRegion) {
  auto trimmed = GraphOf({PaddedInput(2, 2, 6, 8)});
  const auto& input =
      static_cast<const InputLayer&>(trimmed->LayerByName("in"));
  EXPECT_EQ(RangeSize(input.TrimmedOutputRegion().z), 6);
  EXPECT_EQ(RangeSize(input.TrimmedOutputRegion().y), 2);
  auto same = GraphOf({PaddedInput(2, 2, 8, 8)});
  EXPECT_EQ(RangeSize(static_cast<const InputLayer&>(same->LayerByName("in"))
                          .TrimmedOutputRegion()
                          .z),
            8);
  // 32 - 30 = 2 extra elements over 4 positions.
  model::LayerProto uneven = MakeInputLayer("in", 1, 1, 30);
  FillRegion(uneven.mutable_input()->mutable_padded_shape(), 1, 2, 2, 8);
  EXPECT_EXIT(GraphOf({uneven}), ExitedWithCode(1), "");
  // An output region may only add depth.
  EXPECT_EXIT(GraphOf({PaddedInput(2, 2, 8, 6)}), ExitedWithCode(1),
              "smaller than source");

  model::LayerProto wide = MakeInputLayer("in", 2, 2, 2, 1);
  EXPECT_THAT(GraphOf({wide})->LayerByName("in").ParametersToString(),
              StartsWith("output_byte_width: 2, "));
}

model::LayerProto InputShard(int y_start, int height, int x_start = 0,
                             int width = 4, int data_type = 0) {
  model::LayerProto layer;
  layer.set_name("shard");
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(data_type));
  model::InputShardLayerParameters* p = layer.mutable_input_shard();
  p->set_input_layer_name("whole");
  p->set_sharded_y_in_begin(y_start);
  p->set_sharded_y_in_dim(height);
  p->set_sharded_x_in_begin(x_start);
  p->set_sharded_x_in_dim(width);
  p->set_batch_in_dim(1);
  p->set_y_in_dim(8);
  p->set_x_in_dim(4);
  p->set_z_in_dim(2);
  return layer;
}

TEST(InputShardLayerTest, ShardFitsTheWholeInput) {
  auto graph = GraphOf({InputShard(4, 4)});
  const auto& shard =
      static_cast<const InputShardLayer&>(graph->LayerByName("shard"));
  EXPECT_EQ(shard.InputTensorName(), "whole");
  EXPECT_EQ(shard.InputHeight(), 8);
  EXPECT_EQ(RangeSize(shard.OutputTensorShape().y), 8);
  EXPECT_EQ(RangeSize(shard.SourceShape().y), 4);
  EXPECT_THAT(shard.ParametersToString(),
              MatchesRegex(".*, y_shard_start: 4, x_shard_start: 0"));
  // 4 rows of 4 x 2 bytes before the shard.
  EXPECT_EQ(shard.ShardByteOffset(), 4 * 4 * 2);
  EXPECT_EXIT(GraphOf({InputShard(4, 5)}), ExitedWithCode(1), "");
  EXPECT_EXIT(GraphOf({InputShard(0, 4, 3, 2)}), ExitedWithCode(1),
              "reaches beyond its input");
  // A narrow 16-bit shard starts after whole rows of the whole input.
  auto narrow = GraphOf({InputShard(3, 4, 2, 2, /*data_type=*/1)});
  EXPECT_EQ(static_cast<const InputShardLayer&>(narrow->LayerByName("shard"))
                .ShardByteOffset(),
            3 * 4 * 2 * 2);
}

TEST(InterDieLayersTest, Construction) {
  model::LayerProto in;
  in.set_name("recv");
  model::InterDieInputLayerParameters* p = in.mutable_inter_die_input();
  p->set_batch_out_dim(1);
  p->set_y_out_dim(3);
  p->set_x_out_dim(2);
  p->set_z_out_dim(4);
  p->set_virtual_traffic_id(7);
  model::LayerProto out;
  out.set_name("send");
  out.add_input_layers("recv");
  out.mutable_inter_die_output()->set_virtual_traffic_id(9);
  auto graph = GraphOf({in, out});
  const model::Region& received = graph->LayerByName("recv").SourceShape();
  EXPECT_EQ(RangeSize(received.batch), 1);
  EXPECT_EQ(RangeSize(received.y), 3);
  EXPECT_EQ(RangeSize(received.x), 2);
  EXPECT_EQ(RangeSize(received.z), 4);
  EXPECT_EQ(static_cast<const InterDieOutputLayer&>(graph->LayerByName("send"))
                .virtual_traffic_id(),
            9);
  out.add_input_layers("recv");
  EXPECT_EXIT(GraphOf({in, out}), ExitedWithCode(1), "");
}

model::LayerProto MatMul(int activation, int output_type = 0) {
  model::LayerProto layer;
  layer.set_name("mm");
  layer.add_input_layers("a");
  layer.add_input_layers("b");
  layer.set_actv_function(
      static_cast<model::LayerActivationFunction>(activation));
  layer.mutable_matrix_multiply();
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(output_type));
  AddQuantization(layer.mutable_output_type(), 0.5, 10);
  return layer;
}

std::unique_ptr<LayerGraph> BuildMatMul(const model::LayerProto& layer) {
  model::LayerProto a = MakeInputLayer("a", 4, 4, 16);
  // The right operand's x meets the left operand's z.
  model::LayerProto b = MakeInputLayer("b", 4, 16, 16);
  return GraphOf({a, b, layer});
}

TEST(MatrixMultiplyLayerTest, CountsAndOutputStage) {
  auto graph = BuildMatMul(MatMul(model::NONE));
  const Layer& mm = graph->LayerByName("mm");
  EXPECT_EQ(mm.mac_count(), RangeSize(mm.output_region().z) * 16 * 16);
  // Every output element sums over the left operand's 16 channels, not the
  // right operand's 8.
  auto narrow = GraphOf({MakeInputLayer("a", 4, 4, 16),
                         MakeInputLayer("b", 4, 16, 8), MatMul(model::NONE)});
  const Layer& narrow_mm = narrow->LayerByName("mm");
  const model::Region& out = narrow_mm.output_region();
  EXPECT_EQ(narrow_mm.mac_count(), RangeSize(out.batch) * RangeSize(out.y) *
                                       RangeSize(out.x) * RangeSize(out.z) *
                                       16);
  EXPECT_THAT(mm.ParametersToString(), StartsWith("output_type: 0, "));
  const RescaleEvaluator& record = mm.evaluator().rescale();
  EXPECT_THAT(record.multipliers_a, ElementsAre(2.0f));
  // The output range (-5, 122.5) times 2.
  EXPECT_EQ(record.low, -10.0f);
  EXPECT_EQ(record.high, 245.0f);
  EXPECT_EQ(std::get<uint16_t>(record.offset), 10);

  auto rsqrt = BuildMatMul(MatMul(model::RECIPROCAL_SQRT));
  const LayerEvaluator& function = rsqrt->LayerByName("mm").evaluator();
  EXPECT_EQ(function.index(), 6);
  EXPECT_EQ(function.function().mode, 2);
  EXPECT_THAT(function.function().multipliers_a, ElementsAre(1.0f));

  // Each reduction has its mode; the polynomial is taken to output units.
  for (const auto& [activation, mode] :
       {std::pair{model::SQRT, 1}, std::pair{model::RECIPROCAL, 3},
        std::pair{model::TANH, 0}}) {
    SCOPED_TRACE(activation);
    EXPECT_EQ(BuildMatMul(MatMul(activation))
                  ->LayerByName("mm")
                  .evaluator()
                  .function()
                  .mode,
              mode);
  }
  model::LayerProto finer = MatMul(model::RECIPROCAL_SQRT);
  finer.mutable_output_type()->mutable_quantization(0)->set_scale(0.25);
  auto finer_graph = BuildMatMul(finer);
  const FunctionEvaluator& half = function.function();
  const FunctionEvaluator& quarter =
      finer_graph->LayerByName("mm").evaluator().function();
  ASSERT_FALSE(half.polynomial.pieces.empty());
  ASSERT_EQ(quarter.polynomial.pieces.size(), half.polynomial.pieces.size());
  const std::vector<float>& c2 = half.polynomial.pieces[0].coefficients;
  const std::vector<float>& c4 = quarter.polynomial.pieces[0].coefficients;
  ASSERT_EQ(c2.size(), c4.size());
  for (size_t i = 0; i < c2.size(); ++i) EXPECT_EQ(c4[i], 2 * c2[i]) << i;

  EXPECT_EXIT(BuildMatMul(MatMul(model::NONE, 2)), ExitedWithCode(1), "");
  model::LayerProto three = MatMul(model::NONE);
  three.add_input_layers("a");
  EXPECT_EXIT(BuildMatMul(three), ExitedWithCode(1), "");
}

model::LayerProto Unpool(int activation = 1) {
  model::LayerProto layer;
  layer.set_name("unpool");
  layer.add_input_layers("values");
  layer.add_input_layers("indices");
  layer.set_actv_function(
      static_cast<model::LayerActivationFunction>(activation));
  layer.mutable_index_unpool();
  AddQuantization(layer.mutable_output_type(), 0.5, 3);
  return layer;
}

// Values and indices as the unpooling reads them.
struct UnpoolInputs {
  int index_type = 0;
  double index_scale = 1.0;
  int value_zero_point = 3;
  double value_scale = 0.5;
  int64_t value_count = 256;
  int index_zero_point = 0;
};

std::unique_ptr<LayerGraph> BuildUnpool(const model::LayerProto& unpool,
                                        const UnpoolInputs& in) {
  model::LayerProto values = MakeInputLayer("values", 2, 2, 4);
  AddQuantization(values.mutable_output_type(), in.value_scale,
                  in.value_zero_point, in.value_count);
  model::LayerProto indices = MakeInputLayer("indices", 2, 2, 4, in.index_type);
  AddQuantization(indices.mutable_output_type(), in.index_scale,
                  in.index_zero_point,
                  in.index_type == 2 ? (int64_t{1} << 32) : 256);
  return GraphOf({values, indices, unpool});
}

std::unique_ptr<LayerGraph> BuildUnpool(const model::LayerProto& unpool,
                                        int index_type, double index_scale,
                                        int value_zero_point = 3) {
  return BuildUnpool(unpool,
                     UnpoolInputs{index_type, index_scale, value_zero_point});
}

TEST(IndexUnpoolLayerTest, PrepareChecks) {
  EXPECT_TRUE(
      BuildUnpool(Unpool(), 0, 1.0)->LayerByName("unpool").evaluator().built());
  EXPECT_TRUE(
      BuildUnpool(Unpool(), 2, 1.0)->LayerByName("unpool").evaluator().built());
  EXPECT_EXIT(BuildUnpool(Unpool(), 0, 0.5), ExitedWithCode(1), "");
  EXPECT_EXIT(BuildUnpool(Unpool(), 0, 1.0, 4), ExitedWithCode(1), "");
  EXPECT_EXIT(BuildUnpool(Unpool(model::RELU), 0, 1.0), ExitedWithCode(1), "");
  EXPECT_EQ(::korvex::QuantizationToString({3, 0.5f, 256}, {4, 0.5f, 256}),
            "[zp=3scale=0.5fxp_pts=256] vs. [zp=4scale=0.5fxp_pts=256]");

  struct Refused {
    const char* what;
    UnpoolInputs in;
    const char* message;
  };
  const Refused refused[] = {
      {"values of another scale", {.value_scale = 0.25}, "scale=0.25"},
      {"values of another value count", {.value_count = 128}, "fxp_pts=128"},
      {"8-bit indices of scale two", {.index_scale = 2.0}, "2 vs. 1"},
      {"16-bit indices of scale one half",
       {.index_type = 1, .index_scale = 0.5},
       "0.5 vs. 1"},
      {"indices with a zero point", {.index_zero_point = 1}, "zero point"},
  };
  for (const Refused& r : refused) {
    EXPECT_EXIT(BuildUnpool(Unpool(), r.in), ExitedWithCode(1), r.message)
        << r.what;
  }
  // Values of another type than the output.
  model::LayerProto wide = Unpool();
  wide.mutable_output_type()->set_data_type(model::UFIXED_INT16);
  EXPECT_EXIT(BuildUnpool(wide, 0, 1.0), ExitedWithCode(1), "differ in type");
}

TEST(IndexAndPaddingLayersTest, TextsAndInputCounts) {
  model::LayerProto padding;
  padding.set_name("pad");
  padding.add_input_layers("in");
  FillRegion(padding.mutable_internal_padding()->mutable_output_region(), 1, 3,
             3, 4);
  FillRegion(padding.mutable_internal_padding()->mutable_input_region(), 1, 2,
             2, 4);
  padding.mutable_internal_padding()->set_padding_type(model::PADDING_TYPE_ANY);
  auto graph = GraphOf({MakeInputLayer("in", 2, 2, 4), padding});
  const std::string text = graph->LayerByName("pad").ParametersToString();
  EXPECT_THAT(text, StartsWith("input"));
  // The input region (y 0..1) comes before the output region (y 0..2).
  EXPECT_LT(text.find("1]"), text.find("-> output"));
  // The padding type ends the text as its number.
  EXPECT_THAT(text, EndsWith(", 4"));

  model::LayerProto interleave;
  interleave.set_name("mix");
  interleave.mutable_interleave();
  EXPECT_EXIT(GraphOf({MakeInputLayer("in", 2, 2, 4), interleave}),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
