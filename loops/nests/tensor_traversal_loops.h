#ifndef KORVEX_LOOPS_NESTS_TENSOR_TRAVERSAL_LOOPS_H_
#define KORVEX_LOOPS_NESTS_TENSOR_TRAVERSAL_LOOPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"
#include "loops/nests/loop.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"

// How a tile walks a tensor: a base address and named loops, innermost
// first (index 0), each of which may say which operand tensors it walks.
// "Depth" counts from the outermost loop. Trigger offsets of alternate ends
// are relative to the loop's own index and point outward.
//
// A traversal is a value: queries never change it; the operations that
// return a new traversal leave the source alone; all others change it in
// place and return it for chaining. Broken contracts are fatal checks.

namespace korvex::tiles {

class TensorTraversalLoops {
 public:
  TensorTraversalLoops() = default;

  // One loop per listed dimension of a 4-D region (0 z, 1 x, 2 y, 3 batch),
  // the first entry innermost, each walking its dimension's [first, last]
  // with the tensor attribute `slot`. `order` must be a permutation of
  // 0..k-1; `names` are indexed by dimension.
  static TensorTraversalLoops FromRegion(const model::Region& region,
                                         const std::vector<int>& order,
                                         const std::vector<std::string>& names,
                                         int slot);
  // The same over up to ten dimensions, dimension d being range 9 - d of the
  // record; dimensions 4..9 whose range is exactly [0, 0] get no loop.
  static TensorTraversalLoops FromRegion10D(
      const model::RelayoutRecord& region, const std::vector<int>& order,
      const std::vector<std::string>& names, int slot);

  int size() const { return static_cast<int>(loops.size()); }
  // Fatal outside the loop vector.
  const Loop& At(int index) const;
  Loop& At(int index);
  // Depth 0 is the outermost loop.
  const Loop& AtDepth(int depth) const;
  Loop& AtDepth(int depth);

  // Queries.
  // The loop with exactly this name; a missing or repeated name is fatal.
  int FindLoop(absl::string_view name) const;
  // The one loop whose slot is set; two such loops are fatal.
  std::optional<int> FindLoopWithAttribute(int slot) const;
  std::vector<int> LoopsWithAttribute(int slot) const;
  // The loops whose tensor attribute in `slot` walks `dimension`.
  std::vector<int> LoopsWithAttributeValue(int slot, int dimension) const;
  // Addresses touched by loops 0..a with the outer loops at their first
  // iteration.
  model::Interval ExtentFromLoop(int a) const;
  // Addresses of two consecutive entries of the double-buffered FIFO.
  model::Interval FifoEntryExtent() const;
  // Iterations of loop a counted over all runs of its outer loops.
  int64_t TotalIterations(int a) const;
  // The innermost step times the iterations of loops 0..a-1.
  int64_t StepTimesInnerIterations(int a) const;
  bool AlternateEndsValid() const;
  bool IsDivisibleBy(int32_t factor) const;
  // True when every addressed loop carries a tensor attribute, false when
  // none does; a mixture or no addressed loop at all is fatal.
  bool AddressedLoopsHaveTensorAttributes() const;
  bool ReducesToSingleLoop() const;
  // The value of the one loop carrying role slot 2, 9, 14 or 17; none when
  // no loop carries it. Any other slot carried by a loop is fatal.
  std::optional<int32_t> AttributeValue(int slot) const;
  // Whether `width` consecutive bytes can be formed from the innermost
  // loops: the loop at which the width is reached and the factor by which
  // it must be split there. An empty nest is fatal.
  struct AccessWidthLoop {
    bool found = false;
    int loop = 0;
    int32_t factor = 0;
  };
  AccessWidthLoop FindAccessWidthLoop(int32_t width) const;
  // Iterations of the loops strictly between the param_sync loop and the
  // z_out_block loop; 1 when none lies between them.
  int32_t LoadingCount() const;

  // "base = %d", " [discard %d]", then one indented "for" line per loop,
  // outermost first, and an empty line.
  std::string ToString() const;
  // The loops innermost first, each followed by " ", then "@ %d".
  std::string ToCompactString() const;

  // Building and reshaping.
  // Appends a new outermost loop; end is rounded to begin + step x trip.
  TensorTraversalLoops& AddLoop(const std::string& name, int32_t begin,
                                int32_t end, int32_t step, bool addressed);
  TensorTraversalLoops& AddLoopForInterval(const std::string& name,
                                           const model::Interval& interval);
  TensorTraversalLoops& AppendLoop(const Loop& loop);
  TensorTraversalLoops& AddInnermostLoop(const Loop& loop);
  // At the named loop's index, directly inside it; triggers not adjusted.
  TensorTraversalLoops& InsertLoopInside(absl::string_view name,
                                         const Loop& loop);
  // Directly outside the named loop; with `adjust`, triggers of the loops
  // up to it that point beyond it grow by 1.
  TensorTraversalLoops& InsertLoopOutside(absl::string_view name,
                                          const Loop& loop, bool adjust);
  TensorTraversalLoops& InsertNewLoopOutside(int index, int32_t begin,
                                             int32_t end, int32_t step,
                                             const std::string& suffix);
  TensorTraversalLoops& InsertNewLoopInside(int index, int32_t begin,
                                            int32_t end, int32_t step,
                                            const std::string& suffix);
  // An unaddressed one-iteration loop spanning loop `index`, outside it.
  TensorTraversalLoops& AddUnitLoopOutside(int index,
                                           const std::string& suffix);
  TensorTraversalLoops& RemoveLoop(int index);
  TensorTraversalLoops RemoveTrivialLoops(bool allow_attributed) const;
  TensorTraversalLoops& DropDanglingAlternateEnds();
  TensorTraversalLoops SubRange(int first, int last) const;
  TensorTraversalLoops DividedBy(int32_t factor) const;
  TensorTraversalLoops ScaledBy(int32_t factor) const;
  TensorTraversalLoops& MoveBeginsToBase();
  TensorTraversalLoops& ToCountingLoop(int index);
  TensorTraversalLoops& ToCountingLoopsOutside(absl::string_view name);
  TensorTraversalLoops& ToCountingLoops();
  TensorTraversalLoops& ClearAttributes();
  TensorTraversalLoops& ClearTensorAttributes();
  // Puts the loops in the listed order, the first name innermost.
  TensorTraversalLoops& ReorderLoops(const std::vector<std::string>& names);
  // Cuts loop a into an inner loop of `factor` steps (keeping the name) and
  // an outer loop named name + suffix.
  TensorTraversalLoops& SplitLoop(int a, int32_t factor,
                                  const std::string& suffix, bool keep_single);
  bool CanMergeLoops(int a, int b) const;
  TensorTraversalLoops& MergeLoops(int a, int b);
  // From `start` outward, merges each loop with the next for as long as
  // CanMergeLoops and then `allow(inner, outer)` agree, then goes on from
  // the next loop: the loops that MergeLoops on each such pair in turn
  // gives, with each loop moved once at most.
  TensorTraversalLoops& MergeLoopsOutward(
      int start, absl::FunctionRef<bool(const Loop&, const Loop&)> allow);
  // Merges mergeable neighbours from `start` outward; a pair that
  // CanMergeLoops refuses is skipped.
  TensorTraversalLoops& MergeOuterLoops(int start);

  int32_t base = 0;
  std::vector<Loop> loops;
  int32_t discard = 0;
};

// "z", "x", "y", "b".
const std::vector<std::string>& DimensionNames();

// `SplitLoop` after raising the loop's end (and alternate end) to whole
// multiples of factor steps.
TensorTraversalLoops& PadAndSplitLoop(TensorTraversalLoops& loops, int index,
                                      int32_t factor,
                                      const std::string& suffix);
// `SplitLoop` of a loop whose trip (and alternate trip) the factor divides.
TensorTraversalLoops& SplitLoopExactly(TensorTraversalLoops& loops, int index,
                                       int32_t factor,
                                       const std::string& suffix);

// One loop per dimension z, x, y, b of the region, each with `slot`.
TensorTraversalLoops MakeDefaultTraversalLoops(const model::Region& region,
                                               int slot);

// A byte-addressed walk over a dense region laid out in memory.
struct ByteAddressedRegion {
  model::DenseRegion region;
  int32_t byte_address = 0;
  int32_t element_bytes = 1;
  // 1 means no tiling.
  int32_t tile_bytes = 1;
  // z, x, y, batch; DimensionNames() when absent.
  std::optional<std::vector<std::string>> names;
};
TensorTraversalLoops ForByteAddressing(const ByteAddressedRegion& buffer);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_TENSOR_TRAVERSAL_LOOPS_H_
