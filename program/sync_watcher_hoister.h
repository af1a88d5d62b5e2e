#ifndef KORVEX_PROGRAM_SYNC_WATCHER_HOISTER_H_
#define KORVEX_PROGRAM_SYNC_WATCHER_HOISTER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "program/instruction_hoister.h"
#include "program/program_location.h"

namespace korvex::program {

// Moves each sync watcher up to just after the last full sync-flag
// operation it has to follow (since the previous watcher of its group),
// unless a global sync token in between concerns it; an empty bundle takes
// its old place. Construction runs the pass; mode 0 does nothing.
class SyncWatcherHoister : public InstructionHoister {
 public:
  SyncWatcherHoister(ChunkSpan chunks, int32_t mode);

 private:
  std::vector<HoistCandidate> CollectCandidates() override;
  std::optional<ProgramLocation> FindTarget(
      const HoistCandidate& candidate) override;
  void Apply(const HoistPlanEntry& entry) override;

  bool TargetAllowed(const ProgramLocation& watcher, int32_t group,
                     const ProgramLocation& bound,
                     const ProgramLocation& target) const;
  bool TokenConcernsWatcher(const isa::SyncWatcherProto& watcher, int32_t group,
                            const isa::GlobalSyncTokenProto& token) const;

  // Watcher locations by group; only groups 1 and 2 are used.
  std::array<std::set<ProgramLocation>, 8> watchers_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_SYNC_WATCHER_HOISTER_H_
