#include "program/shadow_workers.h"

#include <algorithm>
#include <utility>

namespace korvex::program {
namespace {

// Touches handed on together, so that the threads meet seldom; and the
// batches a worker may lag behind before the replay waits for it.
constexpr size_t kBatchTouches = 4096;
constexpr size_t kMostQueuedBatches = 16;
// Clock entries a touch mostly carries: a tile's sequencer and queues.
constexpr size_t kTypicalChains = 16;

}  // namespace

ShadowWorkers::~ShadowWorkers() {
  for (std::unique_ptr<Worker>& worker : running_) {
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->done = true;
    }
    worker->changed.notify_all();
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void ShadowWorkers::Sink::TouchShadow(const ShadowTouch& touch,
                                      const uint32_t* known) {
  touch.shadow->Touch(
      touch.ranges, touch.write, touch.record, known,
      [&](const ShadowAccess& earlier, bool earlier_writes,
          AddressRange place) {
        // A shadow finds a pair at every address they share: the first
        // place is the one named.
        const Seen key{earlier.instruction,
                       touch.record.instruction,
                       earlier_writes,
                       touch.write,
                       static_cast<int>(touch.memory),
                       touch.record.tile};
        if (!seen.insert(key).second) return;
        sightings.push_back({touch.number, earlier, earlier_writes,
                             touch.record, touch.write, touch.memory, place});
      });
}

void ShadowWorkers::Start() {
  for (int32_t w = 0; w < workers_; ++w) {
    running_.push_back(std::make_unique<Worker>());
    Worker& worker = *running_.back();
    worker.thread = std::thread([&worker] { Work(worker); });
  }
}

void ShadowWorkers::Touch(const ShadowTouch& touch, int32_t place,
                          absl::Span<const int32_t> chains,
                          const uint32_t* known, bool same_known) {
  if (workers_ <= 0) {
    here_.TouchShadow(touch, known);
    return;
  }
  if (running_.empty()) Start();
  Worker& worker =
      *running_[running_.size() == 1 ? 0
                                     : static_cast<size_t>(std::max(place, 0)) %
                                           running_.size()];
  Batch& batch = worker.filling;
  const int32_t count = static_cast<int32_t>(chains.size());
  int32_t known_at = 0;
  if (same_known && !batch.touches.empty() &&
      batch.touches.back().chains == chains.data()) {
    // A step's accesses mostly go to one tile with one clock.
    known_at = batch.touches.back().known_at;
  } else {
    known_at = static_cast<int32_t>(batch.known.size());
    batch.known.resize(batch.known.size() + count);
    uint32_t* const entries = batch.known.data() + known_at;
    const int32_t* const chain = chains.data();
    for (int32_t c = 0; c < count; ++c) entries[c] = known[chain[c]];
  }
  batch.touches.push_back({touch, chains.data(), count, known_at});
  if (batch.touches.size() >= kBatchTouches) Submit(worker);
}

void ShadowWorkers::Submit(Worker& worker) {
  if (worker.filling.touches.empty()) return;
  {
    std::unique_lock<std::mutex> lock(worker.mutex);
    worker.changed.wait(
        lock, [&] { return worker.queued.size() < kMostQueuedBatches; });
    worker.queued.push_back(std::move(worker.filling));
  }
  worker.changed.notify_all();
  worker.filling = Batch();
  worker.filling.touches.reserve(kBatchTouches);
  worker.filling.known.reserve(kBatchTouches * kTypicalChains);
}

void ShadowWorkers::Work(Worker& worker) {
  for (;;) {
    Batch batch;
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      worker.changed.wait(
          lock, [&] { return worker.done || !worker.queued.empty(); });
      if (worker.queued.empty()) return;
      batch = std::move(worker.queued.front());
      worker.queued.pop_front();
    }
    worker.changed.notify_all();
    for (const Queued& queued : batch.touches) {
      const uint32_t* entries = batch.known.data() + queued.known_at;
      for (int32_t c = 0; c < queued.chain_count; ++c) {
        const size_t chain = static_cast<size_t>(queued.chains[c]);
        if (chain >= worker.clock.size()) worker.clock.resize(chain + 1, 0);
        worker.clock[chain] = entries[c];
      }
      worker.sink.TouchShadow(queued.touch, worker.clock.data());
    }
  }
}

std::vector<ShadowSighting> ShadowWorkers::Finish() {
  for (std::unique_ptr<Worker>& worker : running_) {
    Submit(*worker);
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->done = true;
    }
    worker->changed.notify_all();
    worker->thread.join();
  }
  std::vector<ShadowSighting> all = std::move(here_.sightings);
  for (std::unique_ptr<Worker>& worker : running_) {
    all.insert(all.end(), worker->sink.sightings.begin(),
               worker->sink.sightings.end());
  }
  running_.clear();
  // One touch's sightings all come from one sink, in the order found.
  std::stable_sort(all.begin(), all.end(),
                   [](const ShadowSighting& a, const ShadowSighting& b) {
                     return a.number < b.number;
                   });
  return all;
}

}  // namespace korvex::program
