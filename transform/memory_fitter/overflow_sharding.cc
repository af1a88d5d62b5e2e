// Sharding of overflowing layers: what to split and into how many pieces.
// Deep pooling outputs and deep, small layers are split along z; anything
// else is split with its shard group into a grid of y by x shards, grown
// until every touched layer fits or the budget of tries runs out.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "memory/buffer_owner_search.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "transform/memory_fitter/fitter_rewrites.h"
#include "transform/memory_fitter/memory_fitter.h"
#include "transform/memory_fitter/shard_group_builder.h"
#include "transform/sharding/group_boundaries.h"
#include "transform/sharding/input_pieces.h"
#include "transform/sharding/layer_sharding.h"
#include "transform/sharding/producer_pieces.h"
#include "transform/sharding/z_sharding.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int32_t Extent(const model::IndexRange& range) {
  return static_cast<int32_t>(model::RangeSize(range));
}

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

std::string GroupNames(const std::vector<const Layer*>& group) {
  std::vector<std::string> names;
  for (const Layer* layer : group) {
    names.push_back(absl::StrCat("'", layer->name(), "'"));
  }
  return absl::StrJoin(names, ", ");
}

const MemoryTotals& LargestRecord(const OverflowList& overflows) {
  KORVEX_CHECK(!overflows.empty());
  const MemoryTotals* largest = &overflows[0];
  for (const MemoryTotals& record : overflows) {
    if (record.Total() > largest->Total()) largest = &record;
  }
  return *largest;
}

// The grid of about `target` shards whose pieces are closest to the tile
// group's shape: {batch, y, x, z}.
std::array<int32_t, 4> GridFor(int32_t target, const Layer& layer,
                               const Parallelism& parallelism) {
  const double y = Extent(layer.output_region().y);
  const double x = Extent(layer.output_region().x);
  const double ratio = (y / parallelism.group_tile_rows()) /
                       (x / parallelism.group_tile_columns());
  const int32_t columns =
      static_cast<int32_t>(std::ceil(std::sqrt(target / ratio)));
  return {1, CeilDiv(target, columns), columns, 1};
}

// The fewest bands of rows that the group's sources must be cut into for
// the zero padding of their packed rows, which reads a source's whole
// region, to step only through narrow-memory addresses its fields hold:
// 1 when no source needs cutting, 0 when not even a band of one row fits.
// The bands of a source span its whole width unless the chip cuts inputs
// along x too. A mesh delivers its inputs directly, without that read.
int32_t SourceReadBands(const std::vector<const Layer*>& group,
                        const ChipConfig& config,
                        const Parallelism& parallelism, int64_t reach) {
  int32_t bands = 1;
  if (config.interconnect().mesh_enabled()) return bands;
  for (const Layer* member : group) {
    if (member->kind() != k::kInput && member->kind() != k::kInputShard) {
      continue;
    }
    if (!SourceZBytesUnaligned(*member, config) ||
        !UsesPackedSourceBuffer(
            *member, config, SourceRowSplit{parallelism.group_count(), 1, 0})) {
      continue;
    }
    const int64_t rows = Extent(member->output_region().y);
    const int64_t y_span = PackedSourceReadSpan(*member, 1);
    if (y_span <= reach) continue;
    if (PackedSourceReadSpan(*member, 0) > reach ||
        PackedSourceReadSpan(*member, 3) > reach ||
        (!sharding::InputXCutting(config) &&
         PackedSourceReadSpan(*member, 2) > reach)) {
      return 0;
    }
    // One more row than the rows of the read's whole steps that fit.
    const int64_t band_rows = reach / (y_span / (rows - 1)) + 1;
    bands = std::max<int64_t>(bands, (rows + band_rows - 1) / band_rows);
  }
  return bands;
}

// The grid with at least `bands` rows of shards and, when it needs more
// rows, as few columns as keep its number of shards.
std::array<int32_t, 4> WithBands(std::array<int32_t, 4> counts, int32_t bands) {
  if (counts[1] >= bands) return counts;
  counts[2] = CeilDiv(counts[1] * counts[2], bands);
  counts[1] = bands;
  return counts;
}

bool InGroup(const std::vector<const Layer*>& group, const Layer* layer) {
  return std::find(group.begin(), group.end(), layer) != group.end();
}

void CollectZShardableProducers(const Layer& layer,
                                std::vector<const Layer*>& group) {
  for (const Layer* input : layer.inputs()) {
    if (IsZShardable(*input) && input->outputs().size() <= 1 &&
        !InGroup(group, input)) {
      group.push_back(input);
      CollectZShardableProducers(*input, group);
    }
  }
}

void CollectZShardableConsumers(const Layer& layer,
                                std::vector<const Layer*>& group) {
  for (const Layer* consumer : layer.outputs()) {
    if (IsZShardable(*consumer) && !InGroup(group, consumer)) {
      group.push_back(consumer);
      CollectZShardableConsumers(*consumer, group);
    }
  }
}

// The shards along z that let `record` fit in `rows`: its tensors beside
// its scratch. Scratch that alone fills the memory (an element-wise layer's
// wide intermediates) shrinks with the shards too: the whole record is then
// divided, not its tensors into pieces of one row each.
int32_t ZShardCountFor(const MemoryTotals& record, int32_t rows) {
  const int32_t tensors =
      record.in_freed + record.in_non_freed + record.out + record.others;
  const int32_t beside_scratch = rows - record.temp;
  if (beside_scratch <= 0) return std::max(CeilDiv(record.Total(), rows), 2);
  return CeilDiv(tensors, beside_scratch);
}

bool IsInputKind(const Layer& layer) {
  return layer.kind() == k::kInput || layer.kind() == k::kInputShard;
}

// Rows of a step that no spill frees: the layer's own inputs, output and
// scratch. A spill moves only tensors that live across the step.
int32_t UnspillableRows(const MemoryTotals& record) {
  return record.in_freed + record.in_non_freed + record.out + record.temp;
}

int32_t LargestExcess(const OverflowList& records, int32_t rows) {
  int32_t excess = INT32_MIN;
  for (const MemoryTotals& record : records) {
    excess = std::max(excess, record.Total() - rows);
  }
  return excess;
}

}  // namespace

bool SpillsCannotSettle(const OverflowList& remaining,
                        const std::vector<const Layer*>& group, int32_t rows,
                        bool grow_by_rows) {
  bool overflows_alone = false;
  bool input_overflows_alone = false;
  for (const MemoryTotals& record : remaining) {
    if (UnspillableRows(record) <= rows) continue;
    overflows_alone = true;
    input_overflows_alone = input_overflows_alone || IsInputKind(*record.layer);
  }
  if (!overflows_alone) return false;
  // Only the group's inputs have shards among the records: the others are
  // left out as unchanged layers.
  return !grow_by_rows || input_overflows_alone ||
         std::none_of(group.begin(), group.end(),
                      [](const Layer* member) { return IsInputKind(*member); });
}

absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::ShardBigPooling(
    const LayerGraph& graph, const MemoryTotals& record) {
  const Layer& pooling = *record.layer;
  const int32_t total = record.Total();
  const int32_t z = Extent(pooling.output_region().z);
  const int32_t limit = z / row_bytes_;
  int32_t n = CeilDiv(total, rows_);
  if (limit >= n) {
    while (2 * CeilDiv(total, n) > rows_) {
      if (n + 1 > limit) {
        n = limit + 1;
        break;
      }
      ++n;
    }
  }
  const std::vector<int32_t> sizes = ZShardSizes(z, n, row_bytes_);
  // One shard is the layer itself: sharding again would only rename it, round
  // after round, until the time limit.
  if (sizes.size() < 2) return TooLarge(&pooling);
  KORVEX_VLOG(3) << absl::StrFormat(
      "Sharding a big pooling layer: %s [z = %d] into %d shards [%s]",
      pooling.name(), z, sizes.size(), absl::StrJoin(sizes, ", "));
  std::vector<const Layer*> group = {&pooling};
  const auto& consumers = pooling.outputs();
  if (!consumers.empty() &&
      std::all_of(consumers.begin(), consumers.end(),
                  [](const Layer* c) { return c->kind() == k::kPooling; })) {
    group.insert(group.end(), consumers.begin(), consumers.end());
  }
  return ZShardLayers(graph, group, sizes);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::ShardAlongZ(
    const LayerGraph& graph, const MemoryTotals& record) {
  const Layer& target = *record.layer;
  std::vector<const Layer*> group = {&target};
  CollectZShardableProducers(target, group);
  CollectZShardableConsumers(target, group);
  KORVEX_VLOG(1) << absl::StrFormat("Merged layers {%s}", GroupNames(group));
  const std::vector<int32_t> sizes =
      ZShardSizes(Extent(target.output_region().z),
                  ZShardCountFor(record, rows_), row_bytes_);
  return ZShardLayers(graph, group, sizes);
}

absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::ShardLargestOverflow(
    const LayerGraph& graph, const OverflowList& overflows) {
  const MemoryTotals& target = LargestRecord(overflows);
  const Layer& layer = *target.layer;
  const model::Region& region = layer.output_region();
  if (IsZShardable(layer) &&
      Extent(region.z) > Extent(region.y) * Extent(region.x) &&
      ZShardSizes(Extent(region.z), ZShardCountFor(target, rows_), row_bytes_)
              .size() > 1) {
    return ShardAlongZ(graph, target);
  }

  const LayerOwners partners = FindLoopCarriedLayers(
      std::nullopt, options_->use_flexible_partitioner(), planner_->layers());
  ShardGroupBuilder builder(config_, memory_bytes_);
  const std::vector<const Layer*> group =
      builder.Build(layer, overflows, partners);
  KORVEX_VLOG(1) << absl::StrFormat("Merged layers {%s}", GroupNames(group));
  for (const Layer* member : group) {
    if (!IsShardableLayerKind(member->layer_proto())) {
      const std::string kind = LayerTypeToString(member->kind());
      return AsLayerRefusal(
          absl::ResourceExhaustedError(absl::StrFormat(
              "Layer (%s) is %s layer, and overflows memory. Sharding cannot "
              "handle %s layer.",
              member->name(), kind, kind)),
          member->name());
    }
  }
  if (group.size() == 1 && group[0]->kind() == k::kIdentity) {
    const std::vector<const Layer*> consumers(group[0]->outputs().begin(),
                                              group[0]->outputs().end());
    return Optimize(
        *InsertSpillAndFetches(graph, *group[0], consumers, model::DRAM));
  }

  // Bands too tall for the read of a source's packed rows would be refused
  // when the source's code is generated, however many shards a grid adds
  // beside them.
  const int32_t bands = SourceReadBands(group, *config_, *parallelism_,
                                        NarrowAddressReach(memory_bytes_));
  if (bands == 0 || (bands > 1 && bands >= Extent(region.y))) {
    return TooLarge(&layer);
  }

  // The target is the largest record of the group too.
  const int32_t pieces = std::max(CeilDiv(target.Total(), rows_), 2);
  std::array<int32_t, 4> counts =
      WithBands(GridFor(pieces, layer, *parallelism_), bands);
  KORVEX_VLOG(3) << absl::StrFormat("Sharding into %d x %d", counts[1],
                                    counts[2]);
  std::vector<const Layer*> unchanged;
  for (const Layer* l : graph.layers()) {
    if (!InGroup(group, l)) unchanged.push_back(l);
  }

  // A refused plan counts as an attempt that still overflows. A retry
  // stops at the fit's time limit between its sharding, its optimization
  // and its plan too: on a grid of thousands of shards each of them takes
  // long, and a limit read only between retries would let the last one run
  // its whole course past it.
  std::unique_ptr<LayerGraph> candidate;
  OverflowList remaining;
  int32_t excess = INT32_MAX;
  const auto attempt = [&](bool retry) -> absl::Status {
    const auto past_limit = [&] { return retry && PastFitDeadline(); };
    absl::StatusOr<std::unique_ptr<LayerGraph>> sharded =
        ShardLayer(graph, group, counts, config_);
    if (sharded.ok()) {
      if (past_limit()) return TooLarge(&layer);
      sharded = Optimize(**sharded);
    }
    if (!sharded.ok()) {
      if (sharded.status() != sharding::ActivationsTooLarge()) {
        return sharded.status();
      }
      candidate = nullptr;
      remaining = {target};
      excess = INT32_MAX;
      return absl::OkStatus();
    }
    if (past_limit()) return TooLarge(&layer);
    candidate = std::move(*sharded);
    remaining = ExcludeOverflowsOfLayers(Replan(*candidate), unchanged);
    excess = LargestExcess(remaining, rows_);
    return absl::OkStatus();
  };
  KORVEX_RETURN_IF_ERROR(attempt(/*retry=*/false));
  if (remaining.empty()) {
    KORVEX_VLOG(1) << "Sharding fits";
    return candidate;
  }

  const bool grow_by_rows = !config_->interconnect().flag_150();
  while (!remaining.empty()) {
    if (PastFitDeadline()) return TooLarge(&layer);
    for (const MemoryTotals& record : remaining) {
      KORVEX_VLOG(5) << absl::StrFormat(
          "Still overflows in layer '%s' (needs %s)", record.layer->name(),
          MemoryTotalsToString(record));
    }
    const bool input_overflows =
        std::any_of(remaining.begin(), remaining.end(), [](const auto& r) {
          return r.layer->kind() == k::kInput ||
                 r.layer->kind() == k::kInputShard;
        });
    int32_t next = input_overflows && grow_by_rows ? (counts[1] + 1) * counts[2]
                                                   : counts[1] * counts[2] + 1;
    next = std::max(next, 2);
    counts = WithBands(GridFor(next, layer, *parallelism_), bands);
    KORVEX_VLOG(3) << absl::StrFormat("Sharding again into %d x %d", counts[1],
                                      counts[2]);
    if (counts[1] >= Extent(region.y) || counts[2] >= Extent(region.x)) {
      return TooLarge(&layer);
    }
    const int32_t previous_excess = excess;
    KORVEX_RETURN_IF_ERROR(attempt(/*retry=*/true));
    // An attempt that overflows on some layer's own rows is dropped at once:
    // spilling around it would only delay the next grid.
    if (candidate == nullptr || remaining.empty() || excess < previous_excess ||
        SpillsCannotSettle(remaining, group, rows_, grow_by_rows)) {
      continue;
    }
    KORVEX_ASSIGN_OR_RETURN(
        candidate, InsertSpills(std::move(candidate),
                                &MemoryFitter::SpillScoreForRemainingOverflow,
                                remaining, unchanged));
  }
  KORVEX_VLOG(1) << "Sharding fits";
  return candidate;
}

}  // namespace korvex
