#include "program/access_shadow.h"

#include <algorithm>
#include <iterator>

namespace korvex::program {

#if defined(__GNUC__) || defined(__clang__)
#define KORVEX_SHADOW_INLINE inline __attribute__((always_inline))
#else
#define KORVEX_SHADOW_INLINE inline
#endif

AccessShadow::AccessShadow(int64_t extent)
    : extent_(std::max<int64_t>(extent, 0)),
      bounds_(static_cast<size_t>(extent_ / 64 + 1), 0),
      accesses_(1),
      more_reads_(1) {}

uint32_t AccessShadow::Keep(const ShadowAccess& record) {
  // A queue's steps touch again and again with the same record.
  const ShadowAccess& last = accesses_.back();
  if (accesses_.size() > 1 && last.chain == record.chain &&
      last.clock == record.clock && last.instruction == record.instruction &&
      last.tile == record.tile) {
    return static_cast<uint32_t>(accesses_.size() - 1);
  }
  accesses_.push_back(record);
  return static_cast<uint32_t>(accesses_.size() - 1);
}

void AccessShadow::Touch(absl::Span<const AddressRange> ranges, bool write,
                         const ShadowAccess& record, const uint32_t* known,
                         OnUnordered on_unordered) {
  Touching touching{record, 0, write, known, on_unordered};
  for (const AddressRange& range : ranges) {
    if (range.end <= range.begin) continue;
    if (touching.kept == 0) touching.kept = Keep(record);
    if (range.begin >= 0 && range.end <= extent_) {
      // Nearly every range lies within the slots.
      MarkBoundWithin(range.begin);
      MarkBoundWithin(range.end);
      TouchDense(range.begin, range.end, touching);
      continue;
    }
    MarkBound(range.begin);
    MarkBound(range.end);
    // In address order: below the slots, the slots, above them.
    if (range.begin < 0) {
      TouchSegments(range.begin, std::min<int64_t>(range.end, 0), touching);
    }
    const int64_t dense_begin = std::max<int64_t>(range.begin, 0);
    const int64_t dense_end = std::min(range.end, extent_);
    if (dense_begin < dense_end) {
      TouchDense(dense_begin, dense_end, touching);
    }
    if (range.end > extent_) {
      TouchSegments(std::max(range.begin, extent_), range.end, touching);
    }
  }
}

// Visited for every address an access touches: kept in the loops that
// call it, with the rare report out of the way.
KORVEX_SHADOW_INLINE void AccessShadow::TouchSlot(ShadowSlot& slot, int64_t at,
                                                  Touching& touching) {
  const ShadowAccess& record = touching.record;
  const uint32_t kept = touching.kept;
  const auto check = [&](uint32_t held, bool earlier_writes) {
    // Mostly ordered: asked first.
    const ShadowAccess& earlier = accesses_[held];
    if (earlier.chain < 0 || touching.known[earlier.chain] >= earlier.clock) {
      return;
    }
    if (earlier.instruction == record.instruction &&
        earlier.tile == record.tile) {
      return;
    }
    ReportUnordered(earlier, earlier_writes, at, touching.on_unordered);
  };
  if (slot.write != 0) check(slot.write, true);
  uint32_t* const reads = slot.reads;
  static_assert(ShadowSlot::kInlineReads == 2);
  if (touching.write) {
    // Reads fill the inline ones first, then the pool.
    if (reads[0] != 0) {
      check(reads[0], false);
      if (reads[1] != 0) {
        check(reads[1], false);
        if (slot.more != 0) {
          std::vector<uint32_t>& more = more_reads_[slot.more];
          for (uint32_t held : more) check(held, false);
          more.clear();
        }
      }
      reads[0] = 0;
      reads[1] = 0;
    }
    slot.write = kept;
    return;
  }
  // A read replaces an earlier one of its chain: the later ends last.
  const auto replaces = [&](uint32_t& held) {
    if (held == kept) return true;
    const ShadowAccess& earlier = accesses_[held];
    if (earlier.chain != record.chain) return false;
    if (earlier.clock <= record.clock) held = kept;
    return true;
  };
  for (int i = 0; i < ShadowSlot::kInlineReads; ++i) {
    if (reads[i] == 0) {
      reads[i] = kept;
      return;
    }
    if (replaces(reads[i])) return;
  }
  if (slot.more != 0) {
    for (uint32_t& held : more_reads_[slot.more]) {
      if (replaces(held)) return;
    }
  }
  AddRead(slot, kept);
}

void AccessShadow::AddRead(ShadowSlot& slot, uint32_t kept) {
  if (slot.more == 0) {
    slot.more = static_cast<uint32_t>(more_reads_.size());
    more_reads_.emplace_back();
  }
  more_reads_[slot.more].push_back(kept);
}

void AccessShadow::ReportUnordered(const ShadowAccess& earlier,
                                   bool earlier_writes, int64_t at,
                                   OnUnordered on_unordered) const {
  on_unordered(earlier, earlier_writes, {at, BoundAfter(at)});
}

// Kept in `Touch`, which calls it for nearly every range.
KORVEX_SHADOW_INLINE void AccessShadow::TouchDense(int64_t begin, int64_t end,
                                                   Touching& touching) {
  if (static_cast<int64_t>(slots_.size()) < end) {
    // Room for the whole extent at once, so that a memory filled from its
    // start never moves its slots; only the pages it reaches are touched.
    if (slots_.capacity() == 0) slots_.reserve(static_cast<size_t>(extent_));
    slots_.resize(static_cast<size_t>(end));
  }
  ShadowSlot* const slots = slots_.data();
  for (int64_t at = begin; at < end; ++at) {
    TouchSlot(slots[at], at, touching);
  }
}

void AccessShadow::TouchSegments(int64_t begin, int64_t end,
                                 Touching& touching) {
  auto it = starts_.upper_bound(begin);
  if (it != starts_.begin()) {
    auto before = std::prev(it);
    if (before->first == begin) {
      it = before;
    } else if (segments_[before->second].end > begin) {
      it = SplitSegment(before, begin);
    }
  }
  int64_t at = begin;
  while (at < end) {
    if (it == starts_.end() || it->first > at) {
      // A gap nobody touched yet.
      const int64_t fresh_end =
          it == starts_.end() ? end : std::min(end, it->first);
      it = starts_.emplace_hint(it, at, AddSegment(fresh_end, ShadowSlot()));
    }
    const int32_t index = it->second;
    if (segments_[index].end > end) {
      it = SplitSegment(it, end);
    } else {
      ++it;
    }
    TouchSlot(segments_[index].slot, at, touching);
    at = segments_[index].end;
  }
}

int32_t AccessShadow::AddSegment(int64_t end, const ShadowSlot& slot) {
  Segment segment;
  segment.end = end;
  segment.slot = slot;
  if (slot.more != 0) {
    // Each segment keeps its own further reads.
    segment.slot.more = static_cast<uint32_t>(more_reads_.size());
    more_reads_.push_back(more_reads_[slot.more]);
  }
  segments_.push_back(segment);
  return static_cast<int32_t>(segments_.size() - 1);
}

AccessShadow::Starts::iterator AccessShadow::SplitSegment(Starts::iterator it,
                                                          int64_t at) {
  const int32_t index = it->second;
  const int64_t end = segments_[index].end;
  const ShadowSlot slot = segments_[index].slot;
  segments_[index].end = at;
  return starts_.emplace_hint(std::next(it), at, AddSegment(end, slot));
}

void AccessShadow::MarkBound(int64_t at) {
  if (at < 0 || at > extent_) return;
  MarkBoundWithin(at);
}

bool AccessShadow::IsBound(int64_t at) const {
  return at >= 0 && at <= extent_ && (bounds_[at / 64] >> (at % 64) & 1) != 0;
}

int64_t AccessShadow::BoundAfter(int64_t at) const {
  for (;;) {
    int64_t next = 0;
    if (at >= 0 && at < extent_) {
      // The next marked address up to the end of the slots; that end is
      // only a bound if an access had it.
      next = extent_;
      for (int64_t word = (at + 1) / 64;
           word <= extent_ / 64 && word * 64 <= extent_; ++word) {
        uint64_t bits = bounds_[word];
        if (word == (at + 1) / 64) bits &= ~uint64_t{0} << ((at + 1) % 64);
        if (bits != 0) {
          next = std::min(extent_, word * 64 + __builtin_ctzll(bits));
          break;
        }
      }
    } else {
      // The end of the segment holding `at`, which segments split at the
      // slots' edges too.
      auto it = starts_.upper_bound(at);
      if (it == starts_.begin()) return at + 1;
      --it;
      next = segments_[it->second].end;
      if (next <= at) return at + 1;
    }
    if ((next == 0 || next == extent_) && !IsBound(next)) {
      at = next;
      continue;
    }
    return next;
  }
}

}  // namespace korvex::program
