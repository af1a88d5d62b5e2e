/*
 * Builds small TFLite graphs in memory, translates them and checks the resulting layer model: the
 * names and order of its layers, their kinds and parameters, and the bytes of its constants. Graph
 * hands out tensor indices that later calls wire into operators, and Build serializes the graph
 * with the outputs it is given. Most tests go through the whole translation and look a layer up by
 * the name of the tensor it produces. The death test at the end instead hands a node straight to
 * its translator and expects the process to exit.
 */
#include "frontend/translate/node_translators.h"

#include <cstring>
#include <string>
#include <vector>

#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"

namespace korvex::frontend {
namespace {

namespace k = layer_kind;
namespace schema = tflite::schema;
using test_graphs::Graph;
using test_graphs::Int32Data;
using test_graphs::LayerNamesOf;
using test_graphs::LayerOf;
using test_graphs::Options;
using test_graphs::Q;
using test_graphs::TranslateOne;
using Op = test_graphs::BuiltinOperator;
using TensorType = test_graphs::TensorType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Lists the sizes as batch, y, x, z, the order of a TFLite NHWC shape, so that expectations read
// like tensor shapes.
std::vector<int32_t> ReshapeSizes(const model::LayerProto& layer) {
  const model::ReshapeLayerParameters& r = layer.reshape();
  return {r.batch_out_dim(), r.y_out_dim(), r.x_out_dim(), r.z_out_dim()};
}

// in -> `op` with a second operand -> out, all [1, 8, 8, 16] unless given.
std::string Binary(Op op, std::vector<int32_t> rhs, bool rhs_constant,
                   std::vector<uint8_t> rhs_bytes = {},
                   TensorType rhs_type = TensorType::INT8,
                   tflite::Quantization rhs_q = Q(),
                   std::vector<int32_t> lhs = {1, 8, 8, 16}) {
  Graph g;
  const int a = g.In(lhs, "a");
  int b;
  if (rhs_constant) {
    // Without given bytes the constant is filled with 2, one byte per element, which suits 8-bit
    // types. A shape of {1, 8} needs 8 bytes; an empty shape leaves n at 1, the single element of
    // a scalar.
    if (rhs_bytes.empty()) {
      int64_t n = 1;
      for (int32_t d : rhs) n *= d;
      rhs_bytes.assign(static_cast<size_t>(n), 2);
    }
    b = g.Const(rhs, rhs_bytes, "b", rhs_type, rhs_q);
  } else {
    b = g.In(rhs, "b");
  }
  // With equal ranks the output takes the larger extent per axis: {1, 8, 8, 16} with {1, 1, 8, 16}
  // gives {1, 8, 8, 16}. With unequal ranks, as for a {1} constant, the output keeps the shape of
  // the first operand.
  std::vector<int32_t> out_shape = lhs;
  if (out_shape.size() == rhs.size()) {
    for (size_t i = 0; i < rhs.size(); ++i) {
      out_shape[i] = std::max(out_shape[i], rhs[i]);
    }
  }
  const int y = g.Act(out_shape, "out");
  g.Op(op, {a, b}, {y});
  return g.Build({y});
}

TEST(TranslatePartitionTest, InputsOutputsAndSignedOutputs) {
  Graph g;
  const int image = g.In({1, 224, 224, 3}, "image");
  // A tensor of rank 0 has no axis to map, so its region is checked below: it counts as one
  // element along z.
  const int scalar = g.In({}, "scalar");
  const int a = g.Act({1, 224, 224, 3}, "a");
  const int c = g.Act({}, "c");
  g.Op(Op::RELU, {image}, {a});
  g.Op(Op::RELU, {scalar}, {c});
  const model::ModelProto int8 = TranslateOne(g.Build({a, c}));
  EXPECT_EQ(int8.name(), "model");
  EXPECT_THAT(int8.input_layer_names(), ElementsAre("image", "scalar"));
  EXPECT_THAT(int8.output_layer_names(), ElementsAre("a", "c"));
  const model::DenseRegion image_region =
      model::RegionFromProto(LayerOf(int8, "image").input().shape());
  EXPECT_EQ(model::RangeSize(image_region.y), 224);
  EXPECT_EQ(model::RangeSize(image_region.x), 224);
  EXPECT_EQ(model::RangeSize(image_region.z), 3);
  EXPECT_EQ(
      model::RangeSize(
          model::RegionFromProto(LayerOf(int8, "scalar").input().shape()).z),
      1);
  // Signed data in and out says so; the offset zero point of 0 is 128.
  EXPECT_EQ(LayerOf(int8, "image").host_data_type(), model::SFIXED_INT8);
  EXPECT_EQ(LayerOf(int8, "a").host_data_type(), model::SFIXED_INT8);
  // int8 values are stored as bytes shifted by 128, so that -128 to 127 becomes 0 to 255. The zero
  // point has to shift with them: 0 + 128 = 128.
  EXPECT_EQ(LayerOf(int8, "image").output_type().quantization(0).zero_point(),
            128);

  Graph u;
  // A rank-2 shape fills the axes from the end: 7 is z, 5 is x, and the missing y counts as 1.
  const int pair = u.In({5, 7}, "pair", TensorType::UINT8);
  const int b = u.Act({5, 7}, "b", TensorType::UINT8);
  u.Op(Op::RELU, {pair}, {b});
  const model::ModelProto uint8 = TranslateOne(u.Build({b}));
  EXPECT_THAT(LayerNamesOf(uint8), ElementsAre("pair", "b"));
  // uint8 is already the stored form, so neither the input nor the output layer sets a host data
  // type.
  EXPECT_FALSE(LayerOf(uint8, "pair").has_host_data_type());
  EXPECT_FALSE(LayerOf(uint8, "b").has_host_data_type());
  const model::DenseRegion pair_region =
      model::RegionFromProto(LayerOf(uint8, "pair").input().shape());
  EXPECT_EQ(model::RangeSize(pair_region.y), 1);
  EXPECT_EQ(model::RangeSize(pair_region.x), 5);
  EXPECT_EQ(model::RangeSize(pair_region.z), 7);
}

TEST(TranslatePartitionTest, EachPartitionStartsFromAnEmptyModel) {
  // Two partitions of one converter, split by a node left on the CPU.
  Graph g;
  const int in = g.In({1, 4});
  const int a = g.Act({1, 4}, "a");
  const int b = g.Act({1, 4}, "b");
  const int c = g.Act({1, 4}, "c");
  g.Op(Op::RELU, {in}, {a});
  // A custom operator has no builtin translator. It sits between the two activations, so they
  // can't share a partition: the first ends at a, and the second starts from b.
  g.b.AddCustomOperator("vendor", {a}, {b}, {});
  g.Op(Op::RELU6, {b}, {c});
  ModelCompileSpec model_spec = test_graphs::DirectSettings();
  model_spec.set_enable_multiple_subgraphs(true);
  const test_graphs::Translation translation =
      test_graphs::TranslateAll(g.Build({c}), model_spec);
  // The size is asserted rather than expected because graphs[0] and graphs[1] are read next; a
  // missing partition would otherwise be an access out of range.
  ASSERT_EQ(translation.graphs.size(), 2u);
  EXPECT_THAT(LayerNamesOf(translation.graphs[0]->model()),
              ElementsAre("in", "a"));
  // Tensor b comes from the CPU node and so appears as an input layer of the second model. Neither
  // in nor a may show up here, which would mean that layers of the first partition were carried
  // over.
  EXPECT_THAT(LayerNamesOf(translation.graphs[1]->model()),
              ElementsAre("b", "c"));
}

TEST(TranslatePartitionTest, AQuantizeFromUint8StartsAnInt8Partition) {
  Graph g;
  // The input is uint8 with zero point 128 while q is int8, so the graph changes type inside the
  // partition rather than at its edge.
  const int in = g.In({1, 4}, "in", TensorType::UINT8, Q(0.5f, 128));
  const int q = g.Act({1, 4}, "q");
  const int r = g.Act({1, 4}, "r");
  g.Op(Op::QUANTIZE, {in}, {q});
  g.Op(Op::RELU, {q}, {r});
  const model::ModelProto model = TranslateOne(g.Build({r}));
  EXPECT_THAT(LayerNamesOf(model), ElementsAre("in", "q", "r"));
  // A QUANTIZE becomes a concatenation of its one input; the change of quantization lies in the
  // types of the layer's input and output.
  EXPECT_EQ(KindOf(LayerOf(model, "q")), k::kConcatenation);
}

TEST(TranslatePartitionTest, AQuantizeOfAnInt8NodeEndsInUint8) {
  Graph g;
  const int in = g.In({1, 4});
  const int r = g.Act({1, 4}, "r");
  // The mirror image of the test before: the int8 activation comes first, and the type changes at
  // the model's output.
  const int q = g.Act({1, 4}, "q", TensorType::UINT8, Q(0.5f, 128));
  g.Op(Op::RELU, {in}, {r});
  g.Op(Op::QUANTIZE, {r}, {q});
  const model::ModelProto model = TranslateOne(g.Build({q}));
  EXPECT_THAT(LayerNamesOf(model), ElementsAre("in", "r", "q"));
  EXPECT_EQ(KindOf(LayerOf(model, "q")), k::kConcatenation);
}

TEST(TranslatePartitionTest, Int16InputsSayTheirType) {
  Graph g;
  // The input is 16 bits wide with zero point 0, while the activation's output is int8. The host
  // data type must name the 16-bit form, or the input would pass for 8-bit data.
  const int in = g.In({1, 4}, "in", TensorType::INT16, Q(0.5f, 0));
  const int r = g.Act({1, 4}, "r");
  g.Op(Op::RELU, {in}, {r});
  const model::ModelProto model = TranslateOne(g.Build({r}));
  ASSERT_THAT(LayerNamesOf(model), ElementsAre("in", "r"));
  EXPECT_EQ(LayerOf(model, "in").host_data_type(), model::SFIXED_INT16);
}

TEST(WindowTranslatorsTest, ConvolutionsAndPooling) {
  Graph g;
  const int x = g.In({1, 8, 8, 4});
  // Each output channel's filter bytes are its index.
  std::vector<uint8_t> filter_bytes;
  // One output channel holds 3 * 3 * 4 = 36 bytes, so bytes 0 to 35 are 0, bytes 36 to 71 are 1,
  // and so on. A mix-up of the output axis with another would show in the data.
  for (int o = 0; o < 8; ++o) filter_bytes.insert(filter_bytes.end(), 36, o);
  const int filter = g.Const({8, 3, 3, 4}, filter_bytes, "filter");
  const int bias = g.I32({8}, {1, 2, 3, 4, 5, 6, 7, 8}, "bias");
  // Only the width is halved: stride_w is 2 and stride_h is 1, so 8 x 8 becomes 8 x 4. The unequal
  // strides, and the dilation along the height alone, reveal a swap of x and y.
  const int conv = g.Act({1, 8, 4, 8}, "conv");
  schema::Conv2DOptionsT conv_options;
  conv_options.stride_w = 2;
  conv_options.stride_h = 1;
  conv_options.dilation_h_factor = 2;
  g.Op(Op::CONV_2D, {x, filter, bias}, {conv}, Options(conv_options));
  // Depthwise filter byte (h, w, c) = 10 h + c.
  std::vector<uint8_t> dw_bytes;
  // The channel runs fastest, as in TFLite's [1, height, width, channels] layout. Nothing depends
  // on w, so three neighbouring positions repeat a value.
  for (int h = 0; h < 3; ++h) {
    for (int w = 0; w < 3; ++w) {
      for (int c = 0; c < 8; ++c) dw_bytes.push_back(10 * h + c);
    }
  }
  const int dw_filter = g.Const({1, 3, 3, 8}, dw_bytes, "dw_filter");
  const int dw = g.Act({1, 8, 4, 8}, "dw");
  schema::DepthwiseConv2DOptionsT dw_options;
  dw_options.stride_w = dw_options.stride_h = 1;
  dw_options.depth_multiplier = 1;
  // The bias slot is filled with the index that stands for an absent tensor; the node still has
  // three inputs.
  g.Op(Op::DEPTHWISE_CONV_2D, {conv, dw_filter, tflite::kOptionalTensor}, {dw},
       Options(dw_options));
  const int same = g.Act({1, 4, 2, 8}, "same");
  g.b.AddPool2D(Op::MAX_POOL_2D, dw, same, 2, 2, schema::Padding::SAME);
  // VALID adds no border: a window of 2 with stride 2 fits twice into the 4 rows and once into the
  // 2 columns, which gives 2 x 1.
  const int valid = g.Act({1, 2, 1, 8}, "valid");
  g.b.AddPool2D(Op::AVERAGE_POOL_2D, same, valid, 2, 2, schema::Padding::VALID);
  const model::ModelProto model = TranslateOne(g.Build({valid}));
  ASSERT_THAT(LayerNamesOf(model),
              ElementsAre("in", "conv", "dw", "same", "valid"));

  const model::LayerProto& c = LayerOf(model, "conv");
  EXPECT_EQ(c.y_stride(), 1);
  EXPECT_EQ(c.x_stride(), 2);
  EXPECT_EQ(c.kernel_y_dim(), 3);
  EXPECT_EQ(c.convolution().window().y_dilation_rate(), 2);
  EXPECT_EQ(c.convolution().window().x_dilation_rate(), 1);
  const model::ConstantTensorProto& weights =
      model.constant_tensors(c.parameter_index());
  // A CONV_2D filter keeps TFLite's order of output, height, width and input channels, unlike the
  // depthwise filter below.
  EXPECT_THAT(weights.tensor_type().shape(), ElementsAre(8, 3, 3, 4));
  // int8 data in offset form.
  EXPECT_EQ(static_cast<uint8_t>(weights.data()[36]), 0x81);
  EXPECT_THAT(Int32Data(model.constant_tensors(c.bias_index())),
              ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));

  const model::ConstantTensorProto& dw_weights =
      model.constant_tensors(LayerOf(model, "dw").parameter_index());
  // The channel axis moves from last to first, so [1, 3, 3, 8] becomes [8, 3, 3, 1]. The bytes
  // have to be reordered with it; a changed shape alone would mix the channels.
  EXPECT_THAT(dw_weights.tensor_type().shape(), ElementsAre(8, 3, 3, 1));
  // Channel-major: channel 1's nine bytes are 1, 1, 1, 11, 11, 11, 21, ...
  std::vector<uint8_t> channel_1(dw_weights.data().begin() + 9,
                                 dw_weights.data().begin() + 18);
  // Undoes the int8 offset so that the bytes compare with the 10 h + c written above: for c = 1
  // the rows are 1, 11 and 21, each three times.
  for (uint8_t& byte : channel_1) byte ^= 0x80;
  EXPECT_THAT(channel_1, ElementsAre(1, 1, 1, 11, 11, 11, 21, 21, 21));

  EXPECT_EQ(LayerOf(model, "same").pooling().window().padding(), model::SAME);
  EXPECT_EQ(LayerOf(model, "valid").pooling().window().padding(), model::VALID);
  EXPECT_EQ(LayerOf(model, "valid").pooling().mode(),
            model::PoolingLayerParameters::AVERAGE);
}

TEST(WindowTranslatorsTest, UnequalWindowsKeepTheirAxes) {
  // A depthwise convolution of multiplier 2 dilated along x only, then a
  // 3 x 1 pooling of strides 1 and 2.
  Graph g;
  const int x = g.In({1, 8, 8, 4});
  // The filter has 8 channels for an input of 4, which matches the depth multiplier of 2.
  const int filter = g.Filled({1, 3, 3, 8}, 1, "filter");
  const int dw = g.Act({1, 8, 8, 8}, "dw");
  schema::DepthwiseConv2DOptionsT dw_options;
  dw_options.stride_w = dw_options.stride_h = 1;
  dw_options.depth_multiplier = 2;
  dw_options.dilation_w_factor = 2;
  g.Op(Op::DEPTHWISE_CONV_2D, {x, filter, tflite::kOptionalTensor}, {dw},
       Options(dw_options));
  // With VALID padding, 3 rows at stride 1 fit 8 - 3 + 1 = 6 times, and 1 column at stride 2 fits
  // (8 - 1) / 2 + 1 = 4 times in integer division. A translator that swapped the axes would fail
  // the four checks at the end.
  const int pooled = g.Act({1, 6, 4, 8}, "pooled");
  schema::Pool2DOptionsT pool;
  pool.filter_height = 3;
  pool.filter_width = 1;
  pool.stride_h = 1;
  pool.stride_w = 2;
  pool.padding = schema::Padding::VALID;
  g.Op(Op::MAX_POOL_2D, {dw}, {pooled}, Options(pool));
  const model::ModelProto model = TranslateOne(g.Build({pooled}));
  ASSERT_THAT(LayerNamesOf(model), ElementsAre("in", "dw", "pooled"));
  const model::LayerProto& d = LayerOf(model, "dw");
  EXPECT_EQ(d.depthwise_convolution().depth_multiplier(), 2);
  EXPECT_EQ(d.depthwise_convolution().window().y_dilation_rate(), 1);
  EXPECT_EQ(d.depthwise_convolution().window().x_dilation_rate(), 2);
  const model::LayerProto& p = LayerOf(model, "pooled");
  EXPECT_EQ(p.kernel_y_dim(), 3);
  EXPECT_EQ(p.kernel_x_dim(), 1);
  EXPECT_EQ(p.y_stride(), 1);
  EXPECT_EQ(p.x_stride(), 2);
}

TEST(WindowTranslatorsTest, FullyConnectedFlattensAndGetsABias) {
  // Builds a fully connected node with ten outputs. The bias can be a constant of threes, an
  // explicit absent tensor, or left out of the inputs altogether; a call sets at most one of the
  // two flags.
  auto fc = [](std::vector<int32_t> in_shape, int depth, bool bias,
               bool absent_bias) {
    Graph g;
    const int x = g.In(in_shape);
    const int w = g.Filled({10, depth}, 1, "weights");
    const int y = g.Act({1, 10}, "out");
    std::vector<int32_t> inputs = {x, w};
    if (bias) inputs.push_back(g.I32({10}, std::vector<int32_t>(10, 3), "b"));
    if (absent_bias) inputs.push_back(tflite::kOptionalTensor);
    g.Op(Op::FULLY_CONNECTED, inputs, {y},
         Options(schema::FullyConnectedOptionsT{}));
    return TranslateOne(g.Build({y}));
  };
  // The input already has extent 1 along all axes but z, so no reshape layer is put in front.
  const model::ModelProto flat = fc({1, 1, 1, 256}, 256, true, false);
  EXPECT_THAT(LayerNamesOf(flat), ElementsAre("in", "out"));
  EXPECT_THAT(
      Int32Data(flat.constant_tensors(LayerOf(flat, "out").bias_index())),
      ElementsAreArray(std::vector<int32_t>(10, 3)));

  // The 7 x 7 x 64 image must be flattened to 3136 values first. The added layer takes its name
  // from the node's output, and its z size of -1 leaves the extent to be worked out from the
  // input.
  const model::ModelProto image = fc({1, 7, 7, 64}, 7 * 7 * 64, true, false);
  EXPECT_THAT(LayerNamesOf(image), ElementsAre("in", "out/reshape", "out"));
  EXPECT_THAT(ReshapeSizes(LayerOf(image, "out/reshape")),
              ElementsAre(1, 1, 1, -1));
  // The layer must read the reshaped data; if it still named in, the reshape would have no effect.
  EXPECT_THAT(LayerOf(image, "out").input_layers(), ElementsAre("out/reshape"));
  // The [10, 3136] matrix is stored with rank 4, the two window axes in the middle having extent
  // 1.
  EXPECT_THAT(image.constant_tensors(LayerOf(image, "out").parameter_index())
                  .tensor_type()
                  .shape(),
              ElementsAre(10, 1, 1, 7 * 7 * 64));

  // A node with two inputs and a node whose third input is the absent tensor must give the same
  // result: a bias constant of ten int32 zeros, named after the output.
  for (const bool absent : {false, true}) {
    const model::ModelProto no_bias = fc({1, 16}, 16, false, absent);
    const model::ConstantTensorProto& zeros =
        no_bias.constant_tensors(LayerOf(no_bias, "out").bias_index());
    EXPECT_EQ(zeros.tensor_type().name(), "out_zero_bias");
    EXPECT_EQ(zeros.tensor_type().data_type(), model::SFIXED_INT32);
    EXPECT_THAT(Int32Data(zeros), ElementsAreArray(std::vector<int32_t>(10)));
  }
}

TEST(WindowTranslatorsTest, TransposedConvolutionSoftmaxAndNormalization) {
  Graph g;
  const int shape = g.I32({4}, {1, 8, 6, 4}, "shape");
  const int filter = g.Filled({4, 3, 3, 2}, 1, "filter");
  const int x = g.In({1, 4, 3, 2});
  const int up = g.Act({1, 8, 6, 4}, "up");
  schema::TransposeConvOptionsT o;
  o.stride_w = o.stride_h = 2;
  // TRANSPOSE_CONV takes the output shape first, then the filter, and the data last, so the data
  // is input 2 rather than input 0.
  g.Op(Op::TRANSPOSE_CONV, {shape, filter, x}, {up}, Options(o));
  const int norm = g.Act({1, 8, 6, 4}, "norm");
  g.Op(Op::L2_NORMALIZATION, {up}, {norm}, Options(schema::L2NormOptionsT{}));
  const int flat = g.Act({1, 192}, "flat");
  // The softmax gets a rank-2 tensor, so the image is flattened to 8 * 6 * 4 = 192 values. The
  // names checked below show that this reshape stays a layer of its own.
  g.b.AddReshape(norm, flat, {1, 192});
  const int scores = g.Act({1, 192}, "scores");
  g.b.AddSoftmax(flat, scores, 0.5f);
  const model::ModelProto model = TranslateOne(g.Build({scores}));
  ASSERT_THAT(LayerNamesOf(model),
              ElementsAre("in", "up", "norm", "flat", "scores"));
  const model::LayerProto& up_layer = LayerOf(model, "up");
  EXPECT_EQ(KindOf(up_layer), k::kTransposedConvolution);
  // No bias is made up here, whereas a fully connected node without one gets zeros. The output
  // sizes are carried in the layer itself, taken from y = 8, x = 6 and z = 4.
  EXPECT_FALSE(up_layer.has_bias_index());
  EXPECT_EQ(up_layer.transposed_convolution().y_out_dim(), 8);
  EXPECT_EQ(up_layer.transposed_convolution().x_out_dim(), 6);
  EXPECT_EQ(up_layer.transposed_convolution().z_out_dim(), 4);
  EXPECT_EQ(KindOf(LayerOf(model, "norm")), k::kNormalization);
  // 0.5 differs from the usual beta of 1, so a value that was dropped on the way would be noticed.
  EXPECT_EQ(LayerOf(model, "scores").classifier().beta(), 0.5f);
}

TEST(ElementwiseTranslatorsTest, ConstantOperandsRescale) {
  // uint8 addend of zero point 0: byte 10 at scale 0.5 is 20 steps of the
  // input's 0.25.
  Graph g;
  const int x = g.In({1, 8, 8, 16}, "a", TensorType::INT8, Q(0.25f, 0));
  std::vector<uint8_t> addend(16, 10);
  // The addend has one value per channel, which is what lets the addition become the bias of a
  // rescaling layer instead of a layer with two inputs.
  const int c = g.Const({16}, addend, "b", TensorType::UINT8, Q(0.5f, 0));
  const int y = g.Act({1, 8, 8, 16}, "out");
  g.b.AddAdd(x, c, y);
  const model::ModelProto add = TranslateOne(g.Build({y}));
  // There is no layer b: the constant is absorbed into out.
  ASSERT_THAT(LayerNamesOf(add), ElementsAre("a", "out"));
  const model::LayerProto& rescaling = LayerOf(add, "out");
  EXPECT_EQ(KindOf(rescaling), k::kRescaling);
  // An addition sets a bias and no scales; a multiplication, further down, is read from the
  // scales.
  EXPECT_EQ(rescaling.rescaling().output_activation_per_z_out_scales_size(), 0);
  EXPECT_THAT(Int32Data(add.constant_tensors(rescaling.bias_index())),
              ElementsAreArray(std::vector<int32_t>(16, 20)));

  // A uint8 addend's zero point counts: (10 - 4) * 0.5 / 0.25.
  Graph z;
  const int zx = z.In({1, 8, 8, 16}, "a", TensorType::INT8, Q(0.25f, 0));
  const int zc = z.Const({16}, addend, "b", TensorType::UINT8, Q(0.5f, 4));
  const int zy = z.Act({1, 8, 8, 16}, "out");
  z.b.AddAdd(zx, zc, zy);
  const model::ModelProto offset_add = TranslateOne(z.Build({zy}));
  EXPECT_THAT(Int32Data(offset_add.constant_tensors(
                  LayerOf(offset_add, "out").bias_index())),
              ElementsAreArray(std::vector<int32_t>(16, 12)));

  // int8 constants are read with their zero point: (-3 - 5) * 0.5 / 0.25.
  Graph s;
  const int sx = s.In({1, 8, 8, 16}, "a", TensorType::INT8, Q(0.25f, 0));
  // 0xfd is -3 when read as int8. Read as unsigned it would be 253, and the bias would come out
  // far off and positive.
  const int sc = s.Const({1}, {0xfd}, "b", TensorType::INT8, Q(0.5f, 5));
  const int sy = s.Act({1, 8, 8, 16}, "out");
  s.b.AddAdd(sx, sc, sy);
  // A single-element addend stays one bias value even though the input has 16 channels, unlike the
  // factors below.
  const model::ModelProto signed_add = TranslateOne(s.Build({sy}));
  EXPECT_THAT(Int32Data(signed_add.constant_tensors(
                  LayerOf(signed_add, "out").bias_index())),
              ElementsAre(-16));

  // A scalar factor repeats for every channel.
  const model::ModelProto mul = TranslateOne(
      Binary(Op::MUL, {1}, true, {0x06}, TensorType::INT8, Q(0.5f, 2)));
  // The factor is (6 - 2) * 0.5 = 2.0, written 16 times since the input has 16 channels. These are
  // real factors, so the zero point has to be taken off before scaling.
  const model::RescalingLayerParameters& scales =
      LayerOf(mul, "out").rescaling();
  EXPECT_THAT(scales.output_activation_per_z_out_scales(),
              ElementsAreArray(std::vector<float>(16, 2.0f)));
  EXPECT_EQ(scales.per_z_out_scales_padding(),
            model::RescalingLayerParameters::FLOAT_ZERO);
  // One channel, one factor, no padding.
  const model::ModelProto one = TranslateOne(Binary(
      Op::MUL, {1}, true, {0x06}, TensorType::INT8, Q(0.5f, 2), {1, 8, 8, 1}));
  EXPECT_EQ(
      LayerOf(one, "out").rescaling().output_activation_per_z_out_scales_size(),
      1);
  EXPECT_EQ(LayerOf(one, "out").rescaling().per_z_out_scales_padding(),
            model::RescalingLayerParameters::NONE);
}

TEST(ElementwiseTranslatorsTest, BroadcastOperandsAreTiled) {
  const model::ModelProto tiled =
      TranslateOne(Binary(Op::ADD, {1, 1, 8, 16}, false));
  ASSERT_THAT(LayerNamesOf(tiled),
              ElementsAre("a", "b", "b_broadcast_tiled_3", "out"));
  const model::LayerProto& tiling = LayerOf(tiled, "b_broadcast_tiled_3");
  EXPECT_EQ(tiling.concatenation().mode(),
            model::ConcatenationLayerParameters::Y);
  EXPECT_THAT(tiling.input_layers(),
              ElementsAreArray(std::vector<std::string>(8, "b")));
  // The addition must read the tiled copy, as b itself still has a single row.
  EXPECT_THAT(LayerOf(tiled, "out").input_layers(),
              ElementsAre("a", "b_broadcast_tiled_3"));

  // A per-channel second operand needs no tiling.
  const model::ModelProto channels =
      TranslateOne(Binary(Op::ADD, {1, 1, 1, 16}, false));
  EXPECT_THAT(LayerNamesOf(channels), ElementsAre("a", "b", "out"));

  // A scalar constant fills the other operand's shape.
  const model::ModelProto sub = TranslateOne(
      Binary(Op::SUB, {1}, true, {7}, TensorType::INT8, Q(), {1, 4, 4, 2}));
  ASSERT_THAT(LayerNamesOf(sub), ElementsAre("a", "b", "out"));
  const model::ConstantTensorProto& filled =
      sub.constant_tensors(LayerOf(sub, "b").parameter_index());
  EXPECT_THAT(filled.tensor_type().shape(), ElementsAre(1, 4, 4, 2));
  EXPECT_EQ(filled.data(), std::string(32, static_cast<char>(7 ^ 0x80)));
  EXPECT_EQ(KindOf(LayerOf(sub, "out")), k::kVector);
}

TEST(ElementwiseTranslatorsTest, SlopesAndActivations) {
  // int8 alphas are signed: 0xfe at scale 0.25 is -0.5.
  Graph g;
  const int x = g.In({1, 4, 4, 2});
  // One slope per channel: 0xfe is -2 and gives -0.5 at scale 0.25, and 4 gives 1.0. Two different
  // slopes show that the channels keep their order.
  const int alpha =
      g.Const({1, 1, 2}, {0xfe, 0x04}, "alpha", TensorType::INT8, Q(0.25f, 0));
  const int p = g.Act({1, 4, 4, 2}, "prelu");
  g.Op(Op::PRELU, {x, alpha}, {p});
  const int a = g.Act({1, 4, 4, 2}, "abs");
  g.Op(Op::ABS, {p}, {a});
  const int t = g.Act({1, 4, 4, 2}, "tanh");
  g.Op(Op::TANH, {a}, {t});
  const model::ModelProto model = TranslateOne(g.Build({t}));
  ASSERT_THAT(LayerNamesOf(model), ElementsAre("in", "prelu", "abs", "tanh"));
  // Copies the slopes of a layer out of the model, which the lambda holds by reference, so that
  // they can be compared as a plain vector.
  auto slopes = [&](const std::string& name) {
    const auto& scale = LayerOf(model, name)
                            .rescaling()
                            .activation_function()
                            .predicated_scale();
    return std::vector<float>(scale.per_z_out_scales().begin(),
                              scale.per_z_out_scales().end());
  };
  EXPECT_THAT(slopes("prelu"), ElementsAre(-0.5f, 1.0f));
  // ABS is expressed as a PRELU whose slope is -1 in every channel: a negative value times -1 is
  // its magnitude, and the others pass unchanged.
  EXPECT_THAT(slopes("abs"), ElementsAre(-1.0f, -1.0f));
  EXPECT_EQ(
      LayerOf(model, "tanh").rescaling().activation_function().function_case(),
      model::FlexibleActivationFunctionProto::kTanh);
}

TEST(ElementwiseTranslatorsTest, MinimumIsTheNegatedMaximumOfTheNegation) {
  Graph g;
  const int x = g.In({1, 4, 4, 8}, "in", TensorType::INT8, Q(0.5f, 10));
  // -1 counts from the end and means the last axis, which is z; the check on the reduction's
  // dimensions covers that conversion.
  const int axes = g.I32({1}, {-1}, "axes");
  const int y = g.Act({1, 4, 4, 1}, "out");
  g.Op(Op::REDUCE_MIN, {x, axes}, {y}, Options(schema::ReducerOptionsT{}));
  const model::ModelProto model = TranslateOne(g.Build({y}));
  // For the values 3 and -2 the steps give -3 and 2, then the maximum 2, then -2, which is the
  // minimum. The last negation takes the name out, so consumers of the tensor read the final
  // result.
  ASSERT_THAT(LayerNamesOf(model),
              ElementsAre("in", "out_neg", "out_reduced", "out"));
  EXPECT_THAT(LayerOf(model, "out_reduced").reduction().dimensions(),
              ElementsAre(model::ReductionLayerParameters::Z));
  EXPECT_EQ(LayerOf(model, "out_reduced").reduction().op(),
            model::ReductionLayerParameters::MAX);
  EXPECT_THAT(LayerOf(model, "out_neg")
                  .rescaling()
                  .output_activation_per_z_out_scales(),
              ElementsAre(-1.0f));
  EXPECT_THAT(
      LayerOf(model, "out").rescaling().output_activation_per_z_out_scales(),
      ElementsAre(-1.0f));
  // The negation's range is the input's mirrored: the stored zero point
  // 10 + 128 becomes 255 - 138.
  const model::QuantizationProto& negated =
      LayerOf(model, "out_neg").output_type().quantization(0);
  // A stored byte s stands for (s - 138) * 0.5, and its mirror 255 - s for (255 - s - 117) * 0.5 =
  // (138 - s) * 0.5, the exact negative. Hence the scale can stay the same and nothing is lost in
  // rounding.
  EXPECT_EQ(negated.zero_point(), 117);
  EXPECT_DOUBLE_EQ(negated.scale(), 0.5);
}

TEST(ElementwiseTranslatorsTest, ReductionsNameTheirDimensions) {
  // Averages a [1, 4, 6, 8] tensor over the given axes. The reducer options keep their defaults,
  // so the reduced axis is dropped and out has rank 3.
  auto reduce = [](std::vector<int32_t> axes, std::vector<int32_t> out) {
    Graph g;
    const int x = g.In({1, 4, 6, 8});
    const int a = g.I32({static_cast<int32_t>(axes.size())}, axes, "axes");
    const int y = g.Act(out, "out");
    g.Op(Op::MEAN, {x, a}, {y}, Options(schema::ReducerOptionsT{}));
    return TranslateOne(g.Build({y}));
  };
  // Axis 1 is y and axis 2 is x. The axes are counted on the rank-4 input, not on the rank-3
  // output, where the same numbers would mean other dimensions.
  EXPECT_THAT(LayerOf(reduce({1}, {1, 6, 8}), "out").reduction().dimensions(),
              ElementsAre(model::ReductionLayerParameters::Y));
  EXPECT_THAT(LayerOf(reduce({2}, {1, 4, 8}), "out").reduction().dimensions(),
              ElementsAre(model::ReductionLayerParameters::X));
}

TEST(ShapeTranslatorsTest, Concatenations) {
  // A constant of zeros appended along z pads.
  Graph g;
  const int a = g.In({1, 8, 8, 16}, "a");
  // The constant comes second, so its extent of 4 becomes padding after the data and the padding
  // before it is 0. No layer is made for the constant.
  const int zeros = g.Filled({1, 8, 8, 4}, 0, "zeros");
  const int y = g.Act({1, 8, 8, 20}, "out");
  schema::ConcatenationOptionsT o;
  o.axis = 3;
  g.Op(Op::CONCATENATION, {a, zeros}, {y}, Options(o));
  const model::ModelProto padded = TranslateOne(g.Build({y}));
  ASSERT_THAT(LayerNamesOf(padded), ElementsAre("a", "out"));
  const model::ZeroPaddingLayerParameters& padding =
      LayerOf(padded, "out").zero_padding();
  EXPECT_EQ(padding.padding_dimension(), model::ZeroPaddingLayerParameters::Z);
  EXPECT_EQ(padding.pre_padding(), 0u);
  EXPECT_EQ(padding.post_padding(), 4u);

  // Along x, the padding is the constant's extent along x.
  Graph x;
  const int xa = x.In({1, 8, 8, 16}, "a");
  const int x_zeros = x.Filled({1, 8, 4, 16}, 0, "zeros");
  const int xy = x.Act({1, 8, 12, 16}, "out");
  schema::ConcatenationOptionsT xo;
  // Axis 2 is x, where the width grows from 8 to 12. The constant's z extent is 16, so reading the
  // wrong axis would show as 16 instead of 4.
  xo.axis = 2;
  x.Op(Op::CONCATENATION, {xa, x_zeros}, {xy}, Options(xo));
  const model::ModelProto widened = TranslateOne(x.Build({xy}));
  EXPECT_EQ(LayerOf(widened, "out").zero_padding().padding_dimension(),
            model::ZeroPaddingLayerParameters::X);
  EXPECT_EQ(LayerOf(widened, "out").zero_padding().post_padding(), 4u);

  // Inputs of another scale or zero point are requantized first.
  Graph r;
  // Input a matches the output's quantization exactly, b differs in scale alone and c in zero
  // point alone, so both parts of the comparison are covered. The options o still carry axis 3,
  // hence the joining along z.
  const int ra = r.In({1, 8, 8, 16}, "a", TensorType::INT8, Q(0.5f, 0));
  const int rb = r.In({1, 8, 8, 16}, "b", TensorType::INT8, Q(0.25f, 0));
  const int rc = r.In({1, 8, 8, 16}, "c", TensorType::INT8, Q(0.5f, 3));
  const int ry = r.Act({1, 8, 8, 48}, "out", TensorType::INT8, Q(0.5f, 0));
  r.Op(Op::CONCATENATION, {ra, rb, rc}, {ry}, Options(o));
  const model::ModelProto rescaled = TranslateOne(r.Build({ry}));
  ASSERT_THAT(LayerNamesOf(rescaled),
              ElementsAre("a", "b", "c", "b_rescaled_for_out",
                          "c_rescaled_for_out", "out"));
  // The input order must survive the requantizing, and a is read directly since it needs none.
  EXPECT_THAT(LayerOf(rescaled, "out").input_layers(),
              ElementsAre("a", "b_rescaled_for_out", "c_rescaled_for_out"));
  EXPECT_EQ(LayerOf(rescaled, "out").concatenation().mode(),
            model::ConcatenationLayerParameters::Z);
}

TEST(ShapeTranslatorsTest, Paddings) {
  // The paddings hold a before and after pair per axis in NHWC order. {0, 0, 1, 1, 2, 2, 0, 0}
  // makes y 4 + 1 + 1 = 6 and x 4 + 2 + 2 = 8.
  auto pad = [](std::vector<int32_t> paddings, std::vector<int32_t> out) {
    Graph g;
    const int x = g.In({1, 4, 4, 3});
    const int p = g.I32({4, 2}, paddings, "paddings");
    const int y = g.Act(out, "out");
    g.Op(Op::PAD, {x, p}, {y});
    return TranslateOne(g.Build({y}));
  };
  const model::ModelProto two = pad({0, 0, 1, 1, 2, 2, 0, 0}, {1, 6, 8, 3});
  // One layer pads one dimension, so two padded axes take two layers. The last carries the name of
  // the node's output, and the one before it gets a suffix.
  ASSERT_THAT(LayerNamesOf(two), ElementsAre("in", "out/paddingY", "out"));
  EXPECT_EQ(LayerOf(two, "out/paddingY").zero_padding().pre_padding(), 1u);
  EXPECT_EQ(LayerOf(two, "out").zero_padding().post_padding(), 2u);
  EXPECT_EQ(LayerOf(two, "out").zero_padding().padding_dimension(),
            model::ZeroPaddingLayerParameters::X);

  // A rank-2 input pads x and z.
  Graph m;
  const int mx = m.In({4, 5});
  const int mp = m.I32({2, 2}, {1, 1, 0, 2}, "paddings");
  const int my = m.Act({6, 7}, "out");
  m.Op(Op::PAD, {mx, mp}, {my});
  const model::ModelProto matrix = TranslateOne(m.Build({my}));
  // The tensor's two axes are x and z, yet a y layer comes first and adds nothing in front. The
  // pairs {1, 1} and {0, 2} must land on x and z: x grows from 4 to 6 and z from 5 to 7.
  ASSERT_THAT(LayerNamesOf(matrix),
              ElementsAre("in", "out/paddingY", "out/paddingX", "out"));
  EXPECT_EQ(LayerOf(matrix, "out/paddingY").zero_padding().pre_padding(), 0u);
  EXPECT_EQ(LayerOf(matrix, "out/paddingX").zero_padding().pre_padding(), 1u);
  EXPECT_EQ(LayerOf(matrix, "out").zero_padding().pre_padding(), 0u);
  EXPECT_EQ(LayerOf(matrix, "out").zero_padding().post_padding(), 2u);

  // With z padded too the chain is one layer longer, and x moves from the final name to a suffixed
  // one.
  const model::ModelProto three = pad({0, 0, 1, 1, 2, 2, 0, 1}, {1, 6, 8, 4});
  ASSERT_THAT(LayerNamesOf(three),
              ElementsAre("in", "out/paddingY", "out/paddingX", "out"));
  EXPECT_EQ(LayerOf(three, "out").zero_padding().padding_dimension(),
            model::ZeroPaddingLayerParameters::Z);
  EXPECT_EQ(LayerOf(three, "out").zero_padding().post_padding(), 1u);
}

TEST(ShapeTranslatorsTest, ReshapesOfSqueezeExpandAndPack) {
  auto squeeze = [](std::vector<int32_t> dims) {
    Graph g;
    const int x = g.In({1, 1, 5, 3});
    const int y = g.Act({5, 3}, "out");
    schema::SqueezeOptionsT o;
    o.squeeze_dims = std::move(dims);
    g.Op(Op::SQUEEZE, {x}, {y}, Options(o));
    return TranslateOne(g.Build({y}));
  };
  // With no dimensions listed, SQUEEZE drops all axes of extent 1, which here are axes 0 and 1.
  // Both forms must thus give the same reshape, with [5, 3] placed on x and z.
  for (const std::vector<int32_t>& dims :
       {std::vector<int32_t>{0, 1}, std::vector<int32_t>{}}) {
    EXPECT_THAT(ReshapeSizes(LayerOf(squeeze(dims), "out")),
                ElementsAre(1, 1, 5, 3));
  }

  Graph n;
  const int nx = n.In({5, 1, 3});
  const int ny = n.Act({5, 3}, "out");
  schema::SqueezeOptionsT no;
  // -2 counts from the end of the rank-3 input: 3 - 2 = 1, the middle axis of extent 1.
  no.squeeze_dims = {-2};
  n.Op(Op::SQUEEZE, {nx}, {ny}, Options(no));
  EXPECT_THAT(ReshapeSizes(LayerOf(TranslateOne(n.Build({ny})), "out")),
              ElementsAre(1, 1, 5, 3));

  Graph r;
  const int rx = r.In({1, 4, 4, 3});
  const int ry = r.Act({1, 2, 8, 3}, "out");
  r.b.AddReshape(rx, ry, {1, 2, 8, 3});
  EXPECT_THAT(ReshapeSizes(LayerOf(TranslateOne(r.Build({ry})), "out")),
              ElementsAre(1, 2, 8, 3));

  Graph e;
  const int ex = e.In({5, 3});
  // Inserting an axis at 0 turns [5, 3] into [1, 5, 3]. The layer has four sizes, so another
  // leading 1 is added for the batch.
  const int axis = e.I32({1}, {0}, "axis");
  const int ey = e.Act({1, 5, 3}, "out");
  e.Op(Op::EXPAND_DIMS, {ex, axis}, {ey});
  EXPECT_THAT(ReshapeSizes(LayerOf(TranslateOne(e.Build({ey})), "out")),
              ElementsAre(1, 1, 5, 3));

  Graph p;
  std::vector<int32_t> inputs;
  for (const char* name : {"p0", "p1", "p2"})
    inputs.push_back(p.In({4, 5}, name));
  const int py = p.Act({4, 5, 3}, "out");
  schema::PackOptionsT po;
  po.values_count = 3;
  // Axis 2 is the new last axis, so the [4, 5] inputs become [4, 5, 1] and are joined along z to
  // [4, 5, 3].
  po.axis = 2;
  p.Op(Op::PACK, inputs, {py}, Options(po));
  const model::ModelProto packed = TranslateOne(p.Build({py}));
  // The reshapes come after the input layers and before the concatenation that reads them, each
  // named after its own input.
  ASSERT_THAT(LayerNamesOf(packed),
              ElementsAre("p0", "p1", "p2", "p0/reshape", "p1/reshape",
                          "p2/reshape", "out"));
  EXPECT_THAT(ReshapeSizes(LayerOf(packed, "p1/reshape")),
              ElementsAre(1, 4, 5, 1));
  EXPECT_EQ(LayerOf(packed, "out").concatenation().mode(),
            model::ConcatenationLayerParameters::Z);

  // Along axis 1 the packed axis is x, and the inputs' last axis stays z.
  Graph q;
  const int q0 = q.In({4, 5}, "q0");
  const int q1 = q.In({4, 5}, "q1");
  const int qy = q.Act({4, 2, 5}, "out");
  schema::PackOptionsT qo;
  qo.values_count = 2;
  qo.axis = 1;
  q.Op(Op::PACK, {q0, q1}, {qy}, Options(qo));
  const model::ModelProto middle = TranslateOne(q.Build({qy}));
  EXPECT_THAT(ReshapeSizes(LayerOf(middle, "q0/reshape")),
              ElementsAre(1, 4, 1, 5));
  EXPECT_EQ(LayerOf(middle, "out").concatenation().mode(),
            model::ConcatenationLayerParameters::X);
}

TEST(ShapeTranslatorsTest, SplitsAndSlices) {
  Graph g;
  // SPLIT takes the axis first and the data second. Axis 3 is z, and 12 channels in three parts
  // give slices of 4 that start at 0, 4 and 8.
  const int axis = g.I32({}, {3}, "axis");
  const int x = g.In({1, 8, 8, 12});
  std::vector<int32_t> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(g.Act({1, 8, 8, 4}, "part" + std::to_string(i)));
  }
  schema::SplitOptionsT o;
  o.num_splits = 3;
  g.Op(Op::SPLIT, {axis, x}, parts, Options(o));
  const model::ModelProto split = TranslateOne(g.Build(parts));
  // A split becomes independent slices, one for each output and named after it.
  ASSERT_THAT(LayerNamesOf(split),
              ElementsAre("in", "part0", "part1", "part2"));
  for (int i = 0; i < 3; ++i) {
    const model::SliceLayerParameters& slice =
        LayerOf(split, "part" + std::to_string(i)).slice();
    EXPECT_EQ(slice.mode(), model::DIMENSION_MODE_Z);
    EXPECT_EQ(slice.in_start(), 4 * i);
    EXPECT_EQ(slice.in_size(), 4);
  }

  Graph h;
  // Along axis 2 the eight columns are halved, so the right part starts at column 4.
  const int h_axis = h.I32({}, {2}, "axis");
  const int hx = h.In({1, 8, 8, 12});
  const int h0 = h.Act({1, 8, 4, 12}, "left");
  const int h1 = h.Act({1, 8, 4, 12}, "right");
  schema::SplitOptionsT ho;
  ho.num_splits = 2;
  h.Op(Op::SPLIT, {h_axis, hx}, {h0, h1}, Options(ho));
  const model::ModelProto halves = TranslateOne(h.Build({h0, h1}));
  EXPECT_EQ(LayerOf(halves, "right").slice().mode(), model::DIMENSION_MODE_X);
  EXPECT_EQ(LayerOf(halves, "right").slice().in_start(), 4);

  // Slices a [1, 10, 10, 8] tensor with strides of 1. The options carry the masks; left at their
  // defaults, the bounds count as written.
  auto strided = [](std::vector<int32_t> begin, std::vector<int32_t> end,
                    std::vector<int32_t> out,
                    schema::StridedSliceOptionsT options = {}) {
    Graph s;
    const int sx = s.In({1, 10, 10, 8});
    const int b = s.I32({4}, begin, "begin");
    const int e = s.I32({4}, end, "end");
    const int st = s.I32({4}, {1, 1, 1, 1}, "strides");
    const int sy = s.Act(out, "out");
    s.Op(Op::STRIDED_SLICE, {sx, b, e, st}, {sy}, Options(options));
    return TranslateOne(s.Build({sy}));
  };
  // Rows 2 to 8 of 10, however the bounds say so.
  schema::StridedSliceOptionsT begin_mask;
  // The masks have one bit per axis, and 2 is bit 1, the y axis. It makes the slice ignore the
  // begin of 5 and start at row 0.
  begin_mask.begin_mask = 2;
  schema::StridedSliceOptionsT end_mask;
  end_mask.end_mask = 2;
  schema::StridedSliceOptionsT shrink;
  shrink.shrink_axis_mask = 2;
  // One way of writing a cut of the rows, with the start and size expected in the slice layer.
  struct Rows {
    std::vector<int32_t> begin, end, out;
    schema::StridedSliceOptionsT options;
    int32_t start, size;
  };
  // In turn: -8 and -2 count from 10 and give rows 2 to 8; a masked begin gives 0 to 8; a masked
  // end of 0 gives 2 to 10; and the shrunk axis takes row 3 alone, whatever its end says, and
  // disappears from the output shape.
  for (const Rows& rows : std::vector<Rows>{
           {{0, -8, 0, 0}, {1, -2, 10, 8}, {1, 6, 10, 8}, {}, 2, 6},
           {{0, 5, 0, 0}, {1, 8, 10, 8}, {1, 8, 10, 8}, begin_mask, 0, 8},
           {{0, 2, 0, 0}, {1, 0, 10, 8}, {1, 8, 10, 8}, end_mask, 2, 8},
           {{0, 3, 0, 0}, {1, 0, 10, 8}, {1, 10, 8}, shrink, 3, 1}}) {
    const model::ModelProto cut =
        strided(rows.begin, rows.end, rows.out, rows.options);
    ASSERT_THAT(LayerNamesOf(cut), ElementsAre("in", "out"));
    EXPECT_EQ(LayerOf(cut, "out").slice().mode(), model::DIMENSION_MODE_Y);
    EXPECT_EQ(LayerOf(cut, "out").slice().in_start(), rows.start);
    EXPECT_EQ(LayerOf(cut, "out").slice().in_size(), rows.size);
  }
  const model::ModelProto one =
      strided({0, 2, 0, 0}, {1, 8, 10, 8}, {1, 6, 10, 8});
  ASSERT_THAT(LayerNamesOf(one), ElementsAre("in", "out"));
  EXPECT_EQ(LayerOf(one, "out").slice().mode(), model::DIMENSION_MODE_Y);
  EXPECT_EQ(LayerOf(one, "out").slice().in_start(), 2);
  EXPECT_EQ(LayerOf(one, "out").slice().in_size(), 6);

  // Rows 2 to 8 and columns 1 to 9 are cut, one layer per axis. The y cut gets the suffixed name
  // and feeds the x cut, which produces out.
  const model::ModelProto two =
      strided({0, 2, 1, 0}, {1, 8, 9, 8}, {1, 6, 8, 8});
  ASSERT_THAT(LayerNamesOf(two), ElementsAre("in", "out_dim1", "out"));
  EXPECT_EQ(LayerOf(two, "out_dim1").slice().mode(), model::DIMENSION_MODE_Y);
  EXPECT_EQ(LayerOf(two, "out").slice().mode(), model::DIMENSION_MODE_X);
  EXPECT_EQ(LayerOf(two, "out").slice().in_start(), 1);
  EXPECT_EQ(LayerOf(two, "out").slice().in_size(), 8);
  EXPECT_THAT(LayerOf(two, "out").input_layers(), ElementsAre("out_dim1"));

  const model::ModelProto none =
      strided({0, 0, 0, 0}, {1, 10, 10, 8}, {1, 10, 10, 8});
  // Nothing is cut, but a layer is still needed to produce the tensor out, so an identity takes
  // its name.
  EXPECT_EQ(KindOf(LayerOf(none, "out")), k::kIdentity);
}

TEST(ShapeTranslatorsTest, Resizes) {
  auto resize = [](int out, int out_width = 0) {
    // A width of 0 stands for a square result.
    if (out_width == 0) out_width = out;
    Graph g;
    const int x = g.In({1, 10, 10, 2});
    const int size = g.I32({2}, {out, out_width}, "size");
    const int y = g.Act({1, out, out_width, 2}, "resized");
    g.Op(Op::RESIZE_BILINEAR, {x, size}, {y},
         Options(schema::ResizeBilinearOptionsT{}));
    const int z = g.Act({1, out, out_width, 2}, "out");
    g.Op(Op::RELU, {y}, {z});
    return TranslateOne(g.Build({z}));
  };
  // The target size equals the input's 10 x 10, so no interpolation is needed and the layer is a
  // concatenation of the one input.
  EXPECT_EQ(KindOf(LayerOf(resize(10), "resized")), k::kConcatenation);
  const model::ModelProto grown = resize(20);
  const model::LayerProto& up = LayerOf(grown, "resized");
  EXPECT_EQ(KindOf(up), k::kImageInterpolation);
  EXPECT_EQ(up.image_interpolation().y_out_dim(), 20);
  // The size tensor lists height before width, so 16 belongs to y and 20 to x; a square target
  // could not tell them apart.
  const model::ModelProto wide = resize(16, 20);
  EXPECT_EQ(LayerOf(wide, "resized").image_interpolation().y_out_dim(), 16);
  EXPECT_EQ(LayerOf(wide, "resized").image_interpolation().x_out_dim(), 20);
  EXPECT_EQ(up.image_interpolation().mode(),
            model::ImageInterpolationLayerParameters::BILINEAR);
}

// Runs `translator` on node 0 of `bytes`, as translation would.
void TranslateFirstNode(const std::string& bytes, NodeTranslator translator) {
  auto loaded = tflite::testing::Load(bytes);
  ConverterState state(test_graphs::DirectSettings(), 13);
  state.set_context(loaded->interpreter->primary_subgraph().context());
  PartitionTranslator translator_state(state);
  // Yields the node paired with its registration, from which the version and the builtin code are
  // read.
  const auto* node = loaded->interpreter->node_and_registration(0);
  translator(translator_state, node->first, node->second.version,
             node->second.builtin_code);
}

// What selection refuses, translation refuses as a broken contract.
TEST(NodeTranslatorsDeathTest, RefusedNodesAreFatal) {
  using ::testing::ExitedWithCode;
  // EXPECT_EXIT runs the statement in a child process, so the fatal check doesn't end the test
  // run. Exit code 1 is required; death by a signal would not count.
  Graph softmax;
  const int sx = softmax.In({1, 16001});
  const int sy = softmax.Act({1, 16001}, "out");
  softmax.b.AddSoftmax(sx, sy);
  EXPECT_EXIT(TranslateFirstNode(softmax.Build({sy}), &TranslateSoftmax),
              ExitedWithCode(1), "");

  // The channel counts are 16 and 4. Neither is 1, so there is nothing to repeat and the shapes
  // can't be broadcast.
  EXPECT_EXIT(TranslateFirstNode(Binary(Op::ADD, {1, 8, 8, 4}, false),
                                 &TranslateElementwiseBinary),
              ExitedWithCode(1), "");

  Graph mean;
  const int mx = mean.In({1, 2, 3, 4});
  // Axis 0 is the batch, which is neither y, x nor z; the mean over it is refused.
  const int axes = mean.I32({1}, {0}, "axes");
  const int my = mean.Act({2, 3, 4}, "out");
  mean.Op(Op::MEAN, {mx, axes}, {my}, Options(schema::ReducerOptionsT{}));
  EXPECT_EXIT(TranslateFirstNode(mean.Build({my}), &TranslateReduction),
              ExitedWithCode(1), "");

  Graph split;
  const int axis = split.I32({}, {3}, "axis");
  // 10 channels don't divide into three equal parts: three parts of 3 cover 9 and leave one over.
  const int px = split.In({1, 8, 8, 10});
  std::vector<int32_t> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(split.Act({1, 8, 8, 3}, "part" + std::to_string(i)));
  }
  schema::SplitOptionsT o;
  o.num_splits = 3;
  split.Op(Op::SPLIT, {axis, px}, parts, Options(o));
  EXPECT_EXIT(TranslateFirstNode(split.Build(parts), &TranslateSplit),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::frontend
