/*
 * Simplifies a layer graph by rewriting, merging and removing reshapes and transposes while the
 * layers that read them keep receiving the same data. Construction records three fitter modes for
 * each output layer, and Run then applies its steps in a fixed order, beginning with the set of
 * loop edge layers that chain search must avoid. Chains are found by following sole consumers and
 * are replaced by a single layer, or by nothing if they cancel out. Permutations are held as
 * dimension numbers per output position, so code that indexes one by a dimension has to convert
 * with 3 - dimension.
 */
#include "transform/shape_optimization.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "absl/strings/str_join.h"
#include "memory/policies/fitting_policies.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::LayerProto;
using model::RangeSize;
using model::Region;

// Entry i names the input dimension that output position i is taken from. Position 0 is batch,
// which is dimension 3, so the identity counts down.
constexpr Permutation kIdentity = {3, 2, 1, 0};

// Sizes in position order: batch, y, x, z.
std::array<int64_t, 4> PositionSizes(const Region& region) {
  return {RangeSize(region.batch), RangeSize(region.y), RangeSize(region.x),
          RangeSize(region.z)};
}

// Keeps the order of the extents. Two regions with equal lists differ only in where their extents
// of 1 stand.
std::vector<int64_t> SizesOfTwoOrMore(const Region& region) {
  std::vector<int64_t> sizes;
  for (int64_t size : PositionSizes(region)) {
    if (size >= 2) sizes.push_back(size);
  }
  return sizes;
}

}  // namespace

// Position and dimension number mirror each other, so the same 3 - value mapping serves here and
// in PositionsFromEntries, and applying both gives back the input.
Permutation EntriesFromPositions(const std::array<int, 4>& positions) {
  Permutation entries;
  for (int i = 0; i < 4; ++i) entries[i] = 3 - positions[i];
  return entries;
}

std::array<int, 4> PositionsFromEntries(const Permutation& entries) {
  std::array<int, 4> positions;
  for (int i = 0; i < 4; ++i) {
    KORVEX_CHECK(entries[i] >= 0 && entries[i] <= 3);
    positions[i] = 3 - entries[i];
  }
  return positions;
}

ShapeOptimization::ShapeOptimization(const LayerGraph& graph,
                                     const ChipConfig* config,
                                     const CompilerOptions& options)
    : TransformationPass(graph),
      config_(CheckNotNull(config, "config")),
      broadcast_on_all_axes_(options.use_flexible_partitioner()) {
  // The modes are looked up on the layers of the incoming graph, before Run rewrites anything.
  // Each of the three policies must have a mode for every output and output shard, otherwise the
  // check fails.
  const FitterPolicies policies = MakeFitterPolicies(config_, &options);
  for (const Layer* layer : graph.layers()) {
    if (layer->kind() != layer_kind::kOutput &&
        layer->kind() != layer_kind::kOutputShard) {
      continue;
    }
    const std::optional<int32_t> first = policies.first->ModeFor(*layer);
    const std::optional<int32_t> second = policies.second->ModeFor(*layer);
    const std::optional<int32_t> third = policies.third->ModeFor(*layer);
    KORVEX_CHECK(first.has_value() && second.has_value() && third.has_value());
    output_fitter_choices_[layer->name()] = {*first, *second, *third};
  }
}

std::optional<OutputFitterChoices> ShapeOptimization::output_fitter_choices(
    const std::string& layer) const {
  const auto found = output_fitter_choices_.find(layer);
  if (found == output_fitter_choices_.end()) return std::nullopt;
  return found->second;
}

absl::Status ShapeOptimization::Run() {
  // Must come first: FindLayerChain consults this set, and with it empty a chain could absorb and
  // remove a layer that a loop edge refers to.
  CollectLoopEdgeLayers();
  OptimizeChains();
  AlignReshapes();
  ShrinkSinglePixelConvolutions();
  ConcatenationsToBroadcasts();
  if (config_->interconnect().mesh_enabled()) PropagateBaseShapes();
  return absl::OkStatus();
}

bool ShapeOptimization::IsPresent(const std::string& name) const {
  return FindLayerProto(name) != nullptr;
}

// A step may remove layers that are still ahead in the list, so presence is tested again for each
// name. The region is inferred before the step runs.
void ShapeOptimization::Sweep(
    const std::vector<std::string>& names,
    const std::function<void(const std::string&)>& step) {
  for (const std::string& name : names) {
    if (!IsPresent(name)) continue;
    OutputRegion(name);
    step(name);
  }
}

void ShapeOptimization::RedirectAllConsumers(const std::string& from,
                                             const std::string& to) {
  // Taken as a copy, because redirecting edits the consumer lists of the graph while this one is
  // in use.
  const std::vector<std::string> consumers = name_graph().Successors(from);
  RedirectConsumers(from, to, consumers, /*first_only=*/false);
}

Permutation ShapeOptimization::PermutationOf(
    const std::string& transpose) const {
  return EntriesFromPositions(model::PermutationFromDimensions(
      LayerProtoOf(transpose).transpose().permutation()));
}

void ShapeOptimization::SetPermutationOf(const std::string& transpose,
                                         const Permutation& entries) {
  model::SetPermutation(PositionsFromEntries(entries),
                        MutableLayerProtoOf(transpose).mutable_transpose());
}

// Edges refer to layers by name. Both ends are recorded, since merging either one away would leave
// the edge naming a removed layer.
void ShapeOptimization::CollectLoopEdgeLayers() {
  for (const std::string& name : name_graph().TopologicalOrder()) {
    const LayerProto& layer = LayerProtoOf(name);
    if (!layer.has_loop_info()) continue;
    for (const model::LoopEdgeProto& edge : layer.loop_info().edges()) {
      if (edge.has_target_layer())
        loop_edge_layers_.insert(edge.target_layer());
      if (edge.has_source_layer())
        loop_edge_layers_.insert(edge.source_layer());
    }
  }
}

// Follows the graph while each layer has exactly one consumer. The last layer may have several,
// but an inner one may not, because the merging methods redirect only the consumers of the last
// layer before removing all. The result is empty if start is of another kind or is a loop edge
// layer.
std::vector<std::string> ShapeOptimization::FindLayerChain(
    const std::string& start, const std::set<LayerType>& kinds) {
  std::vector<std::string> chain;
  std::string current = start;
  while (kinds.count(KindOf(LayerProtoOf(current))) != 0 &&
         loop_edge_layers_.count(current) == 0) {
    chain.push_back(current);
    const std::vector<std::string>& consumers =
        name_graph().Successors(current);
    if (consumers.size() != 1) break;
    current = consumers.front();
  }
  return chain;
}

void ShapeOptimization::OptimizeChains() {
  // Runs before the merges, as turning reshapes into transposes can place layers of the same kind
  // next to each other for the later sweeps to join.
  Sweep(order(), [&](const std::string& name) {
    const std::vector<std::string> chain =
        FindLayerChain(name, {k::kReshape, k::kTranspose});
    if (!chain.empty()) OptimizeReshapeTransposePairs(chain);
  });
  // The order is fetched anew for this and the following sweeps, because the one before may have
  // replaced layers by others with new names.
  Sweep(name_graph().TopologicalOrder(), [&](const std::string& name) {
    const std::vector<std::string> chain = FindLayerChain(name, {k::kReshape});
    if (!chain.empty()) MergeReshapeChain(chain);
  });
  Sweep(name_graph().TopologicalOrder(), [&](const std::string& name) {
    const std::vector<std::string> chain =
        FindLayerChain(name, {k::kTranspose});
    if (!chain.empty()) MergeTransposeChain(chain);
  });
  Sweep(name_graph().TopologicalOrder(), [&](const std::string& name) {
    std::vector<std::string> reshapes;
    for (const std::string& consumer : name_graph().Successors(name)) {
      if (KindOf(LayerProtoOf(consumer)) == k::kReshape &&
          name_graph().Successors(consumer).size() == 1) {
        reshapes.push_back(consumer);
      }
    }
    if (reshapes.size() >= 2) MergeSiblingReshapes(reshapes);
  });
}

void ShapeOptimization::OptimizeReshapeTransposePairs(
    const std::vector<std::string>& chain) {
  KORVEX_VLOG(6) << "Optimizing reshape-transpose chain: "
                 << absl::StrJoin(chain, " ");
  OutputRegion(chain.back());
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!IsPresent(chain[i]) || !IsPresent(chain[i + 1])) continue;
    if (KindOf(LayerProtoOf(chain[i])) != k::kReshape ||
        KindOf(LayerProtoOf(chain[i + 1])) != k::kTranspose) {
      continue;
    }
    // The x to z move is tried only if the reshape stays. Once replaced, the layer named chain[i]
    // no longer exists.
    if (!ReplaceUnitReshapeWithTranspose(chain[i])) {
      MoveReshapeXToZ(chain[i], chain[i + 1]);
    }
  }
}

bool ShapeOptimization::ReplaceUnitReshapeWithTranspose(
    const std::string& reshape) {
  const std::vector<std::string> inputs = name_graph().Predecessors(reshape);
  KORVEX_CHECK(inputs.size() == 1);
  const Region input = OutputRegion(inputs[0]);
  const Region output = OutputRegion(reshape);
  // Equal lists mean the reshape merely moves extents of 1, so no element changes its order and a
  // transpose can do the same.
  if (SizesOfTwoOrMore(input) != SizesOfTwoOrMore(output)) return false;
  KORVEX_VLOG(6) << "Replacing reshape " << reshape << " by a transpose";
  std::deque<int> ones, others;
  const std::array<int64_t, 4> in = PositionSizes(input);
  for (int position = 0; position < 4; ++position) {
    (in[position] == 1 ? ones : others).push_back(3 - position);
  }
  // Each output position takes the next unused input dimension of its own class, extent 1 or
  // larger. For 1x8x1x4 to 8x1x1x4, ones holds 3, 1 and others holds 2, 0, which gives {2, 3, 1,
  // 0}. Taking them in order keeps the larger extents in sequence.
  Permutation entries;
  const std::array<int64_t, 4> out = PositionSizes(output);
  for (int position = 0; position < 4; ++position) {
    std::deque<int>& queue = out[position] == 1 ? ones : others;
    KORVEX_CHECK(!queue.empty());
    entries[position] = queue.front();
    queue.pop_front();
  }
  const std::string name = MakeUniqueNameJoined(reshape, "transpose");
  ReplaceLayer(reshape, model::MakeTransposeLayerFromDimensionIndexes(
                            name, PositionsFromEntries(entries), inputs[0]));
  // The new layer produces exactly the region the reshape had, so consumers see no change.
  SetRegion(name, output);
  return true;
}

// Turns BxYxXx1 into BxYx1xX, which leaves the element order alone, and exchanges x and z in the
// transpose to compensate. With 1x4x16x1 and {3, 1, 0, 2}, the reshape becomes 1x4x1x16 and the
// transpose {3, 0, 1, 2}; the output is 1x16x1x4 both times.
bool ShapeOptimization::MoveReshapeXToZ(const std::string& reshape,
                                        const std::string& transpose) {
  const uint32_t alignment =
      ChannelAlignmentOf(reshape, config_->tile_config());
  const Permutation p = PermutationOf(transpose);
  const Region& region = OutputRegion(reshape);
  // z must be 1 or the exchange would reorder elements, and x must be a multiple of the channel
  // alignment since it becomes z. The transpose has to take its output z from y or batch, the two
  // dimensions the exchange leaves alone.
  if (RangeSize(region.z) != 1 || RangeSize(region.x) % alignment != 0 ||
      (p[3] != 2 && p[3] != 3)) {
    return false;
  }
  KORVEX_VLOG(6) << "Moving x of " << reshape << " into z";
  model::ReshapeLayerParameters* parameters =
      MutableLayerProtoOf(reshape).mutable_reshape();
  parameters->set_batch_out_dim(static_cast<int32_t>(RangeSize(region.batch)));
  parameters->set_y_out_dim(static_cast<int32_t>(RangeSize(region.y)));
  parameters->set_x_out_dim(1);
  parameters->set_z_out_dim(static_cast<int32_t>(RangeSize(region.x)));
  Permutation swapped = p;
  for (int& entry : swapped) {
    if (entry == 0) {
      entry = 1;
    } else if (entry == 1) {
      entry = 0;
    }
  }
  SetPermutationOf(transpose, swapped);
  return true;
}

void ShapeOptimization::MergeReshapeChain(
    const std::vector<std::string>& chain) {
  const std::vector<std::string> inputs = name_graph().Predecessors(chain[0]);
  KORVEX_CHECK(inputs.size() == 1);
  const std::string source = inputs[0];
  KORVEX_VLOG(3) << absl::StrJoin(chain, " -> ");
  const Region last = OutputRegion(chain.back());
  // Reshapes keep the element order, so only the first input and the last output matter. If their
  // regions agree the chain has no effect and is dropped, even when it is a single layer.
  if (OutputRegion(source) == last) {
    RedirectAllConsumers(chain.back(), source);
    for (const std::string& name : chain) RemoveLayer(name);
    return;
  }
  // A lone reshape that does change the shape is already minimal.
  if (chain.size() < 2) return;
  const std::string merged = MakeUniqueNameJoined(chain.front(), "merged");
  InsertLayerAfter(model::MakeReshapeLayerToRegion(merged, last, source),
                   source);
  // Consumers move to the merged layer before the chain is removed, so that none is left reading a
  // deleted layer.
  RedirectAllConsumers(chain.back(), merged);
  for (const std::string& name : chain) RemoveLayer(name);
  OutputRegion(merged);
}

void ShapeOptimization::MergeTransposeChain(
    const std::vector<std::string>& chain) {
  KORVEX_VLOG(3) << absl::StrJoin(chain, " -> ");
  Permutation composed = PermutationOf(chain.back());
  // Composes from the last transpose back to the first. An entry names a dimension of the earlier
  // transpose's output, found there at position 3 - entry. Two transposes {3, 2, 0, 1} that swap x
  // and z compose to {3, 2, 1, 0}, the identity, and both disappear.
  for (int i = static_cast<int>(chain.size()) - 2; i >= 0; --i) {
    const Permutation earlier = PermutationOf(chain[i]);
    for (int& entry : composed) {
      KORVEX_CHECK(entry >= 0 && entry <= 3);
      entry = earlier[3 - entry];
    }
  }
  const std::vector<std::string> inputs = name_graph().Predecessors(chain[0]);
  KORVEX_CHECK(inputs.size() == 1);
  const std::string source = inputs[0];
  // Tested before the length, so a single transpose that moves nothing is removed too, such as one
  // made from a reshape with equal input and output.
  if (composed == kIdentity) {
    RedirectAllConsumers(chain.back(), source);
    for (const std::string& name : chain) RemoveLayer(name);
    return;
  }
  if (chain.size() < 2) return;
  const std::string merged = MakeUniqueNameJoined(chain.front(), "merged");
  InsertLayerAfter(model::MakeTransposeLayerFromDimensionIndexes(
                       merged, PositionsFromEntries(composed), source),
                   source);
  RedirectAllConsumers(chain.back(), merged);
  for (const std::string& name : chain) RemoveLayer(name);
  OutputRegion(merged);
}

// Expects reshapes of one common input, as OptimizeChains collects them. With the same source,
// equal output regions mean equal data, so one layer can serve the consumers of all of them.
void ShapeOptimization::MergeSiblingReshapes(
    const std::vector<std::string>& reshapes) {
  const std::string kept = FirstInModelOrder(reshapes);
  const Region region = OutputRegion(kept);
  for (const std::string& other : reshapes) {
    if (other == kept || !IsPresent(other)) continue;
    // Siblings of a different shape stay. Only those matching the first in model order are merged,
    // so two others that match each other are both kept.
    if (OutputRegion(other) != region) continue;
    RedirectAllConsumers(other, kept);
    RemoveLayer(other);
  }
}

}  // namespace korvex
