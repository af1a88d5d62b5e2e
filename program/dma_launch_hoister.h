#ifndef KORVEX_PROGRAM_DMA_LAUNCH_HOISTER_H_
#define KORVEX_PROGRAM_DMA_LAUNCH_HOISTER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "program/instruction_hoister.h"
#include "program/program_analysis.h"
#include "program/program_location.h"

namespace korvex::program {

// Copies each DMA launch sequence of kinds 1 and 2 (its descriptor stores,
// the computations they need and the launch) to just after the earliest
// sync-flag operation since the previous launch (of its kind in mode 2, of
// any kind in mode 1) where it computes the same transfer, so that the
// transfer starts sooner; the launch at the old place is disabled and its
// stores stay. Construction runs the pass; mode 0 does nothing.
class DmaLaunchHoister : public InstructionHoister {
 public:
  DmaLaunchHoister(ChunkSpan chunks, int32_t mode);

 private:
  std::vector<HoistCandidate> CollectCandidates() override;
  std::optional<ProgramLocation> FindTarget(
      const HoistCandidate& candidate) override;
  void Apply(const HoistPlanEntry& entry) override;

  bool TargetAllowed(const DmaLaunchRecord& record,
                     const ProgramLocation& target) const;
  bool BaseUnaffected(const DmaLaunchRecord& record,
                      const ProgramLocation& target, int field) const;

  std::unique_ptr<ProgramAnalysis> analysis_;
  std::array<std::set<ProgramLocation>, 8> launches_by_kind_;
  absl::flat_hash_map<ProgramLocation, const DmaLaunchRecord*> records_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_DMA_LAUNCH_HOISTER_H_
