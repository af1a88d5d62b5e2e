#ifndef KORVEX_PROGRAM_DMA_LAUNCH_MERGER_H_
#define KORVEX_PROGRAM_DMA_LAUNCH_MERGER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "program/program_analysis.h"
#include "program/program_instruction_table.h"
#include "program/program_location.h"

namespace korvex::program {

// Joins consecutive DMA launches of one kind whose address ranges touch
// (the first ends where the second starts, both from the same base) into
// one launch of the summed length: the first launch's length immediate
// grows and the second launch is disabled. The second launch's stores stay;
// dead-slot elimination removes the ones nothing reads any more. Kinds 4 to
// 7 are never merged, kind 3 only when the chip allows it.
//
// Stage 0 does nothing (and analyses nothing); at stage 1 (program
// encoding) only launches of one chunk merge, and a launch of another kind
// between two launches stops the search.
class DmaLaunchMerger {
 public:
  DmaLaunchMerger(ChunkSpan chunks, int64_t dma_merge_limit,
                  int64_t kind3_dma_merge_limit, bool kind3_merge_enabled,
                  int32_t stage);

  void Run();

  // The current length of a launch; fatal for a launch without a known
  // length or merged away.
  int32_t LaunchLength(const DmaLaunchRecord& launch) const;

 private:
  enum LengthState { kUnchanged = 0, kLengthChanged = 1, kMergedAway = 2 };
  struct Length {
    LengthState state = kUnchanged;
    int32_t length = 0;
  };

  void MergeKind(int32_t kind,
                 const std::vector<const DmaLaunchRecord*>& launches);
  bool IsCandidate(const DmaLaunchRecord& launch, int32_t kind) const;
  bool CanAdjustLength(const DmaLaunchRecord& launch) const;
  bool CanMergeLaunches(const DmaLaunchRecord& a,
                        const DmaLaunchRecord& b) const;
  void MergeLaunches(const DmaLaunchRecord& a, const DmaLaunchRecord& b);
  bool LengthKnown(const DmaLaunchRecord& launch) const;

  absl::flat_hash_map<const DmaLaunchRecord*, Length> lengths_;
  ChunkSpan chunks_;
  int64_t dma_merge_limit_;
  int64_t kind3_dma_merge_limit_;
  bool kind3_merge_enabled_;
  int32_t stage_;
  std::unique_ptr<ProgramAnalysis> analysis_;
  std::vector<std::unique_ptr<ProgramInstructionTable>> tables_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_DMA_LAUNCH_MERGER_H_
