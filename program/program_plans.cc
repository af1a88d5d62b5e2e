#include "program/program_plans.h"

namespace korvex::program {

ProgramPlans::ProgramPlans(ConstChunkSpan chunks,
                           const PlanGeometry& geometry) {
  for (int32_t c = 0; c < static_cast<int32_t>(chunks.size()); ++c) {
    for (int32_t i = 0; i < static_cast<int32_t>(chunks[c].size()); ++i) {
      locations_.push_back({c, i});
    }
  }
  plans_.reserve(locations_.size());
  for (const auto& [chunk, index] : locations_) {
    plans_.push_back(PlanInstruction(chunks[chunk][index], geometry));
    if (plans_.back().tiles_from_register) {
      picked_.push_back(static_cast<int32_t>(plans_.size()) - 1);
    }
  }
  // What a tile is sent does not hang on the tiles a receive runs on, so
  // one table serves every tile a register picks.
  const ReceivedLineWidths widths = ReceivedLineWidthsOf(plans_);
  if (!picked_.empty()) {
    on_tile_.resize(geometry.tiles);
    for (int32_t tile = 0; tile < geometry.tiles; ++tile) {
      for (const int32_t i : picked_) {
        InstructionPlan& plan = on_tile_[tile].emplace_back(plans_[i]);
        plan.tiles = {tile};
        WidenReceivedLines(plan, widths, geometry);
      }
    }
  }
  for (InstructionPlan& plan : plans_) {
    WidenReceivedLines(plan, widths, geometry);
  }
}

std::vector<const InstructionPlan*> ProgramPlans::OnTile(int32_t tile) const {
  std::vector<const InstructionPlan*> plans;
  plans.reserve(plans_.size());
  for (const InstructionPlan& plan : plans_) plans.push_back(&plan);
  if (tile >= 0 && tile < static_cast<int32_t>(on_tile_.size())) {
    for (size_t k = 0; k < picked_.size(); ++k) {
      plans[picked_[k]] = &on_tile_[tile][k];
    }
  }
  return plans;
}

}  // namespace korvex::program
