/*
 * Implements the loops of a nest: their ranges and trip counts, an optional earlier end with its
 * trigger loops, and the slots that give a loop its roles and the tensor dimensions it walks. Loop
 * keeps its slots packed: slot_mask_ tells which are present, nonzero_mask_ which roles have a
 * value other than 0, and values_ holds just the stored entries in slot order. An entry is found
 * by counting the mask bits below its slot, so masks and values have to change together. Slots
 * below kFirstTensorSlot carry an integer, the others a TensorAttribute.
 */
#include "loops/nests/loop.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

// Indexed by slot number, so the order must follow the slot constants. A missing name at the end
// would compile and leave a null pointer.
constexpr const char* kSlotNames[kLoopSlots] = {
    "sync",         "fifo",         "fifo_entry",    "double",
    "no_increment", "produce",      "innermost_ttu", "wm_ldst",
    "z_in_block",   "z_out_block",  "reuse",         "param_sync",
    "param_double", "input_sync",   "merged",        "ping_pong",
    "no_flatten",   "cell_group",   "cell",          "element",
    "transaction",  "output",       "input",         "param",
    "partial",      "second_input", "bias",          "scaling_factor",
    "generic",      "original"};

// Also guards the shifts in AttributeSet, since shifting by the width of the word or more is
// undefined.
void CheckKind(int kind) {
  KORVEX_CHECK(kind >= 0 && kind < kNestAttributeKinds);
}

void CheckSlot(int slot) { KORVEX_CHECK(slot >= 0 && slot < kLoopSlots); }

}  // namespace

// Rounds toward positive infinity for either sign. C++ division truncates toward zero, which is
// already the ceiling when the signs differ: -7 / 2 stays -3, while 7 / 2 goes from 3 to 4.
int64_t CeilDivide(int64_t a, int64_t b) {
  KORVEX_CHECK(b != 0);
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) == (b < 0))) ++q;
  return q;
}

// The dividend may be negative or zero; only the divisor has to be positive.
int32_t ExactPositiveDivide(int32_t a, int32_t b) {
  KORVEX_CHECK(b > 0 && a % b == 0);
  return a / b;
}

// The next multiple of m at or above a, for positive m: 5 with m = 4 gives 8, and -5 gives -4.
int64_t RoundUp(int64_t a, int64_t m) { return m * CeilDivide(a, m); }

int32_t TripCount(int32_t begin, int32_t end, int32_t step) {
  // The difference is taken in 64 bits because two 32-bit bounds can lie further apart than 32
  // bits hold. A partial last step counts as an iteration: 0 to 7 by 2 makes 4. Counting down
  // works too, as 5 to 0 by -1 makes 5.
  return static_cast<int32_t>(CeilDivide(int64_t{end} - begin, step));
}

bool AttributeSet::Has(int kind) const {
  CheckKind(kind);
  return (bits_ >> kind) & 1u;
}

void AttributeSet::Set(int kind) {
  CheckKind(kind);
  bits_ |= 1u << kind;
}

void AttributeSet::Clear(int kind) {
  CheckKind(kind);
  bits_ &= ~(1u << kind);
}

AttributeSet AttributeSet::Restricted(const AttributeSet& mask) const {
  AttributeSet result;
  result.bits_ = bits_ & mask.bits_;
  return result;
}

// Kind 0 is printed first, so the text reads in the reverse of a binary number, with an underscore
// after each eight kinds. The empty set is a single 0.
std::string AttributeSet::ToString() const {
  if (bits_ == 0) return "0";
  std::string text;
  for (int kind = 0; kind < kNestAttributeKinds; ++kind) {
    if (kind > 0 && kind % 8 == 0) text += '_';
    text += Has(kind) ? '1' : '0';
  }
  return text;
}

AttributeSet AttributeSet::Of(std::initializer_list<int> kinds) {
  AttributeSet set;
  for (int kind : kinds) set.Set(kind);
  return set;
}

// Keeps the list ascending and free of duplicates. Readers may then take back() as the largest
// trigger, and Loop::Equals can compare lists whatever order they were built in.
void AddTrigger(std::vector<int32_t>& triggers, int32_t trigger) {
  auto it = std::lower_bound(triggers.begin(), triggers.end(), trigger);
  if (it == triggers.end() || *it != trigger) triggers.insert(it, trigger);
}

OptionalAlternateEnd::OptionalAlternateEnd(
    const std::optional<AlternateEnd>& end) {
  if (end.has_value()) end_ = std::make_unique<AlternateEnd>(*end);
}

OptionalAlternateEnd::OptionalAlternateEnd(std::optional<AlternateEnd>&& end) {
  if (end.has_value()) end_ = std::make_unique<AlternateEnd>(*std::move(end));
}

// Copies the pointed-to end, so two loops never share one and changing a copy leaves the source
// alone.
OptionalAlternateEnd::OptionalAlternateEnd(const OptionalAlternateEnd& other) {
  if (other.has_value()) end_ = std::make_unique<AlternateEnd>(*other.end_);
}

// When both sides hold an end, the existing allocation is reused and references to it stay valid.
OptionalAlternateEnd& OptionalAlternateEnd::operator=(
    const OptionalAlternateEnd& other) {
  if (this == &other) return *this;
  if (!other.has_value()) {
    end_.reset();
  } else if (has_value()) {
    *end_ = *other.end_;
  } else {
    end_ = std::make_unique<AlternateEnd>(*other.end_);
  }
  return *this;
}

const AlternateEnd& OptionalAlternateEnd::value() const {
  KORVEX_CHECK(end_ != nullptr);
  return *end_;
}

AlternateEnd& OptionalAlternateEnd::value() {
  KORVEX_CHECK(end_ != nullptr);
  return *end_;
}

// Replaces any end already held, so references to the old one dangle afterwards.
AlternateEnd& OptionalAlternateEnd::emplace(
    int32_t end, std::vector<int32_t> trigger_loops) {
  end_ = std::make_unique<AlternateEnd>(
      AlternateEnd{end, std::move(trigger_loops)});
  return *end_;
}

OptionalAlternateEnd::operator std::optional<AlternateEnd>() const {
  if (!has_value()) return std::nullopt;
  return *end_;
}

LoopBase::LoopBase(std::string name, int32_t begin, int32_t end, int32_t step)
    : name(std::move(name)), begin(begin), end(end), step(step) {
  // The step divides in TripCount, so zero is refused at construction.
  KORVEX_CHECK(step != 0);
}

std::string LoopBase::ToString() const {
  return absl::StrCat(name, ":", begin, ":", end, ":", step,
                      attributes.ToString());
}

NestLoop::NestLoop(std::string name, int32_t begin, int32_t end, int32_t step,
                   bool addressed)
    : LoopBase(std::move(name), begin, end, step), addressed(addressed) {}

std::string NestLoop::ToString() const {
  std::string end_text = absl::StrCat(end);
  if (alternate_end.has_value()) {
    absl::StrAppend(&end_text, "(", alternate_end->end, ":",
                    absl::StrJoin(alternate_end->trigger_loops, ","), ")");
  }
  std::string text =
      absl::StrFormat("(%s = %d; %s %s %s; %s += %d)", name, begin, name,
                      step > 0 ? "<" : ">", end_text, name, step);
  if (!addressed) text += " [no_addr]";
  return text;
}

// Zero or negative when the alternate end is at or before the begin of a loop counting up: begin
// 0, end -3, step 1 gives -3.
int32_t NestLoop::AlternateTrip() const {
  KORVEX_CHECK(alternate_end.has_value());
  return TripCount(begin, alternate_end->end, step);
}

int32_t NestLoop::LastTrip() const {
  return alternate_end.has_value() ? AlternateTrip() : Trip();
}

// Turns the loop into one from 0 by 1 with the same number of iterations: 2 to 10 by 3 with
// alternate end 5 becomes 0 to 3 by 1 with alternate end 1.
NestLoop& NestLoop::MakeCounting() {
  // Both trip counts must be taken before begin and step are overwritten, as they are computed
  // from them.
  const int32_t trip = Trip();
  if (alternate_end.has_value()) alternate_end->end = AlternateTrip();
  begin = 0;
  end = trip;
  step = 1;
  return *this;
}

// The alternate end is passed along so that it stays in the same units as the range; a null
// pointer stands for none.
NestLoop& NestLoop::ScaleBy(int32_t factor) {
  ScaleLoopRange(factor, begin, end, step,
                 alternate_end.has_value() ? &alternate_end->end : nullptr);
  return *this;
}

NestLoop& NestLoop::DivideBy(int32_t divisor) {
  DivideLoopRange(divisor, begin, end, step,
                  alternate_end.has_value() ? &alternate_end->end : nullptr);
  return *this;
}

const char* AttributeName(int slot) {
  CheckSlot(slot);
  return kSlotNames[slot];
}

bool operator==(const TensorAttribute& a, const TensorAttribute& b) {
  return a.dimension == b.dimension && a.multiplier == b.multiplier &&
         a.offset == b.offset && a.divisor == b.divisor;
}

// Fields not set here keep the defaults of TensorAttribute.
TensorAttribute Walks(int32_t dimension, bool increment) {
  TensorAttribute attribute;
  attribute.dimension = dimension;
  attribute.increment = increment;
  return attribute;
}

Loop::Loop(std::string name, int32_t begin, int32_t end, int32_t step,
           bool addressed)
    : NestLoop(std::move(name), begin, end, step, addressed) {}

std::string Loop::ToString() const {
  std::string text = NestLoop::ToString();
  if (slot_mask_ == 0) return text;
  std::vector<std::string> parts;
  for (int slot = 0; slot < kLoopSlots; ++slot) {
    if (!Has(slot)) continue;
    if (slot >= kFirstTensorSlot) {
      const TensorAttribute& a = GetTensorAttribute(slot);
      std::string part =
          a.multiplier == 1 && a.offset == 0 && a.divisor == 1
              ? absl::StrFormat("%s:%d", kSlotNames[slot], a.dimension)
              : absl::StrFormat("%s:%d(%d,%d,%d)", kSlotNames[slot],
                                a.dimension, a.multiplier, a.offset, a.divisor);
      if (!a.increment) part += "(no_inc)";
      parts.push_back(std::move(part));
    } else if (slot == kFifoEntrySlot || slot == kZOutBlockSlot ||
               slot == kMergedSlot || slot == kCellGroupSlot) {
      parts.push_back(
          absl::StrFormat("%s:%d", kSlotNames[slot], RoleValue(slot)));
    } else {
      parts.push_back(kSlotNames[slot]);
    }
  }
  return absl::StrCat(text, " [", absl::StrJoin(parts, " "), "]");
}

bool Loop::HasTensorAttributes() const {
  return (slot_mask_ >> kFirstTensorSlot) != 0;
}

// Fatal when the slot is absent, so callers with a fallback test Has first. A present slot may
// well hold 0.
int32_t Loop::IntAttribute(int slot) const {
  KORVEX_CHECK(slot >= 0 && slot < kFirstTensorSlot);
  KORVEX_CHECK(Has(slot));
  return RoleValue(slot);
}

// Zeros are not stored, so a clear bit means 0. With bits 2 and 8 set in nonzero_mask_, slot 8 has
// one set bit below it and reads the entry at index 1.
int32_t Loop::RoleValue(int slot) const {
  if (((nonzero_mask_ >> slot) & 1u) == 0) return 0;
  return values_.Value(std::popcount(nonzero_mask_ & ((1u << slot) - 1)));
}

// Leaves slot_mask_ to the caller. The position counts only lower slots, so it is the same for
// replacing, erasing and inserting.
void Loop::SetRoleValue(int slot, int32_t value) {
  const uint32_t bit = 1u << slot;
  const int at = std::popcount(nonzero_mask_ & (bit - 1));
  if ((nonzero_mask_ & bit) != 0) {
    if (value != 0) {
      values_.SetValue(at, value);
      return;
    }
    values_.EraseValue(at);
    nonzero_mask_ &= ~bit;
  } else if (value != 0) {
    values_.InsertValue(at, value);
    nonzero_mask_ |= bit;
  }
}

void Loop::SetIntAttribute(int slot, int32_t value) {
  KORVEX_CHECK(slot >= 0 && slot < kFirstTensorSlot);
  SetRoleValue(slot, value);
  // Presence is recorded apart from the value; otherwise a role set to 0 would look absent.
  slot_mask_ |= 1u << slot;
}

const TensorAttribute& Loop::GetTensorAttribute(int slot) const {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  KORVEX_CHECK(Has(slot));
  return values_.Tensor(TensorIndex(slot));
}

TensorAttribute& Loop::MutableTensorAttribute(int slot) {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  KORVEX_CHECK(Has(slot));
  return values_.Tensor(TensorIndex(slot));
}

int Loop::TensorIndex(int slot) const {
  // Sets the bits from kFirstTensorSlot up to, but not including, the slot. Leaving out its own
  // bit makes the count serve both for finding an entry and for the place to insert a new one.
  const uint32_t below = (1u << slot) - (1u << kFirstTensorSlot);
  return std::popcount(slot_mask_ & below);
}

void Loop::SetTensorAttribute(int slot, const TensorAttribute& attribute) {
  KORVEX_CHECK(slot >= kFirstTensorSlot && slot < kLoopSlots);
  // Tensor slots must be set before kNoIncrementSlot, and a slot takes just one attribute;
  // changing it later goes through MutableTensorAttribute.
  KORVEX_CHECK(!Has(kNoIncrementSlot));
  KORVEX_CHECK(!Has(slot));
  KORVEX_CHECK(attribute.multiplier >= 1 && attribute.divisor >= 1);
  values_.InsertTensor(TensorIndex(slot), attribute);
  slot_mask_ |= 1u << slot;
}

void Loop::MarkOutermost() {
  // Marking a loop twice is fatal.
  KORVEX_CHECK(!outermost_marker.has_value());
  outermost_marker.emplace(0, 0);
}

// Clearing an absent slot changes nothing: a role already reads as 0, and a tensor entry is erased
// only if present, since its index would otherwise belong to another slot.
void Loop::ClearSlot(int slot) {
  CheckSlot(slot);
  if (slot < kFirstTensorSlot) {
    SetRoleValue(slot, 0);
  } else if (Has(slot)) {
    values_.EraseTensor(TensorIndex(slot));
  }
  slot_mask_ &= ~(1u << slot);
}

// Drops the slots alone; the range, the alternate end and the inherited attribute set stay.
void Loop::ClearAttributes() {
  slot_mask_ = 0;
  nonzero_mask_ = 0;
  values_.Clear();
}

void Loop::ClearTensorAttributes() {
  // Keeps the role bits, and nonzero_mask_ needs no change because it covers only roles.
  slot_mask_ &= (1u << kFirstTensorSlot) - 1;
  values_.ClearTensors();
}

void Loop::CopySlotsFrom(const Loop& other) {
  slot_mask_ = other.slot_mask_;
  nonzero_mask_ = other.nonzero_mask_;
  values_ = other.values_;
}

// Replaces all tensor slots by those of the other loop, dropping ones it lacks, while this loop
// keeps its roles and their values.
void Loop::CopyTensorSlotsFrom(const Loop& other) {
  const uint32_t tensor_bits = ~((1u << kFirstTensorSlot) - 1);
  slot_mask_ = (slot_mask_ & ~tensor_bits) | (other.slot_mask_ & tensor_bits);
  values_.CopyTensorsFrom(other.values_);
}

void Loop::MultiplyDivisor(int slot, int32_t factor) {
  // Together with the check in SetTensorAttribute this keeps the divisor at 1 or more.
  KORVEX_CHECK(factor >= 1);
  MutableTensorAttribute(slot).divisor *= factor;
}

// The range in whole steps, with both ends included: 4 to 12 by 4 gives {1, 2}. It divides local
// copies, so the loop is unchanged. An empty loop yields a last index one below the first.
model::Interval Loop::NormalizedRange() const {
  int32_t first = begin;
  int32_t last = end;
  int32_t unit = step;
  DivideLoopRange(step, first, last, unit, nullptr);
  return model::Interval{first, last - 1};
}

// Name, inherited attribute set and outermost marker take no part in the comparison.
bool Loop::Equals(const Loop& other) const {
  if (begin != other.begin || end != other.end || step != other.step ||
      addressed != other.addressed) {
    return false;
  }
  if (alternate_end.has_value() != other.alternate_end.has_value()) {
    return false;
  }
  if (alternate_end.has_value() &&
      (alternate_end->end != other.alternate_end->end ||
       alternate_end->trigger_loops != other.alternate_end->trigger_loops)) {
    return false;
  }
  return AttributesEqual(*this, other);
}

bool AttributesEqual(const Loop& a, const Loop& b) {
  // Equal masks mean that a slot found in one loop is also in the other, so the lookups below
  // cannot hit the fatal check for an absent slot.
  if (a.slot_mask_ != b.slot_mask_) return false;
  for (int slot = 0; slot < kLoopSlots; ++slot) {
    if (!a.Has(slot)) continue;
    if (slot < kFirstTensorSlot) {
      if (a.RoleValue(slot) != b.RoleValue(slot)) return false;
    } else if (a.GetTensorAttribute(slot) != b.GetTensorAttribute(slot)) {
      return false;
    }
  }
  return true;
}

}  // namespace korvex::tiles
