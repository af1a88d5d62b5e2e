/*
 * Works out how an instruction moves the synchronization counters and applies that to a mirror of
 * them, tiles::SyncFlags. The functions that change the mirror gather their changes in an Effects
 * object and commit them once at the end, so later steps of one instruction see what earlier ones
 * did. SyncEffectsModelled changes nothing: it turns several conditions that would stop
 * ApplyInstructionSyncEffects into a status, so it belongs before that call. The last two
 * functions compare instructions apart from their names and the tiles they run on.
 */
#include "program/sync_effects.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "isa/instruction_queries.h"
#include "loops/nests/ttu_config_loops.h"
#include "support/check.h"
#include "support/deterministic_bytes.h"
#include "tiles/movement_graphs/move_classification.h"

namespace korvex::program {
namespace {

// Token `which` uses these indexes plus `which`: token 0 moves global counter 5 and tile flag 17,
// token 1 moves counter 6 and flag 18.
constexpr int32_t kTokenCounterA = 5;
constexpr int32_t kTokenFlagA = 17;

// The effects of one instruction, gathered as a delta over the mirror's
// current values and applied at once.
class Effects {
 public:
  explicit Effects(tiles::SyncFlags& flags)
      : flags_(flags), delta_(flags.config()) {}

  // The value the counter will have after Commit, not the one in the mirror now. The sum is
  // unsigned and then masked, so it wraps: with a mask of 15, a mirror at 14 and a delta of 3 read
  // as 1.
  uint32_t Global(int32_t counter) const {
    return (flags_.global_counters().at(counter) +
            static_cast<uint32_t>(delta_.global_counters().at(counter))) &
           flags_.global_mask();
  }
  // Shifts the pending delta by the distance from the current reading to `value`. With the mirror
  // at 7 and a delta of 2 the counter reads 9; setting it to 0 makes the delta 2 + 0 - 9 = -7, and
  // it reads 0. `value` has to lie within the mask, or the counter reads back as its masked part.
  void SetGlobal(int32_t counter, uint32_t value) {
    int32_t& entry = delta_.global_counters().at(counter);
    entry = static_cast<int32_t>(static_cast<uint32_t>(entry) + value -
                                 Global(counter));
  }
  // Wraps before the delta is set: with a mask of 15, adding 3 to a mirror at 14 stores a delta of
  // -13, which leads to 1 and not to 17.
  void AddGlobal(int32_t counter, uint32_t n) {
    SetGlobal(counter, (Global(counter) + n) & flags_.global_mask());
  }

  uint32_t Tile(int32_t flag, const isa::IdManager::Tile& tile,
                int32_t sub) const {
    return (static_cast<uint32_t>(
                flags_.tile_counters().At(flag, tile.first, tile.second, sub)) +
            static_cast<uint32_t>(delta_.tile_counters().At(
                flag, tile.first, tile.second, sub))) &
           flags_.tile_mask();
  }
  // Works as SetGlobal does, for one sub-counter of a flag on one tile.
  void SetTile(int32_t flag, const isa::IdManager::Tile& tile, int32_t sub,
               uint32_t value) {
    int32_t& entry =
        delta_.tile_counters().At(flag, tile.first, tile.second, sub);
    entry = static_cast<int32_t>(static_cast<uint32_t>(entry) + value -
                                 Tile(flag, tile, sub));
  }
  // Increments go to sub-counter 0 alone; the others change only through SetTile.
  void AddTile(int32_t flag, const isa::IdManager::Tile& tile, uint32_t n) {
    SetTile(flag, tile, 0, (Tile(flag, tile, 0) + n) & flags_.tile_mask());
  }

  // To be called once per object: the delta is not cleared, so a second call would apply it again.
  void Commit() { flags_.Apply(delta_); }
  const tiles::SyncFlags& flags() const { return flags_; }

 private:
  // Held by reference and left unchanged until Commit, which is why the readers above add the
  // delta.
  tiles::SyncFlags& flags_;
  tiles::SyncFlagDelta delta_;
};

void Token(int which, const isa::IdManager& ids, Effects& effects) {
  // Any other value would reach counters and flags that belong to neither token.
  KORVEX_CHECK(which == 0 || which == 1);
  effects.AddGlobal(kTokenCounterA + which, 1);
  for (int32_t id = 0; id < ids.rows() * ids.columns(); ++id) {
    effects.AddTile(kTokenFlagA + which, ids.SplitId(id), 1);
  }
}

void ExecutorList(const isa::InfeedPart5Proto& part, const isa::IdManager& ids,
                  Effects& effects, int32_t which = 0) {
  // The last entry of the list stands for the global counter and those before it for tile ids.
  // Enables {1, 0, 1} increment the global counter and the flag of tile 0; an empty list
  // increments nothing.
  const int32_t last = part.tile_enables_size() - 1;
  if (last < 0) return;
  if (part.tile_enables(last)) effects.AddGlobal(kTokenCounterA + which, 1);
  for (int32_t i = 0; i < last; ++i) {
    if (part.tile_enables(i)) {
      effects.AddTile(kTokenFlagA + which, ids.SplitId(i), 1);
    }
  }
}

bool TilesFromRegister(const isa::InstructionProto& instruction) {
  return instruction.tile_control().tiles_from_register();
}

bool IsRingSend(const isa::InstructionProto& instruction) {
  return instruction.has_dma() && instruction.dma().dma_opcode() == 1;
}

// The passes of a stream from producer entry `entry`'s loop outwards; 0
// without that entry.
uint32_t ProducerCount(const isa::TtuConfigProto& ttu, int entry) {
  if (ttu.sync_producers_size() <= entry) return 0;
  const isa::TtuConfigPart6Proto& producer = ttu.sync_producers(entry);
  if (!producer.enabled()) return 0;
  return static_cast<uint32_t>(tiles::LoopsFromTtuConfig(ttu).TotalIterations(
      producer.producer_loop_index()));
}

// The increments a data movement signals: the iterations of its signal
// traversal from its last enabled sync-producer loop outwards; none when no
// producer is enabled, as the traversal units and the wait checker have it.
// A send onto the ring carries only its read stream, whose entry 0 is the
// tile's own signal (entry 1 counts its ring tokens).
uint32_t SignalCount(const isa::InstructionProto& instruction) {
  // The tokens a ring send gives to others are not counted here; SendTokens applies those.
  if (IsRingSend(instruction))
    return ProducerCount(instruction.dma().read(), 0);
  const isa::TtuConfigProto& ttu = tiles::TtuConfigOfInstruction(instruction);
  std::optional<int32_t> loop;
  for (const isa::TtuConfigPart6Proto& producer : ttu.sync_producers()) {
    // A later enabled entry replaces an earlier one: with entries 0 and 2 enabled, the loop of
    // entry 2 counts.
    if (producer.enabled()) loop = producer.producer_loop_index();
  }
  if (!loop.has_value()) return 0;
  return static_cast<uint32_t>(
      tiles::LoopsFromTtuConfig(ttu).TotalIterations(*loop));
}

}  // namespace

uint32_t RingTokens(const isa::InstructionProto& instruction) {
  const isa::TtuConfigProto& read = instruction.dma().read();
  // Without an enabled entry 1 a send still gives one token, where ProducerCount alone would say
  // 0.
  if (read.sync_producers_size() <= 1 || !read.sync_producers(1).enabled()) {
    return 1;
  }
  return ProducerCount(read, 1);
}

namespace {

// The tokens a send onto the ring gives: to its executor list, else its
// ring tokens to every tile and the scalar core.
void SendTokens(const isa::InstructionProto& instruction,
                const isa::IdManager& ids, Effects& effects) {
  const isa::DmaInstructionField11Proto& part = instruction.dma().to_ring();
  // A send with an executor list gives one token to each enabled entry, whatever its ring token
  // count. The channel picks which of the two tokens that is.
  if (part.ring_targets_case() ==
      isa::DmaInstructionField11Proto::kInfeedPart5) {
    ExecutorList(part.infeed_part5(), ids, effects,
                 isa::VirtualChannelSendToken(instruction.dma()));
  } else {
    // Each round is a full token to the global counter and to all tiles: three ring tokens with
    // ring option 0 raise counter 5 and flag 17 of each tile by 3.
    for (uint32_t i = RingTokens(instruction); i > 0; --i) {
      Token(part.ring_option(), ids, effects);
    }
  }
}

}  // namespace

// Applies only the tokens of a send, not its own signal. ApplyInstructionSyncEffects applies both,
// so using the two for the same send would count its tokens twice.
void ApplyRingSendTokens(const isa::InstructionProto& instruction,
                         const isa::IdManager& ids,
                         tiles::SyncFlags& sync_flags) {
  KORVEX_CHECK(IsRingSend(instruction));
  Effects effects(sync_flags);
  SendTokens(instruction, ids, effects);
  effects.Commit();
}

void ApplyInstructionSyncEffects(const isa::InstructionProto& instruction,
                                 const isa::IdManager& ids,
                                 tiles::SyncFlags& sync_flags) {
  Effects effects(sync_flags);
  std::vector<isa::IdManager::Tile> tiles;
  for (int32_t i = 0; i < instruction.tile_enables_size(); ++i) {
    if (instruction.tile_enables(i)) tiles.push_back(ids.SplitId(i));
  }

  // Tokens are a separate effect from the instruction's own signal: a ring send or an infeed with
  // channel targets passes through here and then through the switch as well.
  if (IsRingSend(instruction)) {
    SendTokens(instruction, ids, effects);
  } else if (instruction.has_infeed() &&
             instruction.infeed().targets_case() ==
                 isa::InfeedProto::kChannelTargets) {
    ExecutorList(instruction.infeed().channel_targets(), ids, effects);
  }

  switch (instruction.kind_case()) {
    case isa::InstructionProto::kTensorOperation:
    case isa::InstructionProto::kDma:
    case isa::InstructionProto::kSyncWatcher:
    case isa::InstructionProto::kInfeed:
    case isa::InstructionProto::kOutfeed: {
      // May be 0, when no producer is enabled; the flag then keeps its value, but the instruction
      // must still name one.
      const uint32_t n = SignalCount(instruction);
      const isa::SyncFlagUpdateProto path =
          tiles::MovePathForInstruction(instruction);
      if (path.flag_case() == isa::SyncFlagUpdateProto::kGlobalCounter) {
        KORVEX_CHECK(tiles.empty());
        effects.AddGlobal(path.global_counter(), n);
      } else if (path.flag_case() == isa::SyncFlagUpdateProto::kTileFlag) {
        // A movement whose tiles a register picks at run time signals on
        // the tile it runs on, which no counter known here follows: it
        // moves none, so a wait that needs its signal stays unreached.
        KORVEX_CHECK(!tiles.empty() || TilesFromRegister(instruction));
        for (const isa::IdManager::Tile& tile : tiles) {
          effects.AddTile(path.tile_flag(), tile, n);
        }
      } else {
        Fatal("Data movement without a sync flag: " + instruction.name());
      }
      break;
    }
    case isa::InstructionProto::kSyncFlagOperation: {
      const isa::SyncFlagOperationProto& operation =
          instruction.sync_flag_operation();
      const uint32_t value = static_cast<uint32_t>(operation.flag_value());
      const int32_t sub_counters =
          sync_flags.config().tile_config().threads_per_tile();
      for (const isa::IdManager::Tile& tile : tiles) {
        for (int32_t flag = 0; flag < operation.flag_mask_size(); ++flag) {
          if (!operation.flag_mask(flag)) continue;
          for (int32_t sub = 0; sub < sub_counters; ++sub) {
            // Sub-counters that are not tracked are left alone. Clearing the tracked ones first
            // makes the addition below set the flag to `value` instead of raising it.
            if (tiles::SyncFlagCounterIsTracked(flag, sub)) {
              effects.SetTile(flag, tile, sub, 0);
            }
          }
          effects.AddTile(flag, tile, value);
          // Catches a value that does not fit the mask, as 20 with a mask of 15 would read 4, and
          // a sub-counter 0 that was not cleared above and held something else.
          if (effects.Tile(flag, tile, 0) != value) {
            Fatal(absl::StrCat("Sync flag ", flag, " of ", instruction.name(),
                               " does not take the value ", value));
          }
        }
      }
      // Chips with virtual channels announce a move to its receiver by
      // incrementing either global token, with or without a fence.
      if (operation.increment_global_token_a()) Token(0, ids, effects);
      if (operation.increment_global_token_b()) Token(1, ids, effects);
      break;
    }
    case isa::InstructionProto::kGlobalSyncToken: {
      KORVEX_CHECK(tiles.empty());
      const isa::GlobalSyncTokenProto& token = instruction.global_sync_token();
      const uint32_t value = static_cast<uint32_t>(token.counter_reset_value());
      for (int32_t counter = 0; counter < token.counter_reset_mask_size();
           ++counter) {
        if (token.counter_reset_mask(counter)) {
          // Masked here, so a reset value wider than the counters is cut to fit instead of being
          // refused.
          effects.SetGlobal(counter, value & sync_flags.global_mask());
        }
      }
      // The increments must follow the resets: a token that resets counter 5 to 0 and also
      // increments token 0 leaves it at 1, while the other order would lose the increment.
      if (token.increment_global_token_a()) Token(0, ids, effects);
      if (token.increment_global_token_b()) Token(1, ids, effects);
      break;
    }
    default:
      Fatal(absl::StrCat("No sync effects known for instruction kind ",
                         instruction.kind_case()));
  }
  effects.Commit();
}

// The cases follow those of ApplyInstructionSyncEffects; a new kind or a new check there needs its
// counterpart here.
absl::Status SyncEffectsModelled(const isa::InstructionProto& instruction,
                                 const tiles::SyncFlags& sync_flags) {
  const auto unmodelled = [](auto... parts) {
    return absl::FailedPreconditionError(absl::StrCat(parts...));
  };
  const int32_t counters =
      static_cast<int32_t>(sync_flags.global_counters().size());
  const int32_t flags = sync_flags.tile_counters().kinds();
  bool tiles = false;
  for (bool enabled : instruction.tile_enables()) tiles = tiles || enabled;
  switch (instruction.kind_case()) {
    case isa::InstructionProto::kDma:
    case isa::InstructionProto::kTensorOperation:
    case isa::InstructionProto::kSyncWatcher:
    case isa::InstructionProto::kInfeed:
    case isa::InstructionProto::kOutfeed: {
      const isa::SyncFlagUpdateProto path =
          tiles::MovePathForInstruction(instruction);
      if (path.flag_case() == isa::SyncFlagUpdateProto::kGlobalCounter) {
        if (tiles) return unmodelled("tiles signalling a global counter");
        if (path.global_counter() >= counters) {
          return unmodelled("global counter ", path.global_counter());
        }
      } else if (path.flag_case() == isa::SyncFlagUpdateProto::kTileFlag) {
        // Enabling no tile is accepted only when a register picks the tiles; such a movement then
        // changes no tile counter.
        if (!tiles && !TilesFromRegister(instruction)) {
          return unmodelled("a tile movement enabling no tile");
        }
      } else {
        return unmodelled("a data movement without a sync flag");
      }
      return absl::OkStatus();
    }
    case isa::InstructionProto::kSyncFlagOperation: {
      const isa::SyncFlagOperationProto& operation =
          instruction.sync_flag_operation();
      // The flags and the value are used per enabled tile, so without tiles it does not matter
      // what they hold.
      if (!tiles) return absl::OkStatus();
      for (int32_t flag = 0; flag < operation.flag_mask_size(); ++flag) {
        if (operation.flag_mask(flag) && flag >= flags) {
          return unmodelled("tile flag ", flag);
        }
      }
      // The cast also turns away negative values: -1 becomes 4294967295, which is above any
      // narrower mask.
      if (static_cast<uint32_t>(operation.flag_value()) >
          sync_flags.tile_mask()) {
        return unmodelled("flag value ", operation.flag_value());
      }
      return absl::OkStatus();
    }
    case isa::InstructionProto::kGlobalSyncToken: {
      if (tiles) return unmodelled("a global sync token enabling tiles");
      const isa::GlobalSyncTokenProto& token = instruction.global_sync_token();
      // A mask longer than the mirror's counters is fine as long as its extra entries are unset,
      // since only set entries are applied. The reset value needs no test, being masked when
      // applied.
      for (int32_t c = counters; c < token.counter_reset_mask_size(); ++c) {
        if (token.counter_reset_mask(c)) {
          return unmodelled("global counter ", c);
        }
      }
      return absl::OkStatus();
    }
    default:
      return unmodelled("instruction kind ", instruction.kind_case());
  }
}

// Gives one token outside any instruction, to the global counter and all tiles.
void TokenIncrement(int which, const isa::IdManager& ids,
                    tiles::SyncFlags& sync_flags) {
  Effects effects(sync_flags);
  Token(which, ids, effects);
  effects.Commit();
}

void ExecutorListIncrement(const isa::InfeedPart5Proto& part,
                           const isa::IdManager& ids,
                           tiles::SyncFlags& sync_flags) {
  Effects effects(sync_flags);
  // Without a channel to choose by, the list receives token 0.
  ExecutorList(part, ids, effects);
  effects.Commit();
}

std::string EquivalenceKey(const isa::InstructionProto& instruction) {
  isa::InstructionProto copy = instruction;
  // The sequence number stays in the key, unlike in ShiftedOperationKey, so instructions that
  // differ in it are not equivalent.
  copy.clear_name();
  copy.clear_tile_enables();
  // Keys are compared as strings, so equal messages must give equal bytes; plain protobuf
  // serialization does not promise that for map fields.
  return SerializeDeterministically(copy);
}

bool InstructionsEquivalent(const isa::InstructionProto& x,
                            const isa::InstructionProto& y) {
  // Comparing the kinds first spares two copies and serializations when they differ.
  return x.kind_case() == y.kind_case() &&
         EquivalenceKey(x) == EquivalenceKey(y);
}

}  // namespace korvex::program
