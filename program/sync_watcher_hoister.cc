/*
 * Works out how far up each sync watcher can move and rewrites the program accordingly. The
 * constructor files watcher locations by group and then calls Run, so watchers_ is complete before
 * a search reads it. FindTarget takes the previous watcher of the same group as its lower bound
 * and lets TargetAllowed judge single locations. Apply then edits the chunks.
 */
#include "program/sync_watcher_hoister.h"

#include <utility>

#include "program/empty_bundle.h"
#include "support/check.h"

namespace korvex::program {
namespace {

// An index outside the list counts as unset, so a mask shorter than the id asked for reads as
// false.
bool EntrySet(const google::protobuf::RepeatedField<bool>& list,
              int32_t index) {
  return index >= 0 && index < list.size() && list.Get(index);
}

}  // namespace

SyncWatcherHoister::SyncWatcherHoister(ChunkSpan chunks, int32_t mode)
    : InstructionHoister(chunks, mode) {
  if (mode == 0) return;
  for (int32_t c = 0; c < static_cast<int32_t>(chunks.size()); ++c) {
    for (int32_t i = 0; i < static_cast<int32_t>(chunks[c].size()); ++i) {
      if (!chunks[c][i].has_sync_watcher()) continue;
      const isa::SyncWatcherProto& watcher = chunks[c][i].sync_watcher();
      // An unset queue would read as its default and be filed under a group silently, so it is
      // fatal.
      if (!watcher.has_queue()) {
        Fatal("Sync watcher without its group at " + ToString({c, i}));
      }
      // Queue 1 is group 1; any other value, such as 0, is group 2.
      watchers_[watcher.queue() == 1 ? 1 : 2].insert({c, i});
    }
  }
  // Called here rather than in the base constructor, where neither watchers_ nor this class's
  // overrides would be available yet.
  Run();
}

std::vector<HoistCandidate> SyncWatcherHoister::CollectCandidates() {
  std::vector<HoistCandidate> candidates;
  for (int32_t group : {1, 2}) {
    for (const ProgramLocation& watcher : watchers_[group]) {
      candidates.push_back({watcher, group});
    }
  }
  return candidates;
}

std::optional<ProgramLocation> SyncWatcherHoister::FindTarget(
    const HoistCandidate& candidate) {
  const std::optional<ProgramLocation> bound =
      PreviousInSet(watchers_[candidate.kind], candidate.location);
  // The first watcher of a group has no lower bound and stays where it is.
  if (!bound.has_value()) return std::nullopt;
  return FindFirstTarget(*bound, candidate.location,
                         [&](const ProgramLocation& target) {
                           return TargetAllowed(candidate.location,
                                                candidate.kind, *bound, target);
                         });
}

bool SyncWatcherHoister::TargetAllowed(const ProgramLocation& watcher,
                                       int32_t group,
                                       const ProgramLocation& bound,
                                       const ProgramLocation& target) const {
  if (!(target < watcher) || ControlFlowCrossesRange(target, watcher)) {
    return false;
  }
  // Some full sync-flag operation since the previous watcher must reach the
  // target straight, and none may follow it before the watcher.
  if (!AnySyncFlagOperationInRange(
          bound, target, [&](const ProgramLocation& operation) {
            return !ControlFlowCrossesRange(bound, operation) &&
                   !ControlFlowCrossesRange(operation, target);
          })) {
    return false;
  }
  // Starting one past the target lets an operation on the target itself stand, since the watcher
  // is inserted after it.
  const std::optional<ProgramLocation> next = NextLocation(chunks(), target);
  if (!next.has_value()) {
    Fatal("Sync watcher target " + ToString(target) + " ends the program");
  }
  if (AnySyncFlagOperationInRange(
          *next, watcher, [](const ProgramLocation&) { return true; })) {
    return false;
  }
  const isa::SyncWatcherProto& proto =
      InstructionAt(chunks(), watcher).sync_watcher();
  return !AnyGlobalSyncTokenInRange(
      target, watcher, [&](const isa::GlobalSyncTokenProto& token) {
        return TokenConcernsWatcher(proto, group, token);
      });
}

bool SyncWatcherHoister::TokenConcernsWatcher(
    const isa::SyncWatcherProto& watcher, int32_t group,
    const isa::GlobalSyncTokenProto& token) const {
  // Group 1 uses mask entry 0, group 2 entry 1.
  const int32_t group_bit = group == 1 ? 0 : 1;
  if (EntrySet(token.mode_mask(), group_bit)) return true;
  // The ids the watcher waits on: its group bit when its traversal has an
  // enabled producer, and the global counters of its flag list.
  std::vector<int32_t> ids;
  for (const isa::TtuConfigPart6Proto& producer :
       watcher.traversal().sync_producers()) {
    if (producer.enabled()) {
      ids.push_back(group_bit);
      break;
    }
  }
  for (const isa::SyncFlagConfigProto& config : watcher.watch_sync_flags()) {
    if (config.flag().flag_case() == isa::SyncFlagUpdateProto::kGlobalCounter) {
      ids.push_back(config.flag().global_counter());
    }
  }
  // For example, a group 2 watcher with an enabled producer and a wait on global counter 5 has ids
  // 1 and 5, so a token resetting counter 5 concerns it.
  for (int32_t id : ids) {
    if (EntrySet(token.counter_reset_mask(), id)) return true;
  }
  return false;
}

void SyncWatcherHoister::Apply(const HoistPlanEntry& entry) {
  isa::InstructionProto& watcher =
      MutableInstructionAt(chunks(), MapToCurrent(entry.candidate));
  if (!watcher.has_sync_watcher()) {
    Fatal("Sync watcher hoisting lost the watcher at " +
          ToString(entry.candidate));
  }
  // Copy first: the reference names the very slot that the empty bundle overwrites. Insertion
  // comes last because it may shift instructions under that reference.
  std::vector<isa::InstructionProto> moved = {watcher};
  watcher = EmptyScalarBundle();
  InsertAfter(std::move(moved), entry.target);
}

}  // namespace korvex::program
