/*
 * Builds a layer graph from a chain of calls, one per layer. Each layer method fills in fixed
 * quantization types and default parameters, passes the resulting proto to Add, and returns the
 * sketch so that the next call can follow. Layers refer to their inputs by name and enter the
 * builder in call order. Build ends the chain and turns the collected model into a graph.
 */
#ifndef KORVEX_TRANSFORM_TESTING_MODEL_SKETCH_H_
#define KORVEX_TRANSFORM_TESTING_MODEL_SKETCH_H_

// Small quantized layer models for the transformer's tests, built through
// the model builder and the real layer classes.

#include <memory>
#include <string>
#include <vector>

#include "model/build/model_builder.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"
#include "transform/testing/test_graphs.h"

namespace korvex::testing {

// The 8-bit type every computing layer of a sketch has.
inline model::TensorTypeProto EightBit(double scale = 0.5,
                                       int zero_point = 128) {
  // The parameters are in the opposite order to MakeQuantizedTensorType, which takes the zero
  // point first and the scale last.
  return model::MakeQuantizedTensorType(model::UFIXED_INT8, zero_point, 256,
                                        scale);
}

// Holds nothing but the builder. The methods return a reference to the sketch, so a chain started
// on a temporary has to reach Build within the same expression.
class ModelSketch {
 public:
  explicit ModelSketch(std::string name = "m") {
    builder_.mutable_model().set_name(std::move(name));
  }

  // The batch comes last here so that it can default to 1, but first in the region: Input("in", 4,
  // 4, 3) gives DenseRegion(1, 4, 4, 3).
  ModelSketch& Input(const std::string& name, int y, int x, int z,
                     int batch = 1) {
    return Add(model::MakeInputLayer(name, EightBit(),
                                     model::DenseRegion(batch, y, x, z)));
  }

  // One number serves both directions, so windows are square and strides equal. A test that needs
  // an uneven window makes the layer itself and uses Add.
  ModelSketch& Convolution(const std::string& name, const std::string& input,
                           int depth, int kernel = 1, int stride = 1) {
    model::KernelAndStrides window{kernel, kernel, stride, stride};
    return Add(model::MakeConvolutionLayerDefault(
        name, EightBit(0.25, 0), EightBit(), model::NONE, model::SAME, depth,
        window, input));
  }

  // The stride and the depth multiplier are fixed at 1, so with SAME padding the output keeps the
  // input's shape.
  ModelSketch& Depthwise(const std::string& name, const std::string& input,
                         int kernel = 3) {
    model::KernelAndStrides window{kernel, kernel, 1, 1};
    return Add(model::MakeDepthwiseConvolutionLayerDefault(
        name, EightBit(0.25, 0), EightBit(), model::NONE, model::SAME, window,
        /*depth_multiplier=*/1, input));
  }

  ModelSketch& FullyConnected(const std::string& name, const std::string& input,
                              int depth) {
    return Add(model::MakeFullyConnectedLayerDefault(
        name, EightBit(0.25, 0), EightBit(), model::NONE, depth, input));
  }

  ModelSketch& Vector(const std::string& name,
                      model::VectorLayerParameters::VectorOperation op,
                      const std::vector<std::string>& inputs) {
    return Add(model::MakeVectorLayerForActivationKind(name, EightBit(), op,
                                                       model::NONE, inputs));
  }

  // Takes the batch first, unlike Input, and requires all four extents.
  ModelSketch& Reshape(const std::string& name, const std::string& input,
                       int batch, int y, int x, int z) {
    return Add(model::MakeReshapeLayer(name, batch, y, x, z, input));
  }

  ModelSketch& Slice(const std::string& name, const std::string& input,
                     model::DimensionMode mode, int start, int size) {
    return Add(model::MakeSliceLayer(name, mode, start, size, input));
  }

  ModelSketch& Concatenation(
      const std::string& name,
      model::ConcatenationLayerParameters::ConcatenationMode mode,
      const std::vector<std::string>& inputs) {
    return Add(model::MakeConcatenationLayer(name, mode, inputs));
  }

  // With the default the list holds a single scale of 1.
  ModelSketch& Rescaling(const std::string& name, const std::string& input,
                         const std::vector<float>& scales = {1.0f}) {
    return Add(model::MakeRescalingLayerForActivationKind(
        name, scales, EightBit(0.25, 128), model::NONE, input));
  }

  // Fills the proto by hand. `a` becomes input 0 and `b` input 1, and `transposed` concerns the
  // right-hand side, `b`.
  ModelSketch& MatrixMultiply(const std::string& name, const std::string& a,
                              const std::string& b, bool transposed = false) {
    model::LayerProto layer;
    layer.set_name(name);
    layer.add_input_layers(a);
    layer.add_input_layers(b);
    // The mutable call also marks the matrix multiply parameters as present, which gives the layer
    // its kind even when the flag is false.
    layer.mutable_matrix_multiply()->set_transpose_rhs(transposed);
    *layer.mutable_output_type() = EightBit();
    return Add(layer);
  }

  // Every layer method above ends here. Tests also call it directly for kinds or parameters that
  // have no method of their own.
  ModelSketch& Add(const model::LayerProto& layer) {
    builder_.AddLayer(layer);
    return *this;
  }

  // Lists the layer among the model's outputs (otherwise the builder
  // derives them: the layers nothing reads).
  ModelSketch& Output(const std::string& name) {
    builder_.AddOutputName(name);
    return *this;
  }

  // Unlike BuildGraph in test_graphs.cc, the sketch registers no input names with the builder
  // before building.
  std::unique_ptr<LayerGraph> Build() { return BuildLayerGraph(builder_); }

 private:
  ModelBuilder builder_;
};

// The names of a graph's layers of one kind, in order.
inline std::vector<std::string> LayerNamesOfKind(const LayerGraph& graph,
                                                 LayerType kind) {
  std::vector<std::string> names;
  for (const Layer* layer : graph.LayersOfType(kind)) {
    names.push_back(layer->name());
  }
  return names;
}

}  // namespace korvex::testing

#endif  // KORVEX_TRANSFORM_TESTING_MODEL_SKETCH_H_
