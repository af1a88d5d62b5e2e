#include "program/ordering_checker.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "absl/base/attributes.h"
#include "absl/base/optimization.h"
#include "absl/container/btree_map.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "absl/container/node_hash_map.h"
#include "absl/strings/str_cat.h"
#include "isa/id_manager.h"
#include "isa/isa_config_from_chip.h"
#include "program/access_shadow.h"
#include "program/clock_log.h"
#include "program/program_plans.h"
#include "program/shadow_workers.h"
#include "program/shared_clocks.h"
#include "program/shifted_operations.h"
#include "support/parallel_work.h"

namespace korvex::program {
namespace {

using Instruction = isa::InstructionProto;

// Vector clocks: one component per chain of events that are ordered
// among themselves (the scalar core, each tile's sequencer, the ends of
// each queue's steps).
using ClockPtr = SharedClock;

// What is known at one event: the clock of everything before it (shared
// between the events of a chain until it learns more), and the event's
// own place on its chain.
struct Stamp {
  ClockPtr known;
  int32_t chain = -1;
  uint32_t clock = 0;

  bool empty() const { return known == nullptr && chain < 0; }
  // Whether event (chain, clock) comes before this one.
  bool Knows(int32_t other_chain, uint32_t other_clock) const {
    if (other_chain == chain && other_clock <= clock) return true;
    return known != nullptr && (*known)[other_chain] >= other_clock;
  }
};

// What a step learns from one event: its stamp, or its place in a log
// that holds its clock instead (read only where the event is news).
struct Lesson {
  Stamp stamp;
  const ClockLog* log = nullptr;
  int64_t entry = 0;
};
using Learned = std::vector<Lesson>;

// Whether `clock` holds what `stamp` knows. A clock that holds an event
// holds what was known at it: every clock is joined from the stamps of its
// chains' events, whose knowledge only grows along a chain.
bool Holds(ClockEntries clock, const Stamp& stamp) {
  return stamp.chain >= 0 && clock[stamp.chain] >= stamp.clock;
}

// Raises entry `chain` of `into` to `clock`; whether it rose.
bool Raise(MutableClockEntries into, int32_t chain, uint32_t clock,
           RisenEntries* risen) {
  if (chain < 0 || into[chain] >= clock) return false;
  into[chain] = clock;
  if (risen != nullptr) risen->Add(chain);
  return true;
}

// What rose is added to `risen` when given.
bool JoinStamp(MutableClockEntries into, const Stamp& stamp,
               RisenEntries* risen = nullptr) {
  if (Holds(into, stamp)) return false;
  bool changed = false;
  if (stamp.known != nullptr) changed = JoinInto(into, *stamp.known);
  if (changed && risen != nullptr) risen->Forget();
  return Raise(into, stamp.chain, stamp.clock, risen) || changed;
}

// What a unit's clock holds of the logs it learned from last: a unit
// mostly waits on one or two counters in turn.
class LogsJoined {
 public:
  LogJoined& For(const ClockLog* log) {
    for (LogJoined& slot : slots_) {
      if (slot.log == log) return slot;
    }
    LogJoined& slot = slots_[next_];
    next_ = (next_ + 1) % kSlots;
    slot = LogJoined();
    return slot;
  }

 private:
  static constexpr int kSlots = 2;
  LogJoined slots_[kSlots];
  int next_ = 0;
};

// `logs`: what `into`, a unit's clock, holds of the logs; what rose is
// added to `risen` when given.
bool JoinLesson(MutableClockEntries into, const Lesson& lesson,
                LogsJoined& logs, RisenEntries* risen) {
  if (lesson.log == nullptr) return JoinStamp(into, lesson.stamp, risen);
  if (Holds(into, lesson.stamp)) return false;
  const bool changed =
      lesson.log->JoinInto(lesson.entry, into, logs.For(lesson.log), risen);
  return Raise(into, lesson.stamp.chain, lesson.stamp.clock, risen) || changed;
}

// Entry `chain` of `base` joined with what `learned` knows.
uint32_t KnownAt(ClockEntries base, const Learned& learned, int32_t chain) {
  uint32_t known = base[chain];
  for (const Lesson& lesson : learned) {
    const Stamp& stamp = lesson.stamp;
    if (lesson.log != nullptr) {
      known = std::max(known, lesson.log->At(lesson.entry, chain));
    } else if (stamp.known != nullptr) {
      known = std::max(known, (*stamp.known)[chain]);
    }
    if (stamp.chain == chain) known = std::max(known, stamp.clock);
  }
  return known;
}

bool JoinAll(MutableClockEntries into, const Learned& learned, LogsJoined& logs,
             RisenEntries* risen = nullptr) {
  bool changed = false;
  for (const Lesson& lesson : learned) {
    changed |= JoinLesson(into, lesson, logs, risen);
  }
  return changed;
}

// An event (chain, clock) whose clock a log keeps at the same place: kept
// by the hundred thousand, without a clock of its own.
struct LoggedEvent {
  int32_t chain = -1;
  uint32_t clock = 0;
  Stamp stamp() const { return Stamp{nullptr, chain, clock}; }
};

// A counter as the replay follows it: its value counted without wrapping,
// and the signals since it was last set, each with what was known then
// (its clock in the counter's log, at its place in the history).
struct Signal {
  int64_t after = 0;
  LoggedEvent event;
};

// The signals one chain gave a counter since it was last set: each is
// ordered after the chain's earlier ones.
struct ChainSignals {
  int32_t chain = -1;
  // Per signal: the chain's running total after it, and its place in the
  // counter's history.
  std::vector<int64_t> totals;
  std::vector<int32_t> signals;
};

// A wait on a counter, as a reset of it must be ordered with: the event
// that evaluated it (a step's end on a queue) and the value it waits for.
struct CounterWait {
  int32_t chain = -1;
  uint32_t clock = 0;
  uint32_t value = 0;
  int32_t instruction = -1;
};

struct Counter {
  int64_t value = 0;
  int64_t base = 0;
  std::vector<Signal> history;
  ClockLog clocks;
  // The last instruction that set it to a value it did not hold, where,
  // and to what (chain -1: none did): a set that leaves the value as it
  // was changes no wait.
  struct Reset {
    int32_t chain = -1;
    uint32_t clock = 0;
    uint32_t value = 0;
    int32_t instruction = -1;
  };
  Reset changed;
  // That set as an event, the count it wiped and the signals that made
  // that count (in order, when `ordered_before_set`): a wait the set
  // meets looked after the set unless that count met it too, and then
  // after the signal that reached it or after the set.
  Stamp set;
  int64_t before_set = 0;
  int64_t base_before_set = 0;
  std::vector<Signal> history_before_set;
  bool ordered_before_set = false;
  // The waits met only by its signals since it was last set, the latest
  // of each chain.
  std::vector<CounterWait> met;
  // Every signal since `base` comes after the one before it.
  bool ordered = true;
  // Kept once the signals are not ordered.
  std::vector<ChainSignals> chains;
  std::vector<int32_t> waiters;
  // Where in `history` the last wait found its signal.
  mutable size_t found = 0;
};

// The result of looking at a wait: met or not yet.
struct WaitLook {
  bool met = false;
  // Met only by signals since the counter was last set.
  bool by_signals = false;
};

// Signals from chains that are not ordered with each other: a count of
// `needed` since the counter was set holds only once each chain has given
// what the others cannot make up, so the waiter learns that chain's signal.
void LearnFromChains(const Counter& counter, int64_t needed, Learned& learned) {
  const int64_t total = counter.value - counter.base;
  for (const ChainSignals& chain : counter.chains) {
    if (chain.chain < 0 || chain.totals.empty()) continue;
    const int64_t own = needed - (total - chain.totals.back());
    if (own <= 0) continue;
    const auto it =
        std::lower_bound(chain.totals.begin(), chain.totals.end(), own);
    if (it == chain.totals.end()) continue;
    const int32_t signal = chain.signals[it - chain.totals.begin()];
    learned.push_back(
        {counter.history[signal].event.stamp(), &counter.clocks, signal});
  }
}

// The first signal that brought the counter to `target` (null if none):
// mostly the one the last wait found, or the next, as waits mostly ask for
// the counts in turn.
const Signal* SignalReaching(const Counter& counter, int64_t target) {
  const std::vector<Signal>& history = counter.history;
  const auto first_reaching = [&](size_t at) {
    return at < history.size() && history[at].after >= target &&
           (at == 0 || history[at - 1].after < target);
  };
  for (size_t at : {counter.found, counter.found + 1}) {
    if (first_reaching(at)) {
      counter.found = at;
      return &history[at];
    }
  }
  const auto it =
      std::lower_bound(history.begin(), history.end(), target,
                       [](const Signal& s, int64_t t) { return s.after < t; });
  if (it == history.end()) return nullptr;
  counter.found = static_cast<size_t>(it - history.begin());
  return &*it;
}

// A wait for `value` that the value the counter was last set to meets: it
// looked after the set, unless the count before the set met it too; then
// after the signal that reached that count or after the set, and so after
// that signal when the set came after it.
void LearnFromSet(const Counter& counter, uint32_t value, uint32_t mask,
                  Learned& learned) {
  const uint32_t before = static_cast<uint32_t>(counter.before_set) & mask;
  const uint32_t ahead = (before - value) & mask;
  if (ahead > (mask >> 1)) {
    learned.push_back({counter.set, nullptr, 0});
    return;
  }
  const int64_t target = counter.before_set - ahead;
  if (target <= counter.base_before_set || !counter.ordered_before_set) return;
  const std::vector<Signal>& history = counter.history_before_set;
  const auto it =
      std::lower_bound(history.begin(), history.end(), target,
                       [](const Signal& s, int64_t t) { return s.after < t; });
  if (it == history.end()) return;
  if (!counter.set.Knows(it->event.chain, it->event.clock)) return;
  learned.push_back({it->event.stamp(), nullptr, 0});
}

// Whether a wait for `value` is met; adds to `learned` (when given) what
// the signals that meet it teach.
WaitLook Look(const Counter& counter, uint32_t value, uint32_t mask,
              Learned* learned) {
  WaitLook look;
  const uint32_t low = static_cast<uint32_t>(counter.value) & mask;
  const uint32_t ahead = (low - value) & mask;
  if (ahead > (mask >> 1)) return look;
  look.met = true;
  const int64_t target = counter.value - ahead;
  // Met by the value it was set to: whatever set it came first already if
  // it is ordered before the waiter at all. A wait the count before the set
  // did not meet looked after the set: it is ordered after what the set
  // was.
  if (target <= counter.base) {
    if (learned != nullptr && !counter.set.empty()) {
      LearnFromSet(counter, value, mask, *learned);
    }
    return look;
  }
  look.by_signals = true;
  if (learned == nullptr) return look;
  if (!counter.ordered) {
    LearnFromChains(counter, target - counter.base, *learned);
    return look;
  }
  const Signal* signal = SignalReaching(counter, target);
  if (signal != nullptr) {
    learned->push_back({signal->event.stamp(), &counter.clocks,
                        signal - counter.history.data()});
  }
  return look;
}

void AddToChain(Counter& counter, int32_t signal) {
  const Signal& added = counter.history[signal];
  const int64_t before =
      signal == 0 ? counter.base : counter.history[signal - 1].after;
  auto chain = std::find_if(
      counter.chains.begin(), counter.chains.end(),
      [&](const ChainSignals& c) { return c.chain == added.event.chain; });
  if (chain == counter.chains.end()) {
    chain = counter.chains.insert(counter.chains.end(), ChainSignals{});
    chain->chain = added.event.chain;
  }
  const int64_t so_far = chain->totals.empty() ? 0 : chain->totals.back();
  chain->totals.push_back(so_far + added.after - before);
  chain->signals.push_back(signal);
}

void AddSignal(Counter& counter, uint32_t amount, const Stamp& stamp,
               ClockChanges& changes) {
  bool was_ordered = counter.ordered;
  if (!counter.history.empty()) {
    const LoggedEvent& last = counter.history.back().event;
    if (!stamp.Knows(last.chain, last.clock)) counter.ordered = false;
  }
  counter.value += amount;
  counter.history.push_back({counter.value, {stamp.chain, stamp.clock}});
  counter.clocks.Append(stamp.known, changes);
  if (was_ordered && !counter.ordered) {
    // From now on each chain's share is followed, from the first signal.
    for (int32_t s = 0; s + 1 < static_cast<int32_t>(counter.history.size());
         ++s) {
      AddToChain(counter, s);
    }
  }
  if (!counter.ordered) {
    AddToChain(counter, static_cast<int32_t>(counter.history.size()) - 1);
  }
}

void SetCounter(Counter& counter, uint32_t value, uint32_t mask) {
  // A fresh count whose low bits are the value.
  const int64_t fresh =
      (counter.value | static_cast<int64_t>(mask)) + 1 + value;
  counter.value = fresh;
  counter.base = fresh;
  counter.history.clear();
  counter.clocks.Clear();
  counter.found = 0;
  counter.chains.clear();
  counter.ordered = true;
  counter.met.clear();
}

// Whether a wait for `value` holds once the counter is set to `set`.
bool MetBySetValue(uint32_t value, uint32_t set, uint32_t mask) {
  return ((set - value) & mask) <= (mask >> 1);
}

// Lines on their way to a receiver, with the steps that sent them (their
// clocks in the log, at their places).
struct Mailbox {
  struct Push {
    int64_t after = 0;
    LoggedEvent event;
    int32_t instruction = 0;
  };
  std::vector<Push> pushes;
  ClockLog clocks;
  int64_t sent = 0;
  int64_t taken = 0;
  bool ordered = true;
  std::vector<int32_t> waiters;
};

// The first push that brought the lines sent to `need` (the end when
// none did). A receive's steps need ever more lines: `found`, where its
// last step found them, is at or mostly a little before it, so the search
// gallops on from there.
size_t PushReaching(const Mailbox& mailbox, int64_t need, size_t& found) {
  const std::vector<Mailbox::Push>& pushes = mailbox.pushes;
  const auto before = [](const Mailbox::Push& p, int64_t n) {
    return p.after < n;
  };
  const size_t size = pushes.size();
  // Every push before `lo` brought fewer.
  size_t lo = std::min(found, size);
  size_t hi = lo;
  if (lo > 0 && pushes[lo - 1].after >= need) {
    lo = 0;
  } else {
    for (size_t reach = 1; hi < size && pushes[hi].after < need; reach *= 2) {
      lo = hi + 1;
      hi = std::min(size, lo + reach);
    }
  }
  found = static_cast<size_t>(
      std::lower_bound(pushes.begin() + lo, pushes.begin() + hi, need, before) -
      pushes.begin());
  return found;
}

// What a copy's write side learns from its read side: when each step of
// the read side began and ended.
struct Coupling {
  int32_t done = 0;
  std::vector<ClockPtr> begun;
  std::vector<Stamp> ended;
  int32_t waiter = -1;
};

// An instruction running on one unit (and tile and bank).
struct Instance {
  const InstructionPlan* plan = nullptr;
  int32_t instruction = 0;
  int32_t tile = -1;
  int32_t bank = 0;
  bool first_tile = true;
  ClockPtr issue;
  int32_t side = 0;
  // The next of its side's accesses to begin.
  int32_t cursor = 0;
  std::shared_ptr<Coupling> coupling;
  int32_t next_step = 0;
  uint32_t end_base = 0;
  int64_t taken_before = 0;
  int64_t sent_before = 0;
  // The mailbox it takes lines from, once it has started, and where in its
  // pushes its last step found its lines.
  Mailbox* take_box = nullptr;
  size_t take_push = 0;
  bool started = false;
  // A pipeline instruction the sequencer still has to hand on.
  int32_t queue = -1;
};

enum class UnitType { kScalarCore, kSequencer, kQueue };

struct Unit {
  UnitType type = UnitType::kQueue;
  int32_t tile = -1;
  // Queues: the chain of their step ends; the scalar core and sequencers:
  // their own chain.
  int32_t chain = 0;
  std::deque<Instance> items;
  // The scalar core and sequencers: their clock. Queues: what the
  // beginning of their next step knows.
  Clock clock;
  // The scalar core and sequencers: `clock` as a shared clock, kept until
  // it changes, as consecutive instructions mostly issue with the same.
  ClockPtr shared;
  // What `clock` holds of the logs it learned from.
  LogsJoined logs_joined;
  // The last issue clock joined into `clock`: joining it again changes
  // nothing. Held, so that its entries are not reused for another.
  ClockPtr last_issue;
  // Queues of a copy's write side: the last clock of its read side's
  // beginnings joined, held for the same reason.
  ClockPtr last_begun;
  // Queues: the beginning and the ends of their steps, shared between
  // steps until they learn more.
  ClockPtr begin_known;
  ClockPtr end_known;
  bool end_stale = true;
  // Queues: the entries `clock` rose in since `end_known` was copied from
  // it alone, for the logs its next ends are appended to.
  RisenEntries risen_since_end;
  // Whether its ends have known more than its beginnings (a copy's write
  // side learns when its read side ended); until then the ends know what
  // the beginning of the last step knew, which knows everything before.
  bool ends_know_more = false;
  // The entries by which the ends know more than the clock they were made
  // from, while those are all of it (a copy's write side learns its read
  // side's ends one entry at a time).
  absl::InlinedVector<std::pair<int32_t, uint32_t>, 2> end_extras;
  bool end_extras_complete = true;
  uint32_t end_clock = 0;
  int64_t dispatched = 0;
  int64_t completed = 0;
  // The end of the last instruction it completed.
  Stamp last_completion;
  bool scheduled = false;
  std::vector<int32_t> fence_waiters;
};

struct FindingKey {
  int fault;
  int32_t first;
  int32_t second;
  int memory;
  std::string counter;
  template <typename H>
  friend H AbslHashValue(H h, const FindingKey& k) {
    return H::combine(std::move(h), k.fault, k.first, k.second, k.memory,
                      k.counter);
  }
  friend bool operator==(const FindingKey& a, const FindingKey& b) {
    return std::tie(a.fault, a.first, a.second, a.memory, a.counter) ==
           std::tie(b.fault, b.first, b.second, b.memory, b.counter);
  }
};

std::string KindText(const Instruction& instruction) {
  switch (instruction.kind_case()) {
    case Instruction::kTensorOperation:
      return "tensor operation";
    case Instruction::kDma: {
      static constexpr const char* kNames[] = {
          "mesh",           "to ring",        "from ring 0",     "from ring 1",
          "narrow to wide", "wide to narrow", "narrow to narrow"};
      const int opcode = instruction.dma().dma_opcode();
      return absl::StrCat("DMA ", opcode, " (",
                          opcode >= 0 && opcode <= 6 ? kNames[opcode] : "?",
                          ")");
    }
    case Instruction::kSyncFlagOperation:
      return "fence";
    case Instruction::kGlobalSyncToken:
      return "global sync token";
    case Instruction::kSyncWatcher:
      return "sync watcher";
    case Instruction::kInfeed:
      return "infeed";
    case Instruction::kOutfeed:
      return "outfeed";
    case Instruction::kScalarBundle:
      return "scalar bundle";
    case Instruction::kSplineCoefficients:
      return "spline coefficients";
    case Instruction::kTileRegisterAccess:
      return "tile register access";
    default:
      return absl::StrCat("instruction kind ", instruction.kind_case());
  }
}

// Findings in program order of their later instruction, then of their
// earlier one.
bool IsMemoryFault(OrderingFault fault) {
  return fault == OrderingFault::kReadAfterWrite ||
         fault == OrderingFault::kWriteAfterRead ||
         fault == OrderingFault::kWriteAfterWrite;
}

bool LaterFirstOrder(const OrderingFinding& a, const OrderingFinding& b) {
  return std::tie(a.second.chunk, a.second.index, a.first.chunk,
                  a.first.index) <
         std::tie(b.second.chunk, b.second.index, b.first.chunk, b.first.index);
}

class Replay {
 public:
  // `register_tile`: the tile that every instruction whose tiles a
  // register picks runs on (-1: every tile); with `shifted`, the tile of
  // the one-hot its register is shifted from.
  Replay(ConstChunkSpan chunks, const ProgramPlans& plans,
         const PlanGeometry& geometry, const ChipConfig& chip,
         const tiles::SyncFlags* start, int32_t program, int32_t shadow_threads,
         int32_t register_tile = -1, bool shifted = false)
      : chunks_(chunks),
        geometry_(geometry),
        ids_(chip),
        program_(program),
        locations_(plans.locations()),
        plans_(plans.OnTile(register_tile, shifted)),
        shadow_workers_(
            shadow_threads,
            [this](const ShadowStep& touched, const uint32_t* known,
                   ShadowSink& sink) { TouchStep(touched, known, sink); }) {
    const isa::IsaConfig& c = geometry_.config;
    tiles_ = geometry_.tiles;
    banks_ = std::max(c.threads_per_tile, 1);
    flags_ = 22;
    tile_mask_ = c.sync_flag_bits >= 32 ? ~0u : (1u << c.sync_flag_bits) - 1;
    global_mask_ =
        c.global_sync_bits >= 32 ? ~0u : (1u << c.global_sync_bits) - 1;
    BuildUnits();
    FindPlaceChains();
    shadows_.resize(static_cast<size_t>(kMemoryKinds) *
                    (static_cast<size_t>(tiles_) * banks_ + 1));
    globals_.assign(std::max(c.global_sync_counter_count, 18), Counter());
    tile_counters_.assign(static_cast<size_t>(tiles_) * flags_ * banks_,
                          Counter());
    if (start != nullptr) ReadStart(*start);
  }

  std::vector<OrderingFinding> Run() {
    Schedule(0);
    while (!worklist_.empty()) {
      const int32_t u = worklist_.front();
      worklist_.pop_front();
      units_[u].scheduled = false;
      Advance(u);
    }
    TakeSightings();
    ReportHangs();
    std::stable_sort(findings_.begin(), findings_.end(), LaterFirstOrder);
    return std::move(findings_);
  }

 private:
  // ---- Units and their chains.

  int32_t QueueKey(int32_t tile, int32_t pipeline, int32_t bank,
                   int32_t side) const {
    return ((tile * kPipelines + pipeline) * banks_ + bank) * 2 + side;
  }
  static constexpr int32_t kPipelines = 11;
  static constexpr int32_t kInfeedQueue = 0;
  static constexpr int32_t kOutfeedQueue = 1;
  static constexpr int32_t kHostQueues = 2;  // then queue 0 and queue 1

  static bool BankedPipeline(int32_t pipeline) {
    return pipeline == 0 || pipeline == 4 || pipeline == 5;
  }

  void BuildUnits() {
    // The scalar core, then one sequencer per tile.
    units_.emplace_back();
    units_.back().type = UnitType::kScalarCore;
    for (int32_t t = 0; t < tiles_; ++t) {
      Unit& sequencer = units_.emplace_back();
      sequencer.type = UnitType::kSequencer;
      sequencer.tile = t;
    }
    // Queues that some instruction uses.
    for (const InstructionPlan* plan_of : plans_) {
      const InstructionPlan& plan = *plan_of;
      switch (plan.unit) {
        case UnitKind::kTilePipeline:
          for (int32_t t : plan.tiles) {
            for (int32_t bank : PlanBanks(plan)) {
              QueueFor(t, plan.pipeline, bank, 0);
              if (!plan.write_steps.empty()) {
                QueueFor(t, plan.pipeline, bank, 1);
              }
            }
          }
          break;
        case UnitKind::kInfeeds:
          FeedQueue(kInfeedQueue);
          break;
        case UnitKind::kOutfeeds:
          FeedQueue(kOutfeedQueue);
          break;
        case UnitKind::kHostQueue:
          FeedQueue(kHostQueues + (plan.queue & 1));
          break;
        default:
          break;
      }
    }
    // Fences drain queues that may not exist: nothing to wait for there.
    for (size_t u = 0; u < units_.size(); ++u) {
      units_[u].chain = static_cast<int32_t>(u);
    }
    for (Unit& unit : units_) unit.clock.assign(units_.size(), 0);
  }

  // The chains whose accesses each shadow place may hold: a tile's memories
  // are touched by its own units alone, the scalar core's by the core and
  // its queues, unless some tile's instruction touches them too.
  void FindPlaceChains() {
    for (const InstructionPlan* plan : plans_) {
      if (plan->unit != UnitKind::kTileSequencer &&
          plan->unit != UnitKind::kTilePipeline) {
        continue;
      }
      for (const AccessSpec& access : plan->accesses) {
        core_memory_from_tiles_ |= !IsTileMemory(access.memory);
      }
    }
    place_chains_.resize(static_cast<size_t>(tiles_) + 1);
    for (size_t u = 0; u < units_.size(); ++u) {
      const int32_t tile = units_[u].tile;
      if (tile >= 0 && tile < tiles_) {
        place_chains_[tile].push_back(static_cast<int32_t>(u));
      }
      if (tile < 0 || core_memory_from_tiles_) {
        place_chains_[tiles_].push_back(static_cast<int32_t>(u));
      }
    }
  }

  std::vector<int32_t> PlanBanks(const InstructionPlan& plan) const {
    if (!BankedPipeline(plan.pipeline)) return {0};
    std::vector<int32_t> banks;
    for (int32_t b : plan.banks) {
      if (b < banks_) banks.push_back(b);
    }
    if (banks.empty()) banks.push_back(0);
    return banks;
  }

  int32_t QueueFor(int32_t tile, int32_t pipeline, int32_t bank, int32_t side) {
    const int32_t key = QueueKey(tile, pipeline, bank, side);
    auto [it, added] =
        queues_.try_emplace(key, static_cast<int32_t>(units_.size()));
    if (added) {
      Unit& queue = units_.emplace_back();
      queue.type = UnitType::kQueue;
      queue.tile = tile;
    }
    return it->second;
  }
  int32_t ExistingQueue(int32_t tile, int32_t pipeline, int32_t bank,
                        int32_t side) const {
    const auto it = queues_.find(QueueKey(tile, pipeline, bank, side));
    return it == queues_.end() ? -1 : it->second;
  }
  int32_t FeedQueue(int32_t which) {
    auto [it, added] =
        feeds_.try_emplace(which, static_cast<int32_t>(units_.size()));
    if (added) units_.emplace_back().type = UnitType::kQueue;
    return it->second;
  }

  // The unit's clock, shared.
  ClockPtr SharedOf(Unit& unit) {
    if (unit.shared == nullptr) unit.shared = clocks_.Copy(unit.clock);
    return unit.shared;
  }

  // Joins an issue clock into the unit's clock; whether that changed.
  bool JoinIssue(Unit& unit, const ClockPtr& issue) {
    if (unit.last_issue == issue) return false;
    unit.last_issue = issue;
    if (!JoinInto(absl::MakeSpan(unit.clock), *issue)) return false;
    unit.shared = nullptr;
    return true;
  }

  void Schedule(int32_t unit) {
    if (units_[unit].scheduled) return;
    units_[unit].scheduled = true;
    worklist_.push_back(unit);
  }

  // ---- Counters.

  Learned& ClearedLearned() {
    learned_.clear();
    return learned_;
  }

  void ReadStart(const tiles::SyncFlags& start) {
    for (size_t c = 0;
         c < globals_.size() && c < start.global_counters().size(); ++c) {
      globals_[c].value = start.global_counters()[c] & global_mask_;
      globals_[c].base = globals_[c].value;
    }
    const tiles::TileCounterTable& table = start.tile_counters();
    for (int32_t t = 0; t < tiles_; ++t) {
      const isa::IdManager::Tile tile = ids_.SplitId(t);
      if (tile.first >= table.rows() || tile.second >= table.columns())
        continue;
      for (int32_t f = 0; f < flags_ && f < table.kinds(); ++f) {
        for (int32_t b = 0; b < banks_ && b < table.flags(); ++b) {
          Counter& counter = TileCounter(t, f, b);
          counter.value =
              static_cast<uint32_t>(table.At(f, tile.first, tile.second, b)) &
              tile_mask_;
          counter.base = counter.value;
        }
      }
    }
  }

  Counter& TileCounter(int32_t tile, int32_t flag, int32_t bank) {
    return tile_counters_[(static_cast<size_t>(tile) * flags_ + flag) * banks_ +
                          bank];
  }

  // The counter a spec names for an instance; null when there is none.
  Counter* CounterOf(const CounterSpec& spec, const Instance& instance) {
    if (spec.global) {
      if (spec.index < 0 || spec.index >= static_cast<int32_t>(globals_.size()))
        return nullptr;
      return &globals_[spec.index];
    }
    if (instance.tile < 0 || spec.index < 0 || spec.index >= flags_) {
      return nullptr;
    }
    const int32_t bank =
        spec.bank == CounterSpec::kOwnBank ? instance.bank : spec.bank;
    if (bank < 0 || bank >= banks_) return nullptr;
    return &TileCounter(instance.tile, spec.index, bank);
  }
  uint32_t MaskOf(const CounterSpec& spec) const {
    return spec.global ? global_mask_ : tile_mask_;
  }

  // Whether every wait of the step is met; adds to `learned` what those
  // that are teach. An unmet one registers the unit as its waiter.
  bool WaitsMet(int32_t unit, const Instance& instance, const StepSpec& step,
                const Clock& base, Learned& learned) {
    // The event that evaluates the waits: the step's end on a queue.
    const Unit& waiter = units_[unit];
    const uint32_t event = waiter.type == UnitType::kQueue
                               ? waiter.end_clock + 1
                               : waiter.clock[unit] + 1;
    for (const WaitSpec& wait : step.waits) {
      Counter* counter = CounterOf(wait.counter, instance);
      if (counter == nullptr) continue;
      const uint32_t mask = MaskOf(wait.counter);
      // A wait that may look before the last reset finds what that reset
      // wiped, unless the value it sets meets it as well.
      const Counter::Reset& reset = counter->changed;
      if (reset.chain >= 0 &&
          KnownAt(base, learned, reset.chain) < reset.clock &&
          !MetBySetValue(wait.value, reset.value, mask)) {
        ReportReset(reset.instruction, instance.instruction, instance.tile,
                    CounterName(wait.counter, instance));
      }
      const WaitLook look = Look(*counter, wait.value, mask, &learned);
      if (!look.met) {
        counter->waiters.push_back(unit);
        return false;
      }
      if (look.by_signals) {
        NoteMetWait(*counter, {unit, event, wait.value, instance.instruction});
      }
    }
    return true;
  }

  static void NoteMetWait(Counter& counter, const CounterWait& wait) {
    for (CounterWait& met : counter.met) {
      if (met.chain != wait.chain) continue;
      if (met.clock <= wait.clock) met = wait;
      return;
    }
    counter.met.push_back(wait);
  }

  static std::string CounterName(const CounterSpec& spec, int32_t bank) {
    return spec.global ? absl::StrCat("counter ", spec.index)
                       : absl::StrCat("flag ", spec.index, " bank ", bank);
  }
  static std::string CounterName(const CounterSpec& spec,
                                 const Instance& instance) {
    return CounterName(
        spec, spec.bank == CounterSpec::kOwnBank ? instance.bank : spec.bank);
  }

  void ApplySignals(const Instance& instance, const StepSpec& step,
                    const Stamp& stamp) {
    for (const SignalSpec& signal : step.signals) {
      if (signal.counter.every_tile || signal.counter.listed_tiles) {
        const bool every = signal.counter.every_tile;
        const std::vector<int32_t>& listed = instance.plan->signalled_tiles;
        const int32_t count =
            every ? tiles_ : static_cast<int32_t>(listed.size());
        for (int32_t i = 0; i < count; ++i) {
          const int32_t tile = every ? i : listed[i];
          if (tile < 0 || tile >= tiles_) continue;
          Signal(TileCounter(tile, signal.counter.index, 0), signal.amount,
                 stamp);
        }
        continue;
      }
      Counter* counter = CounterOf(signal.counter, instance);
      if (counter != nullptr) Signal(*counter, signal.amount, stamp);
    }
  }

  void Signal(Counter& counter, uint32_t amount, const Stamp& stamp) {
    AddSignal(counter, amount, stamp, clock_changes_);
    for (int32_t waiter : counter.waiters) Schedule(waiter);
    counter.waiters.clear();
  }

  // The instance's resets, an event of `chain` at `clock` that knows
  // `known`. A reset must be ordered with every wait on the counter that
  // the value it sets does not meet: a wait that needed the signals
  // before it would otherwise hang, or take later signals for its own,
  // and one after it could find the value it wipes. The waits before it
  // are checked here, those after it as they look.
  void ApplyResets(const Instance& instance, const InstructionPlan& plan,
                   int32_t chain, uint32_t clock, const Clock& known,
                   Unit& unit) {
    for (const ResetSpec& reset : plan.resets) {
      Counter* counter = CounterOf(reset.counter, instance);
      if (counter == nullptr) continue;
      const uint32_t mask = MaskOf(reset.counter);
      const std::string name = CounterName(reset.counter, instance);
      for (const CounterWait& wait : counter->met) {
        if (known[wait.chain] < wait.clock &&
            !MetBySetValue(wait.value, reset.value, mask)) {
          ReportReset(instance.instruction, wait.instruction, instance.tile,
                      name);
        }
      }
      const uint32_t value = reset.value & mask;
      const bool changes =
          !counter->history.empty() ||
          (static_cast<uint32_t>(counter->value) & mask) != value;
      const int64_t before = counter->value;
      counter->base_before_set = counter->base;
      counter->ordered_before_set = counter->ordered;
      counter->history_before_set.swap(counter->history);
      SetCounter(*counter, value, mask);
      counter->before_set = before;
      if (changes) {
        counter->changed = {chain, clock, value, instance.instruction};
        counter->set = Stamp{SharedOf(unit), chain, clock};
      }
      for (int32_t waiter : counter->waiters) Schedule(waiter);
      counter->waiters.clear();
    }
  }

  // ---- Ring lines.

  Mailbox& MailboxOf(int32_t channel, int32_t receiver) {
    // The scalar core takes lines of either channel.
    if (receiver >= tiles_) channel = -1;
    return mailboxes_[{channel, receiver}];
  }

  // The mailboxes of an instruction's receivers, found once.
  const std::vector<Mailbox*>& SendBoxes(const Instance& instance) {
    if (send_boxes_.empty()) send_boxes_.resize(plans_.size());
    std::vector<Mailbox*>& boxes = send_boxes_[instance.instruction];
    if (boxes.empty()) {
      for (int32_t receiver : instance.plan->receivers) {
        boxes.push_back(&MailboxOf(instance.plan->send_channel, receiver));
      }
    }
    return boxes;
  }

  // ---- Running the units.

  void Advance(int32_t u) {
    switch (units_[u].type) {
      case UnitType::kScalarCore:
        RunScalarCore();
        break;
      case UnitType::kSequencer:
        RunSequencer(u);
        break;
      case UnitType::kQueue:
        RunQueue(u);
        break;
    }
  }

  void RunScalarCore() {
    Unit& core = units_[0];
    while (next_ < static_cast<int32_t>(plans_.size())) {
      const int32_t i = next_;
      const InstructionPlan& plan = *plans_[i];
      switch (plan.unit) {
        case UnitKind::kScalarCore: {
          Instance instance;
          instance.plan = &plan;
          instance.instruction = i;
          if (!plan.barrier_tiles.empty() && !BarrierPassed(i, plan)) return;
          if (!plan.steps.empty()) {
            Learned& learned = ClearedLearned();
            if (!WaitsMet(0, instance, plan.steps.front(), core.clock, learned))
              return;
            if (JoinAll(absl::MakeSpan(core.clock), learned,
                        core.logs_joined)) {
              core.shared = nullptr;
            }
          }
          const bool acts = !plan.steps.empty() || !plan.accesses.empty() ||
                            !plan.resets.empty();
          if (acts) {
            ++core.clock[0];
            core.shared = nullptr;
            Touch(instance, 0, core.clock[0], core.clock, -1);
            ApplyResets(instance, plan, 0, core.clock[0], core.clock, core);
            if (!plan.steps.empty()) {
              Stamp stamp{SharedOf(core), 0, core.clock[0]};
              ApplySignals(instance, plan.steps.front(), stamp);
            }
          }
          break;
        }
        case UnitKind::kTileSequencer:
        case UnitKind::kTilePipeline: {
          const ClockPtr issue = SharedOf(core);
          bool first = true;
          for (int32_t t : plan.tiles) {
            if (t < 0 || t >= tiles_) continue;
            HandToSequencer(plan, i, t, issue, first);
            first = false;
          }
          break;
        }
        case UnitKind::kInfeeds:
        case UnitKind::kOutfeeds:
        case UnitKind::kHostQueue: {
          const int32_t which = plan.unit == UnitKind::kInfeeds ? kInfeedQueue
                                : plan.unit == UnitKind::kOutfeeds
                                    ? kOutfeedQueue
                                    : kHostQueues + (plan.queue & 1);
          const int32_t q = FeedQueue(which);
          Instance instance;
          instance.plan = &plan;
          instance.instruction = i;
          instance.tile = -1;
          instance.issue = SharedOf(core);
          units_[q].items.push_back(std::move(instance));
          ++units_[q].dispatched;
          Schedule(q);
          break;
        }
      }
      ++next_;
    }
  }

  void HandToSequencer(const InstructionPlan& plan, int32_t i, int32_t tile,
                       const ClockPtr& issue, bool first_tile) {
    Instance instance;
    instance.plan = &plan;
    instance.instruction = i;
    instance.tile = tile;
    instance.first_tile = first_tile;
    instance.issue = issue;
    units_[1 + tile].items.push_back(std::move(instance));
    Schedule(1 + tile);
  }

  // Whether every tile of a token's barrier has reached it; hands it to
  // their sequencers the first time, and learns where they were once all
  // have.
  bool BarrierPassed(int32_t i, const InstructionPlan& plan) {
    auto [it, added] = barriers_.try_emplace(i);
    Barrier& barrier = it->second;
    if (added) {
      const ClockPtr issue = SharedOf(units_[0]);
      for (int32_t t : plan.barrier_tiles) {
        if (t < 0 || t >= tiles_) continue;
        HandToSequencer(plan, i, t, issue, true);
        ++barrier.pending;
      }
    }
    if (barrier.pending > 0) return false;
    if (JoinInto(absl::MakeSpan(units_[0].clock), barrier.reached)) {
      units_[0].shared = nullptr;
    }
    return true;
  }

  void RunSequencer(int32_t u) {
    Unit& sequencer = units_[u];
    while (!sequencer.items.empty()) {
      Instance& item = sequencer.items.front();
      const InstructionPlan& plan = *item.plan;
      JoinIssue(sequencer, item.issue);
      if (plan.unit == UnitKind::kScalarCore) {
        // A token's barrier: the tile has reached it.
        Barrier& barrier = barriers_[item.instruction];
        if (barrier.reached.empty()) barrier.reached.assign(units_.size(), 0);
        JoinInto(absl::MakeSpan(barrier.reached), sequencer.clock);
        if (--barrier.pending == 0) Schedule(0);
        sequencer.items.pop_front();
        continue;
      }
      if (plan.unit == UnitKind::kTilePipeline) {
        bool first_bank = true;
        const ClockPtr issue = SharedOf(sequencer);
        for (int32_t bank : PlanBanks(plan)) {
          Instance instance = item;
          instance.bank = bank;
          instance.first_tile = item.first_tile && first_bank;
          instance.issue = issue;
          first_bank = false;
          if (plan.coupled) instance.coupling = std::make_shared<Coupling>();
          const int32_t sides = plan.write_steps.empty() ? 1 : 2;
          for (int32_t side = 0; side < sides; ++side) {
            const int32_t q =
                ExistingQueue(sequencer.tile, plan.pipeline, bank, side);
            if (q < 0) continue;
            Instance copy = instance;
            copy.side = side;
            copy.cursor = side == 0 ? 0 : plan.write_accesses;
            units_[q].items.push_back(std::move(copy));
            ++units_[q].dispatched;
            Schedule(q);
          }
        }
        sequencer.items.pop_front();
        continue;
      }
      // A fence, a spline table or a tile-register access runs here.
      Learned& learned = ClearedLearned();
      if (plan.drains && !Drained(u, plan, learned)) return;
      if (!plan.steps.empty() &&
          !WaitsMet(u, item, plan.steps.front(), sequencer.clock, learned)) {
        return;
      }
      JoinAll(absl::MakeSpan(sequencer.clock), learned, sequencer.logs_joined);
      ++sequencer.clock[u];
      sequencer.shared = nullptr;
      Touch(item, u, sequencer.clock[u], sequencer.clock, -1);
      ApplyResets(item, plan, u, sequencer.clock[u], sequencer.clock,
                  sequencer);
      if (!plan.steps.empty() && item.first_tile) {
        Stamp stamp{SharedOf(sequencer), u, sequencer.clock[u]};
        ApplySignals(item, plan.steps.front(), stamp);
      }
      sequencer.items.pop_front();
    }
  }

  // Whether the queues a fence drains have finished what was handed to
  // them before it; learns from their ends when they have.
  bool Drained(int32_t u, const InstructionPlan& plan, Learned& learned) {
    const int32_t tile = units_[u].tile;
    for (int32_t pipeline : plan.drain.pipelines) {
      if (pipeline < 0 || pipeline >= kPipelines) continue;
      for (int32_t bank = 0; bank < (BankedPipeline(pipeline) ? banks_ : 1);
           ++bank) {
        if (BankedPipeline(pipeline) && !plan.drain.banks.empty() &&
            std::find(plan.drain.banks.begin(), plan.drain.banks.end(), bank) ==
                plan.drain.banks.end()) {
          continue;
        }
        for (int32_t side = 0; side < 2; ++side) {
          const int32_t q = ExistingQueue(tile, pipeline, bank, side);
          if (q < 0) continue;
          Unit& queue = units_[q];
          if (queue.completed < queue.dispatched) {
            queue.fence_waiters.push_back(u);
            return false;
          }
          if (queue.completed > 0) learned.push_back({queue.last_completion});
        }
      }
    }
    return true;
  }

  static const std::vector<StepSpec>& StepsOf(const Instance& instance) {
    return instance.side == 0 ? instance.plan->steps
                              : instance.plan->write_steps;
  }

  void RunQueue(int32_t q) {
    Unit& queue = units_[q];
    while (!queue.items.empty()) {
      Instance& instance = queue.items.front();
      const InstructionPlan& plan = *instance.plan;
      const std::vector<StepSpec>& steps = StepsOf(instance);
      const bool takes = plan.takes && instance.side == 0;
      if (!instance.started) {
        instance.started = true;
        instance.end_base = queue.end_clock;
        if (takes) {
          instance.take_box = &MailboxOf(plan.take_channel, TakerId(instance));
          instance.taken_before = instance.take_box->taken;
        }
        if (JoinIssue(queue, instance.issue)) {
          // What the ends knew still holds while the clock is the same.
          queue.begin_known = nullptr;
          queue.end_stale = true;
          queue.risen_since_end.Forget();
        }
      }
      if (steps.empty()) {
        Complete(q);
        continue;
      }
      const int32_t s = instance.next_step;
      const StepSpec& step = steps[s];
      // What the step learns is joined once it may begin.
      Learned& learned = ClearedLearned();
      if (!WaitsMet(q, instance, step, queue.clock, learned)) return;
      if (takes && !LinesArrived(q, instance, step, learned)) return;
      Coupling* coupling =
          instance.side == 1 ? instance.coupling.get() : nullptr;
      if (coupling != nullptr) {
        // A copy writes what its read side has read.
        if (coupling->done <= s) {
          coupling->waiter = q;
          return;
        }
      }
      bool changed = JoinAll(absl::MakeSpan(queue.clock), learned,
                             queue.logs_joined, &queue.risen_since_end);
      if (coupling != nullptr && queue.last_begun != coupling->begun[s]) {
        queue.last_begun = coupling->begun[s];
        if (JoinInto(absl::MakeSpan(queue.clock), *coupling->begun[s])) {
          changed = true;
          queue.risen_since_end.Forget();
        }
      }
      if (changed) {
        queue.end_stale = true;
        queue.begin_known = nullptr;
      }
      // The step's accesses, ordered by what its beginning knows; each is
      // recorded with the end of its last step.
      Touch(instance, q, 0, queue.clock, s);
      // The step ends.
      ++queue.end_clock;
      if (coupling != nullptr) {
        ClockPtr known = clocks_.Copy(queue.clock);
        const MutableClockEntries entries = ClockPool::Unshared(known);
        if (queue.end_known != nullptr) JoinEnds(queue, entries);
        const Stamp& read_end = coupling->ended[s];
        if (read_end.known == coupling->begun[s]) {
          // What the read side's end knew is what its beginning knew,
          // joined into the clock above: only the end itself is news.
          entries[read_end.chain] =
              std::max(entries[read_end.chain], read_end.clock);
          AddEndExtra(queue, read_end.chain, read_end.clock);
        } else {
          JoinStamp(entries, read_end);
          queue.end_extras_complete = false;
        }
        queue.ends_know_more = true;
        queue.end_known = std::move(known);
        queue.end_stale = false;
        queue.risen_since_end.Forget();
      } else if (queue.end_stale) {
        ClockPtr known = clocks_.Copy(queue.clock);
        if (queue.end_known != nullptr && queue.ends_know_more) {
          JoinEnds(queue, ClockPool::Unshared(known));
          queue.risen_since_end.Forget();
        } else {
          // The logs the ends go to mostly hold the last ends: they need
          // not compare the two to find what rose.
          if (queue.end_known != nullptr && queue.risen_since_end.known() &&
              (!step.signals.empty() || plan.sends)) {
            clock_changes_.Note(queue.end_known, known, queue.risen_since_end);
          }
          queue.risen_since_end.Restart();
        }
        queue.end_known = std::move(known);
        queue.end_stale = false;
      }
      const Stamp stamp{queue.end_known, q, queue.end_clock};
      ApplySignals(instance, step, stamp);
      if (plan.sends && instance.side == 0) SendLines(instance, step, stamp);
      if (instance.side == 0 && instance.coupling != nullptr) {
        Coupling& partner = *instance.coupling;
        if (queue.begin_known == nullptr) {
          // The ends hold just the clock while it is unchanged since
          // they were made and they never knew more.
          queue.begin_known = !queue.end_stale && !queue.ends_know_more
                                  ? queue.end_known
                                  : clocks_.Copy(queue.clock);
        }
        partner.begun.push_back(queue.begin_known);
        partner.ended.push_back(stamp);
        partner.done = s + 1;
        if (partner.waiter >= 0) Schedule(partner.waiter);
      }
      ++instance.next_step;
      if (instance.next_step >= static_cast<int32_t>(steps.size())) {
        Complete(q);
      }
    }
  }

  // Joins what a queue's last ends knew into `into`, a copy of its clock
  // now: the clock they were made from is part of it.
  static void JoinEnds(const Unit& queue, MutableClockEntries into) {
    if (!queue.end_extras_complete) {
      JoinInto(into, *queue.end_known);
      return;
    }
    for (const auto& [chain, clock] : queue.end_extras) {
      into[chain] = std::max(into[chain], clock);
    }
  }

  static void AddEndExtra(Unit& queue, int32_t chain, uint32_t clock) {
    for (auto& [known_chain, known_clock] : queue.end_extras) {
      if (known_chain != chain) continue;
      known_clock = std::max(known_clock, clock);
      return;
    }
    // Few are expected; past them the whole clock is joined.
    if (queue.end_extras.size() >= 4) {
      queue.end_extras_complete = false;
      return;
    }
    queue.end_extras.push_back({chain, clock});
  }

  void Complete(int32_t q) {
    Unit& queue = units_[q];
    Instance& instance = queue.items.front();
    if (instance.plan->takes && instance.side == 0) {
      const int64_t lines = instance.plan->steps.empty()
                                ? 0
                                : instance.plan->steps.back().lines_taken;
      Mailbox& mailbox = *instance.take_box;
      mailbox.taken = std::max(mailbox.taken, instance.taken_before + lines);
    }
    queue.items.pop_front();
    ++queue.completed;
    queue.last_completion = Stamp{queue.end_known, q, queue.end_clock};
    for (int32_t waiter : queue.fence_waiters) Schedule(waiter);
    queue.fence_waiters.clear();
  }

  int32_t TakerId(const Instance& instance) const {
    return instance.tile < 0 ? tiles_ : instance.tile;
  }

  bool LinesArrived(int32_t q, Instance& instance, const StepSpec& step,
                    Learned& learned) {
    const int64_t need = instance.taken_before + step.lines_taken;
    if (need <= instance.taken_before ||
        (instance.next_step > 0 &&
         StepsOf(instance)[instance.next_step - 1].lines_taken ==
             step.lines_taken)) {
      return true;
    }
    Mailbox& mailbox = *instance.take_box;
    if (mailbox.sent < need) {
      mailbox.waiters.push_back(q);
      return false;
    }
    if (mailbox.ordered) {
      const size_t push = PushReaching(mailbox, need, instance.take_push);
      if (push < mailbox.pushes.size()) {
        learned.push_back({mailbox.pushes[push].event.stamp(), &mailbox.clocks,
                           static_cast<int64_t>(push)});
      }
    }
    return true;
  }

  void SendLines(Instance& instance, const StepSpec& step, const Stamp& stamp) {
    const int64_t lines = step.lines_sent - instance.sent_before;
    if (lines <= 0) return;
    instance.sent_before = step.lines_sent;
    const std::vector<Mailbox*>& boxes = SendBoxes(instance);
    for (size_t r = 0; r < boxes.size(); ++r) {
      const int32_t receiver = instance.plan->receivers[r];
      Mailbox& mailbox = *boxes[r];
      if (!mailbox.pushes.empty()) {
        const Mailbox::Push& last = mailbox.pushes.back();
        if (!stamp.Knows(last.event.chain, last.event.clock)) {
          // Their lines may interleave at the receiver.
          mailbox.ordered = false;
          ReportRacingSends(last.instruction, instance.instruction,
                            instance.plan->send_channel, receiver);
        }
      }
      mailbox.sent += lines;
      mailbox.pushes.push_back(
          {mailbox.sent, {stamp.chain, stamp.clock}, instance.instruction});
      mailbox.clocks.Append(stamp.known, clock_changes_);
      for (int32_t waiter : mailbox.waiters) Schedule(waiter);
      mailbox.waiters.clear();
    }
  }

  // ---- The shadow of every memory.

  // Each bank's unit holds its own scale, bias and activation table.
  static bool BankedMemory(MemoryKind memory) {
    return memory == MemoryKind::kNonlinearUnit ||
           memory == MemoryKind::kSplineTable;
  }

  // On the shadow workers, each place's shadows on one of them.
  AccessShadow& ShadowOf(MemoryKind memory, int32_t tile, int32_t bank) {
    const int32_t place = !IsTileMemory(memory)  ? -1
                          : BankedMemory(memory) ? tile * banks_ + bank
                                                 : tile;
    // Looked up at every access: a table by memory and place.
    const int32_t places = tiles_ * banks_ + 1;
    std::unique_ptr<AccessShadow>& shadow =
        shadows_[static_cast<size_t>(static_cast<int>(memory)) * places +
                 place + 1];
    if (ABSL_PREDICT_FALSE(shadow == nullptr)) NewShadow(memory, shadow);
    return *shadow;
  }
  static constexpr int64_t kSlotLimit = int64_t{1} << 20;
  // Once per memory and place: kept out of the lookup, which then inlines.
  ABSL_ATTRIBUTE_NOINLINE void NewShadow(
      MemoryKind memory, std::unique_ptr<AccessShadow>& shadow) {
    // A slot an address where the memory's size is known and modest.
    const int64_t whole = geometry_.Whole(memory).end;
    shadow = std::make_unique<AccessShadow>(whole <= kSlotLimit ? whole : 0);
  }

  // Checks and records the accesses of `instance` that begin at step `step`
  // (-1: every access, at once). `chain` and `clock` place an access done
  // at once; a queue's accesses end with their last step.
  void Touch(Instance& instance, int32_t chain, uint32_t clock,
             const Clock& known, int32_t step) {
    const std::vector<AccessSpec>& accesses = instance.plan->accesses;
    const int32_t end = instance.side == 0
                            ? instance.plan->write_accesses
                            : static_cast<int32_t>(accesses.size());
    const int32_t begin = instance.cursor;
    if (step < 0) {
      instance.cursor = std::max(instance.cursor, end);
    } else {
      while (instance.cursor < end &&
             accesses[instance.cursor].first_step <= step) {
        ++instance.cursor;
      }
    }
    if (instance.cursor <= begin) return;
    ShadowStep touched;
    touched.plan = instance.plan;
    touched.begin = begin;
    touched.end = instance.cursor;
    touched.step = step;
    touched.bank = instance.bank;
    touched.end_base = instance.end_base;
    touched.record = {chain, clock, instance.instruction, instance.tile};
    touched.number = ++reports_;
    // Each step goes to the workers with the clock entries of the units
    // whose accesses its shadows hold.
    const int32_t place =
        instance.tile >= 0 && !core_memory_from_tiles_ ? instance.tile : tiles_;
    shadow_workers_.Queue(touched, place, place_chains_[place], known.data());
  }

  // Runs on the shadow workers: touches only the shadows of the step's
  // place.
  void TouchStep(const ShadowStep& touched, const uint32_t* known,
                 ShadowSink& sink) {
    const InstructionPlan& plan = *touched.plan;
    for (int32_t a = touched.begin; a < touched.end; ++a) {
      const AccessSpec& access = plan.accesses[a];
      ShadowAccess record = touched.record;
      if (touched.step >= 0) {
        record.clock = touched.end_base + access.last_step + 1;
      }
      if (IsTileMemory(access.memory) && record.tile < 0) continue;
      // The sequencer runs an instruction once for all the banks it names.
      if (BankedMemory(access.memory) &&
          plan.unit == UnitKind::kTileSequencer) {
        for (int32_t bank : plan.banks) {
          if (bank >= banks_) continue;
          sink.Touch(ShadowOf(access.memory, record.tile, bank), access.ranges,
                     access.write, access.memory, record, touched.number,
                     known);
        }
        continue;
      }
      sink.Touch(ShadowOf(access.memory, record.tile, touched.bank),
                 access.ranges, access.write, access.memory, record,
                 touched.number, known);
    }
  }

  // What the shadows found, taken in turn with the other findings as a
  // replay touching at once would have found them.
  void TakeSightings() {
    const std::vector<ShadowSighting> sightings = shadow_workers_.Finish();
    size_t next_held = 0;
    const auto report_held_before = [&](uint64_t number) {
      for (; next_held < held_reports_.size() &&
             held_reports_[next_held].first < number;
           ++next_held) {
        held_reports_[next_held].second();
      }
    };
    for (const ShadowSighting& sighting : sightings) {
      report_held_before(sighting.number);
      if (sighting.earlier_writes && sighting.later_writes &&
          SameComputation(sighting.earlier.instruction,
                          sighting.later.instruction)) {
        continue;
      }
      Report(sighting.earlier, sighting.earlier_writes, sighting.later,
             sighting.later_writes, sighting.memory, sighting.place,
             sighting.later.tile);
    }
    report_held_before(reports_ + 1);
    held_reports_.clear();
  }

  void Report(const ShadowAccess& earlier, bool earlier_writes,
              const ShadowAccess& later, bool later_writes, MemoryKind memory,
              const AddressRange& range, int32_t tile) {
    // Name the pair in program order.
    const bool swap = earlier.instruction > later.instruction;
    const ShadowAccess& first = swap ? later : earlier;
    const ShadowAccess& second = swap ? earlier : later;
    const bool first_writes = swap ? later_writes : earlier_writes;
    const bool second_writes = swap ? earlier_writes : later_writes;
    OrderingFault fault = OrderingFault::kWriteAfterWrite;
    if (first_writes && !second_writes) fault = OrderingFault::kReadAfterWrite;
    if (!first_writes && second_writes) fault = OrderingFault::kWriteAfterRead;
    OrderingFinding* finding =
        Find({static_cast<int>(fault), first.instruction, second.instruction,
              static_cast<int>(memory), ""},
             tile);
    if (finding == nullptr) return;
    finding->memory = memory;
    finding->range = range;
  }

  // A reset and a wait on the same counter, unordered.
  void ReportReset(int32_t reset, int32_t other, int32_t tile,
                   const std::string& counter) {
    held_reports_.emplace_back(++reports_, [this, reset, other, tile, counter] {
      FindReset(reset, other, tile, counter);
    });
  }
  void FindReset(int32_t reset, int32_t other, int32_t tile,
                 const std::string& counter) {
    OrderingFinding* finding =
        Find({static_cast<int>(OrderingFault::kUnorderedReset),
              std::min(reset, other), std::max(reset, other), 0, counter},
             tile);
    if (finding != nullptr) finding->counter = counter;
  }

  // Two sends of lines to one receiver on one channel, unordered.
  void ReportRacingSends(int32_t earlier, int32_t later, int32_t channel,
                         int32_t receiver) {
    held_reports_.emplace_back(
        ++reports_, [this, earlier, later, channel, receiver] {
          FindRacingSends(earlier, later, channel, receiver);
        });
  }
  void FindRacingSends(int32_t earlier, int32_t later, int32_t channel,
                       int32_t receiver) {
    const bool at_core = receiver >= tiles_;
    const std::string name =
        at_core ? std::string("the ring")
        : channel >= kVirtualChannelMailbox
            ? absl::StrCat("virtual channel ", channel - kVirtualChannelMailbox)
            : absl::StrCat("ring ", channel);
    OrderingFinding* finding =
        Find({static_cast<int>(OrderingFault::kRacingSends),
              std::min(earlier, later), std::max(earlier, later), 0, name},
             at_core ? -1 : receiver);
    if (finding != nullptr) finding->counter = name;
  }

  // Counts `tile` for the finding `key` names; a new finding (returned,
  // else null) names its instructions and its first tile.
  OrderingFinding* Find(const FindingKey& key, int32_t tile) {
    const auto [it, added] =
        finding_index_.try_emplace(key, static_cast<int32_t>(findings_.size()));
    if (added) {
      OrderingFinding& finding = findings_.emplace_back();
      finding.fault = static_cast<OrderingFault>(key.fault);
      finding.first = Describe(key.first);
      finding.second = Describe(key.second);
      if (tile >= 0) {
        const isa::IdManager::Tile position = ids_.SplitId(tile);
        finding.row = position.first;
        finding.column = position.second;
      }
      finding_tiles_.emplace_back();
    }
    std::vector<int32_t>& seen = finding_tiles_[it->second];
    if (std::find(seen.begin(), seen.end(), tile) == seen.end()) {
      seen.push_back(tile);
      findings_[it->second].tiles = static_cast<int32_t>(seen.size());
    }
    return added ? &findings_[it->second] : nullptr;
  }

  // Whether instructions `a` and `b` are one computation issued to
  // different banks of the tile, so that their writes may land in either
  // order: one tensor operation (the same operands, loops and parameters
  // give the same values), or two alike but for where they read and write
  // that compute the same values wherever both write. (Threads whose equal
  // blocks of rows overlap compute such copies: a split of fewer rows than
  // threads gives them the same rows, one of rows the threads do not divide
  // gives neighbours a row in common.)
  bool SameComputation(int32_t a, int32_t b) {
    // On one bank the second may read what changed since the first.
    for (int32_t bank : plans_[a]->banks) {
      const std::vector<int32_t>& other = plans_[b]->banks;
      if (std::find(other.begin(), other.end(), bank) != other.end()) {
        return false;
      }
    }
    const std::string& key_a = ComputationKey(a);
    if (key_a.empty()) return false;
    if (key_a == ComputationKey(b)) return true;
    if (ShiftedKey(a) != ShiftedKey(b)) return false;
    const auto [it, added] =
        shifted_same_values_.try_emplace({std::min(a, b), std::max(a, b)});
    if (added) {
      it->second = ShiftedOperationsWriteSameValues(
          InstructionAt(a).tensor_operation(),
          InstructionAt(b).tensor_operation(),
          std::max(geometry_.config.narrow_memory_row_bytes, 1));
    }
    return it->second;
  }

  const Instruction& InstructionAt(int32_t i) const {
    const auto& [chunk, index] = locations_[i];
    return chunks_[chunk][index];
  }

  // A tensor operation without its bank enables, sequence number and name;
  // empty for other kinds.
  const std::string& ComputationKey(int32_t i) {
    return CachedKey(i, computation_keys_, [](const Instruction& instruction) {
      if (!instruction.has_tensor_operation()) return std::string();
      Instruction copy = instruction;
      copy.clear_name();
      copy.clear_sequence_number();
      copy.mutable_tensor_operation()->clear_bank_enables();
      return copy.SerializeAsString();
    });
  }

  // The same without the bases of its narrow read and write streams.
  const std::string& ShiftedKey(int32_t i) {
    return CachedKey(i, shifted_keys_, ShiftedOperationKey);
  }

  template <typename Make>
  const std::string& CachedKey(int32_t i,
                               std::vector<std::optional<std::string>>& keys,
                               Make make) {
    if (keys.empty()) keys.resize(plans_.size());
    std::optional<std::string>& key = keys[i];
    if (!key.has_value()) key = make(InstructionAt(i));
    return *key;
  }

  OrderedInstruction Describe(int32_t i) const {
    OrderedInstruction out;
    out.program = program_;
    out.chunk = locations_[i].first;
    out.index = locations_[i].second;
    const Instruction& instruction = chunks_[out.chunk][out.index];
    out.kind = KindText(instruction);
    out.name = instruction.name();
    return out;
  }

  // ---- What never ran.

  void ReportHangs() {
    for (size_t u = 0; u < units_.size(); ++u) {
      Unit& unit = units_[u];
      if (unit.type == UnitType::kScalarCore) {
        if (next_ < static_cast<int32_t>(plans_.size())) {
          Instance instance;
          instance.plan = plans_[next_];
          instance.instruction = next_;
          ReportUnmet(instance);
        }
        continue;
      }
      if (unit.items.empty()) continue;
      ReportUnmet(unit.items.front());
    }
  }

  void ReportUnmet(const Instance& instance) {
    const InstructionPlan& plan = *instance.plan;
    const std::vector<StepSpec>& steps = StepsOf(instance);
    const int32_t s = std::min<int32_t>(instance.next_step,
                                        static_cast<int32_t>(steps.size()) - 1);
    OrderingFinding finding;
    finding.fault = OrderingFault::kWaitNeverMet;
    finding.second = Describe(instance.instruction);
    finding.first = finding.second;
    if (instance.tile >= 0) {
      const isa::IdManager::Tile tile = ids_.SplitId(instance.tile);
      finding.row = tile.first;
      finding.column = tile.second;
    }
    finding.tiles = 1;
    bool named = false;
    if (s >= 0) {
      for (const WaitSpec& wait : steps[s].waits) {
        Counter* counter = CounterOf(wait.counter, instance);
        if (counter == nullptr) continue;
        if (Look(*counter, wait.value, MaskOf(wait.counter), nullptr).met) {
          continue;
        }
        finding.counter =
            wait.counter.global
                ? absl::StrCat("counter ", wait.counter.index)
                : absl::StrCat("flag ", wait.counter.index, " bank ",
                               wait.counter.bank == CounterSpec::kOwnBank
                                   ? instance.bank
                                   : wait.counter.bank);
        finding.expected = wait.value;
        finding.reached =
            static_cast<uint32_t>(counter->value) & MaskOf(wait.counter);
        named = true;
        break;
      }
      if (!named && plan.takes && instance.side == 0) {
        finding.counter = "ring lines";
        finding.expected = static_cast<uint32_t>(steps[s].lines_taken);
        named = true;
      }
      if (!named && instance.side == 1 && instance.coupling != nullptr) {
        finding.counter = "its read side";
        named = true;
      }
    }
    if (!named && instance.tile < 0 && !plan.barrier_tiles.empty()) {
      const auto it = barriers_.find(instance.instruction);
      if (it != barriers_.end() && it->second.pending > 0) {
        finding.counter = "tiles at its barrier";
        finding.expected = static_cast<uint32_t>(plan.barrier_tiles.size());
        finding.reached = static_cast<uint32_t>(plan.barrier_tiles.size() -
                                                it->second.pending);
        named = true;
      }
    }
    if (!named) finding.counter = plan.drains ? "pipelines" : "an earlier wait";
    // One hang an instruction: what waits behind its first is no news.
    const FindingKey key{static_cast<int>(finding.fault), instance.instruction,
                         instance.instruction, 0, ""};
    if (finding_index_.contains(key)) return;
    finding_index_[key] = static_cast<int32_t>(findings_.size());
    findings_.push_back(std::move(finding));
    finding_tiles_.emplace_back();
  }

  // First, so that it outlives every clock it made.
  ClockPool clocks_;
  ClockChanges clock_changes_;
  ConstChunkSpan chunks_;
  const PlanGeometry& geometry_;
  isa::IdManager ids_;
  int32_t program_;
  int32_t tiles_ = 0;
  int32_t banks_ = 1;
  int32_t flags_ = 22;
  uint32_t tile_mask_ = 0xffff;
  uint32_t global_mask_ = 0xffff;
  const std::vector<std::pair<int32_t, int32_t>>& locations_;
  std::vector<const InstructionPlan*> plans_;
  std::vector<std::optional<std::string>> computation_keys_;
  std::vector<std::optional<std::string>> shifted_keys_;
  absl::flat_hash_map<std::pair<int32_t, int32_t>, bool> shifted_same_values_;
  std::vector<Unit> units_;
  absl::flat_hash_map<int32_t, int32_t> queues_;
  absl::flat_hash_map<int32_t, int32_t> feeds_;
  // The barriers of global sync tokens, by instruction: how many tiles
  // are still to reach one, and what those that did knew.
  struct Barrier {
    int32_t pending = 0;
    Clock reached;
  };
  absl::flat_hash_map<int32_t, Barrier> barriers_;
  std::vector<Counter> globals_;
  std::vector<Counter> tile_counters_;
  // Looked up at every ring step; kept in place as units hold on to them.
  absl::node_hash_map<std::pair<int32_t, int32_t>, Mailbox> mailboxes_;
  std::vector<std::vector<Mailbox*>> send_boxes_;
  std::vector<std::unique_ptr<AccessShadow>> shadows_;
  // By tile, then the scalar core's: the chains its memories' accesses
  // come from (FindPlaceChains). Where a tile's instruction touches the
  // scalar core's memories, every step goes to the core's place.
  std::vector<std::vector<int32_t>> place_chains_;
  bool core_memory_from_tiles_ = false;
  // Every step's touch and every other finding is numbered in turn; the
  // other findings wait for the shadows' at the end of the run.
  uint64_t reports_ = 0;
  std::vector<std::pair<uint64_t, std::function<void()>>> held_reports_;
  // After the shadows, so that its threads stop before they go.
  ShadowWorkers shadow_workers_;
  std::deque<int32_t> worklist_;
  // What a step learns from its waits, kept between steps.
  Learned learned_;
  int32_t next_ = 0;
  std::vector<OrderingFinding> findings_;
  std::vector<std::vector<int32_t>> finding_tiles_;
  absl::flat_hash_map<FindingKey, int32_t> finding_index_;
};

const char* FaultText(OrderingFault fault) {
  switch (fault) {
    case OrderingFault::kReadAfterWrite:
      return "read after write";
    case OrderingFault::kWriteAfterRead:
      return "write after read";
    case OrderingFault::kWriteAfterWrite:
      return "write after write";
    case OrderingFault::kWaitNeverMet:
      return "wait never met";
    case OrderingFault::kUnorderedReset:
      return "reset unordered";
    case OrderingFault::kRacingSends:
      return "racing sends";
  }
  return "";
}

std::string InstructionText(const OrderedInstruction& instruction) {
  std::string text = absl::StrCat(
      instruction.kind, " (program ", instruction.program, ", chunk ",
      instruction.chunk, ", instruction ", instruction.index);
  if (!instruction.name.empty()) absl::StrAppend(&text, ", ", instruction.name);
  text += ")";
  return text;
}

}  // namespace

std::string OrderingFindingText(const OrderingFinding& finding) {
  std::string where = finding.row < 0 ? std::string(" at the scalar core")
                                      : absl::StrCat(" at tile (", finding.row,
                                                     ", ", finding.column, ")");
  if (finding.tiles > 1) {
    absl::StrAppend(&where, " and ", finding.tiles - 1, " more tiles");
  }
  if (finding.fault == OrderingFault::kWaitNeverMet) {
    return absl::StrCat(FaultText(finding.fault), ": ",
                        InstructionText(finding.second), " waits for ",
                        finding.counter, " = ", finding.expected,
                        ", reached only ", finding.reached, where);
  }
  if (finding.fault == OrderingFault::kUnorderedReset) {
    return absl::StrCat(
        FaultText(finding.fault), ": ", InstructionText(finding.first), " and ",
        InstructionText(finding.second), " both use ", finding.counter, where,
        ", one resetting it, unordered");
  }
  if (finding.fault == OrderingFault::kRacingSends) {
    const std::string to = finding.row < 0
                               ? std::string(" to the scalar core")
                               : absl::StrCat(" to tile (", finding.row, ", ",
                                              finding.column, ")");
    return absl::StrCat(FaultText(finding.fault), ": ",
                        InstructionText(finding.first), " and ",
                        InstructionText(finding.second), " both send on ",
                        finding.counter, to, ", unordered");
  }
  return absl::StrCat(FaultText(finding.fault), ": ",
                      InstructionText(finding.first), " and ",
                      InstructionText(finding.second), " both touch ",
                      MemoryKindName(finding.memory), " [", finding.range.begin,
                      ", ", finding.range.end, ")", where, ", unordered");
}

// The replays of one program, one per tile a register may pick.
constexpr int64_t kMostReplayThreads = 4;
// The threads one replay touches its tiles' shadows on.
constexpr int32_t kShadowThreads = 1;

std::vector<OrderingFinding> FindUnorderedAccesses(
    ConstChunkSpan chunks, const ChipConfig& chip,
    const tiles::SyncFlags* start, int32_t program) {
  bool register_tiles = false;
  for (const Chunk& chunk : chunks) {
    for (const isa::InstructionProto& instruction : chunk) {
      register_tiles |= instruction.tile_control().tiles_from_register();
    }
  }
  const PlanGeometry geometry(isa::IsaConfigFromChipConfig(chip));
  const ProgramPlans plans(chunks, geometry);
  if (!register_tiles) {
    return Replay(chunks, plans, geometry, chip, start, program, kShadowThreads)
        .Run();
  }
  // A register picks one tile: each choice is a run of its own, and what
  // any of them finds is a finding. Where no plan hangs on that tile,
  // every run is the same. The runs that put every picked instruction on
  // one tile also pair those whose registers pick different tiles: what
  // they find in a tile's memory cannot happen. The runs that shift them
  // as their registers do see them side by side.
  std::vector<OrderingFinding> found;
  absl::flat_hash_set<std::string> seen;
  const int32_t tiles =
      plans.tiles_from_register()
          ? chip.tile_config().tile_rows() * chip.tile_config().tile_columns()
          : 1;
  const auto add = [&](std::vector<OrderingFinding> findings, bool shifted) {
    for (OrderingFinding& finding : findings) {
      if (!shifted && IsMemoryFault(finding.fault) &&
          IsTileMemory(finding.memory) &&
          !plans.MayShareTile({finding.first.chunk, finding.first.index},
                              {finding.second.chunk, finding.second.index})) {
        continue;
      }
      const std::string key = absl::StrCat(
          finding.fault, " ", finding.first.chunk, ".", finding.first.index,
          " ", finding.second.chunk, ".", finding.second.index, " ",
          finding.memory, " ", finding.counter);
      if (seen.insert(key).second) {
        found.push_back(std::move(finding));
      }
    }
  };
  // The runs share nothing they change: they run side by side, and what
  // they find is taken in the order of their tiles.
  const int32_t shifted_runs =
      plans.widest_shift() > 0 ? std::max(tiles - plans.widest_shift(), 0) : 0;
  std::vector<std::vector<OrderingFinding>> runs(
      static_cast<size_t>(tiles + shifted_runs));
  RunOnThreads(
      static_cast<int64_t>(runs.size()), kMostReplayThreads,
      /*batch=*/1, [&](int64_t run) {
        const bool shifted = run >= tiles;
        const int32_t tile = static_cast<int32_t>(shifted ? run - tiles : run);
        // Side by side already: each touches its shadows itself.
        runs[run] = Replay(chunks, plans, geometry, chip, start, program,
                           /*shadow_threads=*/0, tile, shifted)
                        .Run();
      });
  for (size_t run = 0; run < runs.size(); ++run) {
    add(std::move(runs[run]), static_cast<int32_t>(run) >= tiles);
  }
  std::stable_sort(found.begin(), found.end(), LaterFirstOrder);
  return found;
}

}  // namespace korvex::program
