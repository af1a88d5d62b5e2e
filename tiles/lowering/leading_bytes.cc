#include <algorithm>

#include "absl/strings/str_format.h"
#include "model/shapes/region.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/tensor_graph_lowering.h"

// Bytes at the start of a move's source that it does not need: after the
// source was moved back to an access boundary, and when the move copies a
// sub-box that starts inside its source. A reader may start later, a
// single-loop traversal may carry the bytes along, or the producer's
// destination drops them (its discard count) and the reader reads that
// much lower.

namespace korvex::tiles {
namespace {

bool StartsLater(int32_t memory_type) {
  return memory_type == kWideMoveMemoryType ||
         memory_type == kWideComputeMemoryType ||
         memory_type == kNarrowMemoryType;
}

model::RegionPoint FirstPoint(const model::Region& region) {
  return {model::RangeHullInterval(region.batch).first,
          model::RangeHullInterval(region.y).first,
          model::RangeHullInterval(region.x).first,
          model::RangeHullInterval(region.z).first};
}

}  // namespace

void DiscardLeadingIterations(int32_t count, int index,
                              TensorTraversalLoops& loops) {
  Loop& loop = loops.At(index);
  KORVEX_CHECK(count >= 0 && count < loop.Trip());
  // Only a walk whose outer loops run once keeps its skipped iterations in
  // one piece at its start.
  for (int i = index + 1; i < loops.size(); ++i) {
    KORVEX_CHECK(loops.At(i).Trip() == 1);
  }
  KORVEX_CHECK(!loop.alternate_end.has_value());
  loop.end -= count * loop.step;
}

void TensorGraphLowering::DiscardLeadingBytes(int32_t bytes,
                                              TensorGraphMove& move) {
  KORVEX_VLOG(5) << absl::StrFormat("  Discarding %d bytes in %s", bytes,
                                    move.ToString());
  KORVEX_CHECK(!move.inputs.empty() && move.inputs[0].object != nullptr);
  TensorTraversalLoops& source = move.inputs[0].loops;
  const int32_t t = move.inputs[0].object->location.memory_type;
  const int32_t w = widths_.For(t).smallest();
  KORVEX_CHECK(!source.loops.empty());
  const int32_t first = source.ExtentFromLoop(source.size() - 1).first;
  if (StartsLater(t) && (bytes + first) % w == 0) {
    KORVEX_VLOG(5) << absl::StrFormat("  Discarding %d bytes on read: %s",
                                      bytes, move.Name());
    source.base += bytes;
    return;
  }
  if (source.size() != 1) {
    Fatal(absl::StrFormat("%s: reader %s, extra read %d", move.Name(),
                          source.ToString(), bytes));
  }
  KORVEX_CHECK(!source.At(0).alternate_end.has_value());
  source.At(0).end += bytes;

  KORVEX_CHECK(!move.outputs.empty() && move.outputs[0].object != nullptr);
  TensorTraversalLoops& destination = move.outputs[0].loops;
  const int32_t u = move.outputs[0].object->location.memory_type;
  if (StartsLater(u) && bytes % widths_.For(u).smallest() == 0) {
    KORVEX_VLOG(5) << absl::StrFormat("  Discarding %d bytes on write: %s",
                                      bytes, move.Name());
    destination.discard = bytes;
    return;
  }
  if (destination.size() != 1) {
    Fatal(absl::StrFormat("%s: writer %s, extra write %d", move.Name(),
                          destination.ToString(), bytes));
  }
  destination.At(0).end += bytes;
  const std::vector<int32_t> successors = dependencies_.Successors(move.id());
  KORVEX_CHECK(!successors.empty());
  for (int32_t id : successors) {
    TensorGraphNode& successor = graph_->NodeById(id);
    KORVEX_CHECK(successor.IsMove());
    DiscardLeadingBytes(bytes, *successor.AsMove());
  }
}

void TensorGraphLowering::DiscardPrecedingUnusedElements() {
  for (TensorGraphMove* move : Moves()) {
    const TensorGraphObject& s = *move->inputs.at(0).object;
    const TensorGraphObject& t = *move->outputs.at(0).object;
    if (IsUnsynchronizedMemoryType(s.location.memory_type)) continue;
    if (AccessorsUseSyncLoop(s.id())) continue;
    if (!model::RegionHasPadding(t.region) &&
        !model::RegionContains(s.region, t.region)) {
      continue;
    }
    model::Region unpadded = t.region;
    for (int d = 0; d < 4; ++d) {
      model::RangeStripTrailingPadding(&unpadded.range(d));
    }
    KORVEX_CHECK(model::RegionContains(s.region, unpadded));
    if (s.region == t.region) continue;
    if (dependencies_.Successors(move->id()).size() > 1) continue;
    if (FirstPoint(s.region) == FirstPoint(t.region)) continue;
    KORVEX_CHECK(s.region.box.is_set() && model::RegionIsValid(t.region));
    const int64_t c =
        model::StridedBoxOffsetOf(s.region.box, FirstPoint(t.region)) *
        t.element_size;
    if (c == 0) continue;
    // A piece taken from several places of the source (a z range of each
    // batch, say) is read in one block per place: dropping the leading
    // bytes would shift every later block of the producer's writes off
    // the readers' blocks and shorten the last one, which the readers'
    // waits, one count per block, do not see.
    if (!model::StridedBoxCoversContiguously(s.region.box, unpadded)) continue;
    KORVEX_VLOG(4) << absl::StrFormat(
        "  Found leading unused bytes of %d in %s", c, move->ToString());
    const int64_t z =
        t.location.size >= 1 && t.location.size < c ? t.location.size : c;
    KORVEX_VLOG(4) << absl::StrFormat(
        "  Found leading unused bytes of %d in %s", z, move->ToString());
    const std::vector<int32_t>& predecessors =
        dependencies_.Predecessors(move->id());
    if (predecessors.empty()) continue;
    KORVEX_CHECK(predecessors.size() == 1);
    TensorGraphNode& producer = graph_->NodeById(predecessors[0]);
    KORVEX_CHECK(producer.IsMove());
    // What the producer writes for other readers too, they need whole: the
    // leading bytes this move skips may be theirs.
    if (dependencies_.Successors(producer.id()).size() > 1) continue;
    KORVEX_CHECK(!producer.outputs.empty());
    TensorTraversalLoops& written = producer.outputs[0].loops;
    for (int j = written.size() - 1; j >= 0; --j) {
      const int32_t step = written.At(j).step;
      if (step > z) continue;
      const int32_t k = static_cast<int32_t>(z / step);
      KORVEX_CHECK(k < written.At(j).Trip());
      DiscardLeadingIterations(k, j, written);
      written.discard = step * k;
      move->inputs[0].loops.base -= step * k;
      break;
    }
  }
}

}  // namespace korvex::tiles
