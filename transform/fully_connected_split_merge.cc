/*
 * Moves depth slices across fully connected layers in both directions. Splitting replaces a fully
 * connected layer, or a vector layer on top of one, by n narrower layers, so that each reader of a
 * slice gets its part directly. Merging joins the fully connected consumers of one layer into a
 * single wide layer and cuts its output apart again under the old names. The predicates judge
 * whether a rewrite pays or is possible, and the builders return a new graph; a splitting builder
 * returns null when the slices do not form n equal parts or a reader mixes them.
 */
#include "transform/fully_connected_split_merge.h"

#include <map>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "model/build/layer_builder.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int32_t Depth(const Layer& layer) {
  return static_cast<int32_t>(model::RangeSize(layer.output_region().z));
}

int32_t BeginOf(const Layer& slice) {
  return slice.layer_proto().slice().in_start();
}

const Layer& ProducerOf(const Layer& slice) {
  KORVEX_CHECK(!slice.inputs().empty());
  return *slice.inputs().front();
}

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Compares how much of the occupied units is used: depth over depth rounded up to a multiple of
// `unit`. Two slices of 7 with unit 8 give 14/16 merged and 7/8 single, a tie, so the split is
// accepted. Two slices of 12 give 24/24 against 12/16, so the split would waste more and the
// answer is no.
bool SplitUsesUnitAsWell(const Layer& slice, int32_t unit, int n) {
  if (unit <= 0) return false;
  const int64_t z = Depth(slice);
  const float merged = static_cast<float>(n * z) /
                       static_cast<float>(CeilDiv(n * z, unit) * unit);
  const float single =
      static_cast<float>(z) / static_cast<float>(CeilDiv(z, unit) * unit);
  return merged <= single;
}

// The producer's slices by their position, when they are n equal parts.
std::optional<std::vector<const Layer*>> DepthSlicesByPosition(
    const Layer& producer, int n) {
  const int32_t depth = Depth(producer);
  // CountDepthSlices returns 0 when a consumer is not a depth slice, so this test also stops
  // BeginOf from reading one.
  if (n <= 0 || depth % n != 0) return std::nullopt;
  const int32_t part = depth / n;
  std::vector<const Layer*> slices(n, nullptr);
  for (const Layer* slice : producer.outputs()) {
    const int32_t begin = BeginOf(*slice);
    if (begin % part != 0 || Depth(*slice) != part) return std::nullopt;
    const int position = begin / part;
    // Two slices at one position are refused. When n is the number of consumers, n distinct
    // positions also mean that no entry stays null.
    if (position >= n || slices[position] != nullptr) return std::nullopt;
    slices[position] = slice;
  }
  return slices;
}

// Every layer that reads a slice, when none reads two slices or one twice.
std::optional<absl::flat_hash_map<const Layer*, int>> SliceReaders(
    const std::vector<const Layer*>& slices) {
  absl::flat_hash_map<const Layer*, int> readers;
  for (size_t i = 0; i < slices.size(); ++i) {
    for (const Layer* reader : slices[i]->outputs()) {
      // The builders swap one slice name for one part per reader, so a reader of two slices would
      // be left with an input that was not renamed.
      if (!readers.emplace(reader, static_cast<int>(i)).second) {
        return std::nullopt;
      }
    }
  }
  return readers;
}

std::string SplitLayerName(LayerBuilder& builder, const LayerGraph& graph,
                           const Layer& layer, int i) {
  return UniqueNameInRebuild(builder, graph, layer.name(),
                             absl::StrCat("split", i));
}

// Adds the n parts of a FULLY_CONNECTED layer, reading its first input, and
// returns their names.
std::vector<std::string> SplitFullyConnectedByDepth(LayerBuilder& builder,
                                                    const LayerGraph& graph,
                                                    const Layer& producer,
                                                    int n) {
  const int32_t part = Depth(producer) / n;
  // A copy: storing the parts may move the store's entries.
  const TypedArray weights = LayerParameterArray(producer);
  // More than one entry means one per output channel, and each part needs the entries of its own
  // channels. A single entry holds for the whole layer and is copied with the proto.
  const bool per_channel =
      producer.layer_proto().parameter_type().quantization_size() > 1;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const std::string name = SplitLayerName(builder, graph, producer, i);
    model::LayerProto layer = CopyLayerProtoRenamed(
        producer, name, {producer.inputs().front()->name()});
    layer.mutable_fully_connected()->set_z_out_dim(part);
    if (per_channel) {
      CopyZShardParameters(producer, i * part, (i + 1) * part, &layer);
    }
    // Dimension 0 of the weights is the output channel: with depth 12 and n 3, part 1 takes
    // channels 4 to 7 of both the weights and the value list.
    builder.AddLayerWithParameters(
        layer, SliceTypedArray(weights, 0, i * part, part),
        SliceLayerValueList(producer, i * part, part));
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> RenamedInputs(
    const Layer& layer,
    const absl::flat_hash_map<std::string, std::string>& renames) {
  std::vector<std::string> inputs;
  for (const std::string& input : layer.layer_proto().input_layers()) {
    auto it = renames.find(input);
    inputs.push_back(it == renames.end() ? input : it->second);
  }
  return inputs;
}

}  // namespace

bool IsDepthSlice(const Layer& layer) {
  return layer.kind() == k::kSlice &&
         layer.layer_proto().slice().mode() == model::DIMENSION_MODE_Z;
}

int CountDepthSlices(const Layer& slice) {
  const Layer& producer = ProducerOf(slice);
  const int32_t depth = Depth(producer);
  // Starts as the whole depth and shrinks to what all slices share. Depth 8 cut into [0, 3] and
  // [4, 7] sums to 8 and shares nothing, so the count is 2; one slice over the full depth shares
  // [0, 7] and gives 0. Equal parts are not checked here but in DepthSlicesByPosition.
  model::Interval common{0, depth - 1};
  int64_t total = 0;
  for (const Layer* consumer : producer.outputs()) {
    if (!IsDepthSlice(*consumer)) return 0;
    const int32_t begin = BeginOf(*consumer);
    total += Depth(*consumer);
    common = model::IntervalIntersect(
        common, model::Interval{begin, begin + Depth(*consumer) - 1});
  }
  if (total != depth || !common.empty()) return 0;
  return static_cast<int>(producer.outputs().size());
}

bool ShouldSplitFullyConnectedAtSlices(const Layer& slice, int32_t unit) {
  const int n = CountDepthSlices(slice);
  const Layer& producer = ProducerOf(slice);
  if (n <= 0 || producer.kind() != k::kFullyConnected) return false;
  if (n < static_cast<int>(producer.outputs().size())) return false;
  return SplitUsesUnitAsWell(slice, unit, n);
}

bool ShouldSplitVectorAtSlices(const Layer& slice, int32_t unit) {
  const int n = CountDepthSlices(slice);
  const Layer& producer = ProducerOf(slice);
  if (n <= 0 || producer.kind() != k::kVector) return false;
  // The fully connected input can be split and the other two kinds can take over the slices.
  // Whether there are just two inputs, one of each sort, is settled in SplitVectorAtSlices.
  for (const Layer* input : producer.inputs()) {
    const LayerType kind = input->kind();
    if (kind != k::kFullyConnected && kind != k::kInput &&
        kind != k::kDynamicSlice) {
      return false;
    }
  }
  if (n < static_cast<int>(producer.outputs().size())) return false;
  return SplitUsesUnitAsWell(slice, unit, n);
}

std::unique_ptr<LayerGraph> SplitFullyConnectedAtSlices(const LayerGraph& graph,
                                                        const Layer& slice) {
  const int n = CountDepthSlices(slice);
  const Layer& producer = ProducerOf(slice);
  const auto slices = DepthSlicesByPosition(producer, n);
  if (!slices.has_value()) return nullptr;
  const auto readers = SliceReaders(*slices);
  if (!readers.has_value()) return nullptr;
  const absl::flat_hash_set<const Layer*> dropped(slices->begin(),
                                                  slices->end());
  // Filled when the producer is visited. The readers use it later, which needs the rebuild to
  // visit producers before consumers.
  std::vector<std::string> parts;
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* layer = &visited;
        if (layer == &producer) {
          parts = SplitFullyConnectedByDepth(builder, graph, producer, n);
        } else if (dropped.contains(layer)) {
          return true;
        } else if (auto it = readers->find(layer); it != readers->end()) {
          builder.AddLayerRenamed(
              *layer, layer->name(),
              RenamedInputs(*layer, {{(*slices)[it->second]->name(),
                                      parts[it->second]}}));
        } else {
          return false;
        }
        return true;
      });
}

std::unique_ptr<LayerGraph> SplitVectorAtSlices(const LayerGraph& graph,
                                                const Layer& slice) {
  const int n = CountDepthSlices(slice);
  const Layer& vector = ProducerOf(slice);
  if (vector.inputs().size() != 2) return nullptr;
  // One input must be the fully connected layer and the other the data; two of the same sort leave
  // one pointer null, and no split is made.
  const Layer* fully_connected = nullptr;
  const Layer* data = nullptr;
  for (const Layer* input : vector.inputs()) {
    if (input->kind() == k::kFullyConnected) {
      fully_connected = input;
    } else if (input->kind() == k::kInput ||
               input->kind() == k::kDynamicSlice) {
      data = input;
    }
  }
  if (fully_connected == nullptr || data == nullptr) return nullptr;
  const bool fully_connected_first = vector.inputs().front() == fully_connected;
  const auto slices = DepthSlicesByPosition(vector, n);
  if (!slices.has_value()) return nullptr;
  const auto readers = SliceReaders(*slices);
  if (!readers.has_value()) return nullptr;
  const absl::flat_hash_set<const Layer*> dropped(slices->begin(),
                                                  slices->end());

  std::vector<std::string> parts, vectors;
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* layer = &visited;
        if (layer == fully_connected) {
          parts =
              SplitFullyConnectedByDepth(builder, graph, *fully_connected, n);
        } else if (layer == &vector) {
          for (int i = 0; i < n; ++i) {
            const std::string name = SplitLayerName(builder, graph, vector, i);
            // The operands keep their order: the operation need not commute.
            const std::string& slice_name = (*slices)[i]->name();
            builder.AddLayerRenamed(
                vector, name,
                fully_connected_first
                    ? std::vector<std::string>{parts[i], slice_name}
                    : std::vector<std::string>{slice_name, parts[i]});
            vectors.push_back(name);
          }
        } else if (dropped.contains(layer)) {
          return true;
        } else if (auto it = readers->find(layer); it != readers->end()) {
          builder.AddLayerRenamed(
              *layer, layer->name(),
              RenamedInputs(*layer, {{(*slices)[it->second]->name(),
                                      vectors[it->second]}}));
        } else {
          // Copied here and not left to RebuildGraph, because `data` must be in the builder before
          // the slices that read it.
          builder.AddLayerCopy(*layer, layer->layer_proto());
        }
        if (layer == data) {
          // The slices keep their names, begins and sizes but now read `data`. They are added
          // during the visit to `data`, so they are there when the vector parts need them.
          for (const Layer* moved : *slices) {
            builder.AddLayerRenamed(*moved, moved->name(), {data->name()});
          }
        }
        return true;
      });
}

bool CanMergeFullyConnectedConsumers(const Layer& layer, int32_t limit) {
  const std::vector<Layer*>& consumers = layer.outputs();
  if (consumers.size() < 2) return false;
  const int parameter_type =
      consumers.front()->layer_proto().parameter_type().data_type();
  int differing = 0;
  int64_t depth = 0;
  for (const Layer* consumer : consumers) {
    const model::LayerProto& proto = consumer->layer_proto();
    const int output_type = proto.output_type().data_type();
    if (consumer->kind() != k::kFullyConnected ||
        proto.parameter_type().data_type() != parameter_type ||
        output_type < 3 || output_type > 5) {
      return false;
    }
    // A per-channel consumer holds one entry per output channel of its own;
    // one merged parameter type cannot hold those beside single entries.
    if (proto.parameter_type().quantization_size() != Depth(*consumer)) {
      ++differing;
    }
    depth += Depth(*consumer);
  }
  if (differing != 0 && differing != static_cast<int>(consumers.size())) {
    return false;
  }
  return depth <= limit;
}

std::unique_ptr<LayerGraph> MergeFullyConnectedConsumers(
    const LayerGraph& graph, const Layer& layer) {
  const std::vector<const Layer*> consumers(layer.outputs().begin(),
                                            layer.outputs().end());
  KORVEX_CHECK(consumers.size() >= 2);
  std::map<int, int64_t> bytes_by_type;
  int64_t best = -1;
  const Layer* model_layer = consumers.front();
  int32_t depth = 0;
  std::vector<std::string> names;
  for (const Layer* consumer : consumers) {
    const int type = consumer->layer_proto().output_type().data_type();
    const model::Region& input = consumer->InputShape(0);
    const int64_t bytes =
        model::RegionSize(input) * TypedArrayElementSize(consumer->inputs()
                                                             .front()
                                                             ->layer_proto()
                                                             .output_type()
                                                             .data_type());
    // Adds up input bytes per output type, and the type with the largest total gives the merged
    // layer its proto. With 16 bytes each and types 3, 4, 4 the totals run 16, 16, 32, so the
    // third consumer is chosen; on a tie the earlier choice stays.
    if ((bytes_by_type[type] += bytes) > best) {
      best = bytes_by_type[type];
      model_layer = consumer;
    }
    depth += Depth(*consumer);
    names.push_back(consumer->name());
  }
  const int merged_type = model_layer->layer_proto().output_type().data_type();
  const absl::flat_hash_set<const Layer*> replaced(consumers.begin(),
                                                   consumers.end());

  // Consumers `a` and `b` give `a#b`; the suffix below is added until the graph has no layer of
  // that name.
  std::string merged = absl::StrJoin(names, "#");
  while (graph.FindLayer(merged) != nullptr) merged += ".0";
  // Counts up in visiting order, while the weights are joined in consumer order, so the two orders
  // have to agree. Depths 4 and 8 give slices at 0 and 4 of a merged depth of 12.
  int32_t offset = 0;
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& visited) {
        const Layer* current = &visited;
        if (!replaced.contains(current)) {
          builder.AddLayerCopy(*current, current->layer_proto());
        }
        // The wide layer goes in right after its input, ahead of the slices that replace the
        // consumers and read it.
        if (current == &layer) {
          model::LayerProto wide =
              CopyLayerProtoRenamed(*model_layer, merged, {layer.name()});
          wide.mutable_fully_connected()->set_z_out_dim(depth);
          if (model_layer->layer_proto().parameter_type().quantization_size() >
              1) {
            ConcatParameterQuantization(consumers, &wide);
          }
          builder.AddLayerWithParameters(wide, MergeZShardWeights(consumers),
                                         ConcatLayerValueLists(consumers));
        }
        if (!replaced.contains(current)) return true;
        std::string source = merged;
        const model::TensorTypeProto& type =
            current->layer_proto().output_type();
        // The merged layer has one output type, so a consumer with another gets a rescaling layer
        // to its own type before the slice.
        if (type.data_type() != merged_type) {
          source = UniqueNameInRebuild(builder, graph, current->name(), "cast");
          builder.AddNewLayer(model::MakeRescalingLayerForActivationKind(
              source, {}, type, model::NONE, merged));
        }
        // The slice takes the consumer's name, so the layers that read the consumer need no new
        // inputs.
        builder.AddNewLayer(
            model::MakeSliceLayer(current->name(), model::DIMENSION_MODE_Z,
                                  offset, Depth(*current), source));
        offset += Depth(*current);
        return true;
      });
}

}  // namespace korvex
