#include "transform/sharding/z_sharding.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "model/build/layer_builder.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "transform/sharding/group_boundaries.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using sharding::GroupContains;

// A counter of its own: z shard names carry it so that two calls on one
// graph never clash.
int32_t z_sharding_counter = 0;

struct ZShardingContext {
  int32_t sharding_id;
  std::vector<int32_t> sizes;
  std::vector<int32_t> offsets;
  LayerBuilder* builder;
  absl::flat_hash_set<const Layer*> sliced;
};

std::string ZShardName(const std::string& name, size_t k, int32_t id) {
  return absl::StrCat(name, "_shard_z", k, "_id_", id);
}

void AddZSlices(ZShardingContext& context, const Layer& input) {
  for (size_t k = 0; k < context.sizes.size(); ++k) {
    context.builder->AddNewLayer(
        model::MakeSliceLayer(ZShardName(input.name(), k, context.sharding_id),
                              model::DIMENSION_MODE_Z, context.offsets[k],
                              context.sizes[k], input.name()));
  }
  context.sliced.insert(&input);
}

// A broadcast over other dimensions than z that only the group reads: its
// code reaches only the vector layers it feeds, never a slice of its output,
// so each shard broadcasts its own channels of the broadcast's input.
bool BroadcastShardedWithGroup(const Layer& layer,
                               const std::vector<const Layer*>& group) {
  if (layer.kind() != k::kBroadcast || layer.inputs().size() != 1 ||
      BroadcastEntry(layer, model::kBroadcastZ) || layer.outputs().empty() ||
      GroupContains(group, &layer) ||
      GroupContains(group, layer.inputs().front())) {
    return false;
  }
  return std::all_of(
      layer.outputs().begin(), layer.outputs().end(),
      [&](const Layer* consumer) { return GroupContains(group, consumer); });
}

void AddBroadcastShards(ZShardingContext& context, const Layer& broadcast) {
  const Layer& source = *broadcast.inputs().front();
  if (!context.sliced.contains(&source)) AddZSlices(context, source);
  for (size_t k = 0; k < context.sizes.size(); ++k) {
    model::LayerProto copy = CopyLayerProtoRenamed(
        broadcast, ZShardName(broadcast.name(), k, context.sharding_id),
        {ZShardName(source.name(), k, context.sharding_id)});
    if (copy.broadcast().has_z_out_dim()) {
      copy.mutable_broadcast()->set_z_out_dim(context.sizes[k]);
    }
    context.builder->AddLayer(broadcast, copy);
  }
  context.sliced.insert(&broadcast);
}

void SliceInputAlongZ(ZShardingContext& context, const Layer& layer,
                      const std::vector<const Layer*>& group,
                      bool outside_only) {
  for (const Layer* input : layer.inputs()) {
    if (context.sliced.contains(input)) continue;
    if (outside_only && GroupContains(group, input)) continue;
    if (BroadcastShardedWithGroup(*input, group)) {
      AddBroadcastShards(context, *input);
      continue;
    }
    AddZSlices(context, *input);
  }
}

void ConcatAlongZ(ZShardingContext& context, const Layer& layer) {
  std::vector<std::string> shards;
  for (size_t k = 0; k < context.sizes.size(); ++k) {
    shards.push_back(ZShardName(layer.name(), k, context.sharding_id));
  }
  context.builder->AddNewLayer(model::MakeConcatenationLayer(
      layer.name(), model::ConcatenationLayerParameters::Z, shards));
}

// A channel slice of a per-channel list; one-entry lists apply to every
// channel and stay whole.
template <typename T>
void SliceChannels(google::protobuf::RepeatedField<T>* values, int32_t start,
                   int32_t size) {
  if (values->size() <= 1) return;
  google::protobuf::RepeatedField<T> part(values->begin() + start,
                                          values->begin() + start + size);
  values->Swap(&part);
}

// The channel slice of a layer's value list. A list of fewer than two values
// (no bias, or one for every channel) is not per channel and stays whole.
std::vector<int32_t> ZShardValueList(const Layer& layer, int32_t start,
                                     int32_t size) {
  if (LayerInt32Values(layer).size() <= 1) return LayerInt32Values(layer);
  return SliceLayerValueList(layer, start, size);
}

void AddZShard(ZShardingContext& context, const Layer& layer, size_t k) {
  std::vector<std::string> inputs;
  for (const Layer* input : layer.inputs()) {
    inputs.push_back(ZShardName(input->name(), k, context.sharding_id));
  }
  const std::string name = ZShardName(layer.name(), k, context.sharding_id);
  const int32_t start = context.offsets[k];
  const int32_t size = context.sizes[k];
  model::LayerProto copy = CopyLayerProtoRenamed(layer, name, inputs);
  if (layer.kind() == k::kDepthwiseConvolution) {
    if (layer.layer_proto().parameter_type().quantization_size() > 1) {
      CopyZShardParameters(layer, start, start + size, &copy);
    }
    context.builder->AddLayerWithParameters(
        copy, SliceTypedArray(LayerParameterArray(layer), 0, start, size),
        ZShardValueList(layer, start, size));
    return;
  }
  if (layer.kind() == k::kRescaling) {
    // A rescaling's per-channel scales and values follow its channels, as a
    // depthwise convolution's do.
    model::RescalingLayerParameters* rescaling = copy.mutable_rescaling();
    SliceChannels(rescaling->mutable_output_activation_per_z_out_scales(),
                  start, size);
    if (rescaling->activation_function().has_predicated_scale()) {
      SliceChannels(rescaling->mutable_activation_function()
                        ->mutable_predicated_scale()
                        ->mutable_per_z_out_scales(),
                    start, size);
    }
    const std::vector<int32_t>* values =
        layer.parameter_store() == nullptr
            ? nullptr
            : layer.parameter_store()->FindValueList(layer.int_values_key());
    if (values != nullptr && values->size() > 1) {
      context.builder->AddLayerProtoWithArrays(
          layer, copy, SliceLayerValueList(layer, start, size));
      return;
    }
  }
  context.builder->AddLayer(layer, copy);
}

}  // namespace

bool IsZShardable(const Layer& layer) {
  switch (layer.kind()) {
    case k::kPooling:
    case k::kVector:
    case k::kSpill:
    case k::kFetch:
    case k::kRescaling:
    case k::kIdentity:
      return true;
    case k::kDepthwiseConvolution:
      return layer.layer_proto().depthwise_convolution().depth_multiplier() ==
             1;
    default:
      return false;
  }
}

absl::StatusOr<std::unique_ptr<LayerGraph>> ZShardLayers(
    const LayerGraph& graph, const std::vector<const Layer*>& group,
    const std::vector<int32_t>& sizes) {
  for (const Layer* layer : group) {
    if (!IsZShardable(*layer)) {
      return absl::InternalError(
          "Trying to shard in z dimensions with layers that are not z "
          "shardable");
    }
  }
  const int32_t total = std::accumulate(sizes.begin(), sizes.end(), 0);
  for (const Layer* layer : group) {
    if (model::RangeSize(layer->output_region().z) != total) {
      return absl::InternalError(
          "Trying to shard in z dimensions, but supplied z_split_dimensions "
          "does not match with original dimensions");
    }
  }
  LayerBuilder builder(&graph, graph.model().name());
  ZShardingContext context{z_sharding_counter++, sizes, {}, &builder, {}};
  int32_t offset = 0;
  for (const int32_t size : sizes) {
    context.offsets.push_back(offset);
    offset += size;
  }
  const std::vector<const Layer*> sources = sharding::GroupSourceLayers(group);
  const std::vector<const Layer*> sinks = sharding::GroupSinkLayers(group);
  const std::vector<const Layer*> outside_inputs =
      sharding::GroupLayersWithOutsideInputs(group);
  const std::vector<const Layer*> outside_consumers =
      sharding::GroupLayersWithOutsideConsumers(group);
  for (const Layer* layer : graph.layers()) {
    if (BroadcastShardedWithGroup(*layer, group)) continue;
    if (!GroupContains(group, layer)) {
      builder.AddLayerCopy(*layer, layer->layer_proto());
      continue;
    }
    if (GroupContains(sources, layer)) {
      SliceInputAlongZ(context, *layer, group, /*outside_only=*/false);
    }
    if (GroupContains(outside_inputs, layer)) {
      SliceInputAlongZ(context, *layer, group, /*outside_only=*/true);
    }
    for (size_t k = 0; k < sizes.size(); ++k) AddZShard(context, *layer, k);
    if (GroupContains(sinks, layer) ||
        GroupContains(outside_consumers, layer)) {
      ConcatAlongZ(context, *layer);
    }
  }
  return builder.Build();
}

}  // namespace korvex
