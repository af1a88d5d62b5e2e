/*
 * Ties the layers' tensor graphs to memory: issues allocation ids, has the graphs built with them
 * and later turns the ids into byte addresses. PopulateLayerGraphs fills the compile state with
 * ids and graphs. AllocationBlockName leads from a recorded id back to the planner's block, and
 * ApplyAllocationResults uses that name for the row count and the state's tile buffers for the
 * start row, so start rows must be set before it runs. CheckLayerGraphSources picks source
 * distributions by the same rule as the build, but reports a refusal as a status.
 */
#include "tiles/compiler/layer_graphs.h"

#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "memory/buffer_kinds.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "tiles/tensor_graph/allocation_consistency.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;

// A layer that keeps its output in its own buffer maps to itself, which is how the callers tell
// owners from sharers. A layer without an entry is fatal.
const Layer* OwnerOf(const MemoryOwnership& ownership, const Layer& layer) {
  auto it = ownership.find(&layer);
  KORVEX_CHECK(it != ownership.end());
  return it->second;
}

// The layer whose buffers a layer's graphs are built over.
const Layer& SourceOfGraphs(const Layer& layer) {
  // Input-like kinds, and scalar ops of source kind, are built over their own distribution. Any
  // other layer uses its first input: with inputs A and B, A's distribution is taken and B has no
  // say.
  switch (layer.kind()) {
    case k::kInput:
    case k::kConstant:
    case k::kInputShard:
    case k::kInterDieInput:
      return layer;
    default:
      break;
  }
  if (layer.kind() == k::kScalarOp && layer.IsSourceKind()) return layer;
  KORVEX_CHECK(!layer.inputs().empty());
  return *layer.inputs().front();
}

// Adds `base` once to every operand of `node` in `slots` that holds the
// object; the node must hold it at least once.
void ShiftOperands(std::vector<NodeOperand>& slots, int32_t object_id,
                   int32_t base) {
  // A node may hold the object in several slots, as when a tensor is added to itself, and one call
  // shifts them all. Callers must therefore call once per node and slot list.
  bool found = false;
  for (NodeOperand& slot : slots) {
    if (slot.object == nullptr || slot.object->id() != object_id) continue;
    KORVEX_CHECK(slot.object->IsValid());
    slot.loops.base += base;
    found = true;
  }
  KORVEX_CHECK(found);
}

}  // namespace

absl::Status CheckLayerGraphSources(
    const absl::flat_hash_map<const Layer*, model::TensorDistribution>&
        distributions,
    const ModelCompileState& state, const LayerSourceCheck& check) {
  for (const Layer* layer : state.layers()) {
    auto source = distributions.find(&SourceOfGraphs(*layer));
    KORVEX_CHECK(source != distributions.end());
    if (absl::Status status = check(*layer, source->second, state);
        !status.ok()) {
      return status;
    }
  }
  return absl::OkStatus();
}

void PopulateLayerGraphs(
    const MemoryOwnership& ownership,
    const absl::flat_hash_map<const Layer*, model::TensorDistribution>&
        distributions,
    ModelCompileState& state, const LayerGraphBuilder& build) {
  if (VerboseEnabled(2)) {
    for (const Layer* layer : state.layers()) {
      KORVEX_VLOG(2) << absl::StrFormat(
          "Layer %s: %s", layer->name(),
          model::DistributionToString(
              state.Record(*layer).output_distribution));
    }
  }
  // Must hold every layer's id before the first graph is built, since a builder gets the ids of
  // its inputs as well as its own. On a new state with layers A, B and C, where A holds B's
  // output, the first pass gives A 0 and C 1, the second gives B 0.
  absl::flat_hash_map<const Layer*, int32_t> output_ids;
  for (const Layer* layer : state.layers()) {
    if (OwnerOf(ownership, *layer) != layer) continue;
    const int32_t id = state.IssueAllocationId();
    // Records the layer and kind that AllocationBlockName reads back. Only owners are recorded, so
    // a shared id resolves to the owner's block.
    state.MapNarrowAllocationId(id, *layer,
                                NarrowMemoryBufferKind::kLayerOutputBuffer);
    output_ids[layer] = id;
  }
  // A pass of its own, because an owner may come after the layers that share its buffer.
  for (const Layer* layer : state.layers()) {
    const Layer* owner = OwnerOf(ownership, *layer);
    if (owner == layer) continue;
    auto it = output_ids.find(owner);
    KORVEX_CHECK(it != output_ids.end());
    const int32_t id = it->second;
    output_ids[layer] = id;
  }
  for (const Layer* layer : state.layers()) {
    ScopedErrorLayer in_layer(layer->name());
    // Follows the order of the layer's inputs; an input used twice appears twice.
    std::vector<int32_t> input_ids;
    for (const Layer* input : layer->inputs()) {
      auto it = output_ids.find(input);
      KORVEX_CHECK(it != output_ids.end());
      input_ids.push_back(it->second);
    }
    auto source = distributions.find(&SourceOfGraphs(*layer));
    KORVEX_CHECK(source != distributions.end());
    for (auto& graph : build(*layer, source->second, input_ids,
                             output_ids.at(layer), state)) {
      state.AddLayerGraph(*layer, std::move(graph));
    }
  }
  KORVEX_VLOG(3) << PrintLayerList(state);
}

std::string AllocationBlockName(const ModelCompileState& state,
                                const MemoryOwnership& ownership, int32_t id) {
  const NarrowAllocation& entry = state.EntryById(id);
  if (entry.kind == NarrowMemoryBufferKind::kLayerOutputBuffer) {
    return OwnerOf(ownership, *entry.layer)->name();
  }
  return LayerBufferId(entry.layer->name(), entry.kind);
}

void ApplyAllocationResults(const NarrowMemoryPlan& planner,
                            ModelCompileState& state) {
  // Operand bases are added to, not replaced, so a second run over the same graphs would add each
  // block's base again.
  for (const Layer* layer : state.layers()) {
    for (auto& graph : state.Record(*layer).graphs) {
      const ObjectAccessMap writers = TensorGraphObjectWriters(*graph);
      const ObjectAccessMap readers = TensorGraphObjectReaders(*graph);
      for (const auto& object : graph->objects()) {
        // Objects without an id keep the location and operand bases they already have.
        if (!object->allocation_id.has_value()) continue;
        const int32_t id = *object->allocation_id;
        MemoryLocation& location = object->location;
        KORVEX_CHECK(location.tile.has_value());
        const auto [row, column] = *location.tile;
        model::Interval addresses;
        if (location.memory_type == kNarrowMemoryType) {
          const model::MemoryBuffer& buffer =
              state.NarrowBufferForTile(id, row, column);
          // With rows of 32 bytes, 3 planned rows and start row 2, the size is 96, the base 64 and
          // the last address 159. The start row comes from the tile's buffer, the row count from
          // the planner, where UpdateMemoryBlocks can change it.
          const int32_t width = buffer.row_width;
          const int32_t rows =
              planner
                  .FindBuffer(AllocationBlockName(
                      state, planner.memory_ownership_map(), id))
                  .rows;
          const int32_t size = width * rows;
          KORVEX_CHECK(size >= 1);
          const int32_t base = buffer.StartRow() * width;
          addresses = {base, base + size - 1};
        } else if (location.memory_type == kWideMoveMemoryType ||
                   location.memory_type == kWideComputeMemoryType) {
          const model::TensorMemoryBuffer& buffer =
              state.WideBufferForTile(id, row, column);
          int32_t computes = 0, others = 0;
          for (const ObjectAccessMap* access : {&writers, &readers}) {
            for (int32_t node : access->at(object->id())) {
              graph->NodeById(node).IsCompute() ? ++computes : ++others;
            }
          }
          // Computes and moves count wide addresses in different units, so an object used by both
          // has no single base. One that no node uses has no unit at all. Both cases are fatal.
          KORVEX_CHECK(computes == 0 || others == 0);
          KORVEX_CHECK(computes + others > 0);
          const int32_t unit =
              computes > 0 ? buffer.line_bytes : buffer.row_width;
          // For start row 2, line_bytes 64 and row_width 256, the base is 128 for computes and 512
          // for moves.
          const int32_t base = buffer.StartRow() * unit;
          addresses = {base, base + buffer.RequiredRows() * unit - 1};
        } else {
          Fatal(absl::StrFormat("allocation id %d in memory type %d", id,
                                location.memory_type));
        }
        KORVEX_VLOG(5) << absl::StrFormat(
            "  Assigning alloc id %d address %s to object %s", id,
            model::IntervalToString(addresses), object->ToString());
        location.address = addresses.first;
        location.size = static_cast<int32_t>(addresses.size());
        // A node can be listed more than once for an object it holds in several slots, and
        // ShiftOperands already covers them all. Without the set, a base of 64 could be added
        // twice and give 128.
        absl::flat_hash_set<int32_t> shifted;
        for (int32_t node : readers.at(object->id())) {
          if (shifted.insert(node).second) {
            ShiftOperands(graph->NodeById(node).inputs, object->id(),
                          addresses.first);
          }
        }
        // A node that both reads and writes the object still needs its outputs shifted after its
        // inputs, so the set starts empty again.
        shifted.clear();
        for (int32_t node : writers.at(object->id())) {
          if (shifted.insert(node).second) {
            ShiftOperands(graph->NodeById(node).outputs, object->id(),
                          addresses.first);
          }
        }
      }
      KORVEX_VLOG(5) << "  After applying allocation results: ";
      LogTensorGraph(*graph, 5);
      // Comes after the object loop, when every object with an id has its final address.
      CheckAllocationConsistency(*graph);
    }
  }
}

}  // namespace korvex::tiles
