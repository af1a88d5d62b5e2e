/*
 * Emits the code that fills a concatenation's output one input at a time. For each input a source
 * callback says what a tile sends and a destination callback says what a tile needs, both in the
 * input's own indices, so the movers can match them by intersecting boxes. The generator hands the
 * same pair to the route planner, or to the two mesh passes and the local copier, and finishes
 * with a full fence and the relocation step. A separate predicate rebuilds the pairs from the
 * recorded tile info to tell whether the two mesh passes are enough.
 */
#include "codegen/layers/movement/concatenation_layers.h"

#include <algorithm>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/layers/common/tile_buffers.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/transfers/mesh_routes.h"
#include "codegen/transfers/relocation.h"
#include "emit/code_generator.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_distribution.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using Mode = model::ConcatenationLayerParameters;

int32_t ModeOf(const Layer& layer) {
  return layer.layer_proto().concatenation().mode();
}

// A layer of another class stops here at the check instead of yielding a null pointer.
const ConcatenationLayer& AsConcatenation(const Layer& layer) {
  const auto* concatenation = dynamic_cast<const ConcatenationLayer*>(&layer);
  KORVEX_CHECK(concatenation != nullptr);
  return *concatenation;
}

}  // namespace

// The returned callback captures only values (the flag, the index, the shape and the grid size),
// so it holds no reference to the context or the layer.
TileBufferCallback ConcatenationSource(const ModelCodeGenerator& context,
                                       const Layer& layer, int32_t input) {
  KORVEX_CHECK(input >= 0 &&
               input < static_cast<int32_t>(layer.inputs().size()));
  const Layer& producer = *layer.inputs()[input];
  const model::TensorDistribution& distribution =
      context.compile_target().Record(producer).output_distribution;
  // Dimension 0 is z. In a z concatenation of inputs with unit spatial size, each tile sends its
  // own piece even when z is split.
  const bool whole_on_first =
      !(ModeOf(layer) == Mode::Z && AllInputsHaveUnitSpatialSize(layer)) &&
      model::DistributionSplitsDimension(distribution, 0,
                                         distribution.pieces.region());
  const model::Region shape = layer.InputShape(input);
  const int32_t rows = context.config().tile_config().tile_rows();
  const int32_t columns = context.config().tile_config().tile_columns();
  return [=](const TileInfo& tile) {
    model::MemoryBuffer buffer = TileInput(tile, input);
    if (!whole_on_first) return buffer;
    // The input was gathered whole onto the first tile, which sends every
    // piece: the tiles it was gathered from send nothing, or each of their
    // pieces would reach its destination twice, unordered with the first
    // tile's copy of it.
    if (tile.y % rows != 0 || tile.x % columns != 0) {
      buffer.mutable_slice() = {};
      return buffer;
    }
    model::TensorLayout whole;
    // Box ends are inclusive, hence the minus one: 4 channels give z {0, 3}. The box starts at 0
    // on each axis, whatever piece the tile held before.
    whole.box = {{0, static_cast<int32_t>(model::RangeSize(shape.z)) - 1},
                 {0, static_cast<int32_t>(model::RangeSize(shape.x)) - 1},
                 {0, static_cast<int32_t>(model::RangeSize(shape.y)) - 1},
                 {0, static_cast<int32_t>(model::RangeSize(shape.batch)) - 1},
                 {0, 0}};
    buffer.SetSlice(whole);
    return buffer;
  };
}

TileBufferCallback ConcatenationDestination(const Layer& layer, int32_t input) {
  const ConcatenationLayer& concatenation = AsConcatenation(layer);
  KORVEX_CHECK(input >= 0 &&
               input < static_cast<int32_t>(concatenation.offsets().size()));
  int32_t axis = 0;
  switch (ModeOf(layer)) {
    case Mode::Z:
      axis = 0;
      break;
    case Mode::X:
      axis = 1;
      break;
    case Mode::Y:
      axis = 2;
      break;
    default:
      Fatal("A batch concatenation has no destination pieces");
  }
  const int32_t offset = concatenation.offsets()[input];
  const model::Region shape = layer.InputShape(input);
  const int32_t size =
      static_cast<int32_t>(model::RangeSize(axis == 0   ? shape.z
                                            : axis == 1 ? shape.x
                                                        : shape.y));
  return [axis, offset, size](const TileInfo& tile) {
    model::MemoryBuffer buffer = tile.output_buffer;
    // A tile without output is returned before the clamp and the shift touch its box.
    if (buffer.slice().box.empty()) return buffer;
    model::Interval& part =
        model::BoxInterval(buffer.mutable_slice().box, axis);
    // For an input at offset 4 with size 4, a tile holding 6 to 11 keeps {6, 7}, which the shift
    // turns into {2, 3}. A tile holding 0 to 1 gets {4, 1}, whose last is below its first, so it
    // counts as empty.
    part = {std::max(part.first, offset),
            std::min(part.last, offset + size - 1)};
    // The shift moves the allocated range along with the slice, so the slice keeps its place
    // within the buffer.
    buffer.ShiftRange(axis, -offset);
    return buffer;
  };
}

absl::Status GenerateConcatenationCode(
    ModelCodeGenerator& context, const Layer& layer, const LayerTileInfo& tiles,
    const ConcatenationTransfers& transfers) {
  const int32_t mode = ModeOf(layer);
  // Batch must leave before the loop, because building a destination callback for it is fatal.
  if (mode == Mode::BATCH) {
    for (const Layer* input : layer.inputs()) {
      KORVEX_INTERNAL_CHECK(input->kind() == k::kTensorMovement);
    }
    return absl::OkStatus();
  }
  const int32_t inputs = static_cast<int32_t>(layer.inputs().size());
  for (int32_t i = 0; i < inputs; ++i) {
    const TileBufferCallback source = ConcatenationSource(context, layer, i);
    const TileBufferCallback destination = ConcatenationDestination(layer, i);
    if (mode == Mode::Z) {
      KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
          PlanMeshRoutes(context, layer.name(), tiles, source, destination)));
      continue;
    }
    // Fencing inside the loop makes each input's transfers wait for the movements emitted before
    // them, including the previous input's copy.
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(EmitFullFence(context, false)));
    // Both passes get the same source, so the x pass sends the original pieces and does not
    // forward what the y pass delivered. A piece therefore travels along one axis only.
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
        transfers.along_y(context, layer.name(), tiles, source, destination)));
    KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
        transfers.along_x(context, layer.name(), tiles, source, destination)));
    NarrowToNarrowCodeGeneratorInterface* copies =
        context.narrow_to_narrow_code_generator();
    KORVEX_CHECK(copies != nullptr);
    // Covers the pieces whose source and destination lie on the same tile.
    KORVEX_RETURN_IF_ERROR(
        copies->Copy(layer.name(), tiles, source, destination, NoTileWaits(),
                     NoTileSkips(), context.current_program()));
  }
  // Reached by z, x and y alike: the relocation is emitted only after a fence that follows the
  // last input's movement.
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  return InternalErrorUnlessOk(
      RelocateConcatenationInput(context, layer, tiles, nullptr));
}

bool MeshTransfersReachEveryPiece(const ModelCodeGenerator& context,
                                  const Layer& layer) {
  const int32_t mode = ModeOf(layer);
  // Besides letting z through, this keeps batch away from the destination callback, which would be
  // fatal for it.
  if (mode != Mode::X && mode != Mode::Y) return true;
  const LayerTileInfo& tiles = context.compile_target().TileInfoOf(layer);
  const std::vector<TileCoord>& group =
      context.tile_code_generator()->partition_tiles();
  for (int32_t i = 0; i < static_cast<int32_t>(layer.inputs().size()); ++i) {
    // Using the generator's own callbacks keeps this answer in step with what is emitted. An input
    // gathered onto tile (0, 0), for instance, is judged as sent from there, so a tile (1, 1) of
    // the group that needs part of it makes the result false.
    const TileBufferCallback source = ConcatenationSource(context, layer, i);
    const TileBufferCallback destination = ConcatenationDestination(layer, i);
    for (const TileCoord& s : group) {
      const model::MemoryBuffer sent =
          source(tiles.rows.at(s.first).at(s.second));
      if (sent.slice().box.empty()) continue;
      for (const TileCoord& d : group) {
        // A shared row or column means a mesh pass or the local copy can deliver the piece. From
        // (2, 0) to (0, 0) is skipped, while from (1, 1) to (0, 0) goes on to the overlap test.
        if (s.first == d.first || s.second == d.second) continue;
        const model::MemoryBuffer needed =
            destination(tiles.rows.at(d.first).at(d.second));
        if (needed.slice().box.empty()) continue;
        if (!model::TensorBoxIntersect(sent.slice(), needed.slice())
                 .box.empty()) {
          return false;
        }
      }
    }
  }
  return true;
}

absl::Status GenerateConcatenationLayerCode(ModelCodeGenerator& context,
                                            const Layer& layer,
                                            const LayerTileInfo& tiles) {
  return GenerateConcatenationCode(
      context, layer, tiles,
      {EmitMeshTransfersAlongY, EmitMeshTransfersAlongX});
}

}  // namespace korvex::codegen
