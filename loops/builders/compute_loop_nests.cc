/*
 * Converts traversal loops into loop nests for compute and tile operations. The conversions share
 * one path: set the geometry, copy the loops in order with extra kinds, mark double-buffered
 * loops, then carry over the alternate ends. Alternate ends come last because they refer to loops
 * by index, and a trigger loop lies in the finished list. The variants differ in whether addresses
 * are bytes (mode 1) or rows (mode 2), and in where the parity of a double-buffered loop comes
 * from.
 */
#include "loops/builders/compute_loop_nests.h"

#include <algorithm>
#include <vector>

#include "loops/buffers/memory_buffer.h"
#include "loops/builders/builder_support.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex::tiles {

using builders_internal::Exact;
using builders_internal::Narrow;

namespace {

// The double-buffer loop: kinds 2 and 4 and the offset between the halves,
// negative for an odd parity.
void MarkDouble(LoopNest& nest, int index, int64_t parity) {
  // The loop must already be in the nest, since its step there gives the distance. A step of 64
  // gives 64 for parity 0 and -64 for parity 1. The nest holds one offset, so the last marked loop
  // decides it.
  nest.loops[index].attributes.Set(kDoubleBufferKind);
  nest.loops[index].attributes.Set(kPosition2Kind);
  const int32_t step = nest.loops[index].step;
  // Comparing with zero rather than one also treats negative odd parities as odd, since their
  // remainder is -1.
  nest.double_buffer_offset = parity % 2 != 0 ? -step : step;
}

// Leaves out the alternate end, whose trigger is stored as an offset from the loop.
// CarryAlternateEnds adds it once the loops are in the nest.
NestLoop Plain(const Loop& loop) {
  NestLoop copy(loop.name, loop.begin, loop.end, loop.step, loop.addressed);
  copy.attributes = loop.attributes;
  return copy;
}

// Traversal alternate ends of at least one step, with their single trigger
// offset made an index.
void CarryAlternateEnds(LoopNest& nest, const TensorTraversalLoops& loops,
                        bool relative_to_begin) {
  // The index i is used for both lists, so the nest must have been empty before the traversal's
  // loops were added.
  for (int i = 0; i < loops.size(); ++i) {
    const Loop& loop = loops.loops[i];
    if (!loop.alternate_end.has_value()) continue;
    KORVEX_CHECK(loop.alternate_end->trigger_loops.size() == 1);
    // The stored offset counts from the loop itself: loop 1 with offset 2 is triggered by loop 3.
    const int trigger = i + loop.alternate_end->trigger_loops[0];
    // Relative ends are measured from the loop's begin, so begin 8 and end 12 give 4, and one
    // shorter than a step is fatal. Otherwise the end is taken as it stands, and a shorter one is
    // dropped without an error.
    if (relative_to_begin) {
      const int32_t value = loop.alternate_end->end - loop.begin;
      KORVEX_CHECK(value >= loop.step);
      nest.SetAlternateEnd(value, i, trigger);
    } else if (loop.alternate_end->end >= loop.step) {
      nest.SetAlternateEnd(loop.alternate_end->end, i, trigger);
    }
  }
}

// The tensor buffer the tile nests are built on: rows of the wide memory's
// cells.
TensorMemoryBuffer TileBuffer(const ChipConfig& config, int32_t element_kind) {
  const TileArrayConfig& tiles = config.tile_config();
  return TensorMemoryBuffer(
      tiles.wide_memory_bytes_per_cell() * tiles.cells_per_tile(), element_kind,
      tiles.wide_memory_bytes_per_cell(), model::ParameterTensorLayout());
}

// Replaces the whole nest first, so loops, flags and attributes set before this call are lost.
void TakeGeometry(TileLoopNest& nest, const TensorMemoryBuffer& buffer,
                  int32_t base, int32_t address_mode) {
  nest = TileLoopNest();
  nest.base = base;
  nest.row_width = buffer.row_width;
  nest.element_kind = buffer.data_type;
  nest.element_bytes = buffer.element_bytes;
  nest.has_geometry = true;
  nest.address_mode = address_mode;
  nest.layout_row_bytes = buffer.LayoutRowBytes();
}

// The loops of a copy divided by the row width: "double" loops counted
// and unaddressed with the parity of their FIFO entry.
void AddRowLoops(LoopNest& nest, const TensorTraversalLoops& divided,
                 bool buffer_converter) {
  for (const Loop& loop : divided.loops) {
    NestLoop copy = Plain(loop);
    // The loop is turned into a counting one before it is added, so MarkDouble takes the step of
    // the counting loop.
    if (loop.Has(kDoubleSlot)) {
      KORVEX_CHECK(loop.Has(kFifoEntrySlot));
      copy.MakeCounting();
      copy.addressed = false;
    }
    if (loop.Has(kProduceSlot)) copy.attributes.Set(kSyncProduceKind);
    if (buffer_converter && loop.Has(kWideMemoryLoadStoreSlot)) {
      copy.attributes.Set(kRowTransferKind);
    }
    const int index = nest.AddLoop(copy);
    if (loop.Has(kDoubleSlot)) {
      MarkDouble(nest, index, loop.IntAttribute(kFifoEntrySlot));
    }
  }
  // Row loops measure their alternate ends from the loop's begin, unlike the byte-addressed nests.
  CarryAlternateEnds(nest, divided, /*relative_to_begin=*/true);
}

}  // namespace

// Builds a byte-addressed nest whose rows are those of the narrow memory. With cell_group set, the
// traversal must contain a loop with the cell group attribute.
ComputeLoopNest::ComputeLoopNest(const ChipConfig& config, int32_t element_kind,
                                 const TensorTraversalLoops& loops,
                                 bool cell_group) {
  base = loops.base;
  row_width = config.tile_config().narrow_memory_row_bytes();
  this->element_kind = element_kind;
  element_bytes = TypedArrayElementSize(element_kind);
  has_geometry = true;
  address_mode = 1;
  if (cell_group) {
    cell_group_ = 1;
    const std::optional<int> group =
        loops.FindLoopWithAttribute(kCellGroupSlot);
    KORVEX_CHECK(group.has_value());
    const Loop& loop = loops.loops[*group];
    // The group loop's step must be a whole number of rows. With 32-byte rows a step of 128 gives
    // 4; an attribute of 0 then stores {4, 4}, and an attribute of 2 stores {4, 2}.
    const int32_t rows = Narrow(Exact(loop.step, row_width));
    const int32_t v = loop.IntAttribute(kCellGroupSlot);
    KORVEX_CHECK(
        SetAttribute(kTensorOperationValueMaskKind, {rows, v == 0 ? rows : v})
            .ok());
  }
  for (const Loop& loop : loops.loops) {
    NestLoop copy = Plain(loop);
    // These loops keep their bounds and are only taken out of the address.
    if (loop.Has(kDoubleSlot) || loop.Has(kNoIncrementSlot)) {
      copy.addressed = false;
    }
    if (loop.Has(kProduceSlot)) copy.attributes.Set(kSyncProduceKind);
    if (loop.Has(kZOutBlockSlot)) copy.attributes.Set(kPosition3Kind);
    const int index = AddLoop(copy);
    if (loop.Has(kDoubleSlot)) {
      KORVEX_CHECK(loop.Has(kFifoEntrySlot));
      MarkDouble(*this, index, loop.IntAttribute(kFifoEntrySlot));
    }
  }
  CarryAlternateEnds(*this, loops, /*relative_to_begin=*/false);
}

void InitForTile(TileLoopNest& nest, const ChipConfig& config,
                 int32_t element_kind, const TensorTraversalLoops& loops) {
  TakeGeometry(nest, TileBuffer(config, element_kind), loops.base, 1);
  for (const Loop& loop : loops.loops) {
    NestLoop copy = Plain(loop);
    if (loop.Has(kDoubleSlot)) copy.addressed = false;
    // Double loops are skipped here because MarkDouble sets the same kind on them.
    if (loop.Has(kParamSyncSlot) && !loop.Has(kDoubleSlot)) {
      copy.attributes.Set(kPosition2Kind);
    }
    if (loop.Has(kProduceSlot)) copy.attributes.Set(kSyncProduceKind);
    const int index = nest.AddLoop(copy);
    if (loop.Has(kDoubleSlot)) {
      // The parity is the index of the starting half: begin 64 with step 64 gives 1 and a negative
      // offset. A begin that is no multiple of the step is fatal.
      MarkDouble(nest, index, Exact(loop.begin, loop.step));
    }
  }
  CarryAlternateEnds(nest, loops, /*relative_to_begin=*/false);
}

void InitWithBuffer(TileLoopNest& nest, const ChipConfig& config,
                    const TensorTraversalLoops& loops, bool set_flag) {
  TakeGeometry(nest, TileBuffer(config, 0), loops.base, 1);
  AddTraversalLoops(nest, loops);
  // This has to follow AddTraversalLoops, which assigns second_flag itself.
  if (set_flag) nest.second_flag = false;
}

// Expects a nest without loops, because alternate ends are carried over by index. The traversal is
// copied since one of its loops may be rewritten below.
void AddTraversalLoops(TileLoopNest& nest, const TensorTraversalLoops& loops) {
  nest.first_flag = true;
  TensorTraversalLoops copy = loops;
  // A loop is active when it moves the address outside any reuse: addressed, not reused and run
  // more than once.
  auto active = [](const Loop& loop) {
    return loop.addressed && !loop.Has(kReuseSlot) && loop.Trip() > 1;
  };
  const bool any_active =
      std::any_of(copy.loops.begin(), copy.loops.end(), active);
  if (!any_active) {
    // Double buffer the first loop outside the reused ones that runs at
    // least twice.
    const std::vector<int> reused = copy.LoopsWithAttribute(kReuseSlot);
    // The search starts past the last listed reused loop, so a reused loop is not chosen. If no
    // later loop runs twice, nothing is marked.
    const int start = reused.empty() ? 0 : reused.back() + 1;
    for (int i = start; i < copy.size(); ++i) {
      Loop& loop = copy.loops[i];
      if (loop.Trip() < 2) continue;
      loop.MakeCounting();
      loop.ScaleBy(4);
      KORVEX_CHECK(!loop.Has(kDoubleSlot));
      loop.SetIntAttribute(kDoubleSlot);
      break;
    }
  }
  // Stays 1 when there are no reused loops; reused loops of 2 and 3 trips give 6.
  int64_t reuse_iterations = 1;
  for (const Loop& loop : copy.loops) {
    NestLoop plain = Plain(loop);
    const int index = nest.AddLoop(plain);
    if (loop.Has(kDoubleSlot)) {
      MarkDouble(nest, index, Exact(loop.begin, loop.step));
    }
    if (loop.Has(kReuseSlot)) reuse_iterations *= loop.Trip();
  }
  CarryAlternateEnds(nest, copy, /*relative_to_begin=*/false);
  // The flag is cleared only when data is reused at least twice and an active loop existed before
  // the rewrite above.
  nest.second_flag = reuse_iterations < 2 || !any_active;
}

void InitWithTraversal(TileLoopNest& nest, const ChipConfig& config,
                       const TensorTraversalLoops& loops) {
  const TensorMemoryBuffer buffer = TileBuffer(config, 0);
  // Base and loops are both divided by the row width, which matches address mode 2.
  const TensorTraversalLoops divided = loops.DividedBy(buffer.row_width);
  TakeGeometry(nest, buffer, divided.base, 2);
  AddRowLoops(nest, divided, /*buffer_converter=*/false);
}

void InitFromBuffer(TileLoopNest& nest, const ChipConfig& config,
                    const TensorTraversalLoops& loops) {
  const int32_t row_width = config.tile_config().narrow_memory_row_bytes();
  nest = TileLoopNest();
  // The base is divided here on its own and must be a multiple of the row width.
  nest.base = Narrow(Exact(loops.base, row_width));
  nest.row_width = row_width;
  nest.element_kind = 0;
  nest.element_bytes = 1;
  nest.has_geometry = true;
  nest.address_mode = 2;
  AddRowLoops(nest, loops.DividedBy(row_width), /*buffer_converter=*/true);
  KORVEX_CHECK(loops.size() > 0);
  // Taken from the undivided traversal, so the trip count is the one before division by the row
  // width; it must still fill whole rows.
  const Loop& innermost = loops.loops[0];
  const int32_t d = innermost.Trip();
  KORVEX_CHECK(d % row_width == 0);
  if (!innermost.alternate_end.has_value()) {
    nest.SetAttribute16(d, d);
  } else {
    // With two possible lengths, both are stored. For a row width of 4, 16 trips and an alternate
    // of 6 give {16, 8}, the shorter one rounded up to a row.
    nest.loops[0].attributes.Set(kAccessBytesKind);
    KORVEX_CHECK(nest.SetAttribute(kAccessBytesKind,
                                   {d, Narrow(RoundUp(innermost.AlternateTrip(),
                                                      row_width))})
                     .ok());
  }
}

}  // namespace korvex::tiles
