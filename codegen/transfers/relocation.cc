#include "codegen/transfers/relocation.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "codegen/core/fences.h"
#include "codegen/core/programs.h"
#include "codegen/transfers/mesh_transfer_steps.h"
#include "codegen/transfers/relocation_boxes.h"
#include "emit/instruction_emitter.h"
#include "emit/tensor_movement_code_generator.h"
#include "loops/nests/loop_nest.h"
#include "model/graph/pad_value_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "program/forward_transfers.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using model::TensorLayout;

bool IsZConcatenation(const Layer& layer) {
  return layer.kind() == layer_kind::kConcatenation &&
         layer.layer_proto().concatenation().mode() ==
             model::ConcatenationLayerParameters::Z;
}

// A z concatenation that takes an input twice, or shares one with another
// z concatenation, cannot hold its inputs in its own buffer: it copies them
// from where their producers computed them, so they need not be moved
// first. An input it holds in place is relocated like any other output.
bool CopiesItsInputs(const Layer& concatenation) {
  if (!IsZConcatenation(concatenation)) return false;
  absl::flat_hash_set<std::string> names;
  for (const Layer* input : concatenation.inputs()) names.insert(input->name());
  if (names.size() != concatenation.inputs().size()) return true;
  for (const Layer* input : concatenation.inputs()) {
    for (const Layer* consumer : input->outputs()) {
      if (consumer != &concatenation && IsZConcatenation(*consumer)) {
        return true;
      }
    }
  }
  return false;
}

// The layer's one consumer, which may read it more than once; null when
// it has none or several.
const Layer* OnlyConsumer(const Layer& layer) {
  if (layer.outputs().empty()) return nullptr;
  const Layer* consumer = layer.outputs().front();
  for (const Layer* other : layer.outputs()) {
    if (other != consumer) return nullptr;
  }
  return consumer;
}

bool NeedsNoRelocation(const ModelCodeGenerator& context, const Layer& layer) {
  if (context.compiler_options().use_flexible_partitioner()) return true;
  const Layer* consumer = OnlyConsumer(layer);
  if (consumer == nullptr) return false;
  return consumer->kind() == layer_kind::kDynamicUpdateSlice ||
         CopiesItsInputs(*consumer);
}

bool SameBounds(const model::TensorBox& a, const model::TensorBox& b) {
  for (int d = 0; d < 5; ++d) {
    const model::Interval& p = model::BoxInterval(a, d);
    const model::Interval& q = model::BoxInterval(b, d);
    if (p.first != q.first || p.last != q.last) return false;
  }
  return true;
}

// The general path serves a grid in which tile (0, 0) must end up with its
// whole allocation, more than it computed, and every other tile with
// nothing or exactly its output.
bool TakesGeneralPath(const ModelCodeGenerator& context,
                      const LayerTileInfo& tile_info) {
  const RelocationGridShape shape = GridShape(context, tile_info);
  if (shape.rows * shape.columns <= 1) return false;
  for (int32_t r = 0; r < shape.rows; ++r) {
    for (int32_t c = 0; c < shape.columns; ++c) {
      const TileInfo& tile = tile_info.rows[r][c];
      const model::TensorBox required = RelocationRequiredBox(tile).box;
      const model::MemoryBuffer& buffer = tile.output_buffer;
      if (r == 0 && c == 0) {
        if (!SameBounds(required, buffer.allocated().box) ||
            SameBounds(buffer.allocated().box, buffer.slice().box)) {
          return false;
        }
      } else if (!required.empty() &&
                 !SameBounds(required, buffer.slice().box)) {
        return false;
      }
    }
  }
  return true;
}

// Whether tile-to-tile movement alone can give every tile its required
// box: each box lies in its tile's allocation and is made of what the
// tiles computed, so no padding is needed.
// With `hull`, only each box's part inside it must be so made: the rest
// is padding, filled apart.
bool OutputsCoverRequiredBoxes(const ModelCodeGenerator& context,
                               const LayerTileInfo& tile_info,
                               const model::TensorBox* hull = nullptr) {
  const RelocationGridShape shape = GridShape(context, tile_info);
  for (int32_t r = 0; r < shape.rows; ++r) {
    for (int32_t c = 0; c < shape.columns; ++c) {
      const TileInfo& tile = tile_info.rows[r][c];
      const model::TensorBox whole = RelocationRequiredBox(tile).box;
      if (whole.empty()) continue;
      const model::TensorBox required =
          hull == nullptr
              ? whole
              : model::TensorBoxIntersect(LayoutOf(whole), LayoutOf(*hull)).box;
      if (required.empty()) continue;
      const model::TensorBox& allocated = tile.output_buffer.allocated().box;
      if (model::Volume(allocated) != 0 &&
          !model::StridedBoxContains(allocated, required)) {
        return false;
      }
      // Outputs do not overlap, so their parts of the box add up to it.
      int64_t covered = 0;
      for (int32_t sr = 0; sr < shape.rows; ++sr) {
        for (int32_t sc = 0; sc < shape.columns; ++sc) {
          covered +=
              model::Volume(model::TensorBoxIntersect(
                                LayoutOf(required),
                                tile_info.rows[sr][sc].output_buffer.slice())
                                .box);
        }
      }
      if (covered != model::Volume(required)) return false;
    }
  }
  return true;
}

// The hull of what the tiles computed; empty when none computed anything.
model::TensorBox OutputHull(const ModelCodeGenerator& context,
                            const LayerTileInfo& tile_info) {
  const RelocationGridShape shape = GridShape(context, tile_info);
  model::TensorBox hull = {model::kEmptyInterval, model::kEmptyInterval,
                           model::kEmptyInterval, model::kEmptyInterval,
                           model::kEmptyInterval};
  bool any = false;
  for (int32_t r = 0; r < shape.rows; ++r) {
    for (int32_t c = 0; c < shape.columns; ++c) {
      const model::TensorBox& output =
          tile_info.rows[r][c].output_buffer.slice().box;
      if (output.empty()) continue;
      for (int d = 0; d < 5; ++d) {
        model::Interval& h = model::BoxInterval(hull, d);
        const model::Interval& o = model::BoxInterval(output, d);
        h = any ? model::Interval{std::min(h.first, o.first),
                                  std::max(h.last, o.last)}
                : o;
      }
      any = true;
    }
  }
  return hull;
}

// The parts of a required box outside the outputs' hull: the padding rows
// before and after it, then, within its rows, the padding columns before
// and after it. Padding lies only beside the tensor in y and x.
std::array<model::TensorBox, 4> PaddingSlabs(const model::TensorBox& required,
                                             const model::TensorBox& hull) {
  std::array<model::TensorBox, 4> slabs = {required, required, required,
                                           required};
  slabs[0].y.last = std::min(required.y.last, hull.y.first - 1);
  slabs[1].y.first = std::max(required.y.first, hull.y.last + 1);
  for (int i : {2, 3}) {
    slabs[i].y = {std::max(required.y.first, hull.y.first),
                  std::min(required.y.last, hull.y.last)};
  }
  slabs[2].x.last = std::min(required.x.last, hull.x.first - 1);
  slabs[3].x.first = std::max(required.x.first, hull.x.last + 1);
  for (model::TensorBox& slab : slabs) {
    if (slab.empty()) slab = model::TensorBox{};
  }
  return slabs;
}

bool Inside(const model::Interval& inner, const model::Interval& outer) {
  return outer.first <= inner.first && inner.last <= outer.last;
}

// Whether every tile's required box lies in its allocation and is padded
// only beside the outputs' hull in y and x, so that filling its parts
// outside the hull writes nothing but padding, and only in its buffer.
bool PaddingFitsAllocations(const ModelCodeGenerator& context,
                            const LayerTileInfo& tile_info) {
  const model::TensorBox hull = OutputHull(context, tile_info);
  if (hull.empty()) return false;
  const RelocationGridShape shape = GridShape(context, tile_info);
  for (int32_t r = 0; r < shape.rows; ++r) {
    for (int32_t c = 0; c < shape.columns; ++c) {
      const TileInfo& tile = tile_info.rows[r][c];
      const model::TensorBox required = RelocationRequiredBox(tile).box;
      if (required.empty()) continue;
      if (!model::StridedBoxContains(tile.output_buffer.allocated().box,
                                     required) ||
          !Inside(required.z, hull.z) || !Inside(required.batch, hull.batch) ||
          !Inside(required.thread, hull.thread)) {
        return false;
      }
    }
  }
  return true;
}

// The halo grid of the layer: every slot empty, each target the tile's
// output box, the padding slots planned.
// With `unions`, the unions padding worked out.
absl::StatusOr<RelocationGrid> PaddedGrid(const ModelCodeGenerator& context,
                                          const LayerTileInfo& tile_info,
                                          const HaloPassArgs& args,
                                          RelocationUnions* unions = nullptr) {
  const RelocationGridShape shape = GridShape(context, tile_info);
  RelocationGrid grid(shape.rows, std::vector<TileRelocation>(shape.columns));
  for (int32_t r = 0; r < shape.rows; ++r) {
    for (int32_t c = 0; c < shape.columns; ++c) {
      grid[r][c].target = tile_info.rows[r][c].output_buffer.slice();
    }
  }
  KORVEX_RETURN_IF_ERROR(PlanRelocationPadding(
      context, tile_info, args.buffer_of, args.required_of, grid, unions));
  return grid;
}

// A record without a required box is not relocated by its generator.
bool LacksRequiredBox(const ModelCodeGenerator& context,
                      const LayerTileInfo& tile_info) {
  const RelocationGridShape shape = GridShape(context, tile_info);
  for (int32_t r = 0; r < shape.rows; ++r) {
    for (int32_t c = 0; c < shape.columns; ++c) {
      if (tile_info.rows[r][c].slices.count(
              NarrowMemorySliceKind::kUnionOutputSlice) == 0) {
        return true;
      }
    }
  }
  return false;
}

HaloPassArgs HaloArgs(const LayerTileInfo& tile_info, int32_t fill_word,
                      const RelocationSyncHook& sync_hook, int32_t z_chunk) {
  return HaloPassArgs{
      fill_word, &tile_info, RelocationTileBuffer, RelocationRequiredBox,
      z_chunk,   sync_hook};
}

// A broadcast's own copies fill its whole allocation on every tile, so
// nothing it leaves to the passes is read unwritten. Every other layer's
// consumers read their whole required box: a padding folded into a
// convolution, or a padding whose consumers spread wider than it, reads
// there on tiles that computed none of it.
bool PassesMustFillRequiredBoxes(const Layer& layer) {
  return layer.kind() != layer_kind::kBroadcast;
}

bool Holds(const model::TensorBox& box, int32_t y, int32_t x) {
  return !box.empty() && box.y.first <= y && y <= box.y.last &&
         box.x.first <= x && x <= box.x.last;
}

// Whether, after the planned passes, every tile holds each column and row
// of its required box: its output or one of its four halos. A tile beyond
// the outputs' rows and columns may need data or padding that no pass
// brings it (the passes relay along rows and columns from the outputs).
// With `hull`, the cells outside it are left to the padding fill after
// the passes.
bool PassesFillRequiredBoxes(const LayerTileInfo& tile_info,
                             const RelocationGrid& planned,
                             const model::TensorBox* hull = nullptr) {
  for (size_t r = 0; r < planned.size(); ++r) {
    for (size_t c = 0; c < planned[r].size(); ++c) {
      const model::TensorBox required =
          RelocationRequiredBox(tile_info.rows[r][c]).box;
      if (required.empty()) continue;
      const TileRelocation& tile = planned[r][c];
      const model::TensorBox* held[] = {&tile.target.box, &tile.above.box.box,
                                        &tile.below.box.box, &tile.left.box.box,
                                        &tile.right.box.box};
      for (int32_t y = required.y.first; y <= required.y.last; ++y) {
        for (int32_t x = required.x.first; x <= required.x.last; ++x) {
          if (hull != nullptr && !Holds(*hull, y, x)) continue;
          bool found = false;
          for (const model::TensorBox* box : held) {
            if (Holds(*box, y, x)) {
              found = true;
              break;
            }
          }
          if (!found) return false;
        }
      }
    }
  }
  return true;
}

// How the halo passes serve a layout: alone; or when every tile's padding
// outside the outputs' hull is filled after them (the passes relay along
// rows and columns from the outputs, so a tile beside no output row or
// column gets no padding from them); or not at all.
enum class HaloService { kServes, kServesThenPadding, kFails };

// Whether the halo passes can serve the layout: every halo they plan abuts
// what its tile holds and lies in the allocations of both its ends; with
// `must_fill`, they must also give every tile its required box, or all of
// it inside the outputs' hull.
// With `plans`, the grid after each pass's plan when they serve it.
HaloService HaloPassesServe(const ModelCodeGenerator& context,
                            const LayerTileInfo& tile_info, bool must_fill,
                            std::vector<RelocationGrid>* plans) {
  const HaloPassArgs args = HaloArgs(tile_info, 0, nullptr, 1);
  RelocationUnions unions;
  absl::StatusOr<RelocationGrid> grid =
      PaddedGrid(context, tile_info, args, &unions);
  // The passes report the failure themselves.
  if (!grid.ok()) return HaloService::kServes;
  std::vector<RelocationGrid> planned;
  HaloService service = HaloService::kFails;
  if (PlanHaloRelays(context, args, *grid, &planned, &unions).ok() &&
      !planned.empty()) {
    const model::TensorBox hull = OutputHull(context, tile_info);
    if (!must_fill || PassesFillRequiredBoxes(tile_info, planned.back())) {
      service = HaloService::kServes;
    } else if (PassesFillRequiredBoxes(tile_info, planned.back(), &hull)) {
      service = HaloService::kServesThenPadding;
    }
  }
  if (plans != nullptr) {
    if (service == HaloService::kFails) {
      plans->clear();
    } else {
      *plans = std::move(planned);
    }
  }
  return service;
}

enum class RelocationRoad {
  kHaloPasses,
  kHaloPassesThenPadding,
  kPaddedMovement,
  kMovement,
  kPaddingThenMovement,
  kNone
};

// The general road serves a grid in which tile (0, 0) must end up with its
// whole allocation, more than it computed, and every other tile with
// nothing or exactly its output. A layout the halo passes cannot serve
// (a tile needs rows its neighbours computed that do not touch its own
// output) takes tile-to-tile movement alone when the outputs cover every
// required box; when the outputs cover only the parts inside their hull,
// the padding outside it is filled first, where it fits the allocations.
// With `halo_plans`, the halo road keeps its plans there for the passes.
RelocationRoad ChooseRoad(const ModelCodeGenerator& context, const Layer& layer,
                          const LayerTileInfo& tile_info,
                          std::vector<RelocationGrid>* halo_plans = nullptr) {
  if (TakesGeneralPath(context, tile_info)) {
    return RelocationRoad::kPaddedMovement;
  }
  const HaloService halo = HaloPassesServe(
      context, tile_info, PassesMustFillRequiredBoxes(layer), halo_plans);
  if (halo == HaloService::kServes) return RelocationRoad::kHaloPasses;
  if (halo == HaloService::kServesThenPadding &&
      PaddingFitsAllocations(context, tile_info)) {
    return RelocationRoad::kHaloPassesThenPadding;
  }
  if (halo_plans != nullptr) halo_plans->clear();
  const RelocationGridShape shape = GridShape(context, tile_info);
  const emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  if (shape.rows * shape.columns <= 1 || movement == nullptr ||
      !movement->CanEmitUnicast(tile_info)) {
    return RelocationRoad::kNone;
  }
  if (OutputsCoverRequiredBoxes(context, tile_info)) {
    return RelocationRoad::kMovement;
  }
  const model::TensorBox hull = OutputHull(context, tile_info);
  if (PaddingFitsAllocations(context, tile_info) &&
      OutputsCoverRequiredBoxes(context, tile_info, &hull)) {
    return RelocationRoad::kPaddingThenMovement;
  }
  return RelocationRoad::kNone;
}

model::MemoryBuffer SlicedTo(model::MemoryBuffer buffer,
                             const TensorLayout& box) {
  buffer.SetSlice(box);
  return buffer;
}

// The fill word written into each tile's `padding_of` box from the four
// mesh directions in turn, each fill landing before the next begins.
absl::Status FillFromEveryDirection(
    ModelCodeGenerator& context, const std::vector<uint8_t>& fill,
    const program::TileBufferFunction& padding_of) {
  for (int32_t direction : {1, 2, 0, 3}) {
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta delta,
        program::EmitForwardTransfers(
            *context.mesh_code_generator(), direction, fill, padding_of,
            tiles::kInvalidLoopPosition, context.current_program()));
    context.sync_flags().Apply(delta);
    KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  }
  return absl::OkStatus();
}

// Tile (0, 0) takes its padding first, from every side.
absl::Status PadFirstTile(ModelCodeGenerator& context,
                          const LayerTileInfo& tile_info, int32_t fill_word) {
  const TileInfo& first = tile_info.rows[0][0];
  const TensorLayout destination_box =
      LayoutOf(first.slices.at(NarrowMemorySliceKind::kUnionValidOutputSlice));
  const std::vector<uint8_t> fill = FillBytes(fill_word);
  const program::TileBufferFunction padding_of =
      [&](const TileCoord& tile) -> model::MemoryBuffer {
    if (tile.first == 0 && tile.second == 0) {
      return SlicedTo(RelocationTileBuffer(first), destination_box);
    }
    return model::MemoryBuffer(1, 0, TensorLayout());
  };
  // Each direction's fill writes the whole box, and the movement after
  // them writes into it.
  return FillFromEveryDirection(context, fill, padding_of);
}

// Every tile's required box outside the outputs' hull takes the fill word,
// one side of the hull at a time, each fill landing before the next.
absl::Status PadOutsideOutputs(ModelCodeGenerator& context,
                               const LayerTileInfo& tile_info,
                               int32_t fill_word) {
  const model::TensorBox hull = OutputHull(context, tile_info);
  const std::vector<uint8_t> fill = FillBytes(fill_word);
  const RelocationGridShape shape = GridShape(context, tile_info);
  for (int side = 0; side < 4; ++side) {
    const auto slab_of = [&](int32_t r, int32_t c) {
      if (r >= shape.rows || c >= shape.columns) return model::TensorBox{};
      return PaddingSlabs(RelocationRequiredBox(tile_info.rows[r][c]).box,
                          hull)[side];
    };
    bool any = false;
    for (int32_t r = 0; r < shape.rows; ++r) {
      for (int32_t c = 0; c < shape.columns; ++c) {
        any = any || !slab_of(r, c).empty();
      }
    }
    if (!any) continue;
    const program::TileBufferFunction padding_of =
        [&](const TileCoord& tile) -> model::MemoryBuffer {
      const model::TensorBox slab = slab_of(tile.first, tile.second);
      if (slab.empty()) return model::MemoryBuffer(1, 0, TensorLayout());
      return SlicedTo(
          RelocationTileBuffer(tile_info.rows[tile.first][tile.second]),
          LayoutOf(slab));
    };
    KORVEX_RETURN_IF_ERROR(FillFromEveryDirection(context, fill, padding_of));
  }
  return absl::OkStatus();
}

// What is filled with padding before the movement.
enum class MovementPadding { kNone, kFirstTile, kOutsideOutputs };

// The movement fills the rest of the required boxes.
absl::Status RelocateThroughTensorMovement(ModelCodeGenerator& context,
                                           const Layer& layer,
                                           const LayerTileInfo& tile_info,
                                           int32_t fill_word,
                                           MovementPadding padding) {
  KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
  switch (padding) {
    case MovementPadding::kNone:
      break;
    case MovementPadding::kFirstTile:
      KORVEX_RETURN_IF_ERROR(PadFirstTile(context, tile_info, fill_word));
      break;
    case MovementPadding::kOutsideOutputs:
      KORVEX_RETURN_IF_ERROR(PadOutsideOutputs(context, tile_info, fill_word));
      break;
  }

  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  if (movement == nullptr) return CompilerInternalError();
  auto record = [&](const TileCoord& tile) -> const TileInfo& {
    return tile_info.rows[tile.first][tile.second];
  };
  KORVEX_RETURN_IF_ERROR(movement->EmitUnicast(
      layer.name(), tile_info,
      [&](const TileCoord& tile) { return RelocationTileBuffer(record(tile)); },
      [&](const TileCoord& tile) {
        const TileInfo& info = record(tile);
        return SlicedTo(RelocationTileBuffer(info),
                        RelocationRequiredBox(info));
      },
      [](const model::MemoryBuffer&, const TileInfo&, isa::InstructionProto&,
         std::vector<isa::InstructionProto>&) { return absl::OkStatus(); },
      context.current_program()));

  // Every tile waits for the movements on all its sub-units. The last copy
  // of a piece, out of the receive buffer into narrow memory, runs on the
  // wide-to-narrow pipeline, the first on the narrow-to-wide one and the
  // sends on pipeline 3: those are drained too, or the consumer could read
  // the gathered tensor while its last rows are still being written.
  constexpr uint32_t kTileCopyPipelines = (1u << 3) | (1u << 4) | (1u << 5);
  return EmitFenceAndGlobalSyncOnAllTiles(context, kTileCopyPipelines);
}

// `plans`, when the road's choice planned the passes, spares planning
// them again.
absl::Status RelocateOutputRegions(ModelCodeGenerator& context,
                                   const LayerTileInfo& tile_info,
                                   int32_t fill_word,
                                   const RelocationSyncHook& sync_hook,
                                   int32_t z_chunk,
                                   std::vector<RelocationGrid>& plans) {
  const HaloPassArgs args = HaloArgs(tile_info, fill_word, sync_hook, z_chunk);
  if (!plans.empty()) {
    KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta total,
                            RelocateThroughPlannedPasses(context, args, plans));
    context.sync_flags().Apply(total);
    return absl::OkStatus();
  }
  KORVEX_ASSIGN_OR_RETURN(RelocationGrid grid,
                          PaddedGrid(context, tile_info, args));
  tiles::SyncFlagDelta total(context.config());
  for (auto pass : {RelocateFromBelow, RelocateFromAbove, RelocateFromRight,
                    RelocateFromLeft}) {
    KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta delta,
                            pass(context, args, grid));
    total.Add(delta);
  }
  context.sync_flags().Apply(total);
  return absl::OkStatus();
}

}  // namespace

model::MemoryBuffer RelocationTileBuffer(const TileInfo& tile) {
  return tile.output_buffer;
}

TensorLayout RelocationRequiredBox(const TileInfo& tile) {
  return LayoutOf(tile.slices.at(NarrowMemorySliceKind::kUnionOutputSlice));
}

int32_t RelocationFillWord(const ModelCodeGenerator& context,
                           const Layer& layer) {
  const uint32_t bytes = static_cast<uint32_t>(LayerOutputElementBytes(layer));
  const int32_t lanes = context.lane_count();
  KORVEX_CHECK(lanes % static_cast<int32_t>(bytes) == 0);
  const uint32_t shift = (8 * bytes) % 32;
  uint32_t value = PaddingValue(layer);
  if (bytes < 4) value &= (1u << (8 * bytes)) - 1;
  uint32_t word = value;
  for (int32_t k = 1; k < lanes / static_cast<int32_t>(bytes); ++k) {
    word = (word << shift) | value;
  }
  return static_cast<int32_t>(word);
}

absl::Status RelocateConcatenationInput(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tile_info,
                                        const RelocationSyncHook& sync_hook,
                                        std::optional<int32_t> z_chunk) {
  if (NeedsNoRelocation(context, layer)) return absl::OkStatus();
  const int32_t fill_word = RelocationFillWord(context, layer);
  std::vector<RelocationGrid> halo_plans;
  switch (ChooseRoad(context, layer, tile_info, &halo_plans)) {
    case RelocationRoad::kPaddedMovement:
      return RelocateThroughTensorMovement(context, layer, tile_info, fill_word,
                                           MovementPadding::kFirstTile);
    case RelocationRoad::kMovement:
      return RelocateThroughTensorMovement(context, layer, tile_info, fill_word,
                                           MovementPadding::kNone);
    case RelocationRoad::kPaddingThenMovement:
      return RelocateThroughTensorMovement(context, layer, tile_info, fill_word,
                                           MovementPadding::kOutsideOutputs);
    case RelocationRoad::kHaloPasses:
      return RelocateOutputRegions(
          context, tile_info, fill_word, sync_hook,
          z_chunk.value_or(context.config().tile_config().cells_per_tile()),
          halo_plans);
    case RelocationRoad::kHaloPassesThenPadding:
      KORVEX_RETURN_IF_ERROR(RelocateOutputRegions(
          context, tile_info, fill_word, sync_hook,
          z_chunk.value_or(context.config().tile_config().cells_per_tile()),
          halo_plans));
      // What the passes left outside the hull is padding: the fills land
      // after whatever they relayed there.
      KORVEX_RETURN_IF_ERROR(EmitFence(context, 0, 0, 0, 0, false, true));
      return PadOutsideOutputs(context, tile_info, fill_word);
    case RelocationRoad::kNone:
      break;
  }
  return absl::UnimplementedError(absl::StrFormat(
      "No relocation road serves the output layout of layer %s.",
      layer.name()));
}

bool RelocationServes(const ModelCodeGenerator& context, const Layer& layer,
                      const LayerTileInfo& tile_info) {
  if (NeedsNoRelocation(context, layer) ||
      LacksRequiredBox(context, tile_info)) {
    return true;
  }
  return ChooseRoad(context, layer, tile_info) != RelocationRoad::kNone;
}

absl::Status CheckRelocationPadding(const ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tile_info) {
  if (NeedsNoRelocation(context, layer) ||
      LacksRequiredBox(context, tile_info) ||
      TakesGeneralPath(context, tile_info)) {
    return absl::OkStatus();
  }
  const HaloPassArgs args = HaloArgs(tile_info, 0, nullptr, 1);
  absl::StatusOr<RelocationGrid> grid = PaddedGrid(context, tile_info, args);
  if (!grid.ok()) return absl::OkStatus();
  const absl::Status padding =
      CheckPaddingInTileBuffers(tile_info, args.buffer_of, *grid);
  if (padding.ok()) return padding;
  return AsLayerRefusal(
      absl::FailedPreconditionError(
          absl::StrCat("The output of layer ", layer.name(),
                       " cannot be relocated: its ", padding.message(), ".")),
      layer.name());
}

}  // namespace korvex::codegen
