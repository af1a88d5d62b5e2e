/*
 * Box arithmetic on pieces of tensors, plus a few integer helpers. Merging, intersecting and
 * adjacent growth work on closed intervals and treat a box with an empty interval as holding
 * nothing, so empties are sorted out before the interval helpers run. Region conversions turn a
 * box into one run per dimension and back, and the layout variants add the strides of the
 * allocation around a slice. Pooling modes live in a map owned by the caller. The number helpers
 * build on each other: modular powers serve the primality test, which guards the sorted factor
 * lists that drive the reduction.
 */
#include "model/shapes/tensor_layout.h"

#include <algorithm>
#include <cmath>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::model {
namespace {

// Compares bounds, not contents: two empty intervals written differently, such as [0:-1] and
// [1:0], are unequal.
bool Equal(const Interval& a, const Interval& b) {
  return a.first == b.first && a.last == b.last;
}

// True in either order, so [0:3] and [4:7] touch whichever comes first. The sum is taken in 64
// bits because a last index of INT32_MAX would overflow in 32.
bool Adjacent(const Interval& a, const Interval& b) {
  return int64_t{a.last} + 1 == b.first || int64_t{b.last} + 1 == a.first;
}

// Fills the gap between separate intervals. An empty operand would distort the result, [0:-1] with
// [4:7] giving [0:7], so callers handle empties first.
Interval Hull(const Interval& a, const Interval& b) {
  return Interval{std::min(a.first, b.first), std::max(a.last, b.last)};
}

std::string Text(const Interval& interval) {
  return absl::StrFormat("[%d:%d]", interval.first, interval.last);
}

IndexRange Run(const Interval& interval) {
  IndexRange range;
  range.segments = {IndexSegment{false, interval.first, interval.last}};
  return range;
}

uint64_t MulMod(uint64_t a, uint64_t b, uint64_t n) {
  // Below 2^32 the product of two reduced operands fits in 64 bits. PowMod and IsPrime pass
  // operands already below n, which this shortcut relies on.
  if (n < (uint64_t{1} << 32)) return a * b % n;
  // Double and add, no intermediate above n.
  uint64_t result = 0;
  a %= n;
  while (b > 0) {
    // Compares with n - a instead of forming result + a, which could wrap for a large n. With n =
    // 10, result = 5 and a = 7, 5 >= 3 gives 5 - 3 = 2, which is 12 mod 10.
    if (b & 1) result = result >= n - a ? result - (n - a) : result + a;
    a = a >= n - a ? a - (n - a) : a + a;
    b >>= 1;
  }
  return result;
}

// Square and multiply, lowest exponent bit first. For 3^5 mod 7 the result goes 1, 3, then 3 * 4
// mod 7 = 5, while base runs through 3, 2, 4.
uint64_t PowMod(uint64_t base, uint64_t exponent, uint64_t n) {
  uint64_t result = 1;
  base %= n;
  while (exponent > 0) {
    if (exponent & 1) result = MulMod(result, base, n);
    base = MulMod(base, base, n);
    exponent >>= 1;
  }
  return result;
}

}  // namespace

bool TensorBox::empty() const {
  return z.empty() || x.empty() || y.empty() || batch.empty() || thread.empty();
}

absl::StatusOr<TensorLayout> MergeTensorLayouts(const TensorLayout& a,
                                                const TensorLayout& b) {
  // The non-empty side is returned whole, with its row layout and tail words; two empty inputs
  // give back b.
  if (a.box.empty()) return b;
  if (b.box.empty()) return a;
  if (!Equal(a.box.batch, b.box.batch) || !Equal(a.box.thread, b.box.thread)) {
    return absl::InternalError(
        "Tensors with different thread/batch dimensions cannot be merged.");
  }
  // A real merge starts from a default layout, so row and tail of both inputs are dropped and only
  // the five intervals are filled.
  TensorLayout merged;
  merged.box.z = Hull(a.box.z, b.box.z);
  merged.box.x = Hull(a.box.x, b.box.x);
  merged.box.y = Hull(a.box.y, b.box.y);
  merged.box.batch = a.box.batch;
  merged.box.thread = a.box.thread;
  return merged;
}

absl::StatusOr<TensorLayout> MergeTensorBoxList(
    const std::vector<TensorLayout>& layouts) {
  // Starts empty, so the first non-empty layout is adopted unchanged. An empty list returns this
  // empty layout, and the first mismatch in batch or thread ends the loop with its error.
  TensorLayout accumulator;
  for (const TensorLayout& layout : layouts) {
    absl::StatusOr<TensorLayout> merged =
        MergeTensorLayouts(accumulator, layout);
    if (!merged.ok()) return merged.status();
    accumulator = *merged;
  }
  return accumulator;
}

TensorLayout TensorBoxIntersect(const TensorLayout& a, const TensorLayout& b) {
  TensorLayout result;
  // Thread is left out on purpose of the early return: disjoint threads still give the other four
  // intersections, with thread itself inverted, as [0:0] and [1:1] become [1:0].
  const std::pair<const Interval*, const Interval*> tested[] = {
      {&a.box.z, &b.box.z},
      {&a.box.x, &b.box.x},
      {&a.box.y, &b.box.y},
      {&a.box.batch, &b.box.batch}};
  for (const auto& [p, q] : tested) {
    if (p->empty() || q->empty() || p->first > q->last || p->last < q->first) {
      return result;
    }
  }
  auto cut = [](const Interval& p, const Interval& q) {
    return Interval{std::max(p.first, q.first), std::min(p.last, q.last)};
  };
  result.box.z = cut(a.box.z, b.box.z);
  result.box.x = cut(a.box.x, b.box.x);
  result.box.y = cut(a.box.y, b.box.y);
  result.box.batch = cut(a.box.batch, b.box.batch);
  result.box.thread = cut(a.box.thread, b.box.thread);
  return result;
}

// Has to follow the same branches in the same order as TensorBoxMergeAdjacent, where a case not
// accepted here ends in a fatal check. Change the two together.
bool CanMergeAdjacent(const TensorLayout& self, const TensorLayout& other) {
  if (other.box.empty() || self.box.empty()) return true;
  const TensorBox& box = self.box;
  const TensorBox& next = other.box;
  auto grows = [](const Interval& mine, const Interval& theirs) {
    return Equal(mine, theirs) || Adjacent(mine, theirs);
  };
  // With z and x equal, y, batch and thread may each be equal or adjacent, and more than one of
  // them may grow in the same merge.
  if (Equal(box.z, next.z) && Equal(box.x, next.x)) {
    return grows(box.y, next.y) && grows(box.batch, next.batch) &&
           grows(box.thread, next.thread);
  }
  if (Equal(box.z, next.z) && Adjacent(box.x, next.x)) {
    return Equal(box.y, next.y);
  }
  if (Adjacent(box.z, next.z)) {
    return Equal(box.x, next.x) && Equal(box.y, next.y);
  }
  return false;
}

void TensorBoxMergeAdjacent(TensorLayout& self, const TensorLayout& other) {
  if (other.box.empty()) return;
  // An empty self takes over the whole other layout, including row and tail. In the growing
  // branches below, self keeps its own.
  if (self.box.empty()) {
    self = other;
    return;
  }
  TensorBox& box = self.box;
  const TensorBox& next = other.box;
  auto grow = [](Interval& mine, const Interval& theirs) {
    if (Equal(mine, theirs)) return;
    // A gap or a partial overlap is fatal here, since the hull would then cover indices that
    // neither piece holds or count some twice.
    KORVEX_CHECK(Adjacent(mine, theirs));
    mine = Hull(mine, theirs);
  };
  if (Equal(box.z, next.z) && Equal(box.x, next.x)) {
    grow(box.y, next.y);
    grow(box.batch, next.batch);
    grow(box.thread, next.thread);
  } else if (Equal(box.z, next.z) && Adjacent(box.x, next.x)) {
    KORVEX_CHECK(Equal(box.y, next.y));
    box.x = Hull(box.x, next.x);
  } else if (Adjacent(box.z, next.z)) {
    KORVEX_CHECK(Equal(box.x, next.x) && Equal(box.y, next.y));
    box.z = Hull(box.z, next.z);
  } else {
    Fatal("Tensor boxes that are neither equal nor adjacent");
  }
}

// Each interval is handled by itself: an empty one takes the other's bounds and an empty one in
// other changes nothing. Unlike MergeTensorLayouts, differing batch or thread intervals are
// widened rather than refused.
void TensorBoxHull(TensorBox& self, const TensorBox& other) {
  for (auto [mine, theirs] :
       {std::pair{&self.z, &other.z}, std::pair{&self.x, &other.x},
        std::pair{&self.y, &other.y}, std::pair{&self.batch, &other.batch},
        std::pair{&self.thread, &other.thread}}) {
    if (mine->empty()) {
      *mine = *theirs;
    } else if (!theirs->empty()) {
      *mine = Hull(*mine, *theirs);
    }
  }
}

bool AreTensorBoxesContiguous(
    const std::vector<std::vector<TensorLayout>>& lists) {
  int considered = 0;
  int32_t previous_last = 0;
  for (const auto& list : lists) {
    for (const TensorLayout& layout : list) {
      if (layout.box.empty()) continue;
      // The first non-empty box must start at 0 and each later one right after its predecessor,
      // across list borders too. Only z is examined; [0:3] then [4:5] passes, [1:3] first does
      // not.
      const int64_t expected = considered == 0 ? 0 : int64_t{previous_last} + 1;
      if (layout.box.z.first != expected) return false;
      previous_last = layout.box.z.last;
      ++considered;
    }
  }
  return considered > 1;
}

TensorLayout ClampBoxToLayer(const LayerProto& layer, const Region& input0,
                             const TensorLayout& layout) {
  TensorLayout result = layout;
  TensorBox& box = result.box;
  switch (layer.layer_parameters_case()) {
    case LayerProto::kFullyConnected: {
      const int64_t size = RangeSize(input0.z);
      box.z.first = std::max(box.z.first, 0);
      // The minimum is taken in 64 bits, before narrowing. With an input z size of 10, [-2:15]
      // becomes [0:9].
      box.z.last =
          static_cast<int32_t>(std::min<int64_t>(box.z.last, size - 1));
      break;
    }
    case LayerProto::kSlice: {
      // The start offset of the sliced dimension; the others are 0.
      const int32_t start = layer.slice().in_start();
      Interval* shifted = nullptr;
      switch (layer.slice().mode()) {
        case DIMENSION_MODE_Z:
          shifted = &box.z;
          break;
        case DIMENSION_MODE_X:
          shifted = &box.x;
          break;
        case DIMENSION_MODE_Y:
          shifted = &box.y;
          break;
        // For other modes shifted stays null and the box is returned as it came.
        default:
          break;
      }
      if (shifted != nullptr) {
        // Both ends move by the same amount, so the extent is kept: start 5 turns [0:2] into
        // [5:7].
        shifted->first += start;
        shifted->last += start;
      }
      break;
    }
    default:
      break;
  }
  return result;
}

TensorLayout ExtendBoxZToInput(const Region& input0, const Region& output,
                               const TensorLayout& layout) {
  TensorLayout result = layout;
  const int64_t out_z = RangeSize(output.z);
  // Only a piece touching the last output index changes. With output z 8 and input z 12, [4:7]
  // becomes [4:11] and [0:3] stays. An input smaller than the output pulls the end back instead.
  if (result.box.z.last == out_z - 1) {
    result.box.z.last += static_cast<int32_t>(RangeSize(input0.z) - out_z);
  }
  return result;
}

DenseRegion TensorBoxToRegion(const TensorBox& box) {
  DenseRegion region;
  // The test includes thread, so a box whose thread interval is empty gives the default region
  // even though thread is not carried over.
  if (box.empty()) return region;
  region.batch = Run(box.batch);
  region.y = Run(box.y);
  region.x = Run(box.x);
  region.z = Run(box.z);
  return region;
}

TensorBox RegionBoundingBox(const Region& region) {
  if (!RegionIsValid(region)) return TensorBox();
  TensorBox box;
  box.z = RangeHullInterval(region.z);
  box.x = RangeHullInterval(region.x);
  box.y = RangeHullInterval(region.y);
  box.batch = RangeHullInterval(region.batch);
  // Regions have no thread dimension. A single index is filled in because an empty interval would
  // make the whole box count as empty.
  box.thread = Interval{0, 0};
  return box;
}

std::string TensorBoxDimensionName(int dimension) {
  // The order follows the interval members of TensorBox, not the order in which TensorBoxToString
  // prints them.
  static const char* const kNames[] = {"z", "x", "y", "b", "t"};
  KORVEX_CHECK(dimension >= 0 && dimension < 5);
  return kNames[dimension];
}

// Overwrites the five intervals only; row and tail stay as they are, and the buffer interval has
// no slot in the box.
void CopyMemoryBoxToTensorBox(ParameterTensorLayout& layout) {
  TensorBox& box = layout.tensor.box;
  box.z = layout.memory.z_in;
  box.x = layout.memory.x;
  box.y = layout.memory.y;
  box.batch = layout.memory.z_out;
  box.thread = layout.memory.batch;
}

std::string TensorBoxToString(const TensorBox& box) {
  return absl::StrFormat("T%s, B%s, Y%s, X%s, Z%s", Text(box.thread),
                         Text(box.batch), Text(box.y), Text(box.x),
                         Text(box.z));
}

std::string ParameterRowLayoutToString(const ParameterRowLayout& row) {
  return absl::StrFormat("ZOut%s, ZInPerCell%s, cells_per_z_out = %d",
                         Text(row.z_out), Text(row.z_in_per_cell),
                         row.cells_per_z_out);
}

std::string ParameterMemoryLayoutToString(const ParameterMemoryLayout& memory) {
  return absl::StrFormat("Buffer%s, Batch%s, ZOut%s, Y%s, X%s, ZIn%s",
                         Text(memory.buffer), Text(memory.batch),
                         Text(memory.z_out), Text(memory.y), Text(memory.x),
                         Text(memory.z_in));
}

std::string ParameterTensorLayoutToString(const ParameterTensorLayout& layout) {
  const TensorBox& box = layout.tensor.box;
  // Prints the box slots under their parameter meaning, so batch appears as ZOut and z as ZIn. The
  // thread slot is not printed; the Batch shown comes from the memory layout.
  return absl::StrFormat("ZOut%s, Y%s, X%s, ZIn%s, row = {%s}, memory = {%s}",
                         Text(box.batch), Text(box.y), Text(box.x), Text(box.z),
                         ParameterRowLayoutToString(layout.tensor.row),
                         ParameterMemoryLayoutToString(layout.memory));
}

StridedBox MakeLayoutStridedBox(const TensorLayout& allocated) {
  return MakeStridedBox(TensorBoxToRegion(allocated.box));
}

DenseRegion MakeRegionInLayout(const TensorLayout& slice,
                               const TensorLayout& allocated) {
  if (slice.box.empty()) return DenseRegion();
  DenseRegion region = TensorBoxToRegion(slice.box);
  // The runs come from the slice but the strides from the allocation, so a smaller slice still
  // steps over the full allocated rows.
  region.box = MakeLayoutStridedBox(allocated);
  return region;
}

DenseRegion MakeRegionInLayoutAtOrigin(const TensorLayout& slice,
                                       const TensorLayout& allocated) {
  // An empty slice has to leave here, because its default region is not valid and would trip the
  // check below.
  if (slice.box.empty()) return DenseRegion();
  DenseRegion region = MakeRegionInLayout(slice, allocated);
  KORVEX_CHECK(RegionIsValid(region));
  RegionShiftToOrigin(&region);
  return region;
}

PoolingWindow PoolingWindowRows(const LayerProto& layer,
                                const TensorLayout& layout) {
  return PoolingWindow{layer.kernel_y_dim(), layer.y_stride(),
                       layout.box.y.size()};
}

void SetPoolingPartialSumMode(PoolingPartialSumModes& modes,
                              const LayerProto& layer, int32_t mode) {
  KORVEX_CHECK(layer.layer_parameters_case() == LayerProto::kPooling);
  // The key is the address of the layer, so the layer must stay in place while the map is used,
  // and a copy of it has no mode. Setting again replaces the earlier mode.
  modes[&layer] = mode;
}

int32_t PoolingPartialSumMode(const PoolingPartialSumModes& modes,
                              const LayerProto& layer) {
  const auto it = modes.find(&layer);
  // Zero stands for no entry, so a stored mode of 0 cannot be told apart from an unset one.
  return it == modes.end() ? 0 : it->second;
}

bool IsPoolingPartialSumMode1(const PoolingPartialSumModes& modes,
                              const LayerProto& layer) {
  return PoolingPartialSumMode(modes, layer) == 1;
}

bool HasPoolingPartialSumMode(const PoolingPartialSumModes& modes,
                              const LayerProto& layer) {
  return PoolingPartialSumMode(modes, layer) != 0;
}

int32_t RowsPerUnitAtLeast12(const ChipConfig& config) {
  const TileArrayConfig& tiles = config.tile_config();
  // Must come before the division. The quotient is truncated, then raised to 12 if smaller.
  KORVEX_CHECK(tiles.wide_row_segments() != 0);
  const int32_t rows = tiles.wide_memory_bytes_per_cell() *
                       tiles.cells_per_tile() / tiles.wide_row_segments();
  return std::max(rows, 12);
}

bool operator==(const PrimeFactor& a, const PrimeFactor& b) {
  return a.prime == b.prime && a.count == b.count;
}

bool IsPrime(uint64_t n) {
  // The small primes are accepted first, since the divisibility tests below would reject them as
  // multiples of themselves.
  for (uint64_t small : {2, 3, 5, 7, 11, 13}) {
    if (n == small) return true;
  }
  if (n < 2 || n % 2 == 0) return false;
  for (uint64_t small : {13, 11, 7, 5, 3}) {
    if (n % small == 0) return false;
  }
  // A composite below 256 has a prime factor of at most 13, so whatever survived the divisions is
  // prime.
  if (n < 256) return true;
  uint64_t d = n - 1;
  int s = 0;
  // Writes n - 1 as d * 2^s with d odd; for 257 that is d = 1 and s = 8.
  while (d % 2 == 0) {
    d /= 2;
    ++s;
  }
  // These three bases decide every n below 2^32 and the seven below every 64-bit n, so the answer
  // is exact, not probabilistic.
  const std::vector<uint64_t> small_bases = {2, 7, 61};
  const std::vector<uint64_t> large_bases = {2,      325,     9375,      28178,
                                             450775, 9780504, 1795265022};
  for (uint64_t a : n < (uint64_t{1} << 32) ? small_bases : large_bases) {
    const uint64_t x = a % n;
    if (x == 0) continue;
    uint64_t y = PowMod(x, d, n);
    if (y == 1 || y == n - 1) continue;
    bool passed = false;
    // Squares at most s - 1 times, looking for n - 1. For n = 257 and base 2, y runs 2, 4, 16, 256
    // and passes; a base that never gets there proves n composite.
    for (int r = 1; r < s && !passed; ++r) {
      y = MulMod(y, y, n);
      passed = y == n - 1;
    }
    if (!passed) return false;
  }
  return true;
}

PrimeFactors PrimeFactorize(int32_t n) {
  KORVEX_CHECK(n >= 2);
  const int32_t root = static_cast<int32_t>(std::sqrt(static_cast<double>(n)));
  for (int32_t c = 2; c <= root; ++c) {
    if (n % c == 0 && IsPrime(c)) {
      // Since c is at most the root, n / c is at least c and so at least 2, which keeps the
      // recursion within the precondition.
      PrimeFactors factors = PrimeFactorize(n / c);
      AddPrimeFactor(factors, {c, 1});
      return factors;
    }
  }
  // No divisor up to the root means n is prime.
  return {{n, 1}};
}

void AddPrimeFactor(PrimeFactors& factors, const PrimeFactor& factor) {
  // The sign test comes first because a negative value would turn into a huge unsigned number in
  // IsPrime.
  KORVEX_CHECK(factor.prime > 0 && IsPrime(factor.prime) && factor.count > 0);
  for (auto it = factors.begin(); it != factors.end(); ++it) {
    if (it->prime == factor.prime) {
      it->count += factor.count;
      return;
    }
    if (it->prime > factor.prime) {
      // Keeps the list ascending with one entry per prime, which ReduceByPrimeFactors depends on.
      // The insertion invalidates it, hence the immediate return.
      factors.insert(it, factor);
      return;
    }
  }
  factors.push_back(factor);
}

int32_t ReduceByPrimeFactors(int32_t n, int32_t bound) {
  int64_t d = 1;
  for (const PrimeFactor& factor : PrimeFactorize(n)) {
    for (int32_t k = 0; k < factor.count; ++k) {
      // d is a product of prime factors of n, so the division is exact. For n = 12 and bound 5, q
      // goes 12, 6, 3 and 3 is returned.
      const int64_t q = n / d;
      if (q <= bound) return static_cast<int32_t>(q);
      d *= factor.prime;
    }
  }
  // Reached when even the last quotient tested exceeds the bound; d then equals n and the result
  // is 1, as for a bound of 0.
  return static_cast<int32_t>(n / d);
}

}  // namespace korvex::model
