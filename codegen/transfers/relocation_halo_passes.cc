// The four halo passes of relocation. They are one family: a pass fills one
// halo slot on every tile from the neighbour on that side. It first works
// out, walking away from that side, what must travel through each tile
// (the tile relays what the tiles beyond it need), then gives every tile
// one instruction that receives its halo (or writes the fill word) and/or
// sends on to the opposite neighbour what that one needs.

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/transfers/mesh_transfer_steps.h"
#include "codegen/transfers/relocation.h"
#include "codegen/transfers/relocation_boxes.h"
#include "emit/instruction_list.h"
#include "loops/nests/loop_nest.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using model::TensorLayout;
using tiles::LoopNest;

// The per-tile counters that receives along each mesh direction advance,
// and the ones the sends wait on.
constexpr int32_t kLayerCounter = 0;
constexpr int32_t kFromBelowCounter = 5;
constexpr int32_t kFromAboveCounter = 3;
constexpr int32_t kFromRightCounter = 4;
constexpr int32_t kFromLeftCounter = 6;

enum class Side { kAbove, kBelow, kLeft, kRight };

// How one member of the family differs from the others.
struct Pass {
  Side slot;
  // Vertical passes walk tile columns and move along y.
  bool vertical;
  // The relay walk runs from the last row (column) to the first.
  bool backward;
  int32_t direction;
  int32_t receive_counter;
  bool layer_waits;
};

constexpr Pass kFromBelow{Side::kBelow, true, true, 0, kFromBelowCounter, true};
constexpr Pass kFromAbove{Side::kAbove,      true, false, 3,
                          kFromAboveCounter, false};
constexpr Pass kFromRight{Side::kRight,      false, true, 2,
                          kFromRightCounter, true};
constexpr Pass kFromLeft{Side::kLeft, false, false, 1, kFromLeftCounter, false};

HaloSlot& SlotOf(TileRelocation& relocation, Side side) {
  switch (side) {
    case Side::kAbove:
      return relocation.above;
    case Side::kBelow:
      return relocation.below;
    case Side::kLeft:
      return relocation.left;
    case Side::kRight:
      return relocation.right;
  }
  Fatal("Unknown halo side");
}

// The relay walk of a layout the passes cannot serve: a halo that does not
// abut what the tile holds, or one (relayed or filled) outside a tile's
// allocation.
absl::Status NotServedByHalos() {
  return absl::FailedPreconditionError(
      "The halo passes cannot relocate this layout.");
}

// `box` grown by `next`, or an error when `next` does not abut it.
absl::StatusOr<TensorLayout> Grown(const TensorLayout& box,
                                   const TensorLayout& next) {
  if (!model::CanMergeAdjacent(box, next)) return NotServedByHalos();
  return Extended(box, next);
}

// What a tile holds after the vertical passes.
absl::StatusOr<TensorLayout> VerticallyHeld(const TileRelocation& t) {
  KORVEX_ASSIGN_OR_RETURN(const TensorLayout below,
                          Grown(t.target, t.below.box));
  return Grown(below, t.above.box);
}

TensorLayout HeldWithHalo(const TensorLayout& held, const HaloSlot& halo,
                          bool right) {
  if (halo.box.box.empty()) return held;
  if (held.box.empty()) return halo.box;
  TensorLayout grown = held;
  grown.box.y = halo.box.box.y;
  if (right) {
    grown.box.x.last = halo.box.box.x.last;
  } else {
    grown.box.x.first = halo.box.box.x.first;
  }
  return grown;
}

absl::StatusOr<TensorLayout> HeldWithHalo(const TileRelocation& t,
                                          const HaloSlot& halo, bool right) {
  KORVEX_ASSIGN_OR_RETURN(const TensorLayout held, VerticallyHeld(t));
  return HeldWithHalo(held, halo, right);
}

// What a tile holds once the pass's slot is filled: what the tile beyond
// it can pass on. `vertically_held`, when given, is VerticallyHeld(t).
absl::StatusOr<TensorLayout> Holdings(
    const Pass& pass, const TileRelocation& t,
    const absl::StatusOr<TensorLayout>* vertically_held) {
  switch (pass.slot) {
    case Side::kBelow: {
      KORVEX_ASSIGN_OR_RETURN(const TensorLayout held,
                              Grown(t.target, t.below.box));
      return t.above.fill ? Grown(held, t.above.box) : held;
    }
    case Side::kAbove: {
      TensorLayout held = t.target;
      if (t.below.fill) {
        KORVEX_ASSIGN_OR_RETURN(held, Grown(held, t.below.box));
      }
      return Grown(held, t.above.box);
    }
    case Side::kRight:
    case Side::kLeft: {
      const bool right = pass.slot == Side::kRight;
      const HaloSlot& halo = right ? t.right : t.left;
      if (vertically_held == nullptr) return HeldWithHalo(t, halo, right);
      if (!vertically_held->ok()) return vertically_held->status();
      return HeldWithHalo(**vertically_held, halo, right);
    }
  }
  Fatal("Unknown halo side");
}

bool WithinAllocation(const model::MemoryBuffer& buffer,
                      const TensorLayout& box) {
  return model::Volume(buffer.allocated().box) == 0 ||
         model::StridedBoxContains(buffer.allocated().box, box.box);
}

// Whether data beyond the tile's own output lies on the pass's side.
bool ReachesPast(const Pass& pass, const model::TensorBox& inter,
                 const model::TensorBox& output) {
  switch (pass.slot) {
    case Side::kBelow:
      return inter.y.last > output.y.last;
    case Side::kAbove:
      return inter.y.first < output.y.first;
    case Side::kRight:
      return inter.x.last > output.x.last;
    case Side::kLeft:
      return inter.x.first < output.x.first;
  }
  Fatal("Unknown halo side");
}

// The tile (r, c) as (row, column) on a pass: `along` runs in the pass's
// direction of movement, `across` perpendicular to it.
TileCoord At(const Pass& pass, int32_t along, int32_t across) {
  return pass.vertical ? TileCoord{along, across} : TileCoord{across, along};
}

// The waits of a tile that sends `sent` on: none when the tile computed or
// already held all of it; otherwise on the receive counters of the halos
// that supply part of it. The caller's hook may add its own.
void RelaySyncWaits(const ModelCodeGenerator& context,
                    const RelocationSyncHook& hook, const TileCoord& tile,
                    const TensorLayout& sent, const TileRelocation& t,
                    int32_t direction, std::vector<SyncFlagAccess>& waits) {
  const bool horizontal = direction == 1 || direction == 2;
  TensorLayout held = t.target;
  if (horizontal) held = Extended(Extended(held, t.below.box), t.above.box);
  if (held.box.empty() || !model::StridedBoxContains(held.box, sent.box)) {
    if (!horizontal) {
      if (Overlap(t.above.box, sent)) {
        waits.push_back(ChunkWait(context, tile, kFromAboveCounter));
      }
      if (Overlap(t.below.box, sent)) {
        waits.push_back(ChunkWait(context, tile, kFromBelowCounter));
      }
    } else {
      if (Overlap(t.right.box, sent)) {
        waits.push_back(ChunkWait(context, tile, kFromRightCounter));
      }
      if (Overlap(t.left.box, sent)) {
        waits.push_back(ChunkWait(context, tile, kFromLeftCounter));
      }
    }
  }
  if (!t.target.box.empty() && hook) hook(tile, waits);
}

// A tile that sends along x after the vertical passes waits for its
// vertical halos, whatever it sends.
void VerticalHaloWaits(const ModelCodeGenerator& context, const TileCoord& tile,
                       const TileRelocation& t,
                       std::vector<SyncFlagAccess>& waits) {
  if (!t.above.box.box.empty()) {
    waits.push_back(ChunkWait(context, tile, kFromAboveCounter));
  }
  if (!t.below.box.box.empty()) {
    waits.push_back(ChunkWait(context, tile, kFromBelowCounter));
  }
}

// What the passes planned together work out once, when the first pass
// asks for it (its error, if any, comes where that pass met it): the row
// and column unions the vertical passes read, which depend on the tiles
// and the callbacks alone, and what each tile holds after them.
struct SharedPlanning {
  std::optional<absl::StatusOr<std::vector<TensorLayout>>> row_required;
  std::optional<absl::StatusOr<std::vector<TensorLayout>>> column_output;
  // Per tile (row by row), what it holds after the vertical passes: the
  // horizontal passes change neither that nor the vertical slots.
  std::vector<std::optional<absl::StatusOr<TensorLayout>>> vertically_held;
};

const absl::StatusOr<TensorLayout>& VerticallyHeldOf(const RelocationGrid& grid,
                                                     const TileCoord& tile,
                                                     int32_t columns,
                                                     SharedPlanning& shared) {
  if (shared.vertically_held.empty()) {
    shared.vertically_held.resize(grid.size() * columns);
  }
  std::optional<absl::StatusOr<TensorLayout>>& held =
      shared.vertically_held[static_cast<size_t>(tile.first) * columns +
                             tile.second];
  if (!held.has_value()) {
    held = VerticallyHeld(grid[tile.first][tile.second]);
  }
  return *held;
}

absl::StatusOr<const std::vector<TensorLayout>*> RowRequired(
    const ModelCodeGenerator& context, const HaloPassArgs& args,
    SharedPlanning& shared) {
  if (!shared.row_required.has_value()) {
    shared.row_required =
        RowRegionUnions(context, *args.tile_info, args.required_of);
  }
  if (!shared.row_required->ok()) return shared.row_required->status();
  return &**shared.row_required;
}

absl::StatusOr<const std::vector<TensorLayout>*> ColumnOutput(
    const ModelCodeGenerator& context, const HaloPassArgs& args,
    SharedPlanning& shared) {
  if (!shared.column_output.has_value()) {
    shared.column_output =
        ColumnRegionUnions(context, *args.tile_info, args.buffer_of);
  }
  if (!shared.column_output->ok()) return shared.column_output->status();
  return &**shared.column_output;
}

// Per line across the pass (a tile column for vertical passes, a tile row
// otherwise), per position along it: the union of the required boxes from
// the side the data comes from up to that position. Vertical passes unite
// whole rows, horizontal ones single tiles. Line k's entries start at
// k * length.
absl::StatusOr<std::vector<TensorLayout>> Reaches(
    const ModelCodeGenerator& context, const Pass& pass,
    const HaloPassArgs& args, int32_t length, int32_t lines,
    SharedPlanning& shared) {
  std::vector<TensorLayout> reach(static_cast<size_t>(lines) * length);
  const std::vector<TensorLayout>* row_required = nullptr;
  if (pass.vertical) {
    KORVEX_ASSIGN_OR_RETURN(row_required, RowRequired(context, args, shared));
  }
  for (int32_t k = 0; k < lines; ++k) {
    // The data of a backward walk comes from the far end: the reach of a
    // position covers the positions before it, and the other way round.
    TensorLayout running;
    for (int32_t s = 0; s < length; ++s) {
      const int32_t i = pass.backward ? s : length - 1 - s;
      const TileCoord tile = At(pass, i, k);
      const TensorLayout box =
          pass.vertical
              ? (*row_required)[i]
              : args.required_of(args.tile_info->rows[tile.first][tile.second]);
      KORVEX_ASSIGN_OR_RETURN(running, model::MergeTensorLayouts(running, box));
      reach[static_cast<size_t>(k) * length + i] = running;
    }
  }
  return reach;
}

// Whether the tile's output buffer shares bytes with one of its inputs: a
// layer written over its own input.
bool LaidOverInputs(const model::MemoryBuffer& output, const TileInfo& tile) {
  if (!output.has_address()) return false;
  const int64_t begin = output.address();
  const int64_t end = begin + output.RequiredBytes();
  for (const model::MemoryBuffer& input : tile.input_buffers) {
    if (!input.has_address()) continue;
    const int64_t first = input.address();
    if (first < end && begin < first + input.RequiredBytes()) return true;
  }
  return false;
}

// Works out what must travel through each tile and fills the pass's slot
// on every tile. A layout the passes cannot serve gives FAILED_PRECONDITION
// (before anything is emitted).
absl::Status PlanRelays(const ModelCodeGenerator& context, const Pass& pass,
                        const HaloPassArgs& args, RelocationGrid& grid,
                        SharedPlanning& shared) {
  KORVEX_CHECK(args.tile_info != nullptr);
  const LayerTileInfo& tile_info = *args.tile_info;
  const RelocationGridShape shape = GridShape(context, tile_info);
  const int32_t length = pass.vertical ? shape.rows : shape.columns;
  const int32_t lines = pass.vertical ? shape.columns : shape.rows;
  auto record = [&](const TileCoord& tile) -> const TileInfo& {
    return tile_info.rows[tile.first][tile.second];
  };
  KORVEX_ASSIGN_OR_RETURN(const auto reach,
                          Reaches(context, pass, args, length, lines, shared));
  const std::vector<TensorLayout>* column_output = nullptr;
  if (pass.vertical) {
    KORVEX_ASSIGN_OR_RETURN(column_output, ColumnOutput(context, args, shared));
  }
  for (int32_t k = 0; k < lines; ++k) {
    TensorLayout carried;
    std::optional<TileCoord> sender;
    for (int32_t s = 0; s < length; ++s) {
      const int32_t i = pass.backward ? length - 1 - s : s;
      const TileCoord tile = At(pass, i, k);
      TileRelocation& t = grid[tile.first][tile.second];
      const TensorLayout& reached = reach[static_cast<size_t>(k) * length + i];
      if (!carried.box.z.empty() && Overlap(carried, reached)) {
        const TensorLayout inter = model::TensorBoxIntersect(carried, reached);
        const model::MemoryBuffer buffer = args.buffer_of(record(tile));
        HaloSlot& slot = SlotOf(t, pass.slot);
        if (buffer.slice().box.empty()) {
          if (Overlap(buffer.allocated(), inter)) {
            slot.box = model::TensorBoxIntersect(buffer.allocated(), inter);
            slot.fill = false;
          }
        } else if (ReachesPast(pass, inter.box, buffer.slice().box)) {
          slot.box = inter;
          if (pass.vertical) slot.box.box.x = (*column_output)[k].box.x;
          slot.fill = false;
        }
        // Both ends of the relay address the slot in their own buffer.
        if (!slot.box.box.empty() && !slot.fill &&
            (!WithinAllocation(buffer, slot.box) ||
             !WithinAllocation(args.buffer_of(record(*sender)), slot.box))) {
          return NotServedByHalos();
        }
      }
      KORVEX_ASSIGN_OR_RETURN(
          carried,
          Holdings(pass, t,
                   pass.vertical
                       ? nullptr
                       : &VerticallyHeldOf(grid, tile, shape.columns, shared)));
      sender = tile;
    }
  }
  // A padding fill is written into the receiving tile's own buffer.
  for (int32_t r = 0; r < shape.rows; ++r) {
    for (int32_t c = 0; c < shape.columns; ++c) {
      const HaloSlot& slot = SlotOf(grid[r][c], pass.slot);
      if (slot.fill && !slot.box.box.empty() &&
          !WithinAllocation(args.buffer_of(record({r, c})), slot.box)) {
        return NotServedByHalos();
      }
    }
  }
  return absl::OkStatus();
}

constexpr const Pass* kPassOrder[] = {&kFromBelow, &kFromAbove, &kFromRight,
                                      &kFromLeft};

// Emits the pass from `grid` as its own planning left it, adding the
// advances of its receive counters to `delta`.
absl::Status EmitPass(ModelCodeGenerator& context, const Pass& pass,
                      const HaloPassArgs& args, RelocationGrid& grid,
                      tiles::SyncFlagDelta& delta) {
  const LayerTileInfo& tile_info = *args.tile_info;
  const RelocationGridShape shape = GridShape(context, tile_info);
  const int32_t length = pass.vertical ? shape.rows : shape.columns;
  auto record = [&](const TileCoord& tile) -> const TileInfo& {
    return tile_info.rows[tile.first][tile.second];
  };
  auto relocation = [&](const TileCoord& tile) -> TileRelocation& {
    return grid[tile.first][tile.second];
  };

  // One instruction per tile that receives or sends.
  const int32_t step = pass.backward ? -1 : 1;
  const int32_t sub_units = context.config().tile_config().threads_per_tile();
  const std::vector<uint8_t> fill = FillBytes(args.fill_word);
  MeshNestCache nests(args.z_chunk);
  for (int32_t r = 0; r < shape.rows; ++r) {
    for (int32_t c = 0; c < shape.columns; ++c) {
      const TileCoord tile{r, c};
      const int32_t i = pass.vertical ? r : c;
      const int32_t k = pass.vertical ? c : r;
      TileRelocation& t = relocation(tile);
      const HaloSlot& own = SlotOf(t, pass.slot);
      const bool receive = !own.box.box.empty();
      const int32_t next = i + step;
      const HaloSlot* onward = nullptr;
      if (next >= 0 && next < length) {
        const HaloSlot& slot = SlotOf(relocation(At(pass, next, k)), pass.slot);
        if (!slot.box.box.empty() && !slot.fill) onward = &slot;
      }
      if (!receive && onward == nullptr) continue;
      model::MemoryBuffer buffer = args.buffer_of(record(tile));
      isa::InstructionProto instruction;
      if (receive) {
        std::vector<SyncFlagAccess> waits;
        const model::TensorBox& output = buffer.slice().box;
        if (pass.layer_waits && !output.empty() &&
            (output.tail[1] > 0 || output.tail[2] > 0)) {
          for (int32_t m = 0; m < sub_units; ++m) {
            waits.push_back(ChunkWait(context, tile, kLayerCounter, m));
          }
        } else if (args.sync_hook && !output.empty() &&
                   LaidOverInputs(buffer, record(tile))) {
          // The halo lands on input the layer may still read on this tile:
          // it waits for the layer's progress, as sends of the output do.
          args.sync_hook(tile, waits);
        }
        buffer.SetSlice(own.box);
        const LoopNest& nest = nests.Receiving(buffer);
        KORVEX_RETURN_IF_ERROR(context.instruction_emitter().ForwardOrMesh(
            "", pass.direction, nest, instruction,
            own.fill ? absl::Span<const uint8_t>(fill)
                     : absl::Span<const uint8_t>(),
            waits));
        emit::SetInstructionId(1, instruction);
        delta.AddOnTiles(
            context.parallelism(), pass.receive_counter, r, c, std::nullopt,
            static_cast<int32_t>(nest.IterationsFromAttribute10()));
      }
      if (onward != nullptr) {
        std::vector<SyncFlagAccess> waits;
        buffer.SetSlice(onward->box);
        RelaySyncWaits(context, args.sync_hook, tile, onward->box, t,
                       pass.direction, waits);
        if (!pass.vertical) VerticalHaloWaits(context, tile, t, waits);
        KORVEX_RETURN_IF_ERROR(context.instruction_emitter().MeshDma(
            "", pass.direction, nests.Sending(buffer), instruction, waits));
        emit::SetInstructionId(1, instruction);
      }
      context.instruction_groups().Add(0, {tile, 0}, std::move(instruction));
    }
  }
  context.instruction_groups().replicate = true;
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

absl::StatusOr<tiles::SyncFlagDelta> RunPass(ModelCodeGenerator& context,
                                             const Pass& pass,
                                             const HaloPassArgs& args,
                                             RelocationGrid& grid) {
  SharedPlanning shared;
  KORVEX_RETURN_IF_ERROR(PlanRelays(context, pass, args, grid, shared));
  tiles::SyncFlagDelta delta(context.config());
  KORVEX_RETURN_IF_ERROR(EmitPass(context, pass, args, grid, delta));
  return delta;
}

}  // namespace

TensorLayout HoldingsWithRightHalo(const TileRelocation& relocation) {
  absl::StatusOr<TensorLayout> held =
      HeldWithHalo(relocation, relocation.right, true);
  KORVEX_CHECK(held.ok());
  return *held;
}

TensorLayout HoldingsWithLeftHalo(const TileRelocation& relocation) {
  absl::StatusOr<TensorLayout> held =
      HeldWithHalo(relocation, relocation.left, false);
  KORVEX_CHECK(held.ok());
  return *held;
}

absl::Status PlanHaloRelays(const ModelCodeGenerator& context,
                            const HaloPassArgs& args, RelocationGrid& grid,
                            std::vector<RelocationGrid>* after_each_pass,
                            const RelocationUnions* known_unions) {
  if (!CheckPaddingInTileBuffers(*args.tile_info, args.buffer_of, grid).ok()) {
    return NotServedByHalos();
  }
  SharedPlanning shared;
  if (known_unions != nullptr) {
    shared.row_required = known_unions->row_required;
    shared.column_output = known_unions->column_output;
  }
  for (const Pass* pass : kPassOrder) {
    KORVEX_RETURN_IF_ERROR(PlanRelays(context, *pass, args, grid, shared));
    if (after_each_pass != nullptr) after_each_pass->push_back(grid);
  }
  return absl::OkStatus();
}

absl::StatusOr<tiles::SyncFlagDelta> RelocateThroughPlannedPasses(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    std::vector<RelocationGrid>& after_each_pass) {
  KORVEX_CHECK(after_each_pass.size() == std::size(kPassOrder));
  tiles::SyncFlagDelta total(context.config());
  for (size_t i = 0; i < after_each_pass.size(); ++i) {
    KORVEX_RETURN_IF_ERROR(
        EmitPass(context, *kPassOrder[i], args, after_each_pass[i], total));
  }
  return total;
}

absl::StatusOr<tiles::SyncFlagDelta> RelocateFromBelow(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid) {
  return RunPass(context, kFromBelow, args, grid);
}

absl::StatusOr<tiles::SyncFlagDelta> RelocateFromAbove(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid) {
  return RunPass(context, kFromAbove, args, grid);
}

absl::StatusOr<tiles::SyncFlagDelta> RelocateFromRight(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid) {
  return RunPass(context, kFromRight, args, grid);
}

absl::StatusOr<tiles::SyncFlagDelta> RelocateFromLeft(
    ModelCodeGenerator& context, const HaloPassArgs& args,
    RelocationGrid& grid) {
  return RunPass(context, kFromLeft, args, grid);
}

}  // namespace korvex::codegen
