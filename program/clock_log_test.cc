#include "program/clock_log.h"

#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAreArray;

constexpr int kLength = 40;

// Every entry joins as the clock appended (none as zeros), whole and entry
// by entry.
void ExpectReadsBack(const ClockLog& log,
                     const std::vector<std::vector<uint32_t>>& appended) {
  ASSERT_EQ(log.size(), static_cast<int64_t>(appended.size()));
  for (size_t k = 0; k < appended.size(); ++k) {
    std::vector<uint32_t> joined(kLength, 0);
    log.JoinInto(static_cast<int64_t>(k), absl::MakeSpan(joined));
    EXPECT_THAT(joined, ElementsAreArray(appended[k])) << "entry " << k;
    for (int32_t chain = 0; chain < kLength; ++chain) {
      EXPECT_EQ(log.At(static_cast<int64_t>(k), chain), appended[k][chain])
          << "entry " << k << ", chain " << chain;
    }
  }
}

TEST(ClockLogTest, JoinsEveryClockAppended) {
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
    appended.push_back(std::vector<uint32_t>(kLength, 0));
  };
  std::vector<uint32_t> clock(kLength, 0);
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
  clock[kLength - 1] = 9;
  append(clock);
  // Too many changes for one entry.
  for (int32_t i = 0; i < kLength; ++i) clock[i] += i;
  append(clock);
  // A long run of small changes, past what one whole clock rebuilds.
  for (int32_t step = 0; step < 300; ++step) {
    clock[step % kLength] += 1;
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

}  // namespace
}  // namespace korvex::program
