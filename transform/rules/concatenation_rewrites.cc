/*
 * Rewrites graphs to get rid of concatenations, each rewrite pairing a predicate that recognises
 * the pattern with a function that rebuilds the graph. The rebuild callbacks see the layers of the
 * old graph one at a time: they return true for a layer they have replaced or dropped, and false
 * to leave it to RebuildGraph. Layers are matched by pointer, so the concatenation passed in must
 * belong to the graph passed with it. One rewrite moves the concatenation behind its convolutions;
 * the other merges it with the rescaling that reads it.
 */
#include "transform/rules/concatenation_rewrites.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "model/build/layer_builder.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/rescaling_layer.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/logging.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Elements of the output region times the bytes per element, the measure ShouldLowerConcatenation
// compares.
int64_t OutputBytes(const Layer& layer) {
  return model::RegionSize(layer.output_region()) *
         TypedArrayElementSize(layer.layer_proto().output_type().data_type());
}

// A 1 x 1 stride-1 convolution that pads nothing: applied part by part it
// gives the parts of its result. Padding folded into it (a PAD before it)
// would pad every part along the joined dimension instead of the ends.
bool IsPointwiseConvolution(const Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  if (layer.kind() != k::kConvolution || proto.kernel_y_dim() != 1 ||
      proto.kernel_x_dim() != 1 || proto.y_stride() != 1 ||
      proto.x_stride() != 1) {
    return false;
  }
  // Strides and kernel sides alone do not settle it: a 1 x 1 kernel can still carry padding in its
  // window.
  const model::WindowPadding& padding = layer.padding();
  return padding.pad_before_y == 0 && padding.pad_after_y == 0 &&
         padding.pad_before_x == 0 && padding.pad_after_x == 0;
}

int ModeOf(const Layer& concatenation) {
  return concatenation.layer_proto().concatenation().mode();
}

}  // namespace

// Joining along z is excluded because a convolution's kernel spans all input channels, so it
// cannot be applied to a part of them.
bool ShouldLowerConcatenation(const Layer& layer) {
  if (layer.kind() != k::kConcatenation ||
      ModeOf(layer) == model::ConcatenationLayerParameters::Z) {
    return false;
  }
  // The sum runs over all consumers, since each will get a concatenation of its own. Two 8 x 8 x
  // 16 parts of one-byte elements joined along y hold 2048 bytes; a consumer of depth 4 writes 16
  // * 8 * 4 = 512, so lowering pays. Equal sizes do not qualify. With no consumers the sum stays 0
  // and the test passes.
  int64_t consumer_bytes = 0;
  for (const Layer* consumer : layer.outputs()) {
    if (!IsPointwiseConvolution(*consumer)) return false;
    consumer_bytes += OutputBytes(*consumer);
  }
  return consumer_bytes < OutputBytes(layer);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> LowerConcatenationIntoConvolutions(
    const LayerGraph& graph, const Layer& concatenation) {
  // Only the consumers' form is checked again here; the mode and the byte comparison are left to
  // ShouldLowerConcatenation.
  for (const Layer* consumer : concatenation.outputs()) {
    if (!IsPointwiseConvolution(*consumer)) {
      return absl::InternalError("Lowering unsupported yet");
    }
  }
  const auto mode =
      static_cast<model::ConcatenationLayerParameters::ConcatenationMode>(
          ModeOf(concatenation));
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* current = &visited;
        // Dropped with nothing in its place: the copies of the consumers read its inputs directly.
        if (current == &concatenation) return true;
        const bool consumer =
            std::find(concatenation.outputs().begin(),
                      concatenation.outputs().end(),
                      current) != concatenation.outputs().end();
        if (!consumer) {
          return false;
        }
        std::vector<std::string> parts;
        for (size_t i = 0; i < concatenation.inputs().size(); ++i) {
          // The suffix is the mode's number followed by the part's index, so for mode 3 the parts
          // of "v" are "v.30" and "v.31".
          const std::string part = UniqueNameInRebuild(
              builder, graph, current->name(), absl::StrCat(mode, i));
          builder.AddLayerRenamed(*current, part,
                                  {concatenation.inputs()[i]->name()});
          parts.push_back(part);
        }
        // Each consumer's concatenation follows its own parts, so the new
        // layers come in consumer order and before anything that reads them.
        KORVEX_VLOG(7) << "Concatenation " << current->name() << " of "
                       << parts.size() << " parts";
        // Keeping the consumer's name means its readers need no change. The parts are joined in
        // the order of the old inputs, which preserves the layout.
        builder.AddNewLayer(
            model::MakeConcatenationLayer(current->name(), mode, parts));
        return true;
      });
}

bool IsRepeatedChannelConcatenation(const Layer& layer) {
  // The check for no inputs has to come before InputShape(0) and front() are used.
  if (layer.kind() != k::kConcatenation ||
      ModeOf(layer) != model::ConcatenationLayerParameters::Z ||
      layer.inputs().empty() || model::RangeSize(layer.InputShape(0).z) != 1) {
    return false;
  }
  // Compares layers by identity, so two different layers with equal contents do not count as a
  // repeat.
  for (const Layer* input : layer.inputs()) {
    if (input != layer.inputs().front()) return false;
  }
  const int data_type = layer.layer_proto().output_type().data_type();
  // A second reader would still need the concatenation, which the rewrite removes. The kind check
  // also makes the cast to RescalingLayer below valid.
  if (data_type > 2 || layer.outputs().size() != 1 ||
      layer.outputs().front()->kind() != k::kRescaling) {
    return false;
  }
  // The depthwise convolution takes one scale per channel from the
  // rescaling: one without them (a clamp alone) stays as it is.
  const auto& rescaling =
      static_cast<const RescalingLayer&>(*layer.outputs().front());
  const int64_t channels = model::RangeSize(rescaling.output_region().z);
  for (int32_t i = 0; i < channels; ++i) {
    if (!rescaling.PaddingScale(i).ok()) return false;
  }
  return true;
}

absl::StatusOr<std::unique_ptr<LayerGraph>>
RepeatedChannelConcatenationToDepthwise(const LayerGraph& graph,
                                        const Layer& concatenation) {
  // Repeating the check guards the casts and the front() calls that follow.
  if (!IsRepeatedChannelConcatenation(concatenation)) {
    return absl::InvalidArgumentError(
        "Make sure condition is met before calling this method.");
  }
  const auto& rescaling =
      static_cast<const RescalingLayer&>(*concatenation.outputs().front());
  const int32_t n =
      static_cast<int32_t>(model::RangeSize(rescaling.output_region().z));
  // The scales move into the weights' quantization. With zero point 0 and a stored value of 1, the
  // weight of channel i stands for exactly its scale: scale 0.5 gives (1 - 0) * 0.5 = 0.5.
  model::TensorTypeProto parameter_type;
  parameter_type.set_data_type(model::UFIXED_INT8);
  for (int32_t i = 0; i < n; ++i) {
    absl::StatusOr<float> scale = rescaling.PaddingScale(i);
    if (!scale.ok()) return scale.status();
    *parameter_type.add_quantization() =
        model::MakeQuantizationEntry(model::UFIXED_INT8, 0, *scale);
  }
  TypedArray weights(model::UFIXED_INT8, {n, 1, 1, 1});
  for (int32_t i = 0; i < n; ++i) weights.SetBits(i, 1);

  // The merged layer is named after both, as in "c#r"; ".0" is appended until no layer of the old
  // graph has that name.
  std::string name = absl::StrCat(concatenation.name(), "#", rescaling.name());
  while (graph.FindLayer(name) != nullptr) name += ".0";
  const model::LayerProto& rescale = rescaling.layer_proto();
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* current = &visited;
        if (current == &concatenation) return true;
        if (current == &rescaling) {
          // A rescaling keeps its activation in its own parameters.
          model::LayerProto depthwise = model::BuildDepthwiseConvolutionLayer(
              name, parameter_type, rescale.output_type(), model::MAC,
              rescale.rescaling().activation_function(), {1, 1, 1, 1}, {1, 1},
              n, concatenation.inputs().front()->name());
          // With a 1 x 1 window and stride 1, SAME adds no padding, so height and width stay as
          // they were.
          depthwise.mutable_depthwise_convolution()
              ->mutable_window()
              ->set_padding(model::SAME);
          // The integer values of the rescaling are carried over as the biases of the depthwise
          // convolution.
          builder.AddLayerWithParameters(depthwise, weights,
                                         LayerInt32Values(rescaling));
          return true;
        }
        // The rescaling's name disappears, so its direct readers have to be pointed at the new
        // one.
        const bool reads_rescaling =
            std::find(rescaling.outputs().begin(), rescaling.outputs().end(),
                      current) != rescaling.outputs().end();
        if (reads_rescaling) {
          builder.AddLayerWithMappedInputs(*current, current->name(),
                                           {{rescaling.name(), name}});
        } else {
          return false;
        }
        return true;
      });
}

}  // namespace korvex
