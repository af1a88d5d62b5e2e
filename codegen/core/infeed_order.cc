#include "codegen/core/infeed_order.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "codegen/core/fences.h"
#include "loops/nests/ttu_config_loops.h"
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

// Where the infeed counters stand along the programs: the value the
// infeeds so far bring each to, the value a token last waited for or
// reset it to, and the queues the infeeds since then feed.
class InfeedCounters {
 public:
  InfeedCounters(uint32_t mask, int32_t tiles) : mask_(mask), tiles_(tiles) {
    for (std::vector<bool>& queues : queues_) queues.assign(2 * tiles, false);
  }

  void Follow(const isa::InstructionProto& instruction) {
    if (instruction.has_infeed()) {
      const int32_t counter = static_cast<int32_t>(
          tiles::MovePathForInstruction(instruction).global_counter());
      for (size_t c = 0; c < kInfeedCounters.size(); ++c) {
        if (kInfeedCounters[c] != counter) continue;
        value_[c] = static_cast<uint32_t>(
            (value_[c] + InfeedSignals(instruction.infeed())) & mask_);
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
      settled_[c] = value_[c];
      queues_[c].assign(queues_[c].size(), false);
    }
  }

  // A wait for each counter whose infeeds since the last token feed one of
  // the queues.
  std::vector<SyncFlagAccess> WaitsBefore(
      const std::vector<bool>& queues) const {
    std::vector<SyncFlagAccess> waits;
    for (size_t c = 0; c < kInfeedCounters.size(); ++c) {
      if (value_[c] == settled_[c] || !Overlap(queues_[c], queues)) continue;
      SyncFlagAccess& wait = waits.emplace_back();
      wait.counter = kInfeedCounters[c];
      wait.kind = 0;
      wait.first_value = static_cast<int32_t>(value_[c]);
      wait.loop_attribute = tiles::kOutsideLoopPosition;
    }
    return waits;
  }

 private:
  uint32_t mask_;
  int32_t tiles_;
  std::array<uint32_t, kInfeedCounters.size()> value_ = {};
  std::array<uint32_t, kInfeedCounters.size()> settled_ = {};
  std::array<std::vector<bool>, kInfeedCounters.size()> queues_;
};

bool IsRingSendToTile(const isa::InstructionProto& instruction, int32_t tiles) {
  if (!instruction.has_dma() || instruction.dma().dma_opcode() != 1) {
    return false;
  }
  const std::vector<bool> queues = RingSendQueues(instruction, tiles);
  return std::find(queues.begin(), queues.end(), true) != queues.end();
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
