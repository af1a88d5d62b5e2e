/*
 * Rebuilds a graph with padding and dilation moved out of separate layers and into a convolution's
 * window. Both folds check their pattern and then run a callback over the old layers: returning
 * false leaves a layer to the rebuild, while returning true means the callback has dealt with it,
 * either by adding a replacement or by dropping it. Layers are recognised by address, so the
 * arguments must belong to the graph passed in. Replacements take a name that later layers already
 * read, which keeps those inputs resolvable.
 */
#include "transform/recipes/convolution_pattern_folding.h"

#include <string>

#include "absl/container/flat_hash_set.h"
#include "model/build/layer_builder.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Shared by the foldability test and the fold itself, so both accept the same consumers.
bool IsConvolutionKind(const Layer& layer) {
  return layer.kind() == k::kConvolution ||
         layer.kind() == k::kDepthwiseConvolution;
}

// Padding left once the crop is taken off, such as 3 and 1 giving 2. The check keeps the result
// from going negative.
int32_t Reduced(int32_t padding, int32_t crop) {
  KORVEX_CHECK(crop <= padding);
  return padding - crop;
}

}  // namespace

// Splitting by a block, convolving and gathering again equals one convolution whose taps lie a
// block apart. Take 12 rows, padding 2 + 2, block 2 and kernel 3: 16 rows split into 8, convolve
// to 6 and gather to 12. Directly, a kernel spanning 5 rows over 16 also gives 12.
std::unique_ptr<LayerGraph> FuseDilatedConvolution(
    const LayerGraph& graph, const Layer& space_to_batch,
    const Layer& convolution, const Layer& batch_to_space) {
  // The first two layers disappear, so a second reader of either would lose its input. The size
  // checks also make the front() calls below valid. batch_to_space may have several readers.
  KORVEX_CHECK(space_to_batch.outputs().size() == 1);
  KORVEX_CHECK(convolution.outputs().size() == 1);
  KORVEX_CHECK(space_to_batch.outputs().front() == &convolution);
  KORVEX_CHECK(convolution.outputs().front() == &batch_to_space);
  const model::SpaceToBatchLayerParameters& s =
      space_to_batch.layer_proto().space_to_batch();
  const model::BatchToSpaceLayerParameters& b =
      batch_to_space.layer_proto().batch_to_space();
  KORVEX_CHECK(s.block_size().y_dim() == b.block_size().y_dim());
  KORVEX_CHECK(s.block_size().x_dim() == b.block_size().x_dim());
  const model::LayerProto& conv = convolution.layer_proto();
  // A stride on the split grid has no equivalent here: with stride 2 and block 2 the outputs would
  // sit at rows 0, 1, 4 and 5 of the input, which no single stride yields.
  KORVEX_CHECK(conv.y_stride() == 1);
  KORVEX_CHECK(conv.x_stride() == 1);
  // Padding applied by the convolution would go around each split piece, and the sum below takes
  // only the outer padding and the crops into account.
  KORVEX_CHECK(model::WindowOf(conv).padding() == model::VALID);
  KORVEX_CHECK(!space_to_batch.inputs().empty());

  model::Padding2dProto padding;
  padding.set_y_before(
      Reduced(s.padding_amount().y_before(), b.crop_amount().y_before()));
  padding.set_y_after(
      Reduced(s.padding_amount().y_after(), b.crop_amount().y_after()));
  padding.set_x_before(
      Reduced(s.padding_amount().x_before(), b.crop_amount().x_before()));
  padding.set_x_after(
      Reduced(s.padding_amount().x_after(), b.crop_amount().x_after()));

  absl::flat_hash_set<const Layer*> dropped = {&space_to_batch, &convolution,
                                               &batch_to_space};
  // The readers of batch_to_space join the set because the callback adds them itself, right behind
  // the fused layer. Left out, they would be added a second time when visited.
  for (const Layer* consumer : batch_to_space.outputs()) {
    dropped.insert(consumer);
  }
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* layer = &visited;
        if (!dropped.contains(layer)) {
          return false;
        }
        // Everything else in the set adds nothing at its own visit; the work happens once, at
        // batch_to_space.
        if (layer != &batch_to_space) return true;
        model::LayerProto fused =
            CopyLayerProtoRenamed(convolution, batch_to_space.name(),
                                  {space_to_batch.inputs().front()->name()});
        model::WindowProto* window = model::MutableWindowOf(&fused);
        window->set_padding(model::CUSTOM);
        *window->mutable_custom_padding() = padding;
        // Neighbours in a split piece are one block apart in the original input, so the block size
        // is the dilation rate.
        window->set_y_dilation_rate(
            static_cast<int32_t>(s.block_size().y_dim()));
        window->set_x_dilation_rate(
            static_cast<int32_t>(s.block_size().x_dim()));
        // The original convolution is passed along with the new proto so that the fused layer
        // keeps its parameters.
        builder.AddLayer(convolution, fused);
        for (const Layer* consumer : batch_to_space.outputs()) {
          std::vector<std::string> inputs(
              consumer->layer_proto().input_layers().begin(),
              consumer->layer_proto().input_layers().end());
          builder.AddLayerRenamed(*consumer, consumer->name(), inputs);
        }
        return true;
      });
}

// The test for no outputs comes first because the loop below would accept a layer without
// consumers.
bool IsFoldableZeroPadding(const Layer& layer) {
  if (layer.kind() != k::kZeroPadding || layer.outputs().empty()) {
    return false;
  }
  const int dimension = layer.layer_proto().zero_padding().padding_dimension();
  if (dimension != model::ZeroPaddingLayerParameters::X &&
      dimension != model::ZeroPaddingLayerParameters::Y) {
    return false;
  }
  for (const Layer* consumer : layer.outputs()) {
    if (!IsConvolutionKind(*consumer)) return false;
  }
  return true;
}

// Every consumer of a listed layer must be a convolution that reads it as its first input;
// anything else ends in a failed check. One padding layer may feed several convolutions, and each
// gets the full amount added.
std::unique_ptr<LayerGraph> FoldZeroPaddingIntoConvolutions(
    const LayerGraph& graph, const std::vector<const Layer*>& paddings) {
  const absl::flat_hash_set<const Layer*> listed(paddings.begin(),
                                                 paddings.end());
  absl::flat_hash_set<const Layer*> consumers;
  for (const Layer* padding : paddings) {
    for (const Layer* consumer : padding->outputs()) consumers.insert(consumer);
  }
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* layer = &visited;
        if (listed.contains(layer)) return true;
        if (!consumers.contains(layer)) {
          return false;
        }
        KORVEX_CHECK(IsConvolutionKind(*layer));
        KORVEX_CHECK(!layer->inputs().empty());
        const Layer& zero_padding = *layer->inputs().front();
        KORVEX_CHECK(zero_padding.kind() == k::kZeroPadding &&
                     !zero_padding.inputs().empty());
        const std::string& source = zero_padding.inputs().front()->name();
        std::vector<std::string> inputs;
        for (const std::string& input : layer->layer_proto().input_layers()) {
          inputs.push_back(input == zero_padding.name() ? source : input);
        }
        // The resolved amounts are used because SAME depends on the input size. For kernel 3 and
        // stride 2, SAME adds 2 columns to an input of 11 but only 1 to the 8 columns left without
        // the padding layer, so resolving it again would change the result.
        const model::WindowPadding& resolved = layer->padding();
        model::Padding2dProto padding;
        padding.set_y_before(resolved.pad_before_y);
        padding.set_y_after(resolved.pad_after_y);
        padding.set_x_before(resolved.pad_before_x);
        padding.set_x_after(resolved.pad_after_x);
        const model::ZeroPaddingLayerParameters& added =
            zero_padding.layer_proto().zero_padding();
        const int32_t pre = static_cast<int32_t>(added.pre_padding());
        const int32_t post = static_cast<int32_t>(added.post_padding());
        switch (added.padding_dimension()) {
          case model::ZeroPaddingLayerParameters::X:
            padding.set_x_before(padding.x_before() + pre);
            padding.set_x_after(padding.x_after() + post);
            break;
          case model::ZeroPaddingLayerParameters::Y:
            padding.set_y_before(padding.y_before() + pre);
            padding.set_y_after(padding.y_after() + post);
            break;
          default:
            // Only y and x padding can become window padding.
            Fatal("zero padding along z folded into a convolution");
        }
        // The name stays the same, so layers reading this convolution need no change.
        builder.AddLayerWithCustomPadding(*layer, padding, layer->name(),
                                          inputs);
        return true;
      });
}

}  // namespace korvex
