#include "emit/fifo_sync.h"

#include <cstdlib>
#include <optional>

#include "absl/strings/str_cat.h"
#include "loops/nests/tiled_loops.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/relayout/move_path.h"
#include "tiles/tensor_graph/object_helpers.h"

namespace korvex::emit {
namespace {

using tiles::TensorGraphNode;
using tiles::TensorTraversalLoops;

constexpr int32_t kFifoObjectMemoryType = 7;
constexpr int32_t kNarrowMoveCounter = 20;
constexpr int32_t kComputeWriteCounter = 0;

// The loops of the input (output) slot holding object `id`; every object
// passed on the way must be allocated.
const TensorTraversalLoops& LoopsOfObject(
    const std::vector<tiles::NodeOperand>& slots, int32_t id,
    const char* what) {
  for (const tiles::NodeOperand& slot : slots) {
    if (slot.object == nullptr) continue;
    if (!tiles::IsAllocated(*slot.object)) {
      Fatal(absl::StrCat("Unallocated ", what, " object"));
    }
    if (slot.object->id() == id) return slot.loops;
  }
  Fatal(absl::StrCat("No ", what, " slot holds object ", id));
}

int SyncLoop(const TensorTraversalLoops& loops) {
  if (auto entry = loops.FindLoopWithAttribute(tiles::kFifoEntrySlot)) {
    return *entry;
  }
  if (auto sync = loops.FindLoopWithAttribute(tiles::kSyncSlot)) return *sync;
  Fatal("FIFO traversal without a sync loop");
}

const tiles::NodePlacement& PlacementOf(const TensorGraphNode& node) {
  if (!node.placement.has_value()) {
    Fatal(absl::StrCat("Node ", node.Name(), " without a placement"));
  }
  return *node.placement;
}

// The counter's value in the mirror, at the node's tile and unit for a
// per-tile counter.
int64_t CurrentValue(const tiles::SyncFlags& sync_flags,
                     const isa::SyncFlagUpdateProto& counter,
                     const tiles::NodePlacement& placement) {
  if (counter.has_global_counter()) {
    return sync_flags.global_counters().at(counter.global_counter());
  }
  if (!placement.tile.has_value()) Fatal("Per-tile counter without a tile");
  return sync_flags.tile_counters().At(
      counter.tile_flag(), placement.tile->first, placement.tile->second,
      placement.tile_unit.value_or(0));
}

void SetUnit(const tiles::NodePlacement& placement,
             isa::SyncFlagUpdateProto& counter) {
  if (placement.tile_unit.has_value() && *placement.tile_unit > 0) {
    counter.set_bank(*placement.tile_unit);
  }
}

isa::SyncFlagUpdateProto TileCounter(int32_t number) {
  isa::SyncFlagUpdateProto counter;
  counter.set_tile_flag(static_cast<isa::TileSyncFlag>(number));
  return counter;
}

uint32_t MaskOf(const tiles::SyncFlags& sync_flags,
                const isa::SyncFlagUpdateProto& counter) {
  return counter.has_global_counter() ? sync_flags.global_mask()
                                      : sync_flags.tile_mask();
}

uint32_t HalfMaskOf(const tiles::SyncFlags& sync_flags,
                    const isa::SyncFlagUpdateProto& counter) {
  return counter.has_global_counter() ? sync_flags.global_half_mask()
                                      : sync_flags.tile_half_mask();
}

bool NarrowVariant(const tiles::SyncFlags& sync_flags) {
  return sync_flags.config().tile_config().narrow_to_narrow_variant();
}

// Whether a reader's read slice, counted in rows of valid z, may be
// rescaled by the padded z size to the elements its output writes, the
// output's produce slices spanning `slice` addresses of elements of
// `element_bytes` and its innermost loop `innermost_bytes` addresses.
// Slices within one padded row always may, and so may slices of whole
// rows that the innermost loop walks one at a time, wherever the rows lie
// (a piece of z inside a wider allocation, its rows apart at the
// allocation's pitch). Other wider slices need the rows at the padded
// pitch: the padding either all beyond an allocation the ranges fill, or
// filling the allocated z interval exactly, the slices then within one run
// of the piece's adjacent rows. Ranges narrower than the allocation
// elsewhere (a tile's piece inside its halo) leave gaps between such runs
// (its columns of each image row, say).
bool RowsRescaleByPaddedZ(const model::Region& region, int64_t slice,
                          int64_t innermost_bytes, int32_t element_bytes) {
  const model::Region allocated = model::RegionFromBoxIntervals(region.box);
  bool whole = true;
  // The elements that lie next to each other: padded z rows, then the
  // outer ranges as far as the piece spans the allocation.
  int64_t run = model::RangeSize(region.z);
  bool adjacent = true;
  for (int d = 0; d < 4; ++d) {  // z, x, y, batch
    model::IndexRange valid = region.range(d);
    if (valid.multiplier != 1) return false;
    model::RangeStripTrailingPadding(&valid);
    if (d > 0 && adjacent) run *= model::RangeSize(valid);
    if (valid == allocated.range(d)) continue;
    whole = false;
    if (!model::RangeContains(allocated.range(d), valid)) return false;
    if (d > 0) adjacent = false;
  }
  const int64_t row_bytes = model::RangeSize(region.z) * element_bytes;
  if (whole || slice <= row_bytes) return true;
  if (innermost_bytes == row_bytes && slice % row_bytes == 0) return true;
  const bool at_padded_pitch = model::RangeHullInterval(region.z) ==
                               model::RangeHullInterval(allocated.z);
  const int64_t run_bytes = run * element_bytes;
  return at_padded_pitch && slice <= run_bytes && run_bytes % slice == 0;
}

std::string IntervalText(const model::Interval& interval) {
  return absl::StrCat("[", interval.first, ":", interval.last, "]");
}

// The counter a reader of object `id` advances as it takes entries.
isa::SyncFlagUpdateProto ReaderCounter(const tiles::SyncFlags& sync_flags,
                                       const TensorGraphNode& reader,
                                       int32_t id) {
  isa::SyncFlagUpdateProto counter;
  if (reader.IsMove()) {
    counter = tiles::MakeMovePath(reader, NarrowVariant(sync_flags));
  } else if (reader.IsCompute()) {
    int slot = -1;
    for (int i = 0; i < static_cast<int>(reader.inputs.size()); ++i) {
      if (reader.inputs[i].object != nullptr &&
          reader.inputs[i].object->id() == id) {
        slot = i;
        break;
      }
    }
    if (slot == 0) {
      counter = TileCounter(
          sync_flags.config().sync_flags().activation_read_sync_producer() ? 21
                                                                           : 1);
    } else if (slot == 1 || slot == 2) {
      counter = TileCounter(1);
    } else {
      Fatal("FIFO reader reads the object in no input slot");
    }
  } else {
    Fatal("FIFO reader that neither moves nor computes");
  }
  SetUnit(PlacementOf(reader), counter);
  return counter;
}

// A write that does not run as a FIFO has nothing of its own readers to
// wait for, but where another node writes the same place the readers of
// those writes may still be taking it: the whole write waits until they
// have taken everything written before.
std::vector<isa::SyncFlagConfigProto> WaitsForEarlierReads(
    const tiles::SyncFlags& sync_flags, const PlaceWriters& place_writers,
    const TensorGraphNode& writer, int32_t object_id,
    const TensorTraversalLoops& write,
    const std::vector<const TensorGraphNode*>& readers, bool mark_side) {
  if (!place_writers.WrittenByAnother(writer, object_id)) return {};
  const tiles::NodePlacement& first_placement = PlacementOf(*readers[0]);
  std::vector<isa::SyncFlagConfigProto> result;
  std::string last;
  for (const TensorGraphNode* reader : readers) {
    const isa::SyncFlagUpdateProto counter =
        ReaderCounter(sync_flags, *reader, object_id);
    isa::SyncFlagConfigProto config;
    *config.mutable_flag() = counter;
    config.set_loop_index(static_cast<uint32_t>(write.size() - 1));
    config.set_initial_value(static_cast<int32_t>(
        CurrentValue(sync_flags, counter, first_placement) &
        MaskOf(sync_flags, counter)));
    config.set_increment(0);
    config.set_enabled(true);
    if (mark_side) config.set_stream_side(1);
    std::string bytes = config.SerializeAsString();
    if (bytes == last) continue;
    last = std::move(bytes);
    result.push_back(std::move(config));
  }
  return result;
}

}  // namespace

int64_t FifoEntriesToWait(int64_t distance, int64_t entry_size) {
  KORVEX_CHECK(entry_size > 0);
  int64_t quotient = distance / entry_size;
  if (distance % entry_size != 0 && distance < 0) --quotient;
  return quotient + 1;
}

std::vector<isa::SyncFlagConfigProto> FifoSync(
    const tiles::TensorGraph& graph, const GenericGraph<int32_t>& dependencies,
    const tiles::SyncFlags& sync_flags, const TensorGraphNode& reader,
    int32_t object_id, bool mark_side) {
  if (graph.ObjectById(object_id).location.memory_type ==
      kFifoObjectMemoryType) {
    return {};
  }
  const auto& writers = dependencies.Predecessors(reader.id());
  if (writers.empty()) return {};
  if (writers.size() > 1) {
    Fatal(absl::StrCat("FIFO object ", object_id, " of ", reader.Name(),
                       " has ", writers.size(), " writers"));
  }
  const TensorGraphNode& writer = graph.NodeById(*writers.begin());
  if (writer.outputs.empty()) Fatal("FIFO writer without an output");
  const TensorTraversalLoops write =
      tiles::CopyTraversalLoopsForAccess(writer.outputs[0].loops);
  const TensorTraversalLoops read = tiles::CopyTraversalLoopsForAccess(
      LoopsOfObject(reader.inputs, object_id, "input"));
  const int write_sync = SyncLoop(write);
  const int read_sync = SyncLoop(read);

  isa::SyncFlagUpdateProto counter;
  if (writer.IsMove()) {
    if (tiles::InputObject(writer, 0).location.memory_type ==
            tiles::kNarrowMemoryType &&
        tiles::OutputObject(writer, 0).location.memory_type ==
            tiles::kNarrowMemoryType) {
      counter = TileCounter(kNarrowMoveCounter);
    } else {
      counter = tiles::MakeMovePath(writer, NarrowVariant(sync_flags));
    }
  } else if (writer.IsCompute()) {
    counter = TileCounter(kComputeWriteCounter);
  } else {
    Fatal("FIFO writer that neither moves nor computes");
  }
  const tiles::NodePlacement& placement = PlacementOf(writer);
  SetUnit(placement, counter);

  const int64_t entry_size = write.At(write_sync).step;
  const model::Interval write_bound = write.ExtentFromLoop(write.size() - 1);
  const model::Interval read_bound = read.ExtentFromLoop(read.size() - 1);
  const int64_t distance =
      int64_t{read_bound.first} - int64_t{write_bound.first};
  const int64_t entries = FifoEntriesToWait(distance, entry_size);
  const int64_t per_entry = tiles::TripCountFromKind5Level(write, write_sync);
  const int64_t to_wait = per_entry * entries;
  if (std::llabs(to_wait) > HalfMaskOf(sync_flags, counter)) {
    Fatal("FIFO wait beyond the counter's reach");
  }
  const int64_t initial =
      (CurrentValue(sync_flags, counter, placement) + to_wait) &
      MaskOf(sync_flags, counter);
  KORVEX_VLOG(4) << "write bound: " << IntervalText(write_bound)
                 << ", read_bound " << IntervalText(read_bound);
  KORVEX_VLOG(4) << "fifo entry size " << entry_size
                 << ", fifo entries to wait " << entries
                 << ", sync flags per fifo entry " << per_entry
                 << ", sync flags to wait " << to_wait << ", init value "
                 << initial;

  isa::SyncFlagConfigProto config;
  *config.mutable_flag() = counter;
  config.set_loop_index(static_cast<uint32_t>(read_sync));
  config.set_initial_value(static_cast<int32_t>(initial));
  config.set_increment(static_cast<uint32_t>(per_entry));
  config.set_enabled(true);
  if (mark_side) config.set_stream_side(0);
  return {config};
}

PlaceWriters::PlaceWriters(const tiles::TensorGraph& graph) : graph_(&graph) {
  for (const auto& node : graph.nodes()) {
    for (const tiles::NodeOperand& slot : node->outputs) {
      if (slot.object == nullptr) continue;
      auto& [first, second] = writers_[PlaceOf(slot.object->location)];
      if (first == nullptr) {
        first = node.get();
      } else if (second == nullptr && first != node.get()) {
        second = node.get();
      }
    }
  }
}

PlaceWriters::Place PlaceWriters::PlaceOf(
    const tiles::MemoryLocation& location) {
  return {location.tile.has_value(),
          location.tile ? location.tile->first : 0,
          location.tile ? location.tile->second : 0,
          location.tile_unit.has_value(),
          location.tile_unit.value_or(0),
          location.memory_type,
          location.address};
}

bool PlaceWriters::WrittenByAnother(const TensorGraphNode& writer,
                                    int32_t object_id) const {
  const auto found =
      writers_.find(PlaceOf(graph_->ObjectById(object_id).location));
  if (found == writers_.end()) return false;
  const auto& [first, second] = found->second;
  return first != &writer || second != nullptr;
}

std::vector<isa::SyncFlagConfigProto> SyncFlagsForTileGraph(
    const tiles::TensorGraph& graph, const GenericGraph<int32_t>& dependencies,
    const tiles::SyncFlags& sync_flags, const TensorGraphNode& writer,
    int32_t object_id, bool mark_side) {
  return SyncFlagsForTileGraph(graph, dependencies, PlaceWriters(graph),
                               sync_flags, writer, object_id, mark_side);
}

std::vector<isa::SyncFlagConfigProto> SyncFlagsForTileGraph(
    const tiles::TensorGraph& graph, const GenericGraph<int32_t>& dependencies,
    const PlaceWriters& place_writers, const tiles::SyncFlags& sync_flags,
    const TensorGraphNode& writer, int32_t object_id, bool mark_side) {
  const TensorTraversalLoops write = tiles::CopyTraversalLoopsForAccess(
      LoopsOfObject(writer.outputs, object_id, "output"));
  const auto& successors = dependencies.Successors(writer.id());
  if (successors.empty()) return {};
  std::vector<const TensorGraphNode*> readers;
  for (int32_t id : successors) readers.push_back(&graph.NodeById(id));
  if (!write.FindLoopWithAttribute(tiles::kFifoEntrySlot).has_value()) {
    return WaitsForEarlierReads(sync_flags, place_writers, writer, object_id,
                                write, readers, mark_side);
  }
  const tiles::TensorGraphObject& first_output =
      tiles::OutputObject(*readers[0], 0);
  for (size_t i = 1; i < readers.size(); ++i) {
    const tiles::TensorGraphObject& output =
        tiles::OutputObject(*readers[i], 0);
    if (output.location.tile != first_output.location.tile ||
        output.location.memory_type != first_output.location.memory_type) {
      Fatal("FIFO readers that write different memories");
    }
  }
  const TensorTraversalLoops& read =
      LoopsOfObject(readers[0]->inputs, object_id, "input");
  const std::optional<int> read_sync =
      read.FindLoopWithAttribute(tiles::kFifoEntrySlot);
  if (!read_sync.has_value()) Fatal("FIFO read without an entry loop");

  const TensorTraversalLoops* output = nullptr;
  if (!readers[0]->outputs.empty()) output = &readers[0]->outputs[0].loops;
  int64_t u;
  if (read.FindLoopWithAttribute(tiles::kProduceSlot).has_value()) {
    u = tiles::TripCountFromKind5Level(read, *read_sync);
  } else {
    if (output == nullptr) Fatal("FIFO reader without an output");
    const std::optional<int> produce =
        output->FindLoopWithAttribute(tiles::kProduceSlot);
    if (!produce.has_value()) Fatal("FIFO reader output without produce loop");
    int64_t f = read.StepTimesInnerIterations(*read_sync);
    const int64_t h = output->StepTimesInnerIterations(*produce);
    // A padded output is written in whole padded z rows.
    const model::Region& region = first_output.region;
    if (model::RangeHasPadding(region.batch) ||
        model::RangeHasPadding(region.y) || model::RangeHasPadding(region.x) ||
        model::RangeHasPadding(region.z)) {
      if (!model::RangeHasPadding(region.z)) {
        Fatal("FIFO reader output padded outside z");
      }
      const model::Interval innermost = output->ExtentFromLoop(0);
      if (!RowsRescaleByPaddedZ(region, h,
                                int64_t{innermost.last} - innermost.first + 1,
                                first_output.element_size)) {
        Fatal("FIFO reader output ranges differ from its allocation");
      }
      const int64_t valid = model::RangeValidSize(region.z);
      if (valid <= 0 || f % valid != 0) {
        Fatal("FIFO read slice not whole rows of the reader's output");
      }
      f = f / valid * model::RangeSize(region.z);
    }
    if (h <= 0 || f < h || f % h != 0) {
      Fatal("FIFO read slice not whole output slices");
    }
    int64_t outward = 1;
    for (int i = *produce; i < output->size(); ++i) {
      outward *= output->At(i).Trip();
    }
    u = std::min(f / h, outward);
  }
  if (!write.FindLoopWithAttribute(tiles::kDoubleSlot).has_value()) {
    Fatal("FIFO write without a double loop");
  }
  int64_t wait = u;
  if (output != nullptr) {
    const std::optional<int> produce =
        output->FindLoopWithAttribute(tiles::kProduceSlot);
    if (produce.has_value() && output->discard > 0) {
      const int32_t step = output->At(*produce).step;
      if (step == 0 || output->discard % step != 0) {
        Fatal("FIFO discard not whole produce steps");
      }
      wait += output->discard / step;
    }
  }
  if (!LoopsOfObject(writer.outputs, object_id, "output")
           .FindLoopWithAttribute(tiles::kInnermostTtuSlot)
           .has_value()) {
    Fatal("FIFO writer without an innermost access loop");
  }
  const int writer_sync = *write.FindLoopWithAttribute(tiles::kFifoEntrySlot);

  std::vector<isa::SyncFlagConfigProto> result;
  std::string last;
  const bool shared = place_writers.WrittenByAnother(writer, object_id);
  const tiles::NodePlacement& first_placement = PlacementOf(*readers[0]);
  for (const TensorGraphNode* reader : readers) {
    const isa::SyncFlagUpdateProto counter =
        ReaderCounter(sync_flags, *reader, object_id);
    if (std::llabs(wait) > HalfMaskOf(sync_flags, counter)) {
      Fatal("FIFO writer wait beyond the counter's reach");
    }
    const int64_t current = CurrentValue(sync_flags, counter, first_placement);
    const int64_t initial = (current - wait) & MaskOf(sync_flags, counter);
    isa::SyncFlagConfigProto config;
    *config.mutable_flag() = counter;
    config.set_loop_index(static_cast<uint32_t>(writer_sync));
    config.set_initial_value(static_cast<int32_t>(initial));
    config.set_increment(static_cast<uint32_t>(u));
    config.set_enabled(true);
    if (mark_side) config.set_stream_side(1);
    std::string bytes = config.SerializeAsString();
    if (!result.empty() && bytes == last) continue;
    last = std::move(bytes);
    result.push_back(config);
    // Running ahead of the readers assumes that the entries they still
    // hold lie where this write's first entries follow them. When several
    // nodes write the object, each starts at its first entry whatever
    // entry the write before ended in, so the outermost loop also waits
    // until the readers have taken everything written before.
    if (wait > 0 && shared) {
      config.set_loop_index(static_cast<uint32_t>(write.size() - 1));
      config.set_initial_value(
          static_cast<int32_t>(current & MaskOf(sync_flags, counter)));
      config.set_increment(0);
      result.push_back(std::move(config));
    }
  }
  return result;
}

}  // namespace korvex::emit
