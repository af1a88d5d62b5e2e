#ifndef KORVEX_PROGRAM_CLOCK_LOG_H_
#define KORVEX_PROGRAM_CLOCK_LOG_H_

// The clocks of a run of events kept for later lookups: a counter's
// signals since it was last set, a mailbox's sends. A replay keeps
// hundreds of thousands of them, and consecutive ones mostly differ in an
// entry or two, so the log holds a full clock now and then and, for the
// entries after it, only the entries that rose (an entry that falls
// starts a whole clock again). Joining an entry joins exactly the clock
// appended.

#include <cstdint>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "program/shared_clocks.h"

namespace korvex::program {

// Joins `from` into `into`; whether that changed it.
bool JoinInto(MutableClockEntries into, ClockEntries from);

class RisenEntries;

// What a clock changes from another, remembered for the next log that
// appends the same two in a row: a signal to every tile appends one clock
// to each tile's counter, mostly after one same clock.
class ClockChanges {
 public:
  static constexpr int kMost = 16;
  struct Found {
    // (chain, value) per risen entry, the first `count`, when none fell
    // and at most kMost rose; else `whole`.
    std::pair<int32_t, uint32_t> risen[kMost];
    int count = 0;
    bool whole = false;
  };
  // Both clocks are set.
  const Found& Between(const SharedClock& from, const SharedClock& to);
  // Remembers what `to` changes from `from` without comparing them: `to`
  // copies the clock `from` copied, since risen in `risen` alone, which
  // knows what rose. A unit signals its counters step after step with
  // fresh copies of its clock, each a join or two from the last.
  void Note(const SharedClock& from, const SharedClock& to,
            const RisenEntries& risen);

 private:
  // The oldest remembered pair, made `from` to `to` with nothing found yet.
  Found& Remember(const SharedClock& from, const SharedClock& to);

  struct Pair {
    // Held, so that their places are not reused for other clocks.
    SharedClock from;
    SharedClock to;
    Found found;
  };
  static constexpr int kPairs = 4;
  Pair pairs_[kPairs];
  int next_ = 0;
};

// The entries a clock rose in since it was last copied, while they are at
// most ClockChanges::kMost and all known.
class RisenEntries {
 public:
  // From a fresh copy on.
  void Restart() {
    size_ = 0;
    known_ = true;
  }
  // What rose is not known (a whole clock was joined in).
  void Forget() { known_ = false; }
  void Add(int32_t entry) {
    if (!known_) return;
    // Kept rising, the order a comparison of the clocks finds them in.
    int at = size_;
    while (at > 0 && entries_[at - 1] > entry) --at;
    if (at > 0 && entries_[at - 1] == entry) return;
    if (size_ == ClockChanges::kMost) {
      known_ = false;
      return;
    }
    for (int i = size_; i > at; --i) entries_[i] = entries_[i - 1];
    entries_[at] = entry;
    ++size_;
  }
  int size() const { return size_; }
  bool known() const { return known_; }
  const int32_t* begin() const { return entries_; }
  const int32_t* end() const { return entries_ + size_; }

 private:
  int32_t entries_[ClockChanges::kMost];
  int size_ = 0;
  bool known_ = false;
};

class ClockLog;

// What a clock that only grows already holds of one log: a whole clock
// the log keeps and the changes after it up to `changes_end`. Waits on a
// counter mostly find signals after one same whole clock, so joining the
// next one needs only the changes since.
struct LogJoined {
  const ClockLog* log = nullptr;
  uint64_t whole = 0;
  uint32_t changes_end = 0;
};

class ClockLog {
 public:
  // Appends `clock` (none: a clock of zeros).
  void Append(const SharedClock& clock, ClockChanges& changes);
  void Clear();
  int64_t size() const { return static_cast<int64_t>(entries_.size()); }

  // Joins entry `k`'s clock into `into`, which has the clocks' length;
  // whether that changed it.
  bool JoinInto(int64_t k, MutableClockEntries into) const;
  // The same for a clock that only grows and has held since what `joined`
  // says, which is brought up to date; what rose is added to `risen` when
  // given.
  bool JoinInto(int64_t k, MutableClockEntries into, LogJoined& joined,
                RisenEntries* risen = nullptr) const;
  // Entry `chain` of entry `k`'s clock.
  uint32_t At(int64_t k, int32_t chain) const;

 private:
  // An entry is kept whole where more entries change than ClockChanges
  // keeps, or where it would take more than this many changes to rebuild.
  static constexpr int64_t kMostChangesToRebuild = 32;

  struct Whole {
    SharedClock clock;
    // Where the changes after it begin in `changes_`.
    uint32_t changes_begin = 0;
    // Never the same for two wholes of the log, cleared or not.
    uint64_t serial = 0;
  };
  struct Entry {
    uint32_t whole = 0;
    // Its changes end here; those of its whole clock begin there.
    uint32_t changes_end = 0;
  };

  void AppendWhole(const SharedClock& clock);
  bool JoinWhole(int64_t k, MutableClockEntries into,
                 RisenEntries* risen) const;
  // Raises `into` by the changes [begin, end); whether any entry rose.
  bool JoinChanges(uint32_t begin, uint32_t end, MutableClockEntries into,
                   RisenEntries* risen) const;

  std::vector<Whole> wholes_;
  // (chain, value) per risen entry.
  std::vector<std::pair<int32_t, uint32_t>> changes_;
  std::vector<Entry> entries_;
  // The last clock appended, to find what the next one changes.
  SharedClock last_;
  uint64_t next_serial_ = 0;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_CLOCK_LOG_H_
