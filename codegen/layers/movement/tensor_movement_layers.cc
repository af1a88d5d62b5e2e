/*
 * Emits the instructions for a layer whose work is recorded as tensor graphs.
 * GenerateTensorMovementCode drives the sequence: it reads the graphs from the compile target's
 * record, runs the setup steps the layer needs, then hands the graphs in recorded order to a
 * callback that emits each one. Everything is appended to the context's current program, so the
 * order of calls decides which work a fence separates. The coverage check and the lookup of copy
 * bases share one test for local copies, so they agree on which layers need bases. The combine and
 * graph steps are passed in as callables, so either can be replaced without changing the sequence.
 */
#include "codegen/layers/movement/tensor_movement_layers.h"

#include <memory>
#include <utility>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/core/spline_coefficients.h"
#include "codegen/core/tensor_operation_program.h"
#include "codegen/layers/elementwise/elementwise_rescaling.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/interleave_moves.h"
#include "model/layers/layer_kinds.h"
#include "program/move_lowering.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The ring consumers a graph through the ring's local memory delivers to.
constexpr int32_t kRingConsumers[] = {0, 1};
// Narrow memory.
constexpr int32_t kNarrowMemory = 10;

using Graphs = std::vector<std::unique_ptr<tiles::TensorGraph>>;

// False for a graph without nodes as well as for one of dummy moves only; the generator treats
// both as fatal.
bool HasRealNode(const tiles::TensorGraph& graph) {
  for (const auto& node : graph.nodes()) {
    if (!node->IsDummyMove()) return true;
  }
  return false;
}

// Compares with every earlier graph, not just the previous one, and takes no account of fences
// already emitted: if b and c both read what a wrote, each of them gets its own fence. Index 0 has
// nothing before it and yields false.
bool DependsOnEarlier(const Graphs& graphs, size_t index) {
  for (size_t earlier = 0; earlier < index; ++earlier) {
    if (tiles::ComputeDataDependencies(*graphs[earlier], *graphs[index])) {
      return true;
    }
  }
  return false;
}

bool HasLocalCopy(const tiles::TensorGraph& graph) {
  for (const auto& node : graph.nodes()) {
    if (!node->IsMove()) continue;
    const tiles::TensorGraphMove& move = *node->AsMove();
    // Only the first input and first output are examined, and a move lacking either object is
    // passed over rather than dereferenced.
    if (!move.inputs.empty() && !move.outputs.empty() &&
        move.inputs[0].object != nullptr && move.outputs[0].object != nullptr &&
        move.inputs[0].object->location.memory_type == kNarrowMemory &&
        move.outputs[0].object->location.memory_type == kNarrowMemory) {
      return true;
    }
  }
  return false;
}

// Whether a graph copies inside one tile's narrow memory through the
// compute array (chips without the narrow-to-narrow DMA).
bool NeedsLocalCopyBases(const ModelCodeGenerator& context,
                         const Layer& layer) {
  if (context.config().tile_config().narrow_to_narrow_variant()) return false;
  for (const auto& graph : context.compile_target().Record(layer).graphs) {
    // A graph that touches memory type 11 never asks for bases, even if it also holds a
    // narrow-to-narrow move.
    if (tiles::HasMemoryType11Object(*graph)) continue;
    if (HasLocalCopy(*graph)) return true;
  }
  return false;
}

}  // namespace

bool IsAddOrSubtract(const Layer& layer) {
  if (layer.kind() != k::kVector) return false;
  const auto op = layer.layer_proto().vector().op();
  return op == model::VectorLayerParameters::ADD ||
         op == model::VectorLayerParameters::SUBTRACT;
}

bool TensorMovementHasItsBases(const ModelCodeGenerator& context,
                               const Layer& layer) {
  // The layer kind matters only past this point: a VECTOR layer whose graphs merely move data out
  // of narrow memory is still accepted.
  if (!NeedsLocalCopyBases(context, layer)) return true;
  if (layer.kind() != k::kTensorMovement) return false;
  // The bases are the tiles' one-hot tables.
  for (const auto& row : context.compile_target().TileInfoOf(layer).rows) {
    // One tile without an addressed table rejects the whole layer, because LocalCopyBases later
    // reads these addresses as the bases.
    for (const TileInfo& tile : row) {
      auto found = tile.wide_buffers.find(WideMemoryBufferKind::kOneHot);
      if (found == tile.wide_buffers.end() || found->second.empty() ||
          !found->second.front().has_address()) {
        return false;
      }
    }
  }
  return true;
}

program::TileBaseGrid LocalCopyBases(const ModelCodeGenerator& context,
                                     const Layer& layer,
                                     const LayerTileInfo& tiles) {
  // Only the local copies read them; other layers' copies are refused by
  // TensorMovementHasItsBases.
  if (layer.kind() != k::kTensorMovement ||
      !NeedsLocalCopyBases(context, layer)) {
    return {};
  }
  // The intervals include both ends, hence the minus one: a group of 2 by 4 tiles keeps rows 0 to
  // 1 and columns 0 to 3.
  const Parallelism& group = context.parallelism();
  return DistributionFromTileInfo(tiles, WideMemoryBufferKind::kOneHot)
      .memory_offsets.Restrict(model::Region2DFromIntervals(
          model::Interval{0, group.group_tile_rows() - 1},
          model::Interval{0, group.group_tile_columns() - 1}));
}

absl::Status EmitTensorGraphProgram(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const tiles::TensorGraph& graph,
                                    bool moves_only,
                                    const program::TileBaseGrid& bases) {
  return EmitTensorOperationProgram(context, layer, graph, moves_only,
                                    kRingConsumers, bases);
}

absl::Status GenerateTensorMovementCode(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const VectorOperandCombine& combine,
    const TensorGraphProgram& graph_program) {
  // Lands in the program that was current on entry, since the layer's own program is appended only
  // further down.
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  // The first tile decides for the whole grid; the emptiness checks must come first so that
  // indexing it is valid.
  if (!tiles.rows.empty() && !tiles.rows[0].empty() &&
      tiles.rows[0][0].narrow_buffers.count(NarrowMemoryBufferKind::kOneHot) >
          0) {
    KORVEX_RETURN_IF_ERROR(EmitOneHotRows(context, layer.name(), tiles));
    // The opening fence precedes the one-hot fill, so the fill needs this one before anything
    // reads the rows.
    KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  }
  const Graphs& graphs = context.compile_target().Record(layer).graphs;
  // Leaving before the append keeps a layer without graphs from gaining an empty program.
  if (graphs.empty()) return absl::OkStatus();

  AppendEmptyProgram(context);
  if (layer.HasSplineActivation()) {
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(EmitSplineCoefficients(context, layer, tiles)));
  }
  // Must precede the graph loop; the combine passed by GenerateTensorGraphLayerCode ends in a full
  // fence, which separates its writes from the graphs.
  if (IsAddOrSubtract(layer)) {
    KORVEX_RETURN_IF_ERROR(combine(context, layer, tiles));
  }
  const bool moves_only = layer.kind() != k::kVector;
  const program::TileBaseGrid bases = LocalCopyBases(context, layer, tiles);
  for (size_t g = 0; g < graphs.size(); ++g) {
    const tiles::TensorGraph& graph = *graphs[g];
    KORVEX_CHECK(HasRealNode(graph));
    // With a moving address 0 to 64, b 128 to 192 and c 64 to 256, only c overlaps an earlier
    // output, so the order is a, b, fence, c and then the closing fence.
    if (DependsOnEarlier(graphs, g)) {
      KORVEX_RETURN_IF_ERROR(
          InternalErrorUnlessOk(EmitFullFence(context, false)));
    }
    KORVEX_VLOG(10) << layer.name() << ": program of " << graph.name();
    KORVEX_RETURN_IF_ERROR(
        graph_program(context, layer, graph, moves_only, bases));
  }
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  for (const auto& graph : graphs) {
    // The first match returns, so the global sync is emitted at most once however many graphs
    // qualify.
    if (!tiles::HasMemoryType11Object(*graph)) continue;
    return InternalErrorUnlessOk(EmitFenceAndGlobalSyncOnAllTiles(context));
  }
  return absl::OkStatus();
}

absl::Status VectorMovementCombine(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const RescalingConstantTransfers& constants) {
  KORVEX_CHECK(!tiles.rows.empty() && !tiles.rows[0].empty());
  // The operand order of this one tile fixes the swap for the constants of all tiles.
  const TileInfo& first = tiles.rows[0][0];
  KORVEX_CHECK(first.input_regions.has_value() &&
               first.input_regions->size() >= 2);
  const model::MemoryBuffer& a = (*first.input_regions)[0].buffer;
  const model::MemoryBuffer& b = (*first.input_regions)[1].buffer;
  KORVEX_CHECK(a.has_address() && b.has_address());
  // A work item's order is its buffer's address.
  const bool swap = a.address() > b.address();
  // Operands at 512 and 256 give a swap; 1024 and 2048, or equal addresses, do not. The returned
  // arrivals go to the copy below, which has to wait for the constants before using them.
  KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta arrived,
                          constants(context, layer, tiles, swap));
  KORVEX_RETURN_IF_ERROR(
      CopyRescalingConstantsToWide(context, layer, tiles, arrived));
  return InternalErrorUnlessOk(EmitFullFence(context, false));
}

absl::Status CombineWithRescalingConstants(ModelCodeGenerator& context,
                                           const Layer& layer,
                                           const LayerTileInfo& tiles) {
  return VectorMovementCombine(
      context, layer, tiles,
      [](ModelCodeGenerator& context, const Layer& layer,
         const LayerTileInfo& tiles,
         bool swap_scales) -> absl::StatusOr<tiles::SyncFlagDelta> {
        ElementWiseConstants constants = ElementWiseRescalingConstants(layer);
        // Exchanges the scales in a local copy only, leaving the additional constant as it is.
        if (swap_scales) std::swap(constants.scales[0], constants.scales[1]);
        return EmitRescalingConstantTransfers(
            context, layer, 2, constants.constant, tiles, constants);
      });
}

absl::Status GenerateTensorGraphLayerCode(ModelCodeGenerator& context,
                                          const Layer& layer,
                                          const LayerTileInfo& tiles) {
  return GenerateTensorMovementCode(context, layer, tiles,
                                    CombineWithRescalingConstants);
}

bool CoversTensorGraphLayer(const ModelCodeGenerator& context,
                            const Layer& layer) {
  // No layer kind is checked here, so the answer rests entirely on the local copies and their
  // bases.
  return TensorMovementHasItsBases(context, layer);
}

}  // namespace korvex::codegen
