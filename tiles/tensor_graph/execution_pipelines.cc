/*
 * Chooses the pipeline kind and the tile on which a node of the tensor graph runs, from the
 * locations of the objects it uses. A move takes its kind from its two memory types, while a
 * compute node has kind 5 and follows its parameters or, without them, its first output. Both
 * setters keep a placement that is already there, so a repeated call changes nothing. The objects
 * need their memory types and tiles beforehand.
 */
#include "tiles/tensor_graph/execution_pipelines.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

bool In(int32_t value, std::initializer_list<int32_t> values) {
  for (int32_t v : values) {
    if (v == value) return true;
  }
  return false;
}

// These are the kinds returned by the first three rules of TilePipelineType.
bool HasNoTile(int32_t pipeline) { return In(pipeline, {2, 3, 4}); }

}  // namespace

std::string MemoryTypeName(int32_t memory_type) {
  return absl::StrCat("MEMORY_TYPE_", memory_type);
}

std::string MemoryTypeName(int32_t first, int32_t second,
                           absl::string_view expression) {
  return absl::StrCat(expression, " (", MemoryTypeName(first), " vs. ",
                      MemoryTypeName(second), ")");
}

int32_t TilePipelineType(int32_t source, int32_t destination,
                         const ChipConfig& config) {
  const int32_t s = source, d = destination;
  // The first matching rule wins, so the order matters: 7 to 4 gives 4, and only destinations
  // outside 2 to 6 and 12 to 15 let a source of 7 reach kind 11. Likewise 5 to 7 gives 3, but 2 to
  // 7 falls through to 10.
  if (In(s, {2, 3}) && In(d, {4, 5, 6})) return 2;
  if (In(s, {4, 5, 6}) && In(d, {7, 11})) return 3;
  if (In(s, {7, 11}) && In(d, {2, 3, 4, 5, 6})) return 4;
  if (In(s, {12, 13, 14, 15}) || In(d, {12, 13, 14, 15})) return 6;
  if (In(s, {7, 11})) return 11;
  if (In(d, {7, 11})) return 10;
  if (s == kNarrowMemoryType && d == kNarrowMemoryType) {
    return config.tile_config().narrow_to_narrow_variant() ? 7 : 5;
  }
  if (s == kNarrowMemoryType && d == kWideMoveMemoryType) return 8;
  if (s == kWideMoveMemoryType && d == kNarrowMemoryType) return 9;
  if (s == kImmediateMemoryType && d == kNarrowMemoryType) return 6;
  Fatal(absl::StrFormat("Cannot find tile pipeline type: source %s, dest %s",
                        MemoryTypeName(s), MemoryTypeName(d)));
}

void SetMoveNodePlacement(const ChipConfig& config, TensorGraphMove& move) {
  if (move.placement.has_value()) return;
  KORVEX_CHECK(!move.inputs.empty() && !move.outputs.empty());
  const TensorGraphObject* source = move.inputs.front().object;
  const TensorGraphObject* destination = move.outputs.front().object;
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  const MemoryLocation& s = source->location;
  const MemoryLocation& d = destination->location;
  NodePlacement placement;
  placement.kind = TilePipelineType(s.memory_type, d.memory_type, config);
  // The destination's tile wins; the source's serves only when the destination has none.
  placement.tile = d.tile.has_value() ? d.tile : s.tile;
  // Exactly one of the two must hold: a tile on kinds 2 to 4 is as fatal as a missing tile on
  // another kind.
  KORVEX_CHECK(placement.tile.has_value() != HasNoTile(placement.kind));
  if (placement.tile.has_value()) {
    // The preference is reversed here: the source's unit comes first, then the destination's.
    placement.tile_unit = s.tile_unit.has_value() ? s.tile_unit : d.tile_unit;
  }
  move.placement = placement;
}

void SetComputeNodePlacement(TensorGraphCompute& compute) {
  if (compute.placement.has_value()) return;
  // The slots are indexed directly below, so the inputs must exist even when their objects are
  // null.
  KORVEX_CHECK(compute.inputs.size() >= 3);
  NodePlacement placement;
  placement.kind = 5;
  if (const TensorGraphObject* parameters =
          compute.inputs[kComputeParamSlot].object) {
    KORVEX_CHECK(parameters->IsValid());
    KORVEX_CHECK(parameters->location.tile.has_value());
    placement.tile = parameters->location.tile;
    placement.tile_unit = parameters->location.tile_unit;
  } else {
    KORVEX_CHECK(!compute.outputs.empty());
    const TensorGraphObject* output = compute.outputs.front().object;
    KORVEX_CHECK(output != nullptr && output->IsValid());
    KORVEX_CHECK(output->location.tile.has_value());
    // Only the tile is taken from the output; the tile unit stays unset, unlike in the parameter
    // case.
    placement.tile = output->location.tile;
  }
  compute.placement = placement;
}

}  // namespace korvex::tiles
