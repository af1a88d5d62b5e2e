/*
 * Moves work to earlier points of a program's chunks while every location stays in the numbering
 * the chunks had at construction. The constructor indexes sync-flag operations and branches in
 * that numbering; Run then plans, has the derived pass apply the plan entry by entry, and rewrites
 * branch offsets last. The insertion counts tie these steps together: InsertAfter records them,
 * and MapToCurrent turns them into current positions for Apply and FixBranches. Within a chunk,
 * insertions must go from the end towards the start, an order that Plan produces and InsertAfter
 * enforces.
 */
#include "program/instruction_hoister.h"

#include <iterator>
#include <utility>

#include "isa/instruction_flow_graph.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::program {

// insertions_ gets one empty map per chunk even in mode 0, so MapToCurrent then returns locations
// unchanged.
InstructionHoister::InstructionHoister(ChunkSpan chunks, int32_t mode)
    : chunks_(chunks), mode_(mode), insertions_(chunks.size()) {
  // Switched off, the pass looks at nothing.
  if (mode == 0) return;
  flow_graphs_ = isa::MakeInstructionFlowGraphs(chunks);
  for (int32_t c = 0; c < static_cast<int32_t>(chunks.size()); ++c) {
    for (int32_t i = 0; i < static_cast<int32_t>(chunks[c].size()); ++i) {
      const isa::InstructionProto& instruction = chunks[c][i];
      if (instruction.has_sync_flag_operation()) {
        sync_operations_.insert({c, i});
      }
      // Only the location is kept. FixBranches reads the offset from the instruction itself, where
      // it still has its initial value.
      if (instruction.has_jump() || instruction.has_loop()) {
        branches_.push_back({c, i});
      }
    }
  }
}

// The steps call pure virtual methods, which is why the base constructor cannot start the run
// itself.
void InstructionHoister::Run() {
  if (mode_ == 0) return;
  Plan();
  for (const HoistPlanEntry& entry : plan_) Apply(entry);
  FixBranches();
}

void InstructionHoister::Plan() {
  // Per chunk: target index -> the first candidate that chose it.
  std::vector<std::map<int32_t, HoistPlanEntry>> by_target(chunks_.size());
  for (const HoistCandidate& candidate : CollectCandidates()) {
    const isa::InstructionProto& instruction =
        InstructionAt(chunks_, candidate.location);
    const std::optional<ProgramLocation> target = FindTarget(candidate);
    if (!target.has_value()) continue;
    // insert leaves an existing entry alone, so a later candidate with the same target is dropped.
    // If candidates 2 and 1 are listed in that order and both aim at 0, only 2 is hoisted.
    by_target[target->chunk_index].insert(
        {target->inst_index, {candidate.location, *target}});
    KORVEX_VLOG(8) << "Hoist " << instruction.name() << " to "
                   << ToString(*target);
  }
  // Later targets first, so that no insertion moves a point still to come.
  for (auto chunk = by_target.rbegin(); chunk != by_target.rend(); ++chunk) {
    for (auto entry = chunk->rbegin(); entry != chunk->rend(); ++entry) {
      plan_.push_back(entry->second);
    }
  }
}

// An insertion shifts only what lies behind its point. The first value in the map is the chunk's
// total, and lower_bound finds the count inserted at or after this instruction, which did not move
// it; the difference went in before it. With counts {3: 3, 7: 2}, index 5 becomes 5 + 3 - 2 = 6,
// index 3 stays 3, and index 8, past the last point, becomes 11.
ProgramLocation InstructionHoister::MapToCurrent(
    const ProgramLocation& initial) const {
  KORVEX_CHECK(initial.chunk_index >= 0 &&
               initial.chunk_index < static_cast<int32_t>(insertions_.size()));
  const std::map<int32_t, int32_t>& inserted = insertions_[initial.chunk_index];
  const int32_t total = inserted.empty() ? 0 : inserted.begin()->second;
  auto after_it = inserted.lower_bound(initial.inst_index);
  const int32_t after = after_it == inserted.end() ? 0 : after_it->second;
  return {initial.chunk_index, initial.inst_index + total - after};
}

void InstructionHoister::InsertAfter(
    std::vector<isa::InstructionProto> instructions,
    const ProgramLocation& initial) {
  KORVEX_CHECK(initial.chunk_index >= 0 &&
               initial.chunk_index < static_cast<int32_t>(chunks_.size()));
  std::map<int32_t, int32_t>& inserted = insertions_[initial.chunk_index];
  Chunk& chunk = chunks_[initial.chunk_index];
  // The first key is the earliest point used so far. A point behind it would no longer match its
  // position in the chunk, and the totals stored at earlier keys would miss the new instructions.
  // The same point may be used again.
  if (!inserted.empty() && inserted.begin()->first < initial.inst_index) {
    Fatal("Hoisting inserts before an earlier insertion point of " +
          ToString(initial));
  }
  KORVEX_CHECK(initial.inst_index >= 0 &&
               initial.inst_index < static_cast<int32_t>(chunk.size()));
  const int32_t later = inserted.empty() ? 0 : inserted.begin()->second;
  const int32_t count = static_cast<int32_t>(instructions.size());
  // The initial index is still the current one, since all earlier insertions sit behind it. A
  // second insertion at the same point lands in front of the first.
  chunk.insert(chunk.begin() + initial.inst_index + 1,
               std::make_move_iterator(instructions.begin()),
               std::make_move_iterator(instructions.end()));
  // A running total: this batch plus all that went in at this point or later. When the point
  // repeats, `later` already includes the old count, so overwriting loses nothing.
  inserted[initial.inst_index] = count + later;
}

void InstructionHoister::FixBranches() {
  for (const ProgramLocation& branch : branches_) {
    const int32_t j = MapToCurrent(branch).inst_index;
    isa::InstructionProto& instruction = chunks_[branch.chunk_index][j];
    if (instruction.has_loop()) {
      isa::LoopProto& loop = *instruction.mutable_loop();
      // The last body instruction is mapped, not the one behind it, so code inserted right after
      // the body stays outside the loop. For a loop at 1 with length 3 the end is 4; three
      // insertions after 2 and three after 4 move it to 7, and the length becomes 6.
      const int32_t end = branch.inst_index + loop.body_length();
      loop.set_body_length(MapToCurrent({branch.chunk_index, end}).inst_index -
                           j);
    } else if (instruction.has_jump()) {
      isa::JumpProto& jump = *instruction.mutable_jump();
      // The arithmetic below takes the target as an offset from the jump itself.
      KORVEX_CHECK(jump.relative() && jump.mode() == 0);
      // The jump follows its target instruction, so it passes over code inserted just in front of
      // that target.
      const int32_t target = branch.inst_index + jump.target();
      jump.set_target(MapToCurrent({branch.chunk_index, target}).inst_index -
                      j);
    } else {
      // Reached when the mapped position holds neither kind, as can happen if Apply changes a
      // chunk's length other than through InsertAfter.
      Fatal("Hoisting lost the branch at " + ToString(branch));
    }
  }
}

bool InstructionHoister::ControlFlowCrossesRange(
    const ProgramLocation& from, const ProgramLocation& to) const {
  // The qualifier is needed: the bare name would find this member, which hides the free function.
  return program::ControlFlowCrossesRange(chunks_, flow_graphs_, from, to);
}

bool InstructionHoister::AnyGlobalSyncTokenInRange(
    const ProgramLocation& from, const ProgramLocation& to,
    absl::FunctionRef<bool(const isa::GlobalSyncTokenProto&)> predicate) const {
  return program::AnyGlobalSyncTokenInRange(chunks_, from, to, predicate);
}

bool InstructionHoister::AnySyncFlagOperationInRange(
    const ProgramLocation& from, const ProgramLocation& to,
    absl::FunctionRef<bool(const ProgramLocation&)> predicate) const {
  return AnyFullSyncFlagOperationInRange(chunks_, from, to, predicate);
}

std::vector<ProgramLocation> InstructionHoister::SyncFlagOperationsInRange(
    const ProgramLocation& from, const ProgramLocation& to) const {
  // For a reversed stretch the two bounds below could come out in the wrong order and form an
  // invalid iterator range.
  if (to < from) return {};
  return std::vector<ProgramLocation>(sync_operations_.lower_bound(from),
                                      sync_operations_.upper_bound(to));
}

std::optional<ProgramLocation> InstructionHoister::FindFirstTarget(
    const ProgramLocation& from, const ProgramLocation& to,
    absl::FunctionRef<bool(const ProgramLocation&)> predicate) const {
  // A reversed stretch needs no check here, as the first location found already lies past `to`.
  for (auto it = sync_operations_.lower_bound(from);
       it != sync_operations_.end() && *it <= to; ++it) {
    if (predicate(*it)) return *it;
  }
  return std::nullopt;
}

std::optional<ProgramLocation> InstructionHoister::PreviousInSet(
    const std::set<ProgramLocation>& set, const ProgramLocation& location) {
  // lower_bound gives the first member not below the location, so the one before it is strictly
  // below, even when the location is itself a member. The begin() test also covers an empty set.
  auto it = set.lower_bound(location);
  if (it == set.begin()) return std::nullopt;
  return *std::prev(it);
}

}  // namespace korvex::program
