/*
 * Checks that DimensionViewExtents and PerDimensionViewExtents give the same intervals as building
 * one view per dimension and reading its outermost extent, and that they end the process on the
 * same nests. CompareWithViews runs the reference and the direct computation of a nest in separate
 * child processes and compares the two Outcomes. One test feeds it hand-written nests with a
 * stated ending, the other random nests from a fixed seed. The children's error output is dropped,
 * so two fatal checks count as equal whatever they print.
 */
#include "loops/nests/dimension_extents.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "loops/nests/traversal_regions.h"

namespace korvex::tiles {
namespace {

using model::Interval;

// The parameters come last, so a nest that is fatal for them alone still yields eight intervals,
// four for the output and four for the input.
constexpr int kSlots[] = {kOutputSlot, kInputSlot, kParamSlot};

using ExtentFunction =
    std::function<std::array<Interval, 4>(const TensorTraversalLoops&, int)>;

// The extents of every slot in order, up to the first slot that ends in a
// fatal check, and how the computation ended.
struct Outcome {
  // Pairs of first and last index, four to a slot. An extent function returns its four together,
  // so a slot that hits a fatal check adds none of them.
  std::vector<std::pair<int32_t, int32_t>> extents;
  // The raw word from waitpid, not an exit code; it has to be read through the W macros.
  int status = 0;

  // WIFEXITED comes first because a child killed by a signal has no exit code to read. Exit code
  // 3, a failed write, counts as unfinished too.
  bool Finished() const {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Two runs that both die are equal only if they died in the same way and after the same
  // intervals.
  bool operator==(const Outcome& other) const {
    return extents == other.extents && status == other.status;
  }
  std::string ToString() const {
    std::string text = absl::StrCat("status ", status, ":");
    for (const auto& [first, last] : extents) {
      absl::StrAppend(&text, " [", first, ", ", last, "]");
    }
    return text;
  }
};

// Runs in a child process, so that a fatal check ends only the child; each
// extent comes back through a pipe as soon as it is known.
Outcome RunInChild(const TensorTraversalLoops& loops,
                   const ExtentFunction& extent) {
  int fds[2];
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
  // The child gets the nest and the function through its copy of the address space, so just the
  // results need the pipe.
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Many nests are meant to be fatal; sending the child's stderr to /dev/null keeps their
    // messages out of the test log.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int slot : kSlots) {
      for (const Interval& e : extent(loops, slot)) {
        const int32_t pair[2] = {e.first, e.last};
        // An unbuffered write leaves the pair in the pipe even if the next slot aborts. Three
        // slots of four pairs of 8 bytes make 96 bytes at most, so the child does not block on a
        // full pipe.
        if (write(fds[1], pair, sizeof(pair)) != sizeof(pair)) _exit(3);
      }
    }
    // _exit skips the exit handlers and the flush of stdio buffers inherited from the parent,
    // which would otherwise happen in both processes.
    _exit(0);
  }
  // read reports the end of the data only once no write end is open. If the parent kept its own,
  // the loop below would hang after the child is gone.
  close(fds[1]);
  Outcome outcome;
  int32_t pair[2];
  while (read(fds[0], pair, sizeof(pair)) == sizeof(pair)) {
    outcome.extents.emplace_back(pair[0], pair[1]);
  }
  close(fds[0]);
  // Waiting after the pipe is drained fetches the status and reaps the child.
  waitpid(pid, &outcome.status, 0);
  return outcome;
}

// The reference for DimensionViewExtents. A fatal check in any of the four views loses the whole
// slot, as it does in the direct function.
std::array<Interval, 4> ViewsOfRegionOf(const TensorTraversalLoops& loops,
                                        int slot) {
  std::array<Interval, 4> extents;
  for (int d = 0; d < 4; ++d) {
    extents[d] = OuterExtent(DimensionView(loops, slot, d));
  }
  return extents;
}

std::array<Interval, 4> ViewsOfPerDimensionLoops(
    const TensorTraversalLoops& loops, int slot) {
  std::array<Interval, 4> extents;
  for (int d = 0; d < 4; ++d) {
    extents[d] = OuterExtent(PerDimensionView(loops, slot, d));
  }
  return extents;
}

// Both members hold the outcome of the views, the reference side, so callers can test how a nest
// is supposed to end.
struct Comparison {
  Outcome region;
  Outcome halves;
};

// The extents read from the loops against those of the views, fatal checks
// included.
Comparison CompareWithViews(const TensorTraversalLoops& loops) {
  Comparison c;
  c.region = RunInChild(loops, ViewsOfRegionOf);
  const Outcome region = RunInChild(loops, DimensionViewExtents);
  // EXPECT rather than ASSERT: a mismatch here still lets the per-dimension pair run and be
  // reported.
  EXPECT_EQ(region, c.region) << "region: loops " << region.ToString()
                              << ", views " << c.region.ToString() << "\n"
                              << loops.ToString();
  c.halves = RunInChild(loops, ViewsOfPerDimensionLoops);
  const Outcome halves = RunInChild(loops, PerDimensionViewExtents);
  EXPECT_EQ(halves, c.halves) << "per dimension: loops " << halves.ToString()
                              << ", views " << c.halves.ToString() << "\n"
                              << loops.ToString();
  return c;
}

// A loop written in one expression.
struct L {
  // Loops start out addressed; Unaddressed() turns that off.
  L(int32_t begin, int32_t end, int32_t step = 1)
      : loop("l", begin, end, step, true) {}
  // Call it at most once per slot and before Role(kNoIncrementSlot), since SetTensorAttribute
  // rejects a slot already present and a loop that has that role.
  L& Walk(int slot, int32_t dimension, int32_t multiplier = 1,
          int32_t offset = 0, int32_t divisor = 1, bool increment = true) {
    loop.SetTensorAttribute(slot, TensorAttribute{dimension, multiplier, offset,
                                                  divisor, increment});
    return *this;
  }
  L& Frozen(int slot, int32_t dimension) {
    return Walk(slot, dimension, 1, 0, 1, false);
  }
  // The default value 0 still marks the slot as present.
  L& Role(int slot, int32_t value = 0) {
    loop.SetIntAttribute(slot, value);
    return *this;
  }
  L& Unaddressed() {
    loop.addressed = false;
    return *this;
  }
  // Triggers are offsets from this loop's own position, so {1} names the next loop in the list.
  // They are stored as written, without AddTrigger, and must be given in ascending order because
  // the extents take the last one as the largest.
  L& EndsEarly(int32_t end, std::vector<int32_t> triggers) {
    loop.alternate_end = AlternateEnd{end, std::move(triggers)};
    return *this;
  }
  Loop loop;
};

struct NestCase {
  std::string name;
  std::vector<L> loops;
  // Whether the views of RegionOf and of PerDimensionLoops get through every
  // slot and dimension.
  bool region_finishes = true;
  bool halves_finish = true;
  int32_t base = 0;
};

// The two flags of a case can differ. A double loop off its step is fatal only for the region,
// which normalizes it even when no tensor walks it; an unaddressed walking loop is fatal only for
// the halves, which check that walkers are addressed.
TEST(DimensionExtentsTest, MatchTheViewsOnATableOfNests) {
  // In the first case the parameters' double loop covers 0 to 4 and is moved back by 2, so the
  // region gives [-2, -1] in dimension 3 while the halves give [0, 1]. In the second, the single
  // index 4 with entry 1 becomes 4 - 1 + 1 = 4, and the base 3 makes it [7, 7].
  const std::vector<NestCase> cases = {
      {"double of five iterations, fifo entry 2, ending early on it",
       {L(0, 8).Walk(kParamSlot, 0).EndsEarly(4, {1}),
        L(0, 5).Walk(kParamSlot, 3).Role(kDoubleSlot).Role(kFifoEntrySlot, 2),
        L(0, 3).Walk(kOutputSlot, 1)}},
      {"double of one iteration, odd fifo entry, ending early on it",
       {L(0, 8).Walk(kInputSlot, 0).EndsEarly(5, {1}),
        L(4, 5).Walk(kInputSlot, 3).Role(kDoubleSlot).Role(kFifoEntrySlot, 1)},
       true,
       true,
       3},
      {"double of two iterations stays whole in the halves",
       {L(0, 4).Walk(kOutputSlot, 0).EndsEarly(3, {2}),
        L(0, 6, 2).Walk(kOutputSlot, 2).Role(kDoubleSlot),
        L(0, 2).Walk(kOutputSlot, 3).Role(kDoubleSlot)}},
      {"param_double doubles the parameters only",
       {L(0, 4).Walk(kParamSlot, 0).Walk(kOutputSlot, 0).EndsEarly(2, {1}),
        L(0, 6)
            .Walk(kParamSlot, 3)
            .Walk(kOutputSlot, 3)
            .Role(kParamDoubleSlot)
            .Role(kFifoEntrySlot, 3)}},
      {"param_double on a loop the parameters do not walk",
       {L(0, 4).Walk(kParamSlot, 0).EndsEarly(1, {1}),
        L(0, 9, 3).Walk(kOutputSlot, 3).Role(kParamDoubleSlot)}},
      {"frozen walks and no_increment loops",
       {L(0, 4).Walk(kOutputSlot, 0).EndsEarly(2, {2}),
        L(2, 7).Frozen(kOutputSlot, 1).Walk(kInputSlot, 1).EndsEarly(4, {1}),
        L(0, 3).Walk(kOutputSlot, 2).Role(kNoIncrementSlot),
        L(1, 5).Walk(kInputSlot, 3).Role(kNoIncrementSlot).Role(kDoubleSlot)}},
      {"unaddressed loops as triggers and as walkers of no tensor",
       {L(0, 8).Walk(kInputSlot, 0).EndsEarly(3, {1, 2}), L(0, 4).Unaddressed(),
        L(0, 2).Walk(kInputSlot, 0, 8)}},
      {"multipliers, offsets and divisors, alternate ends rounding down",
       {L(0, 8, 2).Walk(kOutputSlot, 1, 2, 4, 4).EndsEarly(-1, {1}),
        L(3, 9, 3).Walk(kOutputSlot, 2, 2, 2, 2).Walk(kParamSlot, 0, 1, 5),
        L(1, 5).Walk(kOutputSlot, 0, 2, 2, 4).EndsEarly(3, {1}),
        L(0, 2).Walk(kInputSlot, 3, 1, 0, 2)},
       true,
       true,
       -7},
      {"an alternate end before the begin, divided, rounds down",
       {L(0, 8).Walk(kOutputSlot, 0, 1, 0, 2).EndsEarly(-3, {1}),
        L(0, 16, 8).Walk(kOutputSlot, 0)}},
      {"steps that do not divide the divisor",
       {L(0, 16, 2).Walk(kInputSlot, 1, 1, 0, 8).EndsEarly(6, {1}),
        L(0, 16, 4).Walk(kInputSlot, 2, 1, 0, 8).Role(kDoubleSlot)}},
      {"a double loop whose walk halves its trip, in another dimension",
       {L(0, 4).Walk(kOutputSlot, 2).EndsEarly(2, {1}),
        L(0, 2).Walk(kOutputSlot, 2, 1, 0, 2).Role(kDoubleSlot)}},
      {"a double loop of no iteration walking nothing, ending late",
       {L(0, 4).Walk(kInputSlot, 1).EndsEarly(6, {1}),
        L(3, 3).Role(kDoubleSlot)}},
      {"a walk of no dimension of the four",
       {L(0, 4).Walk(kOutputSlot, 0).EndsEarly(2, {1}),
        L(0, 6).Walk(kOutputSlot, 4).Role(kDoubleSlot),
        L(0, 3).Walk(kOutputSlot, -1, 1, 0, 1, false)}},
      {"a loop counting down",
       {L(5, 0, -1).Walk(kOutputSlot, 0), L(0, 3).Walk(kOutputSlot, 3)}},
      {"the empty nest", {}, true, true, 9},
      {"param_double beside double: fatal for the parameters",
       {L(0, 4).Walk(kParamSlot, 0),
        L(0, 4).Walk(kParamSlot, 3).Role(kDoubleSlot).Role(kParamDoubleSlot)},
       false,
       false},
      {"a frozen walk on a no_increment loop",
       {L(0, 4).Frozen(kInputSlot, 1).Role(kNoIncrementSlot)},
       false,
       false},
      {"a divisor that is no multiple of the step",
       {L(0, 6, 3).Walk(kOutputSlot, 0, 1, 0, 2)},
       false,
       false},
      {"a double loop off its step, walked by no tensor",
       {L(0, 4).Walk(kOutputSlot, 0), L(1, 7, 2).Role(kDoubleSlot)},
       false,
       true},
      {"an unaddressed loop that walks a tensor",
       {L(0, 4).Walk(kInputSlot, 0).Unaddressed()},
       true,
       false},
      {"a trigger inside the nest",
       {L(0, 4).Walk(kInputSlot, 0).EndsEarly(2, {-1, 1}), L(0, 2)},
       false,
       false},
      {"a scaled bound past 32 bits",
       {L(1 << 29, (1 << 29) + 4).Walk(kOutputSlot, 0, 8)},
       false,
       false},
  };
  for (const NestCase& c : cases) {
    SCOPED_TRACE(c.name);
    TensorTraversalLoops loops;
    loops.base = c.base;
    for (const L& l : c.loops) loops.AppendLoop(l.loop);
    const Comparison outcomes = CompareWithViews(loops);
    // Pins the ending of the views themselves, so a case meant to be fatal cannot pass just
    // because both sides now finish.
    EXPECT_EQ(outcomes.region.Finished(), c.region_finishes);
    EXPECT_EQ(outcomes.halves.Finished(), c.halves_finish);
  }
}

// Small loops of every kind the views treat apart, most of them valid.
TensorTraversalLoops RandomNest(std::mt19937& random) {
  // Repeating a value in the list raises its odds: {0, 0, 3, -2, 17} gives 0 two times in five.
  // The list must not be empty, as the upper bound is inclusive.
  auto pick = [&random](std::initializer_list<int32_t> values) {
    std::uniform_int_distribution<size_t> index(0, values.size() - 1);
    return *(values.begin() + index(random));
  };
  auto chance = [&random](double p) {
    return std::bernoulli_distribution(p)(random);
  };
  TensorTraversalLoops loops;
  loops.base = pick({0, 0, 3, -2, 17});
  const int n = pick({0, 1, 2, 3, 3, 4, 4, 5, 6});
  for (int i = 0; i < n; ++i) {
    // A few of each kind of fault: steps counting down, begins off the
    // step, walks of unaddressed loops, divisions that are not exact, two
    // kinds of double buffering on one loop, a frozen walk of a frozen loop.
    const int32_t step = chance(0.05) ? -1 : pick({1, 1, 1, 2, 2, 3, 4});
    // A multiple of the step, negative at times, except for the 3% moved by one; with a step of 1
    // or -1 the moved begin is still on the step.
    const int32_t begin =
        step * pick({0, 0, 0, 1, 2, -1}) + (chance(0.03) ? 1 : 0);
    const int32_t trip = pick({1, 1, 2, 3, 4, 5, 8});
    Loop loop("l", begin, begin + trip * step, step, chance(0.85));
    bool frozen = false;
    for (int slot : kSlots) {
      if (!chance(loop.addressed ? 0.45 : 0.03)) continue;
      TensorAttribute a;
      a.dimension = chance(0.02) ? 4 : pick({0, 1, 2, 3});
      a.multiplier = pick({1, 1, 1, 2, 3, 4});
      // Mostly a divisor of the scaled step and an offset of whole scaled
      // steps, which keep the divisions exact.
      const int32_t scaled = std::abs(step) * a.multiplier;
      // For step 2 and multiplier 3 the scaled step is 6, and a pick of 4 gives the divisor gcd(6,
      // 4) = 2, which divides the scaled begin, end and step.
      a.divisor =
          chance(0.95) ? std::gcd(scaled, pick({1, 2, 4, 6})) : pick({2, 4, 8});
      a.offset =
          chance(0.95) ? scaled * pick({0, 0, 1, -1, 2}) : pick({1, -2, 3});
      a.increment = chance(0.8);
      frozen = frozen || !a.increment;
      loop.SetTensorAttribute(slot, a);
    }
    // Role slots are set after the tensor slots because SetTensorAttribute refuses a loop that
    // already has kNoIncrementSlot.
    if (chance(0.25)) loop.SetIntAttribute(kDoubleSlot);
    if (chance(loop.Has(kDoubleSlot) ? 0.02 : 0.2)) {
      loop.SetIntAttribute(kParamDoubleSlot);
    }
    if (chance(frozen ? 0.01 : 0.1)) loop.SetIntAttribute(kNoIncrementSlot);
    if (chance(0.25)) loop.SetIntAttribute(kFifoEntrySlot, pick({0, 1, 2, 3}));
    if (chance(0.3)) {
      AlternateEnd alternate;
      // The end may fall before the begin, on it or past the regular end, and one time in three it
      // is moved by one, off the step unless that is 1 or -1.
      alternate.end =
          begin + pick({-1, 0, 1, 2, 3, 5}) * step + pick({0, 0, 1});
      const int count = pick({1, 1, 2});
      for (int k = 0; k < count; ++k) {
        // Two equal picks collapse into one trigger. An offset may also point past the last loop,
        // or before the first one when it is -1.
        AddTrigger(alternate.trigger_loops,
                   chance(0.05) ? -1 : pick({1, 1, 2, 3}));
      }
      loop.alternate_end = alternate;
    }
    loops.loops.push_back(loop);
  }
  return loops;
}

TEST(DimensionExtentsTest, MatchTheViewsOnRandomNests) {
  // The fixed seed repeats the same nests from run to run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20261220);
  int finished = 0;
  int ended = 0;
  int runs = 0;
  // A full sweep forks four children per nest and counts two outcomes for each, 800 in all, so
  // more than 400 must finish and more than 80 must end early.
  constexpr int kNests = 400;
  for (int i = 0; i < kNests; ++i) {
    const TensorTraversalLoops loops = RandomNest(random);
    const Comparison outcomes = CompareWithViews(loops);
    for (const Outcome* o : {&outcomes.region, &outcomes.halves}) {
      (o->Finished() ? finished : ended)++;
      ++runs;
    }
    // Stops at the first nest that differs, which keeps the log to one printed nest.
    if (HasFailure()) break;
  }
  // The sweep reaches both the extents and the fatal checks.
  EXPECT_GT(finished, runs / 2);
  EXPECT_GT(ended, runs / 10);
}

}  // namespace
}  // namespace korvex::tiles
