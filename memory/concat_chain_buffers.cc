// One spatial layout for every layer that lives in a z concatenation's
// buffer. Its inputs write into that buffer in place, each at its own z
// offset, so an element (x, y) must lie at the same address in every one of
// them: on a tile where an input's rows start elsewhere than the
// concatenation's, the input's data overlays rows the concatenation
// receives from its neighbours, and the tile's own copy shifts rows over
// each other.

#include <vector>

#include "absl/container/flat_hash_set.h"
#include "memory/memory_planner.h"
#include "memory/planner_support.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

namespace {

// A layer in the buffer and how far its y and x lie from the buffer's own
// coordinates (a padding's input sits `pre` rows before the padding).
struct ChainMember {
  const Layer* layer = nullptr;
  int32_t y_shift = 0;
  int32_t x_shift = 0;
  // Its buffer, and those of the outputs that forward it: looked up once,
  // not once a tile.
  NarrowMemoryBufferEntry* entry = nullptr;
  std::vector<NarrowMemoryBufferEntry*> forwarding_outputs;
};

Interval Shifted(const Interval& interval, int32_t shift) {
  if (interval.empty()) return interval;
  return Interval{interval.first + shift, interval.last + shift};
}

}  // namespace

void MemoryPlanner::AlignZConcatenationChain(const Layer& concatenation) {
  KORVEX_CHECK(concatenation.kind() == k::kConcatenation &&
               AxisOf(concatenation) == 1);
  std::vector<ChainMember> members = {
      ChainMember{&concatenation, 0, 0, nullptr, {}}};
  absl::flat_hash_set<const Layer*> seen = {&concatenation};
  for (size_t next = 0; next < members.size(); ++next) {
    const ChainMember member = members[next];
    const Layer& layer = *member.layer;
    const bool joins = layer.kind() == k::kConcatenation && AxisOf(layer) == 1;
    if (!joins && layer.kind() != k::kZeroPadding) continue;
    int32_t y_shift = member.y_shift;
    int32_t x_shift = member.x_shift;
    if (layer.kind() == k::kZeroPadding) {
      const model::ZeroPaddingLayerParameters& zero =
          layer.layer_proto().zero_padding();
      const int32_t pre = static_cast<int32_t>(zero.pre_padding());
      if (zero.padding_dimension() == 2) x_shift += pre;
      if (zero.padding_dimension() == 3) y_shift += pre;
    }
    for (const Layer* input : layer.inputs()) {
      if (SharedBufferConsumer(*input) != &layer ||
          !narrow_memory_buffer_pool_->HasBuffer(input->name()) ||
          !seen.insert(input).second) {
        continue;
      }
      members.push_back(ChainMember{input, y_shift, x_shift, nullptr, {}});
    }
  }
  if (members.size() < 2) return;

  // An output forwards the buffer of the layer it reads.
  for (ChainMember& member : members) {
    member.entry =
        &narrow_memory_buffer_pool_->MutableEntry(member.layer->name());
    for (const Layer* consumer : member.layer->outputs()) {
      if ((consumer->kind() == k::kOutput ||
           consumer->kind() == k::kOutputShard) &&
          narrow_memory_buffer_pool_->HasBuffer(consumer->name())) {
        member.forwarding_outputs.push_back(
            &narrow_memory_buffer_pool_->MutableEntry(consumer->name()));
      }
    }
  }
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TensorBox hull = EmptyBox();
      for (const ChainMember& member : members) {
        TensorBox box = member.entry->buffers[r][c][0].allocated().box;
        if (AnyIntervalEmpty(box)) continue;
        box.y = Shifted(box.y, member.y_shift);
        box.x = Shifted(box.x, member.x_shift);
        hull = BoxHull(hull, box);
      }
      if (AnyIntervalEmpty(hull)) continue;
      for (const ChainMember& member : members) {
        TensorBox& box = member.entry->buffers[r][c][0].mutable_allocated().box;
        if (AnyIntervalEmpty(box)) continue;
        box.y = Shifted(hull.y, -member.y_shift);
        box.x = Shifted(hull.x, -member.x_shift);
        box.batch = hull.batch;
        for (NarrowMemoryBufferEntry* output : member.forwarding_outputs) {
          output->buffers[r][c][0].mutable_allocated().box = box;
        }
      }
    }
  }
}

}  // namespace korvex
