/*
 * Builds the fence and token instructions that order work between tiles, data movements and the
 * scalar core, and keeps the context's SyncFlags mirror in step with them. Fences go through
 * EmitFenceOnTiles and most tokens through AppendToken; the Build functions only fill an
 * instruction handed to them. Wait values are read from the mirror or recounted from instructions
 * already in the programs, so an operation has to read them before it zeroes the counters
 * concerned. Larger steps such as EmitLayerBarrier and EmitGlobalSyncBarrier chain these pieces,
 * and their order is part of what they guarantee.
 */
#include "codegen/core/fences.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "codegen/core/programs.h"
#include "loops/nests/ttu_config_loops.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// These two are left out of full fences and settled by SyncGlobalPipelines, each together with its
// global counter: 17 with 5, 18 with 6.
constexpr int32_t kGlobalPipelineA = 17;
constexpr int32_t kGlobalPipelineB = 18;
// Token conditions: bits 2 and 3 always, bit 4 to wait for the accesses.
constexpr uint32_t kTokenConditions = 12;
constexpr uint32_t kWaitCondition = 16;
// Pipelines 3 to 10: the data movements.
constexpr uint32_t kDataPipelines = 2040;
// Pipelines 1, 2, 6, 7, 8 and 9.
constexpr uint32_t kGeneralPathPipelines = 966;

// The check keeps the shift defined, since shifting a 32-bit value by 32 or more, or by a negative
// count, is undefined.
uint32_t Bit(int32_t index) {
  KORVEX_CHECK(index >= 0 && index < 32);
  return 1u << index;
}

// Sized by grid_tile_count(), whereas EmitFence sizes its set by tile_count(); the two counts are
// separate and should not be swapped.
TileIdSet AllTiles(const ModelCodeGenerator& context) {
  return TileIdSet(context.grid_tile_count(), true);
}

// The global counter that mirrors a global pipeline.
int32_t MirrorCounter(int32_t pipeline) {
  // Anything other than 17 maps to counter 6, so callers must pass only 17 or 18.
  return pipeline == kGlobalPipelineA ? 5 : 6;
}

// Appends a token filled by the emitter; nothing is appended on failure.
absl::Status AppendToken(ModelCodeGenerator& context, uint32_t mask,
                         int32_t value3, uint32_t conditions,
                         absl::Span<const SyncFlagAccess> accesses,
                         const TileIdSet& first, const TileIdSet& second,
                         uint32_t value4, std::optional<bool> preempt) {
  // A wait too far beyond what the scalar core has seen passes nearer
  // first (SyncFlags::ScalarCoreStagesBefore).
  const std::vector<SyncFlagAccess> stages =
      context.sync_flags().ScalarCoreStagesBefore(accesses);
  // The stage token resets nothing and names no tiles; it carries the same conditions as the real
  // token but waits for the nearer values.
  isa::InstructionProto stage;
  if (!stages.empty() && !context.instruction_emitter()
                              .GlobalSyncToken("", 0, 0, conditions, stages, {},
                                               {}, 0, std::nullopt, stage)
                              .ok()) {
    return CompilerInternalError();
  }
  // Both tokens are built before either is appended, so a failure here does not leave a lone stage
  // token in the program.
  isa::InstructionProto token;
  if (!context.instruction_emitter()
           .GlobalSyncToken("", mask, value3, conditions, accesses, first,
                            second, value4, preempt, token)
           .ok()) {
    return CompilerInternalError();
  }
  if (!stages.empty()) context.current_program().push_back(std::move(stage));
  context.current_program().push_back(std::move(token));
  // The waits are noted before the reset because the token waits on the values its counters hold
  // before it sets them to value3.
  context.sync_flags().NoteScalarCoreWaits(accesses);
  context.sync_flags().NoteScalarCoreSet(mask, static_cast<uint32_t>(value3));
  return absl::OkStatus();
}

}  // namespace

// The full width is a case of its own because 1u << 32 is undefined. A count of 0 gives 0, 4 gives
// 15 and 32 gives all ones.
uint32_t AllBitsMask(int32_t count) {
  KORVEX_CHECK(count >= 0 && count <= 32);
  return count == 32 ? ~0u : (1u << count) - 1;
}

// Appends one fence but zeroes no mirrored counters: a caller that passes pipelines must do that
// itself once this succeeds, as EmitFullFence and EmitDataFenceAndReset do. The only thing
// reported to the mirror here is that all tiles have drained.
absl::Status EmitFenceOnTiles(ModelCodeGenerator& context,
                              const TileIdSet& tiles, uint32_t pipeline_mask,
                              int32_t value3, uint32_t global_pipelines,
                              int32_t value7, bool flag8, bool clearing) {
  const ChipConfig& config = context.config();
  emit::FenceSettings fence;
  // The caller's pipeline mask lands in flag_mask. The field called pipeline_mask covers the
  // tile's sync wait units instead, and is always full here.
  fence.flag_mask = pipeline_mask;
  fence.flag_bank_mask = AllBitsMask(config.tile_config().threads_per_tile());
  fence.pipeline_bank_mask = fence.flag_bank_mask;
  fence.flag_value = value3;
  fence.global_pipelines = global_pipelines;
  fence.token_value = value7;
  fence.pipeline_mask = AllBitsMask(config.tile_config().sync_wait_units());
  fence.fence_bit_a = flag8;
  fence.fence_bit_b = false;
  fence.clear_modes = clearing;
  isa::InstructionProto instruction;
  if (!context.instruction_emitter().Fence("", fence, instruction).ok()) {
    return CompilerInternalError();
  }
  // One enable is written for each tile of the grid. A set shorter than the grid leaves the
  // remaining tiles off, and the size test keeps the index within the set.
  for (int32_t id = 0; id < context.grid_tile_count(); ++id) {
    instruction.add_tile_enables(id < static_cast<int32_t>(tiles.size()) &&
                                 tiles[id]);
  }
  context.current_program().push_back(std::move(instruction));
  // The fence waits for every wait unit of the tiles it runs on.
  if (static_cast<int32_t>(tiles.size()) >= context.tile_count() &&
      std::all_of(tiles.begin(), tiles.begin() + context.tile_count(),
                  [](bool on) { return on; })) {
    // Reached only when the first tile_count() entries are all on; a fence on fewer tiles proves
    // nothing about the others. The size test before all_of keeps its end iterator inside the set.
    context.sync_flags().NoteAllTilesDrained();
  }
  return absl::OkStatus();
}

absl::Status EmitFence(ModelCodeGenerator& context, uint32_t pipeline_mask,
                       int32_t value3, uint32_t global_pipelines,
                       int32_t value7, bool flag8, bool clearing) {
  return EmitFenceOnTiles(context, TileIdSet(context.tile_count(), true),
                          pipeline_mask, value3, global_pipelines, value7,
                          flag8, clearing);
}

// With an empty pipeline mask no counter is reset, so the mirrored tile counters need no change
// afterwards.
absl::Status EmitWaitUnitsFence(ModelCodeGenerator& context, bool clearing) {
  return EmitFence(context, 0, 0, 0, 0, /*flag8=*/true, clearing);
}

absl::Status EmitFullFence(ModelCodeGenerator& context, bool flag8) {
  // With 19 flags per tile, for example, the mask starts as 524287 and loses bits 17 and 18
  // (393216), which leaves 131071.
  const uint32_t pipelines =
      AllBitsMask(context.config().sync_flags().sync_flags_per_tile()) &
      ~(Bit(kGlobalPipelineA) | Bit(kGlobalPipelineB));
  if (!EmitFence(context, pipelines, 0, 0, 0, flag8, true).ok()) {
    return CompilerInternalError();
  }
  // Done only once the fence is in the program, so a failed fence leaves the mirrored counters at
  // their old values.
  context.sync_flags().ResetTileCounters();
  return absl::OkStatus();
}

// Here pipeline_mask really goes to the fence's pipeline_mask and flag_mask stays 0, the reverse
// of EmitFenceOnTiles. The fence therefore drains pipelines without resetting their sync counters,
// and the mirror is left alone.
absl::Status BuildFenceOnAllTiles(ModelCodeGenerator& context,
                                  uint32_t pipeline_mask,
                                  isa::InstructionProto& instruction) {
  const uint32_t sub_units =
      AllBitsMask(context.config().tile_config().threads_per_tile());
  emit::FenceSettings fence;
  fence.flag_mask = 0;
  fence.flag_bank_mask = sub_units;
  fence.pipeline_mask = pipeline_mask;
  fence.pipeline_bank_mask = sub_units;
  fence.fence_bit_a = true;
  fence.clear_modes = true;
  KORVEX_RETURN_IF_ERROR(
      context.instruction_emitter().Fence("", fence, instruction));
  for (int32_t t = 0; t < context.grid_tile_count(); ++t) {
    instruction.add_tile_enables(true);
  }
  return absl::OkStatus();
}

// The token has no reset mask, no conditions and no accesses; it only names every grid tile in
// both sets, with value 1. No mirrored counter moves.
absl::Status BuildGlobalSyncOnAllTiles(ModelCodeGenerator& context,
                                       isa::InstructionProto& instruction) {
  const emit::TileSet every_tile(context.grid_tile_count(), true);
  return context.instruction_emitter().GlobalSyncToken(
      "", 0, 0, 0, {}, every_tile, every_tile, 1, std::nullopt, instruction);
}

absl::Status EmitFenceAndGlobalSyncOnAllTiles(ModelCodeGenerator& context,
                                              uint32_t also_drained) {
  // The extra pipelines are or-ed in: 0 keeps 966, while 8 (pipeline 3) gives 974. The instruction
  // is appended as the call's argument, before it is filled, so the builder writes directly into
  // the program.
  KORVEX_RETURN_IF_ERROR(
      BuildFenceOnAllTiles(context, kGeneralPathPipelines | also_drained,
                           AppendInstructionToCurrentProgram(context)));
  return BuildGlobalSyncOnAllTiles(context,
                                   AppendInstructionToCurrentProgram(context));
}

// The full fence skips pipelines 17 and 18, so the second step has to cover them. When both are
// idle that step adds nothing and the barrier is a single fence.
absl::Status EmitLayerBarrier(ModelCodeGenerator& context) {
  if (!EmitFullFence(context, false).ok() ||
      !SyncGlobalPipelines(context, {kGlobalPipelineA, kGlobalPipelineB})
           .ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

// Gathers the busy pipelines and settles them with one shared barrier; with none busy, no
// instruction is emitted.
absl::Status SyncGlobalPipelines(ModelCodeGenerator& context,
                                 absl::Span<const int32_t> pipelines) {
  const tiles::SyncFlags& flags = context.sync_flags();
  const tiles::TileCounterTable& counters = flags.tile_counters();
  std::vector<int32_t> busy_pipelines;
  std::vector<int32_t> busy_counters;
  for (int32_t pipeline : pipelines) {
    const int32_t counter = MirrorCounter(pipeline);
    // Both places must be checked. UpdateScalarCoreSync can advance the tile counters of a
    // pipeline while its global counter stays at 0, so the global counter alone could make a busy
    // pipeline look idle.
    bool busy = flags.global_counters().at(counter) != 0;
    for (int32_t row = 0; row < counters.rows() && !busy; ++row) {
      for (int32_t column = 0; column < counters.columns() && !busy; ++column) {
        busy = counters.At(pipeline, row, column, 0) != 0;
      }
    }
    if (!busy) continue;
    busy_pipelines.push_back(pipeline);
    busy_counters.push_back(counter);
  }
  if (busy_pipelines.empty()) return absl::OkStatus();
  if (!EmitGlobalSyncBarrier(context, busy_counters, busy_pipelines).ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

namespace {

// The rows the parameter infeeds have sent.
constexpr int32_t kParameterRowsSent = 3;

// Whether an infeed since the last token that reset global counter
// `counter` waits for it.
bool InfeedWaitsFor(const ModelCodeGenerator& context, int32_t counter) {
  // Walks from the newest instruction backwards across all programs, so an infeed in an earlier
  // program still counts. Whichever comes first decides: a token that resets the counter gives
  // false, an enabled wait on it gives true.
  const std::vector<Program>& programs = context.programs();
  for (auto program = programs.rbegin(); program != programs.rend();
       ++program) {
    for (auto it = program->rbegin(); it != program->rend(); ++it) {
      if (it->has_global_sync_token()) {
        const isa::GlobalSyncTokenProto& token = it->global_sync_token();
        // The size test comes first because a token may carry fewer mask entries than the
        // counter's index, and such a token does not reset it.
        if (token.counter_reset_mask_size() > counter &&
            token.counter_reset_mask(counter)) {
          return false;
        }
      }
      if (!it->has_infeed()) continue;
      for (const isa::SyncFlagConfigProto& wait :
           it->infeed().sync_flag_configs()) {
        if (wait.enabled() && wait.flag().has_global_counter() &&
            static_cast<int32_t>(wait.flag().global_counter()) == counter) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

// Emits token, fence and closing token in that order. The first token waits and resets the global
// counters, the fence then clears the per-tile side, and the last token joins all tiles again.
// Each group of mirrored counters is zeroed right after the instruction that resets it, so a later
// failure leaves the mirror matching what was emitted.
absl::Status EmitGlobalSyncBarrier(ModelCodeGenerator& context,
                                   absl::Span<const int32_t> counters,
                                   absl::Span<const int32_t> pipelines) {
  tiles::SyncFlags& flags = context.sync_flags();
  std::vector<SyncFlagAccess> accesses;
  uint32_t counter_mask = 0;
  bool infeeds_wait = false;
  for (int32_t counter : counters) {
    SyncFlagAccess& access = accesses.emplace_back();
    access.counter = counter;
    access.kind = 0;
    // Read before ZeroGlobalCounters below; afterwards the mirror would say 0 and the token would
    // wait for nothing.
    access.first_value =
        static_cast<int32_t>(flags.global_counters().at(counter));
    access.second_value = 1;
    counter_mask |= Bit(counter);
    infeeds_wait = infeeds_wait || InfeedWaitsFor(context, counter);
  }
  if (infeeds_wait) {
    // A parameter infeed checks its space counter before every row: were
    // the counter zeroed while it still had rows to send, it would wait
    // forever. The token first waits for every row sent; its conditions
    // are encoded in the order of their counters.
    SyncFlagAccess sent;
    // Counter 3 is only waited for. It is not added to counter_mask, so the token leaves its value
    // in place.
    sent.counter = kParameterRowsSent;
    sent.kind = 0;
    sent.first_value =
        static_cast<int32_t>(flags.global_counters().at(kParameterRowsSent));
    sent.second_value = 1;
    // lower_bound needs the accesses already sorted, so callers must list their counters in
    // ascending order. Counters 5 and 6 become 3, 5, 6.
    accesses.insert(
        std::lower_bound(accesses.begin(), accesses.end(), sent,
                         [](const SyncFlagAccess& a, const SyncFlagAccess& b) {
                           return a.counter < b.counter;
                         }),
        sent);
  }
  const TileIdSet all = AllTiles(context);
  if (!EmitGlobalSyncToken(context, counter_mask, 0, false, accesses, all, {},
                           0)
           .ok()) {
    return CompilerInternalError();
  }
  flags.ZeroGlobalCounters(counter_mask);

  uint32_t pipeline_mask = 0;
  for (int32_t pipeline : pipelines) pipeline_mask |= Bit(pipeline);
  if (!EmitFence(context, pipeline_mask, 0, 0, 0, true, true).ok()) {
    return CompilerInternalError();
  }
  flags.ZeroTileCounters(pipeline_mask);
  if (!EmitGlobalSyncToken(context, 0, 0, false, {}, all, all, 1).ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

// Conditions come to 12, or 28 with the wait bit. Callers that pass a mask bring the mirrored
// global counters to zero themselves.
absl::Status EmitGlobalSyncToken(ModelCodeGenerator& context, uint32_t mask,
                                 int32_t value3, bool condition,
                                 absl::Span<const SyncFlagAccess> accesses,
                                 const TileIdSet& first,
                                 const TileIdSet& second, uint32_t value4) {
  return AppendToken(context, mask, value3,
                     kTokenConditions + (condition ? kWaitCondition : 0),
                     accesses, first, second, value4, std::nullopt);
}

absl::Status EmitGlobalSyncReset(ModelCodeGenerator& context, bool reset) {
  uint32_t mask = 0;
  if (reset) {
    // Counters 5 and 6 are kept because they pair with pipelines 17 and 18, and
    // EmitGlobalSyncBarrier clears both sides together. With 7 counters the mask is 127 without
    // 96, which is 31.
    mask =
        AllBitsMask(context.config().sync_flags().global_sync_counter_count()) &
        ~(Bit(5) | Bit(6));
    context.sync_flags().ResetCounters();
  }
  return EmitGlobalSyncToken(context, mask, 0, false, {}, {}, {}, 0);
}

namespace {

// The rows counter 2 counts.
constexpr int32_t kHostRowsTaken = 2;

}  // namespace

// Recomputes from the instructions themselves the value counter 2 will reach once the infeeds in
// the first `end` programs have taken their rows.
std::optional<SyncFlagAccess> HostRowsTakenWait(
    const ModelCodeGenerator& context, size_t end) {
  // Back to the token that last reset counter 2, counting the rows the
  // activation infeeds take off the host queue since.
  int64_t taken = 0;
  // The counter restarts at the token's reset value, which need not be 0, so that value is added
  // to the rows. If no reset is found, counting runs back to the first program from 0.
  uint32_t base = 0;
  bool found = false;
  const std::vector<Program>& programs = context.programs();
  KORVEX_CHECK(end <= programs.size());
  // Stepping back `end` from rend() lands on program end - 1, so programs from `end` on are
  // ignored. With `end` 0 the loop does not run and the result is empty.
  for (auto program = programs.rend() - static_cast<ptrdiff_t>(end);
       program != programs.rend() && !found; ++program) {
    for (auto it = program->rbegin(); it != program->rend(); ++it) {
      if (it->has_global_sync_token()) {
        const isa::GlobalSyncTokenProto& token = it->global_sync_token();
        if (token.counter_reset_mask_size() > kHostRowsTaken &&
            token.counter_reset_mask(kHostRowsTaken)) {
          base = static_cast<uint32_t>(token.counter_reset_value());
          found = true;
          break;
        }
      }
      if (it->has_infeed() && it->infeed().infeed_type().has_narrow_memory()) {
        // The rows count on the traversal's last enabled producer.
        const isa::TtuConfigProto& rows = it->infeed().traversal();
        // Scans from the last slot down and stops at the first enabled producer, so the signals of
        // earlier producers are not added to the rows.
        for (int slot = rows.sync_producers_size() - 1; slot >= 0; --slot) {
          if (!rows.sync_producers(slot).enabled()) continue;
          taken += tiles::ProducerSignals(rows, slot);
          break;
        }
      }
    }
  }
  if (taken == 0) return std::nullopt;
  SyncFlagAccess all_taken;
  all_taken.counter = kHostRowsTaken;
  all_taken.kind = 0;
  // The sum wraps as the hardware counter does. With a mask of 255, a base of 250 and 10 rows
  // taken, the wait is for 260 & 255 = 4.
  all_taken.first_value =
      static_cast<int32_t>((base + static_cast<uint64_t>(taken)) &
                           context.sync_flags().global_mask());
  all_taken.loop_attribute = tiles::kOutsideLoopPosition;
  return all_taken;
}

absl::Status WaitForHostRowsTaken(ModelCodeGenerator& context) {
  const std::optional<SyncFlagAccess> all_taken =
      HostRowsTakenWait(context, context.programs().size());
  if (!all_taken.has_value()) return absl::OkStatus();
  return EmitGlobalSyncTokenWaits(context, {&*all_taken, 1});
}

// The wait must come before the reset token: HostRowsTakenWait stops its backward walk at a token
// that resets counter 2, so after it the earlier rows would no longer be seen.
absl::Status EmitSyncCounterReset(ModelCodeGenerator& context) {
  KORVEX_RETURN_IF_ERROR(WaitForHostRowsTaken(context));
  context.sync_flags().ZeroGlobalCounters(Bit(2) | Bit(0));
  return EmitGlobalSyncToken(context, Bit(0) | Bit(2), 0, false, {}, {}, {}, 0);
}

absl::Status EmitGlobalSyncTokenAndResetCounters(ModelCodeGenerator& context) {
  // Counters 1 and 3 advance together in CountTransferIncrements and are reset together here, with
  // mask 10; the mirror follows only if the token was emitted.
  const uint32_t mask = Bit(1) | Bit(3);
  const absl::Status status =
      EmitGlobalSyncToken(context, mask, 0, false, {}, {}, {}, 0);
  if (status.ok()) context.sync_flags().ZeroGlobalCounters(mask);
  return status;
}

// Uses the wait condition alone, without the usual 12, and an empty reset mask, so the counters
// waited on keep their values.
absl::Status EmitGlobalSyncTokenWaits(
    ModelCodeGenerator& context, absl::Span<const SyncFlagAccess> accesses) {
  return AppendToken(context, 0, 0, kWaitCondition, accesses, {}, {}, 0,
                     std::nullopt);
}

// Unlike EmitGlobalSyncTokenWaits, this puts no nearer stage tokens in front and notes no waits in
// the mirror.
absl::Status BuildGlobalSyncTokenWaits(
    ModelCodeGenerator& context, absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& token) {
  if (!context.instruction_emitter()
           .GlobalSyncToken("", 0, 0, kWaitCondition, accesses, {}, {}, 0,
                            std::nullopt, token)
           .ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

absl::Status EmitDataFenceAndReset(ModelCodeGenerator& context) {
  if (!EmitFence(context, kDataPipelines, 0, 0, 0, false, true).ok()) {
    return CompilerInternalError();
  }
  context.sync_flags().ZeroTileCounters(kDataPipelines);
  return absl::OkStatus();
}

// The two counters must move by the same amount; the running total is touched only while counting
// is enabled.
void CountTransferIncrements(ModelCodeGenerator& context, int32_t n) {
  context.sync_flags().AdvanceGlobal(1, n);
  context.sync_flags().AdvanceGlobal(3, n);
  if (context.counting_enabled()) context.counted_increments() += n;
}

absl::Status UpdateScalarCoreSync(ModelCodeGenerator& context, int32_t mode,
                                  bool global, const TileCoord& producer,
                                  const std::vector<bool>& participants,
                                  int32_t delta, int32_t& id_counter) {
  const int32_t pipeline = global ? kGlobalPipelineB : kGlobalPipelineA;
  const int32_t counter = global ? 6 : 5;
  tiles::SyncFlags& flags = context.sync_flags();
  if (mode == 1) {
    flags.Advance(pipeline, delta);
    flags.AdvanceGlobal(counter, delta);
    return absl::OkStatus();
  }
  if (mode != 0) return absl::OkStatus();

  const isa::IdManager& ids = context.id_manager();
  const int32_t columns = ids.columns();
  const int32_t tiles = context.grid_tile_count();
  auto takes_part = [&](int32_t id) {
    return id < static_cast<int32_t>(participants.size()) && participants[id];
  };
  // The entry just past the last grid tile stands for the scalar core. It is tested before any
  // counter moves, so this error leaves the mirror unchanged.
  if (takes_part(tiles)) {
    return absl::InternalError("Scalar core is not expected to be consumer");
  }
  tiles::TileCounterTable& table = flags.mutable_tile_counters();
  auto add = [&](int32_t id, int32_t value) {
    // Ids run row by row: with 4 columns, id 6 is row 1, column 2. The addition is done unsigned
    // so that it wraps without signed overflow, then is cut to the tile counter's width.
    int32_t& entry = table.At(pipeline, id / columns, id % columns, 0);
    entry = static_cast<int32_t>(
        (static_cast<uint32_t>(entry) + static_cast<uint32_t>(value)) &
        flags.tile_mask());
  };
  bool all = true;
  for (int32_t id = 0; id < tiles; ++id) {
    if (takes_part(id)) {
      add(id, delta);
    } else {
      all = false;
    }
  }
  // On chips with the tile mesh the send shares virtual channels with the
  // scalar core's later infeeds: they wait on counter C, so the scalar core
  // needs the increment even when every tile takes part.
  if (all && context.tile_count() > 1 &&
      !context.config().interconnect().mesh_enabled()) {
    // Only tile counters have moved on this path; the global counter stays where it was and no
    // instruction is filed.
    return absl::OkStatus();
  }

  // The producer does the increment itself when it takes part. Otherwise its nearest participating
  // predecessor does, looked up in a copy sized to the grid plus a cleared scalar core entry.
  int32_t incrementer = producer.first * columns + producer.second;
  if (!takes_part(incrementer)) {
    std::vector<bool> set = participants;
    set.resize(tiles + 1, false);
    incrementer = ids.NearestSetPredecessor(incrementer, set);
  }
  const TileCoord tile(incrementer / columns, incrementer % columns);
  isa::InstructionProto increment;
  // The count passed already includes delta but not the step of 1 made below. A tile at 3 with a
  // delta of 2 passes 5, and its mirrored counter then moves on to 6.
  if (!context.instruction_emitter()
           .IncrementGlobalSyncCount(
               pipeline, table.At(pipeline, tile.first, tile.second, 0),
               increment)
           .ok()) {
    return CompilerInternalError();
  }
  context.instruction_groups().Add(id_counter, {tile, 0}, increment);
  ++id_counter;
  // This step covers every tile, participants or not, and matches the single increment of the
  // global counter.
  flags.Advance(pipeline, 1);
  flags.AdvanceGlobal(counter, 1);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
