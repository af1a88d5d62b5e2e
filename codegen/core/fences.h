#ifndef KORVEX_CODEGEN_CORE_FENCES_H_
#define KORVEX_CODEGEN_CORE_FENCES_H_

// Fences, layer barriers, global sync tokens, the scalar core's token
// protocol on pipelines 17 and 18, and the preemption sequence, emitted
// into the context's current program. Every operation moves the context's
// mirror of the sync counters as the hardware will: fences zero the
// per-tile counters of the pipelines they cover, tokens zero the global
// counters they consume, the scalar-core protocol and the transfer count
// add. A step that fails leaves the mirror as it was before the step.
//
// Pipelines 0 .. 5.8 - 1 run per tile; 17 and 18 are the global ones,
// left out of a full fence and mirrored by global counters 5 and 6. Global
// counters 1 and 3 count transfer increments together.
//
// Failures of the emitter are INTERNAL "Compiler internal error." unless
// an operation says otherwise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "codegen/core/model_code_generator.h"
#include "emit/instruction_emitter.h"
#include "loops/sync/sync_flag_access.h"

namespace korvex::codegen {

using tiles::SyncFlagAccess;

// One bit per tile id (row x columns + column).
using TileIdSet = std::vector<bool>;

// The mask of bits 0 to count - 1 (count up to 32).
uint32_t AllBitsMask(int32_t count);

// A fence on the tiles of the set: the pipelines of `pipeline_mask` on
// every sub-unit, the global pipelines of `global_pipelines` (bits 17 and
// 18), values 3 and 7, flag 8 and the mode-clearing flag.
absl::Status EmitFenceOnTiles(ModelCodeGenerator& context,
                              const TileIdSet& tiles, uint32_t pipeline_mask,
                              int32_t value3, uint32_t global_pipelines,
                              int32_t value7, bool flag8, bool clearing);
// EmitFenceOnTiles on every tile.
absl::Status EmitFence(ModelCodeGenerator& context, uint32_t pipeline_mask,
                       int32_t value3, uint32_t global_pipelines,
                       int32_t value7, bool flag8, bool clearing);
// The fence that holds the next instruction until every wait unit has
// released what it waits for: no pipeline of its own, every sub-unit,
// flag 8 set, the mode-clearing flag as given; on every tile.
absl::Status EmitWaitUnitsFence(ModelCodeGenerator& context, bool clearing);
// Every pipeline but 17 and 18, on every tile; their counters drop to 0.
absl::Status EmitFullFence(ModelCodeGenerator& context, bool flag8);
// A full fence, then the global pipelines settled.
absl::Status EmitLayerBarrier(ModelCodeGenerator& context);
// For each listed global pipeline (17 or 18) whose counters are not all 0:
// one barrier over it and its global counter (5 or 6).
absl::Status SyncGlobalPipelines(ModelCodeGenerator& context,
                                 absl::Span<const int32_t> pipelines);
// A token that waits for the global counters at their mirrored values and
// zeroes them, a fence on the pipelines, and a closing token over every
// tile.
absl::Status EmitGlobalSyncBarrier(ModelCodeGenerator& context,
                                   absl::Span<const int32_t> counters,
                                   absl::Span<const int32_t> pipelines);
// A token resetting the counters of `mask` to value 3, with conditions 12
// (plus 16 with `condition`), the accesses, the two tile sets and value 4.
absl::Status EmitGlobalSyncToken(ModelCodeGenerator& context, uint32_t mask,
                                 int32_t value3, bool condition,
                                 absl::Span<const SyncFlagAccess> accesses,
                                 const TileIdSet& first,
                                 const TileIdSet& second, uint32_t value4);
// With `reset`, zeroes every global counter but 5 and 6 and a token
// consumes them; without it, a token that consumes none.
absl::Status EmitGlobalSyncReset(ModelCodeGenerator& context, bool reset);
// Zeroes global counters 0 and 2, which a token consumes.
// Before counters 0 and 2 start again: a token that waits until the
// activation infeeds have taken every row the host queue brought since
// counter 2 was last reset, lest the next rows land on rows still to be
// sent. Nothing when none were taken.
absl::Status WaitForHostRowsTaken(ModelCodeGenerator& context);
// That token's wait as it stands after programs [0, `end`); none when the
// infeeds there took no row since the reset.
std::optional<SyncFlagAccess> HostRowsTakenWait(
    const ModelCodeGenerator& context, size_t end);
absl::Status EmitSyncCounterReset(ModelCodeGenerator& context);
// A token consuming global counters 1 and 3, which then drop to 0.
absl::Status EmitGlobalSyncTokenAndResetCounters(ModelCodeGenerator& context);
// A token that only waits for the (global) accesses.
absl::Status EmitGlobalSyncTokenWaits(
    ModelCodeGenerator& context, absl::Span<const SyncFlagAccess> accesses);
// The same token, built into `token` rather than appended.
absl::Status BuildGlobalSyncTokenWaits(
    ModelCodeGenerator& context, absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& token);
// A fence on pipelines 3 to 10 (the data movements), whose counters drop
// to 0.
absl::Status EmitDataFenceAndReset(ModelCodeGenerator& context);

// A fence on every sub-unit of every tile over the general-path pipelines
// (1, 2, 6, 7, 8 and 9) and those of `also_drained`, then a token over all
// tiles: what came before on those pipelines has finished everywhere before
// anything after starts. Two instructions on success; the emitter's
// failures are returned unchanged (the fence's empty instruction then stays
// in the program).
absl::Status EmitFenceAndGlobalSyncOnAllTiles(ModelCodeGenerator& context,
                                              uint32_t also_drained = 0);
// Its two instructions built into `instruction` rather than appended: the
// fence over the pipelines of `pipeline_mask`, and the token.
absl::Status BuildFenceOnAllTiles(ModelCodeGenerator& context,
                                  uint32_t pipeline_mask,
                                  isa::InstructionProto& instruction);
absl::Status BuildGlobalSyncOnAllTiles(ModelCodeGenerator& context,
                                       isa::InstructionProto& instruction);

// Global counters 1 and 3 advance by `n`, and so does the running count
// while counting is on.
void CountTransferIncrements(ModelCodeGenerator& context, int32_t n);

// The scalar core's token protocol on pipeline 17 (18 with `global`),
// mirrored by global counter 5 (6). Mode 1: every tile's counter and the
// global counter advance by `delta`. Mode 0: the participating tiles'
// counters advance by `delta`; unless every tile of a grid of several
// takes part (on chips without the tile mesh, where no later infeed shares
// the send's channels), the participant nearest before the producer in
// ring order increments the global sync count (an instruction filed in the
// context's groups under `id_counter`, which then advances) and every
// tile's counter and the global counter advance by 1. INTERNAL "Scalar
// core is not expected to be consumer" when the scalar core is a
// participant. Other modes do nothing.
absl::Status UpdateScalarCoreSync(ModelCodeGenerator& context, int32_t mode,
                                  bool global, const TileCoord& producer,
                                  const std::vector<bool>& participants,
                                  int32_t delta, int32_t& id_counter);

// A preemption point before layer `layer_index`: barriers around saving the
// wide-memory rows live there into each tile's context buffer, a full fence,
// the preempting token and the channel subscriptions, and restoring the
// rows. The copies' failures are returned unchanged.
absl::Status EmitPreemption(ModelCodeGenerator& context, int32_t layer_index);
// The same with the live wide rows [begin, end) given, sorted and disjoint.
absl::Status EmitPreemption(
    ModelCodeGenerator& context, int32_t layer_index,
    const std::vector<std::pair<int32_t, int32_t>>& live_wide_ranges);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_FENCES_H_
