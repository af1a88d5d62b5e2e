/*
 * Walks a chunk once to collect its operand accesses, then answers which writes reach a point and
 * whether a register is live there. Both constructors go through Read, which needs the finished
 * flow graph and runs before it can correct local_. Queries try local_ and tracked_ first, then
 * the lists built by Index and searched by Seek, and cross runs through EntryStates for writes or
 * LiveRuns for liveness. Lists, solutions and search fingers are mutable caches changed inside
 * const methods, so simultaneous queries on one object need outside locking.
 */
#include "program/chunk_accesses.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "isa/operand_visitors.h"
#include "support/check.h"

namespace korvex::program {
namespace {

constexpr int32_t kNone = std::numeric_limits<int32_t>::max();

// Pieces are appended out of order, and two predecessors may bring the same write; std::unique
// drops only neighbours, hence the sort first.
void SortUnique(ChunkAccesses::Writes& writes) {
  if (writes.size() <= 1) return;
  std::sort(writes.begin(), writes.end());
  writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
}

// The kind of resource an operand role reads or writes, and the role
// writing a kind; each kind's read role comes just before its write role.
int KindOf(int role) {
  constexpr std::array<int, isa::kOperandRoles> kKinds = {
      kPredicateRegister, kPredicateRegister, kScalarRegister,
      kScalarRegister,    kDescriptorField,   kDescriptorField};
  return kKinds[role];
}
bool IsRead(int role) { return role % 2 == 0; }
int WriteRole(int kind) {
  constexpr std::array<int, 3> kRoles = {
      isa::kScalarWrite, isa::kPredicateWrite, isa::kDescriptorWrite};
  return kRoles[kind];
}

// Packs a map key: extra in bit 0, the kind in bits 1 and 2, the value above. Going through
// uint32_t avoids shifting a negative number. Kind 1, value 5, extra 1 gives 40 + 2 + 1 = 43.
int64_t Key(int kind, int32_t value, int extra) {
  return (static_cast<int64_t>(static_cast<uint32_t>(value)) << 3) |
         (kind << 1) | extra;
}

}  // namespace

ChunkAccesses::ChunkAccesses(const Chunk& chunk) {
  Read(static_cast<int32_t>(chunk.size()),
       [&](int32_t i) -> const isa::InstructionProto& { return chunk[i]; });
}

ChunkAccesses::ChunkAccesses(const PointerChunk& chunk) {
  Read(static_cast<int32_t>(chunk.size()),
       [&](int32_t i) -> const isa::InstructionProto& { return *chunk[i]; });
}

// Collects operands in one forward pass. The writes noted in local_ are provisional until the last
// loop, because jumps further down are not known during the pass.
template <typename InstructionAt>
void ChunkAccesses::Read(int32_t n, InstructionAt at) {
  facts_.reserve(n);
  for (Collected& collected : collected_) {
    collected.values.reserve(n);
    collected.at.reserve(n);
  }
  for (int kind = 0; kind < kWriteKinds; ++kind) {
    Tracked& tracked = tracked_[kind];
    tracked.first_read.fill(-1);
    tracked.first_kill.fill(-1);
    tracked.latest.fill(-1);
    tracked.latest_predicated.fill(0);
    local_[kind].reserve(n);
  }
  isa::FlowGraphReader branches(n);
  for (int32_t i = 0; i < n; ++i) {
    const isa::InstructionProto& instruction = at(i);
    branches.Read(i, instruction);
    facts_.emplace_back(instruction);
    const bool predicated = instruction.has_predicate();
    bool launch = false;
    isa::MapInstructionOperandsByRole(
        [&](isa::OperandRole role, int32_t value) {
          Collected& collected = collected_[role];
          collected.values.push_back(value);
          collected.at.push_back(i);
          // Each instruction's reads of a kind come before its writes of
          // it, so a read sees the earlier writes only.
          const int kind = KindOf(role);
          Tracked& tracked = tracked_[kind];
          const bool small = value >= 0 && value < kTracked;
          if (IsRead(role)) {
            launch = launch || role == isa::kDescriptorRead;
            // Staying at -1 leaves the question to the lists: the number is outside 0 to 255, or
            // the latest write is predicated and lets earlier ones through.
            int32_t local = -1;
            if (small) {
              if (tracked.first_read[value] < 0) tracked.first_read[value] = i;
              if (tracked.latest[value] < 0) {
                local = kNoWrite;
              } else if (tracked.latest_predicated[value] == 0) {
                local = tracked.latest[value];
              }
            }
            local_[kind].push_back(local);
          } else if (small) {
            // A predicated write may leave the old value in place, so it is no kill.
            if (!predicated && tracked.first_kill[value] < 0) {
              tracked.first_kill[value] = i;
            }
            tracked.latest[value] = i;
            tracked.latest_predicated[value] = predicated ? 1 : 0;
          }
        },
        instruction);
    if (launch) launches_.push_back(i);
  }
  graph_.emplace(branches);
  runs_.emplace(*graph_);
  // An edge from an instruction to itself counts as backward too, since its own writes can then
  // reach its reads.
  for (int32_t i = 0; i < n && !backward_edges_; ++i) {
    for (int32_t successor : graph_->SuccessorsInProgram(i)) {
      backward_edges_ = backward_edges_ || successor <= i;
    }
  }
  for (int role = 0; role < isa::kOperandRoles; ++role) {
    Collected& collected = collected_[role];
    // Prefix sums over counts per instruction: entries at instructions 0, 0 and 2 with n = 3 count
    // to {0, 2, 0, 1} and add up to {0, 2, 2, 3}, so instruction 1 gets the empty range [2, 2).
    collected.begin.assign(n + 1, 0);
    for (int32_t i : collected.at) ++collected.begin[i + 1];
    for (int32_t i = 0; i < n; ++i) {
      collected.begin[i + 1] += collected.begin[i];
    }
    if (!IsRead(role)) continue;
    // Writes of earlier runs may not be the only ones reaching, and later
    // writes may come back.
    std::vector<int32_t>& local = local_[KindOf(role)];
    for (size_t k = 0; k < local.size(); ++k) {
      if ((local[k] >= 0 &&
           local[k] < runs_->Start(runs_->Of(collected.at[k]))) ||
          (local[k] == kNoWrite && backward_edges_)) {
        // With runs starting at 0 and 4, a write at 2 noted for a read at 6 is dropped, since a
        // jump to 4 may bring other writes; one noted at 5 stays.
        local[k] = -1;
      }
    }
  }
}

// Builds the lists by counting sort: the first pass numbers the entries and counts them per
// resource, prefix sums place each list, and the second pass fills them. Program order carries
// over, so every list comes out increasing, as the binary searches need.
void ChunkAccesses::Index(const Collected& collected, bool writes,
                          Accesses& accesses) const {
  accesses.numbers = isa::OperandValueIndex(collected.values);
  const int32_t count = accesses.numbers.count();
  std::vector<int32_t> numbers(collected.values.size());
  // An instruction that accesses one resource twice counts once.
  std::vector<int32_t> last(count, -1);
  accesses.begin.assign(count + 1, 0);
  for (size_t k = 0; k < numbers.size(); ++k) {
    const int32_t r = accesses.numbers.Find(collected.values[k]);
    // Entries come in program order, so remembering the last instruction per resource is enough;
    // -1 makes the second pass skip the repeat.
    if (last[r] == collected.at[k]) {
      numbers[k] = -1;
      continue;
    }
    last[r] = collected.at[k];
    numbers[k] = r;
    ++accesses.begin[r + 1];
  }
  for (int32_t r = 0; r < count; ++r) {
    accesses.begin[r + 1] += accesses.begin[r];
  }
  accesses.at.resize(accesses.begin[count]);
  if (writes) accesses.predicated.resize(accesses.at.size());
  std::vector<int32_t> next(accesses.begin.begin(), accesses.begin.end() - 1);
  for (size_t k = 0; k < numbers.size(); ++k) {
    const int32_t r = numbers[k];
    if (r < 0) continue;
    const int32_t i = collected.at[k];
    if (writes) accesses.predicated[next[r]] = predicated(i) ? 1 : 0;
    accesses.at[next[r]++] = i;
  }
  accesses.fingers.assign(count, 0);
}

// Widens the search from the finger in steps of 1, 2, 4 and so on, then finishes with a binary
// search. The finger affects only speed, so calls may come in any order. In {2, 5, 9, 14, 20} with
// the finger on 20, index 6 probes 14, then 5, and settles on 9.
const int32_t* ChunkAccesses::Seek(const Accesses& accesses, int32_t r,
                                   int32_t index) {
  const int32_t* first = accesses.First(r);
  const int32_t* end = accesses.End(r);
  int32_t& finger = accesses.fingers[r];
  const int32_t* at = first + finger;
  // Galloping from the finger to a range [low, high] holding the answer.
  const int32_t* low = first;
  const int32_t* high = end;
  ptrdiff_t step = 1;
  if (at == end || *at >= index) {
    high = at;
    // high moves only to entries at or after index and low only past entries before it, so the
    // answer stays between them even when the steps outgrow the list.
    while (high - first >= step) {
      const int32_t* probe = high - step;
      if (*probe < index) {
        low = probe + 1;
        break;
      }
      high = probe;
      step *= 2;
    }
  } else {
    low = at + 1;
    while (end - low >= step) {
      const int32_t* probe = low + step - 1;
      if (*probe >= index) {
        high = probe;
        break;
      }
      low = probe + 1;
      step *= 2;
    }
  }
  const int32_t* found = std::lower_bound(low, high, index);
  finger = static_cast<int32_t>(found - first);
  return found;
}

const ChunkAccesses::Accesses& ChunkAccesses::WritesOf(int kind) const {
  KORVEX_CHECK(kind >= 0 && kind < kWriteKinds);
  if (!writes_[kind].has_value()) {
    Index(collected_[WriteRole(kind)], /*writes=*/true,
          writes_[kind].emplace());
  }
  return *writes_[kind];
}

const ChunkAccesses::Accesses& ChunkAccesses::ReadsOf(int kind) const {
  KORVEX_CHECK(kind == kScalarRegister || kind == kPredicateRegister);
  if (!reads_[kind].has_value()) {
    Index(collected_[WriteRole(kind) - 1], /*writes=*/false,
          reads_[kind].emplace());
  }
  return *reads_[kind];
}

// Walks back through the run's own writes and stops at the first unpredicated one, which hides
// everything earlier; only without one do the writes entering the run join in. Results may be
// unsorted or repeated, so callers finish with SortUnique. With an unpredicated write at 3 and
// predicated ones at 5 and 7 in one run, asking from 9 appends 7, 5, 3.
void ChunkAccesses::AppendFrom(const Accesses& writes, int kind,
                               const int32_t* upper, int32_t run, int32_t r,
                               Writes& out) const {
  const int32_t start = runs_->Start(run);
  const int32_t* first = writes.First(r);
  while (upper != first) {
    --upper;
    if (*upper < start) break;
    out.push_back(*upper);
    if (writes.predicated[upper - writes.at.data()] == 0) return;
  }
  // Nothing enters a run whose first instruction is reached from nowhere
  // else.
  bool entered = false;
  for (int32_t p : graph_->Predecessors(start)) entered = entered || p != start;
  if (!entered) return;
  const Writes& entry = EntryStates(kind, r)[run];
  out.insert(out.end(), entry.begin(), entry.end());
}

void ChunkAccesses::AppendAfter(const Accesses& writes, int kind, int32_t index,
                                int32_t r, Writes& out) const {
  // Seeking index + 1 makes a write by the instruction itself count.
  const int32_t* upper = Seek(writes, r, index + 1);
  AppendFrom(writes, kind, upper, runs_->Of(index), r, out);
}

ChunkAccesses::Writes ChunkAccesses::Before(int kind, int32_t index,
                                            int32_t resource) const {
  KORVEX_CHECK(index >= 0 && index < size());
  KORVEX_CHECK(kind >= 0 && kind < kWriteKinds);
  Writes out;
  const Collected& reads = collected_[WriteRole(kind) - 1];
  for (int32_t k = reads.begin[index]; k < reads.begin[index + 1]; ++k) {
    if (reads.values[k] != resource) continue;
    if (local_[kind][k] >= 0) {
      out.push_back(local_[kind][k]);
      return out;
    }
    if (local_[kind][k] == kNoWrite) return out;
    break;
  }
  const Accesses& writes = WritesOf(kind);
  const int32_t r = writes.numbers.Find(resource);
  if (r < 0) return out;
  const int32_t run = runs_->Of(index);
  if (runs_->Start(run) != index) {
    AppendFrom(writes, kind, Seek(writes, r, index), run, r, out);
  } else {
    // Each predecessor is asked for its state after itself, which also brings back the writes of
    // an instruction that jumps to itself. With no predecessors the result is empty.
    for (int32_t p : graph_->Predecessors(index)) {
      AppendAfter(writes, kind, p, r, out);
    }
  }
  SortUnique(out);
  return out;
}

// A write here changes the answer: unpredicated it stands alone, predicated it joins. With an
// unpredicated write at 3 and a predicated one at 5 in one run, After 5 gives {3, 5}.
ChunkAccesses::Writes ChunkAccesses::After(int kind, int32_t index,
                                           int32_t resource) const {
  KORVEX_CHECK(index >= 0 && index < size());
  KORVEX_CHECK(kind >= 0 && kind < kWriteKinds);
  const Collected& written = collected_[WriteRole(kind)];
  if (std::find(written.values.begin() + written.begin[index],
                written.values.begin() + written.begin[index + 1], resource) ==
      written.values.begin() + written.begin[index + 1]) {
    // Nothing written here: what reaches the instruction passes it.
    return Before(kind, index, resource);
  }
  const Accesses& writes = WritesOf(kind);
  Writes out;
  // r needs no test for -1, since the instruction was just seen to write the resource.
  const int32_t r = writes.numbers.Find(resource);
  AppendAfter(writes, kind, index, r, out);
  SortUnique(out);
  return out;
}

ChunkAccesses::Writes ChunkAccesses::AtEnd(int kind, int32_t resource) const {
  if (size() == 0) return {};
  KORVEX_CHECK(kind >= 0 && kind < kWriteKinds);
  if (resource >= 0 && resource < kTracked) {
    // Never written, or last written unpredicated in the last run.
    const Tracked& tracked = tracked_[kind];
    const int32_t latest = tracked.latest[resource];
    if (latest < 0) return {};
    // A jump into the last run may skip a write in an earlier run, so only a write inside the last
    // run settles the answer.
    if (tracked.latest_predicated[resource] == 0 &&
        latest >= runs_->Start(runs_->count() - 1)) {
      return {latest};
    }
  }
  return After(kind, size() - 1, resource);
}

// Iterates forward over the runs for one resource until nothing changes, and keeps the result.
// flat_hash_map may move its values when a new key goes in, so the returned reference must be used
// before another resource is solved.
const std::vector<ChunkAccesses::Writes>& ChunkAccesses::EntryStates(
    int kind, int32_t r) const {
  const auto [found, inserted] = entry_states_.try_emplace(Key(kind, r, 0));
  std::vector<Writes>& entry = found->second;
  if (!inserted) return entry;
  const Accesses& writes = WritesOf(kind);
  const int32_t runs = runs_->count();
  // Per run, the writes that survive to its end: from its last
  // unpredicated one on (`kills`), or all of them.
  struct Own {
    const int32_t* first;
    const int32_t* end;
    bool kills = false;
  };
  std::vector<Own> own(runs);
  const int32_t* from = writes.First(r);
  for (int32_t k = 0; k < runs; ++k) {
    const int32_t* end =
        std::lower_bound(from, writes.End(r), runs_->Start(k + 1));
    own[k] = {from, end, false};
    for (const int32_t* w = end; w != from;) {
      --w;
      if (writes.predicated[w - writes.at.data()] == 0) {
        own[k] = {w, end, true};
        break;
      }
    }
    from = end;
  }
  entry.assign(runs, {});
  std::vector<Writes> exits(runs);
  auto exit_of = [&](int32_t k) {
    Writes& exit = exits[k];
    exit.clear();
    if (!own[k].kills) exit = entry[k];
    exit.insert(exit.end(), own[k].first, own[k].end);
    SortUnique(exit);
  };
  // Exits must be ready before the first pass, as a backward edge reads the exit of a later run.
  for (int32_t k = 0; k < runs; ++k) exit_of(k);
  // Entry states only grow, so a pass that changes no size is the end.
  Writes merged;
  Writes joined;
  bool changed = true;
  // Take runs [0, 3), [3, 6) and [6, 8), an unpredicated write at 1, a predicated one at 4 and a
  // conditional jump from 5 to 3. The first pass gives runs 1 and 2 the entry {1, 4}; the second
  // changes nothing.
  while (changed) {
    changed = false;
    for (int32_t k = 0; k < runs; ++k) {
      const int32_t leader = runs_->Start(k);
      merged = entry[k];
      for (int32_t p : graph_->Predecessors(leader)) {
        // An edge from the leader to itself brings back only that instruction's own writes, which
        // its exit already holds; Before picks them up by asking each predecessor.
        if (p == leader) continue;
        const Writes& exit = exits[runs_->Of(p)];
        if (exit.empty()) continue;
        joined.clear();
        std::set_union(merged.begin(), merged.end(), exit.begin(), exit.end(),
                       std::back_inserter(joined));
        merged.swap(joined);
      }
      if (merged.size() == entry[k].size()) continue;
      entry[k] = merged;
      exit_of(k);
      changed = true;
    }
  }
  return entry;
}

bool ChunkAccesses::Reads(int kind, int32_t index, int32_t reg) const {
  KORVEX_CHECK(kind == kScalarRegister || kind == kPredicateRegister);
  KORVEX_CHECK(index >= 0 && index < size());
  const Collected& reads = collected_[WriteRole(kind) - 1];
  return std::find(reads.values.begin() + reads.begin[index],
                   reads.values.begin() + reads.begin[index + 1],
                   reg) != reads.values.begin() + reads.begin[index + 1];
}

// Solves liveness backward for one register, spreading it from runs that read before any kill to
// predecessors that neither read nor kill. live_at_end is part of the key because it changes the
// solution. As with EntryStates, the reference lasts only until a new key goes in.
const std::vector<uint8_t>& ChunkAccesses::LiveRuns(int kind, int32_t reg,
                                                    bool live_at_end) const {
  const auto [found, inserted] =
      live_runs_.try_emplace(Key(kind, reg, live_at_end ? 1 : 0));
  std::vector<uint8_t>& live = found->second;
  if (!inserted) return live;
  const Accesses& reads = ReadsOf(kind);
  const Accesses& writes = WritesOf(kind);
  const int32_t read_number = reads.numbers.Find(reg);
  const int32_t write_number = writes.numbers.Find(reg);
  const int32_t runs = runs_->count();
  live.assign(runs, 0);
  std::vector<uint8_t> transparent(runs, 0);
  std::vector<int32_t> pending;
  // Each run starts with a read (live), with an unpredicated write before
  // any read (dead), or with neither (live when live after its end).
  const int32_t* read = read_number < 0 ? nullptr : reads.First(read_number);
  const int32_t* write =
      write_number < 0 ? nullptr : writes.First(write_number);
  for (int32_t k = 0; k < runs; ++k) {
    const int32_t start = runs_->Start(k);
    const int32_t end = runs_->Start(k + 1);
    int32_t first_read = kNone;
    if (read != nullptr) {
      read = std::lower_bound(read, reads.End(read_number), start);
      if (read != reads.End(read_number) && *read < end) first_read = *read;
    }
    int32_t first_kill = kNone;
    if (write != nullptr) {
      write = std::lower_bound(write, writes.End(write_number), start);
      for (const int32_t* w = write; w != writes.End(write_number) && *w < end;
           ++w) {
        if (writes.predicated[w - writes.at.data()] == 0) {
          first_kill = *w;
          break;
        }
      }
    }
    // Equality counts as live: an instruction that reads and writes the register, say both at 7,
    // reads the old value first.
    if (first_read != kNone && first_read <= first_kill) {
      live[k] = 1;
      pending.push_back(k);
    } else if (first_kill == kNone) {
      transparent[k] = 1;
    }
  }
  // The end acts like a reader placed after the last run, so it matters here only if that run lets
  // the value through.
  if (live_at_end && runs > 0 && transparent[runs - 1] != 0) {
    live[runs - 1] = 1;
    pending.push_back(runs - 1);
  }
  while (!pending.empty()) {
    const int32_t k = pending.back();
    pending.pop_back();
    for (int32_t p : graph_->Predecessors(runs_->Start(k))) {
      const int32_t q = runs_->Of(p);
      // Runs that read or kill first are already settled, and marking a run before pushing it
      // admits it at most once, so loops in the graph end.
      if (transparent[q] == 0 || live[q] != 0) continue;
      live[q] = 1;
      pending.push_back(q);
    }
  }
  return live;
}

bool ChunkAccesses::LiveAfterRun(int kind, int32_t reg, int32_t run,
                                 bool live_at_end) const {
  const int32_t last = runs_->Start(run + 1) - 1;
  // A run ends where control may go elsewhere, so every successor of its
  // last instruction starts a run.
  const absl::Span<const int32_t> successors =
      graph_->SuccessorsInProgram(last);
  if (!successors.empty()) {
    const std::vector<uint8_t>& live = LiveRuns(kind, reg, live_at_end);
    for (int32_t successor : successors) {
      if (live[runs_->Of(successor)] != 0) return true;
    }
  }
  // live_at_end applies only to the run holding the final instruction; an earlier run without
  // successors leaves the register dead.
  return last == size() - 1 && live_at_end;
}

// Asks the cheap sources first and solves across runs last. The first read or unpredicated write
// met from index on decides.
bool ChunkAccesses::IsLiveBefore(int kind, int32_t index, int32_t reg,
                                 bool live_at_end) const {
  KORVEX_CHECK(index >= 0 && index <= size());
  if (index == size()) return live_at_end;
  KORVEX_CHECK(kind == kScalarRegister || kind == kPredicateRegister);
  // The instruction itself may settle it: a read makes the register live,
  // an unpredicated write without a read dead.
  const Collected& reads_here = collected_[WriteRole(kind) - 1];
  if (std::find(reads_here.values.begin() + reads_here.begin[index],
                reads_here.values.begin() + reads_here.begin[index + 1], reg) !=
      reads_here.values.begin() + reads_here.begin[index + 1]) {
    return true;
  }
  const Collected& writes_here = collected_[WriteRole(kind)];
  // The read test above must stay first: an instruction that does both needs the old value.
  if (!predicated(index) &&
      std::find(writes_here.values.begin() + writes_here.begin[index],
                writes_here.values.begin() + writes_here.begin[index + 1],
                reg) !=
          writes_here.values.begin() + writes_here.begin[index + 1]) {
    return false;
  }
  if (index == 0 && reg >= 0 && reg < kTracked) {
    // The first read or unpredicated write, when in the first run.
    const Tracked& tracked = tracked_[kind];
    const int32_t read = tracked.first_read[reg];
    const int32_t kill = tracked.first_kill[reg];
    const int32_t end = runs_->Start(1);
    // With run 0 ending at 10, a first read at 6 and a first kill at 4 give dead, both at 6 give
    // live, and a read at 12 without a kill leaves it to LiveAfterRun.
    if (read >= 0 && read < end && (kill < 0 || read <= kill)) return true;
    if (kill >= 0 && kill < end && (read < 0 || kill < read)) return false;
    if ((read < 0 || read >= end) && (kill < 0 || kill >= end)) {
      return LiveAfterRun(kind, reg, 0, live_at_end);
    }
  }
  const Accesses& reads = ReadsOf(kind);
  const Accesses& writes = WritesOf(kind);
  const int32_t run = runs_->Of(index);
  const int32_t end = runs_->Start(run + 1);
  int32_t first_read = kNone;
  const int32_t read_number = reads.numbers.Find(reg);
  if (read_number >= 0) {
    const int32_t* read = Seek(reads, read_number, index);
    if (read != reads.End(read_number) && *read < end) first_read = *read;
  }
  const int32_t write_number = writes.numbers.Find(reg);
  if (write_number >= 0) {
    // Only writes strictly before the first read matter. From 4 in run [4, 9), a predicated write
    // at 5 is passed over, and a read and a write both at 7 make the register live.
    for (const int32_t* w = Seek(writes, write_number, index);
         w != writes.End(write_number) && *w < end && *w < first_read; ++w) {
      if (writes.predicated[w - writes.at.data()] == 0) return false;
    }
  }
  if (first_read != kNone) return true;
  return LiveAfterRun(kind, reg, run, live_at_end);
}

// One successor that needs the value is enough. The instruction's own reads and writes play no
// part, unlike in IsLiveBefore, unless a jump to itself makes it its own successor.
bool ChunkAccesses::IsLiveAt(int kind, int32_t index, int32_t reg,
                             bool live_at_end) const {
  KORVEX_CHECK(index >= 0 && index < size());
  for (int32_t successor : graph_->SuccessorsInProgram(index)) {
    if (IsLiveBefore(kind, successor, reg, live_at_end)) return true;
  }
  return index == size() - 1 && live_at_end;
}

}  // namespace korvex::program
