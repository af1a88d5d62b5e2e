/*
 * Assembles layer protos in a `ModelBuilder` and turns them into small graphs. The local helpers
 * fill in what several layers share, such as windows and quantization, and the builders add the
 * part that sets the kind of layer. Inputs are added ahead of the layers that read them, and the
 * two are tied together by name.
 */
#include "tiles/compute/testing/shaped_layers.h"

#include <string>

#include "model/build/model_builder.h"
#include "model/testing/layer_protos.h"

namespace korvex::tiles::testing {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;

// One `kernel` and one `stride` serve both y and x. The result has no layer kind yet: the caller
// sets the convolution, depthwise or pooling part.
model::LayerProto Windowed(const std::string& name, const std::string& input,
                           int kernel, int stride) {
  model::LayerProto layer;
  layer.set_name(name);
  layer.add_input_layers(input);
  layer.set_kernel_y_dim(kernel);
  layer.set_kernel_x_dim(kernel);
  layer.set_y_stride(stride);
  layer.set_x_stride(stride);
  AddQuantization(layer.mutable_output_type(), 0.5, 0);
  AddQuantization(layer.mutable_parameter_type(), 0.25, 0);
  return layer;
}

model::LayerProto FullyConnected(const std::string& input, int outputs) {
  model::LayerProto layer;
  // `BuildShapedLayers` finds the layer by this fixed name, so a second one in the same builder
  // would share it.
  layer.set_name("fc");
  layer.add_input_layers(input);
  layer.mutable_fully_connected()->set_z_out_dim(outputs);
  AddQuantization(layer.mutable_output_type(), 0.5, 0);
  AddQuantization(layer.mutable_parameter_type(), 0.25, 0);
  return layer;
}

void AddInput(ModelBuilder& builder, const std::string& name, int y, int x,
              int z) {
  model::LayerProto input = MakeInputLayer(name, y, x, z);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  builder.AddLayer(input);
}

}  // namespace

ShapedLayers BuildShapedLayers() {
  ModelBuilder builder;
  AddInput(builder, "in8", 16, 16, 8);
  AddInput(builder, "in16", 16, 16, 16);
  AddInput(builder, "other16", 16, 16, 16);
  AddInput(builder, "in640", 1, 1, 640);

  model::LayerProto conv = Windowed("conv", "in8", 3, 1);
  conv.mutable_convolution()->set_z_out_dim(16);
  // With stride 1, SAME padding keeps the 16x16 positions; only the depth changes, from 8 to 16.
  conv.mutable_convolution()->mutable_window()->set_padding(model::SAME);
  conv.mutable_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_none();
  builder.AddLayer(conv);

  model::LayerProto depthwise = Windowed("depthwise", "in16", 3, 1);
  depthwise.mutable_depthwise_convolution()->set_depth_multiplier(1);
  depthwise.mutable_depthwise_convolution()->mutable_window()->set_padding(
      model::SAME);
  depthwise.mutable_depthwise_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_none();
  builder.AddLayer(depthwise);

  builder.AddLayer(FullyConnected("in640", 128));

  // A window of 2 at stride 2 fits (16 - 2) / 2 + 1 = 8 times along each side.
  model::LayerProto pooling = Windowed("pooling", "in16", 2, 2);
  pooling.mutable_pooling()->set_mode(model::PoolingLayerParameters::MAX);
  builder.AddLayer(pooling);

  // Built without `Windowed`, as an elementwise ADD has no window and no parameters; its two
  // inputs share one shape.
  model::LayerProto add;
  add.set_name("add");
  add.add_input_layers("in16");
  add.add_input_layers("other16");
  add.mutable_vector()->set_op(model::VectorLayerParameters::ADD);
  add.mutable_vector()->mutable_flexible_activation_function()->mutable_none();
  AddQuantization(add.mutable_output_type(), 0.5, 0);
  builder.AddLayer(add);

  ShapedLayers layers;
  layers.graph = BuildLayerGraph(builder);
  // These point into `layers.graph` and are valid only while that graph lives.
  layers.convolution = &layers.graph->LayerByName("conv");
  layers.depthwise = &layers.graph->LayerByName("depthwise");
  layers.fully_connected = &layers.graph->LayerByName("fc");
  layers.pooling = &layers.graph->LayerByName("pooling");
  layers.add = &layers.graph->LayerByName("add");
  return layers;
}

std::unique_ptr<LayerGraph> BuildFullyConnected(int inputs, int outputs) {
  ModelBuilder builder;
  AddInput(builder, "in", 1, 1, inputs);
  builder.AddLayer(FullyConnected("in", outputs));
  return BuildLayerGraph(builder);
}

}  // namespace korvex::tiles::testing
