#ifndef KORVEX_PROGRAM_PROGRAM_PLANS_H_
#define KORVEX_PROGRAM_PROGRAM_PLANS_H_

// The plans of one program's instructions (program/instruction_plan.h),
// made once for every replay of the ordering checker. A program with
// instructions whose tiles a register picks is replayed once per tile
// (and once more per tile where registers are shifts of one one-hot):
// only those instructions' plans differ between replays, so each has one
// plan per tile beside the shared ones.

#include <cstdint>
#include <utility>
#include <vector>

#include "program/instruction_plan.h"
#include "program/program_location.h"
#include "program/register_picked_tiles.h"

namespace korvex::program {

class ProgramPlans {
 public:
  // Planned on up to `most_threads` threads (0: as many as the machine has
  // cores); the plans are the same however many plan them.
  ProgramPlans(ConstChunkSpan chunks, const PlanGeometry& geometry,
               int64_t most_threads = 0);
  ~ProgramPlans();
  ProgramPlans(const ProgramPlans&) = delete;
  ProgramPlans& operator=(const ProgramPlans&) = delete;

  // The chunk and index of each instruction, in program order.
  const std::vector<std::pair<int32_t, int32_t>>& locations() const {
    return locations_;
  }
  // Whether a register picks the tiles of some instruction.
  bool tiles_from_register() const { return !picked_.empty(); }

  // Every instruction's plan, in program order; those whose tiles a
  // register picks run on `tile` alone (on every tile when -1). With
  // `shifted`, those whose register is a one-hot shifted left run that
  // many tiles after `tile`, which must leave them on the grid.
  std::vector<const InstructionPlan*> OnTile(int32_t tile,
                                             bool shifted = false) const;
  // The largest shift of a picking register; 0 when none is known.
  int32_t widest_shift() const { return widest_shift_; }
  // Whether two instructions may run on one tile: false only for two
  // whose registers pick different tiles.
  bool MayShareTile(const ProgramLocation& a, const ProgramLocation& b) const;

 private:
  std::vector<std::pair<int32_t, int32_t>> locations_;
  std::vector<InstructionPlan> plans_;
  // The instructions whose tiles a register picks, and their plans on
  // each tile: on_tile_[tile][k] is picked_[k]'s.
  std::vector<int32_t> picked_;
  // What each picked_[k]'s register is known to pick.
  std::vector<PickedTiles> picks_;
  int32_t widest_shift_ = 0;
  std::vector<std::vector<InstructionPlan>> on_tile_;
  // The threads that planned, and that free the plans.
  int64_t threads_ = 1;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_PROGRAM_PLANS_H_
