/*
 * Builds a nest from the innermost loop outward and answers which position carries an attribute
 * kind and how often a position is reached. Builders append through AddLoop, then set kinds on
 * loops or on the nest as a whole; queries scan those markers afresh on each call. A shortened
 * pass ties two positions together: kind 1 and the alternate end sit on the shortened loop, kind 0
 * at its trigger, and IterationCount needs both. Value pairs are held once per kind for the whole
 * nest, separately from the markers.
 */
#include "loops/nests/loop_nest.h"

#include <algorithm>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::tiles {

const AttributeSet& CarriedOnFoldKinds() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const AttributeSet kinds =
      AttributeSet::Of({2, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  return kinds;
}

const AttributeSet& SplitOuterKinds() {
  static const AttributeSet kinds = AttributeSet::Of({13, 14, 15, 16});
  return kinds;
}

bool KindTakesValuePair(int kind) {
  KORVEX_CHECK(kind >= 0 && kind < kNestAttributeKinds);
  // Kind 14 is left out although its neighbours 13 and 15 are in, so SetAttribute returns an error
  // for it.
  return kind == 0 || kind == 13 || kind == 15 || kind == 16 || kind == 17 ||
         kind == 19;
}

const NestLoop& LoopNest::At(int index) const {
  KORVEX_CHECK(index >= 0 && index < size());
  return loops[index];
}

NestLoop& LoopNest::At(int index) {
  KORVEX_CHECK(index >= 0 && index < size());
  return loops[index];
}

std::optional<int> LoopNest::FindAttributeLoop(int kind) const {
  std::optional<int> found;
  for (int i = 0; i < size(); ++i) {
    if (!loops[i].attributes.Has(kind)) continue;
    // The scan goes on after a match so that a second carrier is caught here instead of being
    // hidden by the first.
    KORVEX_CHECK(!found.has_value());
    found = i;
  }
  if (nest_attributes.Has(kind)) {
    KORVEX_CHECK(!found.has_value());
    return size();
  }
  return found;
}

int LoopNest::FindLoopWithAttribute(int position) const {
  KORVEX_CHECK(position >= 1 && position <= 8);
  if (position == kInnermostLoopPosition) return 0;
  if (position == kOutsideLoopPosition) return size();
  // Positions 2..7 map to kinds 4..9 by adding 2: position 3 looks for kind 5. The answer may be
  // size() when the nest itself carries the kind.
  const std::optional<int> found = FindAttributeLoop(position + 2);
  KORVEX_CHECK(found.has_value());
  return *found;
}

uint32_t LoopNest::AttributeMask(int kind) const {
  uint32_t mask = 0;
  for (int i = 0; i < size(); ++i) {
    if (loops[i].attributes.Has(kind)) mask |= 1u << (i % 32);
  }
  // Unlike FindAttributeLoop, several carriers are fine here. Bits wrap: with 32 loops the nest's
  // bit is bit 0, shared with loop 0.
  if (nest_attributes.Has(kind)) mask |= 1u << (size() % 32);
  return mask;
}

std::optional<AttributeValuePair> LoopNest::AttributeValue(int kind) const {
  KORVEX_CHECK(kind >= 0 && kind < kNestAttributeKinds);
  return attribute_values[kind];
}

int32_t LoopNest::TripCount(int position) const {
  KORVEX_CHECK(position >= 0);
  return position >= size() ? 1 : loops[position].Trip();
}

int64_t LoopNest::IterationCount(int start) const {
  int64_t total = 1;
  for (int i = start; i < size(); ++i) total *= loops[i].Trip();
  const std::optional<int> trigger = FindAttributeLoop(kAlternateTriggerKind);
  if (!trigger.has_value()) return total;
  const std::optional<int> shortened = FindAttributeLoop(kAlternateEndKind);
  // A trigger without a shortened loop is fatal, and so is kind 1 on the nest itself, which has no
  // end to shorten.
  KORVEX_CHECK(shortened.has_value() && *shortened < size());
  const NestLoop& a = loops[*shortened];
  KORVEX_CHECK(a.alternate_end.has_value());
  // The shortened loop lies inside the counted level.
  if (*shortened < start) return total;
  int64_t others = 1;
  // Counts the shortened passes: the trips between the counted level and the trigger, without the
  // shortened loop. With trips 3 (row, alternate end 2) and 3 (the trigger, loop 1), a count from
  // 0 has total 9 and others 1, giving 9 + (2 - 3) * 1 = 8.
  for (int i = start; i < *trigger; ++i) {
    if (i != *shortened) others *= loops[i].Trip();
  }
  // The alternate trip counts from 0, whatever the loop's begin.
  const int64_t alternate = CeilDivide(a.alternate_end->end, a.step);
  return total + (alternate - a.Trip()) * others;
}

int64_t LoopNest::IterationsFromAttribute(int position) const {
  // Position 0 means no position and counts as 0; FindLoopWithAttribute would be fatal for it.
  if (position == kInvalidLoopPosition) return 0;
  return IterationCount(FindLoopWithAttribute(position));
}

int64_t LoopNest::IterationsFromAttribute10() const {
  const std::optional<int> position = FindAttributeLoop(kSyncProduceKind);
  return position.has_value() ? IterationCount(*position) : 0;
}

int LoopNest::AddLoop(const NestLoop& loop) {
  KORVEX_CHECK(loop.begin >= 0);
  KORVEX_CHECK(loop.step >= 0 ? loop.end > loop.begin : loop.end < loop.begin);
  loops.push_back(loop);
  const int index = size() - 1;
  // A split leaves its inner loop's trigger as -1 until the outer loop,
  // marked as a trigger, is appended.
  if (loop.attributes.Has(kAlternateTriggerKind)) {
    for (int i = 0; i < index; ++i) {
      OptionalAlternateEnd& end = loops[i].alternate_end;
      // Triggers are sorted, so a placeholder -1 can only be at the front.
      if (!end.has_value() || end->trigger_loops.empty() ||
          end->trigger_loops.front() != -1) {
        continue;
      }
      // Erased and inserted anew, not overwritten, to keep the order and avoid repeats: {-1}
      // becomes {2} when the trigger is appended as loop 2.
      end->trigger_loops.erase(end->trigger_loops.begin());
      AddTrigger(end->trigger_loops, index);
    }
  }
  return index;
}

int LoopNest::AddRepeatLoop(int32_t count) {
  KORVEX_CHECK(count > 0);
  return AddLoop(NestLoop("repeat", 0, count, 1, /*addressed=*/false));
}

int LoopNest::AddIndexLoop(int32_t count) {
  return AddLoop(NestLoop("i", 0, count, 1, /*addressed=*/false));
}

NestLoop LoopNest::MakeLoop(std::string name, int32_t begin, int32_t end,
                            int32_t step) const {
  return NestLoop(std::move(name), begin, end, step, address_mode != 3);
}

absl::Status LoopNest::SetAttribute(int kind, const AttributeValuePair& pair) {
  // An unsupported kind within 0..19 gives a status, but a kind outside that range is fatal inside
  // this call.
  if (!KindTakesValuePair(kind)) {
    return absl::InvalidArgumentError(
        "Attribute does not support alternate values");
  }
  attribute_values[kind] = pair;
  return absl::OkStatus();
}

void LoopNest::SetAttribute16(int32_t default_bytes,
                              std::optional<int32_t> last_bytes) {
  // An explicit 0 counts as absent: (32, 0) stores {32, 32}.
  const int32_t last =
      last_bytes.has_value() && *last_bytes != 0 ? *last_bytes : default_bytes;
  KORVEX_CHECK(SetAttribute(kAccessBytesKind, {default_bytes, last}).ok());
}

void LoopNest::SetAttribute17(int32_t a, std::optional<int32_t> b) {
  const int32_t last = b.has_value() && *b != 0 ? *b : a;
  KORVEX_CHECK(SetAttribute(kTensorOperationPositionKind, {a, last}).ok());
}

void LoopNest::ClearAttribute(int kind) {
  // Only markers are removed. A value pair stored for the kind and a loop's alternate end both
  // stay.
  for (NestLoop& loop : loops) loop.attributes.Clear(kind);
  nest_attributes.Clear(kind);
}

void LoopNest::MarkPosition(int position, int kind) {
  KORVEX_CHECK(position >= 0 && position <= size());
  if (position == size()) {
    nest_attributes.Set(kind);
  } else {
    loops[position].attributes.Set(kind);
  }
}

void LoopNest::MoveMarker(int kind, int loop_position) {
  // Cleared before the lookup, so a kind cannot be moved to the position it marks itself: kind 4
  // to position 2 finds no carrier and is fatal.
  ClearAttribute(kind);
  if (loop_position == kInvalidLoopPosition) return;
  MarkPosition(FindLoopWithAttribute(loop_position), kind);
}

void LoopNest::SetAlternateEnd(int32_t value, int loop, int trigger) {
  // Returns before the indices are checked, so callers can pass a plain remainder, where 0 means
  // that the last pass is full.
  if (value == 0) return;
  NestLoop& shortened = At(loop);
  KORVEX_CHECK(!shortened.alternate_end.has_value());
  shortened.attributes.Set(kAlternateEndKind);
  shortened.alternate_end = AlternateEnd{value, {trigger}};
  MarkPosition(trigger, kAlternateTriggerKind);
}

void LoopNest::AddGeometryLoops(const RowMemoryBuffer& buffer) {
  // A buffer with no rows is fatal in AddLoop, which rejects an empty range.
  const int row = AddLoop(MakeLoop("row", 0, buffer.RowCount(), 1));
  loops[row].attributes.Set(kAccessBytesKind);
}

void LoopNest::AddGeometryLoopsWithAttribute16(const RowMemoryBuffer& buffer,
                                               int32_t bytes) {
  AddGeometryLoops(buffer);
  KORVEX_CHECK(SetAttribute(kAccessBytesKind, {bytes, bytes}).ok());
}

void LoopNest::SplitForDoubleBuffer(const RowMemoryBuffer& buffer,
                                    int32_t size_bytes) {
  // Example: 1000 bytes in rows of 128 need 8 rows. With 6 buffer rows the half is 3, so "row"
  // runs to 3, "double_buffer" makes 3 passes, and the last pass ends at 8 % 3 = 2.
  const int32_t rows =
      static_cast<int32_t>(CeilDivide(size_bytes, buffer.row_width));
  const int32_t buffer_rows = buffer.RowCount();
  // A buffer without rows has no halves to alternate between.
  KORVEX_CHECK(buffer_rows > 0 && buffer_rows % 2 == 0);
  const int32_t half = buffer_rows / 2;
  // A single pass walks just its rows: the traversal unit cannot shorten
  // the only pass to one row by an alternate end.
  const int row = AddLoop(MakeLoop("row", 0, std::min(rows, half), 1));
  loops[row].attributes.Set(kAccessBytesKind);
  // Unaddressed, with the distance between the halves kept in double_buffer_offset, counted in
  // rows. It must be appended before SetAlternateEnd can mark it as the trigger.
  const int db = AddLoop(NestLoop("double_buffer", 0,
                                  static_cast<int32_t>(CeilDivide(rows, half)),
                                  1, /*addressed=*/false));
  for (int kind : {kAccessBytesKind, kDoubleBufferKind, kPosition2Kind}) {
    loops[db].attributes.Set(kind);
  }
  double_buffer_offset = half;
  // When the rows fill the last half exactly, as 6 rows do with a half of 3, the remainder is 0
  // and no alternate end is set.
  if (rows > half) SetAlternateEnd(rows % half, row, db);
}

void LoopNest::AddDoubleBufferLoop(const RowMemoryBuffer& buffer,
                                   int32_t size_bytes, int32_t row_bytes) {
  SplitForDoubleBuffer(buffer, size_bytes);
  // The bytes used in the last row: 1000 % 128 = 104. A remainder of 0 means that row is full, so
  // it takes row_bytes like the others.
  const int32_t remainder = size_bytes % buffer.row_width;
  KORVEX_CHECK(SetAttribute(kAccessBytesKind,
                            {row_bytes, remainder == 0 ? row_bytes : remainder})
                   .ok());
}

std::string LoopNest::ToString() const {
  std::string text;
  for (const NestLoop& loop : loops)
    absl::StrAppend(&text, loop.ToString(), " ");
  absl::StrAppendFormat(&text, "@ %d", base);
  return text;
}

std::string LoopNest::ToStringIndented() const {
  std::string text = absl::StrFormat("base = %d\n", base);
  for (int depth = 0; depth < size(); ++depth) {
    // Loops are stored innermost first, so the index runs backward to print the outermost at
    // indent 4 and each inner loop two spaces deeper.
    absl::StrAppendFormat(&text, "%sfor %s\n", std::string(4 + 2 * depth, ' '),
                          loops[size() - 1 - depth].ToString());
  }
  return text;
}

}  // namespace korvex::tiles
