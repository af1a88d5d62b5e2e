#include "tiles/relayout/traversal_iterator.h"

#include "support/check.h"

namespace korvex::tiles {

TensorTraversalIterator::TensorTraversalIterator(
    const TensorTraversalLoops* loops)
    : loops_(CheckNotNull(loops, "loops")), count_(loops->size()) {
  KORVEX_CHECK(count_ >= 1);
  current_.assign(count_, 0);
  Reset();
  TensorAttribute absent;
  absent.multiplier = 0;
  for (int i = 0; i < count_; ++i) {
    const Loop& loop = loops_->At(i);
    for (int slot = kFirstTensorSlot; slot < kLoopSlots; ++slot) {
      if (!loop.Has(slot)) continue;
      std::vector<TensorAttribute>& table = tables_[slot];
      if (table.empty()) table.assign(count_, absent);
      table[i] = loop.GetTensorAttribute(slot);
    }
  }
}

void TensorTraversalIterator::Reset() {
  for (int i = 0; i < count_; ++i) current_[i] = loops_->At(i).begin;
  done_ = false;
  last_wrapped_ = count_ - 1;
}

int32_t TensorTraversalIterator::EffectiveEnd(int i) const {
  const Loop& loop = loops_->At(i);
  if (!loop.alternate_end.has_value()) return loop.end;
  for (int32_t offset : loop.alternate_end->trigger_loops) {
    if (!IsLastIteration(i + offset)) return loop.end;
  }
  return loop.alternate_end->end;
}

bool TensorTraversalIterator::IsLastIteration(int i) const {
  KORVEX_CHECK(i >= 0 && i < count_);
  return int64_t{current_[i]} + loops_->At(i).step >= EffectiveEnd(i);
}

void TensorTraversalIterator::Advance() {
  KORVEX_CHECK(!done_);
  last_wrapped_ = -1;
  for (int i = 0; i < count_; ++i) {
    const Loop& loop = loops_->At(i);
    current_[i] += loop.step;
    // The end is taken after the increment, on the outer loops' values.
    if (current_[i] < EffectiveEnd(i)) return;
    current_[i] = loop.begin;
    last_wrapped_ = i;
    if (i == count_ - 1) done_ = true;
  }
}

int32_t TensorTraversalIterator::Address() const {
  int64_t address = loops_->base;
  for (int i = 0; i < count_; ++i) {
    const Loop& loop = loops_->At(i);
    if (!loop.addressed) continue;
    if (loop.Has(kNoIncrementSlot)) {
      address += loop.begin;
    } else if (loop.Has(kDoubleSlot)) {
      address += current_[i] % (2 * loop.step);
    } else {
      address += current_[i];
    }
  }
  return static_cast<int32_t>(address);
}

model::RegionPoint TensorTraversalIterator::Coordinate(int slot) const {
  const auto table = tables_.find(slot);
  KORVEX_CHECK(table != tables_.end());
  model::RegionPoint point = {0, 0, 0, 0};
  for (int j = 0; j < count_; ++j) {
    const TensorAttribute& term = table->second[j];
    if (term.multiplier <= 0) continue;
    KORVEX_CHECK(term.dimension >= 0 && term.dimension <= 3);
    const int64_t value = term.increment ? current_[j] : loops_->At(j).begin;
    // The point lists batch first; dimension d is entry 3 - d.
    point[3 - term.dimension] += static_cast<int32_t>(
        (term.multiplier * value + term.offset) / term.divisor);
  }
  return point;
}

}  // namespace korvex::tiles
