#ifndef KORVEX_PROGRAM_SHARED_CLOCKS_H_
#define KORVEX_PROGRAM_SHARED_CLOCKS_H_

// Vector clocks as the ordering checker keeps them for its events: a clock
// is copied once, when an event is stamped with it, then shared by every
// event that knows the same. A replay stamps hundreds of thousands of
// events and keeps most of them (a counter keeps its signals until it is
// set), so a pool makes its clocks, all of one length, in blocks: a copy
// takes the entries of a freed clock or the next free place of a block,
// without allocating.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "support/check.h"

namespace korvex::program {

// One entry per chain of events: the last event of the chain it holds.
using Clock = std::vector<uint32_t>;
// The entries of a clock, to read or to join into.
using ClockEntries = absl::Span<const uint32_t>;
using MutableClockEntries = absl::Span<uint32_t>;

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

  inline ClockEntries operator*() const;
  // The same clock (not merely equal entries).
  friend bool operator==(const SharedClock& a, const SharedClock& b) {
    return a.node_ == b.node_;
  }
  friend bool operator!=(const SharedClock& a, const SharedClock& b) {
    return a.node_ != b.node_;
  }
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
    uint32_t* entries = nullptr;
  };
  explicit SharedClock(Node* node) : node_(node) {}
  inline void Release();

  Node* node_ = nullptr;
};

// Makes shared clocks of one length; it has to outlive every clock it
// made.
class ClockPool {
 public:
  // A clock holding what `from` holds; every clock of a pool has the
  // length of its first.
  SharedClock Copy(ClockEntries from) {
    if (length_ < 0) length_ = static_cast<int64_t>(from.size());
    KORVEX_CHECK(static_cast<int64_t>(from.size()) == length_);
    SharedClock::Node* node = free_;
    if (node != nullptr) {
      free_ = node->next_free;
    } else {
      node = Fresh();
    }
    node->refs = 1;
    std::copy(from.begin(), from.end(), node->entries);
    return SharedClock(node);
  }

  // The entries of a clock `Copy` just made, for joining more into it
  // before it is shared.
  static MutableClockEntries Unshared(SharedClock& clock) {
    return MutableClockEntries(clock.node_->entries,
                               static_cast<size_t>(clock.node_->pool->length_));
  }

 private:
  friend class SharedClock;
  static constexpr int64_t kBlock = 1024;

  SharedClock::Node* Fresh() {
    if (used_ == kBlock || nodes_.empty()) {
      nodes_.push_back(std::make_unique<SharedClock::Node[]>(kBlock));
      // Left unset: every copy writes all of its entries.
      entries_.emplace_back(new uint32_t[static_cast<size_t>(
          kBlock * std::max<int64_t>(length_, 1))]);
      used_ = 0;
    }
    SharedClock::Node* node = &nodes_.back()[used_];
    node->pool = this;
    node->entries = &entries_.back()[used_ * length_];
    ++used_;
    return node;
  }
  void Recycle(SharedClock::Node* node) {
    node->next_free = free_;
    free_ = node;
  }

  int64_t length_ = -1;
  std::vector<std::unique_ptr<SharedClock::Node[]>> nodes_;
  std::vector<std::unique_ptr<uint32_t[]>> entries_;
  int64_t used_ = 0;
  SharedClock::Node* free_ = nullptr;
};

ClockEntries SharedClock::operator*() const {
  return ClockEntries(node_->entries,
                      static_cast<size_t>(node_->pool->length_));
}

void SharedClock::Release() {
  if (node_ != nullptr && --node_->refs == 0) node_->pool->Recycle(node_);
  node_ = nullptr;
}

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_SHARED_CLOCKS_H_
