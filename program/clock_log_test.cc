#include "program/clock_log.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAreArray;

// Every entry joins as the clock appended (none as zeros), whole and entry
// by entry.
void ExpectReadsBack(const ClockLog& log,
                     const std::vector<std::vector<uint32_t>>& appended) {
  ASSERT_EQ(log.size(), static_cast<int64_t>(appended.size()));
  for (size_t k = 0; k < appended.size(); ++k) {
    const int32_t length = static_cast<int32_t>(appended[k].size());
    std::vector<uint32_t> joined(length, 0);
    log.JoinInto(static_cast<int64_t>(k), absl::MakeSpan(joined));
    EXPECT_THAT(joined, ElementsAreArray(appended[k])) << "entry " << k;
    for (int32_t chain = 0; chain < length; ++chain) {
      EXPECT_EQ(log.At(static_cast<int64_t>(k), chain), appended[k][chain])
          << "entry " << k << ", chain " << chain;
    }
  }
}

// Clocks shorter than the changes are searched by, as long, and with a
// remainder past the last whole stretch.
class ClockLogTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(ClockLogTest, JoinsEveryClockAppended) {
  const int32_t length = GetParam();
  ClockPool pool;
  ClockChanges changes;
  // A twin appended the same clocks finds what they change remembered.
  ClockLog log;
  ClockLog twin;
  std::vector<std::vector<uint32_t>> appended;
  std::vector<SharedClock> held;
  const auto append = [&](const std::vector<uint32_t>& entries) {
    held.push_back(pool.Copy(entries));
    log.Append(held.back(), changes);
    twin.Append(held.back(), changes);
    appended.push_back(entries);
  };
  const auto append_none = [&] {
    log.Append(nullptr, changes);
    twin.Append(nullptr, changes);
    appended.push_back(std::vector<uint32_t>(length, 0));
  };
  std::vector<uint32_t> clock(length, 0);
  append_none();
  append_none();
  clock[3] = 5;
  append(clock);
  // The same clock again, then one entry up, one down, two at once.
  log.Append(held.back(), changes);
  twin.Append(held.back(), changes);
  appended.push_back(clock);
  clock[3] = 6;
  append(clock);
  clock[3] = 2;
  append(clock);
  clock[0] = 1;
  clock[length - 1] = 9;
  append(clock);
  // Too many changes for one entry.
  for (int32_t i = 0; i < length; ++i) clock[i] += i;
  append(clock);
  // A long run of small changes, past what one whole clock rebuilds.
  for (int32_t step = 0; step < 300; ++step) {
    clock[step % length] += 1;
    append(clock);
  }
  append_none();
  clock[1] = 4;
  append(clock);
  ExpectReadsBack(log, appended);
  ExpectReadsBack(twin, appended);

  log.Clear();
  twin.Clear();
  appended.clear();
  append(clock);
  clock[2] = 8;
  append(clock);
  ExpectReadsBack(log, appended);
  ExpectReadsBack(twin, appended);
}

// A clock that joined an entry takes from the next ones after the same
// whole clock the changes since, and from another whole clock all of it.
TEST(ClockLogJoinedTest, JoinsWhatTheClockDoesNotHoldYet) {
  ClockPool pool;
  ClockChanges changes;
  ClockLog log;
  std::vector<SharedClock> held;
  std::vector<std::vector<uint32_t>> appended;
  std::vector<uint32_t> clock(8, 0);
  const auto append = [&] {
    held.push_back(pool.Copy(clock));
    log.Append(held.back(), changes);
    appended.push_back(clock);
  };
  append();
  clock[1] = 3;
  append();
  clock[5] = 2;
  append();
  // An entry falls: a whole clock again.
  clock[1] = 1;
  clock[6] = 4;
  append();
  clock[7] = 9;
  append();
  // Joined out of order, each twice: every join holds what the plain one
  // of the same entries would.
  std::vector<uint32_t> joined(8, 0);
  std::vector<uint32_t> expected(8, 0);
  LogJoined memo;
  for (int64_t k : {1, 0, 2, 2, 4, 3, 1, 4}) {
    log.JoinInto(k, absl::MakeSpan(joined), memo);
    for (size_t i = 0; i < expected.size(); ++i) {
      expected[i] = std::max(expected[i], appended[k][i]);
    }
    EXPECT_THAT(joined, ElementsAreArray(expected)) << "entry " << k;
  }
}

// What a note says a copy changes from the last is what comparing the two
// finds.
TEST(ClockChangesTest, NotedChangesAreWhatAComparisonFinds) {
  struct Case {
    const char* name;
    std::vector<int32_t> raised;
  };
  std::vector<int32_t> kept(ClockChanges::kMost);
  std::iota(kept.begin(), kept.end(), 0);
  std::vector<int32_t> one_too_many = kept;
  one_too_many.push_back(30);
  const Case cases[] = {{"one", {3}},
                        {"out of order, some twice", {9, 2, 9, 35, 5, 2}},
                        {"as many as kept", kept},
                        {"one too many", one_too_many}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockPool pool;
    std::vector<uint32_t> clock(40, 1);
    const SharedClock from = pool.Copy(clock);
    RisenEntries risen;
    risen.Restart();
    for (const int32_t entry : c.raised) {
      clock[entry] += 1;
      risen.Add(entry);
    }
    const SharedClock to = pool.Copy(clock);
    ClockChanges compared;
    const ClockChanges::Found& expected = compared.Between(from, to);
    ASSERT_EQ(risen.known(), !expected.whole);
    if (!risen.known()) continue;
    ClockChanges noted;
    noted.Note(from, to, risen);
    const ClockChanges::Found& found = noted.Between(from, to);
    EXPECT_FALSE(found.whole);
    EXPECT_THAT(absl::MakeConstSpan(found.risen, found.count),
                ElementsAreArray(expected.risen, expected.count));
  }
}

// A join from a log notes each entry it raises, and forgets what rose once
// it joins a whole clock that raises any.
TEST(ClockLogJoinedTest, NotesTheEntriesAJoinRaises) {
  ClockPool pool;
  ClockChanges changes;
  ClockLog log;
  std::vector<SharedClock> held;
  std::vector<uint32_t> clock(8, 0);
  const auto append = [&] {
    held.push_back(pool.Copy(clock));
    log.Append(held.back(), changes);
  };
  clock[4] = 1;
  append();
  clock[6] = 2;
  clock[1] = 3;
  append();
  clock[6] = 5;
  append();
  std::vector<uint32_t> joined(8, 0);
  LogJoined memo;
  RisenEntries risen;
  risen.Restart();
  log.JoinInto(0, absl::MakeSpan(joined), memo, &risen);
  EXPECT_FALSE(risen.known());
  risen.Restart();
  log.JoinInto(1, absl::MakeSpan(joined), memo, &risen);
  log.JoinInto(2, absl::MakeSpan(joined), memo, &risen);
  ASSERT_TRUE(risen.known());
  EXPECT_THAT(std::vector<int32_t>(risen.begin(), risen.end()),
              ElementsAreArray({1, 6}));
  // Nothing new.
  risen.Restart();
  log.JoinInto(1, absl::MakeSpan(joined), memo, &risen);
  EXPECT_TRUE(risen.known());
  EXPECT_EQ(risen.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ClockLogTest, ::testing::Values(5, 40, 77));

}  // namespace
}  // namespace korvex::program
