/*
 * Rewrites layer graphs to relieve memory overflows and tests which layers a rewrite suits. Each
 * rewrite walks the source graph's layers in order with a LayerBuilder, copies what stays, adds
 * new layers at a point where their inputs already exist, and returns a new graph while the source
 * is only read. Layers are joined by name, so a rewrite either renames the inputs of the readers
 * or gives a replacement the old name. CanSplitReshapeAlongZ guards the reshape split, and
 * AddExclusiveProducers finds what falls away when repeated input shards become fetches.
 */
#include "transform/memory_fitter/fitter_rewrites.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "model/build/layer_builder.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int32_t Extent(const model::IndexRange& range) {
  return static_cast<int32_t>(model::RangeSize(range));
}

int32_t OutputElementBytes(const Layer& layer) {
  return TypedArrayElementSize(layer.layer_proto().output_type().data_type());
}

bool Contains(const std::vector<const Layer*>& layers, const Layer* layer) {
  return std::find(layers.begin(), layers.end(), layer) != layers.end();
}

// A copy of the layer's message whose inputs named `from` read `to`.
model::LayerProto WithInputRenamed(const Layer& layer, const std::string& from,
                                   const std::string& to) {
  model::LayerProto proto = layer.layer_proto();
  for (std::string& input : *proto.mutable_input_layers()) {
    if (input == from) input = to;
  }
  return proto;
}

void AddLogged(LayerBuilder& builder, const model::LayerProto& layer) {
  KORVEX_VLOG(7) << "Adding " << LayerTypeToString(KindOf(layer)) << " "
                 << layer.name();
  builder.AddNewLayer(layer);
}

}  // namespace

int32_t LayerOutputBytes(const Layer& layer, int32_t row_bytes) {
  // The rounding below works by masking low bits, which is right only for a power of two.
  KORVEX_CHECK(row_bytes > 0 && (row_bytes & (row_bytes - 1)) == 0);
  const model::Region& region = layer.output_region();
  const int32_t z_bytes = Extent(region.z) * OutputElementBytes(layer);
  // With rows of 16 bytes, 20 z bytes give (20 + 15) & ~15 = 32; a 4 x 4 output then takes 4 * 4 *
  // 32 = 512 bytes.
  const int32_t rounded = (z_bytes + row_bytes - 1) & ~(row_bytes - 1);
  return Extent(region.y) * Extent(region.x) * rounded;
}

bool IsShardableLayerKind(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case k::kUnset:
      Fatal("layer without a kind");
    case k::kReshape:
    case k::kMatrixMultiply:
    case k::kGather:
    case k::kScatterNd:
    case k::kBranchOp:
    case k::kBlockEntrance:
    case k::kJumpOp:
    case k::kArgumentCopy:
      return false;
    case k::kTensorMovement:
      // One transform that is not a permute rules the layer out; a movement without transforms
      // passes.
      for (const model::TensorTransformProto& transform :
           layer.tensor_movement().transforms()) {
        if (!transform.has_permute()) return false;
      }
      return true;
    default:
      // Kinds not listed above count as shardable, so a new kind that cannot be split has to be
      // added to the list.
      return true;
  }
}

std::vector<MemoryTotals> ExcludeOverflowsOfLayers(
    const std::vector<MemoryTotals>& overflows,
    const std::vector<const Layer*>& excluded) {
  if (excluded.empty()) return overflows;
  // Compared by name because the excluded layers live in another graph, where the addresses
  // differ.
  absl::flat_hash_set<std::string> names;
  for (const Layer* layer : excluded) names.insert(layer->name());
  std::vector<MemoryTotals> kept;
  for (const MemoryTotals& record : overflows) {
    if (!names.contains(record.layer->name())) kept.push_back(record);
  }
  return kept;
}

std::unique_ptr<LayerGraph> InsertSpillAndFetches(
    const LayerGraph& graph, const Layer& producer,
    const std::vector<const Layer*>& consumers, model::SpillLocation location) {
  std::vector<std::string> consumer_names;
  for (const Layer* consumer : consumers) {
    consumer_names.push_back(consumer->name());
  }
  // For producer "a" and consumers "b" and "c" the spill is "spill_a_for_b_c", and the fetch for
  // "b" is "fetch_from_spill_a_for_b_c_for_b".
  const std::string spill = absl::StrCat("spill_", producer.name(), "_for_",
                                         absl::StrJoin(consumer_names, "_"));
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* layer : graph.layers()) {
    // Readers of the producer that are not listed are copied unchanged and keep reading it
    // directly.
    if (!Contains(consumers, layer)) {
      builder.AddLayerCopy(*layer, layer->layer_proto());
    } else {
      const auto& inputs = layer->inputs();
      KORVEX_CHECK(std::find(inputs.begin(), inputs.end(), &producer) !=
                   inputs.end());
      const std::string fetch =
          absl::StrCat("fetch_from_", spill, "_for_", layer->name());
      // The fetch is added before its consumer so that the consumer's input exists. A consumer
      // that reads the producer several times shares this one fetch, as all matching inputs are
      // renamed.
      AddLogged(builder, model::MakeFetchLayer(fetch, location, spill));
      builder.AddLayerCopy(*layer,
                           WithInputRenamed(*layer, producer.name(), fetch));
    }
    // Follows the copy of the producer, which the spill reads, and comes before the fetches in
    // later slots that name the spill.
    if (layer == &producer) {
      AddLogged(builder,
                model::MakeSpillLayer(spill, location, producer.name()));
    }
  }
  return builder.Build();
}

std::optional<MemoryTotals> FindBigPoolingOverflow(
    const std::vector<MemoryTotals>& overflows, int32_t row_bytes) {
  for (const MemoryTotals& record : overflows) {
    const Layer& layer = *record.layer;
    if (layer.kind() != k::kPooling) continue;
    const model::Region& region = layer.output_region();
    // Channels that exactly fill a row do not count as big.
    if (Extent(region.z) * OutputElementBytes(layer) <= row_bytes) continue;
    if (Extent(region.y) == 1 || Extent(region.x) == 1) return record;
  }
  return std::nullopt;
}

std::vector<int32_t> ZShardSizes(int32_t depth, int32_t count,
                                 int32_t row_bytes) {
  // Rounding up can leave fewer shards than `count`. Depth 40, count 4 and rows of 16 give per =
  // 10, h = 16 and 3 shards of 16, 16 and 8. All three arguments must be positive, as h is a
  // divisor.
  const int32_t per = (depth + count - 1) / count;
  const int32_t h = (per + row_bytes - 1) / row_bytes * row_bytes;
  const int32_t shards = (depth + h - 1) / h;
  std::vector<int32_t> sizes(shards, h);
  sizes.back() = depth - h * (shards - 1);
  return sizes;
}

bool CanSplitReshapeAlongZ(const Layer& layer) {
  if (layer.kind() != k::kReshape || layer.outputs().size() != 1) return false;
  const Layer& consumer = *layer.outputs()[0];
  const model::LayerProto& c = consumer.layer_proto();
  if (consumer.kind() != k::kConvolution || c.kernel_y_dim() != 1 ||
      c.kernel_x_dim() != 1 || c.y_stride() != 1 || c.x_stride() != 1) {
    return false;
  }
  if (layer.inputs().empty()) return false;
  const int32_t out_z = Extent(layer.output_region().z);
  // The zero test must come first because out_z is the divisor. Input depth has to be a whole
  // multiple of output depth, so that it can be cut into equal slices the convolution accepts.
  if (out_z == 0 || Extent(layer.InputShape(0).z) % out_z != 0) return false;
  // Computed in 64 bits so that the product of all extents does not overflow.
  const auto bytes = [](const Layer& l) {
    const model::Region& r = l.output_region();
    return static_cast<int64_t>(OutputElementBytes(l)) * Extent(r.batch) *
           Extent(r.y) * Extent(r.x) * Extent(r.z);
  };
  return bytes(consumer) < bytes(layer);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> SplitReshapeConvolutionAlongZ(
    const LayerGraph& graph, const Layer& reshape) {
  // Callers get a status rather than a fatal error when the reshape does not qualify.
  if (!CanSplitReshapeAlongZ(reshape)) {
    return absl::InvalidArgumentError(
        "Make sure condition is met before calling this method.");
  }
  const Layer& convolution = *reshape.outputs()[0];
  const std::string& input = reshape.inputs()[0]->name();
  const int32_t o = Extent(reshape.output_region().z);
  const int32_t in_z = Extent(reshape.InputShape(0).z);
  KORVEX_CHECK(in_z % o == 0);
  // An input depth of 32 and a reshape depth of 8 give u = 4 slices, starting at z 0, 8, 16 and
  // 24.
  const int32_t u = in_z / o;
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* layer : graph.layers()) {
    // Dropped here; its name returns below on the final reshape, at the convolution's slot.
    if (layer == &reshape) continue;
    if (layer == &convolution) {
      std::vector<std::string> copies;
      for (int32_t i = 0; i < u; ++i) {
        const std::string suffix = absl::StrCat("slice_z", i);
        const std::string slice = builder.MakeUniqueNameJoined(input, suffix);
        AddLogged(builder, model::MakeSliceLayer(slice, model::DIMENSION_MODE_Z,
                                                 i * o, o, input));
        copies.push_back(
            builder.MakeUniqueNameJoined(convolution.name(), suffix));
        // Each copy of the convolution reads one slice, whose depth o equals the depth it read
        // from the reshape.
        builder.AddLayerRenamed(convolution, copies.back(), {slice});
      }
      const std::string concat =
          builder.MakeUniqueNameJoined(input, "concat_z");
      KORVEX_VLOG(7) << "Concatenating " << absl::StrJoin(copies, ", ")
                     << " as " << concat;
      AddLogged(builder,
                model::MakeConcatenationLayer(
                    concat, model::ConcatenationLayerParameters::Z, copies));
      // The final reshape produces the convolution's old output region from the concatenated
      // copies. It takes the reshape's name, so readers of the convolution are renamed to that
      // below.
      AddLogged(builder,
                model::MakeReshapeLayerToRegion(
                    reshape.name(), convolution.output_region(), concat));
      continue;
    }
    const auto& inputs = layer->inputs();
    if (std::find(inputs.begin(), inputs.end(), &convolution) != inputs.end()) {
      builder.AddLayerCopy(
          *layer, WithInputRenamed(*layer, convolution.name(), reshape.name()));
      continue;
    }
    builder.AddLayerCopy(*layer, layer->layer_proto());
  }
  return builder.Build();
}

bool NeedsIdentityAfter(const Layer& layer) {
  if (layer.kind() != k::kVector) return false;
  // The checks below look at inputs 0 and 1, so a VECTOR layer with fewer than two is fatal.
  KORVEX_CHECK(layer.inputs().size() >= 2);
  const int32_t out = OutputElementBytes(layer);
  const auto input_bytes = [&](int i) {
    return TypedArrayElementSize(LayerInputDataType(layer, i));
  };
  // One of the first two inputs with the output's element size is enough to go on.
  if (input_bytes(0) != out && input_bytes(1) != out) return false;
  if (layer.inputs()[0]->kind() == k::kBroadcast ||
      layer.inputs()[1]->kind() == k::kBroadcast) {
    return false;
  }
  for (const Layer* consumer : layer.outputs()) {
    const model::LayerProto& c = consumer->layer_proto();
    // A single such consumer settles it: interpolation, or a kernel or stride other than 1 in y or
    // x.
    if (consumer->kind() == k::kImageInterpolation || c.kernel_y_dim() != 1 ||
        c.kernel_x_dim() != 1 || c.y_stride() != 1 || c.x_stride() != 1) {
      return true;
    }
  }
  return false;
}

void AddExclusiveProducers(const Layer& layer,
                           absl::flat_hash_set<const Layer*>& set) {
  // A layer without consumers passes this loop and is added. A producer P of A and B is refused
  // when reached from A while B is still missing, and added when reached again from B.
  for (const Layer* consumer : layer.outputs()) {
    if (!set.contains(consumer)) return;
  }
  set.insert(&layer);
  for (const Layer* input : layer.inputs()) AddExclusiveProducers(*input, set);
}

std::unique_ptr<LayerGraph> InsertInputShardSpill(
    const LayerGraph& graph, const Layer& kept,
    const std::vector<const Layer*>& duplicates,
    model::SpillLocation location) {
  // Seeded with all duplicates before the walk, so a producer that several of them share still
  // counts as theirs alone. A producer that `kept` reads stays as long as `kept` is outside the
  // set.
  absl::flat_hash_set<const Layer*> dropped(duplicates.begin(),
                                            duplicates.end());
  for (const Layer* duplicate : duplicates) {
    for (const Layer* input : duplicate->inputs()) {
      AddExclusiveProducers(*input, dropped);
    }
  }
  const std::string spill = absl::StrCat("spill_", kept.name());
  LayerBuilder builder(&graph, graph.model().name());
  for (const Layer* layer : graph.layers()) {
    if (Contains(duplicates, layer)) {
      // The fetch keeps the duplicate's name, so its readers need no change. `kept` must come
      // before the duplicates in layer order, because the spill is added at its slot.
      AddLogged(builder, model::MakeFetchLayer(layer->name(), location, spill));
    } else if (!dropped.contains(layer)) {
      builder.AddLayerCopy(*layer, layer->layer_proto());
    }
    if (layer == &kept) {
      AddLogged(builder, model::MakeSpillLayer(spill, location, kept.name()));
    }
  }
  return builder.Build();
}

}  // namespace korvex
