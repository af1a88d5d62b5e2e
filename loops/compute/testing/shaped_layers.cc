#include "loops/compute/testing/shaped_layers.h"

#include <string>

#include "model/builders/data_layer_builders.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::tiles::testing {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;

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

}  // namespace

model::LayerProto InputLayer(const std::string& name, int y, int x, int z,
                             int data_type) {
  model::LayerProto input = MakeInputLayer(name, y, x, z, data_type);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  return input;
}

model::LayerProto ConvolutionLayer(const std::string& name,
                                   const std::string& input, int outputs) {
  model::LayerProto conv = Windowed(name, input, 3, 1);
  conv.mutable_convolution()->set_z_out_dim(outputs);
  conv.mutable_convolution()->mutable_window()->set_padding(model::SAME);
  conv.mutable_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_none();
  return conv;
}

model::LayerProto DepthwiseLayer(const std::string& name,
                                 const std::string& input) {
  model::LayerProto depthwise = Windowed(name, input, 3, 1);
  depthwise.mutable_depthwise_convolution()->set_depth_multiplier(1);
  depthwise.mutable_depthwise_convolution()->mutable_window()->set_padding(
      model::SAME);
  depthwise.mutable_depthwise_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_none();
  return depthwise;
}

model::LayerProto FullyConnectedLayer(const std::string& name,
                                      const std::string& input, int outputs) {
  model::LayerProto layer;
  layer.set_name(name);
  layer.add_input_layers(input);
  layer.mutable_fully_connected()->set_z_out_dim(outputs);
  AddQuantization(layer.mutable_output_type(), 0.5, 0);
  AddQuantization(layer.mutable_parameter_type(), 0.25, 0);
  return layer;
}

model::LayerProto PoolingLayer(const std::string& name,
                               const std::string& input) {
  model::LayerProto pooling = Windowed(name, input, 2, 2);
  pooling.mutable_pooling()->set_mode(model::PoolingLayerParameters::MAX);
  return pooling;
}

model::LayerProto AddLayer(const std::string& name, const std::string& first,
                           const std::string& second, int data_type) {
  model::LayerProto add;
  add.set_name(name);
  add.add_input_layers(first);
  add.add_input_layers(second);
  add.mutable_vector()->set_op(model::VectorLayerParameters::ADD);
  add.mutable_vector()->mutable_flexible_activation_function()->mutable_none();
  add.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(data_type));
  AddQuantization(add.mutable_output_type(), 0.5, 0);
  return add;
}

model::LayerProto OutputLayer(const std::string& name, const std::string& input,
                              int y, int x, int z) {
  return model::MakeOutputLayerFromExtents(name, 1, y, x, z, input);
}

std::unique_ptr<LayerGraph> BuildGraph(
    const std::vector<model::LayerProto>& layers) {
  return GraphOf(layers);
}

ShapedLayers BuildShapedLayers() {
  ShapedLayers layers;
  layers.graph = BuildGraph({
      InputLayer("in8", 16, 16, 8),
      InputLayer("in16", 16, 16, 16),
      InputLayer("other16", 16, 16, 16),
      InputLayer("in640", 1, 1, 640),
      ConvolutionLayer("conv", "in8", 16),
      DepthwiseLayer("depthwise", "in16"),
      FullyConnectedLayer("fc", "in640", 128),
      PoolingLayer("pooling", "in16"),
      AddLayer("add", "in16", "other16"),
  });
  layers.convolution = &layers.graph->LayerByName("conv");
  layers.depthwise = &layers.graph->LayerByName("depthwise");
  layers.fully_connected = &layers.graph->LayerByName("fc");
  layers.pooling = &layers.graph->LayerByName("pooling");
  layers.add = &layers.graph->LayerByName("add");
  return layers;
}

std::unique_ptr<LayerGraph> BuildFullyConnected(int inputs, int outputs) {
  return BuildGraph({InputLayer("in", 1, 1, inputs),
                     FullyConnectedLayer("fc", "in", outputs)});
}

}  // namespace korvex::tiles::testing
