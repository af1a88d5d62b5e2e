#include "program/program_plans.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "support/parallel_work.h"

namespace korvex::program {
namespace {

// A plan reads nothing but its instruction and the chip, and a long
// program's planning on one thread costs about a fifth of its replay, all
// of it before the replay can start: such a program is planned on as many
// threads as the machine has cores, each taking the next instruction. One at a
// time, as a few movements of tens of thousands of steps take most of it (taken
// together by one thread, they would hold up the rest); a few dozen
// instructions a thread at least, as most take microseconds and a thread
// costs tens of them to start.
constexpr int64_t kInstructionsPerThread = 32;
constexpr int64_t kBatch = 1;

// No limit but the instructions: RunOnThreads takes no more threads than
// the machine has cores.
int64_t ThreadsFor(int64_t count, int64_t most_threads) {
  const int64_t wanted =
      (count + kInstructionsPerThread - 1) / kInstructionsPerThread;
  return most_threads > 0 ? std::min(most_threads, wanted) : wanted;
}

void PlanEvery(ConstChunkSpan chunks,
               const std::vector<std::pair<int32_t, int32_t>>& locations,
               const PlanGeometry& geometry, int64_t threads,
               std::vector<InstructionPlan>& plans) {
  plans.resize(locations.size());
  RunOnThreads(static_cast<int64_t>(locations.size()), threads, kBatch,
               [&](int64_t i) {
                 const auto& [chunk, index] = locations[i];
                 plans[i] = PlanInstruction(chunks[chunk][index], geometry);
               });
}

}  // namespace

ProgramPlans::ProgramPlans(ConstChunkSpan chunks, const PlanGeometry& geometry,
                           int64_t most_threads) {
  for (int32_t c = 0; c < static_cast<int32_t>(chunks.size()); ++c) {
    for (int32_t i = 0; i < static_cast<int32_t>(chunks[c].size()); ++i) {
      locations_.push_back({c, i});
    }
  }
  threads_ = ThreadsFor(static_cast<int64_t>(locations_.size()), most_threads);
  PlanEvery(chunks, locations_, geometry, threads_, plans_);
  std::map<int32_t, std::unique_ptr<RegisterDefinitions>> definitions;
  for (int32_t i = 0; i < static_cast<int32_t>(locations_.size()); ++i) {
    const auto& [chunk, index] = locations_[i];
    if (plans_[i].tiles_from_register) {
      picked_.push_back(i);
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

ProgramPlans::~ProgramPlans() {
  // A long program's plans hold hundreds of thousands of steps and
  // accesses, each read to be freed: freed on as many threads as made
  // them.
  RunOnThreads(static_cast<int64_t>(plans_.size()), threads_, kBatch,
               [&](int64_t i) { plans_[i] = InstructionPlan(); });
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
