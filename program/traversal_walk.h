#ifndef KORVEX_PROGRAM_TRAVERSAL_WALK_H_
#define KORVEX_PROGRAM_TRAVERSAL_WALK_H_

// The addresses a traversal stream visits, by stretches of its iterations,
// for the ordering checker. A stream walks its loops innermost first: the
// address of an iteration is the base plus the counters of the loops that
// compute the address, plus the double-buffer offset on the odd passes of
// the offset loop (passes counted over the whole walk, so that a buffer of
// two entries alternates across outer loops too). With a last-iteration
// loop k, the last run of the inner loop in each run of loop k stops at the
// shortened limit, as the compiler's own sync-flag mirror counts it.
//
// Iterations are numbered 0 .. iterations() - 1 in walk order. The
// footprint of a stretch is a list of address ranges, each access widened
// to `access_width` addresses; lists longer than a bound are merged across
// their narrowest gaps, so a footprint may cover more than the stream
// touches, never less.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "isa/instruction.pb.h"

namespace korvex::program {

// [begin, end), in a memory's own units.
struct AddressRange {
  int64_t begin = 0;
  int64_t end = 0;
  friend bool operator==(const AddressRange& a, const AddressRange& b) {
    return a.begin == b.begin && a.end == b.end;
  }
};

// Sorted, disjoint and non-touching ranges.
using AddressRanges = std::vector<AddressRange>;

// Adds `range` to the sorted list, merging what it touches, where it
// lands before the last range.
void InsertRange(AddressRange range, AddressRanges& ranges);
// Adds `range` to the sorted list, merging what it touches. Inline, as
// most come in rising order: past the last range, or joining it.
inline void AddRange(AddressRange range, AddressRanges& ranges) {
  if (range.end <= range.begin) return;
  if (ranges.empty() || range.begin > ranges.back().end) {
    ranges.push_back(range);
    return;
  }
  if (range.begin >= ranges.back().begin) {
    ranges.back().end = std::max(ranges.back().end, range.end);
    return;
  }
  InsertRange(range, ranges);
}
// The union of both lists.
void AddRanges(const AddressRanges& more, AddressRanges& ranges);
// Merges the narrowest gaps until at most `limit` ranges are left.
void BoundRanges(size_t limit, AddressRanges& ranges);
bool RangesOverlap(const AddressRanges& a, const AddressRanges& b);

class TraversalWalk {
 public:
  // `inner_loop` is the loop a last-iteration loop shortens (0 but for a
  // tensor operation's streams that name another).
  TraversalWalk(const isa::TtuConfigProto& traversal, int32_t inner_loop,
                int64_t access_width);

  // A stream without loops, or whose first loop has step 0, walks nothing.
  bool active() const { return active_; }
  int loops() const { return static_cast<int>(trips_.size()); }
  int64_t iterations() const;
  // How many iterations loop `loop` makes over the whole walk (1 for
  // `loops()`), and where each of them starts.
  int64_t PassesOf(int loop) const;
  // Kept once found: planning asks for the same loops again and again.
  const std::vector<int64_t>& PassStarts(int loop) const;

  // The addresses of iterations [first, last), added to `out`.
  void Footprint(int64_t first, int64_t last, AddressRanges& out) const;

 private:
  // A run of loops 0 .. level - 1: kRegular holds no shortened run; kTail
  // lies in the last iteration of the last-iteration loop, where every run
  // of the inner loop is short, or holds such iterations.
  enum Kind { kRegular = 0, kTail = 1 };
  struct Node {
    int level = 0;
    Kind kind = kRegular;
    int64_t first = 0;    // its first iteration
    int64_t address = 0;  // the address of its first iteration, no offset
    int64_t passes = 0;   // passes of the offset loop begun before it
  };

  int64_t Trip(int loop, Kind kind) const;
  Kind ChildKind(int level, Kind kind, int64_t child) const;
  int64_t Size(int level, Kind kind) const { return size_[level][kind]; }
  int64_t OffsetPasses(int level, Kind kind) const {
    return offset_passes_[level][kind];
  }
  int64_t Offset(int64_t passes) const {
    return (passes & 1) != 0 ? offset_ : 0;
  }
  // The footprint of a whole node from address 0, for the parity of the
  // offset passes begun before it.
  const AddressRanges& Whole(int level, Kind kind, int parity) const;
  // The addresses of one iteration, where no run is shortened.
  AddressRange IterationRange(int64_t iteration) const;
  // The child of `node` holding iteration `first` (clamped to its
  // children), and its child `c`.
  int64_t FirstChildOf(const Node& node, int64_t first) const;
  Node Child(const Node& node, int64_t c) const;
  void Walk(const Node& node, int64_t first, int64_t last,
            AddressRanges& out) const;
  void Starts(const Node& node, int loop, std::vector<int64_t>& out) const;

  bool active_ = false;
  int64_t base_ = 0;
  int64_t width_ = 1;
  std::vector<int64_t> trips_;
  std::vector<int64_t> strides_;
  // Shortening: `inner_` runs `short_trip_` times in the last run of it in
  // each run of loop `outer_`; outer_ < 0 without.
  int inner_ = 0;
  int outer_ = -1;
  int64_t short_trip_ = 0;
  // The double-buffer offset and its loop; offset_ 0 without.
  int offset_loop_ = 0;
  int64_t offset_ = 0;
  std::vector<std::array<int64_t, 2>> size_;
  std::vector<std::array<int64_t, 2>> offset_passes_;
  mutable std::vector<std::array<std::array<AddressRanges, 2>, 2>> whole_;
  mutable std::vector<std::array<std::array<bool, 2>, 2>> whole_done_;
  mutable std::vector<std::optional<std::vector<int64_t>>> pass_starts_;
  // The nodes from the root down to where the last footprint's walk began.
  mutable std::vector<Node> path_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_TRAVERSAL_WALK_H_
