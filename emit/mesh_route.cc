#include "emit/mesh_route.h"

#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/double_buffer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/graph/bit_set.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

// The legs of a dimension-ordered route.
struct Route {
  std::vector<TileCoord> row_leg;
  std::vector<TileCoord> column_leg;
  int32_t row_direction = 0;
  int32_t column_direction = 0;
  bool turns = false;
  TileCoord corner;
};

Route RouteOf(const TileCoord& source, const TileCoord& destination) {
  const auto [r1, c1] = source;
  const auto [r2, c2] = destination;
  Route route;
  const int32_t row_step = r2 > r1 ? 1 : -1;
  for (int32_t r = r1 + row_step; r1 != r2 && r != r2; r += row_step) {
    route.row_leg.push_back({r, c1});
  }
  const int32_t column_step = c2 > c1 ? 1 : -1;
  for (int32_t c = c1 + column_step; c1 != c2 && c != c2; c += column_step) {
    route.column_leg.push_back({r2, c});
  }
  const int32_t across = c2 < c1 ? 2 : 1;
  route.row_direction = r1 == r2 ? across : (r2 < r1 ? 0 : 3);
  route.column_direction = c1 == c2 ? route.row_direction : across;
  route.turns = r1 != r2 && c1 != c2;
  route.corner = {r2, c1};
  return route;
}

// The buffer with its slice set to the overlap.
model::MemoryBuffer SlicedTo(const model::MemoryBuffer& buffer,
                             const model::TensorLayout& overlap) {
  model::MemoryBuffer sliced = buffer;
  sliced.SetSlice(overlap);
  return sliced;
}

// Mesh DMAs address narrow memory by row: the walk is in the buffer's rows.
tiles::LoopNest WalkOf(const model::MemoryBuffer& buffer) {
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, buffer);
  tiles::AddLoopsFromBuffer(nest, buffer, 1);
  return nest;
}

// Adds the instruction for the tile, replicated to the other partitions,
// and merges it into the program.
void AddForTile(CodeGenerator& generator, const TileCoord& tile,
                InstructionProto& instruction,
                std::vector<InstructionProto>& out) {
  SetInstructionId(1, instruction);
  const int32_t bank = 0;
  generator.instruction_list().Add(0, tile, {&bank, 1}, instruction);
  generator.instruction_list().ReplicateToTiles();
  generator.instruction_list().Finalize(out);
}

SyncFlagAccess MeshCondition(int32_t flag, int64_t value, uint32_t mask) {
  SyncFlagAccess access;
  access.counter = flag;
  access.kind = 1;
  access.first_value =
      static_cast<int32_t>(static_cast<uint32_t>(value) & mask);
  access.loop_attribute = tiles::kSyncProduceKind;
  return access;
}

struct RouteGroup {
  TileCoord source;
  TileCoord destination;
  bool scheduled = false;
  BitSet relay_tiles;
  std::vector<TileCoord> path;
};

std::string RouteText(absl::string_view name, const RouteGroup& group) {
  std::string text = absl::StrFormat("%s: %s -> ", name,
                                     tiles::TileCoordToString(group.source));
  for (const TileCoord& tile : group.path) {
    absl::StrAppend(&text, tiles::TileCoordToString(tile), " -> ");
  }
  absl::StrAppend(&text, tiles::TileCoordToString(group.destination));
  return text;
}

}  // namespace

int32_t MeshRoute::OutgoingFlag(int32_t direction) {
  static constexpr int32_t kFlags[4] = {7, 8, 10, 9};
  KORVEX_CHECK(direction >= 0 && direction < 4);
  return kFlags[direction];
}

int32_t MeshRoute::IncomingFlag(int32_t direction) {
  static constexpr int32_t kFlags[4] = {5, 6, 4, 3};
  KORVEX_CHECK(direction >= 0 && direction < 4);
  return kFlags[direction];
}

std::vector<TileCoord> MeshRoute::DimensionOrderPath(
    const TileCoord& source, const TileCoord& destination) {
  const Route route = RouteOf(source, destination);
  std::vector<TileCoord> path = route.row_leg;
  path.insert(path.end(), route.column_leg.begin(), route.column_leg.end());
  if (route.turns) path.push_back(route.corner);
  KORVEX_CHECK(static_cast<int32_t>(path.size()) ==
               std::abs(source.first - destination.first) +
                   std::abs(source.second - destination.second) - 1);
  return path;
}

absl::Status MeshRoute::Plan(CodeGenerator& generator, absl::string_view name,
                             const SourceBuffer& source_of,
                             const DestinationBuffer& destination_of,
                             const RelayBuffer& relay_of,
                             std::vector<InstructionProto>& out) {
  std::vector<RouteGroup> groups;
  for (const TileCoord& s : generator.partition_tiles()) {
    for (const TileCoord& d : generator.partition_tiles()) {
      if (d == s) continue;
      const model::MemoryBuffer source = source_of(s);
      const model::MemoryBuffer destination = destination_of(d, source);
      if (model::TensorBoxIntersect(source.slice(), destination.slice())
              .box.empty()) {
        continue;
      }
      RouteGroup group{s, d, false, BitSet(generator.tile_count(), false),
                       DimensionOrderPath(s, d)};
      for (const TileCoord& tile : group.path) {
        group.relay_tiles.Set(generator.FlatIndex(tile));
      }
      groups.push_back(std::move(group));
    }
  }
  for (int32_t wave = 0;; ++wave) {
    BitSet occupied(generator.tile_count(), false);
    bool scheduled_any = false;
    for (RouteGroup& group : groups) {
      if (group.scheduled) continue;
      BitSet shared = group.relay_tiles;
      shared.IntersectWith(occupied);
      if (shared.Any()) continue;
      KORVEX_VLOG(3) << absl::StrFormat("Group %d %s", wave,
                                        RouteText(name, group));
      group.scheduled = true;
      scheduled_any = true;
      occupied.UnionWith(group.relay_tiles);
      const model::MemoryBuffer source = source_of(group.source);
      const model::MemoryBuffer destination =
          destination_of(group.destination, source);
      KORVEX_RETURN_IF_ERROR(OneToOne(generator, name, group.source,
                                      group.destination, source, destination,
                                      relay_of, out));
    }
    if (!scheduled_any) return absl::OkStatus();
    KORVEX_RETURN_IF_ERROR(generator.WaitSyncFlags(name, nullptr, kMeshFlagMask,
                                                   0, kMeshPipelineMask, out));
  }
}

absl::Status MeshRoute::OneToOne(
    CodeGenerator& generator, absl::string_view name, const TileCoord& source,
    const TileCoord& destination, const model::MemoryBuffer& source_buffer,
    const model::MemoryBuffer& destination_buffer, const RelayBuffer& relay_of,
    std::vector<InstructionProto>& out) {
  const model::TensorLayout overlap = model::TensorBoxIntersect(
      source_buffer.slice(), destination_buffer.slice());
  if (source == destination || overlap.box.empty()) {
    return absl::OkStatus();
  }
  KORVEX_VLOG(10) << absl::StrFormat("%s: OneToOne: %s -> %s", name,
                                     tiles::TileCoordToString(source),
                                     tiles::TileCoordToString(destination));
  const Route route = RouteOf(source, destination);
  const int64_t bytes =
      model::Volume(overlap.box) * int64_t{source_buffer.element_bytes};
  const InstructionEmitter& emitter = generator.instruction_emitter();

  InstructionProto send;
  KORVEX_RETURN_IF_ERROR(
      emitter.MeshDma("", route.row_direction,
                      WalkOf(SlicedTo(source_buffer, overlap)), send, {}));
  AddForTile(generator, source, send, out);
  for (const TileCoord& tile : route.row_leg) {
    KORVEX_RETURN_IF_ERROR(RelayStep(generator, tile, route.row_direction,
                                     route.row_direction, relay_of(tile),
                                     static_cast<int32_t>(bytes), out));
  }
  if (route.turns) {
    KORVEX_RETURN_IF_ERROR(RelayStep(
        generator, route.corner, route.row_direction, route.column_direction,
        relay_of(route.corner), static_cast<int32_t>(bytes), out));
  }
  for (const TileCoord& tile : route.column_leg) {
    KORVEX_RETURN_IF_ERROR(RelayStep(generator, tile, route.column_direction,
                                     route.column_direction, relay_of(tile),
                                     static_cast<int32_t>(bytes), out));
  }
  InstructionProto receive;
  KORVEX_RETURN_IF_ERROR(emitter.ForwardOrMesh(
      "", route.column_direction, WalkOf(SlicedTo(destination_buffer, overlap)),
      receive, {}, {}));
  AddForTile(generator, destination, receive, out);
  return absl::OkStatus();
}

absl::Status MeshRoute::RelayStep(CodeGenerator& generator,
                                  const TileCoord& tile, int32_t incoming,
                                  int32_t outgoing,
                                  const model::MemoryBuffer& relay,
                                  int32_t bytes,
                                  std::vector<InstructionProto>& out) {
  if (relay.slice().box.empty()) return absl::OkStatus();
  tiles::LoopNest nest;
  tiles::InitNestByRow(nest, relay);
  tiles::AddDoubleBufferLoopsForGeometry(nest, relay, bytes);
  nest.ClearAttribute(tiles::kSyncProduceKind);
  nest.MarkPosition(
      nest.FindAttributeLoop(tiles::kDoubleBufferKind).value_or(nest.size()),
      tiles::kSyncProduceKind);
  const tiles::SyncFlags& flags = generator.sync_flags();
  KORVEX_CHECK(flags.tile_half_mask() >= 1);
  const auto value = [&](int32_t flag) {
    return int64_t{flags.tile_counters().At(flag, tile.first, tile.second, 0)};
  };
  const InstructionEmitter& emitter = generator.instruction_emitter();

  // The receiving half waits on the outgoing side's flag, one behind.
  const int32_t free_flag = OutgoingFlag(outgoing);
  const SyncFlagAccess receive_when =
      MeshCondition(free_flag, value(free_flag) - 1, flags.tile_mask());
  InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(emitter.ForwardOrMesh("", incoming, nest, instruction,
                                               {}, {&receive_when, 1}));
  if (incoming != outgoing) {
    AddForTile(generator, tile, instruction, out);
    instruction = InstructionProto();
  }
  // The sending half waits on the incoming side's flag, one ahead.
  const int32_t arrived_flag = IncomingFlag(incoming);
  const SyncFlagAccess send_when =
      MeshCondition(arrived_flag, value(arrived_flag) + 1, flags.tile_mask());
  KORVEX_RETURN_IF_ERROR(
      emitter.MeshDma("", outgoing, nest, instruction, {&send_when, 1}));
  AddForTile(generator, tile, instruction, out);
  return absl::OkStatus();
}

}  // namespace korvex::emit
