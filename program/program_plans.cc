#include "program/program_plans.h"

#include <algorithm>
#include <map>
#include <memory>

namespace korvex::program {

ProgramPlans::ProgramPlans(ConstChunkSpan chunks,
                           const PlanGeometry& geometry) {
  for (int32_t c = 0; c < static_cast<int32_t>(chunks.size()); ++c) {
    for (int32_t i = 0; i < static_cast<int32_t>(chunks[c].size()); ++i) {
      locations_.push_back({c, i});
    }
  }
  plans_.reserve(locations_.size());
  std::map<int32_t, std::unique_ptr<RegisterDefinitions>> definitions;
  for (const auto& [chunk, index] : locations_) {
    plans_.push_back(PlanInstruction(chunks[chunk][index], geometry));
    if (plans_.back().tiles_from_register) {
      picked_.push_back(static_cast<int32_t>(plans_.size()) - 1);
      std::unique_ptr<RegisterDefinitions>& chunk_definitions =
          definitions[chunk];
      if (chunk_definitions == nullptr) {
        chunk_definitions =
            std::make_unique<RegisterDefinitions>(chunks[chunk]);
      }
      picks_.push_back(
          PickedTilesOf(chunks[chunk], chunk, *chunk_definitions, index));
      widest_shift_ = std::max(widest_shift_, picks_.back().shift);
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

std::vector<const InstructionPlan*> ProgramPlans::OnTile(int32_t tile,
                                                         bool shifted) const {
  std::vector<const InstructionPlan*> plans;
  plans.reserve(plans_.size());
  for (const InstructionPlan& plan : plans_) plans.push_back(&plan);
  const int32_t tiles = static_cast<int32_t>(on_tile_.size());
  if (tile >= 0 && tile < tiles) {
    for (size_t k = 0; k < picked_.size(); ++k) {
      const int32_t on = shifted ? tile + picks_[k].shift : tile;
      if (on < tiles) plans[picked_[k]] = &on_tile_[on][k];
    }
  }
  return plans;
}

bool ProgramPlans::MayShareTile(const ProgramLocation& a,
                                const ProgramLocation& b) const {
  const auto pick = [&](const ProgramLocation& at) -> const PickedTiles* {
    for (size_t k = 0; k < picked_.size(); ++k) {
      const auto& [chunk, index] = locations_[picked_[k]];
      if (chunk == at.chunk_index && index == at.inst_index) return &picks_[k];
    }
    return nullptr;
  };
  const PickedTiles* first = pick(a);
  const PickedTiles* second = pick(b);
  return first == nullptr || second == nullptr ||
         program::MayShareTile(*first, *second);
}

}  // namespace korvex::program
