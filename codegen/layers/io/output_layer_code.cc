#include "codegen/layers/io/output_layer_code.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "codegen/core/fences.h"
#include "codegen/core/program_merging.h"
#include "codegen/core/programs.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/io/output_transfers.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/host_dma.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/tensor_movement_code_generator.h"
#include "isa/instruction_queries.h"
#include "loops/buffers/access_widths.h"
#include "model/graph/domain_queries.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/movement_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "program/instruction_operands.h"
#include "program/instruction_scheduler.h"
#include "program/io_instruction_grouping.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/lowering/post_processing.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/tensor_graph/object_helpers.h"
#include "tiles/tensor_graph/tensor_graph.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The host-address table of model outputs.
constexpr int32_t kOutputTable = 3;
// Memory types of the way out: the host buffer, and the host's side of a
// transfer through the ring (relayed, or straight on mesh chips).
constexpr int32_t kHostMemory = tiles::kHostInputMemory;
constexpr int32_t kRingStaging = tiles::kRelayMemoryType;
constexpr int32_t kTileWide = tiles::kWideMoveMemoryType;
constexpr int32_t kTileNarrow = tiles::kNarrowMemoryType;
constexpr int32_t kHostSide = tiles::kRingMemoryType;
// The host interface's chip-to-host transfer.
constexpr int32_t kToHost = 3;

// Whether the ring road's narrow-to-staging copies can read every tile's
// piece: the last narrow row of the piece's allocation must lie within the
// emitter's row limit (a byte-addressed stream reaches the same last byte).
// Pieces the memory plan puts higher keep the output on the CPU instead of
// failing the copy.
bool PiecesWithinNarrowReach(const ModelCodeGenerator& context,
                             const LayerTileInfo& tiles) {
  if (context.config().interconnect().mesh_enabled()) return true;
  const int64_t limit =
      context.instruction_emitter().operand_builder().NarrowMemoryLimit(false);
  const int64_t row_width =
      context.config().tile_config().narrow_memory_row_bytes();
  KORVEX_CHECK(row_width > 0);
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      const model::MemoryBuffer& piece = tile.output_buffer;
      if (piece.slice().box.empty() || !piece.has_address()) continue;
      const int64_t last_byte =
          int64_t{piece.address()} + piece.RequiredBytes() - 1;
      if (last_byte / row_width > limit) {
        return false;
      }
    }
  }
  return true;
}

bool IsPacked(const ModelCodeGenerator& context, const Layer& layer) {
  const auto& fits = context.compile_target().output_layer_fits();
  const auto found = fits.find(&layer);
  if (found == fits.end()) return false;
  return found->second.first_answer == 2 && found->second.second_answer == 2 &&
         found->second.mode == 2;
}

model::Region SizedRegion(const model::MemoryBuffer& buffer) {
  return model::MakeRegionInLayout(buffer.slice(), buffer.allocated());
}

// One tile's way out as scheduled instructions, appended to `out`.
absl::Status TileWayOut(ModelCodeGenerator& context, const Layer& layer,
                        const TileInfo& tile, const model::MemoryBuffer& source,
                        int32_t element_bytes, bool z_padding,
                        std::vector<isa::InstructionProto>& out) {
  const bool direct = context.config().interconnect().mesh_enabled();
  if (!direct && z_padding) {
    return absl::UnimplementedError(
        "Removing Z padding in Veltran 1.0 is not supported.");
  }
  tiles::TransferTensorGraph graph(
      absl::StrFormat("%s::tile%d%d", layer.name(), tile.y, tile.x));
  const model::Region region = SizedRegion(source);
  tiles::MemoryLocation on_tile;
  on_tile.tile = TileCoord{tile.y, tile.x};
  on_tile.memory_type = kTileNarrow;
  on_tile.address = source.address();
  on_tile.size = source.RequiredBytes();
  const int32_t source_id =
      graph.AddObject(element_bytes, region, on_tile)->id();
  const model::Region dense =
      tiles::WithBox(tiles::RangesOnly(region), model::MakeStridedBox(region));
  if (!direct) {
    const model::TensorMemoryBuffer& staging =
        WideBuffer(tile, WideMemoryBufferKind::kRingDoubleBuffered);
    tiles::MemoryLocation wide;
    wide.tile = on_tile.tile;
    wide.memory_type = kTileWide;
    // Wide buffers are placed by row.
    wide.address = staging.StartRow() * staging.row_width;
    wide.size = staging.RequiredRows() * staging.row_width;
    tiles::BuildTileMoveNode(graph, source_id, dense, wide);
    tiles::MemoryLocation ring;
    ring.memory_type = kRingStaging;
    tiles::CloneValidObject(graph, tiles::LastObjectId(graph), ring);
  } else if (z_padding) {
    const model::MemoryBuffer& padded =
        NarrowBuffer(tile, NarrowMemoryBufferKind::kOutputDoubleBuffer);
    tiles::MemoryLocation narrow = on_tile;
    narrow.address = padded.address();
    narrow.size = padded.RequiredBytes();
    tiles::BuildTileMoveNode(graph, source_id, dense, narrow);
    tiles::MemoryLocation side;
    side.memory_type = kHostSide;
    tiles::CloneValidObject(graph, tiles::LastObjectId(graph), side);
  } else {
    tiles::MemoryLocation side;
    side.memory_type = kHostSide;
    tiles::BuildTileMoveNode(graph, source_id, dense, side);
  }
  // The host side holds the pieces one after the other, each dense.
  tiles::MemoryLocation host;
  host.memory_type = kHostMemory;
  tiles::CloneValidObject(graph, tiles::LastObjectId(graph), host);
  KORVEX_RETURN_IF_ERROR(
      tiles::LowerTensorGraphAndCheck(context.config(), &graph));
  tiles::PostProcessTensorGraph(context.config(), graph);
  KORVEX_ASSIGN_OR_RETURN(std::vector<isa::InstructionProto> scheduled,
                          program::ScheduleInstructions(
                              graph, /*moves_only=*/true, {},
                              &context.sync_flags(), &context.vc_manager()));
  for (isa::InstructionProto& instruction : scheduled) {
    out.push_back(std::move(instruction));
  }
  return absl::OkStatus();
}

// Every tile's output piece moved into the merge buffers, which hold the
// output as the way out takes it; the fence lets the moves land first.
absl::Status MergeTileOutputs(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tile_info) {
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  if (movement == nullptr) return CompilerInternalError();
  const auto record = [&tile_info](const TileCoord& tile) -> const TileInfo& {
    return tile_info.rows.at(tile.first).at(tile.second);
  };
  KORVEX_RETURN_IF_ERROR(movement->EmitUnicast(
      layer.name(), tile_info,
      [&](const TileCoord& tile) { return record(tile).output_buffer; },
      [&](const TileCoord& tile) {
        return NarrowBuffer(record(tile),
                            NarrowMemoryBufferKind::kMergeOutputBuffer);
      },
      [](const model::MemoryBuffer&, const TileInfo&, isa::InstructionProto&,
         std::vector<isa::InstructionProto>&) { return absl::OkStatus(); },
      context.current_program()));
  return EmitFence(context, 0, 0, 0, 0, false, true);
}

// The producers whose result their generator leaves in a scalar output
// buffer of their own, which lives until the output has read it. (A
// scalar-core classifier overwrites its input's buffer, which ends with
// the classifier.)
bool LeavesScalarOutputBuffer(const Layer& producer) {
  return producer.kind() == k::kTopK || producer.kind() == k::kMultinomial ||
         producer.kind() == k::kScalarOp;
}

// The producer's scalar output buffer to the host, once per thread into
// that thread's output address, each thread in a program of its own
// folded back into the programs before; a TOP_K's rows are split evenly
// among the threads. INTERNAL "Compiler internal error." when the buffer
// is not there or a TOP_K's rows do not split evenly.
absl::Status EmitScalarProducerOutput(ModelCodeGenerator& context,
                                      const Layer& layer) {
  const Layer& producer = *FollowInputChain(layer, 0);
  emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  const std::string name = emit::ScalarMemoryAllocator::BufferName(
      producer, emit::ScalarBufferKind::kOutput);
  if (!memory.Contains(name)) return CompilerInternalError();
  const model::ScalarMemoryBuffer buffer = memory.Find(name);
  const int32_t threads =
      context.parallelism().groups_x() * context.parallelism().groups_y();
  const bool split = producer.kind() == k::kTopK;
  const int32_t rows = buffer.RowCount();
  if (split && rows % threads != 0) return CompilerInternalError();
  for (int32_t i = 0; i < threads; ++i) {
    AppendEmptyProgram(context);
    const model::ScalarMemoryBuffer part =
        split ? model::InitPartialMemoryBuffer(buffer, i * (rows / threads),
                                               rows / threads)
              : buffer;
    KORVEX_RETURN_IF_ERROR(
        EmitOutputPaddingTransfer(context, layer, kOutputTable, part, i)
            .status());
  }
  MergeThreadPrograms(context);
  return absl::OkStatus();
}

}  // namespace

bool OutputOpensWithFence(const ModelCodeGenerator& context,
                          const Layer& layer) {
  KORVEX_CHECK(layer.inputs().size() == 1);
  const Layer* producer = layer.inputs()[0];
  if (producer->kind() != k::kTensorMovement) return true;
  const std::vector<tiles::LayerTiles>& records =
      context.compile_target().layer_tile_infos();
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i].layer == &layer) return records[i - 1].layer != producer;
  }
  return true;
}

bool TakesTileOutputRoad(const ModelCodeGenerator& context,
                         const Layer& layer) {
  if (IsFedByControlOrScalarLayer(layer) || layer.kind() != k::kOutput) {
    return false;
  }
  return context.compiler_options().use_flexible_partitioner() ||
         model::RangeSize(layer.output_region().batch) > 1;
}

bool OutputCodeCovers(const ModelCodeGenerator& context, const Layer& layer) {
  if (IsFedByControlOrScalarLayer(layer)) {
    return layer.inputs().size() == 1 &&
           LeavesScalarOutputBuffer(*FollowInputChain(layer, 0));
  }
  if (TakesTileOutputRoad(context, layer)) return true;
  const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
  const bool no_records = tiles.rows.empty() || tiles.rows[0].empty();
  const auto keeps = [&](NarrowMemoryBufferKind kind) {
    return !no_records && tiles.rows[0][0].narrow_buffers.count(kind) > 0;
  };
  // The scalar road: tile-produced outputs sent from narrow memory.
  if (no_records || !NeedsTensorOutput(layer) ||
      !PiecesWithinNarrowReach(context, tiles)) {
    return false;
  }
  const bool merged = keeps(NarrowMemoryBufferKind::kMergeOutputBuffer);
  const bool halves = keeps(NarrowMemoryBufferKind::kOutputDoubleBuffer);
  if (!merged && !halves) return true;
  // A merged or double-buffered output is laid out on its way out only on
  // the aligned road; its merge moves the pieces tile to tile, and its
  // halves are filled by the staged narrow-to-narrow copies.
  const emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  return movement != nullptr &&
         OutputUsesAlignedRelayout(context, layer, tiles) &&
         (!merged || movement->CanEmitUnicast(tiles)) &&
         (!halves || context.config().tile_config().narrow_to_narrow_variant());
}

std::vector<OutputDma> PlanOutputDmas(const std::vector<int32_t>& tile_bytes,
                                      bool misaligned, int32_t alignment,
                                      int32_t lane_count) {
  KORVEX_CHECK(model::IsPowerOfTwo(alignment) &&
               model::IsPowerOfTwo(lane_count));
  std::vector<OutputDma> dmas;
  if (!misaligned) {
    int64_t total = 0;
    for (int32_t bytes : tile_bytes) total += tiles::RoundUp(bytes, alignment);
    KORVEX_CHECK(total >= 1);
    dmas.push_back({0, static_cast<int32_t>(total)});
    return dmas;
  }
  int64_t offset = 0;
  for (int32_t bytes : tile_bytes) {
    const int32_t size = tiles::RoundUp(bytes, alignment);
    KORVEX_CHECK(size >= 1);
    dmas.push_back({offset, size});
    offset += tiles::RoundUp(bytes, lane_count);
  }
  return dmas;
}

absl::Status EmitTileOutputCode(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tile_info) {
  KORVEX_CHECK(layer.inputs().size() == 1);
  if (OutputOpensWithFence(context, layer) &&
      !AppendPipelineFence(context, true).ok()) {
    return CompilerInternalError();
  }
  const TileInfo& first = tile_info.rows.at(0).at(0);
  const bool merged = first.narrow_buffers.count(
                          NarrowMemoryBufferKind::kMergeOutputBuffer) > 0;
  if (merged) {
    KORVEX_RETURN_IF_ERROR(MergeTileOutputs(context, layer, tile_info));
  }
  const tiles::AccessWidthTable widths = MemoryAccessTable(context);
  const int32_t alignment = widths.AccessSize(kHostMemory);
  KORVEX_CHECK(model::IsPowerOfTwo(alignment));
  const int32_t e = LayerOutputElementBytes(layer);
  const bool z_padding = first.narrow_buffers.count(
                             NarrowMemoryBufferKind::kOutputDoubleBuffer) > 0;
  const bool packed = IsPacked(context, layer);

  // Thread 0's tiles that hold part of the way out, row-major: after a
  // merge, the pieces of the merge buffers.
  const auto source_of = [merged](const TileInfo& tile) {
    return merged
               ? NarrowBuffer(tile, NarrowMemoryBufferKind::kMergeOutputBuffer)
               : tile.output_buffer;
  };
  const Parallelism& threads = context.parallelism();
  std::vector<const TileInfo*> holders;
  for (int32_t j = 0; j < threads.group_tile_rows(); ++j) {
    for (int32_t i = 0; i < threads.group_tile_columns(); ++i) {
      const TileInfo& tile = tile_info.rows.at(j).at(i);
      if (model::Volume(source_of(tile).slice().box) > 0) {
        holders.push_back(&tile);
      }
    }
  }
  KORVEX_CHECK(!holders.empty());
  std::vector<isa::InstructionProto> out;
  std::vector<int32_t> tile_bytes;
  bool misaligned = false;
  for (const TileInfo* tile : holders) {
    const model::MemoryBuffer& source = source_of(*tile);
    const int32_t bytes =
        static_cast<int32_t>(model::Volume(source.slice().box)) * e;
    if (packed && tile != holders.back() && bytes % alignment != 0) {
      misaligned = true;
    }
    KORVEX_RETURN_IF_ERROR(
        TileWayOut(context, layer, *tile, source, e, z_padding, out));
    tile_bytes.push_back(bytes);
  }
  KORVEX_RETURN_IF_ERROR(program::BuildInstructionOperands(
      &context.config(), context.system(), out));
  // Through the ring the moves issue kind by kind: every tile's copy into
  // its staging rows, then the sends, then the scalar core's receives.
  if (!context.config().interconnect().mesh_enabled()) {
    program::GroupOutputLayerInstructions(out);
  }

  const int32_t offset =
      OutputShardByteSize(layer, std::nullopt) -
      OutputShardByteSize(layer, std::nullopt) % context.word_bytes_a();
  const RegisterPair output =
      LookupName(context, HostTable::kOutputs, layer.OutputTensorName(), 0);
  const std::vector<OutputDma> dmas =
      PlanOutputDmas(tile_bytes, misaligned, alignment, context.lane_count());
  if (misaligned) {
    KORVEX_CHECK(static_cast<int32_t>(dmas.size()) <=
                 context.config().host_interface().tile_split_limit());
  }
  RegisterPair address = AllocateRegisterPair(context.register_allocator());
  absl::Status status;
  for (const OutputDma& dma : dmas) {
    status = context.unsigned_code_generator()->AddImmediate(
        layer.name() + "::dma", address, output, offset + dma.offset, out);
    if (!status.ok()) break;
    status = context.hib_code_generator()->Dma(
        layer.name() + "::output_layer", kToHost, address, dma.bytes, out);
    if (!status.ok()) break;
  }
  FreeRegisterPair(context.register_allocator(), address);
  KORVEX_RETURN_IF_ERROR(status);
  for (isa::InstructionProto& instruction : out) {
    // The scheduler hands the ring's move to the host the tile enables of
    // the graph's tile; the scalar core runs it.
    if (!isa::InstructionIsTensorOp(instruction)) {
      instruction.clear_tile_enables();
    }
    CheckInstruction(context, instruction);
  }
  return InternalErrorUnlessOk(EmitLayerBarrier(context));
}

absl::Status EmitScalarOutputCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info,
                                  const OutputShardTransfers& shard_transfers) {
  if (layer.kind() != k::kOutput && layer.kind() != k::kOutputShard) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "Model output is not an explicit output layer: %s", layer.name()));
  }
  if (IsFedByControlOrScalarLayer(layer)) {
    return EmitScalarProducerOutput(context, layer);
  }
  return shard_transfers(context, layer, tile_info);
}

absl::Status GenerateOutputCode(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tile_info,
                                const OutputShardTransfers& shard_transfers) {
  if (TakesTileOutputRoad(context, layer)) {
    return EmitTileOutputCode(context, layer, tile_info);
  }
  return InternalErrorUnlessOk(
      EmitScalarOutputCode(context, layer, tile_info, shard_transfers));
}

}  // namespace korvex::codegen
