/*
 * Cuts one tile's region into pieces for the tile's hardware threads. One route works in two
 * steps: ThreadSplitFactors, directly or through its convolution variant, picks the number of
 * parts per dimension, and PartitionRegionByFactors turns such factors into regions.
 * SplitTileRegionForThreads does both steps itself with its own rule and returns an entry for each
 * thread, empty ones included. The remaining splitters cut a single dimension, z or x, and copy
 * the region for each piece. No state is kept between calls; thread count and word size come from
 * the ConfigRef.
 */
#include "tiles/compute_graph/thread_partition.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

#include "model/numeric/integer_helpers.h"
#include "model/shapes/tensor_layout.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::Region;

// These serve both as Region dimension numbers and as indexes into SplitFactors, so the two orders
// must stay equal. The loops from 0 to 3 rely on z coming first, which makes z the fastest running
// part.
constexpr int kZ = 0;
constexpr int kX = 1;
constexpr int kY = 2;
constexpr int kBatch = 3;

// Rounds up for a >= 0 and b > 0. Working in 64 bits keeps a + b - 1 from overflowing for 32-bit
// arguments.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

int32_t Size(const Region& region, int dimension) {
  return static_cast<int32_t>(model::RangeSize(region.range(dimension)));
}

// The first quotient of n by its prime factors, smallest first, that is at
// most `bound`; 1 when none is.
int32_t GreedyDivisorAtMost(int32_t n, int64_t bound) {
  if (n <= bound) return n;
  // Reached with n = 1 when the bound is below 1, as for an empty z; one part is the least there
  // is.
  if (n == 1) return 1;
  return model::ReduceByPrimeFactors(
      n, static_cast<int32_t>(std::min<int64_t>(bound, INT32_MAX)));
}

// Consecutive intervals of the given sizes from `first`, clipped at `last`;
// a size of 0 gives an empty interval.
std::vector<Interval> LayEndToEnd(const std::vector<int32_t>& sizes,
                                  int32_t first, int32_t last) {
  std::vector<Interval> intervals;
  intervals.reserve(sizes.size());
  int32_t start = first;
  for (int32_t size : sizes) {
    // An empty part leaves `start` where it is, so the parts around it still meet. Sizes 4, 4, 2,
    // 0 from 6 give [6:9] [10:13] [14:15] and an empty interval.
    intervals.push_back(
        size == 0 ? model::kEmptyInterval
                  : Interval{start, std::min(start + size - 1, last)});
    start += size;
  }
  return intervals;
}

// `l` parts of ceil(size / l) elements; see PartitionRegionByFactors.
std::vector<Interval> CeilParts(const model::IndexRange& range, int32_t l,
                                bool ceil_parts) {
  std::vector<Interval> intervals;
  const int32_t size = static_cast<int32_t>(model::RangeSize(range));
  if (l > 0 && size > 0) {
    const int32_t first = model::RangeFirst(range);
    const int32_t last = model::RangeLast(range);
    const int32_t m = static_cast<int32_t>(CeilDiv(size, l));
    // The surplus of l parts of m elements over the range, at most l - 1, so stepping back one
    // element after each of the first parts uses it up. For 10 by 4, m is 3 and the surplus 2: the
    // starts are 0, 2, 4 and 7.
    int32_t overlaps = ceil_parts ? l * m - size : 0;
    for (int32_t start = first; start <= last;) {
      intervals.push_back(Interval{start, std::min(start + m - 1, last)});
      if (static_cast<int32_t>(intervals.size()) == l) break;
      start += m;
      if (overlaps > 0) {
        --start;
        --overlaps;
      }
    }
  }
  // Pads to exactly l entries, because PartitionRegionByFactors indexes this list by a remainder
  // modulo the factor.
  intervals.resize(std::max(l, 0), model::kEmptyInterval);
  return intervals;
}

}  // namespace

SplitFactors ThreadSplitFactors(const ConfigRef& config, const Region& region,
                                const std::set<int>& excluded) {
  SplitFactors f = {1, 1, 1, 1};
  const int32_t n = config.thread_count;
  if (n == 1) return f;
  // At least one dimension must stay open to take the remainder at the end. A single thread has
  // returned before this check.
  KORVEX_CHECK(excluded.size() <= 3);
  auto is_excluded = [&](int d) { return excluded.count(d) > 0; };

  const int32_t batch = Size(region, kBatch);
  // The common divisor divides n, so the division below is exact. An empty batch takes all
  // threads.
  f[kBatch] = is_excluded(kBatch) ? 1 : batch == 0 ? n : std::gcd(n, batch);
  const int32_t rem = n / f[kBatch];
  if (rem == 1) return f;
  // Returns before looking at whether y is excluded: with x and z closed, y takes the rest in any
  // case.
  if (is_excluded(kX) && is_excluded(kZ)) {
    f[kY] = rem;
    return f;
  }

  const int64_t sy = Size(region, kY);
  const int64_t sx = Size(region, kX);
  int64_t best_dy = 1;
  int64_t best_dx = 1;
  // Starts from the uncut size, and only a strictly lower cost replaces it, so a cut that saves
  // nothing is not made. For y 7, x 3 and 4 threads, y 4 costs 2 * 3 = 6, x 4 costs 7, and 2 by 2
  // costs 4 * 2 = 8.
  int64_t best_cost = sx * sy;
  for (int64_t dx : model::DivisorsOf(is_excluded(kX) ? 1 : rem)) {
    // Taking dy from the divisors of rem / dx keeps dx * dy a divisor of rem, which the check
    // after the loops relies on.
    const int64_t q = is_excluded(kY) ? 1 : rem / dx;
    for (int64_t dy : model::DivisorsOf(q)) {
      const int64_t cost = CeilDiv(sy, dy) * CeilDiv(sx, dx);
      // Among equal costs the first pair stays.
      if (cost < best_cost) {
        best_cost = cost;
        best_dy = dy;
        best_dx = dx;
      }
    }
  }
  f[kY] = static_cast<int32_t>(best_dy);
  f[kX] = static_cast<int32_t>(best_dx);
  KORVEX_CHECK(rem % (best_dy * best_dx) == 0);
  int32_t r = static_cast<int32_t>(rem / (best_dy * best_dx));

  if (!is_excluded(kZ) && r > 1) {
    // The z size counts elements here, not bytes.
    f[kZ] = GreedyDivisorAtMost(
        r, CeilDiv(Size(region, kZ), config.narrow_word_bytes()));
    r /= f[kZ];
  }
  // Keeps the product of the factors equal to the thread count, even if a dimension gets more
  // parts than elements. A single point with z 8, 8 threads and 4-byte words gets z 2, and the
  // remaining 4 go to y.
  for (int d : {kY, kX, kBatch, kZ}) {
    if (is_excluded(d)) continue;
    f[d] *= r;
    break;
  }
  return f;
}

SplitFactors ConvolutionThreadSplitFactors(const ConfigRef& config,
                                           const Region& region,
                                           int32_t z_in_tiling) {
  std::set<int> excluded = {kZ};
  // With x excluded as well as z, the cost search is skipped and y takes all that batch leaves: y
  // 2 on 4 threads gets factor 4, not 2.
  if (z_in_tiling == 2 || z_in_tiling == 3) excluded.insert(kX);
  return ThreadSplitFactors(config, region, excluded);
}

std::vector<Region> PartitionRegionByFactors(const ConfigRef& config,
                                             const Region& region,
                                             const SplitFactors& factors,
                                             bool ceil_parts) {
  const int64_t count =
      int64_t{factors[kZ]} * factors[kX] * factors[kY] * factors[kBatch];
  KORVEX_CHECK(count <= config.thread_count);

  std::array<std::vector<Interval>, 4> parts;
  for (int d = 0; d < 4; ++d) {
    const model::IndexRange& range = region.range(d);
    KORVEX_CHECK(model::RangeSize(range) > 0);
    if (d == kZ) {
      parts[d] = LayEndToEnd(
          model::SplitIntoAlignedParts(Size(region, kZ), factors[kZ],
                                       config.narrow_word_bytes()),
          model::RangeFirst(range), model::RangeLast(range));
    } else {
      parts[d] = CeilParts(range, factors[d], ceil_parts);
    }
  }

  std::vector<Region> result;
  for (int64_t p = 0; p < count; ++p) {
    // Reads p as a number with one digit per dimension, z lowest. With factors {2, 2, 1, 1}, p = 1
    // is the second z part of the first x part, and p = 2 the first z part of the second x part.
    int64_t rest = p;
    Region part;
    for (int d = 0; d < 4; ++d) {
      part.SetDimension(d, parts[d][rest % factors[d]]);
      rest /= factors[d];
    }
    // A part with an empty interval is dropped, so the result can be shorter than `count` and a
    // position in it need not equal p.
    if (model::RegionIsValid(part)) result.push_back(std::move(part));
  }
  return result;
}

std::vector<Region> SplitTileRegionForThreads(const ConfigRef& config,
                                              int32_t data_type,
                                              const Region& region,
                                              bool include_batch) {
  const int32_t n = config.thread_count;
  // Starting from copies keeps the box. The factors below multiply to exactly n, so every copy
  // gets its own intervals.
  std::vector<Region> result(n, region);
  if (n == 1) return result;

  const int32_t g = config.narrow_word_bytes();
  const int32_t element_bytes = TypedArrayElementSize(data_type);
  const int64_t z_bytes = int64_t{Size(region, kZ)} * element_bytes;
  // Counts the words z fills: 64 bytes in 32-byte words allow 2 parts, so 8 threads are reduced to
  // 2 and 4 are left for the other dimensions.
  const int32_t z_parts = GreedyDivisorAtMost(n, CeilDiv(z_bytes, g));
  const int32_t rest = n / z_parts;

  // Prime by prime, each to the first of x, y (batch) whose size it divides;
  // what divides none goes to the largest remaining size.
  SplitFactors f = {z_parts, 1, 1, 1};
  const std::vector<int> dims = include_batch ? std::vector<int>{kX, kY, kBatch}
                                              : std::vector<int>{kX, kY};
  if (rest > 1) {
    std::array<int64_t, 4> left = {0, Size(region, kX), Size(region, kY),
                                   Size(region, kBatch)};
    int64_t leftover = 1;
    for (const model::PrimeFactor& factor : model::PrimeFactorize(rest)) {
      int32_t c = factor.count;
      for (int d : dims) {
        // With 4 threads left, x 6 takes one factor of 2 and becomes 3, then y 8 takes the other.
        // A size of 0 is divisible by every prime and takes the whole count.
        while (c > 0 && left[d] % factor.prime == 0) {
          f[d] *= factor.prime;
          left[d] /= factor.prime;
          --c;
        }
      }
      for (; c > 0; --c) leftover *= factor.prime;
    }
    // Compares what is left after the divisions, not the original sizes; a tie goes to the earlier
    // dimension. For x 3 and y 3 with 4 threads, x gets all 4 and one part is empty.
    int largest = dims[0];
    for (int d : dims) {
      if (left[d] > left[largest]) largest = d;
    }
    f[largest] *= static_cast<int32_t>(leftover);
  }

  // The alignment is passed in elements, so a word must hold a whole number of them: 4-byte words
  // of 2-byte elements align z to 2.
  KORVEX_CHECK(g % element_bytes == 0);
  std::array<std::vector<int32_t>, 4> sizes;
  sizes[kZ] = model::SplitIntoAlignedParts(Size(region, kZ), z_parts,
                                           g / element_bytes);
  for (int d : {kX, kY, kBatch}) {
    sizes[d] = model::SplitIntoAlignedParts(Size(region, d), f[d], 1);
  }

  const int64_t count = int64_t{f[kZ]} * f[kX] * f[kY] * f[kBatch];
  for (int64_t p = 0; p < std::min<int64_t>(count, n); ++p) {
    int64_t index = p;
    for (int d = 0; d < 4; ++d) {
      const std::vector<int32_t>& list = sizes[d];
      const int64_t k = index % static_cast<int64_t>(list.size());
      index /= static_cast<int64_t>(list.size());
      int32_t start = model::RangeFirst(region.range(d));
      for (int64_t i = 0; i < k; ++i) start += list[i];
      // A size of 0 gives last = start - 1, an empty interval. The entry stays in the result,
      // which keeps one entry per thread.
      result[p].SetDimension(d, Interval{start, start + list[k] - 1});
    }
  }
  return result;
}

std::vector<Region> ComputeTileRegions(const ConfigRef& config,
                                       int32_t data_type, const Region& region,
                                       bool include_batch) {
  return SplitTileRegionForThreads(config, data_type, region, include_batch);
}

std::vector<Interval> EvenIntervals(const ConfigRef& config, int32_t first,
                                    int32_t size) {
  if (size <= 0) return {};
  // Capping the parts at `size` leaves none empty: 10 from 0 on 4 threads gives sizes 3, 3, 2, 2,
  // while 2 from 5 gives [5:5] [6:6].
  return LayEndToEnd(model::SplitIntoAlignedParts(
                         size, std::min(size, config.thread_count), 1),
                     first, first + size - 1);
}

std::vector<Region> SplitRegionAlongZEvenly(const ConfigRef& config,
                                            const Region& region) {
  std::vector<Region> result;
  // Cuts between single elements, not at words: z [4:6] on 4 threads gives three parts of one
  // element.
  for (const Interval& z :
       EvenIntervals(config, model::RangeFirst(region.z), Size(region, kZ))) {
    result.push_back(region);
    result.back().SetDimension(kZ, z);
  }
  return result;
}

std::vector<Interval> ZOutBlockIntervals(const ConfigRef& config,
                                         const Layer& layer, int32_t block,
                                         int32_t first, int32_t size) {
  // A block below 1 would divide by zero.
  KORVEX_CHECK(block >= 1);
  const int32_t n = layer.layer_proto().output_type().data_type() == 2
                        ? 1
                        : config.thread_count;
  std::vector<Interval> intervals;
  if (n <= 0 || size <= 0) return intervals;
  // Rounds up to whole blocks, then to blocks per thread, so n chunks always cover the range. Size
  // 100 with block 8 on 4 threads is 13 blocks, 4 a thread, hence chunks of 32. Blocks are counted
  // from `first`, not from 0.
  const int64_t chunk = block * CeilDiv(CeilDiv(size, block), n);
  // 64-bit, like `start`, so that the sums near the top of the 32-bit range do not overflow.
  const int64_t last = int64_t{first} + size - 1;
  for (int64_t start = first;
       start <= last && static_cast<int32_t>(intervals.size()) < n;
       start += chunk) {
    intervals.push_back(
        Interval{static_cast<int32_t>(start),
                 static_cast<int32_t>(std::min(start + chunk - 1, last))});
  }
  return intervals;
}

std::vector<Region> SplitRegionIntoZOutBlocks(const ConfigRef& config,
                                              const Region& region,
                                              const Layer& layer,
                                              int32_t block) {
  std::vector<Region> result;
  for (const Interval& z :
       ZOutBlockIntervals(config, layer, block, model::RangeFirst(region.z),
                          Size(region, kZ))) {
    result.push_back(region);
    result.back().SetDimension(kZ, z);
  }
  return result;
}

std::vector<Region> SplitRegionAlongXOrZ(const ConfigRef& config,
                                         const Region& region) {
  KORVEX_CHECK(Size(region, kX) > 0 && Size(region, kZ) > 0);
  const int32_t n = config.thread_count;
  // The width is rounded up before the comparison: on 4 threads 64 columns give 16 and x is cut,
  // while 60 give 15 and z is cut.
  const bool cut_x = CeilDiv(Size(region, kX), n) > 15;
  const int d = cut_x ? kX : kZ;
  const Interval hull{model::RangeFirst(region.range(d)),
                      model::RangeLast(region.range(d))};
  std::vector<Region> result;
  for (const Interval& part : model::SplitIntervalAligned(
           hull, n, cut_x ? 1 : config.narrow_word_bytes())) {
    // Few words leave threads without a part: z 6 in words of 4 on 4 threads keeps [0:3] and
    // [4:5].
    if (part.empty()) continue;
    result.push_back(region);
    result.back().SetDimension(d, part);
  }
  return result;
}

Region RegionAtOriginChecked(const Region& region) {
  KORVEX_CHECK(model::RegionIsValid(region));
  Region copy = region;
  model::RegionShiftToOrigin(&copy);
  return copy;
}

std::vector<int32_t> EqualCeilShares(int32_t total, int32_t n) {
  if (n <= 0) return {};
  // The shares may add up to more than `total`: 10 over 4 gives four shares of 3, 12 in all.
  return std::vector<int32_t>(n, static_cast<int32_t>(CeilDiv(total, n)));
}

}  // namespace korvex::tiles
