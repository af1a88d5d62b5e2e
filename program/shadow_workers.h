#ifndef KORVEX_PROGRAM_SHADOW_WORKERS_H_
#define KORVEX_PROGRAM_SHADOW_WORKERS_H_

// The ordering checker's shadow touches, taken off the thread that replays
// the program. A tile's memories are touched only by the units of that
// tile, and their shadows compare an access only with the clock entries of
// those units: a touch carries just those entries, and a worker thread
// checks and records it while the replay goes on. Each touch is numbered by
// the caller; what its shadow finds comes back with that number, so that
// the caller can take every finding in the order a replay touching at once
// would have found it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/types/span.h"
#include "program/access_shadow.h"
#include "program/instruction_plan.h"

namespace korvex::program {

// An earlier access a touch found unordered with its own, where.
struct ShadowSighting {
  // The touch's number.
  uint64_t number = 0;
  ShadowAccess earlier;
  bool earlier_writes = false;
  ShadowAccess later;
  bool later_writes = false;
  MemoryKind memory = MemoryKind::kNarrow;
  AddressRange place;
};

// One touch of one shadow.
struct ShadowTouch {
  AccessShadow* shadow = nullptr;
  // Held by the caller until the touches are finished.
  absl::Span<const AddressRange> ranges;
  bool write = false;
  MemoryKind memory = MemoryKind::kNarrow;
  ShadowAccess record;
  uint64_t number = 0;
};

class ShadowWorkers {
 public:
  // `workers` threads, started at the first touch; none: every touch runs
  // at once.
  explicit ShadowWorkers(int32_t workers) : workers_(workers) {}
  ~ShadowWorkers();
  ShadowWorkers(const ShadowWorkers&) = delete;
  ShadowWorkers& operator=(const ShadowWorkers&) = delete;

  // Queues `touch` for the worker of `place` (every touch of a shadow must
  // give the same place). Its shadow compares it with the entries `chains`
  // of the clock `known` alone; they are copied here, unless `same_known`
  // says they are those of the last touch. The shadow belongs to the
  // workers until they finish.
  void Touch(const ShadowTouch& touch, int32_t place,
             absl::Span<const int32_t> chains, const uint32_t* known,
             bool same_known = false);

  // Waits for every queued touch. Every sighting, in the order of the
  // touches' numbers and, within a touch, as its shadow found them; of
  // those naming the same two instructions, accesses and tile of the later
  // one, only the first.
  std::vector<ShadowSighting> Finish();

 private:
  // A queued touch and where its clock entries are in its batch.
  struct Queued {
    ShadowTouch touch;
    const int32_t* chains = nullptr;
    int32_t chain_count = 0;
    int32_t known_at = 0;
  };
  struct Batch {
    std::vector<Queued> touches;
    std::vector<uint32_t> known;
  };
  // What one thread found, and which sightings it already holds.
  struct Sink {
    using Seen = std::tuple<int32_t, int32_t, bool, bool, int, int32_t>;
    std::vector<ShadowSighting> sightings;
    absl::flat_hash_set<Seen> seen;
    void TouchShadow(const ShadowTouch& touch, const uint32_t* known);
  };
  struct Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch> queued;
    bool done = false;
    Batch filling;
    Sink sink;
    // The clock entries of the touch being checked; the rest unread.
    std::vector<uint32_t> clock;
    std::thread thread;
  };

  void Start();
  void Submit(Worker& worker);
  static void Work(Worker& worker);

  int32_t workers_;
  std::vector<std::unique_ptr<Worker>> running_;
  Sink here_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_SHADOW_WORKERS_H_
