#include "program/wait_checker.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "absl/strings/str_cat.h"
#include "loops/nests/ttu_config_loops.h"
#include "loops/sync/sync_flags.h"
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

// What the replay cannot take of the instruction: a wait on a counter the
// mirror does not hold, or effects it does not model; empty when none.
std::string NotReplayed(const Instruction& instruction,
                        const tiles::SyncFlags& flags) {
  const int32_t counters = static_cast<int32_t>(flags.global_counters().size());
  const int32_t tile_flags = flags.tile_counters().kinds();
  const auto outside = [](int32_t counter, int32_t count) {
    return counter < 0 || counter >= count;
  };
  for (const isa::SyncFlagConfigProto* config : Conditions(instruction)) {
    const isa::SyncFlagUpdateProto& flag = config->flag();
    if (flag.flag_case() == isa::SyncFlagUpdateProto::kGlobalCounter &&
        outside(flag.global_counter(), counters)) {
      return absl::StrCat("a wait on global counter ", flag.global_counter());
    }
    if (flag.flag_case() == isa::SyncFlagUpdateProto::kTileFlag &&
        outside(flag.tile_flag(), tile_flags)) {
      return absl::StrCat("a wait on tile flag ", flag.tile_flag());
    }
  }
  if (instruction.has_global_sync_token()) {
    for (const isa::GlobalSyncTokenField6Proto& condition :
         instruction.global_sync_token().counter_conditions()) {
      if (outside(condition.counter(), counters)) {
        return absl::StrCat("a wait on global counter ", condition.counter());
      }
    }
  }
  if (!HasSyncEffects(instruction)) return "";
  const absl::Status modelled = SyncEffectsModelled(instruction, flags);
  return modelled.ok() ? "" : std::string(modelled.message());
}

// The tile flag a tensor operation's parameter read releases: the
// operation signals it once per pass of the read's producer loop, so that
// a receive into one half of a parameter buffer may refill the half the
// operations are done reading.
constexpr int32_t kParameterReadFlag = 1;

// The passes a traversal signals: its iterations from its last enabled
// producer loop outwards; 0 when no producer is enabled.
int64_t SignalledPasses(const isa::TtuConfigProto& traversal) {
  bool enabled = false;
  int32_t loop = 0;
  for (const isa::TtuConfigPart6Proto& producer : traversal.sync_producers()) {
    if (!producer.enabled()) continue;
    enabled = true;
    loop = producer.producer_loop_index();
  }
  if (!enabled) return 0;
  return tiles::LoopsFromTtuConfig(traversal).TotalIterations(loop);
}

// The passes a tensor operation's parameter read signals.
uint32_t ParameterReadSignals(const Instruction& instruction) {
  if (!instruction.has_tensor_operation()) return 0;
  return static_cast<uint32_t>(SignalledPasses(
      instruction.tensor_operation().wide_memory_read_for_parameters()));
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

// The scalar core's host streams run pass by pass: a host-to-scalar-core
// watcher fills a queue of rows, waiting on a global counter for the rows
// its readers have sent on (the queue's credit), and the infeeds that read
// the queue wait, row by row, for the rows it has filled. The two step
// each other a pass at a time, never more than the queue apart, so they
// are replayed so: whole at once, a stream of more rows than half a
// counter's range would read as far behind the other side's waits.
struct StreamWait {
  int32_t counter = 0;
  uint32_t first = 0;
  uint32_t increment = 0;
};

struct SteppedStream {
  // Watchers run in their host queue's order, infeeds in theirs.
  int32_t queue = 0;
  // The global counter it signals, and by how much per pass.
  int32_t signal = 0;
  uint32_t per_pass = 0;
  int64_t passes = 0;
  int64_t done = 0;
  // Each wait expects first + increment x pass on every pass.
  std::vector<StreamWait> waits;
};

// A stream with passes still to run, at its place in the programs.
struct Stepping {
  std::pair<int32_t, int32_t> position;
  Instruction instruction;
  SteppedStream stream;
};

constexpr int32_t kInfeedQueue = -1;
// The counters of rows from the host: into the activation memory (0) and
// the parameter memory (1).
constexpr int32_t kHostRowCounters = 2;

// The stream a watcher or an infeed runs pass by pass: a watcher waiting
// with a step on a global counter, an infeed waiting with a step on rows
// from the host; every wait on a global counter, every pass signalling the
// same amount. None for any other instruction.
std::optional<SteppedStream> SteppedStreamOf(const Instruction& instruction) {
  const bool watcher = instruction.has_sync_watcher();
  if (!watcher && !instruction.has_infeed()) return std::nullopt;
  const isa::TtuConfigProto& traversal =
      watcher ? instruction.sync_watcher().traversal()
              : instruction.infeed().traversal();
  const tiles::TensorTraversalLoops loops =
      tiles::LoopsFromTtuConfig(traversal);
  SteppedStream stream;
  int64_t passes = 0;
  for (const isa::SyncFlagConfigProto* config : Conditions(instruction)) {
    if (config->flag().flag_case() !=
        isa::SyncFlagUpdateProto::kGlobalCounter) {
      return std::nullopt;
    }
    const int32_t counter = config->flag().global_counter();
    if (config->increment() != 0) {
      if (!watcher && counter >= kHostRowCounters) return std::nullopt;
      const int loop = static_cast<int>(config->loop_index());
      if (loop >= loops.size()) return std::nullopt;
      const int64_t loop_passes = loops.TotalIterations(loop);
      if (passes != 0 && passes != loop_passes) return std::nullopt;
      passes = loop_passes;
    }
    stream.waits.push_back({counter,
                            static_cast<uint32_t>(config->initial_value()),
                            static_cast<uint32_t>(config->increment())});
  }
  if (passes <= 1) return std::nullopt;
  const int64_t signals = SignalledPasses(traversal);
  if (signals == 0 || signals % passes != 0) return std::nullopt;
  stream.queue = watcher
                     ? static_cast<int32_t>(instruction.sync_watcher().queue())
                     : kInfeedQueue;
  stream.signal = tiles::MovePathForInstruction(instruction).global_counter();
  stream.per_pass = static_cast<uint32_t>(signals / passes);
  stream.passes = passes;
  return stream;
}

// The scalar core's two ring queues: its infeeds and its outfeeds run
// apart, each in its own program order, so either may wait for what the
// other does later in the programs (a relay's send for the receive that
// refills its buffer). They step each other on a pass at a time, so a
// feed's effects count at once and its waits are held, not the feed.
enum class Feed { kNone, kInfeed, kOutfeed };

Feed FeedOf(const Instruction& instruction) {
  if (instruction.has_infeed()) return Feed::kInfeed;
  if (instruction.has_outfeed()) return Feed::kOutfeed;
  return Feed::kNone;
}

// Where a tile instruction runs: a tile runs its tensor operations and
// DMAs in execution pipelines, one per signal flag's wait group, each in
// program order and apart from the others: a drain out of a receive buffer
// is issued before the receive it waits for, a ring send before the fill
// of its staging buffer. Every other instruction runs in program order.
using QueueKey = int64_t;
// Tile flags 0 to 21 have a wait group, an execution pipeline 0 to 10.
constexpr int32_t kGroupedFlags = 22;
constexpr int32_t kPipelines = 11;

QueueKey TileQueue(int32_t tile, int32_t pipeline) {
  return QueueKey{tile} * kPipelines + pipeline;
}

// The execution pipeline of a tile movement: the wait group of the flag it
// signals; none (-1) for an instruction that is not one.
int32_t PipelineOf(const Instruction& instruction) {
  if (!instruction.has_tensor_operation() && !instruction.has_dma()) return -1;
  const isa::SyncFlagUpdateProto path =
      tiles::MovePathForInstruction(instruction);
  if (path.flag_case() != isa::SyncFlagUpdateProto::kTileFlag ||
      path.tile_flag() >= kGroupedFlags) {
    return -1;
  }
  return tiles::SyncWaitGroupForCounter(path.tile_flag());
}

std::vector<QueueKey> QueuesOf(const Instruction& instruction) {
  const int32_t pipeline = PipelineOf(instruction);
  if (pipeline < 0) return {};
  std::vector<QueueKey> queues;
  for (int32_t i = 0; i < instruction.tile_enables_size(); ++i) {
    if (instruction.tile_enables(i)) queues.push_back(TileQueue(i, pipeline));
  }
  return queues;
}

// The execution pipelines a fence waits for: those of its pipeline mask and
// those of the flags it waits on.
std::vector<bool> PipelinesAFenceWaitsFor(const Instruction& instruction) {
  const isa::SyncFlagOperationProto& fence = instruction.sync_flag_operation();
  std::vector<bool> covered(kPipelines, false);
  for (int32_t p = 0; p < fence.pipeline_mask_size() && p < kPipelines; ++p) {
    if (fence.pipeline_mask(p)) covered[p] = true;
  }
  for (int32_t f = 0; f < fence.flag_mask_size() && f < kGroupedFlags; ++f) {
    if (fence.flag_mask(f)) covered[tiles::SyncWaitGroupForCounter(f)] = true;
  }
  return covered;
}

// One condition an instruction finds unmet.
struct Miss {
  bool global = false;
  int32_t counter = 0;
  isa::IdManager::Tile tile{-1, -1};
  uint32_t expected = 0;
  uint32_t reached = 0;
  // What its last pass expects: a scalar feed's global waits are checked
  // on both; any other on its first pass alone (`last` = `expected`).
  uint32_t last = 0;
  // How far its counter had advanced since it was last set when the wait
  // was first found unmet, and how often it had been set then.
  int64_t seen_at = 0;
  uint32_t seen_sets = 0;
};

// What a counter has done since it was last set. The replay applies each
// instruction's signals at once, where the chip moves the counter a signal
// at a time: one instruction may carry it more than half its range past the
// value a wait expects, which then reads as far behind it, though the wait
// was met on the way. A wait is met when its value lies on the road the
// counter advanced since it was first found unmet (or, found now, since the
// counter's latest advance began).
struct CounterHistory {
  // The value it was last set to, and how often it has been set.
  uint32_t start = 0;
  uint32_t sets = 0;
  // Its advance since then, and that advance before its latest step.
  int64_t advanced = 0;
  int64_t before_latest = 0;

  // Whether the counter met `expected` (masked) at some point of its road
  // from `from` (an advance since the last set) to now: at `from` already,
  // or on the way when the value lay ahead of it.
  bool Passed(uint32_t expected, uint32_t mask, int64_t from) const {
    const uint32_t at_from = (start + static_cast<uint32_t>(from)) & mask;
    if (CounterReached(at_from, expected, mask)) return true;
    return from + static_cast<int64_t>((expected - at_from) & mask) <=
           advanced;
  }
};

class Checker {
 public:
  Checker(const isa::IdManager& ids, const tiles::SyncFlags& start)
      : ids_(ids),
        flags_(start),
        tile_history_(start.tile_counters().values().size()),
        global_history_(start.global_counters().size()) {
    for (size_t i = 0; i < tile_history_.size(); ++i) {
      tile_history_[i].start =
          static_cast<uint32_t>(start.tile_counters().values()[i]) &
          start.tile_mask();
    }
    for (size_t i = 0; i < global_history_.size(); ++i) {
      global_history_[i].start =
          start.global_counters()[i] & start.global_mask();
    }
  }

  void Check(int32_t program, int32_t index, const Instruction& instruction) {
    const Position position{program, index};
    if (std::string reason = NotReplayed(instruction, flags_);
        !reason.empty()) {
      // Reported and passed over: what waits on it is reported in turn.
      UnsatisfiedWait& found = found_.emplace_back();
      found.program = program;
      found.index = index;
      found.instruction = instruction.name();
      found.unmodelled = std::move(reason);
      return;
    }
    if (IsForward(instruction)) {
      // A forward receives on its write side what its read side sends on:
      // the read side's waits count the instruction's own arrivals.
      Instruction receive = instruction;
      receive.mutable_dma()->clear_read();
      receive.mutable_dma()->clear_read_sync_flags();
      Instruction send = instruction;
      send.mutable_dma()->clear_write();
      send.mutable_dma()->clear_write_sync_flags();
      RunInOrder(position, receive);
      RunInOrder(position, send);
      return;
    }
    if (instruction.has_sync_flag_operation()) GiveUpBehind(instruction);
    Pending pending{position, instruction, QueuesOf(instruction), {}, false};
    if (pending.queues.empty()) {
      RunInOrder(position, instruction);
      return;
    }
    if (!QueuesFree(pending.queues, pending_.size())) {
      // It is issued behind a waiting instruction of its queue.
      pending_.push_back(std::move(pending));
      return;
    }
    if (!TryToRun(pending)) {
      pending_.push_back(std::move(pending));
      return;
    }
    RunPending();
  }

  // The waits found, with those of instructions that never ran, in program
  // order.
  std::vector<UnsatisfiedWait> TakeFound() {
    for (Pending& pending : pending_) ReportStillUnmet(pending);
    pending_.clear();
    for (const Stepping& stepping : streams_) {
      for (const Miss& miss : StreamMisses(stepping.stream)) {
        Report(stepping.position, stepping.instruction, miss);
      }
    }
    streams_.clear();
    for (const Withheld& wait : withheld_) {
      Report(wait.position, wait.name, wait.miss);
    }
    withheld_.clear();
    std::stable_sort(found_.begin(), found_.end(),
                     [](const UnsatisfiedWait& a, const UnsatisfiedWait& b) {
                       return std::tie(a.program, a.index) <
                              std::tie(b.program, b.index);
                     });
    return std::move(found_);
  }

 private:
  using Position = std::pair<int32_t, int32_t>;
  // An instruction of a queue that has not run yet: its effects wait for
  // it, and so does what its queues issue after it.
  struct Pending {
    Position position;
    Instruction instruction;
    std::vector<QueueKey> queues;
    // The conditions it found unmet when it first reached the head of its
    // queues (set once `checked`).
    std::vector<Miss> misses;
    bool checked = false;
  };

  // Checks and applies an instruction that runs in program order: what it
  // waits for is reported at once, but for a scalar feed's wait on a global
  // counter, which the other feed queue may still release. A host stream
  // (and an infeed behind one) joins the streams that run pass by pass.
  void RunInOrder(const Position& position, const Instruction& instruction) {
    std::optional<SteppedStream> stream = SteppedStreamOf(instruction);
    if (!stream && FeedOf(instruction) == Feed::kInfeed &&
        QueueStepping(kInfeedQueue)) {
      // An infeed behind a stepped one runs after it: one pass.
      stream = WholeInfeed(instruction);
    }
    if (stream) {
      streams_.push_back({position, instruction, *std::move(stream)});
      StepStreams();
      RunPending();
      return;
    }
    const Feed feed = FeedOf(instruction);
    const size_t open = found_.size() + withheld_.size();
    for (const Miss& miss : Misses(instruction)) {
      if (feed != Feed::kNone && miss.global) {
        withheld_.push_back({feed, position, instruction.name(), miss});
      } else {
        Report(position, instruction, miss);
      }
    }
    Apply(instruction);
    // Only a feed that can run releases the waits of the other queue: one
    // that waits itself, or follows a withheld wait in its own queue, may
    // wait for them.
    if (feed != Feed::kNone && found_.size() + withheld_.size() == open &&
        !Blocked(feed)) {
      ReleaseWithheld(feed);
    }
    RunPending();
  }

  // Whether a withheld wait holds up `feed`'s queue: what follows it there
  // runs only after it, so cannot release the other queue's waits.
  bool Blocked(Feed feed) const {
    for (const Withheld& wait : withheld_) {
      if (wait.feed == feed) return true;
    }
    return false;
  }

  // Drops the withheld waits of the other feed queue (of both queues after
  // a host stream's passes: kNone) that the counters now reach on their
  // last pass; one reached on its first pass only now waits for its last.
  void ReleaseWithheld(Feed feed) {
    const uint32_t mask = flags_.global_mask();
    std::vector<Withheld> kept;
    for (Withheld& wait : withheld_) {
      const uint32_t reached =
          flags_.global_counters().at(wait.miss.counter) & mask;
      const auto met = [&](uint32_t expected) {
        return CounterReached(reached, expected, mask) ||
               PassedSinceSeen(wait.miss, expected);
      };
      if (wait.feed != feed && met(wait.miss.expected)) {
        if (met(wait.miss.last)) continue;
        wait.miss.expected = wait.miss.last;
        wait.miss.reached = reached;
      }
      kept.push_back(std::move(wait));
    }
    withheld_ = std::move(kept);
  }

  // Whether no pending instruction before `end` holds one of `queues`.
  bool QueuesFree(const std::vector<QueueKey>& queues, size_t end) const {
    for (size_t i = 0; i < end; ++i) {
      for (QueueKey queue : pending_[i].queues) {
        if (std::find(queues.begin(), queues.end(), queue) != queues.end()) {
          return false;
        }
      }
    }
    return true;
  }

  // Runs `pending`, at the head of its queues, when nothing it waits for
  // may still come from another queue: its waits that only its own queue
  // could release are reported (that queue is held up by it), and its
  // effects are applied. Otherwise it stays pending.
  bool TryToRun(Pending& pending) {
    std::vector<Miss> misses = Misses(pending.instruction);
    if (!pending.checked) {
      pending.misses = misses;
      pending.checked = true;
    }
    std::erase_if(misses, [&](const Miss& miss) {
      return std::any_of(
          pending.misses.begin(), pending.misses.end(), [&](const Miss& first) {
            return first.global == miss.global &&
                   first.counter == miss.counter && first.tile == miss.tile &&
                   PassedSinceSeen(first, miss.expected);
          });
    });
    const int32_t own = PipelineOf(pending.instruction);
    for (const Miss& miss : misses) {
      if (AnotherQueueMayRelease(miss, own)) return false;
    }
    for (const Miss& miss : misses) {
      Report(pending.position, pending.instruction, miss);
    }
    Apply(pending.instruction);
    return true;
  }

  // Whether a queue other than the waiting instruction's may still meet
  // `miss`: a tile flag of another execution pipeline of the tile, or a
  // ring token (17, 18), which no pipeline of the tile moves: the scalar
  // core's token increments and other instructions' executor lists do, so
  // a send that waits for the scalar core to have taken the sends before
  // it is held until the handshakes after it in the programs come. Global
  // counters are checked in order.
  static bool AnotherQueueMayRelease(const Miss& miss, int32_t own_pipeline) {
    if (miss.global) return false;
    if (miss.counter == 17 || miss.counter == 18) return own_pipeline >= 0;
    if (own_pipeline < 0 || miss.counter >= kGroupedFlags) return false;
    return tiles::SyncWaitGroupForCounter(miss.counter) != own_pipeline;
  }

  // Runs every pending instruction that can now run, in program order,
  // until none can.
  void RunPending() {
    bool ran = true;
    while (ran) {
      ran = false;
      for (size_t i = 0; i < pending_.size(); ++i) {
        if (!QueuesFree(pending_[i].queues, i)) continue;
        if (!TryToRun(pending_[i])) continue;
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        ran = true;
        break;
      }
    }
  }

  // A fence on a tile waits for the pipelines it names: what is pending
  // there can no longer be released by what the tile issues after it, so
  // it is reported, and its effects are taken as the generators expect.
  void GiveUpBehind(const Instruction& fence) {
    const std::vector<bool> covered = PipelinesAFenceWaitsFor(fence);
    std::vector<QueueKey> held;
    for (int32_t t = 0; t < fence.tile_enables_size(); ++t) {
      if (!fence.tile_enables(t)) continue;
      for (int32_t p = 0; p < kPipelines; ++p) {
        if (covered[p]) held.push_back(TileQueue(t, p));
      }
    }
    if (held.empty()) return;
    std::vector<Pending> kept;
    for (Pending& pending : pending_) {
      if (!Shares(pending.queues, held)) {
        kept.push_back(std::move(pending));
        continue;
      }
      ReportStillUnmet(pending);
      Apply(pending.instruction);
    }
    pending_ = std::move(kept);
  }

  static bool Shares(const std::vector<QueueKey>& a,
                     const std::vector<QueueKey>& b) {
    for (QueueKey queue : a) {
      if (std::find(b.begin(), b.end(), queue) != b.end()) return true;
    }
    return false;
  }

  // Reports the conditions of an instruction that never ran which are
  // still unmet, with the value they found first.
  void ReportStillUnmet(Pending& pending) {
    if (!pending.checked) {
      pending.misses = Misses(pending.instruction);
      pending.checked = true;
    }
    for (const Miss& miss : pending.misses) {
      if (!StillUnmet(miss)) continue;
      Report(pending.position, pending.instruction, miss);
    }
  }

  bool StillUnmet(const Miss& miss) const {
    if (PassedSinceSeen(miss, miss.expected)) return false;
    if (miss.global) {
      const uint32_t mask = flags_.global_mask();
      return !CounterReached(flags_.global_counters().at(miss.counter) & mask,
                             miss.expected, mask);
    }
    const uint32_t mask = flags_.tile_mask();
    return !CounterReached(
        static_cast<uint32_t>(flags_.tile_counters().At(
            miss.counter, miss.tile.first, miss.tile.second, 0)) &
            mask,
        miss.expected, mask);
  }

  // Every condition of the instruction the flags do not meet now.
  std::vector<Miss> Misses(const Instruction& instruction) const {
    std::vector<Miss> misses;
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
        const uint32_t last = FeedOf(instruction) == Feed::kNone
                                  ? expected
                                  : LastPassValue(instruction, *config);
        CheckGlobal(flag.global_counter(), expected, last, misses);
      } else if (flag.flag_case() == isa::SyncFlagUpdateProto::kTileFlag &&
                 !(flag.has_bank() && flag.bank() != 0)) {
        for (const isa::IdManager::Tile& tile : tiles) {
          CheckTile(flag.tile_flag(), tile, expected, misses);
        }
      }
    }
    if (instruction.has_global_sync_token()) {
      for (const isa::GlobalSyncTokenField6Proto& condition :
           instruction.global_sync_token().counter_conditions()) {
        const uint32_t value = static_cast<uint32_t>(condition.value());
        CheckGlobal(condition.counter(), value, value, misses);
      }
    }
    return misses;
  }

  void Apply(const Instruction& instruction) {
    if (!HasSyncEffects(instruction)) return;
    const tiles::SyncFlags before = flags_;
    ApplyEffects(instruction, flags_);
    // Movements only signal; a flag operation or token sets what it moves.
    Track(before, /*sets=*/!IsMovement(instruction));
    StepStreams();
  }

  // Notes in the counters' histories how each moved from `before`.
  void Track(const tiles::SyncFlags& before, bool sets) {
    const auto track = [sets](std::vector<CounterHistory>& histories, size_t i,
                              uint32_t from, uint32_t to, uint32_t mask) {
      const uint32_t moved = (to - from) & mask;
      if (moved == 0) return;
      CounterHistory& history = histories[i];
      if (sets) {
        history = {to & mask, history.sets + 1, 0, 0};
        return;
      }
      history.before_latest = history.advanced;
      history.advanced += moved;
    };
    const std::vector<int32_t>& tiles_before = before.tile_counters().values();
    const std::vector<int32_t>& tiles_now = flags_.tile_counters().values();
    for (size_t i = 0; i < tiles_now.size(); ++i) {
      track(tile_history_, i, static_cast<uint32_t>(tiles_before[i]),
            static_cast<uint32_t>(tiles_now[i]), flags_.tile_mask());
    }
    for (size_t i = 0; i < flags_.global_counters().size(); ++i) {
      track(global_history_, i, before.global_counters()[i],
            flags_.global_counters()[i], flags_.global_mask());
    }
  }

  size_t HistoryIndex(int32_t counter, const isa::IdManager::Tile& tile) const {
    const tiles::TileCounterTable& table = flags_.tile_counters();
    return ((static_cast<size_t>(counter) * table.rows() + tile.first) *
                table.columns() +
            tile.second) *
           table.flags();
  }

  const CounterHistory& HistoryOf(bool global, int32_t counter,
                                  const isa::IdManager::Tile& tile) const {
    if (global) return global_history_.at(counter);
    return tile_history_.at(HistoryIndex(counter, tile));
  }

  // Whether the counter of `miss` passed `expected` since the wait was
  // first found unmet (if it has not been set since).
  bool PassedSinceSeen(const Miss& miss, uint32_t expected) const {
    const CounterHistory& history =
        HistoryOf(miss.global, miss.counter, miss.tile);
    if (history.sets != miss.seen_sets) return false;
    return history.Passed(
        expected, miss.global ? flags_.global_mask() : flags_.tile_mask(),
        miss.seen_at);
  }

  // Whether the counter at `reached` meets `expected`, or passed it in its
  // latest advance.
  bool MetNow(bool global, int32_t counter, const isa::IdManager::Tile& tile,
              uint32_t reached, uint32_t expected) const {
    const uint32_t mask = global ? flags_.global_mask() : flags_.tile_mask();
    if (CounterReached(reached, expected & mask, mask)) return true;
    const CounterHistory& history = HistoryOf(global, counter, tile);
    return history.Passed(expected & mask, mask, history.before_latest);
  }

  // A miss of `counter` as found now.
  Miss Missed(bool global, int32_t counter, const isa::IdManager::Tile& tile,
              uint32_t expected, uint32_t reached, uint32_t last) const {
    const CounterHistory& history = HistoryOf(global, counter, tile);
    return {global,
            counter,
            tile,
            expected,
            reached,
            last,
            std::min(history.before_latest, history.advanced),
            history.sets};
  }

  // A finished stream's other effects (an infeed's executor-list
  // increments): its signal counter has moved pass by pass.
  void ApplyAllButTheSignal(const Stepping& stepping) {
    tiles::SyncFlags after = flags_;
    ApplyEffects(stepping.instruction, after);
    const int32_t signal = stepping.stream.signal;
    const int32_t moved =
        static_cast<int32_t>(after.global_counters().at(signal) -
                             flags_.global_counters().at(signal));
    after.AdvanceGlobal(signal, -moved);
    const tiles::SyncFlags before = std::exchange(flags_, std::move(after));
    Track(before, /*sets=*/false);
  }

  // Whether a stream of `queue` still has passes to run.
  bool QueueStepping(int32_t queue) const {
    for (const Stepping& stepping : streams_) {
      if (stepping.stream.queue == queue) return true;
    }
    return false;
  }

  // An infeed that runs whole, as one pass, in the stepped infeed queue;
  // none if it waits on a tile flag.
  std::optional<SteppedStream> WholeInfeed(const Instruction& instruction) {
    SteppedStream stream;
    for (const isa::SyncFlagConfigProto* config : Conditions(instruction)) {
      if (config->flag().flag_case() !=
          isa::SyncFlagUpdateProto::kGlobalCounter) {
        return std::nullopt;
      }
      stream.waits.push_back({config->flag().global_counter(),
                              static_cast<uint32_t>(config->initial_value()),
                              0});
    }
    tiles::SyncFlags zero = flags_;
    zero.ZeroGlobalCounters(~0u);
    ApplyEffects(instruction, zero);
    stream.queue = kInfeedQueue;
    stream.signal = tiles::MovePathForInstruction(instruction).global_counter();
    stream.per_pass = zero.global_counters().at(stream.signal);
    stream.passes = 1;
    return stream;
  }

  // What `wait` expects on the stream's next pass.
  uint32_t NextPassValue(const SteppedStream& stream,
                         const StreamWait& wait) const {
    return (wait.first + wait.increment * static_cast<uint32_t>(stream.done)) &
           flags_.global_mask();
  }

  bool PassMet(const SteppedStream& stream) const {
    const uint32_t mask = flags_.global_mask();
    for (const StreamWait& wait : stream.waits) {
      if (!CounterReached(flags_.global_counters().at(wait.counter) & mask,
                          NextPassValue(stream, wait), mask)) {
        return false;
      }
    }
    return true;
  }

  // The waits of the stream's next pass the counters do not meet.
  std::vector<Miss> StreamMisses(const SteppedStream& stream) const {
    const uint32_t mask = flags_.global_mask();
    std::vector<Miss> misses;
    for (const StreamWait& wait : stream.waits) {
      const uint32_t expected = NextPassValue(stream, wait);
      const uint32_t reached = flags_.global_counters().at(wait.counter) & mask;
      if (CounterReached(reached, expected, mask)) continue;
      misses.push_back(
          {true, wait.counter, {-1, -1}, expected, reached, expected});
    }
    return misses;
  }

  // Runs the passes of the stepped streams their waits now allow, each
  // queue's streams in program order, until none can go on; then releases
  // the scalar feeds' waits the rows they moved now meet.
  void StepStreams() {
    bool stepped = false;
    bool progress = true;
    while (progress) {
      progress = false;
      std::vector<int32_t> blocked;
      for (Stepping& stepping : streams_) {
        SteppedStream& stream = stepping.stream;
        if (std::find(blocked.begin(), blocked.end(), stream.queue) !=
            blocked.end()) {
          continue;
        }
        while (stream.done < stream.passes && PassMet(stream)) {
          const tiles::SyncFlags before = flags_;
          flags_.AdvanceGlobal(stream.signal,
                               static_cast<int32_t>(stream.per_pass));
          Track(before, /*sets=*/false);
          ++stream.done;
          progress = true;
        }
        if (stream.done < stream.passes) {
          blocked.push_back(stream.queue);
        } else {
          ApplyAllButTheSignal(stepping);
        }
      }
      streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                    [](const Stepping& stepping) {
                                      return stepping.stream.done ==
                                             stepping.stream.passes;
                                    }),
                     streams_.end());
      stepped = stepped || progress;
    }
    if (stepped) ReleaseWithheld(Feed::kNone);
  }

  void ApplyEffects(const Instruction& instruction,
                    tiles::SyncFlags& flags) const {
    if (SignalsNothing(instruction)) {
      ApplyInstructionSyncEffects(Silenced(instruction), ids_, flags);
    } else {
      ApplyInstructionSyncEffects(instruction, ids_, flags);
    }
    const uint32_t released = ParameterReadSignals(instruction);
    if (released == 0) return;
    for (int32_t i = 0; i < instruction.tile_enables_size(); ++i) {
      if (!instruction.tile_enables(i)) continue;
      const isa::IdManager::Tile tile = ids_.SplitId(i);
      int32_t& value = flags.mutable_tile_counters().At(
          kParameterReadFlag, tile.first, tile.second, 0);
      value = static_cast<int32_t>((static_cast<uint32_t>(value) + released) &
                                   flags.tile_mask());
    }
  }

  // A wait whose passes expect `expected` first and `last` last; it is
  // missed with the first pass the counter has not reached.
  void CheckGlobal(int32_t counter, uint32_t expected, uint32_t last,
                   std::vector<Miss>& misses) const {
    const uint32_t mask = flags_.global_mask();
    const uint32_t reached = flags_.global_counters().at(counter) & mask;
    if (MetNow(true, counter, {-1, -1}, reached, expected)) {
      if (MetNow(true, counter, {-1, -1}, reached, last)) return;
      expected = last;
    }
    misses.push_back(
        Missed(true, counter, {-1, -1}, expected & mask, reached, last & mask));
  }
  void CheckTile(int32_t flag, const isa::IdManager::Tile& tile,
                 uint32_t expected, std::vector<Miss>& misses) const {
    const uint32_t mask = flags_.tile_mask();
    const uint32_t reached = static_cast<uint32_t>(flags_.tile_counters().At(
                                 flag, tile.first, tile.second, 0)) &
                             mask;
    if (MetNow(false, flag, tile, reached, expected)) return;
    misses.push_back(
        Missed(false, flag, tile, expected & mask, reached, expected & mask));
  }
  void Report(const Position& position, const Instruction& instruction,
              const Miss& miss) {
    Report(position, instruction.name(), miss);
  }
  void Report(const Position& position, const std::string& name,
              const Miss& miss) {
    UnsatisfiedWait& wait = found_.emplace_back();
    wait.program = position.first;
    wait.index = position.second;
    wait.instruction = name;
    wait.global = miss.global;
    wait.counter = miss.counter;
    wait.row = miss.tile.first;
    wait.column = miss.tile.second;
    wait.expected = miss.expected;
    wait.reached = miss.reached;
  }

  const isa::IdManager& ids_;
  tiles::SyncFlags flags_;
  // Per entry of the mirror's tile counters, and per global counter.
  std::vector<CounterHistory> tile_history_;
  std::vector<CounterHistory> global_history_;
  std::vector<UnsatisfiedWait> found_;
  // Instructions of a queue that have not run yet, in program order.
  std::vector<Pending> pending_;
  // Waits of a scalar feed queue the other queue may still release.
  struct Withheld {
    Feed feed;
    Position position;
    std::string name;
    Miss miss;
  };
  std::vector<Withheld> withheld_;
  // Host streams with passes still to run, in program order.
  std::vector<Stepping> streams_;
};

}  // namespace

bool CounterReached(uint32_t reached, uint32_t expected, uint32_t mask) {
  return ((reached - expected) & mask) <= (mask >> 1);
}

std::string UnsatisfiedWaitToString(const UnsatisfiedWait& wait) {
  std::string text = absl::StrCat(wait.instruction, " (program ", wait.program,
                                  ", instruction ", wait.index, ") ");
  if (!wait.unmodelled.empty()) {
    absl::StrAppend(&text, "is not replayed: ", wait.unmodelled);
    return text;
  }
  absl::StrAppend(&text, "waits for ", wait.global ? "counter " : "flag ",
                  wait.counter);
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
