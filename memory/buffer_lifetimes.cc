// The planned buffers as the allocator sees them (lifetimes in time steps
// and rows per tile) and the rows in use at every time step.

#include <algorithm>
#include <optional>

#include "absl/strings/str_format.h"
#include "memory/layer_buffer_index.h"
#include "memory/memory_planner.h"
#include "memory/owner_lifetimes.h"
#include "memory/planner_support.h"
#include "model/graph/domain_queries.h"
#include "model/graph/movement_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {

namespace k = layer_kind;
using model::TensorBox;

void MemoryPlanner::ComputeLifetimes(const LivenessAnalysis* liveness) {
  // The analysis logs as it is built: a log at that level shows it built
  // here too.
  const OwnerLifetimeAnalysis ownership =
      liveness != nullptr && !VerboseEnabled(10)
          ? OwnerLifetimeAnalysis(&layers_, &memory_ownership_map_, *liveness)
          : OwnerLifetimeAnalysis(&layers_, &memory_ownership_map_);
  if (layers_.empty()) return;
  const int32_t steps = ownership.TimeOf(*layers_.back()).last + 1;
  memory_totals_.assign(steps, MemoryTotals());
  for (const Layer* layer : layers_) {
    const model::Interval& time = ownership.TimeOf(*layer);
    for (int32_t t = time.first; t <= time.last; ++t) {
      memory_totals_[t].layer = layer;
      KORVEX_VLOG(10) << absl::StrFormat("%d: %s (%s)", t, layer->name(),
                                         LayerTypeToString(layer->kind()));
    }
  }
  // The position of every layer, for finding an input's last reader.
  absl::flat_hash_map<const Layer*, int32_t> position;
  for (size_t i = 0; i < layers_.size(); ++i) {
    position[layers_[i]] = static_cast<int32_t>(i);
  }
  const int32_t rw = RowWidth();
  const LayerBufferIndex scratch(*narrow_memory_buffer_pool_);
  // The layers living in each other layer's buffer that have boxes of
  // their own.
  absl::flat_hash_map<const Layer*, std::vector<const Layer*>> residents;
  for (const Layer* layer : layers_) {
    auto owner = memory_ownership_map_.find(layer);
    if (owner == memory_ownership_map_.end() || owner->second == layer ||
        !narrow_memory_buffer_pool_->HasBuffer(layer->name())) {
      continue;
    }
    residents[owner->second].push_back(layer);
  }
  for (Layer* layer : layers_) {
    const model::Interval& time = ownership.TimeOf(*layer);
    for (const LayerBufferIndex::Buffer& declared : scratch.Of(layer->name())) {
      const int32_t rows = declared.entry->RequiredRows();
      const int32_t start =
          declared.kind == NarrowMemoryBufferKind::kFilterMultiplier
              ? std::max(time.first - 1, 0)
              : time.first;
      for (int32_t t = start; t <= time.last; ++t) {
        memory_totals_[t].temp += rows;
      }
      buffers_.push_back(
          memory::BufferLifetime{layer, *declared.id, start, time.last, rows,
                                 declared.entry->alignment, 0, std::nullopt});
    }
    auto owner = memory_ownership_map_.find(layer);
    if (owner == memory_ownership_map_.end() || owner->second != layer ||
        layer->kind() == k::kSpill) {
      continue;
    }
    if (IsFedByControlOrScalarLayer(*layer) && !HasTensorConsumer(*layer)) {
      continue;
    }
    auto lifetime = ownership.lifetimes().find(layer);
    if (lifetime == ownership.lifetimes().end()) {
      Fatal("no lifetime for owner " + layer->name());
    }
    const model::Interval span = lifetime->second;
    const NarrowMemoryBufferEntry& entry =
        narrow_memory_buffer_pool_->Entry(layer->name());
    // The buffer holds every layer living in it: an operand overwritten in
    // place may be laid out wider than the layer overwriting it (its boxes
    // keep the halo of the other operand it is read beside).
    int64_t bytes = BufferBytes(*layer, entry);
    if (auto it = residents.find(layer); it != residents.end()) {
      for (const Layer* resident : it->second) {
        bytes = std::max(
            bytes, BufferBytes(*resident, narrow_memory_buffer_pool_->Entry(
                                              resident->name())));
      }
    }
    const int32_t rows = static_cast<int32_t>((bytes + rw - 1) / rw);
    int32_t last_reader = -1;
    for (const Layer* consumer : layer->outputs()) {
      auto it = position.find(consumer);
      last_reader =
          std::max(last_reader, it == position.end()
                                    ? static_cast<int32_t>(layers_.size())
                                    : it->second);
    }
    for (int32_t s = span.first; s <= span.last; ++s) {
      MemoryTotals& totals = memory_totals_[s];
      const Layer* running = totals.layer;
      if (running == layer) {
        totals.out += rows;
      } else if (std::find(running->inputs().begin(), running->inputs().end(),
                           layer) != running->inputs().end()) {
        if (position.at(running) == last_reader) {
          totals.in_freed += rows;
        } else {
          totals.in_non_freed += rows;
        }
      } else {
        totals.others += rows;
      }
    }
    buffers_.push_back(memory::BufferLifetime{layer, layer->name(), span.first,
                                              span.last, rows, entry.alignment,
                                              0, std::nullopt});
    KORVEX_VLOG(10) << absl::StrFormat(
        "Lifetime: tensor: %s, %s, NM rows: %d", layer->name(),
        absl::StrFormat("time[%d:%d]", span.first, span.last), rows);
  }
  if (options_->tile_context_buffer()) {
    const std::string id =
        NarrowMemoryBufferKindName(NarrowMemoryBufferKind::kTileContextBuffer);
    const NarrowMemoryBufferEntry& entry =
        narrow_memory_buffer_pool_->Entry(id);
    const int32_t rows = entry.buffers[0][0][0].RequiredRows();
    for (MemoryTotals& totals : memory_totals_) totals.others += rows;
    buffers_.push_back(memory::BufferLifetime{
        nullptr, id, 0, steps - 1, rows, entry.alignment, 0, std::nullopt});
  }
  for (size_t j = 0; j < buffers_.size(); ++j) {
    buffer_index_[buffers_[j].id] = static_cast<int32_t>(j);
  }
}

namespace {

// The input a MULTIPLY streams into wide memory on a chip without the
// narrow-operand multiply: the one beside a batch-duplicating movement.
std::optional<int32_t> StreamedMultiplyInput(const Layer& consumer) {
  if (consumer.kind() != k::kVector ||
      consumer.layer_proto().vector().op() !=
          model::VectorLayerParameters::MULTIPLY ||
      consumer.inputs().size() != 2) {
    return std::nullopt;
  }
  const std::optional<int32_t> movement = MovementInputIndex(consumer);
  if (!movement.has_value() ||
      !DuplicatesBatch(*consumer.inputs()[*movement])) {
    return std::nullopt;
  }
  return 1 - *movement;
}

}  // namespace

int64_t MemoryPlanner::BufferBytes(const Layer& layer,
                                   const NarrowMemoryBufferEntry& entry) const {
  int64_t bytes = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const model::MemoryBuffer& buffer = entry.buffers[r][c][0];
      if (AnyIntervalEmpty(buffer.allocated().box)) continue;
      bytes = std::max<int64_t>(
          bytes,
          int64_t{PaddedElementCount(layer, buffer.allocated().box, r, c)} *
              buffer.element_bytes);
    }
  }
  return bytes;
}

int32_t MemoryPlanner::PaddedElementCount(const Layer& layer,
                                          const TensorBox& box, int32_t row,
                                          int32_t column) const {
  const int32_t group = config_->tile_config().wide_memory_bytes_per_cell();
  int32_t extra = 0;
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() != k::kPooling) continue;
    const TensorBox& read = InputSlice(row, column, *consumer, 0);
    const TensorBox& out = OutputSlice(row, column, *consumer);
    if (AnyIntervalEmpty(read) || AnyIntervalEmpty(out)) continue;
    // A window that starts before the buffer reads what the buffer does not
    // hold on this tile: the consumer is refused with its tile slices and
    // stays on the CPU, so its groups need no room here.
    if (read.x.first < box.x.first) continue;
    const int32_t end = box.x.empty() ? box.x.first : box.x.last + 1;
    const int32_t m = (end - read.x.first) % group;
    if (m != 0)
      extra =
          std::max(extra, static_cast<int32_t>(Extent(read.z)) * (group - m));
  }
  const int32_t rw = RowWidth();
  // Only a chip without the narrow-operand multiply streams the input.
  const bool streams = !config_->tile_config().tensor_op_narrow_operand();
  for (const Layer* consumer : layer.outputs()) {
    if (!streams) break;
    const std::optional<int32_t> input = StreamedMultiplyInput(*consumer);
    if (!input.has_value() || consumer->inputs()[*input] != &layer) continue;
    const int32_t bytes = LayerInputElementBytes(*consumer, *input);
    // The walk of a 2-byte input over more than one block reads whole
    // blocks of rows into the wide buffer: the last block reaches past the
    // input's rows, so they are padded to whole blocks and the read stays
    // in the input's own buffer.
    if (bytes < 2) continue;
    const TensorBox& read = InputSlice(row, column, *consumer, *input);
    if (AnyIntervalEmpty(read)) continue;
    const int64_t rows = (Extent(read.z) * bytes + rw - 1) / rw;
    const int64_t block = config_->tile_config().narrow_memory_row_bytes();
    // A walk of one block reads the input's own rows.
    if (rows <= block) continue;
    const int64_t past = (rows + block - 1) / block * block - rows;
    extra = std::max(extra, static_cast<int32_t>(past * rw / bytes));
  }
  return static_cast<int32_t>(BoxElementCount(box)) + extra;
}

void MemoryPlanner::LogMemoryTotals() const {
  if (!VerboseEnabled(20)) return;
  for (const MemoryTotals& totals : memory_totals_) {
    KORVEX_VLOG(20) << MemoryTotalsToString(totals);
  }
}

}  // namespace korvex
