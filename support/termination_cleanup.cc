#include "support/termination_cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace korvex {
namespace {

// The handler may only read memory that needs no allocation or lock, so
// the paths live in a fixed table of slots, published through an atomic
// state. A run writes a handful of files at a time.
constexpr int kSlotCount = 32;

enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct Slot {
  std::atomic<int> state;
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

Slot slots[kSlotCount] = {};

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void RemoveRegisteredPaths(int signal_number) {
  // Files first, then the (then empty) folders that held them.
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) {
      unlink(slot.path);
    }
  }
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) {
      rmdir(slot.path);
    }
  }
  // SA_RESETHAND restored the default action; the signal, blocked while
  // this handler runs, ends the process once it returns.
  raise(signal_number);
}

}  // namespace

void InstallTerminationCleanup() {
  for (int signal_number : kTerminationSignals) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0 ||
        current.sa_handler == SIG_IGN) {
      continue;  // e.g. SIGHUP under nohup
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = RemoveRegisteredPaths;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int other : kTerminationSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

RemovedOnTermination::RemovedOnTermination(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlotCount; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling,
                                               std::memory_order_acquire)) {
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].state.store(kArmed, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
}

RemovedOnTermination::~RemovedOnTermination() {
  if (slot_ >= 0) slots[slot_].state.store(kFree, std::memory_order_release);
}

RemovedOnTermination::RemovedOnTermination(
    RemovedOnTermination&& other) noexcept
    : slot_(other.slot_) {
  other.slot_ = -1;
}

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  sigset_t termination;
  sigemptyset(&termination);
  for (int signal_number : kTerminationSignals) {
    sigaddset(&termination, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &termination, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool TerminationSignalsBlocked::SignalWaits() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int signal_number : kTerminationSignals) {
    if (sigismember(&pending, signal_number) == 1 &&
        sigismember(&previous_, signal_number) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace korvex
