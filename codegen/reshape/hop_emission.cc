/*
 * Turns one hop of a routed reshape chunk into a mesh move between two tiles. HopBuffers picks the
 * memory at each end: the layer's input or output buffer on the chunk's own endpoints, the staging
 * buffer on the tiles between. Either way the result is a flat run of elements made by
 * FlatBufferView. EmitReshapeHop then hands both views to the mesh generator through callbacks
 * that give other tiles an empty buffer. A hop that touches staging needs a planned address for
 * its chunk and timestep, and returns the plan's error when there is none.
 */
#include "codegen/reshape/hop_emission.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "memory/buffer_kinds.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using model::MemoryBuffer;

// The box of n elements along z at the origin; empty for n = 0.
model::TensorLayout FlatBox(int32_t n) {
  // For n = 3 the box covers z 0 to 2. For n = 0 the last index would be -1, so the layout keeps
  // its default box instead.
  model::TensorLayout layout;
  if (n > 0) {
    layout.box = model::TensorBox{{0, n - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  }
  return layout;
}

// A buffer that tells the mesh generator that a tile takes no part.
MemoryBuffer NoBuffer() { return MemoryBuffer(0, 0, model::TensorLayout()); }

// Tests each coordinate as an interval of one element.
bool BoxHolds(const model::StridedBox& box, const model::RegionPoint& point) {
  for (int i = 0; i < 4; ++i) {
    if (!model::IntervalContains(box.intervals[i], {point[i], point[i]})) {
      return false;
    }
  }
  return true;
}

// The record of a tile index, when the table has one.
const TileInfo* RecordOf(const LayerTileInfo& tiles, int32_t tile) {
  // A negative row or column becomes a huge size_t, so the upper bound test below rejects it as
  // well.
  const size_t row = static_cast<size_t>(TileRow(tile));
  const size_t column = static_cast<size_t>(TileColumn(tile));
  if (row >= tiles.rows.size() || column >= tiles.rows[row].size()) {
    return nullptr;
  }
  return &tiles.rows[row][column];
}

}  // namespace

// The offset counts elements and is turned into bytes here: offset 6 with 2-byte elements starts
// 12 bytes in.
MemoryBuffer FlatBufferView(const MemoryBuffer& buffer, int32_t offset,
                            int32_t n) {
  const model::TensorLayout box = FlatBox(n);
  MemoryBuffer view = model::CopyMemoryBufferWithBox(
      buffer, offset * buffer.element_bytes, box);
  view.SetSlice(box);
  return view;
}

// Goes through two layouts: the ends of the interval become points of the dense region, and those
// points become offsets in the tile's buffer, which may be laid out differently.
absl::StatusOr<MemoryBuffer> ChunkBufferView(const model::Region& dense,
                                             const MemoryBuffer& buffer,
                                             const model::Interval& interval) {
  if (interval.empty()) return FlatBufferView(buffer, 0, 0);
  KORVEX_CHECK(dense.box.is_set());
  const absl::StatusOr<model::RegionPoint> first =
      model::StridedBoxPointOf(dense.box, interval.first);
  const absl::StatusOr<model::RegionPoint> last =
      model::StridedBoxPointOf(dense.box, interval.last);
  // The interval must lie inside the dense box. That is a precondition and is checked, whereas a
  // run that does not fit the tile's buffer is returned as an error.
  KORVEX_CHECK(first.ok() && last.ok());
  const model::DenseRegion layout =
      model::MakeRegionInLayout(buffer.slice(), buffer.allocated());
  // The run must lie in the buffer and run on without gaps there.
  const auto outside = [&] {
    return absl::InternalError(absl::StrCat(
        "elements ", model::IntervalToString(interval),
        " of the reshape do not lie in one run of a tile's buffer"));
  };
  if (!layout.box.is_set() || !BoxHolds(layout.box, *first) ||
      !BoxHolds(layout.box, *last)) {
    return outside();
  }
  const int64_t start = model::StridedBoxOffsetOf(layout.box, *first);
  const int64_t end = model::StridedBoxOffsetOf(layout.box, *last);
  // Elements 10 to 19 at offsets 42 to 51 pass, as both distances are 9, and give a view of 10
  // elements from 42. Were the last one at offset 57, the distance would be 15 and the run is
  // refused.
  if (end - start != int64_t{interval.last} - interval.first) return outside();
  return FlatBufferView(buffer, static_cast<int32_t>(start),
                        static_cast<int32_t>(interval.size()));
}

absl::StatusOr<MemoryBuffer> StagingBufferView(
    const ReshapeStagingContext& context, const TileInfo& record,
    int32_t timestep, int32_t chunk) {
  // Plans are ordered row by row: with 4 columns, the tile at y = 2, x = 3 uses plan 11.
  const size_t plan =
      static_cast<size_t>(record.y * context.columns + record.x);
  KORVEX_CHECK(plan < context.plans.size() && context.schedule != nullptr);
  const absl::StatusOr<StagingAddress> stay =
      context.plans[plan].Find(timestep, chunk);
  if (!stay.ok()) return stay.status();
  const auto staging =
      record.narrow_buffers.find(NarrowMemoryBufferKind::kReshapeTemporary);
  KORVEX_CHECK(staging != record.narrow_buffers.end());
  // The planned address counts elements, and the view spans the whole chunk, not just one
  // interval.
  return FlatBufferView(staging->second, stay->address,
                        context.schedule->ChunkAt(chunk).size);
}

absl::StatusOr<HopViews> HopBuffers(const LayerTileInfo& tiles,
                                    const ReshapeStagingContext& staging,
                                    const TilePair& endpoints, int32_t a,
                                    int32_t b, int32_t t, int32_t s, int32_t c,
                                    const MovementChunk& chunk) {
  const TileInfo* from = RecordOf(tiles, a);
  const TileInfo* to = RecordOf(tiles, b);
  if (from == nullptr || to == nullptr) {
    return absl::InternalError(absl::StrCat("a hop between tiles ", a, " and ",
                                            b, " outside the layer's tiles"));
  }
  // Both hold when a chunk gets there in a single hop; it then goes straight from input to output
  // without touching staging.
  const bool first = a == endpoints.first;
  const bool last = b == endpoints.second;
  // Needs s below the number of intervals, which EmitReshapeHop tests before it calls.
  const model::Interval& interval = chunk.intervals[s];
  const int32_t offset = chunk.offsets[s];
  const int32_t length = static_cast<int32_t>(interval.size());
  HopViews views{NoBuffer(), NoBuffer()};
  if (first) {
    KORVEX_CHECK(!from->input_buffers.empty());
    absl::StatusOr<MemoryBuffer> source =
        ChunkBufferView(staging.dense_input, from->input_buffers[0], interval);
    if (!source.ok()) return source.status();
    views.source = *std::move(source);
  } else {
    absl::StatusOr<MemoryBuffer> source =
        StagingBufferView(staging, *from, t, c);
    if (!source.ok()) return source.status();
    // On the last hop only interval s leaves the staged chunk: with offset 8 and length 4, its
    // elements 8 to 11. Between two staging buffers the chunk travels whole.
    views.source =
        last ? FlatBufferView(*source, offset, length) : *std::move(source);
  }
  if (last) {
    absl::StatusOr<MemoryBuffer> destination =
        ChunkBufferView(staging.dense_output, to->output_buffer, interval);
    if (!destination.ok()) return destination.status();
    views.destination = *std::move(destination);
  } else {
    // Looked up at t like the source, so the receiving tile's plan must already have room for the
    // chunk at the timestep of the move.
    absl::StatusOr<MemoryBuffer> destination =
        StagingBufferView(staging, *to, t, c);
    if (!destination.ok()) return destination.status();
    views.destination = first ? FlatBufferView(*destination, offset, length)
                              : *std::move(destination);
  }
  return views;
}

absl::Status EmitReshapeHop(const ReshapeHopContext& context, int32_t a,
                            int32_t b, int32_t c) {
  const MovementChunk& chunk = context.schedule->ChunkAt(c);
  // Chunks differ in their number of intervals: one with two has nothing to send at substep 2,
  // which is not an error.
  if (context.substep >= static_cast<int32_t>(chunk.intervals.size())) {
    return absl::OkStatus();
  }
  const auto endpoints = context.endpoints->find(c);
  KORVEX_CHECK(endpoints != context.endpoints->end());
  absl::StatusOr<HopViews> views =
      HopBuffers(*context.tiles, *context.staging, endpoints->second, a, b,
                 context.timestep, context.substep, c, chunk);
  if (!views.ok()) return views.status();
  // Neither record can be null here, because HopBuffers has returned an error for a tile outside
  // the table.
  const TileInfo& from = *RecordOf(*context.tiles, a);
  const TileInfo& to = *RecordOf(*context.tiles, b);
  // The callback copies the view but refers to the holder's record, so it must not outlive the
  // tile table.
  const auto only = [](const TileInfo& holder, const MemoryBuffer& view) {
    return [&holder, view](const TileInfo& record) {
      return record.y == holder.y && record.x == holder.x ? view : NoBuffer();
    };
  };
  const TileBufferCallback source = only(from, views->source);
  const TileBufferCallback destination = only(to, views->destination);
  const std::string& name = context.layer->name();
  // The mesh call names only two columns or two rows. The callbacks settle the other coordinate,
  // as they give a real view for one tile only.
  if (from.y == to.y) {
    return context.mesh->MoveBetweenColumns(name, *context.tiles, from.x, to.x,
                                            source, destination,
                                            *context.program);
  }
  return context.mesh->MoveBetweenRows(name, *context.tiles, from.y, to.y,
                                       source, destination, *context.program);
}

}  // namespace korvex::codegen
