/*
 * Adds identity moves to a graph and gives each one its reader and writer loops, with one template
 * body serving both plain regions and relayout records. The functions that create a destination
 * object hand over to the edge builder, which asks InterTileMovePath for the hops, adds an object
 * for each hop and then adds one move per leg. Each leg is built by AddRegionMoveIn, which picks
 * the reader loops by comparing the read region with the written one. Objects are wired by id, so
 * both ends of a move must be in the graph before it is added. AddPatternMove stands apart: it
 * builds its own loops, because its source has padding that the shared path rejects.
 */
#include "tiles/tensor_graph/tile_moves.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

// The region operations the move builders need of each flavour.
template <typename F>
struct MoveOps;

// The primary template has no definition, so using a flavour without a specialization fails to
// compile.
template <>
struct MoveOps<TensorFlavour> {
  using Region = model::Region;
  static model::IndexRange& Range(Region& r, int d) { return r.range(d); }
  static const model::IndexRange& Range(const Region& r, int d) {
    return r.range(d);
  }
  static bool Contains(const Region& a, const Region& b) {
    return model::RegionContains(a, b);
  }
  static bool Equal(const Region& a, const Region& b) { return a == b; }
  // Gives a hop object the box it needs; the read and write regions themselves must stay without
  // one.
  static void MakeDense(Region& r) { r.box = model::MakeStridedBox(r); }
  static std::vector<std::string> Names() { return DimensionNames(); }
  static TensorTraversalLoops Loops(const Region& r,
                                    const std::vector<int>& order,
                                    const std::vector<std::string>& names) {
    return TensorTraversalLoops::FromRegion(r, order, names, kGenericSlot);
  }
};

template <>
struct MoveOps<RelayoutFlavour> {
  using Region = model::RelayoutRecord;
  // Records store their ranges in reverse: with rank 10, dimension 0 is ranges[9] and dimension 9
  // is ranges[0]. Go through Range() so that both flavours number dimensions alike.
  static constexpr int kLast = model::kRelayoutRank - 1;
  static model::IndexRange& Range(Region& r, int d) {
    return r.ranges[kLast - d];
  }
  static const model::IndexRange& Range(const Region& r, int d) {
    return r.ranges[kLast - d];
  }
  static bool Contains(const Region& a, const Region& b) {
    for (int d = 0; d < model::kRelayoutRank; ++d) {
      // Only the hull of each range is compared, and one dimension of b reaching outside a is
      // enough to fail.
      if (!model::IntervalContains(model::RangeHullInterval(Range(a, d)),
                                   model::RangeHullInterval(Range(b, d)))) {
        return false;
      }
    }
    return true;
  }
  static bool Equal(const Region& a, const Region& b) {
    // Compares the ranges alone and leaves the box out.
    return a.ranges == b.ranges;
  }
  static void MakeDense(Region& r) { r.box = model::MakeStridedBoxND(r); }
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int d = 0; d < model::kRelayoutRank; ++d) {
      names.push_back(absl::StrFormat("d%d", d));
    }
    return names;
  }
  static TensorTraversalLoops Loops(const Region& r,
                                    const std::vector<int>& order,
                                    const std::vector<std::string>& names) {
    return TensorTraversalLoops::FromRegion10D(r, order, names, kGenericSlot);
  }
};

template <typename F>
bool HasPadding(const typename F::Region& region) {
  for (int d = 0; d < F::kRank; ++d) {
    if (model::RangeHasPadding(MoveOps<F>::Range(region, d))) return true;
  }
  return false;
}

// Takes the region by value, so the caller's copy keeps its padding.
template <typename F>
typename F::Region WithoutTrailingPadding(typename F::Region region) {
  for (int d = 0; d < F::kRank; ++d) {
    model::RangeStripTrailingPadding(&MoveOps<F>::Range(region, d));
  }
  return region;
}

// Two locations without a tile count as the same; one with and one without do not.
bool SameTile(const MemoryLocation& a, const MemoryLocation& b) {
  if (a.tile.has_value() != b.tile.has_value()) return false;
  return !a.tile.has_value() || *a.tile == *b.tile;
}

// Covers types 8, 9 and 10. The link types 12 to 15 stay outside, which lets a move out of a link
// memory end on the neighbouring tile without failing the one-tile check in AddRegionMoveIn.
bool TileLocal(const MemoryLocation& location) {
  return location.memory_type >= 8 && location.memory_type <= 10;
}

bool Narrow(const MemoryLocation& location) {
  return location.memory_type == kNarrowMemoryType;
}

// Stricter than SameTile: both locations must name a tile. Padded writes and broadcasts are
// limited to this case.
void CheckNarrowOnOneTile(const MemoryLocation& a, const MemoryLocation& b) {
  KORVEX_CHECK(Narrow(a) && Narrow(b));
  KORVEX_CHECK(a.tile.has_value() && b.tile.has_value() && *a.tile == *b.tile);
}

// The reader's loop that walks dimension d (exactly one).
int GenericLoopOf(const TensorTraversalLoops& loops, int d) {
  const std::vector<int> found = loops.LoopsWithAttributeValue(kGenericSlot, d);
  KORVEX_CHECK(found.size() == 1);
  return found[0];
}

// A frozen loop keeps its iteration count but no longer advances the position, so the same
// elements are visited again on each pass.
void Freeze(Loop& loop) {
  loop.MutableTensorAttribute(kGenericSlot).increment = false;
}

// Adds one move and settles its reader loops. The cases are tried in order: an immediate source, a
// padded write, a read that covers the write, a duplicated source and, last, a broadcast. The
// order matters, since each branch relies on the earlier ones having returned. The read region
// must have no padding, neither region may carry a valid box, and the write must fit in the
// destination object.
template <typename F, typename G>
G& AddRegionMoveIn(G& graph, int32_t source_id, int32_t destination_id,
                   const typename F::Region& read,
                   const typename F::Region& write, bool duplicate) {
  using Ops = MoveOps<F>;
  KORVEX_CHECK(!graph.objects().empty());
  GraphObject<F>& s = graph.ObjectById(source_id);
  GraphObject<F>& t = graph.ObjectById(destination_id);
  KORVEX_VLOG(4) << absl::StrFormat(
      "source obj: %s, dest obj: %s, read %s, write %s", s.ToString(),
      t.ToString(), F::RegionText(read), F::RegionText(write));
  KORVEX_CHECK(Ops::Contains(t.region, write));
  KORVEX_CHECK(!HasPadding<F>(read));
  KORVEX_CHECK(!F::BoxValid(read) && !F::BoxValid(write));
  if (TileLocal(s.location) && TileLocal(t.location)) {
    KORVEX_CHECK(s.location.tile.has_value() && t.location.tile.has_value() &&
                 *s.location.tile == *t.location.tile);
  }
  // The first move fixes the order, outermost to innermost as 0, 1, 2 and so on, unless the graph
  // already has one; later moves reuse it, so all loops of a graph follow one order. The names
  // work the same way.
  if (!graph.dimension_order.has_value()) {
    std::vector<int32_t> order;
    for (int d = 0; d < F::kRank; ++d) order.push_back(d);
    graph.dimension_order = order;
  }
  if (!graph.dimension_names.has_value()) graph.dimension_names = Ops::Names();
  const std::vector<int> order(graph.dimension_order->begin(),
                               graph.dimension_order->end());

  GraphMove<F>* move = graph.AddMove(typename F::Transform(), &s, &t);
  // A reference into the move, so the changes below edit the stored loops directly. The writer is
  // a separate copy that stays unchanged and can serve as a template for the reader.
  TensorTraversalLoops& reader = move->inputs[0].loops;
  reader = Ops::Loops(read, order, *graph.dimension_names);
  const TensorTraversalLoops writer =
      Ops::Loops(write, order, *graph.dimension_names);
  move->outputs[0].loops = writer;

  if (s.IsImmediate()) {
    // The constant is read again for every element written.
    KORVEX_CHECK(Ops::Equal(read, write));
    for (Loop& loop : reader.loops) {
      KORVEX_CHECK(loop.Has(kGenericSlot));
      Freeze(loop);
    }
    return graph;
  }
  if (HasPadding<F>(write)) {
    // Trailing padding is the only difference allowed. A write of 6 elements plus 2 of trailing
    // padding must come with a read of exactly those 6, and the reader keeps its loops over the 6.
    KORVEX_CHECK(Ops::Equal(WithoutTrailingPadding<F>(write), read));
    CheckNarrowOnOneTile(s.location, t.location);
    return graph;
  }
  if (Ops::Contains(read, write)) return graph;
  // The read does not cover the write, so the reader takes over the writer's loops to make the
  // same number of steps; the dimensions that differ are then frozen or split below.
  reader = writer;
  if (duplicate) {
    // The destination is larger: the source is read again.
    for (int d = 0; d < F::kRank; ++d) {
      const int64_t c = model::RangeSize(Ops::Range(read, d));
      const int64_t e = model::RangeSize(Ops::Range(write, d));
      if (c == e) continue;
      // Looked up anew for each dimension, because splitting a loop for an earlier one can shift
      // the indices.
      const int index = GenericLoopOf(reader, d);
      if (c == 1) {
        Freeze(reader.loops[index]);
        continue;
      }
      // The write must be a whole number of copies. With 4 elements read and 12 written, 12 % 4 is
      // 0, and splitting by 4 leaves a factor of 3 for the repeats.
      KORVEX_CHECK(c > 0 && e % c == 0);
      // Copied before the split, which changes the loop list; the new loop is then found by name,
      // since its index is not assumed.
      const std::string name = reader.loops[index].name;
      SplitLoopExactly(reader, index, static_cast<int32_t>(c), ".duplicate");
      Freeze(reader.loops[reader.FindLoop(name + ".duplicate")]);
    }
    return graph;
  }
  // What remains is a broadcast: the read falls short of the write and no duplication was asked
  // for.
  CheckNarrowOnOneTile(s.location, t.location);
  for (Loop& loop : reader.loops) {
    if (!loop.Has(kGenericSlot)) continue;
    const int d = loop.GetTensorAttribute(kGenericSlot).dimension;
    KORVEX_CHECK(d >= 0 && d < F::kRank);
    // Dimensions with equal ranges keep advancing. Where they differ, the source object must have
    // size 1, so staying in place reads the right element; dimension 0 is exempt from that check.
    if (Ops::Range(read, d) == Ops::Range(write, d)) continue;
    // The source is broadcast along the dimension.
    if (d != 0) KORVEX_CHECK(model::RangeSize(Ops::Range(s.region, d)) == 1);
    Freeze(loop);
  }
  return graph;
}

// Chains the legs through previous: source to first hop, hop to hop, and the last one to the
// destination. Without routing the loop is skipped and a single direct move results.
template <typename F, typename G>
G& BuildTileMoveEdgeIn(G& graph, int32_t source_id, int32_t destination_id,
                       const typename F::Region& read,
                       const typename F::Region& write, bool duplicate) {
  const GraphObject<F>& s = graph.ObjectById(source_id);
  const GraphObject<F>& t = graph.ObjectById(destination_id);
  int32_t previous = source_id;
  if (Narrow(s.location) && Narrow(t.location) &&
      !SameTile(s.location, t.location)) {
    const int32_t element_size = s.element_size;
    for (const MemoryLocation& hop :
         InterTileMovePath(s.location, t.location, graph.link_staging_ranges)) {
      // Every hop object is shaped by the read region, yet each leg writes the write region into
      // it. A routed move therefore passes the containment check in AddRegionMoveIn only when the
      // write fits inside the read.
      typename F::Region region = read;
      MoveOps<F>::MakeDense(region);
      const int32_t id = graph.AddObject(element_size, region, hop)->id();
      AddRegionMoveIn<F>(graph, previous, id, read, write, duplicate);
      previous = id;
    }
  }
  return AddRegionMoveIn<F>(graph, previous, destination_id, read, write,
                            duplicate);
}

}  // namespace

TensorGraph& AddRegionMove(TensorGraph& graph, int32_t source_id,
                           int32_t destination_id, const model::Region& read,
                           const model::Region& write, bool duplicate) {
  return AddRegionMoveIn<TensorFlavour>(graph, source_id, destination_id, read,
                                        write, duplicate);
}

RelayoutGraph& AddRegionMove(RelayoutGraph& graph, int32_t source_id,
                             int32_t destination_id,
                             const model::RelayoutRecord& read,
                             const model::RelayoutRecord& write,
                             bool duplicate) {
  return AddRegionMoveIn<RelayoutFlavour>(graph, source_id, destination_id,
                                          read, write, duplicate);
}

TensorGraph& BuildTileMoveEdge(TensorGraph& graph, int32_t source_id,
                               int32_t destination_id,
                               const model::Region& read,
                               const model::Region& write, bool duplicate) {
  return BuildTileMoveEdgeIn<TensorFlavour>(graph, source_id, destination_id,
                                            read, write, duplicate);
}

// Takes the same routing as BuildTileMoveEdge, so its hop objects are relayout records with dense
// boxes.
RelayoutGraph& BuildRelayoutMove(RelayoutGraph& graph, int32_t source_id,
                                 int32_t destination_id,
                                 const model::RelayoutRecord& read,
                                 const model::RelayoutRecord& write,
                                 bool duplicate) {
  return BuildTileMoveEdgeIn<RelayoutFlavour>(graph, source_id, destination_id,
                                              read, write, duplicate);
}

TensorGraph& BuildTileMoveNode(TensorGraph& graph, int32_t source_id,
                               const model::Region& destination,
                               const MemoryLocation& location) {
  // The new object keeps the box, while the move gets copies without it, as AddRegionMoveIn
  // requires.
  KORVEX_CHECK(TensorFlavour::BoxValid(destination));
  const int32_t element_size = graph.ObjectById(source_id).element_size;
  const int32_t id = graph.AddObject(element_size, destination, location)->id();
  model::Region read = model::RegionWithoutBox(destination);
  // Trailing padding has no counterpart in the source. A destination range of 6 elements and 2 of
  // trailing padding is read as 6 and written as 8, which leads to the padded-write branch.
  for (int d = 0; d < 4; ++d) model::RangeStripTrailingPadding(&read.range(d));
  return BuildTileMoveEdge(graph, source_id, id, read,
                           model::RegionWithoutBox(destination), false);
}

TensorGraph& AddMoveObjects(TensorGraph& graph,
                            const model::Region& destination,
                            const MemoryLocation& location) {
  KORVEX_CHECK(!graph.objects().empty());
  const TensorGraphObject& s = *graph.objects().back();
  // Taken before AddObject, after which the last object of the graph is the new destination.
  const int32_t source_id = s.id();
  const model::Region read = model::RegionWithoutBox(s.region);
  const TensorGraphObject* t =
      graph.AddObject(s.element_size, destination, location);
  KORVEX_CHECK(Narrow(graph.ObjectById(source_id).location) &&
               Narrow(t->location));
  return BuildTileMoveEdge(graph, source_id, t->id(), read,
                           model::RegionWithoutBox(destination), false);
}

TensorGraph& AddPatternMove(TensorGraph& graph,
                            const model::Region& padded_source,
                            const model::Region& destination,
                            const MemoryLocation& location) {
  KORVEX_CHECK(!graph.objects().empty());
  TensorGraphObject& s = *graph.objects().back();
  // The padded region is another description of the same storage, so its bounds must match the
  // object's; only the padding it states is new.
  KORVEX_CHECK(model::RegionSameBounds(padded_source, s.region));
  int64_t valid = 1;
  for (int d = 0; d < 4; ++d) {
    valid *= model::RangeValidSize(padded_source.range(d));
  }
  // Every valid element lands in the destination exactly once. A dimension of 8 made of 2 periods
  // with 3 valid elements and 1 of padding holds 6, so with the others at 1 the destination must
  // hold 6.
  KORVEX_CHECK(valid == model::RegionSize(destination));
  TensorGraphObject* t = graph.AddObject(s.element_size, destination, location);
  KORVEX_CHECK(Narrow(s.location) && Narrow(t->location));
  KORVEX_VLOG(4) << absl::StrFormat(
      "source obj: %s, dest obj: %s, padded_source_shape %s, dest_shape %s",
      s.ToString(), t->ToString(), model::RegionToString(padded_source),
      model::RegionToString(destination));
  TensorGraphMove* move = graph.AddMove(TensorTransform(), &s, t);
  TensorTraversalLoops& reader = move->inputs[0].loops;
  // These loops still walk the padding; the loop below shortens them until the reader makes as
  // many steps as the dense writer.
  reader = MakeDefaultTraversalLoops(padded_source, kGenericSlot);
  move->outputs[0].loops = MakeDefaultTraversalLoops(destination, kGenericSlot);
  for (int d = 0; d < 4; ++d) {
    const model::IndexRange& range = padded_source.range(d);
    if (!model::RangeHasPadding(range)) continue;
    int index = GenericLoopOf(reader, d);
    model::IndexRange period = range;
    if (period.multiplier > 1) {
      // The inner loop walks one period of the pattern, the outer the
      // periods.
      model::RangeDivide(&period, period.multiplier);
      reader.SplitLoop(index, static_cast<int32_t>(model::RangeSize(period)),
                       ".pattern", /*keep_single=*/false);
    }
    // Trims one period's padding from the loop at index. In the example of 8 with multiplier 2,
    // the period is 4 and the loop ends at 3 instead of 4, giving 2 * 3 = 6 reads. With multiplier
    // 1 the whole range is the period and no split is needed.
    reader.loops[index].end -=
        static_cast<int32_t>(model::RangePaddingSize(period));
  }
  return graph;
}

// Lists the stops between the two ends, neither of which is included. From row 0 to row 3 in one
// column with staging, the path is link 13 on row 0, then staging and link 13 on rows 1 and 2:
// five stops. Without staging it is three. The same tile gives an empty path.
std::vector<MemoryLocation> InterTileMovePath(
    const MemoryLocation& source, const MemoryLocation& destination,
    const std::optional<model::TileGrid<model::Interval>>& staging) {
  KORVEX_CHECK(Narrow(source) && Narrow(destination));
  KORVEX_CHECK(source.tile.has_value() && destination.tile.has_value());
  const auto [r0, c0] = *source.tile;
  const auto [r1, c1] = *destination.tile;
  std::vector<MemoryLocation> path;
  if (r0 == r1 && c0 == c1) return path;
  // The walk below changes a single coordinate, so tiles that differ in both row and column cannot
  // be connected.
  if (r0 != r1 && c0 != c1) {
    Fatal(absl::StrFormat(
        "Inter-tile NM->NM on different row and column is not supported: %s "
        "to %s",
        TileCoordToString(*source.tile), TileCoordToString(*destination.tile)));
  }
  const bool along_column = c0 == c1;
  const int32_t from = along_column ? r0 : c0;
  const int32_t to = along_column ? r1 : c1;
  const int32_t link = along_column
                           ? (r0 < r1 ? kHigherRowLink : kLowerRowLink)
                           : (c0 < c1 ? kHigherColumnLink : kLowerColumnLink);
  const int32_t step = from < to ? 1 : -1;
  // Stopping on inequality serves both directions and leaves out the destination tile, whose
  // narrow memory receives the last leg.
  for (int32_t h = from; h != to; h += step) {
    const TileCoord tile = along_column ? TileCoord{h, c0} : TileCoord{r0, h};
    // The first tile needs no staging, since the data already lies in its narrow memory.
    if (h != from && staging.has_value()) {
      path.push_back(MemoryLocation{
          tile, std::nullopt, kNarrowMemoryType,
          LinkStagingAddress(link, staging->At(tile.first, tile.second)), 0});
    }
    path.push_back(MemoryLocation{tile, std::nullopt, link, 0, 0});
  }
  return path;
}

int32_t LinkStagingAddress(int32_t link_type, const model::Interval& range) {
  const int64_t n = range.empty() ? 0 : range.size();
  // The size must divide by 4 so that the four link directions get equal, separate quarters.
  KORVEX_CHECK(n % 4 == 0);
  KORVEX_CHECK(link_type >= kLowerRowLink && link_type <= kHigherColumnLink);
  // For a range starting at 256 with 256 elements, link 14 gives (14 - 12) * 256 / 4 = 128 and so
  // address 384; link 12 starts at 256 itself.
  const int64_t q = (link_type - kLowerRowLink) * n / 4;
  KORVEX_CHECK(range.first + q <= range.last);
  return static_cast<int32_t>(range.first + q);
}

}  // namespace korvex::tiles
