/*
 * Spreads the replay's shadow checks over threads. Steps and the clock entries they need gather in
 * a worker's filling batch, Submit moves that batch to the worker's bounded queue, and Work copies
 * the entries into the worker's own clock before it touches the step. Clocks and sinks belong to
 * one worker, so only the queue, the spare batches and the done flag are shared under the mutex.
 * Finish flushes, joins and merges the sightings by step number.
 */
#include "program/shadow_workers.h"

#include <algorithm>
#include <utility>

#if defined(__x86_64__) && defined(__clang__)
#include <immintrin.h>
#endif

namespace korvex::program {
namespace {

// The batches a worker may lag behind before the replay waits for it.
constexpr size_t kMostQueuedBatches = 16;

#if defined(__x86_64__) && defined(__clang__)
// The target attribute allows AVX2 code in this one function, so a caller has to check the CPU
// first.
__attribute__((target("avx2"))) void GatherAvx2(const uint32_t* known,
                                                const int32_t* chains,
                                                size_t count, uint32_t* out) {
  size_t c = 0;
  for (; c + 8 <= count; c += 8) {
    const __m256i at =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chains + c));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + c),
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(known), at, 4));
  }
  // Takes the remainder: of 19 chains, 16 are gathered above and the last 3 here.
  for (; c < count; ++c) out[c] = known[chains[c]];
}
#endif

}  // namespace

// Every step of a replay copies a tile's entries: with AVX2, eight at once.
void ShadowWorkers::GatherEntries(const uint32_t* known,
                                  absl::Span<const int32_t> chains,
                                  uint32_t* out) {
#if defined(__x86_64__) && defined(__clang__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    GatherAvx2(known, chains.data(), chains.size(), out);
    return;
  }
#endif
  for (size_t c = 0; c < chains.size(); ++c) out[c] = known[chains[c]];
}

// At least doubles the room, so repeated growth stays cheap: with room for 80, asking for 100
// gives 160. Only the first known_used entries are carried over; the rest are uninitialised.
void ShadowWorkers::GrowKnown(Batch& batch, size_t room) {
  const size_t grown = std::max(room, 2 * batch.known_room);
  std::unique_ptr<uint32_t[]> known(new uint32_t[grown]);
  std::copy(batch.known.get(), batch.known.get() + batch.known_used,
            known.get());
  batch.known = std::move(known);
  batch.known_room = grown;
}

void ShadowSink::Touch(AccessShadow& shadow,
                       absl::Span<const AddressRange> ranges, bool write,
                       MemoryKind memory, const ShadowAccess& record,
                       uint64_t number, const uint32_t* known) {
  shadow.Touch(ranges, write, record, known,
               [&](const ShadowAccess& earlier, bool earlier_writes,
                   AddressRange place) {
                 // A shadow finds a pair at every address they share: the
                 // first place is the one named.
                 const Seen key{earlier.instruction,      record.instruction,
                                earlier_writes,           write,
                                static_cast<int>(memory), record.tile};
                 // The key leaves out the address and the step number, so a pair met again in a
                 // later step is dropped too.
                 if (!seen_.insert(key).second) return;
                 sightings_.push_back({number, earlier, earlier_writes, record,
                                       write, memory, place});
               });
}

ShadowWorkers::~ShadowWorkers() { Stop(); }

void ShadowWorkers::Start() {
  for (int32_t w = 0; w < workers_; ++w) {
    running_.push_back(std::make_unique<Worker>());
    // The worker lives on the heap, so this reference, which its thread keeps, survives running_
    // growing.
    Worker& worker = *running_.back();
    worker.filling.steps.reserve(kBatchSteps);
    worker.thread = std::thread([this, &worker] { Work(worker); });
  }
}

// Can be called twice, as by Finish and then the destructor, since joined threads are skipped.
// Batches already queued are still replayed, but a filling batch that was not submitted is not.
void ShadowWorkers::Stop() {
  for (std::unique_ptr<Worker>& worker : running_) {
    {
      // Setting done under the mutex keeps a worker from missing the wake-up between testing its
      // condition and going to sleep.
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->done = true;
    }
    worker->changed.notify_all();
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void ShadowWorkers::Submit(Worker& worker) {
  if (worker.filling.steps.empty()) return;
  Batch next;
  const size_t used = worker.filling.known_used;
  {
    std::unique_lock<std::mutex> lock(worker.mutex);
    worker.changed.wait(
        lock, [&] { return worker.queued.size() < kMostQueuedBatches; });
    worker.queued.push_back(std::move(worker.filling));
    if (!worker.spare.empty()) {
      next = std::move(worker.spare.back());
      worker.spare.pop_back();
    }
  }
  worker.changed.notify_all();
  if (next.steps.capacity() == 0) next.steps.reserve(kBatchSteps);
  next.steps.clear();
  // Cleared before GrowKnown, which would otherwise copy the old batch's entries.
  next.known_used = 0;
  // The next batch's steps mostly need as many entries as the last's.
  if (next.known_room < used) GrowKnown(next, used);
  worker.filling = std::move(next);
}

void ShadowWorkers::Work(Worker& worker) {
  Batch batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      // Hands the replayed batch back for Submit to reuse its buffers; on the first pass there is
      // none yet.
      if (batch.steps.capacity() > 0) worker.spare.push_back(std::move(batch));
      worker.changed.wait(
          lock, [&] { return worker.done || !worker.queued.empty(); });
      // Tests the queue rather than done, so a stopping worker drains what is left before it
      // exits.
      if (worker.queued.empty()) return;
      batch = std::move(worker.queued.front());
      worker.queued.pop_front();
    }
    worker.changed.notify_all();
    for (const Queued& queued : batch.steps) {
      const uint32_t* entries = batch.known.get() + queued.known_at;
      for (int32_t c = 0; c < queued.chain_count; ++c) {
        const size_t chain = static_cast<size_t>(queued.chains[c]);
        // The clock persists between steps: chains not listed keep their last value, and new ones
        // start at 0.
        if (chain >= worker.clock.size()) worker.clock.resize(chain + 1, 0);
        worker.clock[chain] = entries[c];
      }
      touch_step_(queued.step, worker.clock.data(), worker.sink);
    }
  }
}

std::vector<ShadowSighting> ShadowWorkers::Finish() {
  // Partly filled batches have to go out before Stop, while the workers still run; after the join
  // their sinks can be read without a lock.
  for (std::unique_ptr<Worker>& worker : running_) Submit(*worker);
  Stop();
  std::vector<ShadowSighting> all = std::move(here_.sightings());
  for (std::unique_ptr<Worker>& worker : running_) {
    const std::vector<ShadowSighting>& found = worker->sink.sightings();
    all.insert(all.end(), found.begin(), found.end());
  }
  running_.clear();
  // One step's sightings all come from one sink, in the order found.
  std::stable_sort(all.begin(), all.end(),
                   [](const ShadowSighting& a, const ShadowSighting& b) {
                     return a.number < b.number;
                   });
  return all;
}

}  // namespace korvex::program
