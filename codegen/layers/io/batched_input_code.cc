#include "codegen/layers/io/batched_input_code.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/core/scalar_tile_graphs.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/io/multi_infeed_input.h"
#include "codegen/layers/io/zero_pad_parameter.h"
#include "codegen/transfers/host_dma.h"
#include "codegen/transfers/parameter_dma.h"
#include "codegen/transfers/relocation.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "program/instruction_operands.h"
#include "program/instruction_scheduler.h"
#include "program/io_instruction_grouping.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"
#include "tiles/lowering/post_processing.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/movement_graphs/host_graphs.h"

namespace korvex::codegen {
namespace {

bool HasWideBuffer(const TileInfo& tile, WideMemoryBufferKind kind) {
  const auto found = tile.wide_buffers.find(kind);
  return found != tile.wide_buffers.end() && !found->second.empty() &&
         found->second.front().has_address();
}

// The table the tiles' copies out of their input buffers read, when the
// layer's copies read one: the zero-pad parameter for z bytes packed into
// words, else the one-hot table of the activation slicing.
std::optional<WideMemoryBufferKind> CopyTable(const ModelCodeGenerator& context,
                                              const Layer& layer) {
  if (SourceHoldsZWords(context, layer)) {
    return WideMemoryBufferKind::kZeroPadParameter;
  }
  if (IsSpatialSource(layer)) return WideMemoryBufferKind::kOneHot;
  return std::nullopt;
}

absl::Status EmitSourceDma(ModelCodeGenerator& context, const Layer& layer,
                           int32_t size) {
  if (layer.kind() != layer_kind::kConstant) {
    return EmitHostDma(context, HostTable::kInputs, size,
                       layer.InputTensorName(), 0, layer.name(), std::nullopt);
  }
  const std::string variant = tiles::ParameterVariantName(
      layer, context.config(), context.compiler_options(),
      context.compile_target());
  return EmitParameterDma(
      context, layer.name(),
      context.parameter_stream_names().Offset(variant, size), size);
}

}  // namespace

bool BatchedInputCodeCovers(const ModelCodeGenerator& context,
                            const Layer& layer,
                            const LayerTileInfo& tile_info) {
  const std::optional<WideMemoryBufferKind> table = CopyTable(context, layer);
  if (tile_info.rows.empty() || tile_info.rows.front().empty()) return false;
  if (table == WideMemoryBufferKind::kZeroPadParameter) {
    // Each tile stages its row one narrow word per pixel, which the
    // stream's entries fill with whole pixels only when a pixel's bytes
    // divide the word. Pixels of three bytes would straddle the entries,
    // and pixels wider than a word, not filling whole words, end in a
    // partial word that narrow writes cannot repeat under two loops. No
    // other staging fits either: rows staged packed leave the copy reading
    // pixels from mid-word, and a pixel's closing bytes moved on their own
    // are read from mid-word of the stream, which neither memory's access
    // widths allow; such a source stays on the CPU.
    const int64_t pixel_bytes = model::RangeSize(layer.InputShape(0).z) *
                                LayerOutputElementBytes(layer);
    if (tiles::NarrowWordBytes(context.config()) % pixel_bytes != 0) {
      return false;
    }
    // Every tile's narrow block is written by mesh receives within their
    // reach, and copied into its wide buffer.
    for (const std::vector<TileInfo>& row : tile_info.rows) {
      for (const TileInfo& tile : row) {
        if (tile.narrow_buffers.count(
                NarrowMemoryBufferKind::kZeroPadParameter) == 0) {
          return false;
        }
      }
    }
    if (!ZeroPadParameterWritesFit(context, tile_info)) return false;
    // Each pixel lands as one whole word, so the layer's region must hold
    // its channels padded to a word; a source read only by layers that
    // take unaligned channels (a broadcast along z) keeps its bare depth.
    model::IndexRange word_depth = layer.output_region().z;
    model::RangePadToMultiple(&word_depth,
                              tiles::NarrowWordBytes(context.config()) /
                                  LayerOutputElementBytes(layer));
    if (model::RangeSize(word_depth) !=
        model::RangeSize(layer.output_region().z)) {
      return false;
    }
    // The tiles stage their rows one narrow word per pixel.
    const ChipConfig& config = context.config();
    const int32_t host_word = config.host_interface().transfer_width_bits() / 8;
    const int32_t narrow_word = tiles::NarrowWordBytes(config);
    const tiles::MemoryWordBytes word_bytes = [=](int32_t memory_type) {
      return memory_type == tiles::kHostInputMemory ||
                     memory_type == tiles::kHostConstantMemory
                 ? host_word
                 : narrow_word;
    };
    if (!tiles::InputBuffersHoldTheirRows(layer, config, word_bytes,
                                          tile_info)) {
      return false;
    }
  } else if (table.has_value() &&
             tile_info.rows.front().front().narrow_buffers.count(
                 NarrowMemoryBufferKind::kOneHot) == 0) {
    // The one-hot rows are written through the first tile's narrow table.
    return false;
  }
  // Tile rows holding data: each takes its own piece of the host tensor,
  // rows of every batch as the host's transfer steps bring them in.
  bool any_data = false;
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      // The copies' bases are read for every tile of the grid.
      if (table.has_value() && !HasWideBuffer(tile, *table)) return false;
      if (tile.output_buffer.slice().box.empty()) continue;
      any_data = true;
      if (!tile.output_buffer.has_address() ||
          !HasWideBuffer(tile,
                         WideMemoryBufferKind::kInputStreamDoubleBuffered) ||
          (table.has_value() && (tile.input_buffers.empty() ||
                                 !tile.input_buffers.front().has_address()))) {
        return false;
      }
    }
  }
  return any_data;
}

absl::Status EmitBatchedInputCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info) {
  const ChipConfig& config = context.config();
  std::unique_ptr<tiles::TensorGraph> graph = tiles::BuildInputRedistribution(
      layer, config, ScalarAndTileWordBytes(context), tile_info);
  if (!tiles::LowerTensorGraphAndCheck(config, graph.get()).ok()) {
    return CompilerInternalError();
  }
  tiles::PostProcessTensorGraph(config, *graph);

  program::TileBaseGrid bases;
  if (const std::optional<WideMemoryBufferKind> table =
          CopyTable(context, layer)) {
    bases = DistributionFromTileInfo(tile_info, *table).memory_offsets;
  }
  absl::StatusOr<std::vector<isa::InstructionProto>> scheduled =
      program::ScheduleInstructions(*graph, /*moves_only=*/true, bases,
                                    &context.sync_flags(),
                                    &context.vc_manager());
  if (IsLayerRefusal(scheduled.status())) return scheduled.status();
  if (!scheduled.ok() ||
      !program::BuildInstructionOperands(&config, context.system(), *scheduled)
           .ok()) {
    return CompilerInternalError();
  }

  AppendEmptyProgram(context);
  // The whole tensor comes in by one DMA: what the host object's
  // traversal walks outside the host-transfer loop.
  const tiles::TensorGraphNode* move = FirstMove(*graph);
  KORVEX_CHECK(move != nullptr && !move->inputs.empty());
  const tiles::NodeOperand& from = move->inputs.front();
  KORVEX_CHECK(from.object->location.memory_type == tiles::kHostInputMemory ||
               from.object->location.memory_type == tiles::kHostConstantMemory);
  if (!EmitSourceDma(context, layer, HostTransferBytes(from.loops)).ok()) {
    return CompilerInternalError();
  }

  program::GroupInputLayerInstructions(*scheduled);
  for (const isa::InstructionProto& instruction : *scheduled) {
    CheckInstruction(context, instruction);
  }
  if (!EmitFullFence(context, false).ok()) return CompilerInternalError();
  return RelocateConcatenationInput(context, layer, tile_info, {});
}

}  // namespace korvex::codegen
