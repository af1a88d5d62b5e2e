/*
 * Replaces layers that only move or copy channels by convolutions whose weights pick one input
 * value per output channel. The three converters follow one path: check the layer, read its types
 * and depths, then give RebuildReplacing a callback that adds the new layers. SelectionWeights
 * fills the weights from a predicate that each converter supplies. The space and depth conversions
 * give their result a new name, while a broadcast keeps its own. A broadcast must pass
 * IsFoldableBroadcast before it is converted, as anything else is fatal.
 */
#include "transform/rewrites/selection_convolutions.h"

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "model/build/parameter_arrays.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "transform/rewrites/rewrite_support.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;

// Broadcast dimension lists number y 2, x 3 and z 4.
constexpr int kBroadcastY = 2;
constexpr int kBroadcastX = 3;
constexpr int kBroadcastZ = 4;

// The converters read input_layers(0) without a further look, so a layer without inputs has to
// stop here.
void CheckKindWithInput(const Layer& layer, LayerType kind) {
  if (layer.kind() != kind || layer.layer_proto().input_layers_size() == 0) {
    Fatal(absl::StrFormat("\"%s\" is no %s with an input", layer.name(),
                          LayerTypeToString(kind)));
  }
}

// Weights [outputs, kernel, kernel, inputs], one where `selects` holds.
template <typename Selects>
TypedArray SelectionWeights(const SelectionEncoding& encoding, int32_t outputs,
                            int32_t kernel, int32_t inputs, Selects selects) {
  TypedArray weights(encoding.element_type, {outputs, kernel, kernel, inputs});
  // A running index replaces the computed one, so the loops must nest in the order of the
  // dimensions, with inputs fastest. In a {12, 2, 2, 3} array, [7, 1, 0, 1] is element ((7 x 2 +
  // 1) x 2 + 0) x 3 + 1 = 91.
  int64_t n = 0;
  for (int32_t o = 0; o < outputs; ++o) {
    for (int32_t y = 0; y < kernel; ++y) {
      for (int32_t x = 0; x < kernel; ++x) {
        for (int32_t c = 0; c < inputs; ++c) {
          // Writes the raw bit pattern, which is why the encoding has to match the array's element
          // type.
          weights.SetBits(n++,
                          selects(o, y, x, c) ? encoding.one : encoding.zero);
        }
      }
    }
  }
  return weights;
}

}  // namespace

std::unique_ptr<LayerGraph> ConvertSpaceToDepthToConv(const LayerGraph& graph,
                                                      const Layer& layer) {
  CheckKindWithInput(layer, k::kSpaceToDepth);
  const LayerProto& source = layer.layer_proto();
  const auto block = static_cast<int32_t>(source.space_to_depth().block_size());
  const int data_type = source.output_type().data_type();
  // The predicate below covers channels 0 to block x block x inputs - 1. An output channel beyond
  // these would get weights of zero only.
  const int32_t outputs = OutputDepth(layer);
  const int32_t inputs = InputDepth(layer);
  // Named when the walk reaches the layer, unique among the layers before
  // it; its readers come after it.
  return RebuildReplacing(graph, layer, [&](LayerBuilder& builder) {
    const std::string name =
        builder.MakeUniqueNameJoined(layer.name(), "space_to_depth_as_conv");
    // With the stride equal to the kernel size, the windows tile the input without overlap, so
    // each output pixel sees exactly one block. The unit scale of the parameter type makes a
    // stored integer one count as 1.0.
    const LayerProto convolution = model::MakeConvolutionLayerDefault(
        name, MakeUnitScaleTensorType(data_type), source.output_type(),
        model::NONE, model::SAME, outputs,
        model::KernelAndStrides{block, block, block, block},
        source.input_layers(0));
    builder.AddLayerWithParameters(
        convolution,
        SelectionWeights(SelectionEncodingOf(data_type), outputs, block, inputs,
                         [&](int32_t o, int32_t y, int32_t x, int32_t c) {
                           // For block 2 and 3 inputs, output channel 10 takes row 1, column 1,
                           // channel 1 of the block: (1 x 2 + 1) x 3 + 1 = 10.
                           return o == (y * block + x) * inputs + c;
                         }),
        std::vector<int32_t>(outputs, 0));
    return name;
  });
}

std::unique_ptr<LayerGraph> ConvertDepthToSpaceToConv(const LayerGraph& graph,
                                                      const Layer& layer) {
  CheckKindWithInput(layer, k::kDepthToSpace);
  const LayerProto& source = layer.layer_proto();
  const auto block = static_cast<int32_t>(source.depth_to_space().block_size());
  const int data_type = source.output_type().data_type();
  const int32_t outputs = OutputDepth(layer);
  const int32_t inputs = InputDepth(layer);
  return RebuildReplacing(graph, layer, [&](LayerBuilder& builder) {
    // Named before its parts.
    const std::string final_name = builder.MakeUniqueNameJoined(
        layer.name(), "depth_to_space_as_conv+interleave");
    std::vector<std::string> rows;
    // Adds block x block convolutions, one interleave per block row and a final one: 4 + 2 + 1 = 7
    // layers for block 2. Parts are added before the layer that reads them.
    for (int32_t i = 0; i < block; ++i) {
      std::vector<std::string> columns;
      for (int32_t j = 0; j < block; ++j) {
        const std::string name = builder.MakeUniqueNameJoined(
            layer.name(),
            absl::StrFormat("depth_to_space_as_conv+interleave_%d_%d", i, j));
        const LayerProto convolution = model::MakeConvolutionLayerDefault(
            name, MakeUnitScaleTensorType(data_type), source.output_type(),
            model::NONE, model::SAME, outputs,
            model::KernelAndStrides{1, 1, 1, 1}, source.input_layers(0));
        builder.AddLayerWithParameters(
            convolution,
            SelectionWeights(SelectionEncodingOf(data_type), outputs, 1, inputs,
                             [&](int32_t o, int32_t, int32_t, int32_t c) {
                               // Convolution (i, j) takes the slice of input channels meant for
                               // row i, column j of each block. For block 2 and 3 outputs,
                               // convolution (1, 0) fills output 1 from input channel (1 x 2 + 0)
                               // x 3 + 1 = 7.
                               return c == (i * block + j) * outputs + o;
                             }),
            std::vector<int32_t>(outputs, 0));
        // The order matters: the interleave reads its inputs in the order of this list, so column
        // j has to be the j-th entry.
        columns.push_back(name);
      }
      const std::string row = builder.MakeUniqueNameJoined(
          layer.name(),
          absl::StrFormat("depth_to_space_as_conv+interleave_%d", i));
      builder.AddNewLayer(model::MakeInterleaveLayer(
          row, model::InterleaveLayerParameters::X, columns));
      rows.push_back(row);
    }
    builder.AddNewLayer(model::MakeInterleaveLayer(
        final_name, model::InterleaveLayerParameters::Y, rows));
    return final_name;
  });
}

bool IsFoldableBroadcast(const Layer& layer) {
  // The single reader also makes the call to front() below valid.
  if (layer.outputs().size() != 1) return false;
  const Layer& consumer = *layer.outputs().front();
  if (consumer.kind() != k::kVector) return false;
  const int operation = consumer.layer_proto().vector().op();
  if (operation != model::VectorLayerParameters::ADD &&
      operation != model::VectorLayerParameters::SUBTRACT) {
    return false;
  }
  // The signed types have no weight encoding.
  const int data_type = layer.layer_proto().output_type().data_type();
  if (data_type == model::SFIXED_INT8 || data_type == model::SFIXED_INT16) {
    return false;
  }
  // A 1 x 1 convolution of stride 1 can change the depth but keeps height and width, so a
  // broadcast that also stretches x or y does not qualify.
  return BroadcastEntry(layer, kBroadcastZ) &&
         !BroadcastEntry(layer, kBroadcastX) &&
         !BroadcastEntry(layer, kBroadcastY);
}

std::unique_ptr<LayerGraph> ConvertBroadcastToConvolution(
    const LayerGraph& graph, const Layer& layer) {
  if (!IsFoldableBroadcast(layer)) {
    Fatal(absl::StrFormat("broadcast \"%s\" cannot fold", layer.name()));
  }
  // The check above looks at the reader, the data type and the dimensions but not at the layer's
  // own kind, which is tested here.
  CheckKindWithInput(layer, k::kBroadcast);
  const LayerProto& source = layer.layer_proto();
  const int data_type = source.output_type().data_type();
  // SelectionEncodingOf would refuse these types too, but its message does not name the layer.
  if (data_type == 2 || data_type == 5) {
    Fatal(absl::StrFormat("broadcast \"%s\" of data type %d", layer.name(),
                          data_type));
  }
  // 16-bit data is copied through 8-bit unit weights.
  const SelectionEncoding encoding =
      SelectionEncodingOf(data_type == 1 ? 0 : data_type);
  // Integer weights need scale 1.0 and zero point 0 for a stored 1 to mean 1.0. The floating-point
  // encodings already hold 1.0 themselves.
  const model::TensorTypeProto parameter_type =
      encoding.element_type == 0
          ? model::MakeTensorTypeForDataType(0, 0, 1.0)
          : model::MakeDefaultTensorType(encoding.element_type);
  const int32_t outputs = OutputDepth(layer);
  std::vector<int32_t> biases = StoredValues(layer);
  // A broadcast without stored values adds nothing.
  if (biases.empty()) biases.assign(outputs, 0);
  // The callback moves `biases` away, which works because the walk meets the replaced layer once.
  return RebuildReplacing(graph, layer, [&](LayerBuilder& builder) {
    builder.AddLayerWithParameters(
        model::MakeConvolutionLayerDefault(
            layer.name(), parameter_type, source.output_type(),
            source.actv_function(), model::SAME, outputs,
            model::KernelAndStrides{1, 1, 1, 1}, source.input_layers(0)),
        SelectionWeights(
            encoding, outputs, 1, InputDepth(layer),
            [](int32_t, int32_t, int32_t, int32_t c) { return c == 0; }),
        std::move(biases));
    // Keeping the name means that the reader is copied as it is, with no input to rename.
    return layer.name();
  });
}

}  // namespace korvex
