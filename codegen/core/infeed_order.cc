#include "codegen/core/infeed_order.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "loops/nests/ttu_config_loops.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/movement_graphs/move_classification.h"

namespace korvex::codegen {
namespace {

// The counters the infeeds signal: activation rows taken off the host
// queue (2), parameter rows sent (3), scalar-memory rows sent (4).
constexpr std::array<int32_t, 3> kInfeedCounters = {2, 3, 4};

// The signals the infeed's traversal gives, on its last producer.
int64_t InfeedSignals(const isa::InfeedProto& infeed) {
  const isa::TtuConfigProto& rows = infeed.traversal();
  for (int slot = rows.sync_producers_size() - 1; slot >= 0; --slot) {
    if (rows.sync_producers(slot).enabled()) {
      return tiles::ProducerSignals(rows, slot);
    }
  }
  return 0;
}

// The receive queues a send feeds: ring channel c of tile t is entry
// c x tiles + t. Over virtual channels both entries of each listed tile.
std::vector<bool> Queues(const google::protobuf::RepeatedField<bool>& enables,
                         std::optional<int32_t> channel, int32_t tiles) {
  std::vector<bool> queues(2 * tiles, false);
  for (int32_t t = 0; t < tiles && t < enables.size(); ++t) {
    if (!enables.Get(t)) continue;
    for (int32_t c = 0; c < 2; ++c) {
      if (!channel.has_value() || *channel == c) queues[c * tiles + t] = true;
    }
  }
  return queues;
}

std::vector<bool> InfeedQueues(const isa::InfeedProto& infeed, int32_t tiles) {
  if (infeed.has_channel_targets()) {
    return Queues(infeed.channel_targets().tile_enables(), std::nullopt, tiles);
  }
  return Queues(infeed.ring_targets().tile_enables(),
                static_cast<int32_t>(infeed.ring_flag()) & 1, tiles);
}

bool Overlap(const std::vector<bool>& a, const std::vector<bool>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] && b[i]) return true;
  }
  return false;
}

bool AllSet(const google::protobuf::RepeatedField<bool>& bits, int32_t count) {
  if (bits.size() < count) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!bits.Get(i)) return false;
  }
  return true;
}

// A fence on every tile that waits for all of its pipelines, the ring
// receives' among them, and zeroes no flag.
bool DrainsEveryTile(const isa::InstructionProto& instruction, int32_t tiles) {
  if (!instruction.has_sync_flag_operation()) return false;
  const isa::SyncFlagOperationProto& fence = instruction.sync_flag_operation();
  return AllSet(instruction.tile_enables(), tiles) &&
         AllSet(fence.pipeline_mask(), fence.pipeline_mask_size()) &&
         fence.pipeline_mask_size() > 0 &&
         std::find(fence.flag_mask().begin(), fence.flag_mask().end(), true) ==
             fence.flag_mask().end();
}

// A token that holds the scalar core until every tile has reached it.
bool TokenWaitsForEveryTile(const isa::InstructionProto& instruction,
                            int32_t tiles) {
  return instruction.has_global_sync_token() &&
         AllSet(instruction.global_sync_token().tile_mask_a(), tiles);
}

// Where the infeed counters stand along the programs: the value the
// infeeds so far bring each to, the value a token last waited for or
// reset it to, and the queues the infeeds since then feed.
class InfeedCounters {
 public:
  InfeedCounters(uint32_t mask, int32_t tiles) : mask_(mask), tiles_(tiles) {
    for (std::vector<bool>& queues : queues_) queues.assign(2 * tiles, false);
  }

  void Follow(const isa::InstructionProto& instruction) {
    const bool after_drain = after_drain_;
    after_drain_ = DrainsEveryTile(instruction, tiles_);
    if (after_drain && TokenWaitsForEveryTile(instruction, tiles_)) {
      // Every tile has taken the lines of every infeed issued before.
      for (size_t c = 0; c < kInfeedCounters.size(); ++c) Settle(c);
      return;
    }
    if (instruction.has_infeed()) {
      const int32_t counter = static_cast<int32_t>(
          tiles::MovePathForInstruction(instruction).global_counter());
      for (size_t c = 0; c < kInfeedCounters.size(); ++c) {
        if (kInfeedCounters[c] != counter) continue;
        const int64_t signals = InfeedSignals(instruction.infeed());
        value_[c] = static_cast<uint32_t>((value_[c] + signals) & mask_);
        advance_[c] += signals;
        const std::vector<bool> fed =
            InfeedQueues(instruction.infeed(), tiles_);
        for (size_t q = 0; q < fed.size(); ++q) {
          if (fed[q]) queues_[c][q] = true;
        }
      }
      return;
    }
    if (!instruction.has_global_sync_token()) return;
    const isa::GlobalSyncTokenProto& token = instruction.global_sync_token();
    for (size_t c = 0; c < kInfeedCounters.size(); ++c) {
      const int32_t counter = kInfeedCounters[c];
      bool settles = token.counter_reset_mask_size() > counter &&
                     token.counter_reset_mask(counter);
      if (settles) {
        value_[c] = static_cast<uint32_t>(token.counter_reset_value()) & mask_;
      }
      for (const isa::GlobalSyncTokenField6Proto& condition :
           token.counter_conditions()) {
        settles |=
            condition.counter() == counter &&
            (static_cast<uint32_t>(condition.value()) & mask_) == value_[c];
      }
      if (!settles) continue;
      Settle(c);
    }
  }

  // Whether a counter the queues wait on has counted more since it was
  // last settled than one wait can tell apart: the chip compares counts
  // within half the counter's range, so a wait on such a count may be met
  // by an earlier lap of it.
  bool TooFarForOneWait(const std::vector<bool>& queues) const {
    for (size_t c = 0; c < kInfeedCounters.size(); ++c) {
      if (advance_[c] > (mask_ >> 1) && Overlap(queues_[c], queues)) {
        return true;
      }
    }
    return false;
  }

  // As the token of `waits` would leave the counters.
  void FollowWaits(const std::vector<SyncFlagAccess>& waits) {
    for (const SyncFlagAccess& wait : waits) {
      for (size_t c = 0; c < kInfeedCounters.size(); ++c) {
        if (kInfeedCounters[c] == wait.counter) Settle(c);
      }
    }
  }

  // A wait for each counter whose infeeds since the last token feed one of
  // the queues.
  std::vector<SyncFlagAccess> WaitsBefore(
      const std::vector<bool>& queues) const {
    std::vector<SyncFlagAccess> waits;
    for (size_t c = 0; c < kInfeedCounters.size(); ++c) {
      if (advance_[c] == 0 || !Overlap(queues_[c], queues)) continue;
      SyncFlagAccess& wait = waits.emplace_back();
      wait.counter = kInfeedCounters[c];
      wait.kind = 0;
      wait.first_value = static_cast<int32_t>(value_[c]);
      wait.loop_attribute = tiles::kOutsideLoopPosition;
    }
    return waits;
  }

 private:
  void Settle(size_t c) {
    advance_[c] = 0;
    queues_[c].assign(queues_[c].size(), false);
  }

  uint32_t mask_;
  int32_t tiles_;
  std::array<uint32_t, kInfeedCounters.size()> value_ = {};
  // Signals since the counter was last settled, not wrapped.
  std::array<int64_t, kInfeedCounters.size()> advance_ = {};
  std::array<std::vector<bool>, kInfeedCounters.size()> queues_;
  bool after_drain_ = false;
};

bool IsRingSendToTile(const isa::InstructionProto& instruction, int32_t tiles) {
  if (!instruction.has_dma() || instruction.dma().dma_opcode() != 1) {
    return false;
  }
  const std::vector<bool> queues = RingSendQueues(instruction, tiles);
  return std::find(queues.begin(), queues.end(), true) != queues.end();
}

// Whether some ring send of the layer would need a token that waits for
// infeeds counted too far since their counter was last settled.
bool NeedsWaitTooFar(InfeedCounters counters,
                     const std::vector<Program>& programs,
                     int32_t first_program, int32_t tiles) {
  for (size_t p = first_program; p < programs.size(); ++p) {
    for (const isa::InstructionProto& instruction : programs[p]) {
      const std::vector<bool> queues = RingSendQueues(instruction, tiles);
      if (counters.TooFarForOneWait(queues)) return true;
      counters.FollowWaits(counters.WaitsBefore(queues));
      counters.Follow(instruction);
    }
  }
  return false;
}

// A fence on every tile that waits for all its pipelines, then a token
// that holds the scalar core until every tile has passed it. Neither
// changes a flag or counter, so it can go before code already generated.
absl::Status BuildInfeedsTakenBarrier(
    ModelCodeGenerator& context, std::vector<isa::InstructionProto>& barrier) {
  const uint32_t every_unit =
      AllBitsMask(context.config().tile_config().sync_wait_units());
  if (!BuildFenceOnAllTiles(context, every_unit, barrier.emplace_back()).ok() ||
      !BuildGlobalSyncOnAllTiles(context, barrier.emplace_back()).ok()) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

}  // namespace

std::vector<bool> RingSendQueues(const isa::InstructionProto& instruction,
                                 int32_t tiles) {
  if (!instruction.has_dma() || instruction.dma().dma_opcode() != 1) {
    return std::vector<bool>(2 * tiles, false);
  }
  const isa::DmaInstructionField11Proto& ring = instruction.dma().to_ring();
  if (ring.has_infeed_part5()) {
    return Queues(ring.infeed_part5().tile_enables(), std::nullopt, tiles);
  }
  return Queues(ring.infeed_part6().tile_enables(),
                static_cast<int32_t>(ring.ring_option()) & 1, tiles);
}

absl::Status WaitForInfeedsBeforeRingSends(ModelCodeGenerator& context,
                                           int32_t first_program) {
  std::vector<Program>& programs = context.programs();
  const int32_t tiles = context.grid_tile_count();
  // Most layers send nothing onto the ring to a tile: spare them the walk.
  bool sends = false;
  for (size_t p = first_program; p < programs.size() && !sends; ++p) {
    for (const isa::InstructionProto& instruction : programs[p]) {
      if (IsRingSendToTile(instruction, tiles)) {
        sends = true;
        break;
      }
    }
  }
  if (!sends) return absl::OkStatus();
  InfeedCounters counters(context.sync_flags().global_mask(), tiles);
  for (int32_t p = 0; p < first_program; ++p) {
    for (const isa::InstructionProto& instruction : programs[p]) {
      counters.Follow(instruction);
    }
  }
  if (first_program < static_cast<int32_t>(programs.size()) &&
      NeedsWaitTooFar(counters, programs, first_program, tiles)) {
    // The infeeds before the layer have counted too far for a token to
    // wait for their end: wait instead until every tile has taken their
    // lines, before anything of the layer.
    std::vector<isa::InstructionProto> barrier;
    KORVEX_RETURN_IF_ERROR(BuildInfeedsTakenBarrier(context, barrier));
    for (const isa::InstructionProto& instruction : barrier) {
      counters.Follow(instruction);
    }
    Program& first = programs[first_program];
    first.insert(first.begin(), barrier.begin(), barrier.end());
  }
  for (size_t p = first_program; p < programs.size(); ++p) {
    Program& program = programs[p];
    for (size_t i = 0; i < program.size(); ++i) {
      const std::vector<SyncFlagAccess> waits =
          counters.WaitsBefore(RingSendQueues(program[i], tiles));
      if (!waits.empty()) {
        isa::InstructionProto token;
        KORVEX_RETURN_IF_ERROR(
            BuildGlobalSyncTokenWaits(context, waits, token));
        counters.Follow(token);
        program.insert(program.begin() + i, std::move(token));
        ++i;
      }
      counters.Follow(program[i]);
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
