#ifndef KORVEX_CODEGEN_TRANSFERS_RELOCATION_H_
#define KORVEX_CODEGEN_TRANSFERS_RELOCATION_H_

// The end of most layers: after a layer wrote its output, each tile must
// hold in its narrow memory the box its consumers read there (the tile
// record's "union_output_slice"), which can reach beyond what the tile
// computed: rows and columns its neighbours computed (a halo), or padding
// outside the tensor. Relocation fills that: either by four passes in
// which every tile receives a halo from one side and passes on what the
// tile beyond needs, or, when only tile (0, 0) keeps a whole copy or a
// tile keeps rows apart from its own, by the tensor-movement generator's
// tile-to-tile transfers, after the padding they cannot bring is filled.
//
// Boxes are TensorLayouts whose row layout stays empty; "overlap" tests z,
// x, y and batch. The grid is the tiles of the first thread; everything
// emitted is copied to the tiles of the other threads.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flag_access.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"

namespace korvex::codegen {

using tiles::SyncFlagAccess;

// A halo next to a tile's data: empty for none; `fill` when it lies outside
// every tile's output and is written with the fill word rather than
// relayed from the neighbour.
struct HaloSlot {
  model::TensorLayout box;
  bool fill = false;
};

// One tile's relocation: the halo above (lower y), below, left (lower x)
// and right of its data, and the data itself (its output box).
struct TileRelocation {
  HaloSlot above;
  HaloSlot below;
  HaloSlot left;
  HaloSlot right;
  model::TensorLayout target;
};

// [row][column] over the first thread's tiles.
using RelocationGrid = std::vector<std::vector<TileRelocation>>;

// Lets a caller add waits of its own to the instruction of `tile` that
// sends halo data on.
using RelocationSyncHook =
    std::function<void(const TileCoord& tile, std::vector<SyncFlagAccess>&)>;

// What relocation reads of a tile record: its output buffer (the output
// box as slice), and the box it must hold afterwards.
using RelocationBufferOf = std::function<model::MemoryBuffer(const TileInfo&)>;
using RelocationBoxOf = std::function<model::TensorLayout(const TileInfo&)>;
model::MemoryBuffer RelocationTileBuffer(const TileInfo& tile);
// The record's "union_output_slice"; fatal when it has none.
model::TensorLayout RelocationRequiredBox(const TileInfo& tile);

// The word that fills padding: the layer's pad value in every element of
// one narrow word (lane_count bytes, which the element size must divide),
// repeated in 32 bits. The pad value is cut to the element size first, so
// a negative 8-bit zero point fills bytes of its own.
int32_t RelocationFillWord(const ModelCodeGenerator& context,
                           const Layer& layer);

// Relocates the layer's output (see above). Nothing is done with option 37
// on, for a layer whose only consumer is a DYNAMIC_UPDATE_SLICE, and for a
// layer whose only consumer is a z concatenation that copies its inputs (it
// takes one twice, or one of them feeds another z concatenation). `z_chunk`
// is the z elements one loop pass moves (default the chip's cells per
// tile). Failures of the steps are returned unchanged; what was emitted
// stays.
absl::Status RelocateConcatenationInput(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info, const RelocationSyncHook& sync_hook,
    std::optional<int32_t> z_chunk = std::nullopt);

// Whether relocation can serve the layer's layout (or need not run): the
// halo passes, tile-to-tile movement, or movement after padding tile
// (0, 0). A layer it cannot serve must stay off the accelerator;
// relocating it anyway gives UNIMPLEMENTED before anything is emitted.
bool RelocationServes(const ModelCodeGenerator& context, const Layer& layer,
                      const LayerTileInfo& tile_info);

// A refusal (AsLayerRefusal, FAILED_PRECONDITION naming the layer) when
// relocating the layer's output would write padding outside the buffer of
// a tile: no road serves that layout, and the layer's operator is to stay
// on the CPU while the rest of the model compiles. OK when relocation need
// not run or takes the general path.
absl::Status CheckRelocationPadding(const ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tile_info);

// Per tile row, the union of the row's boxes; per tile column, the union of
// the column's tile buffers' slices. INTERNAL "Tensors with different
// thread/batch dimensions cannot be merged." for boxes of different batch
// or thread.
absl::StatusOr<std::vector<model::TensorLayout>> RowRegionUnions(
    const ModelCodeGenerator& context, const LayerTileInfo& tile_info,
    const RelocationBoxOf& box_of);
absl::StatusOr<std::vector<model::TensorLayout>> ColumnRegionUnions(
    const ModelCodeGenerator& context, const LayerTileInfo& tile_info,
    const RelocationBufferOf& buffer_of);

// The row unions of the required boxes and the column unions of the
// outputs, which padding works out and the relay plan reads again.
struct RelocationUnions {
  std::vector<model::TensorLayout> row_required;
  std::vector<model::TensorLayout> column_output;
};

// Marks the halo slots that lie outside every tile's output as fill slots:
// above the topmost outputs, below the lowest, right and left of the
// outermost, walking from the tiles whose outputs meet the required union
// towards the grid's edge. When no output meets the union, the walks start
// at the edge of the grid. With `unions`, the unions it worked out are
// kept there when it succeeds.
absl::Status PlanRelocationPadding(const ModelCodeGenerator& context,
                                   const LayerTileInfo& tile_info,
                                   const RelocationBufferOf& buffer_of,
                                   const RelocationBoxOf& required_of,
                                   RelocationGrid& grid,
                                   RelocationUnions* unions = nullptr);

// FAILED_PRECONDITION when a padding slot planned on `grid` lies outside
// the buffer of its tile. A slot takes its columns (rows) from the outputs
// of its tile column (row), which the tile's own buffer need not hold: a
// tile whose buffer holds only padding columns beside a column of outputs.
absl::Status CheckPaddingInTileBuffers(const LayerTileInfo& tile_info,
                                       const RelocationBufferOf& buffer_of,
                                       const RelocationGrid& grid);

// The four halo passes, in the order relocation runs them: each fills its
// slot on every tile (data moving up fills `below`, down `above`, left
// `right`, right `left`), emits one instruction per tile that receives
// and/or relays, flushes them replicated to every thread, and returns the
// advances of the receive counters (5, 3, 4 and 6) for the caller to apply
// once all passes are done. Waits take their values from the counters as
// they stand.
struct HaloPassArgs {
  int32_t fill_word = 0;
  const LayerTileInfo* tile_info = nullptr;
  RelocationBufferOf buffer_of;
  RelocationBoxOf required_of;
  int32_t z_chunk = 0;
  RelocationSyncHook sync_hook;
};
absl::StatusOr<tiles::SyncFlagDelta> RelocateFromBelow(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid);
absl::StatusOr<tiles::SyncFlagDelta> RelocateFromAbove(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid);
absl::StatusOr<tiles::SyncFlagDelta> RelocateFromRight(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid);
absl::StatusOr<tiles::SyncFlagDelta> RelocateFromLeft(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid);

// Plans the relays of the four passes on `grid` (already padded) without
// emitting: FAILED_PRECONDITION when a padding slot lies outside its
// tile's buffer, or a halo would not abut what its tile holds or would lie
// outside the allocation of either end, which the passes cannot serve.
// With `after_each_pass`, the grid as it stands after each pass's plan is
// appended to it, in the passes' order (below, above, right, left).
// `unions`, kept by the padding of `grid` with the same tiles, buffers and
// required boxes, spares working them out again.
absl::Status PlanHaloRelays(
    const ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid,
    std::vector<RelocationGrid>* after_each_pass = nullptr,
    const RelocationUnions* unions = nullptr);

// The four passes, each emitted from the grid its plan left in
// `after_each_pass` (by PlanHaloRelays with the same tiles, buffers and
// required boxes): what the four RelocateFrom* give in turn on a padded
// grid, without planning again; their sync deltas added up.
absl::StatusOr<tiles::SyncFlagDelta> RelocateThroughPlannedPasses(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    std::vector<RelocationGrid>& after_each_pass);

// What a tile holds after the vertical passes and its own right (left)
// halo.
model::TensorLayout HoldingsWithRightHalo(const TileRelocation& relocation);
model::TensorLayout HoldingsWithLeftHalo(const TileRelocation& relocation);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_RELOCATION_H_
