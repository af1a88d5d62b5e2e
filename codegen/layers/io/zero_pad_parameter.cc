/*
 * Fills each tile's zero-padding parameter block and waits for the move that brings it to wide
 * memory. The block is first written row by row into narrow memory as immediate data, a row with a
 * single one for each lane and zeros after that, then a fence separates those writes from the
 * narrow-to-wide copy that reads them. Spatial sources that hold no z words get one-hot rows
 * instead, and both paths end in the same wait. A separate check tells whether the narrow rows lie
 * within the address range of the mesh writes.
 */
#include "codegen/layers/io/zero_pad_parameter.h"

#include <cstdint>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/interleave_moves.h"
#include "emit/instruction_list.h"
#include "isa/instruction_format.h"
#include "isa/isa_config_from_chip.h"
#include "loops/builders/split_builders.h"
#include "model/graph/source_buffer_queries.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Immediate-data writes take the direction towards the row above.
constexpr int32_t kImmediateDirection = 0;
// The narrow-to-wide pipeline.
constexpr uint32_t kNarrowWidePipelines = 32;

bool HasEmptyInterval(const model::TensorBox& box) {
  return model::Volume(box) == 0;
}

// The first source of the compile target that holds z words is this one.
bool IsFirstZWordSource(const ModelCodeGenerator& context, const Layer& layer) {
  // The target's layer order decides. The comparison is by pointer, so the layer passed in must be
  // the target's own object, not a copy.
  for (const Layer* source : context.compile_target().layers()) {
    if (!source->IsSourceKind() || !SourceHoldsZWords(context, *source)) {
      continue;
    }
    return source == &layer;
  }
  return false;
}

// Unit `k` (one row of the buffer's row width) of the flattened buffer.
model::MemoryBuffer BufferUnit(const model::MemoryBuffer& buffer, int32_t k) {
  model::TensorLayout row;
  row.box = {{0, buffer.row_width / buffer.element_bytes - 1},
             {0, 0},
             {0, 0},
             {0, 0},
             {0, 0}};
  // Unit k begins k row widths into the buffer: with a row width of 64, unit 3 starts at offset
  // 192, and 4-byte elements make its z range 0 to 15.
  model::MemoryBuffer unit =
      model::CopyMemoryBufferWithBox(buffer, k * buffer.row_width, row);
  unit.SetSlice(row);
  return unit;
}

absl::Status WriteRows(ModelCodeGenerator& context, const TileInfo& tile,
                       int32_t lanes) {
  const model::MemoryBuffer& buffer =
      NarrowBuffer(tile, NarrowMemoryBufferKind::kZeroPadParameter);
  // All of a tile's writes share this tag and differ only in group number, so write k of every
  // tile lands in group k.
  const program::GroupTag tag{{tile.y, tile.x}, 0};
  const emit::InstructionEmitter& emitter = context.instruction_emitter();
  // Mesh writes address narrow memory by row: each unit is one row.
  for (int32_t k = 0; k < lanes; ++k) {
    tiles::LoopNest nest;
    tiles::InitRowsFromBuffer(nest, BufferUnit(buffer, k), 1);
    // The first rows form an identity matrix over the lanes: with 4 lanes, row 2 is 0, 0, 1, 0.
    // Each row has its own data and so needs its own instruction.
    std::vector<uint8_t> pattern(lanes, 0);
    pattern[k] = 1;
    isa::InstructionProto instruction;
    KORVEX_RETURN_IF_ERROR(emitter.ForwardOrMesh("", kImmediateDirection, nest,
                                                 instruction, pattern, {}));
    context.instruction_groups().Add(k, tag, instruction);
  }
  const model::Interval rows = buffer.slice().box.x;
  // Rows past the identity part are cleared by one instruction that loops over them, as they share
  // the same data. With 4 lanes, x 0 to 3 needs none, while x 0 to 5 clears rows 4 and 5.
  if (rows.last >= lanes) {
    model::MemoryBuffer zeros = buffer;
    zeros.SetRange(1, {lanes, rows.last});
    tiles::LoopNest nest;
    tiles::InitRowsFromBuffer(nest, zeros, 1);
    const std::vector<uint8_t> zero(lanes, 0);
    isa::InstructionProto instruction;
    KORVEX_RETURN_IF_ERROR(emitter.ForwardOrMesh("", kImmediateDirection, nest,
                                                 instruction, zero, {}));
    // The zeros take the group after the last identity row.
    context.instruction_groups().Add(lanes, tag, instruction);
  }
  return absl::OkStatus();
}

absl::Status WriteZeroPadParameter(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tile_info) {
  const bool every_tile =
      context.compiler_options().zero_padding().pad_parameters();
  const int32_t lanes = context.lane_count();
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      // With pad_parameters set, tiles with an empty output are written too; otherwise they are
      // skipped, as EmitSourceImageZeroPadding skips them.
      if (!every_tile && HasEmptyInterval(tile.output_buffer.slice().box)) {
        continue;
      }
      if (!WriteRows(context, tile, lanes).ok()) {
        return CompilerInternalError();
      }
    }
  }
  // The order matters: the queued row writes must be in the program before the fence, and the
  // fence before the copy, or the copy could read narrow rows that are not yet written.
  FlushInstructionGroups(context);
  if (!EmitFence(context, 0, 0, 0, 0, false, true).ok()) {
    return CompilerInternalError();
  }
  // The explicit reference return type keeps the lambda from copying a TileInfo on each lookup.
  auto record = [&tile_info](const tiles::TileBankKey& key) -> const TileInfo& {
    return tile_info.rows.at(key.row).at(key.column);
  };
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta delta,
      context.narrow_wide_code_generator()->NarrowToWide(
          layer.name() + "::ZeroPadParameter",
          [&](const tiles::TileBankKey& key) {
            return ZeroPadNarrowSource(record(key), key);
          },
          std::nullopt,
          [&](const tiles::TileBankKey& key) {
            return WideBuffer(record(key),
                              WideMemoryBufferKind::kZeroPadParameter);
          },
          tiles::kInvalidLoopPosition, {}, {}, context.current_program()));
  // Records the copy's signals in the context; without this, later waits worked out from
  // sync_flags() would start from stale counts.
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

}  // namespace

bool ZeroPadParameterWritesFit(const ModelCodeGenerator& context,
                               const LayerTileInfo& tile_info) {
  const isa::InstructionFormat format(
      isa::IsaConfigFromChipConfig(context.config()));
  const int32_t width = format.OperandWidth(isa::kTileDmaMesh);
  // The highest address an operand of this width can hold: 17 bits reach 131071. Widths from 62 up
  // count as unlimited, which keeps the shift clear of the sign bit.
  const int64_t reach = width >= 62 ? INT64_MAX : (int64_t{1} << width) - 1;
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      const auto found =
          tile.narrow_buffers.find(NarrowMemoryBufferKind::kZeroPadParameter);
      // A tile without the buffer, or whose buffer has no address yet, puts no limit on the
      // answer.
      if (found == tile.narrow_buffers.end() || !found->second.has_address()) {
        continue;
      }
      const model::MemoryBuffer& buffer = found->second;
      // The address of the last byte, not one past it: 5 rows of 64 bytes at 4096 end at 4415.
      const int64_t end = int64_t{buffer.address()} +
                          int64_t{buffer.RequiredRows()} * buffer.row_width - 1;
      if (end > reach) return false;
    }
  }
  return true;
}

model::MemoryBuffer ZeroPadNarrowSource(const TileInfo& tile,
                                        const tiles::TileBankKey& key) {
  // Only bank 0, or a key without a bank, supplies the rows; other banks get a default-layout
  // buffer, so a tile's block is offered as a source once.
  if (key.bank.has_value() && *key.bank != 0) {
    return model::MemoryBuffer(1, 0, model::TensorLayout());
  }
  return NarrowBuffer(tile, NarrowMemoryBufferKind::kZeroPadParameter);
}

absl::Status EmitZeroPadParameter(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tile_info) {
  if (SourceHoldsZWords(context, layer)) {
    const bool every_tile =
        context.compiler_options().zero_padding().pad_parameters();
    // With pad_parameters set, the first such source writes the block on every tile, so later
    // sources return without a write or a wait. Without it, each source serves the tiles where it
    // has output.
    if (every_tile && !IsFirstZWordSource(context, layer)) {
      return absl::OkStatus();
    }
    KORVEX_RETURN_IF_ERROR(WriteZeroPadParameter(context, layer, tile_info));
  } else if (IsSpatialSource(layer)) {
    if (!EmitOneHotRows(context, layer.name(), tile_info).ok()) {
      return CompilerInternalError();
    }
  }
  // Also reached by a layer that took neither branch above, which then emits nothing here but this
  // wait.
  return context.tile_code_generator()->WaitSyncFlags(
      layer.name(), [](const TileCoord&) { return false; }, 0, 0,
      kNarrowWidePipelines, context.current_program());
}

}  // namespace korvex::codegen
