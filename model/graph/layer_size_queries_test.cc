/*
 * Checks the size and operand queries on two kinds of fixture. The byte arithmetic runs on a
 * hand-linked LayerNet whose regions are set directly, so each expected number can be worked out
 * from the extents. The operand and bound queries run on graphs built through ModelBuilder,
 * because they read output stages. Within a test the cases differ in as few inputs as possible, so
 * a failing line points at the factor that broke.
 */
#include "model/graph/layer_size_queries.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;

TEST(LayerSizeQueriesTest, OutputAndKernelBytes) {
  LayerNet net;
  net.Add(MakeInputLayer("in", 3, 5, 6));
  model::LayerProto conv = MakeLayer("conv", k::kConvolution, {"in"});
  conv.set_kernel_y_dim(3);
  conv.set_kernel_x_dim(3);
  conv.mutable_parameter_type()->set_data_type(model::UFIXED_INT16);
  net.Add(conv);
  model::LayerProto shard = MakeLayer("shard", k::kOutputShard, {"in"});
  shard.mutable_output_shard()->set_output_layer_name("whole");
  shard.mutable_output_shard()->set_sharded_y_out_begin(2);
  net.Add(shard);
  net.Add(MakeLayer("out", k::kOutput, {"in"}));
  model::LayerProto rescale = MakeLayer("rescale", k::kRescaling, {"in"});
  rescale.mutable_rescaling()->mutable_activation_function()->mutable_none();
  net.Add(rescale);
  net.Add(MakeLayer("depthwise", k::kDepthwiseConvolution, {"in"}));
  net.Link();
  // The extents are batch, y, x and z. `shard` and `out` get a z other than the 6 of their input,
  // so a query that picks the wrong z gives a different number.
  net.SetShape("in", 1, 3, 5, 6);
  net.SetShape("conv", 1, 3, 5, 4);
  net.SetShape("shard", 1, 2, 5, 3);
  net.SetShape("out", 1, 3, 5, 1);

  ChipConfig config;
  config.mutable_scalar_core()->set_streamed_parameter_transfer_bits(64);
  // The 64-bit transfer is the wider, so sizes round to 8 bytes; a 4-byte step from the row alone
  // would leave 60 unchanged.
  config.mutable_scalar_core()->set_scalar_memory_row_bits(32);
  // 3 x 4 x 1 x 5 = 60 bytes, rounded to 8; an output counts its input's z.
  EXPECT_EQ(OutputByteSize(net["conv"], config), 64);
  // 3 x 6 x 1 x 5 = 90 bytes, rounded up to 96; the layer's own z of 1 would give 15, rounded to
  // 16.
  EXPECT_EQ(OutputByteSize(net["out"], config), 96);

  // The two rows before the shard's band, with the input's z or its own.
  EXPECT_EQ(OutputShardByteSize(net["shard"], std::nullopt), 2 * 5 * 6);
  EXPECT_EQ(OutputShardByteSize(net["shard"], 2), 2 * 5 * 3);
  // Only selector 2 switches to the shard's own z; 1 acts like no selector.
  EXPECT_EQ(OutputShardByteSize(net["shard"], 1), 2 * 5 * 6);
  // A layer of another kind has no band, hence no rows before one.
  EXPECT_EQ(OutputShardByteSize(net["conv"], std::nullopt), 0);
  // Two rows before the band and the shard's own two make four.
  EXPECT_EQ(OutputBytesWithShard(net["shard"], std::nullopt), 4 * 5 * 6);
  EXPECT_EQ(OutputBytesWithShard(net["conv"], 2), 3 * 5 * 4);
  // Every batch counts.
  net.SetShape("conv", 2, 3, 5, 4);
  // Twice 60 is 120, already a multiple of 8, so rounding adds nothing.
  EXPECT_EQ(OutputByteSize(net["conv"], config), 120);
  EXPECT_EQ(OutputBytesWithShard(net["conv"], 2), 2 * 3 * 5 * 4);

  // 3 x 4 x 3 two-byte values.
  EXPECT_EQ(KernelParameterBytes(net["conv"], 4), 72);
  EXPECT_EQ(KernelParameterBytes(net["rescale"], 4), 0);
  // The call has to end the process with status 1. It runs in a child process, so the remaining
  // tests still execute.
  EXPECT_EXIT(KernelParameterBytes(net["depthwise"], 4), ExitedWithCode(1), "");
}

// A 1x1 convolution to `channels` channels with a weight scale each.
// A predicated scale gives a sign-dependent output scale.
std::unique_ptr<LayerGraph> ConvolutionGraph(int channels,
                                             bool predicated = false) {
  model::LayerProto conv = MakeLayer("conv", k::kConvolution, {"in"});
  conv.mutable_convolution()->set_z_out_dim(channels);
  if (predicated) {
    model::PredicatedScaleFunctionProto* scale =
        conv.mutable_convolution()
            ->mutable_flexible_activation_function()
            ->mutable_predicated_scale();
    scale->set_scale_pred(model::GT_ZERO);
    // The channels share one value, so it is the predicate and not a difference between scales
    // that sets this stage apart.
    for (int c = 0; c < channels; ++c) scale->add_per_z_out_scales(0.25f);
  }
  conv.mutable_convolution()->mutable_window()->set_padding(model::VALID);
  for (int c = 0; c < channels; ++c) {
    // Two channels get weight scales 0.5 and 0.25, so one output multiplier cannot serve both. The
    // loop also leaves one parameter record per channel, which the operand count looks at.
    AddQuantization(conv.mutable_parameter_type(), 0.5 / (c + 1), 0);
  }
  AddQuantization(conv.mutable_output_type(), 0.5, 128);
  model::LayerProto in = MakeInputLayer("in", 3, 3, 2);
  AddQuantization(in.mutable_output_type(), 0.5, 0);
  ModelBuilder builder;
  builder.AddLayer(in);
  builder.AddLayer(conv);
  return BuildLayerGraph(builder);
}

TEST(LayerSizeQueriesTest, ParameterOperands) {
  const auto per_channel = ConvolutionGraph(2);
  const Layer& conv = per_channel->LayerByName("conv");
  EXPECT_TRUE(HasNonUniformOutputScale(conv));
  // Weights, multipliers and per-channel records; no stored biases yet.
  EXPECT_EQ(ParameterOperandCount(conv), 2);
  // Two values are the fewest that bring back the third operand; a list of one would leave the
  // count at 2.
  per_channel->store()->InsertValueList(conv.int_values_key(), {1, 2});
  EXPECT_EQ(ParameterOperandCount(conv), 3);

  const auto per_tensor = ConvolutionGraph(1);
  EXPECT_FALSE(HasNonUniformOutputScale(per_tensor->LayerByName("conv")));
  // One plain multiplier, one parameter record and fewer than two stored values each take one off:
  // 3 - 3 = 0.
  EXPECT_EQ(ParameterOperandCount(per_tensor->LayerByName("conv")), 0);

  // One multiplier, but applied by sign: the multipliers are an operand.
  const auto predicated = ConvolutionGraph(1, true);
  EXPECT_TRUE(HasNonUniformOutputScale(predicated->LayerByName("conv")));
  // The record and the stored values still take one off each, but the multiplier does not: 3 - 2 =
  // 1.
  EXPECT_EQ(ParameterOperandCount(predicated->LayerByName("conv")), 1);
}

TEST(LayerSizeQueriesTest, MaxOverNegativeBound) {
  // Builds `in` -> `pool`, or `in` -> `relu` -> `pool`, so that each case below changes just the
  // data type, the pooling mode or the producer's lower bound.
  auto build = [](int data_type,
                  model::PoolingLayerParameters::PoolingMode mode =
                      model::PoolingLayerParameters::MAX,
                  bool rectified_input = false) {
    const std::string source = rectified_input ? "relu" : "in";
    model::LayerProto pool =
        MakeLayer("pool", k::kPooling, {source}, data_type);
    pool.mutable_pooling()->set_mode(mode);
    // An average's output stage is linear.
    if (mode == model::PoolingLayerParameters::AVERAGE) {
      pool.set_actv_function(model::LINEAR);
    }
    pool.set_kernel_y_dim(2);
    pool.set_kernel_x_dim(2);
    pool.set_y_stride(2);
    pool.set_x_stride(2);
    pool.mutable_pooling()->mutable_window()->set_padding(model::VALID);
    model::LayerProto in = MakeInputLayer("in", 4, 4, 2, data_type);
    // Float builds skip this and carry no quantization records.
    if (data_type < 3) {
      AddQuantization(in.mutable_output_type(), 0.5, 0);
      AddQuantization(pool.mutable_output_type(), 0.5, 0);
    }
    ModelBuilder builder;
    builder.AddLayer(in);
    if (rectified_input) {
      // A 1x1 maximum whose rectifier bounds its output at zero.
      model::LayerProto relu =
          MakeLayer("relu", k::kPooling, {"in"}, data_type);
      relu.mutable_pooling()->set_mode(model::PoolingLayerParameters::MAX);
      relu.set_actv_function(model::RELU);
      // A 1x1 window with stride 1 keeps the 4x4 extent, so `pool` sees the same shape with or
      // without this layer.
      relu.set_kernel_y_dim(1);
      relu.set_kernel_x_dim(1);
      relu.set_y_stride(1);
      relu.set_x_stride(1);
      relu.mutable_pooling()->mutable_window()->set_padding(model::VALID);
      builder.AddLayer(relu);
    }
    builder.AddLayer(pool);
    return BuildLayerGraph(builder);
  };
  ChipConfig config;
  // The flag has to be on first; without it every case would be false and the negative
  // expectations would prove nothing.
  config.mutable_features()->set_flag_9(true);
  // Floats are unbounded below.
  const auto floats = build(model::FLOAT32);
  EXPECT_TRUE(MaxOverNegativeBound(floats->LayerByName("pool"), config));
  const auto bytes = build(model::UFIXED_INT8);
  // The data type alone rules this out, before either output stage is consulted.
  EXPECT_FALSE(MaxOverNegativeBound(bytes->LayerByName("pool"), config));
  // An average starts from zero whatever the bounds.
  const auto average =
      build(model::FLOAT32, model::PoolingLayerParameters::AVERAGE);
  EXPECT_FALSE(MaxOverNegativeBound(average->LayerByName("pool"), config));
  // Values that never fall below zero on the way in need no negative start.
  const auto rectified =
      build(model::FLOAT32, model::PoolingLayerParameters::MAX, true);
  // The pool is configured as in the first float case; only the output stage feeding it has
  // changed, which shows that the input's bound counts too.
  EXPECT_FALSE(MaxOverNegativeBound(rectified->LayerByName("pool"), config));
  config.mutable_features()->set_flag_9(false);
  // This graph gave true above, so the flag alone turns the answer.
  EXPECT_FALSE(MaxOverNegativeBound(floats->LayerByName("pool"), config));
}

}  // namespace
}  // namespace korvex
