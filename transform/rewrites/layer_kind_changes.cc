/*
 * Swaps one layer for another kind by filling a new layer proto from the old one's fields and
 * rebuilding the graph around it. The three rewrites differ in how they translate activation,
 * window and output depth; all then go through ReplaceInPlace, which hands the old layer to the
 * builder along with the new proto so that the stored arrays carry over. Since the new proto bears
 * the old name, layers that read the result need no new input names. A layer that does not fit a
 * checked condition ends in Fatal, not in a null result.
 */
#include "transform/rewrites/layer_kind_changes.h"

#include <optional>

#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "model/builders/activation_function.h"
#include "model/builders/compute_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/rewrites/rewrite_support.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;

// A new graph with `replacement` in the place of `replaced`; it bears the
// replaced layer's name and takes over its stored arrays.
std::unique_ptr<LayerGraph> ReplaceInPlace(const LayerGraph& graph,
                                           const Layer& replaced,
                                           const LayerProto& replacement) {
  // The callback adds the new layer and reports its name, which equals the old one because the
  // three callers build the replacement with layer.name().
  return RebuildReplacing(graph, replaced, [&](LayerBuilder& builder) {
    builder.AddLayer(replaced, replacement);
    return replacement.name();
  });
}

// The reference points into the layer's own proto, so it must not outlive the layer.
const std::string& FirstInput(const Layer& layer) {
  if (layer.layer_proto().input_layers_size() == 0) {
    Fatal(absl::StrFormat("\"%s\" has no input", layer.name()));
  }
  return layer.layer_proto().input_layers(0);
}

}  // namespace

std::unique_ptr<LayerGraph> RewriteDepthwiseConvolution(const LayerGraph& graph,
                                                        const Layer& layer) {
  // With one input channel, depth multiplier and output depth are the same number: a multiplier of
  // 8 gives 8 output channels. With more channels they would differ, and the multiplier could not
  // serve as output depth below.
  if (layer.kind() != k::kDepthwiseConvolution || InputDepth(layer) != 1) {
    Fatal(absl::StrFormat("\"%s\" is no depthwise convolution of one channel",
                          layer.name()));
  }
  const LayerProto& depthwise = layer.layer_proto();
  const model::DepthwiseConvolutionLayerParameters& parameters =
      depthwise.depthwise_convolution();
  const model::FlexibleActivationFunctionProto& function =
      parameters.flexible_activation_function();
  // Empty when no activation kind stands for the function. The builders below then get NONE as a
  // placeholder, which is overwritten afterwards.
  const std::optional<model::LayerActivationFunction> activation =
      model::ActivationKindOf(function);
  const model::KernelAndStrides kernel{
      depthwise.kernel_y_dim(), depthwise.kernel_x_dim(), depthwise.y_stride(),
      depthwise.x_stride()};
  const model::WindowProto& window = parameters.window();
  // The dilations stay: without them the convolution would read another
  // window and give another output size than the layer it replaces.
  const model::Dilations dilations{window.y_dilation_rate(),
                                   window.x_dilation_rate()};
  // Explicit padding amounts need their own builder, since a padding type alone cannot hold the
  // four amounts.
  LayerProto convolution =
      window.has_custom_padding()
          ? model::MakeConvolutionLayerWithPaddingExplicitDefault(
                layer.name(), depthwise.parameter_type(),
                depthwise.output_type(), activation.value_or(model::NONE),
                window.custom_padding(), parameters.depth_multiplier(), kernel,
                dilations, FirstInput(layer))
          : model::MakeConvolutionLayerExplicitDefault(
                layer.name(), depthwise.parameter_type(),
                depthwise.output_type(), activation.value_or(model::NONE),
                window.padding(), parameters.depth_multiplier(), kernel,
                dilations, FirstInput(layer));
  // A function no activation kind names is carried over as it is.
  if (!activation.has_value()) {
    *convolution.mutable_convolution()->mutable_flexible_activation_function() =
        function;
  }
  return ReplaceInPlace(graph, layer, convolution);
}

std::unique_ptr<LayerGraph> RewriteConvolution(const LayerGraph& graph,
                                               const Layer& layer) {
  const LayerProto& convolution = layer.layer_proto();
  const std::optional<model::LayerActivationFunction> activation =
      model::ActivationKindOf(
          convolution.convolution().flexible_activation_function());
  // A fully connected layer is built from an activation kind, so a function without one has
  // nowhere to go and cannot be carried over as in the depthwise case.
  if (!activation.has_value()) {
    Fatal(absl::StrFormat("\"%s\" has no activation kind", layer.name()));
  }
  // Kernel, strides, padding and dilations are not passed on, so the caller must choose a
  // convolution for which they make no difference.
  return ReplaceInPlace(
      graph, layer,
      model::MakeFullyConnectedLayerDefault(
          layer.name(), convolution.parameter_type(), convolution.output_type(),
          *activation, convolution.convolution().z_out_dim(),
          FirstInput(layer)));
}

std::unique_ptr<LayerGraph> RewriteFullyConnected(const LayerGraph& graph,
                                                  const Layer& layer) {
  if (layer.kind() != k::kFullyConnected) {
    Fatal(absl::StrFormat("\"%s\" is not fully connected", layer.name()));
  }
  const LayerProto& connected = layer.layer_proto();
  // A 1 x 1 kernel with unit strides reads one position at a time, so SAME adds no padding and the
  // spatial size is kept.
  return ReplaceInPlace(
      graph, layer,
      model::MakeConvolutionLayerDefault(
          layer.name(), connected.parameter_type(), connected.output_type(),
          connected.actv_function(), model::SAME,
          connected.fully_connected().z_out_dim(),
          model::KernelAndStrides{1, 1, 1, 1}, FirstInput(layer)));
}

}  // namespace korvex
