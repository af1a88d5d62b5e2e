#ifndef KORVEX_PROGRAM_INSTRUCTION_HOISTER_H_
#define KORVEX_PROGRAM_INSTRUCTION_HOISTER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "absl/functional/function_ref.h"
#include "isa/instruction.pb.h"
#include "program/program_location.h"
#include "program/program_ranges.h"

// The frame of the passes that move scalar-core work to an earlier point of
// a program so that it overlaps with what runs before it. A hoister plans
// every move on the unchanged chunks (candidates and their targets, found
// by the derived pass), then applies the moves from the end of the program
// backwards, and finally repairs the relative offsets of jumps and loops.
// Locations stay those of the chunks as they were at construction ("initial
// locations"); MapToCurrent says where such an instruction is now.

namespace korvex::program {

struct HoistCandidate {
  ProgramLocation location;
  int32_t kind = 0;
};

struct HoistPlanEntry {
  ProgramLocation candidate;
  ProgramLocation target;
};

class InstructionHoister {
 public:
  virtual ~InstructionHoister() = default;

 protected:
  // Mode 0 switches the pass off (and nothing is analysed); the chunks are
  // edited in place.
  InstructionHoister(ChunkSpan chunks, int32_t mode);

  // Plans, applies and repairs the branches; nothing in mode 0. Derived
  // constructors call it once their own members are built.
  void Run();

  virtual std::vector<HoistCandidate> CollectCandidates() = 0;
  // Where to move a candidate: the instruction after which it goes.
  virtual std::optional<ProgramLocation> FindTarget(
      const HoistCandidate& candidate) = 0;
  virtual void Apply(const HoistPlanEntry& entry) = 0;

  // Where the instruction at an initial location is now.
  ProgramLocation MapToCurrent(const ProgramLocation& initial) const;
  // Inserts the instructions right after the initial location. Insertions
  // into one chunk must come from its end towards its start (fatal
  // otherwise).
  void InsertAfter(std::vector<isa::InstructionProto> instructions,
                   const ProgramLocation& initial);

  // Questions about the unchanged chunks, for planning; `from` and `to`
  // are both included.
  bool ControlFlowCrossesRange(const ProgramLocation& from,
                               const ProgramLocation& to) const;
  bool AnyGlobalSyncTokenInRange(
      const ProgramLocation& from, const ProgramLocation& to,
      absl::FunctionRef<bool(const isa::GlobalSyncTokenProto&)> predicate)
      const;
  bool AnySyncFlagOperationInRange(
      const ProgramLocation& from, const ProgramLocation& to,
      absl::FunctionRef<bool(const ProgramLocation&)> predicate) const;
  // The sync-flag operations of the stretch, in order.
  std::vector<ProgramLocation> SyncFlagOperationsInRange(
      const ProgramLocation& from, const ProgramLocation& to) const;
  // The first sync-flag operation of the stretch where `predicate` holds.
  std::optional<ProgramLocation> FindFirstTarget(
      const ProgramLocation& from, const ProgramLocation& to,
      absl::FunctionRef<bool(const ProgramLocation&)> predicate) const;
  // The largest member below `location`.
  static std::optional<ProgramLocation> PreviousInSet(
      const std::set<ProgramLocation>& set, const ProgramLocation& location);

  ChunkSpan chunks() const { return chunks_; }
  int32_t mode() const { return mode_; }
  const FlowGraphs& flow_graphs() const { return flow_graphs_; }

 private:
  void Plan();
  void FixBranches();

  ChunkSpan chunks_;
  int32_t mode_;
  FlowGraphs flow_graphs_;
  std::set<ProgramLocation> sync_operations_;
  std::vector<ProgramLocation> branches_;
  // Per chunk: initial index k -> the instructions inserted after initial
  // instructions k or later.
  std::vector<std::map<int32_t, int32_t>> insertions_;
  std::vector<HoistPlanEntry> plan_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_INSTRUCTION_HOISTER_H_
