/*
 * Turns loop ranges into the loop entries of a TtuConfigProto: each loop is stored as a step and a
 * limit, the offset from its first value to its last, while its begin is added to a running base
 * address. The traversal constructor, BuildLoopUop and the public Add calls all append through
 * AddLoopFields or AddRange, which share base_ and write it to the uop after each loop. Alternate
 * ends come after the loops, because that code looks up the limits and steps already written by
 * loop index. All shortening ends in ShortenOnLastIteration, which either marks a last iteration
 * or rewrites the loop's own limit.
 */
#include "tiles/instructions/uop_builder.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "loops/nests/ttu_fitting.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

// The limit of a loop's shortened last pass that ends before `end`: its last
// value, a whole number of steps. An end between two steps still takes the
// step it passes; one below the first step leaves the first value only.
int32_t LastPassLimit(int32_t end, int32_t step) {
  if (step <= 0) return end - step;
  // With step 4, an end of 10 leaves 6, rounded up to 8, so the pass takes 0, 4 and 8; an end of 3
  // is clamped to 0, the first value only.
  return static_cast<int32_t>(RoundUp(std::max(end - step, 0), step));
}

}  // namespace

// Only stores the pointers: loops already in the uop stay, and loops added by hand are appended
// after them, with the base counted from 0.
UopBuilder::UopBuilder(const ChipConfig* config, isa::TtuConfigProto* uop)
    : config_(CheckNotNull(config, "config")), uop_(CheckNotNull(uop, "uop")) {}

UopBuilder::UopBuilder(const ChipConfig* config,
                       const TensorTraversalLoops& loops, int32_t sync_slot,
                       isa::TtuConfigProto* uop)
    : UopBuilder(config, uop) {
  // The base starts at the traversal's own and grows by the begin of each loop written with its
  // addresses; counters pass begin 0 and leave it unchanged.
  base_ = loops.base;
  ClearLoops();
  uop_->set_offset_negative(false);
  uop_->set_offset_loop_index(0);
  uop_->set_offset_magnitude(0);
  const int32_t n = loops.size();
  uop_->mutable_loops()->Reserve(n);
  // A double-buffer, non-incrementing or unaddressed loop is written as a
  // counter (begin 0, step 1); its alternate end then counts trips too.
  auto counts = [](const Loop& loop) {
    return !loop.addressed || loop.Has(kDoubleSlot) ||
           loop.Has(kNoIncrementSlot);
  };
  for (int32_t i = 0; i < n; ++i) {
    const Loop& loop = loops.loops[i];
    if (loop.Has(kProduceSlot)) SetSyncProduceLoop(i, sync_slot);
    bool addressed = loop.addressed;
    if (loop.Has(kDoubleSlot)) {
      // The begin of a double-buffer loop does not reach the base; only its parity in steps is
      // kept, so it has to be a whole number of steps. With step 64, begin 64 or 192 sets
      // offset_negative and begin 0 or 128 does not.
      KORVEX_CHECK(loop.begin % loop.step == 0);
      uop_->set_offset_loop_index(i);
      uop_->set_offset_magnitude(loop.step);
      uop_->set_offset_negative((loop.begin / loop.step) % 2 != 0);
      if (!loop.addressed) Fatal(loops.ToString());
      addressed = false;
    } else if (loop.Has(kNoIncrementSlot)) {
      // The counter written below starts at 0, so any other begin would be lost without a trace.
      KORVEX_CHECK(loop.begin == 0);
      addressed = false;
    }
    if (counts(loop)) {
      AddLoopFields(loop.name, 0, loop.Trip(), 1, addressed);
    } else {
      AddLoopFields(loop.name, loop.begin, loop.end, loop.step, addressed);
    }
  }
  // A second pass, because the trigger is a loop further along the list and SetAlternateEnd checks
  // both indices against the loops already written.
  for (int32_t i = 0; i < n; ++i) {
    const Loop& loop = loops.loops[i];
    if (!loop.alternate_end.has_value()) continue;
    const bool counted = counts(loop);
    const int32_t end =
        counted ? loop.AlternateTrip() : loop.alternate_end->end;
    // An end shorter than one step, or one trip for a counter, is skipped here, as SetAlternateEnd
    // would stop on it with a fatal check.
    if (end < (counted ? 1 : loop.step)) continue;
    KORVEX_CHECK(loop.alternate_end->trigger_loops.size() == 1);
    // The trigger is stored relative to the shortened loop: trigger 1 on loop 2 selects loop 3.
    SetAlternateEnd(i + loop.alternate_end->trigger_loops.front(), i, end);
  }
}

void UopBuilder::ClearLoops() {
  for (isa::TtuLoopProto& loop : *uop_->mutable_loops()) loop.Clear();
  uop_->clear_loops();
}

void UopBuilder::SetBase(int32_t base) {
  base_ = base;
  uop_->set_base_address(static_cast<uint32_t>(base_));
}

UopBuilder& UopBuilder::AddLoop(const NestLoop& loop) {
  AddLoopFields(loop.name, loop.begin, loop.end, loop.step, loop.addressed);
  return *this;
}

// The stored limit is relative to the loop's begin, which goes into the base instead. For begin 2,
// end 11, step 4, f is 5 and the span 8: offsets 0, 4 and 8 stand for 2, 6 and 10. A range no
// longer than one step gets span 0, a single pass, which ShortenOnLastIteration relies on to
// recognise a loop that runs once.
void UopBuilder::AddLoopFields(const std::string& name, int32_t begin,
                               int32_t end, int32_t step, bool addressed) {
  const int32_t f = end - begin - step;
  int32_t span;
  if (step > 0) {
    span = static_cast<int32_t>(RoundUp(std::max(f, 0), step));
  } else {
    // Away from zero, as for a positive step: the span reaches the last
    // value the loop takes (10 down to 1 by -2 ends at 2).
    span = -static_cast<int32_t>(RoundUp(std::max(-f, 0), -step));
  }
  isa::TtuLoopProto* added = uop_->add_loops();
  added->set_name(name);
  added->set_limit(span);
  added->set_step(step);
  added->set_computes_address(addressed);
  SetBase(base_ + begin);
}

// Stricter than AddLoop: the range must be ascending and a whole number of steps, so nothing is
// rounded.
UopBuilder& UopBuilder::AddRange(const std::string& name, int32_t start,
                                 int32_t end, int32_t step,
                                 bool keep_addresses) {
  KORVEX_CHECK(start >= 0);
  KORVEX_CHECK(end >= 0);
  KORVEX_CHECK(step >= 0);
  KORVEX_CHECK(end > start);
  KORVEX_CHECK(end - start >= step);
  KORVEX_CHECK(step > 0 && (end - start) % step == 0);
  isa::TtuLoopProto* added = uop_->add_loops();
  added->set_name(name);
  added->set_limit(end - start - step);
  added->set_step(step);
  added->set_computes_address(keep_addresses);
  SetBase(base_ + start);
  // Turned into a counter, 4 to 16 by 4 changes from limit 8, step 4 to limit 2, step 1, still
  // three passes. The base has already moved by start, in address units.
  if (!keep_addresses) {
    KORVEX_CHECK(added->limit() % step == 0);
    added->set_limit(added->limit() / step);
    added->set_step(1);
  }
  return *this;
}

UopBuilder& UopBuilder::AddDoubleBufferRange(const std::string& name,
                                             int32_t start, int32_t end,
                                             int32_t step, bool odd,
                                             int32_t stride) {
  KORVEX_CHECK(!odd);
  // Read before AddRange appends, so the current loop count is the index the new loop will get.
  uop_->set_offset_loop_index(uop_->loops_size());
  uop_->set_offset_magnitude(stride);
  uop_->set_offset_negative(false);
  return AddRange(name, start, end, step, false);
}

UopBuilder& UopBuilder::SetDoubleBuffer(int32_t loop_index, int32_t stride,
                                        bool odd) {
  uop_->set_offset_loop_index(loop_index);
  uop_->set_offset_magnitude(stride);
  uop_->set_offset_negative(odd);
  return *this;
}

UopBuilder& UopBuilder::SetSyncProduceLoop(int32_t loop_index, int32_t slot) {
  KORVEX_CHECK(loop_index >= 0);
  // Slots are positions in the list, so lower ones that are absent are filled with disabled
  // entries: slot 1 on an empty list gives a disabled entry 0 and an enabled entry 1. Entries
  // already there keep their values.
  while (uop_->sync_producers_size() < slot + 1) {
    isa::TtuConfigPart6Proto* entry = uop_->add_sync_producers();
    entry->set_enabled(false);
    entry->set_producer_loop_index(0);
  }
  isa::TtuConfigPart6Proto* entry = uop_->mutable_sync_producers(slot);
  entry->set_enabled(true);
  entry->set_producer_loop_index(loop_index);
  return *this;
}

UopBuilder& UopBuilder::SetAlternateEnd(int32_t selector, int32_t loop_index,
                                        int32_t end) {
  if (end <= 0) return *this;
  KORVEX_CHECK(selector < uop_->loops_size());
  KORVEX_CHECK(loop_index < uop_->loops_size());
  // The written step decides the unit of `end`: addresses for an addressed loop, trips for a
  // counter, whose step is 1. An end of 8 gives limit 4 at step 4, but limit 7 at step 1.
  const int32_t step = uop_->loops(loop_index).step();
  KORVEX_CHECK(end >= step);
  ShortenOnLastIteration(selector, loop_index, LastPassLimit(end, step));
  return *this;
}

void UopBuilder::ShortenOnLastIteration(int32_t selector, int32_t loop_index,
                                        int32_t limit) {
  // A selector that runs once makes its only pass the last: the loop always
  // takes the shorter limit. The traversal units refuse that as a shortened
  // last pass when the limit is 0 (one step), so it becomes the loop's own.
  if (selector < uop_->loops_size() && uop_->loops(selector).limit() == 0 &&
      loop_index < uop_->loops_size()) {
    uop_->mutable_loops(loop_index)->set_limit(limit);
    return;
  }
  // The uop has one set of these fields, so a later call replaces the earlier shortening.
  uop_->set_last_iteration_loop_index(selector);
  uop_->set_last_iteration_inner_limit(limit);
  shortened_loop_ = loop_index;
}

void UopBuilder::SetAlternateEndFromPrologue(const LoopNest& prologue) {
  const std::optional<int> trigger =
      prologue.FindAttributeLoop(kAlternateTriggerKind);
  if (trigger.has_value()) {
    const std::optional<int> shortened =
        prologue.FindAttributeLoop(kAlternateEndKind);
    KORVEX_CHECK(shortened.has_value() && *shortened < prologue.size());
    const NestLoop& loop = prologue.At(*shortened);
    int32_t limit;
    if (loop.addressed) {
      KORVEX_CHECK(loop.alternate_end.has_value());
      limit = LastPassLimit(loop.alternate_end->end, loop.step);
    } else {
      // A marked counter loop without an alternate end falls back to its own end. The limit is
      // trips minus one: from 0 to 10 by 4 is 3 trips, limit 2.
      const int32_t e =
          loop.alternate_end.has_value() ? loop.alternate_end->end : loop.end;
      limit = static_cast<int32_t>(CeilDivide(e - loop.begin, loop.step)) - 1;
    }
    ShortenOnLastIteration(*trigger, *shortened, limit);
    return;
  }
  // In a nest the alternate end's trigger is a loop index, not an offset.
  bool seen = false;
  for (int32_t i = 0; i < prologue.size(); ++i) {
    const NestLoop& loop = prologue.At(i);
    // An alternate end below one step counts as none, so it does not trigger the fatal stop for a
    // second shortened loop.
    if (!loop.alternate_end.has_value() || loop.alternate_end->end < loop.step)
      continue;
    if (seen) Fatal(prologue.ToString());
    seen = true;
    KORVEX_CHECK(loop.alternate_end->trigger_loops.size() == 1);
    SetAlternateEnd(loop.alternate_end->trigger_loops.front(), i,
                    loop.alternate_end->end);
  }
}

// Rows first to first + count - 1: first 2 and count 3 give start 2, count field 2 and limit 4.
// The count must be at least 1, since 0 would wrap to a huge unsigned value.
UopBuilder& UopBuilder::SetLoopWindow(int32_t loop_index, int32_t first,
                                      int32_t count) {
  isa::TtuConfigPart12Proto* window = uop_->mutable_outer_rows();
  window->set_outer_loop_index(static_cast<uint32_t>(loop_index));
  window->set_outer_start_row(static_cast<uint32_t>(first));
  window->set_outer_row_count_minus_one(static_cast<uint32_t>(count - 1));
  window->set_outer_limit_row_address(static_cast<uint32_t>(first + count - 1));
  window->set_outer_row_offset(0);
  return *this;
}

absl::StatusOr<bool> UopBuilder::GetSyncProduceGlobalFlag(int attribute) const {
  const bool known_kind = producer_kind_ >= 0 && producer_kind_ <= 2;
  if (!known_kind ||
      (attribute != kSyncProduceKind && attribute != kSecondSyncProduceKind)) {
    return absl::InternalError("Not a sync produce loop attribute.");
  }
  // For kind 1 the first attribute is global and the second is not; for kind 2 it is the other way
  // round. Kind 0 allows only the first, not global.
  if (attribute == kSyncProduceKind) return producer_kind_ == 1;
  if (producer_kind_ == 0) {
    return absl::InternalError(
        "Global sync flag is only used for ring producer and infeed.");
  }
  return producer_kind_ == 2;
}

absl::Status BuildLoopUop(UopBuilder& builder, const LoopNest& prologue,
                          int32_t producer_kind, isa::TtuConfigProto* uop) {
  // The builder is pointed at the new uop before ClearLoops, which works through uop_; resetting
  // the base and shortened loop lets one builder serve several nests.
  builder.uop_ = CheckNotNull(uop, "uop");
  builder.producer_kind_ = producer_kind;
  builder.base_ = prologue.base;
  builder.shortened_loop_.reset();
  builder.ClearLoops();
  const int32_t v = prologue.double_buffer_offset;
  uop->set_offset_negative(v < 0);
  uop->set_offset_loop_index(
      prologue.FindAttributeLoop(kDoubleBufferKind).value_or(0));
  uop->set_offset_magnitude(std::abs(v));
  for (const NestLoop& loop : prologue.loops) {
    if (loop.addressed) {
      builder.AddLoop(loop);
    } else {
      // NormalizeUnaddressedLoop's counter, without copying the loop.
      KORVEX_CHECK(loop.begin % loop.step == 0);
      // Since begin is a whole number of steps, the difference of the two quotients is the trip
      // count: 8 to 22 by 4 becomes 2 to 6, four trips, limit 3.
      builder.AddLoopFields(
          loop.name, loop.begin / loop.step,
          static_cast<int32_t>(CeilDivide(loop.end, loop.step)), 1, false);
    }
  }
  // Has to follow the loops, whose written limits tell whether the trigger runs only once.
  builder.SetAlternateEndFromPrologue(prologue);
  if (prologue.prologue.has_value()) {
    const std::optional<int> window_loop =
        prologue.FindAttributeLoop(kPrologueKind);
    KORVEX_CHECK(window_loop.has_value());
    isa::TtuConfigPart12Proto* window = uop->mutable_outer_rows();
    window->set_outer_loop_index(static_cast<uint32_t>(*window_loop));
    window->set_outer_start_row(
        static_cast<uint32_t>(prologue.prologue->start_row_address));
    window->set_outer_row_count_minus_one(
        static_cast<uint32_t>(prologue.prologue->size - 1));
    window->set_outer_limit_row_address(
        static_cast<uint32_t>(prologue.prologue->outer_limit_row_address));
    window->set_outer_row_offset(
        static_cast<uint32_t>(prologue.prologue->stride));
  }
  for (int attribute : {kSyncProduceKind, kSecondSyncProduceKind}) {
    const std::optional<int> k = prologue.FindAttributeLoop(attribute);
    if (!k.has_value()) continue;
    absl::StatusOr<bool> global = builder.GetSyncProduceGlobalFlag(attribute);
    if (!global.ok()) return global.status();
    // The global flag doubles as the slot number. When both attributes are accepted their flags
    // differ, so the two loops never overwrite each other's slot.
    builder.SetSyncProduceLoop(*k, *global ? 1 : 0);
  }
  return absl::OkStatus();
}

}  // namespace korvex::tiles
