#ifndef KORVEX_LOOPS_NESTS_LOOP_H_
#define KORVEX_LOOPS_NESTS_LOOP_H_

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loops/nests/slot_values.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

// The loop records of tile-level code. A LoopBase is a named counting loop;
// a NestLoop is one level of a hardware loop nest (it may skip the address
// and end early on an alternate pass); a Loop is one level of a tensor
// traversal and carries 30 attribute slots that say which role it plays and
// which operand tensors it walks.
//
// Broken contracts are fatal checks, never statuses.

namespace korvex::tiles {

// ceil(a / b) with truncating division corrected upward when the remainder
// is non-zero and both operands have the same sign; b = 0 is fatal.
int64_t CeilDivide(int64_t a, int64_t b);
// a / b for a positive b that divides a; anything else is fatal.
int32_t ExactPositiveDivide(int32_t a, int32_t b);
// m * ceil(a / m).
int64_t RoundUp(int64_t a, int64_t m);
// The number of iterations of [begin, end) by step.
int32_t TripCount(int32_t begin, int32_t end, int32_t step);

// The range arithmetic of NestLoop::ScaleBy and NestLoop::DivideBy on bare
// bounds, with the same checks, for code that keeps a loop's range without
// the loop; `alternate_end` is null for a loop without one. Inline: the
// region queries apply them to every loop they read.
[[gnu::always_inline]] inline void ScaleLoopRange(int32_t factor,
                                                  int32_t& begin, int32_t& end,
                                                  int32_t& step,
                                                  int32_t* alternate_end) {
  KORVEX_CHECK(factor >= 1);
  // In 64 bits, then checked: loop bounds must stay 32-bit.
  auto narrow = [](int64_t value) {
    KORVEX_CHECK(value >= std::numeric_limits<int32_t>::min() &&
                 value <= std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(value);
  };
  // Worked on copies: the bounds may not alias one another.
  const int64_t old_begin = begin;
  const int64_t new_begin = int64_t{factor} * old_begin;
  if (alternate_end != nullptr) {
    *alternate_end = narrow(new_begin + (*alternate_end - old_begin) * factor);
  }
  const int32_t new_end = narrow(new_begin + (end - old_begin) * factor);
  const int32_t new_step = narrow(int64_t{factor} * step);
  end = new_end;
  step = new_step;
  begin = narrow(new_begin);
}

[[gnu::always_inline]] inline void DivideLoopRange(int32_t divisor,
                                                   int32_t& begin, int32_t& end,
                                                   int32_t& step,
                                                   int32_t* alternate_end) {
  const int32_t old_begin = begin;
  const int32_t old_end = end;
  const int32_t old_step = step;
  KORVEX_CHECK(divisor >= 1);
  KORVEX_CHECK(old_begin % divisor == 0);
  KORVEX_CHECK(old_step % divisor == 0);
  KORVEX_CHECK((old_end - old_begin) % divisor == 0);
  const int32_t new_begin = old_begin / divisor;
  if (alternate_end != nullptr) {
    // Rounded toward minus infinity.
    const int64_t offset = int64_t{*alternate_end} - old_begin;
    int64_t quotient = offset / divisor;
    if (offset % divisor != 0 && offset < 0) --quotient;
    *alternate_end = static_cast<int32_t>(new_begin + quotient);
  }
  begin = new_begin;
  step = old_step / divisor;
  end = new_begin + (old_end - old_begin) / divisor;
}

// Kinds 0..19 of the hardware loop-nest attribute set.
inline constexpr int kNestAttributeKinds = 20;

class AttributeSet {
 public:
  AttributeSet() = default;
  // Fatal for a kind outside 0..19.
  bool Has(int kind) const;
  void Set(int kind);
  void Clear(int kind);
  void Add(const AttributeSet& other) { bits_ |= other.bits_; }
  // The kinds of this set that `mask` also holds.
  AttributeSet Restricted(const AttributeSet& mask) const;
  bool empty() const { return bits_ == 0; }
  uint32_t bits() const { return bits_; }
  // '0'/'1' per kind, kind 0 first, in groups of eight joined by "_"; "0"
  // for an empty set.
  std::string ToString() const;

  static AttributeSet Of(std::initializer_list<int> kinds);

  friend bool operator==(const AttributeSet& a, const AttributeSet& b) {
    return a.bits_ == b.bits_;
  }

 private:
  uint32_t bits_ = 0;
};

// The end used on the alternate pass. In a LoopNest the triggers are loop
// indices; in a traversal they are offsets from the loop's own index. Kept
// sorted without repeats.
struct AlternateEnd {
  int32_t end = 0;
  std::vector<int32_t> trigger_loops;
};

// Inserts a trigger, keeping the list sorted and without repeats.
void AddTrigger(std::vector<int32_t>& triggers, int32_t trigger);

// A loop's alternate end, if it has one, held behind a pointer: few loops
// end early, and a compile keeps hundreds of loops a layer. Used as a
// std::optional<AlternateEnd>; copies are deep.
class OptionalAlternateEnd {
 public:
  OptionalAlternateEnd() = default;
  OptionalAlternateEnd(std::nullopt_t) {}
  OptionalAlternateEnd(AlternateEnd end)
      : end_(std::make_unique<AlternateEnd>(std::move(end))) {}
  OptionalAlternateEnd(const std::optional<AlternateEnd>& end);
  OptionalAlternateEnd(std::optional<AlternateEnd>&& end);
  OptionalAlternateEnd(const OptionalAlternateEnd& other);
  OptionalAlternateEnd& operator=(const OptionalAlternateEnd& other);
  OptionalAlternateEnd(OptionalAlternateEnd&&) noexcept = default;
  OptionalAlternateEnd& operator=(OptionalAlternateEnd&&) noexcept = default;

  bool has_value() const { return end_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Fatal without an end.
  const AlternateEnd& value() const;
  AlternateEnd& value();
  const AlternateEnd& operator*() const { return value(); }
  AlternateEnd& operator*() { return value(); }
  const AlternateEnd* operator->() const { return &value(); }
  AlternateEnd* operator->() { return &value(); }
  void reset() { end_.reset(); }
  AlternateEnd& emplace(int32_t end, std::vector<int32_t> trigger_loops = {});
  operator std::optional<AlternateEnd>() const;

 private:
  std::unique_ptr<AlternateEnd> end_;
};

struct LoopBase {
  LoopBase() = default;
  LoopBase(std::string name, int32_t begin, int32_t end, int32_t step);
  LoopBase(const LoopBase&) = default;
  LoopBase& operator=(const LoopBase&) = default;
  LoopBase(LoopBase&&) = default;
  LoopBase& operator=(LoopBase&&) = default;
  virtual ~LoopBase() = default;

  // name:begin:end:step followed by the attribute set.
  virtual std::string ToString() const;
  int32_t Trip() const { return TripCount(begin, end, step); }

  std::string name;
  int32_t begin = 0;
  int32_t end = 0;
  int32_t step = 1;
  AttributeSet attributes;
};

struct NestLoop : LoopBase {
  NestLoop() = default;
  NestLoop(std::string name, int32_t begin, int32_t end, int32_t step,
           bool addressed);

  // (x = 0; x < 8; x += 1), with "(alt:triggers)" after the end and
  // " [no_addr]" for an unaddressed loop.
  std::string ToString() const override;

  // ceil((alternate end - begin) / step); fatal without an alternate end.
  int32_t AlternateTrip() const;
  // The trip of the last pass: the alternate trip when there is an
  // alternate end, else the trip.
  int32_t LastTrip() const;
  // Rewrites the range as a counter: begin 0, step 1, end = trip, the
  // alternate end counted the same way. Name, attributes and addressing
  // stay.
  NestLoop& MakeCounting();
  // Multiplies begin, step and the span by `factor` (at least 1); the
  // alternate end is mapped the same way.
  NestLoop& ScaleBy(int32_t factor);
  // Divides by `divisor` (at least 1): begin, step and end - begin must be
  // multiples of it; the alternate end rounds toward minus infinity.
  NestLoop& DivideBy(int32_t divisor);

  bool addressed = true;
  OptionalAlternateEnd alternate_end;
};

// Attribute slots of a traversal loop: 0..20 are roles (flags or int32),
// 21..29 tensor attributes naming the operand tensor the loop walks.
enum LoopSlot : int {
  kSyncSlot = 0,
  kFifoSlot = 1,
  kFifoEntrySlot = 2,
  kDoubleSlot = 3,
  kNoIncrementSlot = 4,
  kProduceSlot = 5,
  kInnermostTtuSlot = 6,
  kWideMemoryLoadStoreSlot = 7,
  kZInBlockSlot = 8,
  kZOutBlockSlot = 9,
  kReuseSlot = 10,
  kParamSyncSlot = 11,
  kParamDoubleSlot = 12,
  kInputSyncSlot = 13,
  kMergedSlot = 14,
  kPingPongSlot = 15,
  kNoFlattenSlot = 16,
  kCellGroupSlot = 17,
  kCellSlot = 18,
  kElementSlot = 19,
  kTransactionSlot = 20,
  kOutputSlot = 21,
  kInputSlot = 22,
  kParamSlot = 23,
  kPartialSlot = 24,
  kSecondInputSlot = 25,
  kBiasSlot = 26,
  kScalingFactorSlot = 27,
  kGenericSlot = 28,
  kOriginalSlot = 29,
};
inline constexpr int kLoopSlots = 30;
inline constexpr int kFirstTensorSlot = 21;

// The printed name of a slot ("sync" .. "original"); fatal outside 0..29.
const char* AttributeName(int slot);

bool operator==(const TensorAttribute& a, const TensorAttribute& b);
inline bool operator!=(const TensorAttribute& a, const TensorAttribute& b) {
  return !(a == b);
}

// One tensor attribute with the identity mapping.
TensorAttribute Walks(int32_t dimension, bool increment = true);

struct Loop : NestLoop {
  Loop() = default;
  Loop(std::string name, int32_t begin, int32_t end, int32_t step,
       bool addressed);

  // The NestLoop text, then " [" and the set slots joined by " " and "]".
  std::string ToString() const override;

  // Fatal for a slot outside 0..29. Inline: the loop passes ask it in
  // their innermost loops.
  bool Has(int slot) const {
    KORVEX_CHECK(slot >= 0 && slot < kLoopSlots);
    return (slot_mask_ >> slot) & 1u;
  }
  bool HasAttributes() const { return slot_mask_ != 0; }
  // Bit s is set when slot s is: whole-set tests in one step.
  uint32_t slot_mask() const { return slot_mask_; }
  bool HasTensorAttributes() const;
  // Slots 0..20; fatal when unset.
  int32_t IntAttribute(int slot) const;
  // Sets a role slot (0..20) to a value (flags store 0).
  void SetIntAttribute(int slot, int32_t value = 0);
  // Slots 21..29; fatal when unset.
  const TensorAttribute& GetTensorAttribute(int slot) const;
  TensorAttribute& MutableTensorAttribute(int slot);
  // Fatal when the slot is not 21..29, the loop has "no_increment", the slot
  // is already set, or multiplier or divisor is below 1.
  void SetTensorAttribute(int slot, const TensorAttribute& attribute);
  void ClearSlot(int slot);
  void ClearAttributes();
  void ClearTensorAttributes();
  // Copies every slot of `other` (values and presence).
  void CopySlotsFrom(const Loop& other);
  void CopyTensorSlotsFrom(const Loop& other);
  // Multiplies the divisor of the tensor attribute in `slot` by `factor`.
  void MultiplyDivisor(int slot, int32_t factor);

  // [begin / step, begin / step + (end - begin) / step - 1], computed on a
  // copy divided by its own step.
  model::Interval NormalizedRange() const;

  // Equal ranges, addressing, alternate ends (presence, end and triggers)
  // and slots; names and the attribute set are not compared.
  bool Equals(const Loop& other) const;
  // Marks the outermost loop of a ring-scatter move; fatal when marked.
  void MarkOutermost();

  // Set once, both values 0.
  std::optional<std::pair<int32_t, int32_t>> outermost_marker;
  bool EqualsIgnoringName(const Loop& other) const { return Equals(other); }

 private:
  friend bool AttributesEqual(const Loop& a, const Loop& b);

  // The position of a set tensor slot among the set tensor slots.
  int TensorIndex(int slot) const;

  // The value of a role slot: 0 unless recorded in `values_`.
  int32_t RoleValue(int slot) const;
  void SetRoleValue(int slot, int32_t value);

  uint32_t slot_mask_ = 0;
  // Most role slots are flags (value 0): only the role slots whose value is
  // not 0 are held, in slot order, bit s of the mask set for each.
  uint32_t nonzero_mask_ = 0;
  // Those values and the set tensor slots' attributes, in slot order: a
  // loop walks few operands, and lowered loops keep none, so the slots are
  // not held inline.
  SlotValues values_;
};

// For all 30 slots: both empty, or both set with equal values.
bool AttributesEqual(const Loop& a, const Loop& b);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_LOOP_H_
