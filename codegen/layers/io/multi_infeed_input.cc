/*
 * Decides whether a layer's host input can go straight over the ring into the tiles' output
 * buffers, and emits that infeed. The check walks the tiles in row order and compares each one's
 * piece with the whole tensor and with the piece before it. Emission builds a redistribution
 * graph, lowers and post-processes it, then reads the host transfer size off the graph's first
 * move. The host DMA of that size is emitted ahead of the scheduled moves, and a layer barrier
 * closes the sequence.
 */
#include "codegen/layers/io/multi_infeed_input.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/core/scalar_tile_graphs.h"
#include "codegen/transfers/host_dma.h"
#include "emit/instruction_list.h"
#include "model/layers/layer_data_types.h"
#include "model/shapes/memory_buffer.h"
#include "program/instruction_operands.h"
#include "program/instruction_scheduler.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/lowering/post_processing.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/movement_graphs/host_graphs.h"

namespace korvex::codegen {
namespace {

// The loop of a host transfer's traversal that one DMA covers.
constexpr int kHostTransferSlot = 6;
// All infeed pipelines of the scalar core.
constexpr int32_t kInfeedPipelines = 4;

bool SameIntervals(const model::TensorBox& a, const model::TensorBox& b) {
  for (int d = 0; d < 4; ++d) {
    const model::Interval& p = model::BoxInterval(a, d);
    const model::Interval& q = model::BoxInterval(b, d);
    if (p.first != q.first || p.last != q.last) return false;
  }
  return true;
}

// Whether `piece` is one run of the dense tensor `whole` (z innermost,
// then x, y, batch): past the first dimension it does not span, every
// outer one has a single index.
bool IsOneRun(const model::TensorBox& piece, const model::TensorBox& whole) {
  // With z 64, x 8, y 8 and batch 1 as the whole, a piece of full z and x and 2 lines of y passes,
  // since only batch lies beyond y. Cutting x to 4 as well fails, because y then has extent 2 past
  // a partial x.
  bool partial = false;
  for (int d = 0; d < 4; ++d) {
    const int64_t extent = model::Extent(model::BoxInterval(piece, d));
    if (partial && extent != 1) return false;
    if (extent != model::Extent(model::BoxInterval(whole, d))) partial = true;
  }
  return true;
}

}  // namespace

// Returns the first move in node order, or null when the graph has none. The graph keeps
// ownership, so the pointer must not outlive it.
const tiles::TensorGraphNode* FirstMove(const tiles::TensorGraph& graph) {
  for (const auto& node : graph.nodes()) {
    if (node->IsMove()) return node.get();
  }
  return nullptr;
}

// Takes the loops by value, so the caller's traversal stays as it was. Without a host transfer
// loop they come back unchanged.
tiles::TensorTraversalLoops DropLoopsInsideHostTransfer(
    tiles::TensorTraversalLoops loops) {
  const std::optional<int> transfer =
      loops.FindLoopWithAttribute(kHostTransferSlot);
  if (!transfer.has_value()) return loops;
  // Removing loop 0 shifts the rest down, so index 0 is the next inner loop on each pass and the
  // transfer loop ends up there.
  for (int n = 0; n < *transfer; ++n) {
    const tiles::Loop& inner = loops.At(0);
    KORVEX_CHECK(!inner.HasAttributes());
    // The start offset of an addressed loop moves into the base, or the remaining traversal would
    // begin at the wrong address.
    if (inner.addressed) loops.base += inner.begin;
    loops.RemoveLoop(0);
  }
  return loops;
}

int32_t HostTransferBytes(const tiles::TensorTraversalLoops& loops) {
  const tiles::TensorTraversalLoops host = DropLoopsInsideHostTransfer(loops);
  // An empty traversal moves nothing, and size() - 1 below needs at least one loop.
  if (host.size() == 0) return 0;
  return static_cast<int32_t>(
      model::Extent(host.ExtentFromLoop(host.size() - 1)));
}

bool MultiInfeedInputCovers(const ModelCodeGenerator& context,
                            const Layer& layer,
                            const LayerTileInfo& tile_info) {
  if (model::RegionSize(layer.InputShape(0)) !=
      model::RegionSize(layer.output_region())) {
    return false;
  }
  const model::TensorBox whole =
      model::RegionBoundingBox(layer.output_region());
  const int32_t ring_word = tiles::NarrowWordBytes(context.config());
  const int64_t z_bytes = model::RangeSize(layer.output_region().z) *
                          LayerOutputElementBytes(layer);
  // What the ring object before the tile holds: the whole tensor, then each
  // tile's piece as it is taken.
  model::TensorBox previous = whole;
  // Stays false when every tile's piece is empty, so such a layer is not covered.
  bool any = false;
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      const model::TensorBox& piece = tile.output_buffer.slice().box;
      if (model::Volume(piece) == 0) continue;
      any = true;
      if (tile.narrow_buffers.count(
              NarrowMemoryBufferKind::kHostInputDoubleBuffer) == 0 ||
          !tile.output_buffer.has_address() || !IsOneRun(piece, whole)) {
        return false;
      }
      // A piece straight from the ring into an aligned output buffer goes
      // on from the previous tile's, which must hold exactly it.
      if (tile.output_buffer.address() % ring_word == 0 &&
          z_bytes % ring_word == 0 && !SameIntervals(previous, piece)) {
        // As the walk starts from the whole tensor, an aligned first piece must be all of it:
        // halves of y, 0 to 3 and 4 to 7, are refused at the first tile.
        return false;
      }
      // Updated for unaligned pieces too, so a later aligned tile is compared with its nearest
      // non-empty predecessor.
      previous = piece;
    }
  }
  return any;
}

absl::Status EmitMultiInfeedInput(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info) {
  const ChipConfig& config = context.config();
  if (config.scalar_core().infeed_pipeline_count() > 1) {
    // The earlier infeeds drain before the ring takes this one.
    std::vector<isa::InstructionProto> token;
    KORVEX_RETURN_IF_ERROR(context.scalar_core_code_generator()->SyncToken(
        layer.name() + "::multi_infeed", kInfeedPipelines, token));
    for (const isa::InstructionProto& instruction : token) {
      CheckInstruction(context, instruction);
    }
  }
  std::unique_ptr<tiles::TensorGraph> graph = tiles::BuildInfeedRedistribution(
      layer, config, ScalarAndTileWordBytes(context), tile_info);
  KORVEX_RETURN_IF_ERROR(tiles::LowerTensorGraphAndCheck(config, graph.get()));
  tiles::PostProcessTensorGraph(config, *graph);

  const tiles::TensorGraphNode* move = FirstMove(*graph);
  KORVEX_CHECK(move != nullptr && !move->inputs.empty());
  const tiles::NodeOperand& from = move->inputs.front();
  // The DMA size below is only meaningful if the first move reads host input memory; any other
  // source ends in an internal error before the DMA is emitted.
  if (from.object->location.memory_type != tiles::kHostInputMemory) {
    return CompilerInternalError();
  }
  const int32_t size = HostTransferBytes(from.loops);
  KORVEX_RETURN_IF_ERROR(EmitHostDma(context, HostTable::kInputs, size,
                                     layer.InputTensorName(), 0, layer.name(),
                                     std::nullopt));

  // The scheduler works on the context's own sync flags and VC manager, passed by pointer, rather
  // than on fresh ones.
  KORVEX_ASSIGN_OR_RETURN(std::vector<isa::InstructionProto> scheduled,
                          program::ScheduleInstructions(
                              *graph, /*moves_only=*/true, {},
                              &context.sync_flags(), &context.vc_manager()));
  // Operands are filled into the scheduled list in place, so this has to precede the loop that
  // hands the instructions on.
  KORVEX_RETURN_IF_ERROR(
      program::BuildInstructionOperands(&config, context.system(), scheduled));
  for (isa::InstructionProto& instruction : scheduled) {
    emit::SetInstructionId(1, instruction);
    CheckInstruction(context, instruction);
  }
  return EmitLayerBarrier(context);
}

}  // namespace korvex::codegen
