/*
 * Builds rows of constant bytes while compiling and emits the code that places them on the tiles:
 * ForwardRow writes a row into narrow memory over the mesh, and MoveToWide then takes the narrow
 * buffer to wide memory. Both apply their counter advances to the mirror at once, so a later wait
 * counts from the state after them. The move must not overtake the writes; it either refers to the
 * write counter or, for the pooling row, follows a wait that settles the pipelines.
 */
#include "codegen/transfers/constant_rows.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "codegen/subgen/tile_callbacks.h"
#include "loops/nests/loop_nest.h"
#include "model/layers/layer_data_types.h"
#include "program/forward_transfers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Mesh writes of constant rows come from no neighbour; they take the
// direction towards the row above.
constexpr int32_t kRowDirection = 0;
// The counter those writes advance.
constexpr int32_t kRowWriteCounter = 5;
// The pipelines a tile settles after writing the row of ones (the mesh),
// and after moving it into wide memory (narrow to wide).
constexpr uint32_t kMeshPipelines = 256;
constexpr uint32_t kNarrowWidePipelines = 32;
// The 16-bit patterns of 1.0.
constexpr uint16_t kBfloat16One = 0x3F80;
constexpr uint16_t kHalfOne = 0x3C00;

// Stores the low byte first, so 0x3F80 becomes the bytes 0x80, 0x3F. Filling stops at the end of
// the row even if count asks for more, and an odd last byte keeps its value.
void FillHalfWords(ConstantRow& row, uint16_t value, int32_t count) {
  for (int32_t i = 0; i < count && 2 * i + 1 < static_cast<int32_t>(row.size());
       ++i) {
    row[2 * i] = static_cast<uint8_t>(value);
    row[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
}

const TileInfo& RecordAt(const LayerTileInfo& tile_info,
                         const TileCoord& tile) {
  return tile_info.rows.at(tile.first).at(tile.second);
}

// The narrow buffer of `kind` on every tile, or only its row `row` when
// given.
program::TileBufferFunction NarrowRows(const LayerTileInfo& tile_info,
                                       NarrowMemoryBufferKind kind,
                                       std::optional<int32_t> row) {
  // Holds tile_info by reference, so the returned function must not outlive the table.
  return [&tile_info, kind, row](const TileCoord& tile) {
    const model::MemoryBuffer& buffer =
        NarrowBuffer(RecordAt(tile_info, tile), kind);
    if (!row.has_value()) return buffer;
    // The first range covers one row in elements, with both ends included: a 64-byte row of 2-byte
    // elements gives 0 to 31. The other ranges hold a single position.
    model::TensorLayout one_row;
    one_row.box = {{0, buffer.row_width / buffer.element_bytes - 1},
                   {0, 0},
                   {0, 0},
                   {0, 0},
                   {0, 0}};
    // The row's place is its index times the row width in bytes: row 2 of 64-byte rows gives 128.
    model::MemoryBuffer part = model::CopyMemoryBufferWithBox(
        buffer, *row * buffer.row_width, one_row);
    // The slice is set to the same single row, so that a transfer into this buffer covers that row
    // and no other.
    part.SetSlice(one_row);
    return part;
  };
}

// The narrow buffer of `narrow_kind` into the wide buffer of `wide_kind`
// on every tile; the advances are applied. With `after_rows` the move
// first waits for the row writes (their counter at the value the mirror
// holds), on the outermost loop of its narrow walk: the batch loop of a
// walk into whole wide rows, else the row loop.
absl::Status MoveToWide(ModelCodeGenerator& context, const std::string& name,
                        const LayerTileInfo& tile_info,
                        NarrowMemoryBufferKind narrow_kind,
                        WideMemoryBufferKind wide_kind, int32_t attribute,
                        bool after_rows) {
  std::vector<tiles::SyncFlagRef> references;
  if (after_rows) {
    // The loop is chosen from tile (0, 0) alone, and the one reference serves the whole move, so
    // the wide buffers of the other tiles have to share this row shape.
    const model::TensorMemoryBuffer& first =
        WideBuffer(tile_info.rows.at(0).at(0), wide_kind);
    tiles::SyncFlagRef written;
    written.flag = kRowWriteCounter;
    written.count = 0;
    // Compares the bytes the layout puts in a wide row with the row's width: 64 values of 1 byte
    // in a 64-byte row fill it and select the batch loop, 32 of them select the row loop.
    written.loop_attribute =
        first.ZOutPerRow() * first.line_bytes == first.row_width
            ? tiles::kPosition6Kind
            : tiles::kRowTransferKind;
    references.push_back(written);
  }
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta delta,
      context.narrow_wide_code_generator()->NarrowToWide(
          name,
          [&](const tiles::TileBankKey& key) {
            return NarrowBuffer(RecordAt(tile_info, {key.row, key.column}),
                                narrow_kind);
          },
          std::nullopt,
          [&](const tiles::TileBankKey& key) {
            return WideBuffer(RecordAt(tile_info, {key.row, key.column}),
                              wide_kind);
          },
          attribute, references, {}, context.current_program()));
  // Applied before returning, so that waits generated afterwards take this move into account.
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

// Writes the same bytes to the buffer that destination names for a tile. The advances reach the
// mirror here, which is what lets a following MoveToWide with after_rows wait for this row.
absl::Status ForwardRow(ModelCodeGenerator& context, const ConstantRow& row,
                        const program::TileBufferFunction& destination,
                        int32_t attribute) {
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta delta,
      program::EmitForwardTransfers(*context.mesh_code_generator(),
                                    kRowDirection, row, destination, attribute,
                                    context.current_program()));
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

}  // namespace

// The row is lane_count bytes long whatever the data type, so 16-bit types hold half as many ones.
// Types other than 0, 1, 3 and 4 are fatal.
ConstantRow PoolingOnesRow(const ModelCodeGenerator& context,
                           int32_t data_type) {
  ConstantRow row(context.lane_count(), 0);
  switch (data_type) {
    case 0:
    case 1:
      row.assign(row.size(), 1);
      break;
    case 3:
    case 4:
      // The 16-bit rows are allowed only with compiled_info_mode set in the tile configuration;
      // otherwise this is fatal.
      KORVEX_CHECK(context.config().tile_config().compiled_info_mode());
      // Half as many values as lanes fill the row exactly: 64 lanes take 32 values of 2 bytes.
      FillHalfWords(row, data_type == 3 ? kBfloat16One : kHalfOne,
                    context.lane_count() / 2);
      break;
    default:
      Fatal(absl::StrCat("No row of ones for data type ", data_type));
  }
  return row;
}

// A single one in the first element and zeros after it. Unlike PoolingOnesRow this accepts any
// data type: those not listed get the bfloat16 pattern, so a new byte or half type needs its own
// case.
ConstantRow IdentityRow(const ModelCodeGenerator& context, int32_t data_type) {
  ConstantRow row(context.lane_count(), 0);
  switch (data_type) {
    case 0:
    case 1:
    case 2:
      row[0] = 1;
      break;
    case 4:
    case 5:
      // One value only: the row starts with the bytes 0x00, 0x3C and the rest stays zero.
      FillHalfWords(row, kHalfOne, 1);
      break;
    default:
      FillHalfWords(row, kBfloat16One, 1);
      break;
  }
  return row;
}

// The order is write, settle the mesh, move, settle the narrow-to-wide pipeline. The waits stand
// in for the counter reference that the other two emitters use.
absl::Status EmitPoolingOnesRow(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tile_info) {
  const ConstantRow row = PoolingOnesRow(context, LayerInputDataType(layer, 0));
  // A failure here is reported as the general internal error and its own status is dropped,
  // whereas the later steps return theirs unchanged.
  if (!ForwardRow(context, row,
                  NarrowRows(tile_info, NarrowMemoryBufferKind::kPoolingScratch,
                             std::nullopt),
                  tiles::kInvalidLoopPosition)
           .ok()) {
    return CompilerInternalError();
  }
  emit::CodeGenerator& tile = *context.tile_code_generator();
  KORVEX_RETURN_IF_ERROR(tile.WaitSyncFlags(
      layer.name(), [](const TileCoord&) { return false; }, 0, 0,
      kMeshPipelines, context.current_program()));
  // Passes false for after_rows because the wait just above already covers the write; removing
  // that wait would leave the move unordered against it.
  KORVEX_RETURN_IF_ERROR(MoveToWide(context, layer.name(), tile_info,
                                    NarrowMemoryBufferKind::kPoolingScratch,
                                    WideMemoryBufferKind::kPoolingScratch,
                                    tiles::kInvalidLoopPosition, false));
  // Settles the move as well, so that code emitted after this function finds the ones in wide
  // memory.
  return tile.WaitSyncFlags(
      layer.name(), [](const TileCoord&) { return false; }, 0, 0,
      kNarrowWidePipelines, context.current_program());
}

absl::Status EmitIdentityRow(ModelCodeGenerator& context,
                             const std::string& name, int32_t data_type,
                             const LayerTileInfo& tile_info) {
  // Must come before the move: the move waits for the counter value the mirror holds, and that
  // includes this write only once ForwardRow has applied it.
  KORVEX_RETURN_IF_ERROR(
      ForwardRow(context, IdentityRow(context, data_type),
                 NarrowRows(tile_info, NarrowMemoryBufferKind::kHighBwIdentity,
                            std::nullopt),
                 tiles::kOutsideLoopPosition));
  return MoveToWide(
      context, name, tile_info, NarrowMemoryBufferKind::kHighBwIdentity,
      WideMemoryBufferKind::kHighBwIdentity, tiles::kOutsideLoopPosition, true);
}

// Row i of the list goes to row i of the narrow buffer, so the buffer needs at least as many rows
// as the list. With an empty list only the move is emitted.
absl::Status EmitConstantRows(ModelCodeGenerator& context,
                              const std::string& name,
                              const LayerTileInfo& tile_info,
                              const std::vector<ConstantRow>& rows,
                              NarrowMemoryBufferKind narrow_kind,
                              WideMemoryBufferKind wide_kind) {
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only the final write carries kOutsideLoopPosition: of three rows, 0 and 1 get
    // kInvalidLoopPosition and 2 gets the other. A single row counts as the last, which matches
    // EmitIdentityRow.
    const bool last = i + 1 == rows.size();
    KORVEX_RETURN_IF_ERROR(ForwardRow(
        context, rows[i],
        NarrowRows(tile_info, narrow_kind, static_cast<int32_t>(i)),
        last ? tiles::kOutsideLoopPosition : tiles::kInvalidLoopPosition));
  }
  // One move takes the whole buffer. By now the mirror holds the advances of all the row writes,
  // so a single reference waits for the complete set.
  return MoveToWide(context, name, tile_info, narrow_kind, wide_kind,
                    tiles::kOutsideLoopPosition, true);
}

}  // namespace korvex::codegen
