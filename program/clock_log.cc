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

// Sets bit i % 64 of word i / 64 of `differ` (zeroed) for each entry i
// where the two clocks differ: most entries do not, and the vector
// compares find the few that do without a branch an entry.
#if defined(__x86_64__) && defined(__clang__)
__attribute__((target("avx2"))) void MarkDifferingAvx2(const uint32_t* a,
                                                       const uint32_t* b,
                                                       size_t length,
                                                       uint64_t* differ) {
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    uint64_t same_bits = 0;
    for (size_t j = 0; j < 64; j += 8) {
      const __m256i same = _mm256_cmpeq_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + j)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + j)));
      same_bits |= uint64_t{static_cast<uint32_t>(
                       _mm256_movemask_ps(_mm256_castsi256_ps(same)))}
                   << j;
    }
    differ[i / 64] = ~same_bits;
  }
  for (; i < length; ++i) {
    differ[i / 64] |= uint64_t{a[i] != b[i]} << (i % 64);
  }
}
#endif

void MarkDiffering(const uint32_t* a, const uint32_t* b, size_t length,
                   uint64_t* differ) {
#if defined(__x86_64__) && defined(__clang__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    MarkDifferingAvx2(a, b, length, differ);
    return;
  }
#endif
  for (size_t i = 0; i < length; ++i) {
    differ[i / 64] |= uint64_t{a[i] != b[i]} << (i % 64);
  }
}

}  // namespace

const ClockChanges::Found& ClockChanges::Between(const SharedClock& from,
                                                 const SharedClock& to) {
  for (const Pair& pair : pairs_) {
    if (pair.from == from && pair.to == to) return pair.found;
  }
  Pair& pair = pairs_[next_];
  next_ = (next_ + 1) % kPairs;
  pair.from = from;
  pair.to = to;
  Found& found = pair.found;
  found.risen.clear();
  found.whole = false;
  const ClockEntries now = *to;
  const ClockEntries was = *from;
  const size_t length = now.size();
  differ_.assign((length + 63) / 64, 0);
  MarkDiffering(now.data(), was.data(), length, differ_.data());
  for (size_t word = 0; word < differ_.size(); ++word) {
    for (uint64_t bits = differ_[word]; bits != 0; bits &= bits - 1) {
      const size_t i = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
      if (now[i] < was[i] || found.risen.size() == kMost) {
        found.risen.clear();
        found.whole = true;
        return found;
      }
      found.risen.push_back({static_cast<int32_t>(i), now[i]});
    }
  }
  return found;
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
    const ClockChanges::Found& found = changes.Between(last_, clock);
    const int64_t rebuild =
        static_cast<int64_t>(changes_.size() - wholes_.back().changes_begin);
    if (found.whole || rebuild + static_cast<int64_t>(found.risen.size()) >
                           kMostChangesToRebuild) {
      AppendWhole(clock);
      return;
    }
    for (const auto& change : found.risen) changes_.push_back(change);
  }
  entries_.push_back({static_cast<uint32_t>(wholes_.size() - 1),
                      static_cast<uint32_t>(changes_.size())});
  last_ = clock;
}

void ClockLog::AppendWhole(const SharedClock& clock) {
  wholes_.push_back({clock, static_cast<uint32_t>(changes_.size())});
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
  const Entry& entry = entries_[k];
  const Whole& whole = wholes_[entry.whole];
  // The changes after a whole clock only rise: the entry's clock is the
  // whole one raised by them.
  bool changed =
      whole.clock != nullptr && program::JoinInto(into, *whole.clock);
  for (uint32_t c = whole.changes_begin; c < entry.changes_end; ++c) {
    const auto& [chain, value] = changes_[c];
    if (into[chain] < value) {
      into[chain] = value;
      changed = true;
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
