/*
 * Reads a loop nest and answers which addresses it touches, how often it iterates and which loop
 * carries a given attribute. Loop 0 is the innermost, while depth 0 is the outermost, so AtDepth
 * counts from the other end. ExtentFromLoop starts from the sum that InnerExtent forms over the
 * inner loops, then adds the access width, the begins of the outer loops and the base. Iteration
 * counts go through TotalIterations, which other methods apply to a SubRange after dropping
 * alternate ends that lost their trigger. A broken expectation about the nest ends in a fatal
 * check.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

// The check text of a traversal is its own dump; it is formed only when the
// check fails.
void CheckWithText(bool condition, const TensorTraversalLoops& loops) {
  if (!condition) Fatal(loops.ToString());
}

// Inner extent of loops 0..a: (lo, hi) relative to the base.
std::pair<int64_t, int64_t> InnerExtent(const TensorTraversalLoops& t, int a) {
  int64_t lo = 0;
  int64_t hi = 0;
  for (int i = 0; i <= a; ++i) {
    const Loop& loop = t.At(i);
    // Steps are summed as addresses here, so the nest must be a view whose tensor attributes have
    // already been applied and cleared.
    CheckWithText(!loop.HasTensorAttributes(), t);
    if (!loop.addressed) continue;
    lo += loop.begin;
    hi += loop.begin;
    // A loop that does not increment adds its begin but nothing for its further iterations.
    if (loop.Has(kNoIncrementSlot)) continue;
    const int64_t span = int64_t{loop.step} * (loop.Trip() - 1);
    const std::vector<int32_t>* triggers =
        loop.alternate_end.has_value() ? &loop.alternate_end->trigger_loops
                                       : nullptr;
    // The alternate end counts only when the last listed trigger lies within loops 0..a too;
    // otherwise the regular span is taken.
    const bool inside =
        triggers != nullptr && !triggers->empty() && triggers->back() + i <= a;
    if (inside) {
      KORVEX_CHECK(loop.step >= 1);
      // Six elements in blocks of four: step 1, trip 4, alternate trip 2, trigger step 4. The
      // alternate span is 1 and the candidate is 3 - 4 = -1, so 1 is added; the trigger's own span
      // of 4 then brings hi to 5.
      int64_t alt_span = int64_t{loop.step} * (loop.AlternateTrip() - 1);
      for (int32_t t_offset : *triggers) {
        const Loop& trigger = t.At(i + t_offset);
        // The regular end is reached only while the trigger is not in its
        // last iteration, so the trigger's own last step does not add up.
        const int64_t candidate =
            trigger.addressed ? span - trigger.step : span;
        alt_span = std::max(alt_span, candidate);
      }
      hi += alt_span;
    } else if (loop.step >= 1) {
      hi += span;
    } else {
      // A loop that counts down has a negative span, which lowers lo and leaves hi alone.
      lo += span;
    }
  }
  return {lo, hi};
}

}  // namespace

const Loop& TensorTraversalLoops::At(int index) const {
  KORVEX_CHECK(index >= 0 && index < size());
  return loops[index];
}

Loop& TensorTraversalLoops::At(int index) {
  KORVEX_CHECK(index >= 0 && index < size());
  return loops[index];
}

const Loop& TensorTraversalLoops::AtDepth(int depth) const {
  KORVEX_CHECK(depth >= 0);
  return At(size() - 1 - depth);
}

Loop& TensorTraversalLoops::AtDepth(int depth) {
  KORVEX_CHECK(depth >= 0);
  return At(size() - 1 - depth);
}

// The name must match exactly one loop: both a missing name and a duplicate are fatal, so callers
// use the index unchecked.
int TensorTraversalLoops::FindLoop(absl::string_view name) const {
  std::optional<int> found;
  for (int i = 0; i < size(); ++i) {
    if (loops[i].name != name) continue;
    if (found.has_value()) {
      Fatal(absl::StrFormat("Duplicate loops with name: %s, %s", name,
                            ToString()));
    }
    found = i;
  }
  if (!found.has_value()) {
    Fatal(absl::StrFormat("Loop %s doesn't exist in TensorTraversalLoops: %s",
                          name, ToString()));
  }
  return *found;
}

std::optional<int> TensorTraversalLoops::FindLoopWithAttribute(int slot) const {
  std::optional<int> found;
  for (int i = 0; i < size(); ++i) {
    if (!loops[i].Has(slot)) continue;
    // At most one loop may carry the slot; where several may, LoopsWithAttribute is the one to
    // call.
    KORVEX_CHECK(!found.has_value());
    found = i;
  }
  return found;
}

std::optional<int32_t> TensorTraversalLoops::AttributeValue(int slot) const {
  const std::optional<int> loop = FindLoopWithAttribute(slot);
  if (!loop.has_value()) return std::nullopt;
  // Only these roles hold a value worth reading; the tensor slots hold
  // records, never a plain value.
  KORVEX_CHECK(slot == kFifoEntrySlot || slot == kZOutBlockSlot ||
               slot == kMergedSlot || slot == kCellGroupSlot);
  return loops[*loop].IntAttribute(slot);
}

// Multiplies trips from the innermost loop outward until they reach width. For width 16 and trips
// 4 and 8, loop 0 covers 4 and loop 1 has to supply a factor of 4; 8 is divisible by 4, so the
// result is {true, 1, 4}. A nest with fewer iterations than width gives the default result.
TensorTraversalLoops::AccessWidthLoop TensorTraversalLoops::FindAccessWidthLoop(
    int32_t width) const {
  KORVEX_CHECK(!loops.empty());
  const int32_t n = loops[0].Trip();
  if (n >= width) {
    KORVEX_CHECK(loops[0].step == 1 && !loops[0].alternate_end.has_value());
    if (n % width == 0 || ReducesToSingleLoop()) return {true, 0, width};
    return {};
  }
  int64_t inner = n;
  for (int i = 1; i < size(); ++i) {
    // The zero test must come first, as it guards the remainder against division by zero.
    if (inner == 0 || width % inner != 0) return {};
    KORVEX_CHECK(!loops[i].alternate_end.has_value());
    const int32_t trip = loops[i].Trip();
    if (inner * trip >= width) {
      const int32_t factor = static_cast<int32_t>(width / inner);
      return {trip % factor == 0, i, factor};
    }
    inner *= trip;
  }
  return {};
}

// Indices come out in ascending order, so back() is the outermost match; callers rely on this.
std::vector<int> TensorTraversalLoops::LoopsWithAttribute(int slot) const {
  std::vector<int> found;
  for (int i = 0; i < size(); ++i) {
    if (loops[i].Has(slot)) found.push_back(i);
  }
  return found;
}

std::vector<int> TensorTraversalLoops::LoopsWithAttributeValue(
    int slot, int dimension) const {
  KORVEX_CHECK(slot >= kFirstTensorSlot);
  std::vector<int> found;
  for (int i = 0; i < size(); ++i) {
    if (loops[i].Has(slot) &&
        loops[i].GetTensorAttribute(slot).dimension == dimension) {
      found.push_back(i);
    }
  }
  return found;
}

model::Interval TensorTraversalLoops::ExtentFromLoop(int a) const {
  auto [lo, hi] = InnerExtent(*this, a);
  // The width of one access.
  for (const Loop& loop : loops) {
    if (loop.addressed && !loop.Has(kNoIncrementSlot)) {
      // Only the innermost addressed loop that increments sets the width: with step 4, the last
      // address reached covers three more. The search spans the whole nest, even loops outside a.
      hi += loop.step - 1;
      break;
    }
  }
  for (int j = a + 1; j < size(); ++j) {
    if (!loops[j].addressed) continue;
    KORVEX_CHECK(lo <= hi);
    lo += loops[j].begin;
    hi += loops[j].begin;
  }
  KORVEX_CHECK(lo <= hi);
  return model::Interval{static_cast<int32_t>(lo + base),
                         static_cast<int32_t>(hi + base)};
}

// Takes the extent of the loops inside the fifo loop as one entry and lengthens it by one fifo
// step. An entry of 0..7 with step 8 becomes 0..15, which holds two neighbouring entries.
model::Interval TensorTraversalLoops::FifoEntryExtent() const {
  const std::optional<int> f = FindLoopWithAttribute(kFifoEntrySlot);
  if (!f.has_value()) return ExtentFromLoop(size() - 1);
  model::Interval entry;
  if (*f == 0) {
    const int32_t lo = ExtentFromLoop(0).first;
    entry = model::Interval{lo, lo + loops[0].step - 1};
  } else {
    entry = ExtentFromLoop(*f - 1);
  }
  KORVEX_CHECK(FindLoopWithAttribute(kDoubleSlot).has_value());
  return model::Interval{entry.first, entry.last + loops[*f].step};
}

// Fills n from the outermost loop inward, where n[i] counts the iterations of loops i and outward;
// a == size() gives 1. With trip 4, alternate trip 2 and a directly enclosing trigger of trip 2,
// the count is 4 * 2 + (2 - 4) * 1 = 6.
int64_t TensorTraversalLoops::TotalIterations(int a) const {
  KORVEX_CHECK(a >= 0 && a <= size());
  std::vector<int64_t> n(size() + 1, 0);
  n[size()] = 1;
  for (int i = size() - 1; i >= a; --i) {
    const Loop& loop = loops[i];
    n[i] = int64_t{loop.Trip()} * n[i + 1];
    if (loop.alternate_end.has_value()) {
      KORVEX_CHECK(loop.alternate_end->trigger_loops.size() == 1);
      const int next = i + 1 + loop.alternate_end->trigger_loops[0];
      KORVEX_CHECK(next >= 0 && next <= size());
      // The alternate trip replaces the regular one once per run of the
      // trigger loop.
      n[i] += int64_t{loop.AlternateTrip() - loop.Trip()} * n[next];
    }
    KORVEX_CHECK(n[i] >= 1);
  }
  return n[a];
}

int64_t TensorTraversalLoops::StepTimesInnerIterations(int a) const {
  KORVEX_CHECK(size() > 0);
  const int64_t s = loops[0].step;
  if (a < 1) return s;
  TensorTraversalLoops inner = SubRange(0, a - 1);
  // The cut may leave triggers pointing past the sub-nest, which would fail the range check in
  // TotalIterations.
  inner.DropDanglingAlternateEnds();
  return s * inner.TotalIterations(0);
}

bool TensorTraversalLoops::AlternateEndsValid() const {
  for (int i = 0; i < size(); ++i) {
    if (!loops[i].alternate_end.has_value()) continue;
    for (int32_t t : loops[i].alternate_end->trigger_loops) {
      if (i + t < 0 || i + t >= size()) return false;
    }
  }
  return true;
}

// Tests whether base and the bounds and steps of the addressed loops, alternate ends included,
// divide by factor without remainder. Loops that are not addressed do not matter.
bool TensorTraversalLoops::IsDivisibleBy(int32_t factor) const {
  KORVEX_CHECK(factor != 0);
  if (base % factor != 0) return false;
  for (const Loop& loop : loops) {
    if (!loop.addressed) continue;
    if (loop.begin % factor != 0 || loop.end % factor != 0 ||
        loop.step % factor != 0) {
      return false;
    }
    if (loop.alternate_end.has_value() &&
        loop.alternate_end->end % factor != 0) {
      return false;
    }
  }
  return true;
}

bool TensorTraversalLoops::AddressedLoopsHaveTensorAttributes() const {
  int with = 0;
  int without = 0;
  for (const Loop& loop : loops) {
    if (!loop.addressed) continue;
    (loop.HasTensorAttributes() ? with : without)++;
  }
  // The addressed loops must agree, all with tensor attributes or all without; a nest with no
  // addressed loop is fatal as well.
  CheckWithText(with + without > 0 && (with == 0 || without == 0), *this);
  return with > 0;
}

bool TensorTraversalLoops::ReducesToSingleLoop() const {
  return RemoveTrivialLoops(/*allow_attributed=*/true).size() == 1;
}

int32_t TensorTraversalLoops::LoadingCount() const {
  const std::optional<int> a = FindLoopWithAttribute(kZOutBlockSlot);
  const std::optional<int> b = FindLoopWithAttribute(kParamSyncSlot);
  KORVEX_CHECK(a.has_value() && b.has_value());
  // With no loop strictly between the two, there is one loading.
  if (*b + 1 >= *a) return 1;
  TensorTraversalLoops between = SubRange(*b + 1, *a - 1);
  between.DropDanglingAlternateEnds();
  return static_cast<int32_t>(between.TotalIterations(0));
}

std::string TensorTraversalLoops::ToString() const {
  std::string text = absl::StrFormat("base = %d", base);
  if (discard > 0) absl::StrAppendFormat(&text, " [discard %d]", discard);
  text += "\n";
  for (int depth = 0; depth < size(); ++depth) {
    // Printed from the outermost loop inward with growing indent, whereas ToCompactString lists
    // the innermost loop first.
    absl::StrAppendFormat(&text, "%sfor %s\n", std::string(2 + 2 * depth, ' '),
                          AtDepth(depth).ToString());
  }
  text += "\n";
  return text;
}

std::string TensorTraversalLoops::ToCompactString() const {
  std::string text;
  for (const Loop& loop : loops) absl::StrAppend(&text, loop.ToString(), " ");
  absl::StrAppendFormat(&text, "@ %d", base);
  if (discard > 0) absl::StrAppendFormat(&text, " [discard %d]", discard);
  return text;
}

const std::vector<std::string>& DimensionNames() {
  // The position is the dimension number used in tensor attributes, so the order must stay. The
  // vector is never freed and thus remains usable during static destruction.
  static const std::vector<std::string>* const names =
      new std::vector<std::string>{"z", "x", "y", "b"};
  return *names;
}

}  // namespace korvex::tiles
