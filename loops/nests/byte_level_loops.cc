#include "loops/nests/byte_level_loops.h"

#include "support/check.h"

namespace korvex::tiles {
namespace {

// A box seen by dimension number, innermost 0.
template <typename Box, int N>
struct BoxView {
  const Box& box;
  static constexpr int kRank = N;
  const model::Interval& interval(int d) const {
    return box.intervals[N - 1 - d];
  }
  int32_t stride(int d) const { return box.strides[N - 1 - d]; }
  int32_t offset() const { return box.offset; }
};

void ShiftLoop(Loop& loop, int64_t shift) {
  loop.begin = static_cast<int32_t>(loop.begin + shift);
  loop.end = static_cast<int32_t>(loop.end + shift);
  if (loop.alternate_end.has_value()) {
    loop.alternate_end->end =
        static_cast<int32_t>(loop.alternate_end->end + shift);
  }
}

template <typename View>
void AddByteLevel(const View& view, int32_t e, bool add_byte_loop, int slot,
                  TensorTraversalLoops& loops) {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  KORVEX_CHECK(e >= 1);
  int64_t base = loops.base + int64_t{view.offset()} * e;

  // A loop that walks a dimension one to one absorbs its first index;
  // otherwise the base does.
  for (int d = 0; d < View::kRank; ++d) {
    const int32_t first = view.interval(d).first;
    Loop* walker = nullptr;
    for (int i = loops.size() - 1; i >= 0 && walker == nullptr; --i) {
      Loop& loop = loops.At(i);
      if (!loop.addressed || !loop.Has(slot)) continue;
      const TensorAttribute& a = loop.GetTensorAttribute(slot);
      if (a.dimension == d && a.multiplier == 1 && a.divisor == 1) {
        walker = &loop;
      }
    }
    if (walker != nullptr) {
      ShiftLoop(*walker, -int64_t{first});
    } else {
      base -= int64_t{first} * e * view.stride(d);
    }
  }
  loops.base = static_cast<int32_t>(base);

  for (Loop& loop : loops.loops) {
    if (!loop.addressed) continue;
    KORVEX_CHECK(loop.Has(slot));
    const TensorAttribute a = loop.GetTensorAttribute(slot);
    KORVEX_CHECK(a.dimension >= 0 && a.dimension < View::kRank);
    loop.ScaleBy(a.multiplier);
    ShiftLoop(loop, a.offset);
    loop.ScaleBy(view.stride(a.dimension));
    loop.DivideBy(a.divisor);
    loop.ScaleBy(e);
    loop.ClearSlot(slot);
    if (!a.increment) {
      KORVEX_CHECK(!loop.HasTensorAttributes());
      KORVEX_CHECK(!loop.Has(kNoIncrementSlot));
      loop.SetIntAttribute(kNoIncrementSlot, 0);
    }
  }

  if (!add_byte_loop) return;
  KORVEX_CHECK(loops.size() >= 1);
  Loop& first = loops.At(0);
  if (first.step == e && first.addressed && !first.Has(kNoIncrementSlot)) {
    first.step = 1;
  } else {
    loops.InsertLoopInside(first.name,
                           Loop(first.name + ".byte", 0, e, 1, true));
  }
}

}  // namespace

void AddByteLevelLoop(const model::StridedBox& box, int32_t element_bytes,
                      bool add_byte_loop, int slot,
                      TensorTraversalLoops& loops) {
  AddByteLevel(BoxView<model::StridedBox, 4>{box}, element_bytes, add_byte_loop,
               slot, loops);
}

void AddByteLevelLoop(const model::StridedBoxND& box, int32_t element_bytes,
                      bool add_byte_loop, int slot,
                      TensorTraversalLoops& loops) {
  AddByteLevel(BoxView<model::StridedBoxND, model::kRelayoutRank>{box},
               element_bytes, add_byte_loop, slot, loops);
}

}  // namespace korvex::tiles
