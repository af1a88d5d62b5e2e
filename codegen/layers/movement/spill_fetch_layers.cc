/*
 * Emits the transfers that take a tensor out of narrow memory and later bring it back, through
 * wide memory or DRAM. The two generators mirror each other: each refuses batches, fences, then
 * switches on the spill location stored in its own layer. A wide spill and its fetch meet in the
 * tile's spill buffer; a DRAM pair meets in a block found through the spill memory layout and the
 * scratch base registers, so both must be set up before DRAM code is generated. Where a transfer
 * returns a sync flag delta, it is applied to the context only once the transfer has been emitted.
 */
#include "codegen/layers/movement/spill_fetch_layers.h"

#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/layers/common/tile_buffers.h"
#include "codegen/layers/movement/movement_layers.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/spill_memory_layout.h"
#include "emit/tensor_movement_code_generator.h"
#include "loops/nests/loop_nest.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The global counter of the host's writes into the scratch region.
constexpr int32_t kScratchWrites = 6;

// The coordinate is (row, column) and must lie inside the grid, since the indexing is not checked.
const TileInfo& At(const LayerTileInfo& tiles, const TileCoord& tile) {
  return tiles.rows[tile.first][tile.second];
}

// Spill and fetch both take their wide buffer from here, which makes the fetch read where the
// spill wrote.
model::TensorMemoryBuffer SpillBuffer(const TileInfo& tile) {
  return WideBuffer(tile, WideMemoryBufferKind::kSpill);
}

emit::TensorMovementCodeGenerator& Movement(ModelCodeGenerator& context) {
  KORVEX_CHECK(context.tensor_movement_code_generator() != nullptr);
  return *context.tensor_movement_code_generator();
}
NarrowWideCodeGenerator& NarrowWide(ModelCodeGenerator& context) {
  KORVEX_CHECK(context.narrow_wide_code_generator() != nullptr);
  return *context.narrow_wide_code_generator();
}

// The pair holding the scratch base plus the layer's block offset.
absl::StatusOr<RegisterPair> BlockAddress(ModelCodeGenerator& context,
                                          const std::string& name,
                                          const emit::SpillMemoryEntry& block) {
  // The scratch base has to be in registers before any DRAM spill or fetch is generated; otherwise
  // this is fatal.
  KORVEX_CHECK(context.scratch_registers().has_value());
  // The sum goes into a fresh pair because the base is needed again for other blocks. The caller
  // owns the returned pair and frees it after emitting its transfer.
  const RegisterPair address =
      AllocateRegisterPair(context.register_allocator());
  KORVEX_RETURN_IF_ERROR(context.unsigned_code_generator()->AddImmediate(
      name, address, *context.scratch_registers(),
      static_cast<uint64_t>(block.offset), context.current_program()));
  return address;
}

}  // namespace

emit::HostTensorRecord FetchHostRecord(const Layer& layer,
                                       const emit::SpillMemoryEntry& block,
                                       const RegisterPair& address) {
  const int32_t element_bytes =
      TypedArrayElementSize(layer.layer_proto().output_type().data_type());
  // For 16-bit elements, 96 bytes make 48 elements and the z range 0-47, while 95 bytes stop here.
  // The tensor's own y and x extents play no part: the block is a flat run.
  KORVEX_CHECK(block.bytes % element_bytes == 0);
  emit::HostTensorRecord host;
  host.name = layer.name();
  host.box = {
      {0, block.bytes / element_bytes - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  host.element_bytes = element_bytes;
  host.address = address;
  return host;
}

bool SpillOrFetchCodeCovers(const ModelCodeGenerator&, const Layer& layer) {
  return OutputBatchSize(layer) == 1;
}

absl::Status GenerateSpillCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tiles) {
  // Checked before the first fence, so a refused layer leaves the program untouched. Unlike the
  // fatal kind check below, this one returns an error.
  KORVEX_INTERNAL_CHECK(OutputBatchSize(layer) == 1);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  KORVEX_CHECK(layer.kind() == k::kSpill);
  // Collects the flag changes of the chosen road. They are applied after the switch, so an early
  // error return leaves the context's flags as they were.
  tiles::SyncFlagDelta delta(context.config());
  switch (layer.layer_proto().spill().spill_location()) {
    case model::WIDE_MEMORY: {
      // The lambdas use only the key's row and column, so keys that differ in anything else get
      // the same input and spill buffers.
      KORVEX_ASSIGN_OR_RETURN(
          const tiles::SyncFlagDelta moved,
          NarrowWide(context).NarrowToWide(
              layer.name() + "::Spill",
              [&tiles](const tiles::TileBankKey& key) {
                return TileInput(At(tiles, {key.row, key.column}), 0);
              },
              std::nullopt,
              [&tiles](const tiles::TileBankKey& key) {
                return SpillBuffer(At(tiles, {key.row, key.column}));
              },
              tiles::kInnermostLoopPosition, {}, {},
              context.current_program()));
      delta.Add(moved);
      break;
    }
    case model::DRAM: {
      const emit::SpillMemoryEntry& block =
          context.spill_memory_layout().ForLayer(layer);
      KORVEX_ASSIGN_OR_RETURN(const RegisterPair address,
                              BlockAddress(context, "spill", block));
      // EmitRead carries data out of the tiles: it reads their first input buffer and sends it to
      // the block's address.
      KORVEX_ASSIGN_OR_RETURN(
          const tiles::SyncFlagDelta moved,
          Movement(context).EmitRead(layer.name(), tiles, InputCallback(0),
                                     address, block.uniform,
                                     context.current_program()));
      delta.Add(moved);
      // The emitted transfer was the last user of the pair, so later code may take the registers
      // again.
      FreeRegisterPair(context.register_allocator(), address);
      break;
    }
    default:
      Fatal("A spill goes to wide memory or to DRAM");
  }
  context.sync_flags().Apply(delta);
  return absl::OkStatus();
}

absl::Status GenerateFetchCode(ModelCodeGenerator& context, const Layer& layer,
                               const LayerTileInfo& tiles) {
  KORVEX_INTERNAL_CHECK(OutputBatchSize(layer) == 1);
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  KORVEX_CHECK(layer.kind() == k::kFetch);
  switch (layer.layer_proto().fetch().spill_location()) {
    case model::WIDE_MEMORY:
      // This move returns only a status, so there is no delta to apply on this road.
      KORVEX_RETURN_IF_ERROR(NarrowWide(context).WideToNarrow(
          layer.name(),
          [&tiles](const TileCoord& tile) {
            return SpillBuffer(At(tiles, tile));
          },
          [&tiles](const TileCoord& tile) {
            return At(tiles, tile).output_buffer;
          },
          tiles::kInvalidLoopPosition, {}, {}, context.current_program()));
      break;
    case model::DRAM: {
      const tiles::SyncFlags& flags = context.sync_flags();
      tiles::SyncFlagAccess written;
      written.counter = kScratchWrites;
      written.kind = 0;
      // The wait is for the counter's present value, cut to the counter's width by the mask. If
      // the counter has advanced by 3, the fetch waits for 3.
      written.first_value = static_cast<int32_t>(
          flags.global_counters().at(kScratchWrites) & flags.global_mask());
      written.second_value = 1;
      written.loop_attribute = tiles::kPosition6Kind;
      // Has to come before the transfer; without it the fetch could read the block before the
      // spilled bytes have landed.
      KORVEX_RETURN_IF_ERROR(EmitGlobalSyncTokenWaits(context, {&written, 1}));
      // Off the mesh, the transfer counters start again from 0 before this transfer counts on
      // them: in the test, counters 0 and 2 stand at 2 beforehand and at 1 after the fetch.
      if (!context.config().interconnect().mesh_enabled()) {
        KORVEX_RETURN_IF_ERROR(EmitSyncCounterReset(context));
      }
      const emit::SpillMemoryEntry& block =
          context.spill_memory_layout().ForLayer(layer);
      KORVEX_ASSIGN_OR_RETURN(const RegisterPair address,
                              BlockAddress(context, layer.name(), block));
      // The host record carries the address registers, so the pair must stay allocated until
      // EmitWrite has used it.
      const emit::HostTensorRecord host =
          FetchHostRecord(layer, block, address);
      KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta moved,
                              Movement(context).EmitWrite(
                                  layer.name(), tiles, host, OutputCallback(),
                                  block.uniform, context.current_program()));
      // Applied before the closing step below, so the code emitted there starts from up-to-date
      // counters.
      context.sync_flags().Apply(moved);
      FreeRegisterPair(context.register_allocator(), address);
      break;
    }
    default:
      Fatal("A fetch comes from wide memory or from DRAM");
  }
  // Both locations close the same way; a failure above returns before any of this is emitted.
  return CloseMovementLayer(context, layer, tiles);
}

}  // namespace korvex::codegen
