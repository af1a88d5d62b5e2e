/*
 * Tests the integer-program allocator through its public calls: what it places, what it refuses,
 * how its model is laid out and how it uses a starting placement. Small cases have answers that
 * can be worked out by hand, while larger PlannerLikeBuffers sets cover repeatability, time limits
 * and console output. An allocator keeps the model it has built, so tests that compare runs make a
 * fresh one for each solve. PlacementFault judges the maps where more than one placement is valid.
 */
#include "memory/ilp_memory_allocator.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/buffer_lifetime.h"
#include "memory/first_fit_placement.h"
#include "memory/testing/buffer_sets.h"
#include "memory/testing/planner_harness.h"
#include "model/testing/model_maker.h"

namespace korvex::memory {
namespace {

using ::korvex::memory::testing::MakeBuffer;
using ::korvex::memory::testing::PeakRows;
using ::korvex::memory::testing::PlacementFault;
using ::korvex::memory::testing::PlannerLikeBuffers;
using ::testing::ElementsAre;
using ::testing::Pair;

// Solves `buffers` in `capacity` rows, lowest placement first.
absl::StatusOr<int32_t> Place(const std::vector<BufferLifetime>& buffers,
                              int32_t capacity, AllocationMap* map,
                              int32_t mode = 0) {
  IlpMemoryAllocator allocator(capacity, mode, 1, 0, 0);
  for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
  return allocator.Solve(map);
}

// One solve and its expected result; used is the row count that Solve must return, the minimum for
// these buffers. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct PlacementCase {
  std::string name;
  std::vector<BufferLifetime> buffers;
  int32_t capacity;
  int32_t used;
};

class IlpPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(IlpPlacementTest, PlacesEveryBufferAlignedInsideTheLowestRows) {
  const PlacementCase& c = GetParam();
  AllocationMap map;
  absl::StatusOr<int32_t> used = Place(c.buffers, c.capacity, &map);
  ASSERT_TRUE(used.ok()) << used.status();
  // The row count is compared exactly but the map is not, as several placements can reach the same
  // top: in TouchingLifetimes either buffer may lie below the other.
  EXPECT_EQ(*used, c.used);
  ASSERT_EQ(map.size(), c.buffers.size());
  EXPECT_EQ(PlacementFault(c.buffers, map, c.capacity), "");
}

// PeakAtCapacity needs more than a matching sum. At step 1 a, b and c fill all 10 rows, and at
// step 2 d needs 6 rows in a block beside b. With b at 3 or 4 the largest gap would be 4 rows, so
// b has to sit at 0 or 7. AlignedBases uses 7 rows because its upper buffer starts at 4 and has 3.
INSTANTIATE_TEST_SUITE_P(
    Examples, IlpPlacementTest,
    ::testing::Values(
        // Lifetimes that share step 3 need disjoint rows.
        PlacementCase{"TouchingLifetimes",
                      {MakeBuffer("a", 0, 3, 4), MakeBuffer("b", 3, 5, 5)},
                      10,
                      9},
        // Disjoint lifetimes may share rows.
        PlacementCase{"DisjointLifetimes",
                      {MakeBuffer("a", 0, 3, 4), MakeBuffer("b", 4, 5, 5)},
                      10,
                      5},
        PlacementCase{"WholeCapacity", {MakeBuffer("all", 0, 2, 10)}, 10, 10},
        // A 3-row buffer aligned to 4 in 10 rows may start at 0 or 4 only.
        PlacementCase{
            "AlignedBases",
            {MakeBuffer("a", 0, 1, 3, 4), MakeBuffer("b", 0, 1, 3, 4)},
            10,
            7},
        // 10 rows alive at step 1 in a capacity of 10 fit exactly.
        PlacementCase{"PeakAtCapacity",
                      {MakeBuffer("a", 0, 1, 3), MakeBuffer("b", 1, 2, 3),
                       MakeBuffer("c", 1, 1, 4), MakeBuffer("d", 2, 3, 6)},
                      10,
                      10}),
    [](const auto& info) { return info.param.name; });

// Both buffers are alive at step 2, where 6 + 5 = 11 rows exceed 10. AddObjective returns the
// error before the solver runs, and Solve writes to the map only after a checked solution, so the
// earlier entry stays.
TEST(IlpMemoryAllocatorTest, MorePeakRowsThanCapacityFailsBeforeSolving) {
  AllocationMap map = {{"kept", 7}};
  absl::StatusOr<int32_t> used =
      Place({MakeBuffer("a", 0, 2, 6), MakeBuffer("b", 2, 4, 5)}, 10, &map);
  EXPECT_EQ(used.status(),
            absl::ResourceExhaustedError("Not enough memory capacity. "
                                         "Requested = 11 rows, Available = 10 "
                                         "rows"));
  EXPECT_THAT(map, ElementsAre(Pair("kept", 7)));
}

TEST(IlpMemoryAllocatorTest, AlignmentThatLeavesNoPlacementIsInfeasible) {
  // Three 3-row buffers alive together, each at 0 or 4 of 10 rows.
  AllocationMap map;
  // The peak is 3 * 3 = 9, so AddObjective lets the model through and the solver itself has to
  // prove that two possible bases cannot serve three buffers. A base of 8 would end at row 11.
  absl::StatusOr<int32_t> used =
      Place({MakeBuffer("a", 0, 0, 3, 4), MakeBuffer("b", 0, 0, 3, 4),
             MakeBuffer("c", 0, 0, 3, 4)},
            10, &map);
  EXPECT_EQ(used.status(), absl::FailedPreconditionError("Infeasible"));
  EXPECT_TRUE(map.empty());
}

// The check for fixed bases runs on each Solve, before anything is added to the model, so the
// second call gives the same refusal and FinalCapacity is not made.
TEST(IlpMemoryAllocatorTest, FixedBasesAreRefusedOnEveryCall) {
  BufferLifetime fixed = MakeBuffer("fixed", 0, 1, 2);
  fixed.fixed_base = 4;
  IlpMemoryAllocator allocator(10, 0, 1, 0, 0);
  allocator.AddBuffer(fixed);
  AllocationMap map;
  const absl::Status refusal = absl::UnimplementedError(
      "ILP allocation currently does not support fixed base address "
      "allocation");
  EXPECT_EQ(allocator.Solve(&map).status(), refusal);
  EXPECT_EQ(allocator.Solve(&map).status(), refusal);
  EXPECT_EQ(allocator.final_capacity(), nullptr);
}

// With no buffers the peak is 0, so FinalCapacity ranges from 0 to the capacity and no rows are
// added. The result counts the allocator's own buffers, not entries that were already in the map.
TEST(IlpMemoryAllocatorTest, NoBuffersUseNoRowsAndLeaveTheMapAlone) {
  IlpMemoryAllocator allocator(10, 0, 1, 0, 0);
  AllocationMap map = {{"kept", 7}};
  absl::StatusOr<int32_t> used = allocator.Solve(&map);
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(*used, 0);
  EXPECT_THAT(map, ElementsAre(Pair("kept", 7)));
  ASSERT_NE(allocator.final_capacity(), nullptr);
  EXPECT_EQ(allocator.final_capacity()->lower_bound(), 0);
  EXPECT_EQ(allocator.final_capacity()->upper_bound(), 10);
  EXPECT_TRUE(allocator.constraints().empty());
}

TEST(IlpMemoryAllocatorTest, ModelNamesAndBoundsFollowThePairOrder) {
  IlpMemoryAllocator allocator(10, 0, 1, 0, 0);
  allocator.AddBuffer(MakeBuffer("a", 0, 3, 3));
  allocator.AddBuffer(MakeBuffer("b", 3, 5, 4, 2));
  AllocationMap map;
  ASSERT_TRUE(allocator.Solve(&map).ok());
  EXPECT_EQ(allocator.buffers()[1].base->name(), "b");
  // Base variables count in units of the alignment: b takes 4 of 10 rows and is aligned to 2, so
  // its largest value is (10 - 4) / 2 = 3, which means row 6.
  EXPECT_EQ(allocator.buffers()[1].base->upper_bound(), 3);
  ASSERT_EQ(allocator.binaries().size(), 1u);
  EXPECT_EQ(allocator.binaries()[0]->name(), "Binary(a, b)");
  std::vector<std::string> rows;
  for (const solver::Constraint* row : allocator.constraints()) {
    rows.push_back(absl::StrCat(row->name(), " [", row->lower_bound(), ", ",
                                row->upper_bound(), "]"));
  }
  // The bounds follow from the capacity of 10, 3 rows for a and 4 for b: first [3, 2 * 10 - 4],
  // then [4 - 10, 10 - 3]. Order rows precede goal rows because AddOverlapConstraints runs before
  // AddObjective.
  EXPECT_THAT(
      rows, ElementsAre("Condition0(a, b) [3, 16]", "Condition1(a, b) [-6, 7]",
                        "The goal constraint for id a [3, inf]",
                        "The goal constraint for id b [4, inf]"));
  // The row reads a - 2 * b - 10 * binary >= -6. With the binary at 1 that is a >= 2 * b + 4, so a
  // starts at or over the end of b. With 0 it is a >= 2 * b - 6, which holds anyway, as b cannot
  // start above row 6.
  const solver::Constraint* above = allocator.constraints()[1];
  EXPECT_EQ(above->GetCoefficient(allocator.buffers()[0].base), 1);
  EXPECT_EQ(above->GetCoefficient(allocator.buffers()[1].base), -2);
  EXPECT_EQ(above->GetCoefficient(allocator.binaries()[0]), -10);
  EXPECT_EQ(allocator.final_capacity()->lower_bound(), 7);
}

// The order binaries follow every pair of buffers alive at a common step,
// by the first buffer's index and then the second's, whatever order the
// lifetimes come in. (A peak above the capacity stops the solve right
// after the pairs are made.)
TEST(IlpMemoryAllocatorTest, EveryOverlappingPairInIndexOrder) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<BufferLifetime> buffers;
    // Three 1-row buffers at step 0 against a capacity of 2 make the peak check fail whatever the
    // random buffers are, so no trial runs a search.
    for (int i = 0; i < 3; ++i) {
      buffers.push_back(MakeBuffer(absl::StrCat("peak", i), 0, 0, 1));
    }
    for (int i = 0; i < 40; ++i) {
      const int32_t first = static_cast<int32_t>(random() % 30);
      const int32_t last = first + static_cast<int32_t>(random() % 6);
      buffers.push_back(MakeBuffer(absl::StrCat("b", i), first, last, 1));
    }
    // Shuffled so that index order differs from step order; pairs gathered step by step must still
    // come out by index.
    std::shuffle(buffers.begin(), buffers.end(), random);
    std::vector<std::string> expected;
    for (size_t i = 0; i < buffers.size(); ++i) {
      for (size_t j = i + 1; j < buffers.size(); ++j) {
        if (buffers[i].first_step <= buffers[j].last_step &&
            buffers[j].first_step <= buffers[i].last_step) {
          expected.push_back(
              absl::StrCat("Binary(", buffers[i].id, ", ", buffers[j].id, ")"));
        }
      }
    }
    IlpMemoryAllocator allocator(2, 0, 1, 0, 0);
    for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
    AllocationMap map;
    ASSERT_EQ(allocator.Solve(&map).status().code(),
              absl::StatusCode::kResourceExhausted);
    std::vector<std::string> names;
    for (const solver::Variable* binary : allocator.binaries()) {
      names.push_back(binary->name());
    }
    EXPECT_EQ(names, expected) << "trial " << trial;
  }
}

TEST(IlpMemoryAllocatorTest, AnyFittingModeDropsTheObjective) {
  const std::vector<BufferLifetime> buffers = {MakeBuffer("a", 0, 2, 4),
                                               MakeBuffer("b", 1, 3, 3),
                                               MakeBuffer("c", 2, 4, 2)};
  // 40 rows leave far more room than the 9 alive at step 2 (4 + 3 + 2), so a search without an
  // objective is free to stop above the minimum.
  IlpMemoryAllocator allocator(40, IlpMemoryAllocator::kAnyFittingPlacement, 1,
                               0, 0);
  for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
  AllocationMap map;
  absl::StatusOr<int32_t> used = allocator.Solve(&map);
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(
      allocator.solver().objective().GetCoefficient(allocator.final_capacity()),
      0);
  // Any fitting placement: its own top row, not necessarily the lowest 9.
  EXPECT_EQ(PlacementFault(buffers, map, 40), "");
  int32_t top = 0;
  for (const BufferLifetime& buffer : buffers) {
    top = std::max(top, map.at(buffer.id) + buffer.rows);
  }
  EXPECT_EQ(*used, top);
  EXPECT_GE(*used, 9);
}

TEST(IlpMemoryAllocatorTest, BadWorkerCountFailsTheSolve) {
  IlpMemoryAllocator allocator(10, 0, -2, 0, 0);
  allocator.AddBuffer(MakeBuffer("a", 0, 0, 1));
  AllocationMap map;
  EXPECT_EQ(allocator.Solve(&map).status().code(),
            absl::StatusCode::kInvalidArgument);
}

TEST(IlpMemoryAllocatorTest, ATimeOutWithoutPlacementNamesStatusAndLimit) {
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(400, 7);
  IlpMemoryAllocator allocator(4 * PeakRows(buffers), 0, 1, 1, 0);
  for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
  AllocationMap map;
  absl::StatusOr<int32_t> used = allocator.Solve(&map);
  // CBC may still hold a placement at the limit; it is then used.
  if (used.ok()) {
    EXPECT_EQ(PlacementFault(buffers, map, allocator.capacity()), "");
  } else {
    // The limit of 1 ms is 0.001 seconds, which two decimals print as 0.00.
    EXPECT_EQ(used.status(),
              absl::ResourceExhaustedError(
                  "Memory allocator failed to find a solution. status = 6, "
                  "time_limit = 0.00 seconds"));
    EXPECT_TRUE(map.empty());
  }
}

TEST(IlpMemoryAllocatorTest, SameBuffersGiveTheSameMapWithOneOrFourWorkers) {
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(36, 3);
  const int32_t capacity = 2 * PeakRows(buffers);
  // Repeats are compared only under the same worker count. One and four workers may settle on
  // different placements of the same height, so their maps are not set against each other.
  for (int32_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    AllocationMap first;
    AllocationMap second;
    for (AllocationMap* map : {&first, &second}) {
      // A second Solve on one allocator would reuse its model, so each map gets an allocator of
      // its own.
      IlpMemoryAllocator allocator(capacity, 0, workers, 0, 0);
      for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
      ASSERT_TRUE(allocator.Solve(map).ok());
    }
    EXPECT_EQ(first, second);
    EXPECT_EQ(PlacementFault(buffers, first, capacity), "");
  }
}

// Planning and placing one model again, with fresh objects, gives the same
// placement, also with four workers in the deterministic search.
TEST(IlpMemoryAllocatorTest, APlannedModelIsPlacedTheSameEveryTime) {
  const auto graph = ::korvex::testing::KeywordSpottingModel();
  for (int32_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    std::vector<AllocationMap> maps(2);
    std::vector<BufferLifetime> buffers;
    int32_t capacity = 0;
    for (AllocationMap& map : maps) {
      ::korvex::testing::PlannerHarness planner;
      planner.Run(*graph);
      buffers.clear();
      for (const BufferLifetime& buffer : planner->buffers()) {
        // AddBuffer treats a buffer without rows as a broken contract and ends the process, so
        // these are left out.
        if (buffer.rows > 0) buffers.push_back(buffer);
      }
      capacity = planner->narrow_memory_rows();
      IlpMemoryAllocator allocator(capacity, 0, workers, 0, 0);
      for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
      ASSERT_TRUE(allocator.Solve(&map).ok());
    }
    EXPECT_EQ(maps[0], maps[1]);
    EXPECT_EQ(PlacementFault(buffers, maps[0], capacity), "");
  }
}

TEST(IlpMemoryAllocatorTest, AFittingStartIsTakenAndABrokenOneIgnored) {
  const std::vector<BufferLifetime> buffers = {MakeBuffer("a", 0, 2, 3),
                                               MakeBuffer("b", 1, 3, 2),
                                               MakeBuffer("c", 3, 4, 4)};
  // Any fitting placement: a start that fits is the answer as it stands.
  const AllocationMap start = {{"a", 5}, {"b", 0}, {"c", 2}};
  IlpMemoryAllocator started(10, IlpMemoryAllocator::kAnyFittingPlacement, 1, 0,
                             0);
  for (const BufferLifetime& buffer : buffers) started.AddBuffer(buffer);
  started.SetStartingPlacement(start);
  AllocationMap map;
  ASSERT_TRUE(started.Solve(&map).ok());
  // The start reaches row 8 (a at 5 plus 3 rows) although 6 rows would do, so an equal map shows
  // that the start was kept and not improved. a and c both cover row 5, which is allowed as they
  // are not alive together.
  EXPECT_EQ(map, start);

  // A start in which a and b share rows is no solution; the search finds
  // its own.
  IlpMemoryAllocator broken(10, IlpMemoryAllocator::kAnyFittingPlacement, 1, 0,
                            0);
  for (const BufferLifetime& buffer : buffers) broken.AddBuffer(buffer);
  broken.SetStartingPlacement({{"a", 0}, {"b", 1}, {"c", 2}});
  AllocationMap own;
  ASSERT_TRUE(broken.Solve(&own).ok());
  EXPECT_EQ(PlacementFault(buffers, own, 10), "");
}

// PlacementExists answers as Solve does; only a start that fits in the
// any-fitting mode spares the search (which leaves every value at 0).
TEST(IlpMemoryAllocatorTest, PlacementExistsAnswersAsSolve) {
  const std::vector<BufferLifetime> buffers = {MakeBuffer("a", 0, 2, 3),
                                               MakeBuffer("b", 1, 3, 2),
                                               MakeBuffer("c", 3, 4, 4)};
  const AllocationMap fits = {{"a", 5}, {"b", 0}, {"c", 2}};
  const AllocationMap shares_rows = {{"a", 0}, {"b", 1}, {"c", 2}};
  constexpr int32_t kAny = IlpMemoryAllocator::kAnyFittingPlacement;
  BufferLifetime fixed = MakeBuffer("f", 0, 0, 1);
  fixed.fixed_base = 4;
  struct Case {
    const char* name;
    int32_t capacity;
    int32_t mode;
    int32_t workers;
    std::vector<BufferLifetime> buffers;
    AllocationMap start;
    bool searched;
  };
  // The peak above capacity comes from step 3, where b and c need 6 rows of 5; it is refused
  // before FinalCapacity exists. The bad worker count comes with a fitting start to show that
  // parameters are checked before a start is accepted. When the lowest placement is wanted, a
  // fitting start does not spare the search, since fitting does not prove it lowest.
  const std::vector<Case> cases = {
      {"fitting start", 10, kAny, 1, buffers, fits, false},
      {"start sharing rows", 10, kAny, 1, buffers, shares_rows, true},
      {"no start", 10, kAny, 1, buffers, {}, true},
      {"lowest placement wanted", 10, 0, 1, buffers, fits, true},
      {"peak above capacity", 5, kAny, 1, buffers, {}, false},
      {"bad worker count", 10, kAny, -1, buffers, fits, false},
      {"fixed base", 10, kAny, 1, {buffers[0], fixed}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two allocators, as a Solve on the first would build its model and change the path that
    // PlacementExists takes.
    IlpMemoryAllocator exists(c.capacity, c.mode, c.workers, 0, 0);
    IlpMemoryAllocator solved(c.capacity, c.mode, c.workers, 0, 0);
    for (IlpMemoryAllocator* allocator : {&exists, &solved}) {
      for (const BufferLifetime& buffer : c.buffers) {
        allocator->AddBuffer(buffer);
      }
      allocator->SetStartingPlacement(c.start);
    }
    AllocationMap map;
    EXPECT_EQ(exists.PlacementExists(), solved.Solve(&map).status());
    // No model means no search. With one, FinalCapacity is bounded below by the peak, 6 rows for
    // these buffers, so a solution gives it a value other than 0.
    const bool searched = exists.final_capacity() != nullptr &&
                          exists.final_capacity()->solution_value() != 0;
    EXPECT_EQ(searched, c.searched);
  }
}

// A start is checked against the buffers before any model is built: one
// that fits (rows that only touch included) answers without a model; one
// that shares rows, leaves the capacity or breaks an alignment leaves the
// question to the search.
TEST(IlpMemoryAllocatorTest, AFittingStartIsCheckedWithoutAModel) {
  const std::vector<BufferLifetime> buffers = {MakeBuffer("a", 0, 2, 3),
                                               MakeBuffer("b", 1, 3, 2, 2),
                                               MakeBuffer("c", 3, 4, 4)};
  struct Case {
    const char* name;
    AllocationMap start;
    bool without_model;
  };
  // In the touching case a and c both end at row 4, where b starts. Of the refused starts, one has
  // a and b both on row 2, one ends c at 7 + 4 = 11, one puts b at row 3 with an alignment of 2,
  // and the last has no entry for c.
  const std::vector<Case> cases = {
      {"apart", {{"a", 5}, {"b", 0}, {"c", 2}}, true},
      {"touching", {{"a", 1}, {"b", 4}, {"c", 0}}, true},
      {"sharing a row", {{"a", 0}, {"b", 2}, {"c", 4}}, false},
      {"past the capacity", {{"a", 0}, {"b", 4}, {"c", 7}}, false},
      {"misaligned", {{"a", 0}, {"b", 3}, {"c", 5}}, false},
      {"missing a buffer", {{"a", 0}, {"b", 4}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IlpMemoryAllocator allocator(10, IlpMemoryAllocator::kAnyFittingPlacement,
                                 1, 0, 0);
    for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
    allocator.SetStartingPlacement(c.start);
    // Each case ends OK, as the buffers do fit in 10 rows: a bad start costs a search, not the
    // answer. Whether FinalCapacity exists is what tells the two paths apart.
    EXPECT_TRUE(allocator.PlacementExists().ok());
    EXPECT_EQ(allocator.final_capacity() == nullptr, c.without_model);
  }
}

// Checking a start runs CBC's presolve and postsolve, whose messages must
// stay off the console too.
TEST(IlpMemoryAllocatorTest, AStartedSearchWritesNothing) {
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(500, 3);
  AllocationMap start;
  FirstFitPlacement(buffers, &start);
  const int32_t capacity = 2 * PeakRows(buffers);
  // HintStartingPlacement drops a start that ends above the capacity, so the solver is handed one
  // here only if first fit stays within twice the peak.
  IlpMemoryAllocator allocator(capacity, 0, 1, 300, 0);
  for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
  allocator.SetStartingPlacement(start);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  AllocationMap map;
  const absl::StatusOr<int32_t> used = allocator.Solve(&map);
  // Both captures end before the assertion below, since a failed ASSERT returns from the test and
  // would leave the streams redirected.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_LE(*used, capacity);
}

// A time limit may strike in the LP solve, in CBC's preprocessing or in its
// branch and bound. Wherever it does, a started search keeps a placement no
// higher than its start, and one without a start never calls the placement
// impossible. The limits run from far below to beyond the preprocessing time
// of this model, so that several strike inside it on a fast or a loaded
// machine.
TEST(IlpMemoryAllocatorTest, ASearchCutAnywhereKeepsItsStartOrFindsNothing) {
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(500, 3);
  AllocationMap start;
  const int32_t start_rows = FirstFitPlacement(buffers, &start);
  const int32_t capacity = 2 * PeakRows(buffers);
  for (int32_t limit_ms : {2, 4, 6, 8, 10, 12, 15, 19, 24, 30, 38, 48, 60}) {
    for (bool started : {false, true}) {
      SCOPED_TRACE(absl::StrCat(limit_ms, " ms, started: ", started));
      IlpMemoryAllocator allocator(capacity, 0, 1, limit_ms, 0);
      for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
      if (started) allocator.SetStartingPlacement(start);
      AllocationMap map;
      const absl::StatusOr<int32_t> used = allocator.Solve(&map);
      if (!started) {
        // Running out of time may leave no placement, but FailedPrecondition would claim a proof
        // that none exists, which a search cut short cannot give.
        EXPECT_TRUE(used.ok() || absl::IsResourceExhausted(used.status()))
            << used.status();
        continue;
      }
      // With a start, even the shortest limit has to yield a placement, and as mode 0 minimises
      // the rows, the result may match the start or lie lower.
      ASSERT_TRUE(used.ok()) << used.status();
      EXPECT_LE(*used, start_rows);
      EXPECT_EQ(PlacementFault(buffers, map, capacity), "");
    }
  }
}

TEST(MemoryAllocatorDeathTest, BrokenBufferContractsAreFatal) {
  // Each of the first five breaks one rule for a capacity of 10: 11 rows, a last step before the
  // first, 0 rows, an alignment of 0, and a first step of -1.
  BufferLifetime too_large = MakeBuffer("big", 0, 0, 11);
  BufferLifetime empty_lifetime = MakeBuffer("empty", 3, 2, 1);
  BufferLifetime no_rows = MakeBuffer("none", 0, 0, 0);
  BufferLifetime unaligned = MakeBuffer("unaligned", 0, 0, 1, 0);
  BufferLifetime before_start = MakeBuffer("before", -1, 0, 1);
  // Valid on its own; it fails only because another buffer with the id a is added before it, and a
  // placement map holds one base for each id.
  BufferLifetime repeated = MakeBuffer("a", 5, 6, 1);
  for (const BufferLifetime& bad : {too_large, empty_lifetime, no_rows,
                                    unaligned, before_start, repeated}) {
    SCOPED_TRACE(bad.id);
    EXPECT_EXIT(
        {
          IlpMemoryAllocator allocator(10, 0, 1, 0, 0);
          allocator.AddBuffer(MakeBuffer("a", 0, 0, 1));
          allocator.AddBuffer(bad);
        },
        ::testing::ExitedWithCode(1), "^Internal error");
  }
}

}  // namespace
}  // namespace korvex::memory
