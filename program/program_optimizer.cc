/*
 * Runs the program passes over a span of chunks, editing them in place. The constructor settles
 * the merge limits from the chip, and the options pick the one stage at which launches are merged
 * and launches and watchers hoisted. OptimizePrograms does that work first, then walks the chunks
 * backwards through the enabled scalar passes, carrying the registers and descriptor fields live
 * at each chunk's start to the chunk before it.
 */
#include "program/program_optimizer.h"

#include <set>
#include <utility>

#include "isa/chip_config_value.h"
#include "program/constant_propagation.h"
#include "program/copy_propagation.h"
#include "program/dead_slot_elimination.h"
#include "program/dma_launch_hoister.h"
#include "program/dma_launch_merger.h"
#include "program/resource_kind.h"
#include "program/sync_watcher_hoister.h"
#include "tiles/instructions/instruction_liveness.h"

namespace korvex::program {

// Each limit tests whether its field is present, not whether it is non-zero, so an explicit 0 is
// kept. Only an absent field falls back to ChipConfigValue.
ProgramOptimizer::ProgramOptimizer(const CompilerOptions& options,
                                   const ChipConfig& chip)
    : options_(options),
      dma_merge_limit_(chip.features().has_max_dma_transfer_bytes()
                           ? chip.features().max_dma_transfer_bytes()
                           : isa::ChipConfigValue(chip)),
      kind3_dma_merge_limit_(
          chip.features().has_max_output_dma_transfer_bytes()
              ? chip.features().max_output_dma_transfer_bytes()
              : isa::ChipConfigValue(chip)),
      kind3_merge_enabled_(chip.host_interface().outfeed_sync_may_split()) {}

int32_t ProgramOptimizer::ExpectedStage() const {
  const ProgramOptimizationOptions& optimization =
      options_.program_optimization();
  // Generation wins when both options are set, so merging and hoisting are not requested again at
  // encoding.
  if (optimization.optimize_when_generating()) return kAtCodeGeneration;
  if (optimization.optimize_when_encoding()) return kAtProgramEncoding;
  return kNoOptimization;
}

bool ProgramOptimizer::ChangesChunks(int32_t requested_stage) const {
  return (requested_stage != kNoOptimization &&
          requested_stage == ExpectedStage()) ||
         options_.program_pass_1() || options_.program_pass_2() ||
         options_.program_pass_3();
}

void ProgramOptimizer::OptimizePrograms(
    absl::Span<std::vector<isa::InstructionProto>> chunks,
    int32_t requested_stage) const {
  // Nothing to do at all: the passes below would only analyse and drop.
  if (!ChangesChunks(requested_stage)) return;
  // A call made only for the scalar passes hands kNoOptimization to the merger and hoisters.
  const int32_t stage =
      requested_stage == ExpectedStage() ? requested_stage : kNoOptimization;
  const bool constants = options_.program_pass_1();
  const bool copies = options_.program_pass_2();
  const bool dead_slots = options_.program_pass_3();

  DmaLaunchMerger(chunks, dma_merge_limit_, kind3_dma_merge_limit_,
                  kind3_merge_enabled_, stage)
      .Run();
  DmaLaunchHoister(chunks, stage);
  SyncWatcherHoister(chunks, stage);
  if (!constants && !copies && !dead_slots) return;

  // What the chunks after the current one read before writing.
  std::set<int32_t> live_scalar;
  std::set<int32_t> live_predicate;
  std::set<int32_t> live_descriptor;
  // Last chunk first, because dead-slot elimination must know what later chunks still read.
  // Nothing is live after the last chunk, so the sets start empty.
  for (int32_t k = static_cast<int32_t>(chunks.size()) - 1; k >= 0; --k) {
    std::vector<isa::InstructionProto>* chunk = &chunks[k];
    if (constants) ConstantPropagation{chunk};
    if (copies) CopyPropagation{chunk};
    if (dead_slots) {
      DeadSlotElimination(chunk, live_scalar, live_predicate, live_descriptor);
    }
    // An empty chunk reads and writes nothing, so the live sets pass through it unchanged.
    if (chunk->empty()) continue;
    // Computed after the passes, so reads they removed no longer keep earlier writes alive.
    // Predicates come before scalars here, unlike in DeadSlotElimination; the sets share one type,
    // so the compiler would accept a swap.
    const tiles::InstructionLiveness liveness(*chunk, live_predicate,
                                              live_scalar, live_descriptor);
    live_scalar = liveness.LiveAt(kScalarRegister, 0);
    live_predicate = liveness.LiveAt(kPredicateRegister, 0);
    live_descriptor = liveness.LiveAt(kDescriptorField, 0);
  }
}

}  // namespace korvex::program
