/*
 * Turns one tensor graph move into one instruction. Lower classifies the move by the locations of
 * its first input and first output, hands it to the method for that kind, and returns the result
 * as a one-element list. Those methods turn traversal loops into streams through TtuFromLoops and
 * take sync entries from the dependency graph and sync flags held by the object. Moves through
 * memory types 7 and 11 also look up their consumers' executors or a virtual channel, and both
 * ends of a channel derive it with ConsumerChannel so that they agree. Sync counters are read as
 * they stand at the call.
 */
#include "program/move_lowering.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "emit/fifo_sync.h"
#include "isa/instruction_text.h"
#include "loops/nests/loop.h"
#include "loops/nests/ttu_config_loops.h"
#include "program/instruction_builders.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/instructions/uop_builder.h"
#include "tiles/movement_graphs/move_classification.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/object_helpers.h"

namespace korvex::program {
namespace {

// A move out of a constant's host memory lands in the scalar core's
// parameter memory, whose rows sent on global counter 3 counts.
constexpr int32_t kHostConstantSource = 3;
// An index into the global counters, not a memory type. It equals the constant above by value
// only, so either can change without the other.
constexpr int32_t kParameterRowsSent = 3;

// Only the first input counts. The object pointer is not checked here, which is why Lower checks
// it before asking for the type.
int32_t SourceType(const tiles::TensorGraphMove& move) {
  return move.inputs.at(0).object->location.memory_type;
}

int32_t DestinationType(const tiles::TensorGraphMove& move) {
  return move.outputs.at(0).object->location.memory_type;
}

// Changes the loops in place, so callers pass their own copy of the move's traversal; the move
// itself is const.
void ClearAddressFlags(tiles::TensorTraversalLoops& loops) {
  for (tiles::Loop& loop : loops.loops) loop.addressed = false;
}

// The innermost loop's span rounded up to whole steps, in narrow rows.
int32_t SplitCount(const tiles::Loop& loop, int32_t row_bytes) {
  // A span that is not a whole number of steps is rounded up first: begin 0, end 10 and step 4
  // give 12 bytes, which is 3 rows of 4 bytes. A rounded span that still does not fill whole rows
  // is fatal.
  const int64_t span = tiles::RoundUp(loop.end - loop.begin, loop.step);
  KORVEX_CHECK(row_bytes > 0 && span % row_bytes == 0);
  return static_cast<int32_t>(span / row_bytes);
}

}  // namespace

// Returns true when the wait is covered by the list afterwards, whether by a new entry, a raised
// one or one that already waits far enough. The limit applies to the whole list, including entries
// on other counters and disabled ones.
bool AddOnceWait(const isa::SyncFlagConfigProto& sent, int32_t limit,
                 uint32_t mask, uint32_t half_mask,
                 std::vector<isa::SyncFlagConfigProto>& syncs) {
  if (static_cast<int32_t>(syncs.size()) < limit) {
    syncs.push_back(sent);
    return true;
  }
  // Flags are compared by their serialized bytes, so one comparison covers both tile flags and
  // global counters.
  const std::string counter = sent.flag().SerializeAsString();
  for (isa::SyncFlagConfigProto& entry : syncs) {
    if (!entry.enabled() || entry.flag().SerializeAsString() != counter) {
      continue;
    }
    // The unsigned difference under the mask handles counters that have wrapped. With mask 255 and
    // half mask 127, an entry at 250 and a sent count of 4 differ by 10, so the entry is behind
    // and rises to 4. With the two swapped the difference is 246, past the half mask, so the entry
    // is already ahead and stays. Lowering it would weaken the wait its own readers need.
    const uint32_t behind = (static_cast<uint32_t>(sent.initial_value()) -
                             static_cast<uint32_t>(entry.initial_value())) &
                            mask;
    if (behind != 0 && behind <= half_mask) {
      entry.set_initial_value(sent.initial_value());
    }
    // The first enabled entry on the counter settles the matter; later entries on the same counter
    // are not looked at.
    return true;
  }
  return false;
}

// Types 12 to 15, both ends included. LowerDma uses this to decide which side of an opcode 0
// transfer gets a stream.
bool IsRing(int32_t memory_type) {
  return memory_type >= 12 && memory_type <= 15;
}

// The arguments are kept as pointers, and the config pointer leads into the sync flags' own
// config. The dependency graph and the place writers are built once here from the graph as it is
// now, so edges added to the graph later are not seen by this object.
MoveLowering::MoveLowering(const tiles::TensorGraph& graph,
                           const TileBaseGrid& bases,
                           const tiles::SyncFlags& sync_flags,
                           const emit::VirtualChannelManager& channels)
    : graph_(&graph),
      bases_(&bases),
      sync_flags_(&sync_flags),
      channels_(&channels),
      config_(&sync_flags.config()),
      ids_(sync_flags.config()),
      geometry_(sync_flags.config()),
      widths_(sync_flags.config()),
      g1_(tiles::BuildTensorGraphDependencyGraph(graph, /*flow_only=*/true)),
      place_writers_(graph) {}

// The checks come first because the type helpers and the classification dereference both objects.
// A move whose kind has no case below is fatal, with the move's name in the message.
std::vector<isa::InstructionProto> MoveLowering::Lower(
    const tiles::TensorGraphMove& move) const {
  KORVEX_CHECK(!move.inputs.empty() && move.inputs[0].object != nullptr);
  KORVEX_CHECK(!move.outputs.empty() && move.outputs[0].object != nullptr);
  const int32_t s = SourceType(move);
  const int32_t d = DestinationType(move);
  const std::string name =
      absl::StrFormat("%s::%s::MT%dtoMT%d", graph_->name(), move.Name(), s, d);
  const int32_t kind =
      tiles::InstructionKindForMove(move.inputs[0].object->location,
                                    move.outputs[0].object->location, *config_);
  isa::InstructionProto instruction;
  switch (kind) {
    case tiles::kTensorOperationInstruction:
      instruction = LowerTensorCopy(move, name);
      break;
    case tiles::kDmaInstruction:
      instruction = LowerDma(move, name);
      break;
    case tiles::kSyncWatcherInstruction:
      instruction = LowerSyncWatcher(move, name);
      break;
    case tiles::kInfeedInstruction:
      instruction = LowerInfeed(move, name);
      break;
    case tiles::kOutfeedInstruction:
      instruction = LowerOutfeed(move, name);
      break;
    default:
      Fatal(absl::StrCat("No instruction lowers ", name));
  }
  KORVEX_VLOG(3) << isa::InstructionText(instruction);
  return {std::move(instruction)};
}

// Row-major tile number: with 4 columns, tile (2, 3) is 4 * 2 + 3 = 11. It also checks that the
// placement and tile exist, and later code in the callers dereferences them relying on that, so
// the call has to stay ahead of those uses.
int32_t MoveLowering::TileId(const tiles::TensorGraphMove& move) const {
  KORVEX_CHECK(move.placement.has_value() && move.placement->tile.has_value());
  const tiles::TileCoord& tile = *move.placement->tile;
  return ids_.columns() * tile.first + tile.second;
}

// Builds five streams: read and write follow the move's own loops, while main, parameters and sums
// share a counting version of the source loops. Addresses stay in bytes, since no access unit is
// passed to TtuFromLoops.
isa::InstructionProto MoveLowering::LowerTensorCopy(
    const tiles::TensorGraphMove& move, const std::string& name) const {
  const tiles::TensorTraversalLoops& source = move.inputs[0].loops;
  tiles::TensorTraversalLoops plain = source;
  plain.ClearAttributes();
  const isa::TtuConfigProto read = TtuFromLoops(source, std::nullopt, 0);
  const isa::TtuConfigProto write =
      TtuFromLoops(move.outputs[0].loops, std::nullopt, 0);
  // The operation counts the walk's steps, one at a time; the read and write
  // streams hold the narrow addresses. The copy multiplies every word by the
  // tile's one-hot row and has no partial sums, so the parameter and sum
  // streams count the same steps in wide memory without following the
  // narrow walk: they stay on the one-hot row and at the sums' origin, the
  // form of the other identity operations of the tensor unit.
  tiles::TensorTraversalLoops counted = plain;
  // Works on the copy whose attributes were cleared, so the read stream built above from the
  // source loops keeps its attributes.
  counted.ToCountingLoops();
  const isa::TtuConfigProto main = TtuFromLoops(counted, std::nullopt, 0);
  isa::TtuConfigProto sums = main;
  sums.set_base_address(0);
  sums.set_offset_loop_index(1);
  sums.set_offset_magnitude(4);
  isa::TtuConfigProto parameters = main;
  // Only the innermost loop is marked, so there must be at least one. The base address set below
  // then picks the row belonging to this tile.
  KORVEX_CHECK(parameters.loops_size() > 0);
  parameters.mutable_loops(0)->set_computes_address(true);
  const int32_t tile = TileId(move);
  // This is the one place that reads the tile bases. An empty grid is accepted by the constructor
  // and becomes fatal only when a tensor copy is lowered.
  KORVEX_CHECK(!bases_->values().empty());
  parameters.set_base_address(
      static_cast<uint32_t>(bases_->At(*move.placement->tile)));
  const std::vector<isa::SyncFlagConfigProto> syncs =
      emit::FifoSync(*graph_, g1_, *sync_flags_, move,
                     move.inputs[0].object->id(), /*mark_side=*/false);
  TensorCopyBuilder builder(name, *config_);
  builder.SetTiles({tile});
  builder.SetElementBytes(source.At(0).step)
      .SetMainTtu(main)
      .SetReadTtu(read)
      .SetWriteTtu(write)
      .SetParameterReadTtu(parameters)
      .SetSumReadTtu(sums)
      .AddSyncConfigs(syncs);
  builder.Finalize();
  return builder.instruction();
}

// The opcode decides which sides get a stream and syncs. Opcode 0 describes one side, opcode 6
// both in plain bytes, opcode 1 only the read side, opcode 2 only the write side, and the rest
// both sides in rows of their own memory.
isa::InstructionProto MoveLowering::LowerDma(const tiles::TensorGraphMove& move,
                                             const std::string& name) const {
  const int32_t s = SourceType(move);
  const int32_t d = DestinationType(move);
  const int32_t opcode = tiles::DmaOpcodeForMove(s, d);
  const tiles::TensorGraphObject& source_object = *move.inputs[0].object;
  const int32_t source_id = source_object.id();
  const int32_t destination_id = move.outputs[0].object->id();
  tiles::TensorTraversalLoops source = move.inputs[0].loops;
  tiles::TensorTraversalLoops destination = move.outputs[0].loops;
  const int32_t tile = TileId(move);
  // The sync lists are built on demand through lambdas, so a side that the opcode leaves out
  // computes none.
  auto read_syncs = [&] {
    return emit::FifoSync(*graph_, g1_, *sync_flags_, move, source_id,
                          /*mark_side=*/true);
  };
  auto write_syncs = [&] {
    return emit::SyncFlagsForTileGraph(*graph_, g1_, place_writers_,
                                       *sync_flags_, move, destination_id,
                                       /*mark_side=*/true);
  };

  DmaBuilder builder(name, *config_, opcode);
  builder.SetTiles({tile});
  // From a non-ring memory into the ring only the read side is described; in the other cases only
  // the write side is. An immediate source must carry a ring type, which sends it to the write
  // branch and leaves its value to the fill word.
  if (opcode == 0) {
    if (source_object.IsImmediate()) KORVEX_CHECK(IsRing(s));
    builder.SetRingIndex(s, d);
    const int32_t unit = widths_.For(15).smallest();
    if (!IsRing(s) && IsRing(d)) {
      builder.SetReadTtu(TtuFromLoops(source, unit, 0));
      builder.AddReadSyncConfigs(read_syncs());
    } else {
      // Between two rings the destination loops still count the walk, but none of them contributes
      // an address.
      if (IsRing(s) && IsRing(d)) {
        ClearAddressFlags(destination);
        builder.SetRingToRing(true);
      }
      builder.SetWriteTtu(TtuFromLoops(destination, unit, 0));
      builder.AddWriteSyncConfigs(write_syncs());
    }
    if (source_object.IsImmediate()) {
      // The constant repeated over one narrow row; a row wider than the
      // fill word's 32 bits cannot be expressed.
      const int32_t row = geometry_.RowBytes(10);
      const int32_t bytes = source_object.element_size;
      KORVEX_CHECK(row <= 4 && bytes >= 1 && bytes <= row);
      // The mask cuts off sign extension, which would otherwise spill a negative value into the
      // neighbouring copies. Four bytes are handled apart because shifting a 32-bit value by 32 is
      // undefined in C++.
      const uint32_t mask =
          bytes >= 4 ? 0xFFFFFFFFu : (uint32_t{1} << (8 * bytes)) - 1;
      const uint32_t value =
          static_cast<uint32_t>(source_object.ImmediateValue()) & mask;
      uint32_t word = 0;
      // One copy of the value for each element that fits in the row: a 2-byte 0x1234 in a 4-byte
      // row gives 0x12341234, and a 1-byte 0x12 gives 0x12121212.
      for (int32_t i = 0; i < row / bytes; ++i)
        word |= value << (8 * bytes * i);
      builder.SetConstantFill(word);
    }
  } else if (opcode == 6) {
    // The steps are taken from the loops as the move carries them, before trivial loops are
    // removed for the streams.
    builder.SetSourceStep(source.At(0).step);
    builder.SetDestinationStep(destination.At(0).step);
    builder.SetReadTtu(
        TtuFromLoops(source.RemoveTrivialLoops(false), std::nullopt, 0));
    builder.AddReadSyncConfigs(read_syncs());
    builder.SetWriteTtu(
        TtuFromLoops(destination.RemoveTrivialLoops(false), std::nullopt, 0));
    builder.AddWriteSyncConfigs(write_syncs());
  } else {
    isa::TtuConfigProto read = TtuFromLoops(source, geometry_.RowBytes(s), 0);
    // The produced entry goes in ahead of the FIFO entries. The part 6 entry has to be written
    // into the read stream before that stream is handed to the builder further down.
    if (opcode == 1) {
      builder.AddReadSyncConfigs({ProducedEntry(move, /*dma=*/true)});
      builder.SetExecutors(ConsumerExecutorIds(move));
      KORVEX_CHECK(source.FindLoopWithAttribute(tiles::kProduceSlot));
      tiles::SetTtuConfigPart6Entry(1, source.size() - 1, read);
    }
    if (opcode != 2) {
      builder.SetReadTtu(read);
      builder.AddReadSyncConfigs(read_syncs());
    }
    if (opcode != 1) {
      builder.SetWriteTtu(TtuFromLoops(destination, geometry_.RowBytes(d), 0));
      builder.AddWriteSyncConfigs(write_syncs());
    }
    // Into type 11 the instruction carries the full channel entry. Out of it only the channel
    // number is needed, taken from the move that filled the memory, and only type 10 is accepted
    // as the target.
    if (d == 11) {
      const std::vector<uint32_t> entry = LocalMemoryChannelEntry(move);
      builder.SetChannelEntry(static_cast<int32_t>(entry[0]), entry[1],
                              entry[2], entry[3]);
    } else if (s == 11) {
      KORVEX_CHECK(d == 10);
      builder.SetChannel(ProducerChannelAndCount(move).first);
    }
    // A slot on the source takes precedence over one on the destination. The count comes from the
    // innermost loop of the side that has the slot, in rows of type 10 memory whichever side that
    // is.
    const int32_t row = geometry_.RowBytes(10);
    if (const std::optional<int> split =
            source.FindLoopWithAttribute(tiles::kWideMemoryLoadStoreSlot)) {
      builder.SetSplit(*split, SplitCount(source.At(0), row));
    } else if (const std::optional<int> split =
                   destination.FindLoopWithAttribute(
                       tiles::kWideMemoryLoadStoreSlot)) {
      builder.SetSplit(*split, SplitCount(destination.At(0), row));
    }
  }
  builder.Finalize();
  isa::InstructionProto instruction = builder.instruction();
  // The window is added to the built message because AddDiscardWindow reads the opcode back from
  // it to choose its loops.
  if (move.outputs[0].loops.discard > 0) {
    AddDiscardWindow(move, *instruction.mutable_dma());
  }
  return instruction;
}

// The stream walks the destination, and the source type picks the queue: 2 goes to RANGE2_1 and 3
// to RANGE2_0. Other sources are fatal.
isa::InstructionProto MoveLowering::LowerSyncWatcher(
    const tiles::TensorGraphMove& move, const std::string& name) const {
  const int32_t s = SourceType(move);
  const int32_t d = DestinationType(move);
  const isa::TtuConfigProto ttu =
      TtuFromLoops(move.outputs[0].loops, widths_.For(d).smallest(), 0);
  std::vector<isa::SyncFlagConfigProto> syncs = emit::SyncFlagsForTileGraph(
      *graph_, g1_, place_writers_, *sync_flags_, move,
      move.outputs[0].object->id(), /*mark_side=*/false);
  KORVEX_CHECK(s == 2 || s == 3);
  // The watcher holds few sync entries: the wait for the rows sent on takes
  // a free one, or joins its readers' wait on the same counter.
  if (s == kHostConstantSource) {
    // Has to follow the destination's own syncs, since it can only join a wait that is already in
    // the list. The global masks fit here because the sent count is a global counter.
    AddOnceWait(ParameterRowsSentWait(move),
                config_->sync_flags().sync_watcher_entry_limit(),
                sync_flags_->global_mask(), sync_flags_->global_half_mask(),
                syncs);
  }
  SyncWatcherBuilder builder(name, *config_);
  builder.mutable_instruction().mutable_sync_watcher()->set_queue(
      s == 2 ? isa::RANGE2_1 : isa::RANGE2_0);
  builder.SetTtu(ttu).AddSyncConfigs(syncs);
  builder.Finalize();
  return builder.instruction();
}

// The stream walks the source and is built in mode 1, where the other kinds use mode 0.
// Destinations other than 7 and 11 end fatally in ConsumerExecutorIds.
isa::InstructionProto MoveLowering::LowerInfeed(
    const tiles::TensorGraphMove& move, const std::string& name) const {
  const int32_t s = SourceType(move);
  const int32_t d = DestinationType(move);
  const tiles::TensorTraversalLoops& source = move.inputs[0].loops;
  isa::TtuConfigProto ttu = TtuFromLoops(source, widths_.For(s).smallest(), 1);
  const std::vector<isa::SyncFlagConfigProto> syncs =
      emit::FifoSync(*graph_, g1_, *sync_flags_, move,
                     move.inputs[0].object->id(), /*mark_side=*/false);
  InfeedBuilder builder(name, *config_);
  if (d == 7) {
    const int32_t line = geometry_.RowBytes(7);
    const int32_t row = geometry_.RowBytes(9);
    // The line must be a whole number of type 9 rows, since the field holds their quotient: a
    // 64-byte line over 16-byte rows would give 4.
    KORVEX_CHECK(row > 0 && line % row == 0);
    builder.mutable_instruction().mutable_infeed()->set_valid_line_size(line /
                                                                        row);
  } else if (d == 11) {
    const std::vector<uint32_t> entry = LocalMemoryChannelEntry(move);
    builder.SetChannelEntry(static_cast<int32_t>(entry[0]), entry[1], entry[2],
                            entry[3]);
    // Edits the stream in place, so it must come before SetTtu below. The produced entry likewise
    // precedes the FIFO entries in the sync list.
    tiles::SetTtuConfigPart6Entry(0, source.size() - 1, ttu);
    builder.AddSyncConfigs({ProducedEntry(move, /*dma=*/false)});
  }
  builder.SetSourceKind(s).SetTtu(ttu).AddSyncConfigs(syncs).SetExecutors(
      ConsumerExecutorIds(move));
  builder.Finalize();
  return builder.instruction();
}

// The stream walks the destination. For destinations other than type 4 the loops only count,
// without addresses, and the target flag is set to match.
isa::InstructionProto MoveLowering::LowerOutfeed(
    const tiles::TensorGraphMove& move, const std::string& name) const {
  const int32_t s = SourceType(move);
  const int32_t d = DestinationType(move);
  tiles::TensorTraversalLoops destination = move.outputs[0].loops;
  if (d != 4) ClearAddressFlags(destination);
  const isa::TtuConfigProto ttu =
      TtuFromLoops(destination, widths_.For(d).smallest(), 0);
  OutfeedBuilder builder(name, *config_);
  if (s == 7) {
    const int32_t line = geometry_.RowBytes(7);
    const int32_t row = geometry_.RowBytes(9);
    KORVEX_CHECK(row > 0 && line % row == 0);
    builder.SetField5(line / row);
  } else {
    // From the ring's local memory the outfeed names its producer's
    // channel, which needs the list form of the outfeed's sources.
    KORVEX_CHECK(s == 11);
    const auto [channel, count] = ProducerChannelAndCount(move);
    builder.SetChannelAndValue(channel, count);
  }
  builder.SetTtu(ttu).SetTarget(d != 4);
  builder.Finalize();
  return builder.instruction();
}

// The count is read from the sync flags at the moment of the call, so lowering this move before or
// after the counter advances gives a different wait. With increment 0 the awaited count stays the
// same on each pass. A traversal without loops uses loop index 0.
isa::SyncFlagConfigProto MoveLowering::ParameterRowsSentWait(
    const tiles::TensorGraphMove& move) const {
  isa::SyncFlagConfigProto wait;
  wait.mutable_flag()->set_global_counter(
      isa::GlobalSyncCounter(kParameterRowsSent));
  const tiles::TensorTraversalLoops& loops = move.outputs[0].loops;
  wait.set_loop_index(loops.size() > 0 ? loops.size() - 1 : 0);
  wait.set_enabled(true);
  wait.set_initial_value(static_cast<int32_t>(
      sync_flags_->global_counters().at(kParameterRowsSent) &
      sync_flags_->global_mask()));
  wait.set_increment(0);
  return wait;
}

// The DMA form reads the counter of the move's own tile and dereferences the placement unchecked,
// relying on the TileId call made earlier in LowerDma. Both forms advance by 1 on the outermost
// loop and start from the current count, reduced by the mask that belongs to the counter's kind.
isa::SyncFlagConfigProto MoveLowering::ProducedEntry(
    const tiles::TensorGraphMove& move, bool dma) const {
  isa::SyncFlagConfigProto entry;
  uint32_t value;
  if (dma) {
    entry.mutable_flag()->set_tile_flag(isa::TileSyncFlag(17));
    const tiles::TileCoord& tile = *move.placement->tile;
    value = static_cast<uint32_t>(sync_flags_->tile_counters().At(
                17, tile.first, tile.second, 0)) &
            sync_flags_->tile_mask();
  } else {
    entry.mutable_flag()->set_global_counter(isa::GlobalSyncCounter(5));
    value = sync_flags_->global_counters().at(5) & sync_flags_->global_mask();
  }
  entry.set_loop_index(move.inputs[0].loops.size() - 1);
  entry.set_enabled(true);
  entry.set_initial_value(static_cast<int32_t>(value));
  entry.set_increment(1);
  return entry;
}

isa::TtuConfigProto MoveLowering::TtuFromLoops(
    const tiles::TensorTraversalLoops& loops, std::optional<int32_t> unit,
    int32_t mode) const {
  // Counted in access units, the stream walks the accesses: the loops
  // inside the access loop are the unit's own. They step through the bytes
  // of one access, finer than the unit, so they cannot be counted in it;
  // dividing them would stop every redistribution that gathers a row byte
  // by byte (a softmax's narrow-to-wide move, 1-byte steps in 4-byte rows).
  const tiles::TensorTraversalLoops walked =
      unit.has_value() ? tiles::CopyTraversalLoopsForAccess(loops) : loops;
  // Only the access loop may end early on its last pass.
  const int access =
      walked.FindLoopWithAttribute(tiles::kInnermostTtuSlot).value_or(0);
  // When no loop is marked as the access loop, the innermost one takes that role. The comparison
  // is by loop name, and an early end on a loop of another name is fatal.
  for (const tiles::Loop& loop : walked.loops) {
    if (loop.alternate_end.has_value()) {
      KORVEX_CHECK(loop.name == walked.At(access).name);
    }
  }
  const tiles::TensorTraversalLoops scaled =
      unit.has_value() ? walked.DividedBy(*unit) : walked;
  isa::TtuConfigProto ttu;
  // The builder is a temporary that fills the stream through the pointer, so the result is ready
  // once this statement ends.
  tiles::UopBuilder(config_, scaled, mode, &ttu);
  return ttu;
}

// Follows flow dependencies only. Pipelines 2 to 4 map to rows * columns, the first id after the
// tiles: on a 4 by 4 grid the tiles are 0 to 15 and this one is 16. Two consumers on one tile list
// its id twice.
std::vector<int32_t> MoveLowering::ConsumerExecutorIds(
    const tiles::TensorGraphMove& move) const {
  const int32_t d = DestinationType(move);
  KORVEX_CHECK(d == 7 || d == 11);
  std::vector<int32_t> ids;
  for (int32_t successor : g1_.Successors(move.id())) {
    const tiles::TensorGraphNode& node = graph_->NodeById(successor);
    KORVEX_CHECK(node.placement.has_value() && node.placement->kind != 0);
    const int32_t pipeline = node.placement->kind;
    if (pipeline >= 2 && pipeline <= 4) {
      ids.push_back(ids_.rows() * ids_.columns());
    } else {
      KORVEX_CHECK(node.placement->tile.has_value());
      ids.push_back(ids_.columns() * node.placement->tile->first +
                    node.placement->tile->second);
    }
  }
  return ids;
}

int32_t MoveLowering::ConsumerChannel(
    const tiles::TensorGraphMove& move) const {
  // The extra slot holds the id that follows the last tile, which ConsumerExecutorIds returns for
  // pipelines 2 to 4.
  emit::EndpointSet endpoints(ids_.rows() * ids_.columns() + 1, false);
  for (int32_t id : ConsumerExecutorIds(move)) endpoints.Set(id);
  const std::vector<int32_t> channels =
      channels_->FindChannels(endpoints, std::nullopt);
  // The channels must have been set up for this exact set of consumers beforehand; nothing is
  // allocated here, and finding none is fatal.
  KORVEX_CHECK(!channels.empty());
  return channels.front();
}

// Asks for the channel from the producer's point of view, with the producer's consumers, so it
// matches the one the producer put in its own entry. The producer must be a move into type 7 or
// 11, and there must be exactly one. The count comes from this move's input loops instead.
std::pair<int32_t, int32_t> MoveLowering::ProducerChannelAndCount(
    const tiles::TensorGraphMove& move) const {
  const std::vector<int32_t>& producers = g1_.Predecessors(move.id());
  KORVEX_CHECK(producers.size() == 1);
  const int32_t channel =
      ConsumerChannel(*graph_->NodeById(producers.front()).AsMove());
  return {channel,
          static_cast<int32_t>(move.inputs[0].loops.TotalIterations(0))};
}

std::vector<uint32_t> MoveLowering::LocalMemoryChannelEntry(
    const tiles::TensorGraphMove& move) const {
  KORVEX_CHECK(DestinationType(move) == 11);
  const uint32_t channel = static_cast<uint32_t>(ConsumerChannel(move));
  const tiles::Loop& loop = move.inputs[0].loops.At(0);
  const int64_t row = geometry_.RowBytes(10);
  // Both divisions round up, so a partly filled line counts as one. With begin 0, end 38, step 1
  // and a 4-byte row the result is 10 lines; an alternate end of 30 gives 8 last lines.
  const int64_t lines = tiles::CeilDivide(
      tiles::CeilDivide(loop.end - loop.begin, loop.step), row);
  int64_t last_lines = lines;
  uint32_t mask = 0;
  if (loop.alternate_end.has_value()) {
    last_lines = tiles::CeilDivide(
        tiles::CeilDivide(loop.alternate_end->end - loop.begin, loop.step),
        row);
    // Selectors count from 1, so selector 1 sets bit 0: trigger loops 1 and 3 give mask 5. Without
    // an alternate end the mask stays 0 and the last pass has as many lines as the others.
    for (int32_t selector : loop.alternate_end->trigger_loops) {
      mask |= uint32_t{1} << (selector - 1);
    }
  }
  // Callers pick these values by position, so the order is part of the contract.
  return {channel, static_cast<uint32_t>(lines),
          static_cast<uint32_t>(last_lines), mask};
}

// Builds the dependency graph and place writers anew on each call. A caller with many moves of one
// graph can keep a single MoveLowering and call Lower on it.
std::vector<isa::InstructionProto> LowerMove(
    const tiles::TensorGraph& graph, const TileBaseGrid& bases,
    const tiles::SyncFlags& sync_flags,
    const emit::VirtualChannelManager& channels,
    const tiles::TensorGraphMove& move) {
  return MoveLowering(graph, bases, sync_flags, channels).Lower(move);
}

// Requires a positive discard that is a whole number of innermost steps, and at least one loop.
// With step 4, discard 8 and a last written position of 31, the window starts at row 8, holds 2
// rows (stored as 1) and has its limit at row 9.
void AddDiscardWindow(const tiles::TensorGraphMove& move,
                      isa::DmaInstructionProto& dma) {
  // In the write stream's own loops: counted in access units (every opcode
  // but the local copy's), it walks the accesses and leaves the bytes inside
  // each to the unit, so the window counts accesses too.
  const tiles::TensorTraversalLoops& written = move.outputs.at(0).loops;
  const tiles::TensorTraversalLoops destination =
      dma.dma_opcode() == isa::DMA_OPCODE_6
          ? written
          : tiles::CopyTraversalLoopsForAccess(written);
  const int32_t discard = destination.discard;
  KORVEX_CHECK(discard > 0 && destination.size() > 0);
  const int32_t last = destination.size() - 1;
  const model::Interval extent = destination.ExtentFromLoop(last);
  const int32_t step = destination.At(0).step;
  KORVEX_CHECK(step > 0 && discard % step == 0);
  const int32_t rows = discard / step;
  // The first row after the written extent, rounded down.
  const int64_t end = int64_t{extent.last} + 1;
  // C++ division truncates toward zero, so a negative end takes the other branch to round down: -5
  // with step 4 gives -2, where plain division would give -1.
  const int32_t first = static_cast<int32_t>(
      end >= 0 ? end / step : -tiles::CeilDivide(-end, step));
  isa::TtuConfigPart12Proto& window =
      *dma.mutable_write()->mutable_outer_rows();
  window.set_outer_loop_index(static_cast<uint32_t>(last));
  window.set_outer_start_row(static_cast<uint32_t>(first));
  window.set_outer_row_count_minus_one(static_cast<uint32_t>(rows - 1));
  window.set_outer_limit_row_address(static_cast<uint32_t>(rows + first - 1));
  window.set_outer_row_offset(0);
}

}  // namespace korvex::program
