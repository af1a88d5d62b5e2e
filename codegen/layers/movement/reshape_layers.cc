#include "codegen/layers/movement/reshape_layers.h"

#include <optional>
#include <utility>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/layers/common/tile_buffers.h"
#include "codegen/layers/movement/movement_layers.h"
#include "codegen/reshape/reshape_movements.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/transfers/relocation.h"
#include "model/shapes/index_range.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_layout.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using model::MemoryBuffer;
using model::Region;

int32_t ElementBytes(const Layer& layer) {
  return TypedArrayElementSize(layer.layer_proto().output_type().data_type());
}

const MemoryBuffer& Linearized(const TileInfo& tile) {
  return NarrowBuffer(tile, NarrowMemoryBufferKind::kReshapeLinearized);
}

// The union of a box of each tile of row `row` in the group's first
// `columns` columns: one region, the hull of pieces that do not merge;
// invalid when no tile holds any.
Region RowUnion(const LayerTileInfo& tiles, int32_t row, int32_t columns,
                const std::function<model::TensorBox(const TileInfo&)>& box) {
  Region union_region;
  for (int32_t c = 0; c < columns; ++c) {
    const Region piece = model::TensorBoxToRegion(box(tiles.rows[row][c]));
    std::vector<Region> merged = model::RegionUnion(union_region, piece);
    union_region = merged.front();
    for (size_t i = 1; i < merged.size(); ++i) {
      model::RegionHull(&union_region, merged[i]);
    }
  }
  return union_region;
}

Region RowInputRegion(const LayerTileInfo& tiles, int32_t row,
                      int32_t columns) {
  return RowUnion(tiles, row, columns, [](const TileInfo& tile) {
    return TileInput(tile, 0).slice().box;
  });
}

Region RowDataRegion(const LayerTileInfo& tiles, int32_t row, int32_t columns) {
  return RowUnion(tiles, row, columns, [](const TileInfo& tile) {
    return tile.output_buffer.slice().box;
  });
}

model::TensorLayout WithBox(const model::TensorBox& box) {
  model::TensorLayout layout;
  layout.box = box;
  return layout;
}

// The empty buffer: nothing to move.
MemoryBuffer EmptyBuffer() {
  MemoryBuffer empty(0, 0, model::TensorLayout());
  return empty;
}

TileBufferCallback LinearDestination() {
  return [](const TileInfo& tile) { return Linearized(tile); };
}

// `buffer` sliced to `region` less the regions in `held`: what a move
// must still bring where those are already written. Input pieces of
// neighbouring tiles overlap where an output row starts inside an input
// row, and writing the shared elements twice, by the copy and a move or by
// two moves, is a race. The empty buffer when nothing is left; the whole
// region when the rest is not one box.
MemoryBuffer SliceNotHeld(const MemoryBuffer& buffer, const Region& region,
                          const std::vector<Region>& held) {
  std::vector<Region> rest = {region};
  for (const Region& taken : held) {
    if (!model::RegionIsValid(taken)) continue;
    std::vector<Region> left;
    for (const Region& piece : rest) {
      for (Region& part : model::RegionSubtract(piece, taken)) {
        left.push_back(std::move(part));
      }
    }
    rest = std::move(left);
  }
  if (rest.empty()) return EmptyBuffer();
  Region whole = rest.front();
  for (size_t i = 1; i < rest.size(); ++i) {
    const std::optional<Region> joined =
        model::SingleRegionUnion(whole, rest[i]);
    if (!joined.has_value()) {
      whole = region;
      break;
    }
    whole = *joined;
  }
  MemoryBuffer copy = buffer;
  copy.SetSlice(WithBox(model::RegionBoundingBox(whole)));
  return copy;
}

// The tile's input less what the tiles left of it in its group hold: the
// first column has those already, by its own copy or an earlier move.
TileBufferCallback ColumnShareSource(const LayerTileInfo& tiles,
                                     int32_t columns) {
  return [&tiles, columns](const TileInfo& tile) {
    const MemoryBuffer& input = TileInput(tile, 0);
    if (input.slice().box.empty()) return input;
    std::vector<Region> held;
    for (int32_t c = tile.x - tile.x % columns; c < tile.x; ++c) {
      held.push_back(model::TensorBoxToRegion(
          TileInput(tiles.rows[tile.y][c], 0).slice().box));
    }
    return SliceNotHeld(input, model::TensorBoxToRegion(input.slice().box),
                        held);
  };
}

// The tile's linear copy, sliced to its row's input less the rows above
// it and row `to`: row `to` holds its own input, and an element of several
// rows comes from the first of them only.
TileBufferCallback RowShareSource(const LayerTileInfo& tiles, int32_t columns,
                                  int32_t to) {
  return [&tiles, columns, to](const TileInfo& tile) {
    const MemoryBuffer& linear = Linearized(tile);
    if (linear.allocated().box.empty()) return linear;
    const Region row = RowInputRegion(tiles, tile.y, columns);
    if (!model::RegionIsValid(row)) return EmptyBuffer();
    std::vector<Region> held = {RowInputRegion(tiles, to, columns)};
    for (int32_t above = 0; above < tile.y; ++above) {
      held.push_back(RowInputRegion(tiles, above, columns));
    }
    return SliceNotHeld(linear, row, held);
  };
}

model::RegionPoint FirstPoint(const Region& region) {
  return {model::RangeFirst(region.batch), model::RangeFirst(region.y),
          model::RangeFirst(region.x), model::RangeFirst(region.z)};
}

// The row's output cut out of the first column's linear copy.
TileBufferCallback CutSource(const Layer& layer, const LayerTileInfo& tiles,
                             int32_t columns) {
  return [&layer, &tiles, columns](const TileInfo& tile) {
    KORVEX_CHECK(tile.x % columns == 0);
    const MemoryBuffer& linear = Linearized(tile);
    const Region output = RowDataRegion(tiles, tile.y, columns);
    if (!model::RegionIsValid(output)) return linear;
    const Region input = model::TensorBoxToRegion(linear.allocated().box);
    const model::StridedBox input_box =
        model::MakeStridedBox(layer.InputShape(0));
    const model::StridedBox output_box =
        model::MakeStridedBox(layer.output_region());
    KORVEX_CHECK(model::StridedBoxCoversContiguously(input_box, input));
    KORVEX_CHECK(model::StridedBoxCoversContiguously(output_box, output));
    const int64_t offset =
        (model::StridedBoxOffsetOf(output_box, FirstPoint(output)) -
         model::StridedBoxOffsetOf(input_box, FirstPoint(input))) *
        ElementBytes(layer);
    KORVEX_CHECK(offset >= 0);
    const model::TensorLayout box = WithBox(model::RegionBoundingBox(output));
    MemoryBuffer cut = model::CopyMemoryBufferWithBox(
        linear, static_cast<int32_t>(offset), box);
    cut.SetSlice(box);
    return cut;
  };
}

// Every tile outside the first column of its group.
TileSkipCallback OutsideFirstColumn(int32_t columns) {
  return [columns](const TileInfo& tile) { return tile.x % columns != 0; };
}

NarrowToNarrowCodeGeneratorInterface& Copies(ModelCodeGenerator& context) {
  KORVEX_CHECK(context.narrow_to_narrow_code_generator() != nullptr);
  return *context.narrow_to_narrow_code_generator();
}
MeshCodeGenerator& Mesh(ModelCodeGenerator& context) {
  KORVEX_CHECK(context.mesh_code_generator() != nullptr);
  return *context.mesh_code_generator();
}

}  // namespace

std::vector<std::pair<int32_t, int32_t>> RowSharingOrder(int32_t rows) {
  std::vector<std::pair<int32_t, int32_t>> order;
  for (int32_t from = 0; from < rows; ++from) {
    for (int32_t to = from + 1; to < rows; ++to) order.emplace_back(from, to);
  }
  for (int32_t from = rows - 1; from >= 1; --from) {
    for (int32_t to = from - 1; to >= 0; --to) order.emplace_back(from, to);
  }
  return order;
}

absl::Status LinearizeReshapeInput(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles) {
  const int32_t rows = context.parallelism().group_tile_rows();
  const int32_t columns = context.parallelism().group_tile_columns();
  Program& program = context.current_program();
  KORVEX_RETURN_IF_ERROR(Copies(context).Copy(
      layer.name(), tiles, InputCallback(0), LinearDestination(), NoTileWaits(),
      OutsideFirstColumn(columns), program));
  const TileBufferCallback gather = ColumnShareSource(tiles, columns);
  for (int32_t c = 1; c < columns; ++c) {
    KORVEX_RETURN_IF_ERROR(Mesh(context).MoveBetweenColumns(
        layer.name(), tiles, c, 0, gather, LinearDestination(), program));
  }
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  for (const auto& [from, to] : RowSharingOrder(rows)) {
    KORVEX_RETURN_IF_ERROR(Mesh(context).MoveBetweenRows(
        layer.name(), tiles, from, to, RowShareSource(tiles, columns, to),
        LinearDestination(), program));
  }
  return EmitEmptyMaskFence(context);
}

absl::Status GenerateReshapeCode(ModelCodeGenerator& context,
                                 const Layer& layer, const LayerTileInfo& tiles,
                                 const ReshapeMovementScheduler& scheduler) {
  const int32_t columns = context.parallelism().group_tile_columns();
  if (UsesScheduledReshape(context)) {
    // Option 33 is a byte count; the scheduler counts elements.
    const int32_t capacity =
        context.compiler_options().reshape_movement_setting() /
        ElementBytes(layer);
    KORVEX_RETURN_IF_ERROR(
        scheduler(context, layer, tiles, columns, capacity,
                  [&context]() { return EmitEmptyMaskFence(context); }));
    return InternalErrorUnlessOk(EmitFullFence(context, false));
  }
  KORVEX_INTERNAL_CHECK(model::RangeSize(layer.output_region().batch) == 1);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  KORVEX_RETURN_IF_ERROR(
      InternalErrorUnlessOk(LinearizeReshapeInput(context, layer, tiles)));
  Program& program = context.current_program();
  const TileBufferCallback cut = CutSource(layer, tiles, columns);
  KORVEX_RETURN_IF_ERROR(Copies(context).Copy(
      layer.name(), tiles, cut, OutputCallback(), NoTileWaits(),
      OutsideFirstColumn(columns), program));
  for (int32_t c = 1; c < columns; ++c) {
    KORVEX_RETURN_IF_ERROR(Mesh(context).MoveBetweenColumns(
        layer.name(), tiles, 0, c, cut, OutputCallback(), program));
  }
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
      RelocateConcatenationInput(context, layer, tiles, nullptr)));
  return InternalErrorUnlessOk(EmitFullFence(context, false));
}

bool UsesScheduledReshape(const ModelCodeGenerator& context) {
  return context.compiler_options().reshape_movement_mode() ==
         RESHAPE_MOVEMENT_MODE_1;
}

absl::Status GenerateReshapeLayerCode(ModelCodeGenerator& context,
                                      const Layer& layer,
                                      const LayerTileInfo& tiles) {
  return GenerateReshapeCode(
      context, layer, tiles,
      [](ModelCodeGenerator& context, const Layer& reshape,
         const LayerTileInfo& tiles, int32_t columns, int32_t capacity,
         const std::function<absl::Status()>& fence) {
        return GenerateReshapeMovements(reshape, tiles, columns, capacity,
                                        fence, context.current_program(),
                                        Copies(context), Mesh(context));
      });
}

}  // namespace korvex::codegen
