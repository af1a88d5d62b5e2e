#ifndef KORVEX_LOOPS_NESTS_LOOP_NEST_H_
#define KORVEX_LOOPS_NESTS_LOOP_NEST_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "loops/buffers/memory_buffer.h"
#include "loops/nests/loop.h"

// The hardware loop nest of one memory access stream: a base address, loops
// innermost first whose variables add to the address, markers that place
// hardware events at loop levels, and value pairs of a few attribute kinds.
//
// A position is 0..n (n loops): position i < n is loop i, position n the
// nest itself (an event once per run of the whole nest). A kind marks one
// position at most.

namespace korvex::tiles {

// The attribute kinds of a loop nest.
enum NestAttributeKind : int {
  // Set on each loop that triggers some loop's alternate end.
  kAlternateTriggerKind = 0,
  kAlternateEndKind = 1,
  kDoubleBufferKind = 2,
  kPrologueKind = 3,
  // Kinds 4..9 mark loop positions 2..7.
  kPosition2Kind = 4,
  kPosition3Kind = 5,
  kPosition4Kind = 6,
  kPosition5Kind = 7,
  kPosition6Kind = 8,
  kPosition7Kind = 9,
  kSyncProduceKind = 10,
  kSecondSyncProduceKind = 11,
  kRowTransferKind = 12,
  kNarrowToWideMaskKind = 13,
  kTensorOperationMaskKind = 14,
  kTensorOperationValueMaskKind = 15,
  // Row loops of a buffer; value = default access bytes, alternate = last.
  kAccessBytesKind = 16,
  kTensorOperationPositionKind = 17,
  kRingPositionKind = 18,
  kNarrowToNarrowKind = 19,
};

// Argument of FindLoopWithAttribute: 1 the innermost loop, 2..7 the loops
// marked by kinds 4..9, 8 outside all loops.
enum LoopPosition : int {
  kInvalidLoopPosition = 0,
  kInnermostLoopPosition = 1,
  kOutsideLoopPosition = 8,
};

// Kinds that move to the next loop out when a loop running once is folded.
const AttributeSet& CarriedOnFoldKinds();
// Kinds that the outer pieces of a split loop keep.
const AttributeSet& SplitOuterKinds();
// Kinds that take a value pair.
bool KindTakesValuePair(int kind);

struct PrologueInfo {
  int32_t start_row_address = 0;
  int32_t size = 0;
  int32_t outer_limit_row_address = 0;
  int32_t stride = 0;
};

struct AttributeValuePair {
  int32_t value = 0;
  int32_t alternate_value = 0;
};

class LoopNest {
 public:
  LoopNest() = default;
  LoopNest(const LoopNest&) = default;
  LoopNest& operator=(const LoopNest&) = default;
  // Moves keep a nest handed on (a fitted prologue, a returned builder
  // result) from copying its loops.
  LoopNest(LoopNest&&) = default;
  LoopNest& operator=(LoopNest&&) = default;
  virtual ~LoopNest() = default;

  int size() const { return static_cast<int>(loops.size()); }
  const NestLoop& At(int index) const;
  NestLoop& At(int index);

  // Queries.
  // The position of a LoopPosition; fatal for 0, for a position that no
  // loop marks and for a kind that marks two positions.
  int FindLoopWithAttribute(int position) const;
  // The one loop carrying the kind, n when only the nest does, none when
  // nobody does; two carriers are fatal.
  std::optional<int> FindAttributeLoop(int kind) const;
  // Bit i for every loop i carrying the kind, bit n for the nest (mod 32).
  uint32_t AttributeMask(int kind) const;
  std::optional<AttributeValuePair> AttributeValue(int kind) const;
  // The trip of loop i; 1 for i >= n.
  int32_t TripCount(int position) const;
  // How many times the position is reached, alternate ends counted.
  int64_t IterationCount(int position) const;
  int64_t IterationsFromAttribute(int position) const;
  // The increments of the first sync-produce position; 0 without one.
  int64_t IterationsFromAttribute10() const;

  // Mutators.
  // Appends a copy as the new outermost loop and returns its index; needs
  // begin >= 0 and a non-empty range in the step's direction. Appending a
  // loop that carries kind 0 resolves the placeholder trigger -1 that the
  // split operations leave on their inner loop.
  int AddLoop(const NestLoop& loop);
  // "repeat" [0, count) step 1, unaddressed; count must be positive.
  int AddRepeatLoop(int32_t count);
  // "i" [0, count) step 1, unaddressed.
  int AddIndexLoop(int32_t count);
  // A loop as the nest's builders make it: addressed unless the address
  // mode is 3.
  NestLoop MakeLoop(std::string name, int32_t begin, int32_t end,
                    int32_t step) const;
  // Stores a value pair; INVALID_ARGUMENT "Attribute does not support
  // alternate values" for a kind that takes none.
  absl::Status SetAttribute(int kind, const AttributeValuePair& pair);
  // Kind 16 := {default, last}; last = default when absent or 0.
  void SetAttribute16(int32_t default_bytes,
                      std::optional<int32_t> last_bytes = std::nullopt);
  // Kind 17 := {a, b}; b = a when absent or 0.
  void SetAttribute17(int32_t a, std::optional<int32_t> b = std::nullopt);
  void ClearAttribute(int kind);
  // Sets a kind at a position (n is the nest).
  void MarkPosition(int position, int kind);
  // Clears the kind everywhere and, unless `loop_position` (a LoopPosition)
  // is 0, sets it at the position FindLoopWithAttribute gives for it.
  void MoveMarker(int kind, int loop_position);
  // The second sync-produce marker moved so.
  void MoveAttribute11(int loop_position) {
    MoveMarker(kSecondSyncProduceKind, loop_position);
  }
  // The alternate end of loop `loop` triggered at position `trigger`: kind 1
  // and the end on the loop, kind 0 at the trigger. A value of 0 sets
  // nothing; a loop never gets a second alternate end.
  void SetAlternateEnd(int32_t value, int loop, int trigger);
  // "row" [0, rows) step 1 with kind 16 over a row-count buffer.
  void AddGeometryLoops(const RowMemoryBuffer& buffer);
  void AddGeometryLoopsWithAttribute16(const RowMemoryBuffer& buffer,
                                       int32_t bytes);
  // "row" over one half of the buffer and "double_buffer" alternating
  // between the halves; the row loop ends early on a partial last half.
  void SplitForDoubleBuffer(const RowMemoryBuffer& buffer, int32_t size);
  void AddDoubleBufferLoop(const RowMemoryBuffer& buffer, int32_t size,
                           int32_t row_bytes);

  // Each loop's text followed by " ", innermost first, then "@ %d".
  std::string ToString() const;
  // "base = %d\n", then one "for" line per loop, outermost first.
  std::string ToStringIndented() const;

  int32_t base = 0;
  int32_t row_width = 0;
  int32_t element_kind = 0;
  bool has_geometry = false;
  int32_t element_bytes = 1;
  // 1 byte addresses, 2 row addresses; loops made for a nest in mode 3
  // start unaddressed.
  int32_t address_mode = 1;
  std::vector<NestLoop> loops;
  int32_t double_buffer_offset = 0;
  std::optional<PrologueInfo> prologue;
  AttributeSet nest_attributes;
  std::array<std::optional<AttributeValuePair>, kNestAttributeKinds>
      attribute_values;

  // What the instruction emitter reads beside the loops. The z alignment
  // is copied into a tensor operation; line sizes of ring transfers are
  // counted in units of `unit_size` bytes; the target value is an
  // outfeed's global word address or the byte count a ring consumer
  // receives; a partial-sum nest says whether its operation writes the
  // output and in which mode.
  int32_t z_alignment = 0;
  int32_t unit_size = 1;
  std::optional<int32_t> target_value;
  std::optional<bool> output_flag;
  std::optional<int32_t> output_mode;
  // A mesh receive that the hardware passes on as well.
  std::optional<bool> forward;
  // The narrow side of a narrow/wide transfer walks its rows interleaved.
  bool narrow_option = false;
  // Rows of a scale/bias or row stream counted in pairs.
  int32_t row_pair_count = 0;
};

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_LOOP_NEST_H_
