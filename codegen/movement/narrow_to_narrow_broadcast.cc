// The compute-based broadcast copy: each tile's source repeated over its
// destination by the broadcast loops of one tensor operation.

#include "codegen/movement/narrow_to_narrow_code_generator.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/tile_callbacks.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {

absl::Status NarrowToNarrowCodeGenerator::BroadcastCopy(
    const std::string& name, bool z_broadcast, const LayerTileInfo& tiles,
    const TileBufferCallback& source, const TileBufferCallback& destination,
    int32_t input_producer_attribute, int32_t output_producer_attribute,
    const std::vector<emit::SyncFlagAccess>& input_conditions,
    const std::vector<emit::SyncFlagAccess>& output_conditions,
    std::vector<isa::InstructionProto>& program) {
  // Both refusals come before the parameter preparation, because that step already appends
  // instructions to the program.
  if (input_producer_attribute != 0 || output_producer_attribute != 0) {
    return LayerStatus(
        absl::StatusCode::kUnimplemented, name,
        "We don't support sync producer for compute-based broadcast copy");
  }
  if (!output_conditions.empty()) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       CompilerInternalErrorMessage());
  }
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  if (z_broadcast) {
    // One set of vectors serves the whole layer, so the element kind is read from the source of
    // tile (0, 0) alone, even if its slice is empty.
    KORVEX_RETURN_IF_ERROR(PrepareZBroadcastParameters(
        name, source(tiles.rows[0][0]).data_type, tiles, program));
  } else {
    KORVEX_RETURN_IF_ERROR(PrepareOneHotParameters(name, tiles, program));
  }
  // The wide buffer kind follows the same flag as the preparation above; the operations would
  // otherwise read vectors that were not made for them.
  const WideMemoryBufferKind parameters =
      z_broadcast ? WideMemoryBufferKind::kZBroadcast
                  : WideMemoryBufferKind::kOneHot;
  // Unlike Copy, the record at the grid position both decides whether a tile takes part and
  // supplies its buffers.
  for (const TileCoord& position : partition_tiles()) {
    const TileInfo& tile = tiles.rows[position.first][position.second];
    const model::MemoryBuffer s = source(tile);
    if (s.slice().box.empty()) continue;
    // The two slices are not intersected: the destination may be larger, such as two x positions
    // filled from one.
    const model::MemoryBuffer d = destination(tile);
    if (d.slice().box.empty()) continue;
    KORVEX_RETURN_IF_ERROR(AddCopyOperation(tile, s, d, z_broadcast,
                                            WideBuffer(tile, parameters),
                                            input_conditions));
  }
  // Operations wait in the instruction list until Finalize puts them into the program, behind the
  // preparation that was appended directly. Tiles with the same operation can share one
  // instruction.
  instruction_list().ReplicateToTiles();
  instruction_list().Finalize(program);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
