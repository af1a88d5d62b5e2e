#ifndef KORVEX_TILES_INSTRUCTIONS_UOP_BUILDER_H_
#define KORVEX_TILES_INSTRUCTIONS_UOP_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "loops/nests/loop_nest.h"
#include "loops/nests/tensor_traversal_loops.h"

// Fills the traversal configuration of one access stream of a tile
// instruction (the "uop": start offset, loops, sync-produce loops, the
// double-buffer loop, an alternate end and a loop window) from a traversal
// or from a fitted hardware loop nest, or loop by loop for the callers that
// build loops by hand. Loops are written in the source's index order, the
// innermost first, so the loop indices the uop names are the source's.
//
// An addressed loop keeps its span and step as address offsets; any other
// loop is written as a counter (step 1, span = trip - 1). Broken contracts
// are fatal checks.

namespace korvex::tiles {

class UopBuilder {
 public:
  // An empty builder for BuildLoopUop; both pointers are required.
  UopBuilder(const ChipConfig* config, isa::TtuConfigProto* uop);
  // Fills `uop` from the traversal; its "produce" loop is entered in
  // sync-produce slot `sync_slot`.
  UopBuilder(const ChipConfig* config, const TensorTraversalLoops& loops,
             int32_t sync_slot, isa::TtuConfigProto* uop);

  UopBuilder& AddLoop(const NestLoop& loop);
  UopBuilder& AddRange(const std::string& name, int32_t start, int32_t end,
                       int32_t step, bool keep_addresses);
  // A counting loop over [start, end) that is the double-buffer loop with
  // `stride`; `odd` must be false.
  UopBuilder& AddDoubleBufferRange(const std::string& name, int32_t start,
                                   int32_t end, int32_t step, bool odd,
                                   int32_t stride);
  UopBuilder& SetDoubleBuffer(int32_t loop_index, int32_t stride, bool odd);
  UopBuilder& SetSyncProduceLoop(int32_t loop_index, int32_t slot);
  // Loop `loop_index` ends at `end` on the last iteration of loop
  // `selector`; nothing for end <= 0. When the selector runs once, `end` is
  // the loop's own end and no last iteration is marked.
  UopBuilder& SetAlternateEnd(int32_t selector, int32_t loop_index,
                              int32_t end);
  // The alternate end of a fitted nest: from its trigger and alternate-end
  // loops when it marks them, else from the one loop with an alternate end.
  void SetAlternateEndFromPrologue(const LoopNest& prologue);
  UopBuilder& SetLoopWindow(int32_t loop_index, int32_t first, int32_t count);

  // Whether a sync-produce loop marked by nest kind 10 or 11 signals the
  // global sync flag for the builder's producer kind (0 ring producer, 1
  // infeed, 2 the other producers); INTERNAL for other pairings.
  absl::StatusOr<bool> GetSyncProduceGlobalFlag(int attribute) const;

  int32_t base() const { return base_; }
  int32_t producer_kind() const { return producer_kind_; }
  // The loop whose last pass the stream's shortening fields name; none when
  // no loop is shortened on a last iteration of another.
  std::optional<int32_t> shortened_loop() const { return shortened_loop_; }

 private:
  friend absl::Status BuildLoopUop(UopBuilder& builder,
                                   const LoopNest& prologue,
                                   int32_t producer_kind,
                                   isa::TtuConfigProto* uop);

  void ClearLoops();
  void SetBase(int32_t base);
  // Appends one loop of the given range (AddLoop's rule).
  void AddLoopFields(const std::string& name, int32_t begin, int32_t end,
                     int32_t step, bool addressed);
  // Loop `loop_index` takes `limit` on the last iteration of loop
  // `selector` (or always, when the selector runs once).
  void ShortenOnLastIteration(int32_t selector, int32_t loop_index,
                              int32_t limit);

  const ChipConfig* config_;
  isa::TtuConfigProto* uop_;
  int32_t producer_kind_ = 0;
  int32_t base_ = 0;
  std::optional<int32_t> shortened_loop_;
};

// Refills `uop` from a nest fitted to a traversal unit: its base, loops,
// double-buffer offset (kind 2 marks the loop; a negative offset starts on
// the odd buffer), alternate end, prologue window (kind 3 marks the loop)
// and sync-produce loops (kinds 10 and 11). The error of
// GetSyncProduceGlobalFlag is returned unchanged, the uop then partly
// filled.
absl::Status BuildLoopUop(UopBuilder& builder, const LoopNest& prologue,
                          int32_t producer_kind, isa::TtuConfigProto* uop);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_INSTRUCTIONS_UOP_BUILDER_H_
