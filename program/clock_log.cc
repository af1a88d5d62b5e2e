#include "program/clock_log.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvex::program {

// The baseline x86-64 instructions have no unsigned maximum of 32-bit
// lanes: where the chip running the checker has AVX2, joins use it.
#if defined(__x86_64__) && defined(__clang__)
#define KORVEX_CLOCK_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define KORVEX_CLOCK_TARGETS
#endif

KORVEX_CLOCK_TARGETS bool JoinInto(MutableClockEntries into,
                                   ClockEntries from) {
  // Without branches, so that the compiler can join many entries at once:
  // clocks have an entry per unit, and every step joins some.
  uint32_t changed = 0;
  uint32_t* to = into.data();
  const uint32_t* other = from.data();
  for (size_t i = 0; i < from.size(); ++i) {
    // An entry changed where the maximum differs from it: a difference of
    // lanes costs less than the unsigned comparison AVX2 lacks.
    const uint32_t joined = std::max(to[i], other[i]);
    changed |= joined ^ to[i];
    to[i] = joined;
  }
  return changed != 0;
}

namespace {

using Found = ClockChanges::Found;

// Records entry `i`, which differs between the clocks; false once the
// change is too big to keep (`found` then says whole).
inline bool NoteDiffering(const uint32_t* now, const uint32_t* was, size_t i,
                          Found& found) {
  if (now[i] < was[i] || found.count == ClockChanges::kMost) {
    found.count = 0;
    found.whole = true;
    return false;
  }
  found.risen[found.count++] = {static_cast<int32_t>(i), now[i]};
  return true;
}

// From entry `begin` on.
void FindRisenPlain(const uint32_t* now, const uint32_t* was, size_t begin,
                    size_t length, Found& found) {
  for (size_t i = begin; i < length; ++i) {
    if (now[i] != was[i] && !NoteDiffering(now, was, i, found)) return;
  }
}

// Most entries do not differ: the vector compares pass over 32 entries
// that agree at a time, find the few that do not, and the search ends at
// the first that makes the change whole.
#if defined(__x86_64__) && defined(__clang__)
__attribute__((target("avx2"))) inline __m256i SameLanes(const uint32_t* a,
                                                         const uint32_t* b) {
  return _mm256_cmpeq_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

// Notes the lanes of the eight entries from `at` that `same` does not mark.
__attribute__((target("avx2"))) inline bool NoteLanes(const uint32_t* now,
                                                      const uint32_t* was,
                                                      size_t at, __m256i same,
                                                      Found& found) {
  uint32_t differ =
      ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(same))) &
      0xffu;
  for (; differ != 0; differ &= differ - 1) {
    if (!NoteDiffering(now, was, at + __builtin_ctz(differ), found)) {
      return false;
    }
  }
  return true;
}

__attribute__((target("avx2"))) void FindRisenAvx2(const uint32_t* now,
                                                   const uint32_t* was,
                                                   size_t length,
                                                   Found& found) {
  size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    const __m256i same[4] = {SameLanes(now + i, was + i),
                             SameLanes(now + i + 8, was + i + 8),
                             SameLanes(now + i + 16, was + i + 16),
                             SameLanes(now + i + 24, was + i + 24)};
    const __m256i all = _mm256_and_si256(_mm256_and_si256(same[0], same[1]),
                                         _mm256_and_si256(same[2], same[3]));
    if (_mm256_movemask_epi8(all) == -1) continue;
    for (int k = 0; k < 4; ++k) {
      if (!NoteLanes(now, was, i + 8 * k, same[k], found)) return;
    }
  }
  for (; i + 8 <= length; i += 8) {
    if (!NoteLanes(now, was, i, SameLanes(now + i, was + i), found)) return;
  }
  FindRisenPlain(now, was, i, length, found);
}
#endif

void FindRisen(const uint32_t* now, const uint32_t* was, size_t length,
               Found& found) {
#if defined(__x86_64__) && defined(__clang__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    FindRisenAvx2(now, was, length, found);
    return;
  }
#endif
  FindRisenPlain(now, was, 0, length, found);
}

}  // namespace

ClockChanges::Found& ClockChanges::Remember(const SharedClock& from,
                                            const SharedClock& to) {
  Pair& pair = pairs_[next_];
  next_ = (next_ + 1) % kPairs;
  pair.from = from;
  pair.to = to;
  pair.found.count = 0;
  pair.found.whole = false;
  return pair.found;
}

const ClockChanges::Found& ClockChanges::Between(const SharedClock& from,
                                                 const SharedClock& to) {
  for (const Pair& pair : pairs_) {
    if (pair.from == from && pair.to == to) return pair.found;
  }
  Found& found = Remember(from, to);
  const ClockEntries now = *to;
  FindRisen(now.data(), (*from).data(), now.size(), found);
  return found;
}

void ClockChanges::Note(const SharedClock& from, const SharedClock& to,
                        const RisenEntries& risen) {
  Found& found = Remember(from, to);
  const ClockEntries now = *to;
  for (const int32_t entry : risen) {
    found.risen[found.count++] = {entry, now[entry]};
  }
}

void ClockLog::Append(const SharedClock& clock, ClockChanges& changes) {
  if (entries_.empty() || clock == nullptr || last_ == nullptr) {
    if (!entries_.empty() && clock == last_) {
      // Both none.
      entries_.push_back({static_cast<uint32_t>(wholes_.size() - 1),
                          static_cast<uint32_t>(changes_.size())});
      return;
    }
    AppendWhole(clock);
    return;
  }
  if (clock != last_) {
    const int64_t rebuild =
        static_cast<int64_t>(changes_.size() - wholes_.back().changes_begin);
    // Past the changes one whole clock rebuilds, any change is kept whole:
    // no need to find it.
    if (rebuild >= kMostChangesToRebuild) {
      AppendWhole(clock);
      return;
    }
    const ClockChanges::Found& found = changes.Between(last_, clock);
    if (found.whole || rebuild + found.count > kMostChangesToRebuild) {
      AppendWhole(clock);
      return;
    }
    // One by one: the range insert costs more for the one or two a clock
    // mostly changes.
    for (int c = 0; c < found.count; ++c) changes_.push_back(found.risen[c]);
  }
  entries_.push_back({static_cast<uint32_t>(wholes_.size() - 1),
                      static_cast<uint32_t>(changes_.size())});
  last_ = clock;
}

void ClockLog::AppendWhole(const SharedClock& clock) {
  wholes_.push_back(
      {clock, static_cast<uint32_t>(changes_.size()), ++next_serial_});
  entries_.push_back({static_cast<uint32_t>(wholes_.size() - 1),
                      static_cast<uint32_t>(changes_.size())});
  last_ = clock;
}

void ClockLog::Clear() {
  wholes_.clear();
  changes_.clear();
  entries_.clear();
  last_ = nullptr;
}

bool ClockLog::JoinInto(int64_t k, MutableClockEntries into) const {
  return JoinWhole(k, into, nullptr);
}

bool ClockLog::JoinWhole(int64_t k, MutableClockEntries into,
                         RisenEntries* risen) const {
  const Entry& entry = entries_[k];
  const Whole& whole = wholes_[entry.whole];
  // The changes after a whole clock only rise: the entry's clock is the
  // whole one raised by them.
  const bool joined_whole =
      whole.clock != nullptr && program::JoinInto(into, *whole.clock);
  if (joined_whole && risen != nullptr) risen->Forget();
  return JoinChanges(whole.changes_begin, entry.changes_end, into, risen) ||
         joined_whole;
}

bool ClockLog::JoinInto(int64_t k, MutableClockEntries into, LogJoined& joined,
                        RisenEntries* risen) const {
  const Entry& entry = entries_[k];
  const Whole& whole = wholes_[entry.whole];
  if (joined.log != this || joined.whole != whole.serial) {
    joined = {this, whole.serial, entry.changes_end};
    return JoinWhole(k, into, risen);
  }
  // The whole clock and the changes before `changes_end` are held.
  const bool changed =
      JoinChanges(joined.changes_end, entry.changes_end, into, risen);
  joined.changes_end = std::max(joined.changes_end, entry.changes_end);
  return changed;
}

bool ClockLog::JoinChanges(uint32_t begin, uint32_t end,
                           MutableClockEntries into,
                           RisenEntries* risen) const {
  bool changed = false;
  for (uint32_t c = begin; c < end; ++c) {
    const auto& [chain, value] = changes_[c];
    if (into[chain] < value) {
      into[chain] = value;
      changed = true;
      if (risen != nullptr) risen->Add(chain);
    }
  }
  return changed;
}

uint32_t ClockLog::At(int64_t k, int32_t chain) const {
  const Entry& entry = entries_[k];
  const Whole& whole = wholes_[entry.whole];
  for (uint32_t c = entry.changes_end; c > whole.changes_begin; --c) {
    if (changes_[c - 1].first == chain) return changes_[c - 1].second;
  }
  return whole.clock == nullptr ? 0 : (*whole.clock)[chain];
}

}  // namespace korvex::program
