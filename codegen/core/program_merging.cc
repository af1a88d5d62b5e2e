/*
 * Folds programs together by moving their instructions, so the sources are left empty and nothing
 * is copied. Thread programs are folded from the back of the context's list. Loop programs take
 * two steps: the edges are first reduced to a list of group starts, and a program list is then
 * rewritten in place from such a list.
 */
#include "codegen/core/program_merging.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "support/check.h"

namespace korvex::codegen {
namespace {

void MoveInstructions(Program& from, Program& to) {
  to.insert(to.end(), std::make_move_iterator(from.begin()),
            std::make_move_iterator(from.end()));
  from.clear();
}

// Adds [lo, hi] to disjoint closed intervals (start -> end), merging every
// interval it overlaps or touches at one index.
void AddInterval(std::map<int32_t, int32_t>& intervals, int32_t lo,
                 int32_t hi) {
  // Finds the first interval starting after lo, then steps back one if its predecessor reaches lo.
  // With 2..4 stored, adding 4..6 steps back to 2..4 and the two become 2..6.
  auto first = intervals.upper_bound(lo);
  if (first != intervals.begin() && std::prev(first)->second >= lo) --first;
  // `last` is the first interval starting after hi, so first up to last is exactly what must
  // merge; an empty range means a plain insertion.
  auto last = intervals.upper_bound(hi);
  if (first == last) {
    intervals.emplace(lo, hi);
    return;
  }
  const int32_t start = std::min(lo, first->first);
  const int32_t end = std::max(hi, std::prev(last)->second);
  intervals.erase(first, last);
  intervals.emplace(start, end);
}

}  // namespace

void MergeThreadPrograms(ModelCodeGenerator& context) {
  const Parallelism& parallelism = context.parallelism();
  const int32_t threads = parallelism.groups_x() * parallelism.groups_y();
  std::vector<Program>& programs = context.programs();
  KORVEX_CHECK(static_cast<int64_t>(programs.size()) > 2 * int64_t{threads});
  for (int32_t i = 0; i < threads; ++i) {
    // The list shrinks by one each round, so the distance stays T. With T = 2 and five programs, 4
    // joins 2, then 3 joins 1.
    const size_t last = programs.size() - 1;
    MoveInstructions(programs[last], programs[last - threads]);
    programs.pop_back();
  }
}

std::vector<int32_t> LoopProgramGroupStarts(
    int32_t n,
    const absl::flat_hash_map<int32_t, absl::flat_hash_set<int32_t>>& edges) {
  std::map<int32_t, int32_t> intervals;
  for (const auto& [back_edge, entries] : edges) {
    for (int32_t entry : entries) {
      const int32_t lo = std::min(entry, back_edge);
      const int32_t hi = std::max(entry, back_edge);
      // An edge within one program spans nothing that could be split.
      if (lo != hi) AddInterval(intervals, lo, hi);
    }
  }
  std::vector<int32_t> starts;
  for (int32_t i = 0; i < n; ++i) {
    starts.push_back(i);
    const auto interval = intervals.find(i);
    // Jumps to the interval's end, and the loop's increment moves past it. An end beyond n - 1
    // just finishes the loop.
    if (interval != intervals.end()) i = interval->second;
  }
  return starts;
}

void MergeProgramGroups(const std::vector<int32_t>& starts,
                        std::vector<Program>* programs) {
  KORVEX_CHECK_NOTNULL(programs);
  const int64_t count = static_cast<int64_t>(programs->size());
  KORVEX_CHECK(!starts.empty() && starts.back() < count);
  const int64_t groups = static_cast<int64_t>(starts.size());
  for (int64_t i = 0; i < groups; ++i) {
    const int64_t first = starts[i];
    const int64_t stop = i + 1 < groups ? starts[i + 1] : count;
    KORVEX_CHECK(first < stop);
    // Starts grow at least as fast as i, so the programs read here were not
    // rewritten for an earlier group.
    Program& merged = (*programs)[i];
    // Drops what is left in the slot before another group moves in. When first equals i, the slot
    // already holds the group's first program and must be kept.
    if (first != i) merged.clear();
    for (int64_t p = first == i ? i + 1 : first; p < stop; ++p) {
      MoveInstructions((*programs)[p], merged);
    }
  }
  programs->resize(groups);
}

}  // namespace korvex::codegen
