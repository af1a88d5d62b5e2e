/*
 * Moves pieces of tensors between tiles, taking what a tile holds and what it needs from per-tile
 * callbacks or records. There are three ways: planned routes for any overlap, transfers between
 * pairs of rows or columns, and a row stream whose sending tile is settled by scalar code at run
 * time. They append to the context's current program, so the order of calls is the order of
 * execution, and a failure part way leaves the instructions already appended in place. The first
 * two hand the movement code each tile's relay buffer for pieces that cross other tiles.
 */
#include "codegen/transfers/mesh_routes.h"

#include <set>
#include <utility>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/layer_pieces/dynamic_slice_code_generator.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "emit/mesh_route.h"
#include "emit/tensor_movement_code_generator.h"
#include "loops/builders/split_builders.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {

absl::Status PlanMeshRoutes(ModelCodeGenerator& context,
                            const std::string& name,
                            const LayerTileInfo& tile_info,
                            const TileBufferCallback& source,
                            const TileBufferCallback& destination) {
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  // The fence has to be appended before the copies and routes, so that both follow it in the
  // program. Its own error is replaced by the general internal one.
  KORVEX_RETURN_IF_ERROR(
      InternalErrorUnlessOk(EmitFence(context, 0, 0, 0, 0, false, true)));
  NarrowToNarrowCodeGeneratorInterface* copies =
      context.narrow_to_narrow_code_generator();
  KORVEX_CHECK(copies != nullptr);
  // This covers only what a tile's own source and destination share; pieces from other tiles are
  // left to the routes below. The two callbacks give every tile the same answer: no flag accesses,
  // and false.
  KORVEX_RETURN_IF_ERROR(copies->Copy(
      name, tile_info, source, destination,
      [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); },
      [](const TileInfo&) { return false; }, context.current_program()));
  // Coordinates are (row, column), and `at` fails on a tile without a record instead of inventing
  // one. The reference points into `tile_info`, so nothing is copied per lookup.
  auto record = [&](const TileCoord& tile) -> const TileInfo& {
    return tile_info.rows.at(tile.first).at(tile.second);
  };
  return emit::MeshRoute::Plan(
      *context.tile_code_generator(), name,
      [&](const TileCoord& tile) { return source(record(tile)); },
      [&](const TileCoord& tile, const model::MemoryBuffer&) {
        // The second argument goes unused because a tile's destination depends on the tile alone,
        // not on the piece offered.
        return destination(record(tile));
      },
      [&](const TileCoord& tile) {
        return NarrowBuffer(record(tile),
                            NarrowMemoryBufferKind::kRelayTemporary);
      },
      context.current_program());
}

namespace {

// The transfers between the lines (rows when `along_rows`, else columns)
// of the first tile group, pair by pair.
absl::Status EmitMeshTransfersBetweenLines(
    ModelCodeGenerator& context, const std::string& name,
    const LayerTileInfo& tile_info, const TileBufferCallback& source,
    const TileBufferCallback& destination, bool along_rows) {
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  emit::CodeGenerator& tiles = *context.tile_code_generator();
  // Many tiles share a row or column. The sets drop the repeats and sort ascending, and the pair
  // order below depends on that sorting.
  std::set<int32_t> line_set;
  std::set<int32_t> across_set;
  for (const TileCoord& tile : tiles.partition_tiles()) {
    line_set.insert(along_rows ? tile.first : tile.second);
    across_set.insert(along_rows ? tile.second : tile.first);
  }
  const std::vector<int32_t> lines(line_set.begin(), line_set.end());
  const std::vector<int32_t> across(across_set.begin(), across_set.end());
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (size_t j = 0; j < lines.size(); ++j) {
    for (size_t a = 0; a < j; ++a) pairs.emplace_back(lines[j], lines[a]);
  }
  // The count is taken before the loop because the loop appends to the same vector; testing
  // against the growing size would never end.
  const size_t forward = pairs.size();
  for (size_t p = 0; p < forward; ++p) {
    pairs.emplace_back(pairs[p].second, pairs[p].first);
  }
  auto at = [&](int32_t line, int32_t other) {
    return along_rows ? TileCoord{line, other} : TileCoord{other, line};
  };
  auto record = [&](const TileCoord& tile) -> const TileInfo& {
    return tile_info.rows.at(tile.first).at(tile.second);
  };
  const emit::MeshRoute::RelayBuffer relay = [&](const TileCoord& tile) {
    return NarrowBuffer(record(tile), NarrowMemoryBufferKind::kRelayTemporary);
  };
  Program& program = context.current_program();
  for (const auto& [from, to] : pairs) {
    bool moved = false;
    // Both tiles share the position `other`, so a transfer changes one coordinate only. Every line
    // is combined with every position, and each resulting tile needs a record.
    for (int32_t other : across) {
      const TileCoord s = at(from, other);
      const TileCoord d = at(to, other);
      const model::MemoryBuffer sent = source(record(s));
      const model::MemoryBuffer needed = destination(record(d));
      // Non-empty slices are not enough: a source holding y 0 to 3 and a destination needing y 4
      // to 7 share nothing, so the tile pair is skipped.
      if (sent.slice().box.empty() || needed.slice().box.empty() ||
          model::TensorBoxIntersect(sent.slice(), needed.slice()).box.empty()) {
        continue;
      }
      // The whole buffers are passed on, not their intersection, which was needed only to decide
      // whether to send.
      KORVEX_RETURN_IF_ERROR(emit::MeshRoute::OneToOne(tiles, name, s, d, sent,
                                                       needed, relay, program));
      moved = true;
    }
    // A pair that sent nothing gets no wait, so idle pairs add no instructions.
    if (!moved) continue;
    KORVEX_RETURN_IF_ERROR(
        tiles.WaitSyncFlags(name, nullptr, emit::MeshRoute::kMeshFlagMask, 0,
                            emit::MeshRoute::kMeshPipelineMask, program));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status EmitMeshTransfersAlongY(ModelCodeGenerator& context,
                                     const std::string& name,
                                     const LayerTileInfo& tile_info,
                                     const TileBufferCallback& source,
                                     const TileBufferCallback& destination) {
  return EmitMeshTransfersBetweenLines(context, name, tile_info, source,
                                       destination, /*along_rows=*/true);
}

absl::Status EmitMeshTransfersAlongX(ModelCodeGenerator& context,
                                     const std::string& name,
                                     const LayerTileInfo& tile_info,
                                     const TileBufferCallback& source,
                                     const TileBufferCallback& destination) {
  return EmitMeshTransfersBetweenLines(context, name, tile_info, source,
                                       destination, /*along_rows=*/false);
}

namespace {

// The empty buffer of a tile that sends nothing.
model::MemoryBuffer NoPiece() {
  return model::MemoryBuffer(0, 0, model::TensorLayout());
}

// A send of a y slice's row stream moved to the tile of its column that
// holds the start, and based at the start's row there. The registers are
// taken for this send only: the scalar code that fills them comes just
// before it.
absl::Status OverwriteRowSend(ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo& tile_info,
                              int32_t slice_index,
                              const model::MemoryBuffer& buffer,
                              const TileInfo& tile,
                              isa::InstructionProto& instruction,
                              std::vector<isa::InstructionProto>& program) {
  tiles::LoopNest nest;
  tiles::InitRowsFromBuffer(nest, buffer, 1);
  // The generator writes into the list given to the hook, not directly into the context's current
  // program, so that its scalar code precedes the send being adjusted.
  DynamicSliceCodeGenerator generator(
      layer, nest, &context.instruction_emitter(),
      &context.register_allocator(), &context.scalar_memory_allocator(),
      context.integer_multiply_code_generator(), &context.parallelism(),
      context.config().interconnect().mesh_enabled(), &program);
  // Rewrites `instruction` in place. The tile's column is passed but not its row, because the row
  // is what the start index decides at run time.
  const absl::Status status = generator.ComputeAndUpdateOverwriteInfo(
      buffer, tile_info, tile.x, context.grid_tile_count(), slice_index,
      instruction);
  // The status is kept in a variable so that the registers are released on failure as well;
  // returning early would leave them taken for all later code.
  generator.ReleaseRegisters();
  // Whatever the cause, the caller sees only the general internal error.
  return status.ok() ? absl::OkStatus() : CompilerInternalError();
}

}  // namespace

absl::Status EmitDynamicSliceRowMovement(ModelCodeGenerator& context,
                                         const Layer& layer,
                                         const LayerTileInfo& tile_info,
                                         int32_t slice_index) {
  // The kind is tested first, so the slice mode is read only from a dynamic slice layer. Both this
  // test and the next come before anything is emitted, which leaves the program untouched when
  // they fail.
  if (layer.kind() != layer_kind::kDynamicSlice ||
      layer.layer_proto().dynamic_slice().mode() != model::DIMENSION_MODE_Y) {
    return absl::InternalError("Expecting layer is dynamic slice y.");
  }
  if (!context.config().tile_config().narrow_to_narrow_variant()) {
    return absl::InternalError("Narrow-to-narrow is not available.");
  }
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  auto record = [&tile_info](const TileCoord& tile) -> const TileInfo& {
    return tile_info.rows.at(tile.first).at(tile.second);
  };
  // The stream call requires a flag delta, but nothing here reads it afterwards.
  tiles::SyncFlagDelta unused(context.config());
  // Row 0 stands for every row: the hook moves each send to the row that
  // holds the start.
  return movement->Stream(
      layer.name(), tile_info,
      [&](const TileCoord& tile) {
        // If the other rows offered their pieces too, a column would have several senders, all
        // redirected to the tile holding the start.
        if (tile.first != 0) return NoPiece();
        const TileInfo& source = record(tile);
        // Only tiles of row 0 are asked for an input, so only they must have one. The first input
        // is the data being sliced.
        KORVEX_CHECK(!source.input_buffers.empty());
        return source.input_buffers.front();
      },
      [&](const TileCoord& tile) { return record(tile).output_buffer; }, unused,
      [&](const model::MemoryBuffer& buffer, const TileInfo& tile,
          isa::InstructionProto& instruction,
          std::vector<isa::InstructionProto>& program) {
        // Runs for a send before it is final. An error from here is meant to travel back through
        // the stream call to the caller.
        return OverwriteRowSend(context, layer, tile_info, slice_index, buffer,
                                tile, instruction, program);
      },
      context.current_program());
}

}  // namespace korvex::codegen
