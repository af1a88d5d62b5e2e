/*
 * Computes which writes reach each point of a program in two steps, both run by the constructor.
 * The first gathers each resource's writes into one flat sorted array and cuts out what survives
 * each straight run; the second pushes these survivors along the flow edges until the entry states
 * stop growing, so it needs the first one's tables. Queries change nothing: they walk back through
 * a resource's writes from the asked point and add the run's entry state when no unpredicated
 * write stops them.
 */
#include "isa/reaching_writes.h"

#include <algorithm>
#include <iterator>

#include "support/check.h"

namespace korvex::isa {
namespace {

// AppendFrom adds a run's writes latest first, and several predecessors can deliver the same
// write, so the order and uniqueness promised for Writes are made here.
inline void SortUnique(ReachingWrites::Writes& writes) {
  if (writes.size() <= 1) return;
  std::sort(writes.begin(), writes.end());
  writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
}

}  // namespace

// The cast for read_role_ relies on each write role directly following its read role in
// OperandRole.
ReachingWrites::ReachingWrites(const InstructionFlowGraph& graph,
                               const StraightRuns& runs,
                               const ProgramOperands& operands,
                               OperandRole role)
    : graph_(&graph),
      runs_(&runs),
      operands_(&operands),
      role_(role),
      read_role_(static_cast<OperandRole>(role - 1)),
      resources_(operands.Distinct(role)) {
  KORVEX_CHECK(graph.size() == operands.size());
  KORVEX_CHECK(role == kPredicateWrite || role == kScalarWrite ||
               role == kDescriptorWrite);
  CollectWrites();
  SolveEntryStates();
}

void ReachingWrites::CollectWrites() {
  const int32_t n = graph_->size();
  const int32_t resources = resources_.count();
  // One walk: each write in program order, and for each read of the
  // resources how many writes came before it. An instruction writing one
  // resource twice counts once.
  std::vector<int32_t> seen(resources, 0);
  std::vector<int32_t> last(resources, -1);
  std::vector<std::pair<int32_t, int32_t>> writes;  // {resource, instruction}
  // The array starts uninitialised. The walk fills the slots of read_role_ operands, the only ones
  // WritesBefore looks up.
  prior_.reset(new int32_t[operands_->operand_count()]);
  for (int32_t i = 0; i < n; ++i) {
    const absl::Span<const int32_t> reads = operands_->Of(read_role_, i);
    // Reads are handled before the instruction's own writes are counted, so an instruction that
    // reads and writes a resource does not count its own write as earlier.
    int32_t* prior = prior_.get() + operands_->OperandIndex(read_role_, i);
    for (size_t k = 0; k < reads.size(); ++k) {
      const int32_t r = resources_.Find(reads[k]);
      prior[k] = r >= 0 ? seen[r] : 0;
    }
    for (int32_t value : operands_->Of(role_, i)) {
      const int32_t r = resources_.Find(value);
      if (last[r] == i) continue;
      last[r] = i;
      ++seen[r];
      writes.push_back({r, i});
    }
  }
  // Running sums turn counts into ranges: counts 2, 0, 3 give begins 0, 2, 2, 5, and the resource
  // without writes in between gets an empty range.
  write_begin_.assign(resources + 1, 0);
  for (int32_t r = 0; r < resources; ++r) {
    write_begin_[r + 1] = write_begin_[r] + seen[r];
  }
  write_at_.resize(writes.size());
  write_predicated_.resize(writes.size());
  // One fill cursor per resource. As `writes` is in program order, each resource's range comes out
  // increasing, which the binary search in WritesBefore needs.
  std::vector<int32_t> next(write_begin_.begin(), write_begin_.end() - 1);
  for (const auto& [r, i] : writes) {
    write_at_[next[r]] = i;
    write_predicated_[next[r]] = operands_->predicated(i) ? 1 : 0;
    ++next[r];
  }

  // What survives to the end of each run, resource by resource, grouped by
  // run with resources in increasing order.
  const int32_t runs = runs_->count();
  std::vector<std::pair<int32_t, RunWrites>> found;
  for (int32_t r = 0; r < resources; ++r) {
    for (int32_t a = write_begin_[r]; a < write_begin_[r + 1];) {
      const int32_t run = runs_->Of(write_at_[a]);
      int32_t b = a + 1;
      while (b < write_begin_[r + 1] && runs_->Of(write_at_[b]) == run) ++b;
      RunWrites writes{r, false, a, b};
      // Searches backwards for the last unpredicated write. With slots 4 to 6 and only slot 5
      // unpredicated, first becomes 5 and last stays 7, so slot 4 is dropped.
      for (int32_t k = b - 1; k >= a; --k) {
        if (write_predicated_[k] == 0) {
          writes.kills = true;
          writes.first = k;
          break;
        }
      }
      found.push_back({run, writes});
      a = b;
    }
  }
  run_writes_begin_.assign(runs + 1, 0);
  for (const auto& [run, writes] : found) ++run_writes_begin_[run + 1];
  for (int32_t k = 0; k < runs; ++k) {
    run_writes_begin_[k + 1] += run_writes_begin_[k];
  }
  run_writes_.resize(found.size());
  std::vector<int32_t> fill(run_writes_begin_.begin(),
                            run_writes_begin_.end() - 1);
  // `found` is ordered by resource, and filling in that order keeps resources increasing within
  // each run, as the merge in ExitState requires.
  for (const auto& [run, writes] : found) run_writes_[fill[run]++] = writes;
}

ReachingWrites::State ReachingWrites::ExitState(int32_t run) const {
  const State& entry = entry_[run];
  State exit;
  exit.reserve(entry.size() + run_writes_begin_[run + 1] -
               run_writes_begin_[run]);
  auto e = entry.begin();
  for (int32_t k = run_writes_begin_[run]; k < run_writes_begin_[run + 1];
       ++k) {
    const RunWrites& writes = run_writes_[k];
    while (e != entry.end() && e->first < writes.resource) exit.push_back(*e++);
    auto entered = e;
    while (e != entry.end() && e->first == writes.resource) ++e;
    if (writes.kills) entered = e;
    // The entering writes and the run's own, both in increasing order.
    const size_t start = exit.size();
    for (auto it = entered; it != e; ++it) exit.push_back(*it);
    for (int32_t w = writes.first; w < writes.last; ++w) {
      exit.push_back({writes.resource, write_at_[w]});
    }
    // An entering write can lie later in the program than the run's own, or be one of them, when
    // it comes round a back edge. Entering 3 and 9 with own predicated writes 9 and 10 merge to 3,
    // 9, 9, 10, and the repeat is then erased.
    std::inplace_merge(exit.begin() + start,
                       exit.begin() + start + (e - entered), exit.end());
    exit.erase(std::unique(exit.begin() + start, exit.end()), exit.end());
  }
  exit.insert(exit.end(), e, entry.end());
  return exit;
}

void ReachingWrites::SolveEntryStates() {
  const int32_t runs = runs_->count();
  entry_.assign(runs, {});
  std::vector<State> exits(runs);
  // With all entry states still empty, each exit starts as just the run's own surviving writes.
  for (int32_t k = 0; k < runs; ++k) exits[k] = ExitState(k);
  // Entry states only grow from pass to pass, so a pass that leaves every
  // size unchanged has reached the fixed point.
  State merged;
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t k = 0; k < runs; ++k) {
      const int32_t leader = runs_->Start(k);
      // Starting from the present entry state, not from nothing, makes the union a superset of it,
      // so equal sizes below mean equal states.
      merged = entry_[k];
      for (int32_t p : graph_->Predecessors(leader)) {
        // Entry states leave out what a leader passes to itself. Before still finds it, because at
        // a run's start it asks the predecessors and not entry_.
        if (p == leader) continue;
        const State& from = exits[runs_->Of(p)];
        if (from.empty()) continue;
        State joined;
        joined.reserve(merged.size() + from.size());
        std::set_union(merged.begin(), merged.end(), from.begin(), from.end(),
                       std::back_inserter(joined));
        merged.swap(joined);
      }
      if (merged.size() == entry_[k].size()) continue;
      // The swap must come first, since ExitState reads entry_[k]. Later runs in this same pass
      // already see the new exit.
      entry_[k].swap(merged);
      exits[k] = ExitState(k);
      changed = true;
    }
  }
}

// Both ways give the same pointer: with writes at 2, 5 and 9 and index 5, it is the slot of 5, one
// past the write at 2.
const int32_t* ReachingWrites::WritesBefore(int32_t index, int32_t resource,
                                            int32_t value) const {
  const int32_t* first = write_at_.data() + write_begin_[resource];
  // An instruction that reads the resource knows how many writes came
  // before it.
  const absl::Span<const int32_t> reads = operands_->Of(read_role_, index);
  for (size_t k = 0; k < reads.size(); ++k) {
    if (reads[k] == value) {
      return first + prior_[operands_->OperandIndex(read_role_, index) + k];
    }
  }
  return std::lower_bound(first, write_at_.data() + write_begin_[resource + 1],
                          index);
}

void ReachingWrites::AppendFrom(const int32_t* upper, int32_t run,
                                int32_t resource, Writes& writes) const {
  const int32_t start = runs_->Start(run);
  const int32_t* first = write_at_.data() + write_begin_[resource];
  while (upper != first) {
    --upper;
    if (*upper < start) break;
    writes.push_back(*upper);
    // An unpredicated write hides everything earlier, so the entry state is not added.
    if (write_predicated_[upper - write_at_.data()] == 0) return;
  }
  const State& entry = entry_[run];
  // INT32_MIN sorts before every instruction index, so the search lands on the resource's first
  // pair.
  auto from =
      std::lower_bound(entry.begin(), entry.end(),
                       std::pair<int32_t, int32_t>(resource, INT32_MIN));
  for (; from != entry.end() && from->first == resource; ++from) {
    writes.push_back(from->second);
  }
}

void ReachingWrites::AppendAfter(int32_t index, int32_t resource, int32_t value,
                                 Writes& writes) const {
  const int32_t* upper = WritesBefore(index, resource, value);
  // Steps over the instruction's own write so that AppendFrom looks at it first. One step is
  // enough because CollectWrites stores a write once per instruction and resource.
  if (upper != write_at_.data() + write_begin_[resource + 1] &&
      *upper == index) {
    ++upper;
  }
  AppendFrom(upper, runs_->Of(index), resource, writes);
}

ReachingWrites::Writes ReachingWrites::After(int32_t index,
                                             int32_t resource) const {
  KORVEX_CHECK(index >= 0 && index < size());
  Writes writes;
  const int32_t r = resources_.Find(resource);
  // A resource never written has no number, and the answer is empty.
  if (r < 0) return writes;
  AppendAfter(index, r, resource, writes);
  SortUnique(writes);
  return writes;
}

ReachingWrites::Writes ReachingWrites::Before(int32_t index,
                                              int32_t resource) const {
  KORVEX_CHECK(index >= 0 && index < size());
  Writes writes;
  const int32_t r = resources_.Find(resource);
  if (r < 0) return writes;
  const int32_t run = runs_->Of(index);
  if (runs_->Start(run) != index) {
    // Inside a run: what reaches the end of the instruction before.
    AppendFrom(WritesBefore(index, r, resource), run, r, writes);
  } else {
    for (int32_t p : graph_->Predecessors(index)) {
      AppendAfter(p, r, resource, writes);
    }
  }
  SortUnique(writes);
  return writes;
}

}  // namespace korvex::isa
