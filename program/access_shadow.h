#ifndef KORVEX_PROGRAM_ACCESS_SHADOW_H_
#define KORVEX_PROGRAM_ACCESS_SHADOW_H_

// The shadow of one memory as the ordering checker replays a program: for
// every address, the last write and the reads since it, each with the
// event that ends it. Touching a list of ranges checks the access against
// what each address holds and records it there.
//
// Addresses inside the memory's own extent are kept one slot each, in
// address order: most accesses touch a few words or rows at a time, and a
// slot an address is cheaper to find and visit than a segment in a tree.
// Addresses outside it (a whole-memory access of a unit whose extent is not
// known, or a stray address) are kept as segments, split at every bound an
// access has had there.
//
// A place an unordered pair is found at is named by the stretch around it
// between two bounds of earlier or current accesses, wherever these lie:
// every address of such a stretch has been touched by the same accesses.

#include <cstdint>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/functional/function_ref.h"
#include "absl/types/span.h"
#include "program/traversal_walk.h"

namespace korvex::program {

// One access recorded in the shadow: the event that ends it (`chain`,
// `clock`; chain -1 orders it before everything), and what made it.
struct ShadowAccess {
  int32_t chain = -1;
  uint32_t clock = 0;
  int32_t instruction = -1;
  int32_t tile = -1;
};

// What one address (or one segment) holds: accesses by their place in the
// shadow's list of them, 0 for none. Sixteen bytes, so that a memory's
// slots stay few pages, and all zeros when empty.
struct ShadowSlot {
  static constexpr int kInlineReads = 2;
  uint32_t write = 0;
  // The reads since the write, the first ones inline (filled in order);
  // those past them are in the shadow's pool at `more` (0: none allotted
  // yet).
  uint32_t reads[kInlineReads] = {0, 0};
  uint32_t more = 0;
};

class AccessShadow {
 public:
  // An earlier access that the one being touched is not ordered after,
  // whether it writes, and the stretch where it was found.
  using OnUnordered =
      absl::FunctionRef<void(const ShadowAccess&, bool, AddressRange)>;

  // `extent`: the addresses [0, extent) kept one slot each.
  explicit AccessShadow(int64_t extent);

  // Checks the access `record` over `ranges` (sorted, disjoint) against
  // what the shadow holds and records it. An earlier access is ordered
  // before it when both are one instruction's on one tile, or when `known`
  // (the clock of what the access's beginning knows) holds its event.
  void Touch(absl::Span<const AddressRange> ranges, bool write,
             const ShadowAccess& record, const uint32_t* known,
             OnUnordered on_unordered);

 private:
  struct Segment {
    int64_t end = 0;
    ShadowSlot slot;
  };
  // Where each segment begins, to its place in `segments_`.
  using Starts = absl::btree_map<int64_t, int32_t>;

  // The access being touched, and where it is kept in `accesses_`.
  struct Touching {
    const ShadowAccess& record;
    uint32_t kept;
    bool write;
    const uint32_t* known;
    OnUnordered on_unordered;
  };

  void TouchDense(int64_t begin, int64_t end, Touching& touching);
  void TouchSegments(int64_t begin, int64_t end, Touching& touching);
  // Checks and records the access at one slot; `at` is where it begins.
  void TouchSlot(ShadowSlot& slot, int64_t at, Touching& touching);
  // A read past the slot's inline ones.
  void AddRead(ShadowSlot& slot, uint32_t kept);
  // Where `record` is kept in `accesses_`.
  uint32_t Keep(const ShadowAccess& record);
  // Reports an unordered earlier access at `at`, naming the stretch there.
  void ReportUnordered(const ShadowAccess& earlier, bool earlier_writes,
                       int64_t at, OnUnordered on_unordered) const;

  int32_t AddSegment(int64_t end, const ShadowSlot& slot);
  Starts::iterator SplitSegment(Starts::iterator it, int64_t at);
  void MarkBound(int64_t at);
  // `at` in [0, extent].
  void MarkBoundWithin(int64_t at) {
    bounds_[static_cast<uint64_t>(at) / 64] |=
        uint64_t{1} << (static_cast<uint64_t>(at) % 64);
  }
  bool IsBound(int64_t at) const;
  // The first bound after `at`, of any access so far.
  int64_t BoundAfter(int64_t at) const;

  int64_t extent_;
  // One slot per address of [0, extent), grown as accesses reach further,
  // and one bit per address of [0, extent] that bounds an access.
  std::vector<ShadowSlot> slots_;
  std::vector<uint64_t> bounds_;
  Starts starts_;
  std::vector<Segment> segments_;
  // Every access touched so far, once each (the first is none), and the
  // pools of reads past a slot's inline ones (the first unused).
  std::vector<ShadowAccess> accesses_;
  std::vector<std::vector<uint32_t>> more_reads_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_ACCESS_SHADOW_H_
