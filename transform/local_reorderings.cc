/*
 * Rebuilds a graph with two neighbouring layers exchanged, leaving the source graph as it was.
 * Each rewrite first works out the pair's names and readers, then hands RebuildGraph a callback
 * that sees the layers one at a time. The callback adds the replacements for a layer it handles
 * and returns true; false leaves the layer to RebuildGraph. Both layers keep their names while
 * their positions change, so the readers of the old lower layer must be pointed at the new lower
 * one. CanSwapIndexedSlice has to be asked before its swap, whereas the rescaling move tests its
 * own conditions and returns null.
 */
#include "transform/local_reorderings.h"

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "model/shapes/dimension_kind.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// `layer`'s input names with every `from` replaced by `to`.
std::vector<std::string> InputsRenamed(const Layer& layer,
                                       const std::string& from,
                                       const std::string& to) {
  // Order is kept and each match is replaced, so a layer that reads `from` twice reads `to` twice.
  std::vector<std::string> inputs;
  for (const std::string& input : layer.layer_proto().input_layers()) {
    inputs.push_back(input == from ? to : input);
  }
  return inputs;
}

// Records that are not all the same.
bool Differ(const std::vector<QuantizationParams>& records) {
  // An empty list never enters the loop, so front() is not reached and the answer is false.
  for (const QuantizationParams& record : records) {
    if (record.zero_point != records.front().zero_point ||
        record.scale != records.front().scale ||
        record.num_fxp_values != records.front().num_fxp_values) {
      return true;
    }
  }
  return false;
}

// The layer keeps one accumulator record per channel whatever its scales,
// so only records that differ make it per-channel.
bool IsPerChannel(const Layer& rescaling) {
  // The first two tests count entries and the third compares values: eight equal accumulator
  // records alone do not make a layer per-channel, but two output scales do, even equal ones.
  return rescaling.layer_proto()
                 .rescaling()
                 .output_activation_per_z_out_scales_size() > 1 ||
         rescaling.parameter_quantization().size() >= 2 ||
         Differ(rescaling.accumulator_quantization());
}

}  // namespace

bool CanSwapIndexedSlice(const Layer& slice, const Layer& consumer) {
  // The consumer is compared by address, so both layers must come from the same graph.
  return slice.kind() == k::kIndexedSlice && slice.inputs().size() == 1 &&
         (consumer.kind() == k::kVector || consumer.kind() == k::kRescaling) &&
         slice.outputs().size() == 1 && slice.outputs().front() == &consumer;
}

std::unique_ptr<LayerGraph> SwapIndexedSliceWithConsumer(
    const LayerGraph& graph, const Layer& slice, const Layer& consumer) {
  const std::string& source = SingleInputOf(slice).name();
  // Used as a set: only the presence of a key counts.
  absl::flat_hash_map<const Layer*, bool> after_consumer;
  for (const Layer* next : consumer.outputs()) after_consumer[next] = true;
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& layer) {
        // Adds nothing here, because the slice is emitted after the consumer. Both go in the
        // consumer's slot since a VECTOR consumer may have another input that is only built
        // between the two.
        if (&layer == &slice) return true;
        if (&layer == &consumer) {
          builder.AddLayerRenamed(layer, layer.name(),
                                  InputsRenamed(layer, slice.name(), source));
          // The slice now handles the consumer's values, so a kind that only moves data must take
          // over the consumer's output type.
          if (LayerKindOnlyMovesData(slice.kind())) {
            builder.AddLayerWithOutputType(
                slice, consumer.layer_proto().output_type(), {consumer.name()});
          } else {
            builder.AddLayerRenamed(slice, slice.name(), {consumer.name()});
          }
          return true;
        }
        if (after_consumer.contains(&layer)) {
          builder.AddLayerWithLoopInfo(
              layer, InputsRenamed(layer, consumer.name(), slice.name()),
              consumer.name(), slice.name());
          return true;
        }
        return false;
      });
}

std::unique_ptr<LayerGraph> MoveRescalingAboveTensorMovement(
    const LayerGraph& graph, const Layer& rescaling) {
  // SingleInputOf comes first, so the rescaling must have exactly one input even for the null
  // answers.
  const Layer& movement = SingleInputOf(rescaling);
  if (movement.kind() != k::kTensorMovement) return nullptr;
  // Another reader of the movement would get rescaled data after the swap.
  if (movement.outputs().size() != 1) return nullptr;
  const auto& steps = movement.layer_proto().tensor_movement().transforms();
  if (steps.empty()) return nullptr;
  for (const model::TensorTransformProto& step : steps) {
    if (!step.has_duplicate()) return nullptr;
  }
  const std::array<bool, 4> duplicated =
      model::DimensionFlagsOf(steps.Get(0).duplicate().dimensions());
  // Flag 0 stands for z. Per-channel scales match the channels after duplication: with one channel
  // duplicated into eight, eight scales would have a single channel to act on above the movement.
  if (duplicated[0] && IsPerChannel(rescaling)) return nullptr;

  const std::string& source = SingleInputOf(movement).name();
  absl::flat_hash_map<std::string, std::string> to_movement = {
      {rescaling.name(), movement.name()}};
  absl::flat_hash_map<const Layer*, bool> readers;
  for (const Layer* reader : rescaling.outputs()) readers[reader] = true;
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& layer) {
        // The two layers trade slots. The rescaling can go up because its only input, the
        // movement's source, is already built there, and no layer in between reads the movement.
        if (&layer == &movement) {
          builder.AddLayerRenamed(rescaling, rescaling.name(), {source});
          return true;
        }
        if (&layer == &rescaling) {
          builder.AddLayerRenamed(movement, movement.name(),
                                  {rescaling.name()});
          return true;
        }
        if (readers.contains(&layer)) {
          builder.AddLayerWithMappedInputs(layer, layer.name(), to_movement);
          return true;
        }
        return false;
      });
}

}  // namespace korvex
