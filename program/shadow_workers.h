#ifndef KORVEX_PROGRAM_SHADOW_WORKERS_H_
#define KORVEX_PROGRAM_SHADOW_WORKERS_H_

// The ordering checker's shadow touches, taken off the thread that replays
// the program. A tile's memories are touched only by the units of that
// tile, and their shadows compare an access only with the clock entries of
// those units: each step's accesses carry just those entries, and a worker
// thread checks and records them while the replay goes on. Each step is
// numbered by the caller; what its shadows find comes back with that
// number, so that the caller can take every finding in the order a replay
// touching at once would have found it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/container/flat_hash_set.h"
#include "absl/types/span.h"
#include "program/access_shadow.h"
#include "program/instruction_plan.h"

namespace korvex::program {

// An earlier access a touch found unordered with its own, where.
struct ShadowSighting {
  // The number of the step that touched.
  uint64_t number = 0;
  ShadowAccess earlier;
  bool earlier_writes = false;
  ShadowAccess later;
  bool later_writes = false;
  MemoryKind memory = MemoryKind::kNarrow;
  AddressRange place;
};

// The accesses [begin, end) of `plan` that one step of an instruction on
// one tile and bank begins with, as the caller's touch function reads them.
struct ShadowStep {
  const InstructionPlan* plan = nullptr;
  int32_t begin = 0;
  int32_t end = 0;
  int32_t step = -1;
  int32_t bank = 0;
  uint32_t end_base = 0;
  ShadowAccess record;
  uint64_t number = 0;
};

// What the touches of one thread find: of the sightings naming the same
// two instructions, accesses and tile of the later one, the first.
class ShadowSink {
 public:
  void Touch(AccessShadow& shadow, absl::Span<const AddressRange> ranges,
             bool write, MemoryKind memory, const ShadowAccess& record,
             uint64_t number, const uint32_t* known);

  std::vector<ShadowSighting>& sightings() { return sightings_; }

 private:
  using Seen = std::tuple<int32_t, int32_t, bool, bool, int, int32_t>;
  std::vector<ShadowSighting> sightings_;
  absl::flat_hash_set<Seen> seen_;
};

class ShadowWorkers {
 public:
  // Touches a step's accesses; `known` holds the entries of the chains it
  // was queued with (the others are not to be read). Runs on the workers.
  using TouchStep = std::function<void(const ShadowStep&, const uint32_t* known,
                                       ShadowSink&)>;

  // `workers` threads, started at the first step; none: every step is
  // touched at once.
  ShadowWorkers(int32_t workers, TouchStep touch_step)
      : workers_(workers), touch_step_(std::move(touch_step)) {}
  ~ShadowWorkers();
  ShadowWorkers(const ShadowWorkers&) = delete;
  ShadowWorkers& operator=(const ShadowWorkers&) = delete;

  // Queues `step` for the worker of `place`: every step whose accesses
  // may touch the same shadow must give the same place, and the shadows it
  // touches belong to the workers until they finish. Its accesses are
  // compared with the entries `chains` of the clock `known` alone; they
  // are copied here. Called for every step of a replay: kept here, so that
  // it inlines.
  ABSL_ATTRIBUTE_ALWAYS_INLINE void Queue(const ShadowStep& step, int32_t place,
                                          absl::Span<const int32_t> chains,
                                          const uint32_t* known) {
    if (running_.empty()) {
      if (workers_ <= 0) {
        touch_step_(step, known, here_);
        return;
      }
      Start();
    }
    Worker& worker =
        *running_[running_.size() == 1
                      ? 0
                      : static_cast<size_t>(place < 0 ? 0 : place) %
                            running_.size()];
    Batch& batch = worker.filling;
    const size_t count = chains.size();
    if (batch.known_used + count > batch.known_room) {
      GrowKnown(batch, batch.known_used + count);
    }
    GatherEntries(known, chains, batch.known.get() + batch.known_used);
    batch.steps.push_back({step, chains.data(), static_cast<int32_t>(count),
                           static_cast<int32_t>(batch.known_used)});
    batch.known_used += count;
    if (batch.steps.size() >= kBatchSteps) Submit(worker);
  }

  // Waits for every queued step. Every sighting, in the order of the
  // steps' numbers and, within a step, as its shadows found them.
  std::vector<ShadowSighting> Finish();

 private:
  // A queued step and where its clock entries are in its batch.
  struct Queued {
    ShadowStep step;
    const int32_t* chains = nullptr;
    int32_t chain_count = 0;
    int32_t known_at = 0;
  };
  // Steps handed on together, so that the threads meet seldom.
  static constexpr size_t kBatchSteps = 4096;
  struct Batch {
    Batch() = default;
    // A batch moved from has no room left, so that it is never written.
    Batch(Batch&& other) noexcept { *this = std::move(other); }
    Batch& operator=(Batch&& other) noexcept {
      steps = std::move(other.steps);
      known = std::move(other.known);
      known_room = std::exchange(other.known_room, 0);
      known_used = std::exchange(other.known_used, 0);
      return *this;
    }
    std::vector<Queued> steps;
    // Room for `known_room` entries, the first `known_used` of them the
    // steps'; left unset past those, as every step writes its own.
    std::unique_ptr<uint32_t[]> known;
    size_t known_room = 0;
    size_t known_used = 0;
  };
  // Makes room for at least `room` entries in `batch`, keeping those used.
  static void GrowKnown(Batch& batch, size_t room);
  struct Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> queued;
    // Batches done with, kept for their room.
    std::vector<Batch> spare;
    bool done = false;
    Batch filling;
    ShadowSink sink;
    // The clock entries of the step being touched; the rest unread.
    std::vector<uint32_t> clock;
    std::thread thread;
  };

  // out[c] = known[chains[c]] for every c.
  static void GatherEntries(const uint32_t* known,
                            absl::Span<const int32_t> chains, uint32_t* out);
  void Start();
  void Submit(Worker& worker);
  void Work(Worker& worker);
  void Stop();

  int32_t workers_;
  TouchStep touch_step_;
  std::vector<std::unique_ptr<Worker>> running_;
  ShadowSink here_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_SHADOW_WORKERS_H_
