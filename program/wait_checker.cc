#include "program/wait_checker.h"

#include <algorithm>
#include <tuple>

#include "absl/strings/str_cat.h"
#include "loops/nests/ttu_config_loops.h"
#include "program/sync_effects.h"
#include "tiles/movement_graphs/move_classification.h"

namespace korvex::program {
namespace {

using Instruction = isa::InstructionProto;

bool IsMovement(const Instruction& instruction) {
  switch (instruction.kind_case()) {
    case Instruction::kTensorOperation:
    case Instruction::kDma:
    case Instruction::kSyncWatcher:
    case Instruction::kInfeed:
    case Instruction::kOutfeed:
      return true;
    default:
      return false;
  }
}

bool HasSyncEffects(const Instruction& instruction) {
  return IsMovement(instruction) || instruction.has_sync_flag_operation() ||
         instruction.has_global_sync_token();
}

// A movement whose signalling traversal lists producers but enables none.
bool SignalsNothing(const Instruction& instruction) {
  if (!IsMovement(instruction)) return false;
  if (instruction.has_dma() && instruction.dma().dma_opcode() == 1) {
    return false;  // A ring send signals through its read stream.
  }
  const isa::TtuConfigProto& ttu = tiles::TtuConfigOfInstruction(instruction);
  if (ttu.sync_producers_size() == 0) return false;
  for (const isa::TtuConfigPart6Proto& producer : ttu.sync_producers()) {
    if (producer.enabled()) return false;
  }
  return true;
}

// A mesh DMA with both a read and a write traversal: it passes on through
// its tile what arrives there.
bool IsForward(const Instruction& instruction) {
  return instruction.has_dma() && instruction.dma().has_mesh() &&
         instruction.dma().has_read() && instruction.dma().has_write();
}

void ClearProducers(isa::TtuConfigProto* ttu) { ttu->clear_sync_producers(); }

// The instruction with its producer lists emptied: the same flag, no
// increments.
Instruction Silenced(const Instruction& instruction) {
  Instruction copy = instruction;
  if (copy.has_tensor_operation()) {
    ClearProducers(copy.mutable_tensor_operation()->mutable_memory_write());
  } else if (copy.has_dma()) {
    ClearProducers(copy.mutable_dma()->mutable_read());
    ClearProducers(copy.mutable_dma()->mutable_write());
  } else if (copy.has_sync_watcher()) {
    ClearProducers(copy.mutable_sync_watcher()->mutable_traversal());
  } else if (copy.has_infeed()) {
    ClearProducers(copy.mutable_infeed()->mutable_traversal());
  } else if (copy.has_outfeed()) {
    ClearProducers(copy.mutable_outfeed()->mutable_traversal());
  }
  return copy;
}

// Every sync-flag condition the instruction waits on.
std::vector<const isa::SyncFlagConfigProto*> Conditions(
    const Instruction& instruction) {
  std::vector<const isa::SyncFlagConfigProto*> conditions;
  const auto add = [&conditions](const auto& list) {
    for (const isa::SyncFlagConfigProto& config : list) {
      if (config.enabled()) conditions.push_back(&config);
    }
  };
  if (instruction.has_tensor_operation()) {
    add(instruction.tensor_operation().sync_flags());
  } else if (instruction.has_dma()) {
    add(instruction.dma().read_sync_flags());
    add(instruction.dma().write_sync_flags());
  } else if (instruction.has_sync_watcher()) {
    add(instruction.sync_watcher().watch_sync_flags());
  } else if (instruction.has_infeed()) {
    add(instruction.infeed().sync_flag_configs());
  } else if (instruction.has_outfeed()) {
    add(instruction.outfeed().sync_flag_configs());
  }
  return conditions;
}

// The tile flag a tensor operation's parameter read releases: the
// operation signals it once per pass of the read's producer loop, so that
// a receive into one half of a parameter buffer may refill the half the
// operations are done reading.
constexpr int32_t kParameterReadFlag = 1;

// The passes a tensor operation's parameter read signals: the iterations
// of its traversal from its last enabled producer loop outwards; none when
// no producer is enabled.
uint32_t ParameterReadSignals(const Instruction& instruction) {
  if (!instruction.has_tensor_operation()) return 0;
  const isa::TtuConfigProto& read =
      instruction.tensor_operation().wide_memory_read_for_parameters();
  bool enabled = false;
  int32_t loop = 0;
  for (const isa::TtuConfigPart6Proto& producer : read.sync_producers()) {
    if (!producer.enabled()) continue;
    enabled = true;
    loop = producer.producer_loop_index();
  }
  if (!enabled) return 0;
  return static_cast<uint32_t>(
      tiles::LoopsFromTtuConfig(read).TotalIterations(loop));
}

// What a scalar feed's wait on a global counter expects on its last pass:
// the first pass's value plus one increment per further pass of the wait's
// loop; the first pass's value when it has one pass or none.
uint32_t LastPassValue(const Instruction& instruction,
                       const isa::SyncFlagConfigProto& config) {
  const uint32_t first = static_cast<uint32_t>(config.initial_value());
  const isa::TtuConfigProto& traversal =
      instruction.has_infeed() ? instruction.infeed().traversal()
                               : instruction.outfeed().traversal();
  const tiles::TensorTraversalLoops loops =
      tiles::LoopsFromTtuConfig(traversal);
  const int loop = static_cast<int>(config.loop_index());
  if (loop >= loops.size()) return first;
  const int64_t passes = loops.TotalIterations(loop);
  if (passes <= 1) return first;
  return first + static_cast<uint32_t>(config.increment()) *
                     static_cast<uint32_t>(passes - 1);
}

// The scalar core's two ring queues: its infeeds and its outfeeds run
// apart, each in its own program order, so either may wait for what the
// other does later in the programs (a relay's send for the receive that
// refills its buffer). Every other instruction is in order.
enum class Queue { kInOrder, kScalarInfeed, kScalarOutfeed };

Queue QueueOf(const Instruction& instruction) {
  if (instruction.has_infeed()) return Queue::kScalarInfeed;
  if (instruction.has_outfeed()) return Queue::kScalarOutfeed;
  return Queue::kInOrder;
}

class Checker {
 public:
  Checker(const isa::IdManager& ids, const tiles::SyncFlags& start)
      : ids_(ids), flags_(start) {}

  void Check(int32_t program, int32_t index, const Instruction& instruction) {
    position_ = {program, index};
    queue_ = QueueOf(instruction);
    if (!IsForward(instruction)) {
      const size_t open = found_.size() + withheld_.size();
      CheckWaits(instruction);
      Apply(instruction);
      // Only an instruction that can run releases the waits of the other
      // queue: one that waits itself, or follows a withheld wait in its
      // own queue, may wait for them.
      if (found_.size() + withheld_.size() == open && !Blocked(queue_)) {
        ReleaseWithheld();
      }
      return;
    }
    // A forward receives on its write side what its read side sends on:
    // the read side's waits count the instruction's own arrivals.
    Instruction receive = instruction;
    receive.mutable_dma()->clear_read();
    receive.mutable_dma()->clear_read_sync_flags();
    Instruction send = instruction;
    send.mutable_dma()->clear_write();
    send.mutable_dma()->clear_write_sync_flags();
    CheckWaits(receive);
    Apply(receive);
    CheckWaits(send);
    Apply(send);
  }

  // The waits found, with those the other queue never released, in
  // program order.
  std::vector<UnsatisfiedWait> TakeFound() {
    for (Withheld& wait : withheld_) found_.push_back(std::move(wait.wait));
    std::stable_sort(found_.begin(), found_.end(),
                     [](const UnsatisfiedWait& a, const UnsatisfiedWait& b) {
                       return std::tie(a.program, a.index) <
                              std::tie(b.program, b.index);
                     });
    return std::move(found_);
  }

 private:
  void CheckWaits(const Instruction& instruction) {
    std::vector<isa::IdManager::Tile> tiles;
    for (int32_t i = 0; i < instruction.tile_enables_size(); ++i) {
      if (instruction.tile_enables(i)) tiles.push_back(ids_.SplitId(i));
    }
    for (const isa::SyncFlagConfigProto* config : Conditions(instruction)) {
      const isa::SyncFlagUpdateProto& flag = config->flag();
      const uint32_t expected = static_cast<uint32_t>(config->initial_value());
      if (flag.flag_case() == isa::SyncFlagUpdateProto::kGlobalCounter) {
        // A scalar feed's later passes are released as the other queue
        // goes on, so its last pass must be reached too.
        const uint32_t last = queue_ == Queue::kInOrder
                                  ? expected
                                  : LastPassValue(instruction, *config);
        CheckGlobal(instruction, flag.global_counter(), expected, last);
      } else if (flag.flag_case() == isa::SyncFlagUpdateProto::kTileFlag &&
                 !(flag.has_bank() && flag.bank() != 0)) {
        for (const isa::IdManager::Tile& tile : tiles) {
          CheckTile(instruction, flag.tile_flag(), tile, expected);
        }
      }
    }
    if (instruction.has_global_sync_token()) {
      for (const isa::GlobalSyncTokenField6Proto& condition :
           instruction.global_sync_token().counter_conditions()) {
        const uint32_t value = static_cast<uint32_t>(condition.value());
        CheckGlobal(instruction, condition.counter(), value, value);
      }
    }
  }

  void Apply(const Instruction& instruction) {
    if (!HasSyncEffects(instruction)) return;
    if (SignalsNothing(instruction)) {
      ApplyInstructionSyncEffects(Silenced(instruction), ids_, flags_);
    } else {
      ApplyInstructionSyncEffects(instruction, ids_, flags_);
    }
    const uint32_t released = ParameterReadSignals(instruction);
    if (released == 0) return;
    for (int32_t i = 0; i < instruction.tile_enables_size(); ++i) {
      if (!instruction.tile_enables(i)) continue;
      const isa::IdManager::Tile tile = ids_.SplitId(i);
      int32_t& value = flags_.mutable_tile_counters().At(
          kParameterReadFlag, tile.first, tile.second, 0);
      value = static_cast<int32_t>((static_cast<uint32_t>(value) + released) &
                                   flags_.tile_mask());
    }
  }

  // A wait whose passes expect `expected` first and `last` last; it is
  // reported (or withheld) with the first pass the counter has not
  // reached.
  void CheckGlobal(const Instruction& instruction, int32_t counter,
                   uint32_t expected, uint32_t last) {
    const uint32_t mask = flags_.global_mask();
    const uint32_t reached = flags_.global_counters().at(counter) & mask;
    if (CounterReached(reached, expected & mask, mask)) {
      if (CounterReached(reached, last & mask, mask)) return;
      expected = last;
    }
    if (queue_ != Queue::kInOrder) {
      // The other scalar queue may still reach it further on.
      withheld_.push_back({queue_, {}, last & mask});
      Fill(withheld_.back().wait, instruction, true, counter, {-1, -1},
           expected & mask, reached);
      return;
    }
    Report(instruction, true, counter, {-1, -1}, expected & mask, reached);
  }
  // Whether a withheld wait holds up `queue`: what follows it there runs
  // only after it, so cannot release the other queue's waits.
  bool Blocked(Queue queue) const {
    for (const Withheld& wait : withheld_) {
      if (wait.queue == queue) return true;
    }
    return false;
  }
  // Drops the withheld waits of the other scalar queue that the counters
  // now reach.
  void ReleaseWithheld() {
    if (queue_ == Queue::kInOrder) return;
    const uint32_t mask = flags_.global_mask();
    std::vector<Withheld> kept;
    for (Withheld& wait : withheld_) {
      const uint32_t reached =
          flags_.global_counters().at(wait.wait.counter) & mask;
      if (wait.queue != queue_ &&
          CounterReached(reached, wait.wait.expected, mask)) {
        if (CounterReached(reached, wait.last, mask)) continue;
        wait.wait.expected = wait.last;
        wait.wait.reached = reached;
      }
      kept.push_back(std::move(wait));
    }
    withheld_ = std::move(kept);
  }
  void CheckTile(const Instruction& instruction, int32_t flag,
                 const isa::IdManager::Tile& tile, uint32_t expected) {
    const uint32_t mask = flags_.tile_mask();
    const uint32_t reached = static_cast<uint32_t>(flags_.tile_counters().At(
                                 flag, tile.first, tile.second, 0)) &
                             mask;
    if (CounterReached(reached, expected & mask, mask)) return;
    Report(instruction, false, flag, tile, expected & mask, reached);
  }
  void Report(const Instruction& instruction, bool global, int32_t counter,
              const isa::IdManager::Tile& tile, uint32_t expected,
              uint32_t reached) {
    Fill(found_.emplace_back(), instruction, global, counter, tile, expected,
         reached);
  }
  void Fill(UnsatisfiedWait& wait, const Instruction& instruction, bool global,
            int32_t counter, const isa::IdManager::Tile& tile,
            uint32_t expected, uint32_t reached) {
    wait.program = position_.first;
    wait.index = position_.second;
    wait.instruction = instruction.name();
    wait.global = global;
    wait.counter = counter;
    wait.row = tile.first;
    wait.column = tile.second;
    wait.expected = expected;
    wait.reached = reached;
  }

  const isa::IdManager& ids_;
  tiles::SyncFlags flags_;
  std::pair<int32_t, int32_t> position_;
  Queue queue_ = Queue::kInOrder;
  std::vector<UnsatisfiedWait> found_;
  // Waits of a scalar queue the other queue may still release, with the
  // value their last pass expects.
  struct Withheld {
    Queue queue;
    UnsatisfiedWait wait;
    uint32_t last = 0;
  };
  std::vector<Withheld> withheld_;
};

}  // namespace

bool CounterReached(uint32_t reached, uint32_t expected, uint32_t mask) {
  return ((reached - expected) & mask) <= (mask >> 1);
}

std::string UnsatisfiedWaitToString(const UnsatisfiedWait& wait) {
  std::string text =
      absl::StrCat(wait.instruction, " (program ", wait.program,
                   ", instruction ", wait.index, ") waits for ",
                   wait.global ? "counter " : "flag ", wait.counter);
  if (!wait.global) {
    absl::StrAppend(&text, " at (", wait.row, ", ", wait.column, ")");
  }
  absl::StrAppend(&text, " = ", wait.expected, ", reached only ", wait.reached);
  return text;
}

std::vector<UnsatisfiedWait> FindUnsatisfiedWaits(
    absl::Span<const std::vector<isa::InstructionProto>> programs,
    const isa::IdManager& ids, const tiles::SyncFlags& start) {
  Checker checker(ids, start);
  for (size_t p = 0; p < programs.size(); ++p) {
    for (size_t i = 0; i < programs[p].size(); ++i) {
      checker.Check(static_cast<int32_t>(p), static_cast<int32_t>(i),
                    programs[p][i]);
    }
  }
  return checker.TakeFound();
}

}  // namespace korvex::program
