// Completion of one traversal stream.

#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "emit/operand_builder.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"

namespace korvex::emit {
namespace {

void AppendFillerLoop(isa::TtuConfigProto& ttu) {
  isa::TtuLoopProto* loop = ttu.add_loops();
  loop->set_limit(0);
  loop->set_step(1);
  loop->set_computes_address(false);
}

}  // namespace

// Brings a stream to the full shape of its unit by filling only what is still unset, so values
// chosen earlier survive. Too many loops give a refusal tied to the current layer, or are fatal
// when the layer name is empty. `wrap` and `part6_count` have an effect only when `reset` is
// false.
absl::Status TtuForLoops(isa::TtuConfigProto& ttu, int32_t loop_count,
                         int32_t part6_count, bool complete_part14, bool reset,
                         std::optional<uint32_t> wrap) {
  if (ttu.loops_size() > loop_count) {
    // A walk the merging of contiguous loops could not bring down to the
    // unit's levels: the layer being generated is too large for the unit.
    const std::string& layer = CurrentErrorLayer();
    if (layer.empty()) Fatal("Traversal stream has more loops than its unit");
    return AsLayerRefusal(absl::ResourceExhaustedError(absl::StrCat(
                              "Traversal stream of ", ttu.loops_size(),
                              " loops is more than its unit's ", loop_count)),
                          layer);
  }
  // A stream without loops stays without them; one with 2 loops and a `loop_count` of 4 gets two
  // fillers.
  if (ttu.loops_size() > 0) {
    ttu.mutable_loops()->Reserve(loop_count);
    while (ttu.loops_size() < loop_count) AppendFillerLoop(ttu);
  }
  if (!ttu.has_last_iteration_inner_limit()) {
    ttu.set_last_iteration_inner_limit(0);
    ttu.set_last_iteration_loop_index(0);
  }
  // Reset leaves these fields absent, not zero. It runs after the padding, so it also clears the
  // value the fillers above were just given.
  if (reset) {
    for (isa::TtuLoopProto& loop : *ttu.mutable_loops()) {
      loop.clear_computes_address();
    }
    ttu.clear_base_address();
    ttu.clear_offset_loop_index();
    ttu.clear_offset_magnitude();
    ttu.clear_offset_negative();
    ttu.clear_sync_producers();
  } else {
    if (!ttu.has_base_address()) ttu.set_base_address(0);
    if (!ttu.has_offset_loop_index()) ttu.set_offset_loop_index(0);
    if (!ttu.has_offset_magnitude()) ttu.set_offset_magnitude(0);
    if (!ttu.has_offset_negative()) ttu.set_offset_negative(false);
    while (ttu.sync_producers_size() < part6_count) {
      isa::TtuConfigPart6Proto* producer = ttu.add_sync_producers();
      producer->set_enabled(false);
      producer->set_producer_loop_index(0);
    }
    // A power of two has one bit set, so clearing its lowest set bit gives 0. The mask then keeps
    // the address below the wrap: base 35 with wrap 16 becomes 35 & 15 = 3. A wrap of 0 leaves the
    // address as it is.
    if (wrap.has_value() && *wrap != 0) {
      if ((*wrap & (*wrap - 1)) != 0) {
        Fatal("Traversal wrap size is not a power of two");
      }
      ttu.set_base_address(ttu.base_address() & (*wrap - 1));
    }
  }
  if (complete_part14) {
    if (!ttu.has_block_range()) {
      // The unit reads a block range whether or not the stream is active.
      isa::TtuConfigPart14Proto& range = *ttu.mutable_block_range();
      range.set_last_block_value(0);
      range.set_block_loop_mask(0);
      // Returns here because CompleteBlockRange would answer this range, which has no default
      // block value, with an internal error.
      return absl::OkStatus();
    }
    return CompleteBlockRange(ttu);
  }
  return absl::OkStatus();
}

absl::Status CompleteBlockRange(isa::TtuConfigProto& ttu) {
  if (!ttu.has_block_range()) return absl::OkStatus();
  isa::TtuConfigPart14Proto& range = *ttu.mutable_block_range();
  if (!range.has_default_block_value()) return CompilerInternalError();
  if (!range.has_last_block_value()) {
    range.set_last_block_value(range.default_block_value());
  }
  if (!range.has_block_loop_mask()) range.set_block_loop_mask(0);
  return absl::OkStatus();
}

absl::Status TtuForLoopsDefault(isa::TtuConfigProto& ttu, int32_t loop_count,
                                int32_t part6_count, bool complete_part14) {
  return TtuForLoops(ttu, loop_count, part6_count, complete_part14,
                     /*reset=*/false, std::nullopt);
}

// `index` may equal the loop count, which appends. Loop references at or past `index` move up by
// one so they still name the same loop; an index field that is unset stays unset for TtuForLoops
// to fill.
void InsertDummyLoop(int32_t index, isa::TtuConfigProto& ttu) {
  KORVEX_CHECK(index >= 0 && index <= ttu.loops_size());
  isa::TtuLoopProto dummy;
  dummy.set_name("dummy");
  dummy.set_limit(1);
  dummy.set_step(1);
  dummy.set_computes_address(false);
  auto* loops = ttu.mutable_loops();
  loops->Add(std::move(dummy));
  // The new loop D sinks from the end by neighbour swaps, which keep the others in order: A B C D
  // with index 1 goes to A B D C, then A D B C.
  for (int i = loops->size() - 1; i > index; --i) loops->SwapElements(i, i - 1);
  for (isa::TtuConfigPart6Proto& producer : *ttu.mutable_sync_producers()) {
    if (producer.producer_loop_index() >= index) {
      producer.set_producer_loop_index(producer.producer_loop_index() + 1);
    }
  }
  if (ttu.has_last_iteration_loop_index() &&
      ttu.last_iteration_loop_index() >= index) {
    ttu.set_last_iteration_loop_index(ttu.last_iteration_loop_index() + 1);
  }
  if (ttu.has_offset_loop_index() && ttu.offset_loop_index() >= index) {
    ttu.set_offset_loop_index(ttu.offset_loop_index() + 1);
  }
}

}  // namespace korvex::emit
