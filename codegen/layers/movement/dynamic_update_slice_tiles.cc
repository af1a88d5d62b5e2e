/*
 * Writes an update whose start is known only at run time into a tensor lying in the tiles. The
 * update is first streamed into staging buffers, then the old data is copied to the output unless
 * the enclosing loop overwrites all of it, and last the staged rows are copied over the output.
 * The scalar core computes the destination's byte address; it moves into a tile register that
 * serves as the last copy's base, while bitmaps from the same generator select the tiles that take
 * part. Staging must come first and the old data before the update, or stale values would win.
 */
#include "codegen/layers/movement/dynamic_update_slice_tiles.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/layer_pieces/dynamic_slice_code_generator.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_list.h"
#include "emit/tensor_movement_code_generator.h"
#include "loops/builders/split_builders.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The tile register the update copies take their base address from; bit
// 1 of their register selection names it.
constexpr int32_t kUpdateAddressTileRegister = 1;
constexpr int32_t kCopyInstructionId = 1;

// Callers replace a failure of this fence with the internal error, so its own status does not
// leave the layer.
absl::Status PlainFence(ModelCodeGenerator& context) {
  return EmitFence(context, 0, 0, 0, 0, false, true);
}

// Returns a mutable reference so that UpdateBox can narrow the interval in place. Modes are 1 z, 2
// x and 3 y, and any other value is fatal; the numbering must stay equal to that of AxisRange,
// since UpdateBox uses both with one mode.
model::Interval& AxisInterval(model::TensorBox& box, int32_t mode) {
  switch (mode) {
    case 1:
      return box.z;
    case 2:
      return box.x;
    case 3:
      return box.y;
    default:
      Fatal(absl::StrCat("slice mode ", mode));
  }
}

const model::IndexRange& AxisRange(const model::Region& region, int32_t mode) {
  switch (mode) {
    case 1:
      return region.z;
    case 2:
      return region.x;
    case 3:
      return region.y;
    default:
      Fatal(absl::StrCat("slice mode ", mode));
  }
}

// The coordinate is (row, column), row first, as StageUpdate and UpdateBox pass it.
const TileInfo& RecordAt(const LayerTileInfo& tile_info,
                         const emit::TileCoord& tile) {
  return tile_info.rows.at(tile.first).at(tile.second);
}

// Input 0 is the tensor being updated and input 1 the update, so a tile record with fewer than two
// input buffers stops the compile here.
model::MemoryBuffer UpdateBuffer(const TileInfo& tile) {
  KORVEX_CHECK(tile.input_buffers.size() >= 2);
  return tile.input_buffers[1];
}

// StageUpdate writes this buffer and StagedUpdateSource reads it back, so both have to find it
// through the same lookup.
model::MemoryBuffer StagingBuffer(const TileInfo& tile) {
  return NarrowBuffer(tile,
                      NarrowMemoryBufferKind::kDynamicUpdateSliceTemporary);
}

// The trip count of the loop around the layer, when the model's loops know
// it. A loop whose count is not known copies the untouched data, as a
// layer outside loops does.
std::optional<int32_t> EnclosingTripCount(const ModelCodeGenerator& context,
                                          const Layer& layer) {
  // No loop analysis, a layer the analysis does not know and a layer outside loops all give
  // nullopt, which makes CopyUntouchedData take the conservative path and copy.
  const GraphLoopAnalysis* loops = context.graph_loops();
  if (loops == nullptr) return std::nullopt;
  const std::optional<int32_t> node = loops->NodeOf(&layer);
  if (!node.has_value()) return std::nullopt;
  const GraphLoop* loop = loops->LoopOf(*node);
  if (loop == nullptr) return std::nullopt;
  return loop->iterations;
}

// The output buffer of tile (0, 0) narrowed along the slice axis to the
// update's extent from its first index.
model::MemoryBuffer UpdateBox(const Layer& layer,
                              const LayerTileInfo& tile_info, int32_t mode) {
  model::MemoryBuffer box = RecordAt(tile_info, {0, 0}).output_buffer;
  model::TensorLayout slice = box.slice();
  model::Interval& axis = AxisInterval(slice.box, mode);
  // Interval ends are inclusive, hence the minus one: an update of 2 rows on an axis starting at 4
  // ends at 4 + 2 - 1 = 5.
  axis.last = axis.first +
              static_cast<int32_t>(
                  model::RangeSize(AxisRange(layer.InputShape(1), mode))) -
              1;
  // The box and its slice are local copies, so the narrowed slice has to be stored back, and the
  // tile records keep their full output range.
  box.SetSlice(slice);
  return box;
}

// Every thread's first tile that holds input stages the update on every
// tile; the stream is the same for each such thread.
absl::Status StageUpdate(ModelCodeGenerator& context, const Layer& layer,
                         const LayerTileInfo& tile_info,
                         tiles::SyncFlagDelta& delta) {
  const Parallelism& parallelism = context.parallelism();
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  for (int32_t gy = 0; gy < parallelism.groups_y(); ++gy) {
    for (int32_t gx = 0; gx < parallelism.groups_x(); ++gx) {
      // The thread's first tile in grid coordinates: with 4 tile columns per thread, gx = 1 starts
      // at column 4.
      const TileInfo& first =
          RecordAt(tile_info, {gy * parallelism.group_tile_rows(),
                               gx * parallelism.group_tile_columns()});
      KORVEX_CHECK(!first.input_buffers.empty());
      // A thread whose first tile holds none of the data has no part in the staging and emits no
      // stream.
      if (first.input_buffers.front().slice().box.empty()) continue;
      // The buffer lookups depend on the tile asked for and not on the thread of this iteration.
      // Sync flag changes gather in the shared delta across the threads; the caller applies them
      // later.
      KORVEX_RETURN_IF_ERROR(movement->Stream(
          layer.name(), tile_info,
          [&tile_info](const emit::TileCoord& tile) {
            return UpdateBuffer(RecordAt(tile_info, tile));
          },
          [&tile_info](const emit::TileCoord& tile) {
            return StagingBuffer(RecordAt(tile_info, tile));
          },
          delta,
          [](const model::MemoryBuffer&, const TileInfo&,
             isa::InstructionProto&,
             std::vector<isa::InstructionProto>&) { return absl::OkStatus(); },
          context.current_program()));
    }
  }
  return absl::OkStatus();
}

absl::Status CopyUntouchedData(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tile_info) {
  const std::optional<int32_t> trips = EnclosingTripCount(context, layer);
  // A loop that writes every row of the output leaves nothing untouched.
  if (trips.has_value() &&
      *trips == model::RangeSize(layer.output_region().y)) {
    // The trip count is compared with the output's y rows: 8 trips over 8 rows skip the copy,
    // while 4 trips over 8 rows, or an unknown count, still copy.
    return absl::OkStatus();
  }
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(PlainFence(context)));
  return context.narrow_to_narrow_code_generator()->Copy(
      layer.name() + "::all_copy", tile_info,
      [](const TileInfo& tile) {
        KORVEX_CHECK(!tile.input_buffers.empty());
        return tile.input_buffers.front();
      },
      [](const TileInfo& tile) { return tile.output_buffer; },
      [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); },
      [](const TileInfo&) { return false; }, context.current_program());
}

// Every tile's tile register takes the start's byte address.
absl::Status LoadUpdateAddress(ModelCodeGenerator& context,
                               const DynamicSliceCodeGenerator& generator) {
  isa::InstructionProto load;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().LoadTileRegisterForUpdate(
          "", kUpdateAddressTileRegister, generator.byte_address_register(),
          load));
  // All tiles of the grid load the address, even those the update misses; choosing the tiles is
  // left to the predicate that CopyUpdate puts on the copies.
  for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
    load.add_tile_enables(true);
  }
  emit::SetInstructionId(kCopyInstructionId, load);
  CheckInstruction(context, load);
  return absl::OkStatus();
}

// The staged update into the output, each tile's copy run only where its
// column's bitmap names it and based at the tile register's address.
absl::Status CopyUpdate(ModelCodeGenerator& context, const Layer& layer,
                        const LayerTileInfo& tile_info,
                        DynamicSliceCodeGenerator& generator) {
  const TileArrayConfig& chip = context.config().tile_config();
  const int32_t columns = context.parallelism().group_tile_columns();
  return context.narrow_to_narrow_code_generator()->CopyWithHook(
      layer.name() + "::update_copy", tile_info, StagedUpdateSource,
      [](const TileInfo& tile) { return tile.output_buffer; },
      [](const TileInfo&) { return std::vector<emit::SyncFlagAccess>(); },
      [](const TileInfo&) { return false; },
      [&](const TileInfo& tile, isa::InstructionProto& instruction) {
        // The base register can be named only on chips whose tile register header bits exist, so
        // the copy is refused before its instruction is changed.
        if (!chip.tile_register_header_bits()) {
          return absl::FailedPreconditionError(
              "Unsupported feature requested in narrow-narrow DMA");
        }
        // Selects tile register 1 as the copy's base.
        instruction.clear_secondary_enables();
        instruction.add_secondary_enables(false);
        instruction.add_secondary_enables(true);
        // Entry i stands for tile register i, and the list is padded to the chip's register count:
        // with 4 registers it reads false, true, false, false.
        while (instruction.secondary_enables_size() <
               chip.tile_register_count()) {
          instruction.add_secondary_enables(false);
        }
        // Bitmaps go by the column within a thread, so with 4 columns per thread the tile at x = 6
        // uses that of column 2.
        generator.PredicateOnRegister(context.grid_tile_count(),
                                      tile.x % columns, instruction);
        return absl::OkStatus();
      },
      {}, context.current_program());
}

// The address computation, the register load and the update copy over
// the registers of one generator.
absl::Status WriteUpdate(ModelCodeGenerator& context, const Layer& layer,
                         const LayerTileInfo& tile_info,
                         const model::MemoryBuffer& update_box,
                         DynamicSliceCodeGenerator& generator, int32_t index) {
  // Has to run first: it produces the byte address that LoadUpdateAddress reads and the bitmaps
  // that CopyUpdate predicates on. The detail of a failure is dropped for the general internal
  // error.
  if (!generator
           .ComputeBaseAddressAndAllMulticastBitmaps(update_box, tile_info,
                                                     index)
           .ok()) {
    return CompilerInternalError();
  }
  KORVEX_RETURN_IF_ERROR(LoadUpdateAddress(context, generator));
  // These fences stand between the tile register's load and the copies that take their base
  // address from it.
  for (int i = 0; i < 2; ++i) {
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(PlainFence(context)));
  }
  return CopyUpdate(context, layer, tile_info, generator);
}

}  // namespace

model::MemoryBuffer StagedUpdateSource(const TileInfo& tile) {
  const model::MemoryBuffer& output = tile.output_buffer;
  // A tile without output gets its own empty buffer as the source, and its staging buffer is not
  // looked up.
  if (output.slice().box.empty()) return output;
  const model::MemoryBuffer& staging = StagingBuffer(tile);
  model::MemoryBuffer source = staging;
  model::TensorLayout allocated = staging.allocated();
  // Relabels the staged data as the single row at which the tile's output begins, since both ends
  // are inclusive: for an output of rows 4 to 7 the source becomes row 4 to 4. The x and z ranges
  // remain those of the staging buffer.
  allocated.box.y = {output.allocated().box.y.first,
                     output.allocated().box.y.first};
  source.mutable_allocated() = allocated;
  model::TensorLayout slice = staging.slice();
  // Taken from the output's slice and not from its allocated box, because the two may begin at
  // different rows.
  slice.box.y = {output.slice().box.y.first, output.slice().box.y.first};
  source.SetSlice(slice);
  return source;
}

absl::Status EmitDynamicUpdateInTiles(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tile_info,
                                      int32_t index) {
  tiles::SyncFlagDelta delta(context.config());
  // Returning early is fine up to the generator's construction below, as no registers are held
  // yet.
  KORVEX_RETURN_IF_ERROR(StageUpdate(context, layer, tile_info, delta));
  KORVEX_RETURN_IF_ERROR(CopyUntouchedData(context, layer, tile_info));

  const int32_t mode = layer.layer_proto().dynamic_update_slice().mode();
  const model::MemoryBuffer update_box = UpdateBox(layer, tile_info, mode);
  tiles::LoopNest nest;
  tiles::InitRowsFromBuffer(nest, update_box, 1);
  DynamicSliceCodeGenerator generator(
      layer, nest, &context.instruction_emitter(),
      &context.register_allocator(), &context.scalar_memory_allocator(),
      context.integer_multiply_code_generator(), &context.parallelism(),
      context.config().interconnect().mesh_enabled(),
      &context.current_program());
  // The status is kept instead of returned, because an early return from here on would skip
  // ReleaseRegisters.
  absl::Status status =
      WriteUpdate(context, layer, tile_info, update_box, generator, index);
  if (status.ok()) {
    // The staging's flag changes reach the context only after the update has been emitted, so a
    // failure in WriteUpdate leaves the context's flags without them.
    context.sync_flags().Apply(delta);
    if (!EmitFullFence(context, false).ok()) {
      status = CompilerInternalError();
    } else {
      status = InternalErrorUnlessOk(
          RelocateConcatenationInput(context, layer, tile_info, {}));
      // The closing fence is emitted only after a successful relocation; otherwise the
      // relocation's error is the one reported.
      if (status.ok() && !PlainFence(context).ok()) {
        status = CompilerInternalError();
      }
    }
  }
  // A failed step gives its registers back too, so that the layer's
  // scalar scope closes and the failure stays a status.
  generator.ReleaseRegisters();
  return status;
}

}  // namespace korvex::codegen
