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
// the paths live in chunks of slots, published through atomic states and
// links. A run writes a handful of files at a time; more chunks are added
// as needed and never freed, so the handler never reads freed memory.
constexpr int kSlotsPerChunk = 32;

enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

}  // namespace

struct TerminationSlot {
  std::atomic<int> state;
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

namespace {

using Slot = TerminationSlot;

struct Chunk {
  Slot slots[kSlotsPerChunk];
  std::atomic<Chunk*> next;
};
static_assert(std::atomic<Chunk*>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

Chunk first_chunk = {};

// Calls `visit` on every armed slot's path.
template <typename Visit>
void ForEachArmedPath(Visit visit) {
  for (Chunk* chunk = &first_chunk; chunk != nullptr;
       chunk = chunk->next.load(std::memory_order_acquire)) {
    for (Slot& slot : chunk->slots) {
      if (slot.state.load(std::memory_order_acquire) == kArmed) {
        visit(slot.path);
      }
    }
  }
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The child a waiting parent passes termination signals on to, and the
// last one it passed on.
std::atomic<pid_t> forward_to{0};
std::atomic<int> forwarded{0};
static_assert(std::atomic<pid_t>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

void RemoveRegisteredPaths() {
  // Files first, then the (then empty) folders that held them.
  ForEachArmedPath([](const char* path) { unlink(path); });
  ForEachArmedPath([](const char* path) { rmdir(path); });
}

bool Ignored(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 &&
         current.sa_handler == SIG_IGN;
}

// The termination signals the caller has not told the process to ignore
// (as nohup does SIGHUP). Ignored ones are never blocked, unblocked or
// handled here: blocked, an ignored signal would wait as pending and read
// as a request to end.
sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : kTerminationSignals) {
    if (!Ignored(signal_number)) sigaddset(&signals, signal_number);
  }
  return signals;
}

// Async-signal-safe: the handler's way out too.
void RemoveAndEnd(int signal_number) {
  RemoveRegisteredPaths();
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof(default_action));
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  // Inside the handler the signal is blocked until it returns; elsewhere
  // it is let through here and ends the process at once.
  raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

void OnTerminationSignal(int signal_number) {
  const pid_t child = forward_to.load(std::memory_order_acquire);
  if (child > 0) {
    forwarded.store(signal_number, std::memory_order_release);
    kill(child, signal_number);
    return;
  }
  RemoveAndEnd(signal_number);
}

}  // namespace

void InstallTerminationCleanup() {
  const sigset_t handled = TerminationSignals();
  for (int signal_number : kTerminationSignals) {
    if (sigismember(&handled, signal_number) != 1) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnTerminationSignal;
    // Not reset on delivery: a parent that passes signals on to its child
    // handles each of them.
    action.sa_flags = 0;
    action.sa_mask = handled;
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
  for (Chunk* chunk = &first_chunk;;) {
    for (Slot& slot : chunk->slots) {
      int expected = kFree;
      if (slot.state.compare_exchange_strong(expected, kFilling,
                                             std::memory_order_acquire)) {
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(kArmed, std::memory_order_release);
        slot_ = &slot;
        return;
      }
    }
    Chunk* next = chunk->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      Chunk* fresh = new Chunk();
      if (chunk->next.compare_exchange_strong(next, fresh,
                                              std::memory_order_acq_rel)) {
        next = fresh;
      } else {
        delete fresh;  // another thread linked one first: `next` is it
      }
    }
    chunk = next;
  }
}

RemovedOnTermination::~RemovedOnTermination() {
  if (slot_ != nullptr) slot_->state.store(kFree, std::memory_order_release);
}

RemovedOnTermination::RemovedOnTermination(
    RemovedOnTermination&& other) noexcept
    : slot_(other.slot_) {
  other.slot_ = nullptr;
}

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  const sigset_t termination = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &termination, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { Release(); }

void TerminationSignalsBlocked::Release() {
  if (!restore_) return;
  restore_ = false;
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void TerminationSignalsBlocked::HoldUntilTheEnd() { restore_ = false; }

int TerminationSignalsBlocked::WaitingSignal() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  const sigset_t handled = TerminationSignals();
  for (int signal_number : kTerminationSignals) {
    if (sigismember(&handled, signal_number) == 1 &&
        sigismember(&pending, signal_number) == 1 &&
        sigismember(&previous_, signal_number) == 0) {
      return signal_number;
    }
  }
  return 0;
}

TerminationForwarded::TerminationForwarded(pid_t child) {
  forwarded.store(0, std::memory_order_release);
  forward_to.store(child, std::memory_order_release);
  const sigset_t termination = TerminationSignals();
  pthread_sigmask(SIG_UNBLOCK, &termination, &previous_);
}

TerminationForwarded::~TerminationForwarded() {
  // Held back while forwarding stops, so that none is lost in between.
  const sigset_t termination = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);
  forward_to.store(0, std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StartTerminationCleanupInChild() {
  for (Chunk* chunk = &first_chunk; chunk != nullptr;
       chunk = chunk->next.load(std::memory_order_acquire)) {
    for (Slot& slot : chunk->slots) {
      slot.state.store(kFree, std::memory_order_release);
    }
  }
  const sigset_t termination = TerminationSignals();
  pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
}

int HandledTerminationSignal() {
  const sigset_t handled = TerminationSignals();
  for (int signal_number : kTerminationSignals) {
    if (sigismember(&handled, signal_number) == 1) return signal_number;
  }
  return 0;
}

int ForwardedTerminationSignal() {
  return forwarded.load(std::memory_order_acquire);
}

void EndByTerminationSignal(int signal_number) {
  RemoveAndEnd(signal_number);
  // Not reached: the default action of each of them ends the process.
  _exit(128 + signal_number);
}

}  // namespace korvex
