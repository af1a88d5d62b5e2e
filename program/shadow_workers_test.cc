#include "program/shadow_workers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAre;

// Three places of two chains each (place p: chains 2p and 2p + 1).
constexpr int32_t kPlaces = 3;

struct Step {
  int32_t place = 0;
  AddressRanges ranges;
  bool write = false;
  ShadowAccess record;
  // The clock the access begins with: six entries, one per chain.
  std::vector<uint32_t> known;
};

// "<number>: <later> after <earlier> (W|R) [begin, end)". With `padding`,
// a write and that many reads ordered after it go first.
std::vector<std::string> TouchAll(int32_t workers,
                                  const std::vector<Step>& steps,
                                  int32_t padding = 0) {
  const std::vector<uint32_t> knows_all(6, 1000);
  std::vector<Step> all;
  for (int32_t i = 0; i < padding; ++i) {
    all.push_back(
        {0,
         {{40, 41}},
         i == 0,
         {i == 0 ? 1 : 0, static_cast<uint32_t>(i + 1), i == 0 ? 98 : 99, 0},
         knows_all});
  }
  all.insert(all.end(), steps.begin(), steps.end());
  std::vector<std::unique_ptr<AccessShadow>> shadows;
  std::vector<std::vector<int32_t>> chains;
  for (int32_t p = 0; p < kPlaces; ++p) {
    shadows.push_back(std::make_unique<AccessShadow>(64));
    chains.push_back({2 * p, 2 * p + 1});
  }
  // A step's accesses here: the one of the case's step at `begin`.
  ShadowWorkers shadow_workers(
      workers,
      [&](const ShadowStep& touched, const uint32_t* known, ShadowSink& sink) {
        const Step& step = all[touched.begin];
        sink.Touch(*shadows[step.place], step.ranges, step.write,
                   MemoryKind::kNarrow, touched.record, touched.number, known);
      });
  for (int32_t i = 0; i < static_cast<int32_t>(all.size()); ++i) {
    ShadowStep touched;
    touched.begin = i;
    touched.end = i + 1;
    touched.record = all[i].record;
    touched.number = i + 1;
    shadow_workers.Queue(touched, all[i].place, chains[all[i].place],
                         all[i].known.data());
  }
  std::vector<std::string> found;
  for (const ShadowSighting& s : shadow_workers.Finish()) {
    found.push_back(absl::StrCat(s.number - padding, ": ", s.later.instruction,
                                 " after ", s.earlier.instruction,
                                 s.earlier_writes ? " W [" : " R [",
                                 s.place.begin, ", ", s.place.end, ")"));
  }
  return found;
}

// Touches of three places, unordered pairs on each, interleaved: on any
// number of threads they come back in the order of their touches, a pair
// named once at the first place found, a touch's pairs as found.
TEST(ShadowWorkersTest, SightingsComeBackInTheOrderOfTheirTouches) {
  const std::vector<uint32_t> none(6, 0);
  const std::vector<Step> steps = {
      // 1, 2: writes on places 0 and 1 (place 1's by its second chain).
      {0, {{0, 4}}, true, {0, 1, 10, 0}, none},
      {1, {{0, 4}}, true, {3, 1, 11, 1}, none},
      // 3: a read of place 0 that does not know 10's write.
      {0, {{2, 6}}, false, {1, 1, 12, 0}, none},
      // 4: a read of place 1 that knows 11's write through chain 3.
      {1, {{0, 2}}, false, {2, 1, 13, 1}, {0, 0, 1, 1, 0, 0}},
      // 5, 6: two reads of place 2 by two chains.
      {2, {{0, 2}}, false, {4, 1, 20, 2}, none},
      {2, {{0, 2}}, false, {5, 1, 21, 2}, none},
      // 7: a write of place 1 knowing 13's read but not 11's write.
      {1, {{0, 1}}, true, {2, 2, 15, 1}, {0, 0, 1, 0, 0, 0}},
      // 8: 12 again, further on, finds 10's write again.
      {0, {{3, 4}}, false, {1, 2, 12, 0}, none},
      // 9: a write over both reads of place 2: two pairs in one touch.
      {2, {{0, 2}}, true, {4, 2, 22, 2}, none},
  };
  const std::vector<std::string> expected = {
      "3: 12 after 10 W [2, 4)", "7: 15 after 11 W [0, 1)",
      "9: 22 after 20 R [0, 2)", "9: 22 after 21 R [0, 2)"};
  for (int32_t workers : {0, 1, 2, 3}) {
    SCOPED_TRACE(absl::StrCat(workers, " workers"));
    EXPECT_EQ(TouchAll(workers, steps), expected);
  }
}

// Reads past several batches: each batch takes its steps' entries along,
// and each read stays ordered after the write before them.
TEST(ShadowWorkersTest, ClocksCarryOverBatches) {
  const std::vector<uint32_t> none(6, 0);
  const std::vector<Step> steps = {
      {0, {{40, 41}}, true, {1, 1, 30, 0}, none},
  };
  EXPECT_THAT(
      TouchAll(2, steps, /*padding=*/10000),
      ElementsAre("1: 30 after 98 W [40, 41)", "1: 30 after 99 R [40, 41)"));
}

// A place of eleven chains: each entry its step is ordered by is carried,
// wherever it stands in the list.
TEST(ShadowWorkersTest, EveryEntryOfAPlaceIsCarried) {
  AccessShadow shadow(8);
  const std::vector<int32_t> chains = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const AddressRanges ranges = {{0, 1}};
  struct Access {
    bool write;
    ShadowAccess record;
    std::vector<uint32_t> known;
  };
  std::vector<uint32_t> knows_5(11, 0);
  knows_5[5] = 1;
  std::vector<uint32_t> knows_10(11, 0);
  knows_10[10] = 1;
  const std::vector<Access> accesses = {
      {true, {5, 1, 50, 0}, std::vector<uint32_t>(11, 0)},
      // Ordered after 50 by entry 5, one the wide copy carries.
      {false, {10, 1, 51, 0}, knows_5},
      // Ordered after 51 by entry 10, one past it; not after 50.
      {true, {9, 1, 52, 0}, knows_10},
  };
  ShadowWorkers shadow_workers(1, [&](const ShadowStep& touched,
                                      const uint32_t* known, ShadowSink& sink) {
    const Access& access = accesses[touched.begin];
    sink.Touch(shadow, ranges, access.write, MemoryKind::kNarrow, access.record,
               touched.number, known);
  });
  for (int32_t i = 0; i < static_cast<int32_t>(accesses.size()); ++i) {
    ShadowStep touched;
    touched.begin = i;
    touched.record = accesses[i].record;
    touched.number = i + 1;
    shadow_workers.Queue(touched, 0, chains, accesses[i].known.data());
  }
  std::vector<std::string> found;
  for (const ShadowSighting& s : shadow_workers.Finish()) {
    found.push_back(
        absl::StrCat(s.later.instruction, " after ", s.earlier.instruction));
  }
  EXPECT_THAT(found, ElementsAre("52 after 50"));
}

}  // namespace
}  // namespace korvex::program
