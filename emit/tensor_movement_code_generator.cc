/*
 * Chooses a transfer scheme for each tensor movement and hands the work to the matching Emit
 * routine. Host reads and writes branch on a flag, tile-to-tile moves on which tiles hold and want
 * data, and graph moves on which tiles feed and drain one intermediate memory type. The last two
 * reduce tiles to bit sets and compare them with IsSubset. Sizes in bytes, group tile lists and
 * the ring order are worked out once, in the constructor.
 */
#include "emit/tensor_movement_code_generator.h"

#include <algorithm>

#include "model/graph/bit_set.h"
#include "support/check.h"

namespace korvex::emit {
namespace {

// The memory type of the objects that graph broadcasts pass through.
constexpr int32_t kGraphBroadcastMemoryType = 11;

// Compares both ends of all five dimensions, so boxes of equal size at different offsets do not
// match.
bool SameBounds(const model::TensorBox& a, const model::TensorBox& b) {
  for (int d = 0; d < 5; ++d) {
    const model::Interval& x = model::BoxInterval(a, d);
    const model::Interval& y = model::BoxInterval(b, d);
    if (x.first != y.first || x.last != y.last) return false;
  }
  return true;
}

// Every set bit of `a` is set in `b`.
bool IsSubset(const BitSet& a, const BitSet& b) {
  // Subtracting from a copy leaves the argument intact. An empty set is a subset of anything,
  // which decides the cases with no targets or no senders below.
  BitSet rest = a;
  rest.Subtract(b);
  return !rest.Any();
}

}  // namespace

// Configuration widths are in bits and are divided by 8 here, so 256 bits become 32 bytes. The
// config and parallelism pointers are dereferenced during construction and must not be null.
TensorMovementCodeGenerator::TensorMovementCodeGenerator(
    const ChipConfig* config, const CompilerOptions* options,
    const Parallelism* parallelism,
    const InstructionEmitter* instruction_emitter, tiles::SyncFlags* sync_flags,
    const isa::IdManager* id_manager, const SpillMemoryLayout& spill_layout,
    ParameterStreamInfo* parameter_stream_info)
    : CodeGenerator(config, options, parallelism, instruction_emitter,
                    sync_flags, id_manager),
      parameter_stream_info_(
          CheckNotNull(parameter_stream_info, "parameter_stream_info")),
      infeed_row_bytes_(config->interconnect().data_width_bits() / 8),
      group_transfer_alignment_(
          config->scalar_core().streamed_parameter_transfer_bits() / 8),
      tile_transfer_alignment_(spill_layout.alignment()),
      memory_a_row_bytes_(config->scalar_core().activation_memory_row_bits() /
                          8),
      memory_b_row_bytes_(config->scalar_core().parameter_memory_row_bits() /
                          8),
      scalar_row_bytes_(config->scalar_core().scalar_memory_row_bits() / 8),
      tile_geometry_field5_(config->tile_config().threads_per_tile()) {
  for (int32_t g = 0; g < parallelism->group_count(); ++g) {
    group_tiles_.push_back(parallelism->TileIds(g));
  }
  // Movements walk the tiles of partition 0; the other partitions run the
  // same program on their own tiles.
  ring_order_tiles_ = id_manager->SortInRingOrder(partition_tiles());
  // Ring order 0, 1, 3, 2 is stored as 2, 3, 1, 0.
  std::reverse(ring_order_tiles_.begin(), ring_order_tiles_.end());
}

absl::StatusOr<tiles::SyncFlagDelta> TensorMovementCodeGenerator::EmitRead(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& source, const RegisterPair& host_address, int32_t uniform,
    std::vector<isa::InstructionProto>& program) {
  // Any nonzero value selects the stream form, and EmitWrite tests its flag the same way.
  if (uniform != 0) {
    return EmitTilesToHostStream(name, tiles, source, host_address, program);
  }
  return EmitTilesToHost(name, tiles, source, host_address, program);
}

absl::StatusOr<tiles::SyncFlagDelta> TensorMovementCodeGenerator::EmitWrite(
    absl::string_view name, const LayerTileInfo& tiles,
    const HostTensorRecord& host, const RecordView& destination,
    int32_t uniform, std::vector<isa::InstructionProto>& program) {
  if (uniform != 0) {
    return EmitHostToTilesStream(name, tiles, host, destination, program);
  }
  return EmitHostToTiles(name, tiles, host, destination, program);
}

// Goes straight to unicast, without the comparison of source boxes that MoveByDistribution makes.
absl::Status TensorMovementCodeGenerator::Stream(
    absl::string_view name, const LayerTileInfo& tiles, const TileView& source,
    const TileView& destination, tiles::SyncFlagDelta& delta, SendHook hook,
    std::vector<isa::InstructionProto>& program) {
  (void)delta;
  return EmitUnicast(name, tiles, source, destination, hook, program);
}

// Scans the group's tile grid once, noting which tiles hold a non-empty source piece, which want a
// target piece, and whether all source pieces cover the same box. Those three facts pick the
// scheme.
absl::Status TensorMovementCodeGenerator::MoveByDistribution(
    absl::string_view name, const LayerTileInfo& tiles, const TileView& target,
    const TileView& source, SendHook send_hook,
    std::vector<isa::InstructionProto>& program) {
  const int32_t rows = parallelism().group_tile_rows();
  const int32_t columns = parallelism().group_tile_columns();
  BitSet sources(rows * columns, false);
  BitSet targets(rows * columns, false);
  bool all_equal = true;
  std::optional<model::TensorBox> first;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      // Bits run row by row: in a grid of 2 rows and 3 columns, tile (1, 2) is bit 5.
      const int32_t bit = r * columns + c;
      const model::MemoryBuffer piece = source({r, c});
      if (!piece.slice().box.empty()) {
        sources.Set(bit);
        // The first non-empty box is the reference; matching it is enough to make all the pieces
        // equal to each other.
        if (!first.has_value()) {
          first = piece.slice().box;
        } else if (!SameBounds(*first, piece.slice().box)) {
          all_equal = false;
        }
      }
      if (!target({r, c}).slice().box.empty()) targets.Set(bit);
    }
  }
  // One holder trivially leaves all_equal true, so it is excluded explicitly and falls through to
  // unicast.
  const bool single_source = sources.SetBits().size() == 1;
  if (all_equal && !single_source) {
    // With sources 0 to 3 and targets 1 and 2 in a single group, every target already holds the
    // data and the plain broadcast is used. A target on tile 4, or a second group, takes the sync
    // variant.
    if (IsSubset(targets, sources) && parallelism().group_count() == 1) {
      return EmitBroadcast(name, tiles, source, target, program);
    }
    return EmitBroadcastBySync(name, tiles, source, target, program);
  }
  return EmitUnicast(name, tiles, source, target, send_hook, program);
}

// Collects the tiles that send into the broadcast memory type and those that receive from it, then
// picks the variant by comparing the two sets. A graph with no such moves has no senders and takes
// the plain broadcast.
absl::StatusOr<tiles::SyncFlagDelta> TensorMovementCodeGenerator::MoveByGraph(
    absl::string_view name, const tiles::TensorGraph& graph,
    absl::Span<const int32_t> consumer_ids,
    std::vector<isa::InstructionProto>& program) {
  BitSet senders(tile_count(), false);
  BitSet receivers(tile_count(), false);
  auto tile_bit = [&](const tiles::TensorGraphObject& object) {
    // The tile end of a broadcast move must name its tile, since its flat index is the bit to set.
    KORVEX_CHECK(object.location.tile.has_value());
    return FlatIndex(*object.location.tile);
  };
  for (const auto& node : graph.nodes()) {
    if (!node->IsMove()) continue;
    KORVEX_CHECK(!node->inputs.empty() && !node->outputs.empty());
    // Only the first input and first output of a move are looked at.
    const tiles::TensorGraphObject* from = node->inputs.front().object;
    const tiles::TensorGraphObject* to = node->outputs.front().object;
    KORVEX_CHECK(from != nullptr && to != nullptr);
    if (to->location.memory_type == kGraphBroadcastMemoryType) {
      senders.Set(tile_bit(*from));
    }
    if (from->location.memory_type == kGraphBroadcastMemoryType) {
      receivers.Set(tile_bit(*to));
    }
  }
  // Senders 0 and 1 with receivers 0, 1 and 2 pass; a sender on tile 3 that receives nothing
  // forces the sync variant.
  if (IsSubset(senders, receivers)) {
    return EmitGraphBroadcast(name, graph, consumer_ids, program);
  }
  return EmitGraphBroadcastBySync(name, graph, consumer_ids, program);
}

}  // namespace korvex::emit
