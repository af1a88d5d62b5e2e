#ifndef KORVEX_PROGRAM_SHARED_CLOCKS_H_
#define KORVEX_PROGRAM_SHARED_CLOCKS_H_

// Vector clocks as the ordering checker keeps them for its events: a clock
// is copied once, when an event is stamped with it, then shared by every
// event that knows the same. A replay stamps millions of events, so freed
// clocks go back to the pool that made them, whose copies then reuse their
// storage instead of allocating.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace korvex::program {

// One entry per chain of events: the last event of the chain it holds.
using Clock = std::vector<uint32_t>;

class ClockPool;

// A clock that no longer changes, shared; or none.
class SharedClock {
 public:
  SharedClock() = default;
  SharedClock(std::nullptr_t) {}  // NOLINT: reads like a pointer's null
  SharedClock(const SharedClock& other) : node_(other.node_) {
    if (node_ != nullptr) ++node_->refs;
  }
  SharedClock(SharedClock&& other) noexcept : node_(other.node_) {
    other.node_ = nullptr;
  }
  SharedClock& operator=(SharedClock other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~SharedClock() { Release(); }

  const Clock& operator*() const { return node_->clock; }
  friend bool operator==(const SharedClock& a, std::nullptr_t) {
    return a.node_ == nullptr;
  }
  friend bool operator!=(const SharedClock& a, std::nullptr_t) {
    return a.node_ != nullptr;
  }

 private:
  friend class ClockPool;
  struct Node {
    int64_t refs = 0;
    ClockPool* pool = nullptr;
    Node* next_free = nullptr;
    Clock clock;
  };
  explicit SharedClock(Node* node) : node_(node) {}
  inline void Release();

  Node* node_ = nullptr;
};

// Makes shared clocks; it has to outlive every clock it made.
class ClockPool {
 public:
  // A clock holding what `from` holds.
  SharedClock Copy(const Clock& from) {
    SharedClock::Node* node = free_;
    if (node != nullptr) {
      free_ = node->next_free;
    } else {
      node = nodes_.emplace_back(std::make_unique<SharedClock::Node>()).get();
      node->pool = this;
    }
    node->refs = 1;
    node->clock.assign(from.begin(), from.end());
    return SharedClock(node);
  }

  // The entries of a clock `Copy` just made, for joining more into it
  // before it is shared.
  static Clock& Unshared(SharedClock& clock) { return clock.node_->clock; }

 private:
  friend class SharedClock;
  void Recycle(SharedClock::Node* node) {
    node->next_free = free_;
    free_ = node;
  }

  std::vector<std::unique_ptr<SharedClock::Node>> nodes_;
  SharedClock::Node* free_ = nullptr;
};

void SharedClock::Release() {
  if (node_ != nullptr && --node_->refs == 0) node_->pool->Recycle(node_);
  node_ = nullptr;
}

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_SHARED_CLOCKS_H_
