#include "program/traversal_walk.h"

#include <algorithm>
#include <limits>

#include "support/check.h"

namespace korvex::program {
namespace {

// A whole node's footprint keeps at most this many ranges; a stretch's
// footprint is bounded by its user (as many as an access keeps).
constexpr size_t kWholeRanges = 32768;
// Shifted copies gathered before they are merged.
constexpr size_t kGatherLimit = 65536;

void SortAndMerge(AddressRanges& ranges) {
  const auto by_begin = [](const AddressRange& a, const AddressRange& b) {
    return a.begin < b.begin;
  };
  // A node's children mostly come in rising addresses, already in order.
  if (!std::is_sorted(ranges.begin(), ranges.end(), by_begin)) {
    std::sort(ranges.begin(), ranges.end(), by_begin);
  }
  size_t out = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].end <= ranges[i].begin) continue;
    if (out > 0 && ranges[i].begin <= ranges[out - 1].end) {
      ranges[out - 1].end = std::max(ranges[out - 1].end, ranges[i].end);
    } else {
      ranges[out++] = ranges[i];
    }
  }
  ranges.resize(out);
}

// Adds `more` (sorted, disjoint, non-touching), moved by `shift`, to the
// sorted list in one pass over both.
void AddShiftedRanges(const AddressRanges& more, int64_t shift,
                      AddressRanges& ranges) {
  if (more.empty()) return;
  if (ranges.empty() || ranges.back().end < more.front().begin + shift) {
    // A walk mostly visits rising addresses: past all so far.
    for (const AddressRange& r : more) {
      ranges.push_back({r.begin + shift, r.end + shift});
    }
    return;
  }
  if (more.size() == 1) {
    AddRange({more.front().begin + shift, more.front().end + shift}, ranges);
    return;
  }
  AddressRanges merged;
  merged.reserve(ranges.size() + more.size());
  size_t i = 0;
  size_t j = 0;
  while (i < ranges.size() || j < more.size()) {
    AddressRange next;
    if (j == more.size() ||
        (i < ranges.size() && ranges[i].begin <= more[j].begin + shift)) {
      next = ranges[i++];
    } else {
      next = {more[j].begin + shift, more[j].end + shift};
      ++j;
    }
    if (next.end <= next.begin) continue;
    if (!merged.empty() && next.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, next.end);
    } else {
      merged.push_back(next);
    }
  }
  ranges.swap(merged);
}

}  // namespace

void InsertRange(AddressRange range, AddressRanges& ranges) {
  // The first range that ends at or after the new one's begin.
  auto first = std::lower_bound(
      ranges.begin(), ranges.end(), range.begin,
      [](const AddressRange& r, int64_t begin) { return r.end < begin; });
  auto last = first;
  while (last != ranges.end() && last->begin <= range.end) {
    range.begin = std::min(range.begin, last->begin);
    range.end = std::max(range.end, last->end);
    ++last;
  }
  if (first == last) {
    ranges.insert(first, range);
    return;
  }
  *first = range;
  ranges.erase(first + 1, last);
}

void AddRanges(const AddressRanges& more, AddressRanges& ranges) {
  AddShiftedRanges(more, 0, ranges);
}

void BoundRanges(size_t limit, AddressRanges& ranges) {
  if (limit == 0) limit = 1;
  while (ranges.size() > limit) {
    // Merge the gaps no wider than the narrowest one, in one sweep.
    int64_t narrowest = std::numeric_limits<int64_t>::max();
    for (size_t i = 1; i < ranges.size(); ++i) {
      narrowest = std::min(narrowest, ranges[i].begin - ranges[i - 1].end);
    }
    size_t out = 0;
    size_t excess = ranges.size() - limit;
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (out > 0 && excess > 0 &&
          ranges[i].begin - ranges[out - 1].end <= narrowest) {
        ranges[out - 1].end = ranges[i].end;
        --excess;
      } else {
        ranges[out++] = ranges[i];
      }
    }
    ranges.resize(out);
  }
}

bool RangesOverlap(const AddressRanges& a, const AddressRanges& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].end <= b[j].begin) {
      ++i;
    } else if (b[j].end <= a[i].begin) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

TraversalWalk::TraversalWalk(const isa::TtuConfigProto& traversal,
                             int32_t inner_loop, int64_t access_width)
    : width_(std::max<int64_t>(access_width, 1)) {
  active_ = traversal.loops_size() > 0 && traversal.loops(0).step() != 0;
  base_ = traversal.base_address();
  for (const isa::TtuLoopProto& loop : traversal.loops()) {
    const int64_t step = loop.step();
    int64_t trip = 1;
    if (step != 0 && loop.limit() / step > 0) trip = loop.limit() / step + 1;
    trips_.push_back(trip);
    strides_.push_back(loop.computes_address() ? step : 0);
  }
  const int n = loops();
  const int k = traversal.last_iteration_loop_index();
  if (k > 0 && k < n && inner_loop >= 0 && inner_loop < k) {
    inner_ = inner_loop;
    outer_ = k;
    const int64_t step = traversal.loops(inner_).step();
    short_trip_ = 1;
    if (step != 0 && traversal.last_iteration_inner_limit() / step > 0) {
      short_trip_ = traversal.last_iteration_inner_limit() / step + 1;
    }
  }
  if (traversal.offset_magnitude() != 0 && traversal.offset_loop_index() >= 0 &&
      traversal.offset_loop_index() < n) {
    offset_loop_ = traversal.offset_loop_index();
    offset_ = traversal.offset_negative()
                  ? -int64_t{traversal.offset_magnitude()}
                  : int64_t{traversal.offset_magnitude()};
  }
  size_.assign(n + 1, {0, 0});
  offset_passes_.assign(n + 1, {0, 0});
  size_[0] = {1, 1};
  for (int m = 1; m <= n; ++m) {
    for (Kind kind : {kRegular, kTail}) {
      const int64_t trip = Trip(m - 1, kind);
      const Kind first = ChildKind(m, kind, 0);
      const Kind last = ChildKind(m, kind, trip - 1);
      size_[m][kind] = (trip - 1) * size_[m - 1][first] + size_[m - 1][last];
      if (m - 1 < offset_loop_) {
        offset_passes_[m][kind] = 0;
      } else if (m - 1 == offset_loop_) {
        offset_passes_[m][kind] = trip;
      } else {
        offset_passes_[m][kind] = (trip - 1) * offset_passes_[m - 1][first] +
                                  offset_passes_[m - 1][last];
      }
    }
  }
  whole_.resize(n + 1);
  whole_done_.assign(n + 1, {{{false, false}, {false, false}}});
}

int64_t TraversalWalk::Trip(int loop, Kind kind) const {
  if (kind == kTail && loop == inner_ && outer_ >= 0) return short_trip_;
  return trips_[loop];
}

TraversalWalk::Kind TraversalWalk::ChildKind(int level, Kind kind,
                                             int64_t child) const {
  // During the last iteration of the outer loop, every run of the inner
  // loop is short: above the outer loop every node holds such runs; the
  // outer loop's last iteration is one; inside it, every node is.
  if (outer_ < 0) return kRegular;
  const int child_level = level - 1;
  if (child_level > outer_) return kTail;
  if (child_level <= inner_) return kRegular;
  if (kind == kRegular) return kRegular;
  if (child_level < outer_) return kTail;
  return child == Trip(level - 1, kind) - 1 ? kTail : kRegular;
}

int64_t TraversalWalk::iterations() const {
  if (!active_) return 0;
  return Size(loops(), outer_ >= 0 ? kTail : kRegular);
}

int64_t TraversalWalk::PassesOf(int loop) const {
  if (!active_) return 0;
  KORVEX_CHECK(loop >= 0 && loop <= loops());
  // Level-`loop` nodes in a node of each level and kind.
  std::array<int64_t, 2> count = {1, 1};
  for (int m = loop + 1; m <= loops(); ++m) {
    std::array<int64_t, 2> next{};
    for (Kind kind : {kRegular, kTail}) {
      const int64_t trip = Trip(m - 1, kind);
      next[kind] = (trip - 1) * count[ChildKind(m, kind, 0)] +
                   count[ChildKind(m, kind, trip - 1)];
    }
    count = next;
  }
  return count[outer_ >= 0 ? kTail : kRegular];
}

const std::vector<int64_t>& TraversalWalk::PassStarts(int loop) const {
  static const std::vector<int64_t>* const kNone = new std::vector<int64_t>();
  if (!active_) return *kNone;
  KORVEX_CHECK(loop >= 0 && loop <= loops());
  if (pass_starts_.empty()) pass_starts_.resize(loops() + 1);
  std::optional<std::vector<int64_t>>& kept = pass_starts_[loop];
  if (!kept.has_value()) {
    std::vector<int64_t>& out = kept.emplace();
    const int64_t passes = PassesOf(loop);
    out.reserve(static_cast<size_t>(passes));
    if (outer_ < 0) {
      // Without shortened runs every pass is as long: pass k starts k of
      // them in.
      const int64_t size = Size(loop, kRegular);
      for (int64_t k = 0; k < passes; ++k) out.push_back(k * size);
    } else {
      Node root;
      root.level = loops();
      root.kind = kTail;
      Starts(root, loop, out);
    }
  }
  return *kept;
}

void TraversalWalk::Starts(const Node& node, int loop,
                           std::vector<int64_t>& out) const {
  if (node.level == loop) {
    out.push_back(node.first);
    return;
  }
  const int64_t trip = Trip(node.level - 1, node.kind);
  Node child;
  child.level = node.level - 1;
  child.first = node.first;
  for (int64_t c = 0; c < trip; ++c) {
    child.kind = ChildKind(node.level, node.kind, c);
    Starts(child, loop, out);
    child.first += Size(child.level, child.kind);
  }
}

const AddressRanges& TraversalWalk::Whole(int level, Kind kind,
                                          int parity) const {
  // Below the offset loop's level the offset is constant within a node.
  if (level <= offset_loop_ || offset_ == 0) parity = 0;
  if (whole_done_[level][kind][parity]) return whole_[level][kind][parity];
  AddressRanges ranges;
  if (level == 0) {
    ranges.push_back({0, width_});
  } else {
    const int loop = level - 1;
    const int64_t trip = Trip(loop, kind);
    AddressRanges gathered;
    int64_t passes = parity;
    for (int64_t c = 0; c < trip; ++c) {
      const Kind child = ChildKind(level, kind, c);
      int64_t shift = c * strides_[loop];
      int child_parity = static_cast<int>(passes & 1);
      if (loop == offset_loop_) shift += Offset(parity + c);
      for (const AddressRange& r : Whole(loop, child, child_parity)) {
        gathered.push_back({r.begin + shift, r.end + shift});
      }
      if (loop > offset_loop_) passes += OffsetPasses(loop, child);
      if (gathered.size() > kGatherLimit) {
        SortAndMerge(gathered);
        BoundRanges(kWholeRanges, gathered);
      }
    }
    SortAndMerge(gathered);
    BoundRanges(kWholeRanges, gathered);
    ranges = std::move(gathered);
  }
  whole_[level][kind][parity] = std::move(ranges);
  whole_done_[level][kind][parity] = true;
  return whole_[level][kind][parity];
}

void TraversalWalk::Footprint(int64_t first, int64_t last,
                              AddressRanges& out) const {
  if (!active_) return;
  first = std::max<int64_t>(first, 0);
  last = std::min(last, iterations());
  if (first >= last) return;
  if (last == first + 1 && outer_ < 0) {
    // One iteration (a step of a row-by-row feed, say), without shortened
    // runs: its counters are the digits of its number.
    AddRange(IterationRange(first), out);
    return;
  }
  // Only the node that holds the whole stretch yields anything, so the walk
  // starts there. Planning asks for stretch after stretch along the walk:
  // the node the last one started at, or one of its ancestors, mostly
  // holds the next.
  if (path_.empty()) {
    Node& root = path_.emplace_back();
    root.level = loops();
    root.kind = outer_ >= 0 ? kTail : kRegular;
    root.address = base_;
  }
  const auto holds = [this](const Node& node, int64_t from, int64_t to) {
    return node.first <= from && to <= node.first + Size(node.level, node.kind);
  };
  while (path_.size() > 1 && !holds(path_.back(), first, last)) {
    path_.pop_back();
  }
  for (;;) {
    const Node& node = path_.back();
    if (node.level == 0 || (first <= node.first &&
                            node.first + Size(node.level, node.kind) <= last)) {
      break;
    }
    const Node child = Child(node, FirstChildOf(node, first));
    if (!holds(child, first, last)) break;
    path_.push_back(child);
  }
  Walk(path_.back(), first, last, out);
}

AddressRange TraversalWalk::IterationRange(int64_t iteration) const {
  int64_t address = base_;
  int64_t rest = iteration;
  int64_t passes = 0;
  for (int loop = 0; loop < loops(); ++loop) {
    // Passes of the offset loop begun before it: the iterations of that
    // loop and of those around it, counted as one number.
    if (loop == offset_loop_) passes = rest;
    address += rest % trips_[loop] * strides_[loop];
    rest /= trips_[loop];
  }
  address += Offset(passes);
  return {address, address + width_};
}

int64_t TraversalWalk::FirstChildOf(const Node& node, int64_t first) const {
  const int loop = node.level - 1;
  const int64_t trip = Trip(loop, node.kind);
  // Every child but the last has the first child's kind and size.
  const int64_t child_size = Size(loop, ChildKind(node.level, node.kind, 0));
  const int64_t c = std::min((first - node.first) / child_size, trip - 1);
  return std::max<int64_t>(c, 0);
}

TraversalWalk::Node TraversalWalk::Child(const Node& node, int64_t c) const {
  const int loop = node.level - 1;
  const Kind first_kind = ChildKind(node.level, node.kind, 0);
  Node child;
  child.level = loop;
  child.kind = ChildKind(node.level, node.kind, c);
  child.first = node.first + c * Size(loop, first_kind);
  child.address = node.address + c * strides_[loop];
  if (loop == offset_loop_) {
    child.passes = node.passes + c;
  } else if (loop > offset_loop_) {
    child.passes = node.passes + c * OffsetPasses(loop, first_kind);
  } else {
    child.passes = node.passes;
  }
  return child;
}

void TraversalWalk::Walk(const Node& node, int64_t first, int64_t last,
                         AddressRanges& out) const {
  const int64_t size = Size(node.level, node.kind);
  if (first <= node.first && node.first + size <= last) {
    int64_t shift = node.address;
    if (node.level <= offset_loop_) shift += Offset(node.passes);
    const AddressRanges& whole =
        Whole(node.level, node.kind, static_cast<int>(node.passes & 1));
    AddShiftedRanges(whole, shift, out);
    return;
  }
  KORVEX_CHECK(node.level > 0);
  const int64_t trip = Trip(node.level - 1, node.kind);
  for (int64_t c = FirstChildOf(node, first); c < trip; ++c) {
    const Node child = Child(node, c);
    if (child.first >= last) break;
    if (child.first + Size(child.level, child.kind) <= first) continue;
    Walk(child, first, last, out);
  }
}

}  // namespace korvex::program
