// Spills: a tensor produced early and read much later is written off chip
// after its producer and fetched back before the chosen readers. The
// producer with the best score is spilled first, then everything is
// measured and scored again.

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "transform/memory_fitter/fitter_rewrites.h"
#include "transform/memory_fitter/memory_fitter.h"

namespace korvex {
namespace {

namespace k = layer_kind;

bool Reads(const Layer& layer, const Layer& input) {
  const auto& inputs = layer.inputs();
  return std::find(inputs.begin(), inputs.end(), &input) != inputs.end();
}

// Rows of a step that sharding the step's layer cannot reduce.
int32_t FixedRows(const MemoryTotals& record, const Layer& producer) {
  int32_t rows = record.temp + record.others;
  // in_non_freed counts as fixed only when the step's layer does not itself read the producer.
  // With temp 10, others 20 and in_non_freed 30 the result is 60 for a layer that does not read it
  // and 30 for one that does.
  if (!Reads(*record.layer, producer)) rows += record.in_non_freed;
  return rows;
}

}  // namespace

// The score is the distance in plan positions, however many overflowing steps are crossed: with
// the producer at 3, the consumer at 12 and a minimum of 6, one record at 7 that passes `test`
// gives 9. Records at 3 or 12 themselves do not count.
int32_t MemoryFitter::DistanceAcross(
    const Layer& producer, const Layer& consumer, int32_t min_distance,
    const OverflowList& overflows,
    const std::function<bool(const MemoryTotals&)>& test) const {
  const int32_t from = Position(producer);
  const int32_t to = Position(consumer);
  if (to - from < min_distance) return kNoScore;
  // The steps strictly between, in plan order, each with its layer's first
  // record: one pass over the records rather than one per step.
  std::vector<std::pair<int32_t, size_t>> between;
  for (size_t i = 0; i < overflows.size(); ++i) {
    if (overflows[i].layer == nullptr) continue;
    const int32_t p = Position(*overflows[i].layer);
    if (p > from && p < to) between.emplace_back(p, i);
  }
  // Pairs sort by position and then by record index, so the first of equal positions is the
  // layer's earliest record and the loop skips the rest: from (5,4), (5,1), (7,0) it tests records
  // 1 and 0.
  std::sort(between.begin(), between.end());
  for (size_t i = 0; i < between.size(); ++i) {
    if (i > 0 && between[i].first == between[i - 1].first) continue;
    if (test(overflows[between[i].second])) return to - from;
  }
  return kNoScore;
}

int32_t MemoryFitter::SpillScoreForUnshardable(
    const Layer& producer, const Layer& consumer,
    const OverflowList& overflows) const {
  return DistanceAcross(
      producer, consumer, 6, overflows, [&](const MemoryTotals& record) {
        // Strictly less: fixed rows equal to rows_ would leave no row for the part that sharding
        // can shrink.
        if (FixedRows(record, producer) < rows_ &&
            IsShardableLayerKind(record.layer->layer_proto())) {
          return false;
        }
        KORVEX_VLOG(3) << absl::StrFormat(
            "'%s' cannot be sharded to fit; '%s' is a candidate to spill",
            record.layer->name(), producer.name());
        return true;
      });
}

int32_t MemoryFitter::SpillScoreForManyShards(
    const Layer& producer, const Layer& consumer,
    const OverflowList& overflows) const {
  return DistanceAcross(
      producer, consumer, 15, overflows, [&](const MemoryTotals& record) {
        const int32_t fixed = FixedRows(record, producer);
        // The reducible rows must exceed six times the room left beside the fixed ones. With rows_
        // 100 and fixed 40, a total of 400 (360 against 360) is refused and 401 passes.
        if (record.Total() - fixed <= 6 * (rows_ - fixed)) return false;
        KORVEX_VLOG(3) << absl::StrFormat(
            "'%s' would need many shards; '%s' is a candidate to spill",
            record.layer->name(), producer.name());
        return true;
      });
}

int32_t MemoryFitter::SpillScoreForRemainingOverflow(
    const Layer& producer, const Layer& consumer,
    const OverflowList& overflows) const {
  // Two is the smallest distance with a position strictly between, and any record found there
  // qualifies.
  return DistanceAcross(producer, consumer, 2, overflows,
                        [](const MemoryTotals&) { return true; });
}

int32_t MemoryFitter::ScoreSpillProducer(
    const Layer& producer, const OverflowList& overflows,
    SpillPredicate predicate, std::vector<const Layer*>& consumers) const {
  consumers.clear();
  if (producer.kind() == k::kSpill || producer.kind() == k::kFetch ||
      producer.outputs().empty()) {
    return kNoScore;
  }
  for (const Layer* consumer : producer.outputs()) {
    // A producer that already feeds a spill gets no second one, so later rounds of InsertSpills
    // pass it over.
    if (consumer->kind() == k::kSpill) return kNoScore;
  }
  int32_t best = kNoScore;
  for (const Layer* consumer : producer.outputs()) {
    const int32_t score = (this->*predicate)(producer, *consumer, overflows);
    if (score == kNoScore) continue;
    consumers.push_back(consumer);
    best = std::max(best, score);
  }
  return best;
}

// On success `overflows` describes the returned graph, since each change of the graph is followed
// by a new plan. Running out of time is no error: the spills made so far are kept.
absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::InsertSpills(
    std::unique_ptr<LayerGraph> graph, SpillPredicate predicate,
    OverflowList& overflows, const std::vector<const Layer*>& excluded) {
  overflows = ExcludeOverflowsOfLayers(Replan(*graph), excluded);
  while (!planner_->layers().empty() && !PastFitDeadline()) {
    int32_t best = kNoScore;
    const Layer* chosen = nullptr;
    std::vector<const Layer*> chosen_consumers;
    std::vector<const Layer*> consumers;
    for (const Layer* layer : planner_->layers()) {
      if (layer->kind() == k::kBroadcast) continue;
      const int32_t score =
          ScoreSpillProducer(*layer, overflows, predicate, consumers);
      if (score > best) {
        best = score;
        chosen = layer;
        // Copied, because the next ScoreSpillProducer call clears `consumers`.
        chosen_consumers = consumers;
      }
    }
    if (chosen == nullptr) break;
    KORVEX_VLOG(3) << absl::StrFormat("Spilling '%s' (distance %d)",
                                      chosen->name(), best);
    std::unique_ptr<LayerGraph> spilled =
        InsertSpillAndFetches(*graph, *chosen, chosen_consumers, model::DRAM);
    // The layer pointers gathered in this round refer to the graph replaced here, so the next
    // round must collect them anew.
    KORVEX_ASSIGN_OR_RETURN(graph, Optimize(*spilled));
    overflows = ExcludeOverflowsOfLayers(Replan(*graph), excluded);
  }
  return graph;
}

}  // namespace korvex
