/*
 * Replays short lists of accesses through a new shadow per case and compares the unordered pairs
 * it reports, as text, with the expected ones. Each case is a row of a table, and the shadow's
 * state builds up from one access of the row to the next. The extent decides which addresses fall
 * in the slots and which in the segments, so the cases cover both and the edges between them.
 */
#include "program/access_shadow.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAreArray;

// One access of a case: instruction i runs on chain i (or `chain`) and
// ends at `clock`; `ordered` ones know every earlier access.
struct CaseAccess {
  AddressRanges ranges;
  bool write = false;
  bool ordered = false;
  // -1 stands for the access's own index, which puts accesses on different chains unless a case
  // sets one.
  int32_t chain = -1;
  uint32_t clock = 1;
};

struct ShadowCase {
  std::string name;
  int64_t extent = 0;
  std::vector<CaseAccess> accesses;
  // Per unordered pair, the first stretch it was found at:
  // "<later> after <earlier> (W|R) [begin, end)".
  std::vector<std::string> found;
};

// Each access has its own index as instruction and they all share tile 0, so no pair is excused as
// one instruction's and the order rests on the known clocks alone.
std::vector<std::string> Replay(const ShadowCase& c) {
  AccessShadow shadow(c.extent);
  std::vector<std::string> found;
  std::map<std::pair<int32_t, int32_t>, bool> seen;
  // Indexed by chain, so a chain set by a case must stay below its number of accesses. The cases
  // use clocks 1 and 2: a known clock of 0 covers neither, and one of 2 covers both.
  const std::vector<uint32_t> none(c.accesses.size(), 0);
  const std::vector<uint32_t> all(c.accesses.size(), 2);
  for (int32_t i = 0; i < static_cast<int32_t>(c.accesses.size()); ++i) {
    const CaseAccess& access = c.accesses[i];
    const ShadowAccess record{access.chain < 0 ? i : access.chain, access.clock,
                              i, 0};
    shadow.Touch(
        access.ranges, access.write, record,
        access.ordered ? all.data() : none.data(),
        [&](const ShadowAccess& earlier, bool writes, AddressRange at) {
          // The shadow reports a pair again at each further address where it meets it; only the
          // first is kept.
          if (!seen.try_emplace({i, earlier.instruction}).second) {
            return;
          }
          found.push_back(absl::StrCat(i, " after ", earlier.instruction,
                                       writes ? " W [" : " R [", at.begin, ", ",
                                       at.end, ")"));
        });
  }
  return found;
}

TEST(AccessShadowTest, FindsUnorderedPairsAtTheStretchBetweenAccessBounds) {
  // In "reads of many chains" address 0 holds reads 0, 1 and 3, and address 1 holds all four, so
  // the write meets read 2 last. With 8 slots, a write of [6, 12) leaves no bound at 8 and its
  // stretch runs on to 12, while a write of [2, 8) marks 8 and the stretch stops there.
  const std::vector<ShadowCase> cases = {
      {"a read inside a write",
       64,
       {{{{0, 10}}, true}, {{{2, 5}}, false}},
       {"1 after 0 W [2, 5)"}},
      {"ordered accesses are not reported",
       64,
       {{{{0, 10}}, true}, {{{2, 5}}, false, true}, {{{0, 10}}, true, true}},
       {}},
      {"earlier bounds split the stretch",
       64,
       {{{{0, 10}}, true}, {{{4, 6}}, false, true}, {{{0, 3}, {5, 10}}, true}},
       {"2 after 0 W [0, 3)", "2 after 1 R [5, 6)"}},
      {"reads of many chains",
       64,
       {{{{0, 2}}, false},
        {{{0, 2}}, false},
        {{{1, 2}}, false},
        {{{0, 2}}, false},
        {{{0, 4}}, true}},
       {"4 after 0 R [0, 1)", "4 after 1 R [0, 1)", "4 after 3 R [0, 1)",
        "4 after 2 R [1, 2)"}},
      {"a read replaces the earlier one of its chain that ends before it",
       8,
       {{{{0, 2}}, false}, {{{0, 2}}, false, false, 0, 2}, {{{0, 4}}, true}},
       {"2 after 1 R [0, 2)"}},
      {"but not one that ends after it",
       8,
       {{{{0, 2}}, false, false, -1, 2},
        {{{0, 2}}, false, false, 0, 1},
        {{{0, 2}}, true}},
       {"2 after 0 R [0, 2)"}},
      {"a write ends every read before it",
       8,
       {{{{0, 1}}, false},
        {{{0, 1}}, false},
        {{{0, 1}}, false},
        {{{0, 1}}, true, true},
        {{{0, 1}}, false, true},
        {{{0, 1}}, false, true},
        {{{0, 1}}, true}},
       {"6 after 3 W [0, 1)", "6 after 4 R [0, 1)", "6 after 5 R [0, 1)"}},
      {"a stretch that runs past the slots",
       8,
       {{{{6, 12}}, true}, {{{0, 20}}, false}},
       {"1 after 0 W [6, 12)"}},
      {"a stretch that ends at the slots' end",
       8,
       {{{{2, 8}}, true}, {{{0, 1}, {3, 30}}, false}},
       {"1 after 0 W [3, 8)"}},
      {"beyond the slots",
       8,
       {{{{10, 30}}, true}, {{{20, 40}}, false}, {{{0, 50}}, true}},
       {"1 after 0 W [20, 30)", "2 after 0 W [10, 20)",
        "2 after 1 R [20, 30)"}},
      {"below address 0",
       8,
       {{{{-4, 3}}, true}, {{{-2, 1}}, false}},
       {"1 after 0 W [-2, 1)"}},
      {"no slots at all",
       0,
       {{{{0, 1}, {5, 9}}, true}, {{{0, 100}}, false}},
       {"1 after 0 W [0, 1)"}},
  };
  for (const ShadowCase& c : cases) {
    // Order counts: within a touch addresses ascend, and at one address the earlier write comes
    // before the reads.
    EXPECT_THAT(Replay(c), ElementsAreArray(c.found)) << c.name;
  }
}

}  // namespace
}  // namespace korvex::program
