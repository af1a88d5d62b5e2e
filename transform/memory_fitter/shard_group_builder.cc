/*
 * Grows a set of layers around an overflowing target so that they are sharded together, with the
 * borders of the set placed where little data crosses them. Build seeds the group with the chain
 * around the target, then repeats its merging and expanding steps until a round reports no change.
 * Most steps rest on two walks, FindChainStart and FindChainEnd, which choose a cut by comparing
 * sizes in bytes; AddPathUp and AddChain then add the layers up to that cut. The walks and steps
 * share the group, the overflow records and the partner map that Build sets, so they depend on it
 * having run first.
 */
#include "transform/memory_fitter/shard_group_builder.h"

#include <algorithm>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/memory_fitter/fitter_rewrites.h"
#include "transform/sharding/group_boundaries.h"

namespace korvex {
namespace {

namespace k = layer_kind;

bool HasOneInput(const Layer& layer) { return layer.inputs().size() == 1; }
bool HasOneConsumer(const Layer& layer) { return layer.outputs().size() == 1; }

// The SPILL a FETCH reads, and the layer that SPILL stores.
const Layer& SpilledProducer(const Layer& fetch) {
  KORVEX_CHECK(HasOneInput(fetch));
  const Layer& spill = *fetch.inputs()[0];
  // The graph must keep the exact shape producer, SPILL, FETCH with one input at each link; any
  // other shape fails the check. Callers therefore test for the FETCH kind first.
  KORVEX_CHECK(spill.kind() == k::kSpill && HasOneInput(spill));
  return *spill.inputs()[0];
}

}  // namespace

// The config is kept as a pointer and must outlive the builder. The memory size is that of one
// tile: AddLargeOutputConsumers multiplies it by the tile rows and columns.
ShardGroupBuilder::ShardGroupBuilder(const ChipConfig* config,
                                     int32_t memory_bytes)
    : config_(CheckNotNull(config, "config")),
      memory_bytes_(memory_bytes),
      row_bytes_(config->tile_config().narrow_memory_row_bytes()) {}

bool ShardGroupBuilder::Member(const Layer* layer) const {
  return std::find(group_.begin(), group_.end(), layer) != group_.end();
}

// The result tells whether the group grew. The expanding steps pass it up to Build, whose loop
// runs another round on it, so a layer already present must give false.
bool ShardGroupBuilder::Append(const Layer* layer) {
  if (Member(layer)) return false;
  KORVEX_VLOG(9) << "Adding '" << layer->name() << "' to the shard group";
  group_.push_back(layer);
  return true;
}

// Records are matched by layer address, so they must come from the same graph as the target.
bool ShardGroupBuilder::HasRecord(const Layer* layer) const {
  return std::any_of(overflows_->begin(), overflows_->end(),
                     [&](const MemoryTotals& r) { return r.layer == layer; });
}

int32_t ShardGroupBuilder::OutputBytes(const Layer& layer) const {
  return LayerOutputBytes(layer, row_bytes_);
}

// An input listed twice counts twice, and a layer without inputs gives 0, which makes a graph
// input free wherever the walks weigh what a cut must read.
int32_t ShardGroupBuilder::InputBytes(const Layer& layer) const {
  int32_t bytes = 0;
  for (const Layer* input : layer.inputs()) bytes += OutputBytes(*input);
  return bytes;
}

const Layer& ShardGroupBuilder::Partner(const Layer& layer) const {
  const auto it = loop_carried_->find(&layer);
  // Each layer asked about needs an entry in the map given to Build; a missing one stops the
  // program here.
  KORVEX_CHECK(it != loop_carried_->end());
  return *it->second;
}

// Leaves out an input whose partner is this very layer. FindChainStart uses this sum for vector
// layers, so the loop-carried value does not count as data crossing the cut.
int32_t ShardGroupBuilder::VectorInputBytes(const Layer& layer) const {
  int32_t bytes = 0;
  for (const Layer* input : layer.inputs()) {
    if (&Partner(*input) != &layer) bytes += OutputBytes(*input);
  }
  return bytes;
}

// The walks stop before a layer with a single row or column of output, since such an extent cannot
// be divided among a grid's shards.
bool ShardGroupBuilder::Thin(const Layer& layer) const {
  const model::Region& region = layer.output_region();
  return model::RangeSize(region.y) == 1 || model::RangeSize(region.x) == 1;
}

// Climbs single inputs to the highest layer worth starting the group at. If the inputs going up
// give output 100 from input 60, then 60 from 60, then 60 from 80, the first moves the start, the
// second leaves it there and the third ends the walk, so the first is returned. Without a better
// place the layer itself comes back.
const Layer* ShardGroupBuilder::FindChainStart(const Layer& layer) const {
  const Layer* start = &layer;
  if (HasOneInput(layer)) {
    const Layer* s = layer.inputs()[0];
    while (true) {
      if (Thin(*s)) break;
      if (s->kind() == k::kInput) {
        start = s;
        break;
      }
      const int32_t b =
          s->kind() == k::kVector ? VectorInputBytes(*s) : InputBytes(*s);
      const int32_t c = OutputBytes(*s);
      // This layer shrinks its data, so a cut above it would read more than a cut below it.
      if (c < b) break;
      // Equal sizes do not move the start, but the walk goes on in case a smaller input lies
      // higher. The exception is a layer with several consumers whose input is as large as the
      // original layer's.
      if (b < c || (b == InputBytes(layer) && s->outputs().size() > 1)) {
        start = s;
      }
      if (!HasOneInput(*s)) break;
      s = s->inputs()[0];
    }
  }
  // A group must not begin between a FETCH and its SPILL, so the SPILL becomes the start and
  // AddPathUp takes in both.
  if (start->kind() == k::kFetch) {
    KORVEX_CHECK(HasOneInput(*start));
    return start->inputs()[0];
  }
  return start;
}

// Walks down single consumers to the layer with the smallest output before the data grows again.
// Outputs of 100, 40, 40 and 60 give the first 40: the second is no gain and the 60 ends the walk.
// The result is null only when the starting layer is itself thin, and callers must test for that.
const Layer* ShardGroupBuilder::FindChainEnd(const Layer& layer) const {
  if (Thin(layer)) return nullptr;
  const Layer* best = &layer;
  const Layer* current = &layer;
  int equal_steps = 0;
  while (HasOneConsumer(*current)) {
    const Layer* next = current->outputs()[0];
    if (Thin(*next)) break;
    const int32_t a = OutputBytes(*current);
    const int32_t b = OutputBytes(*next);
    if (a < b) {
      current = best;
      break;
    }
    // An equal step also counts as progress when the current layer's inputs are smaller than its
    // output, which moves the end past a layer that has just grown the data.
    if (b < a || (a == b && InputBytes(*current) < a)) best = next;
    if (a == b) {
      // Ten equal steps in a row are allowed and the eleventh ends the walk; a shrinking step
      // starts the count afresh.
      if (equal_steps > 9) {
        current = best;
        break;
      }
      ++equal_steps;
    } else {
      equal_steps = 0;
    }
    current = next;
    if (!HasOneConsumer(*next)) break;
  }
  // A walk that reached the graph's output returns it even if an earlier layer was as small, as
  // nothing has to be read beyond it.
  return current->kind() == k::kOutput ? current : best;
}

// The end must lie on the single-input path above the start, or the check fails. The starting
// layer is appended even when both are the same, which is how the target enters the group.
bool ShardGroupBuilder::AddPathUp(const Layer& from, const Layer& to) {
  bool added = false;
  const Layer* layer = &from;
  while (true) {
    added |= Append(layer);
    if (layer == &to) return added;
    KORVEX_CHECK(HasOneInput(*layer));
    layer = layer->inputs()[0];
  }
}

// Follows the first consumer at each step, which is the right path only for an end found by
// FindChainEnd from the same layer, where each layer before the end has one consumer.
bool ShardGroupBuilder::AddChain(const Layer& from, const Layer& to) {
  bool added = false;
  const Layer* layer = &from;
  while (true) {
    added |= Append(layer);
    if (layer == &to) break;
    KORVEX_CHECK(!layer->outputs().empty());
    layer = layer->outputs()[0];
  }
  // A SPILL at the end brings in all its FETCH readers, so that the stored tensor and its readers
  // are cut the same way.
  if (to.kind() == k::kSpill) {
    for (const Layer* fetch : to.outputs()) added |= Append(fetch);
  }
  return added;
}

bool ShardGroupBuilder::ExpandUpstream(const Layer& layer) {
  const Layer* start = FindChainStart(layer);
  bool added = AddPathUp(layer, *start);
  const Layer* p = start;
  // Unlike FindChainStart, this climb does not ask for a gain: it passes equal layers too, looking
  // for a join of several inputs above the start.
  while (HasOneInput(*p)) {
    const Layer* r = p->inputs()[0];
    if (r->kind() == k::kInput) {
      p = r;
      break;
    }
    if (Thin(*r) || OutputBytes(*r) < InputBytes(*r)) break;
    p = r;
  }
  if (p->inputs().size() > 1) {
    int32_t total = 0;
    for (const Layer* q : p->inputs()) total += InputBytes(*FindChainStart(*q));
    // Joining pays when the branches together read less at their starts than the join does. Two
    // inputs of 50 bytes whose chains start from 20 bytes each give 40 against 100, so the path to
    // the join and both branches are added.
    if (total < InputBytes(*p)) {
      added |= AddPathUp(*start, *p);
      for (const Layer* q : p->inputs()) added |= ExpandUpstream(*q);
    }
  }
  return added;
}

// Joins an overflowing layer to the group when it reads a border layer directly or from a SPILL of
// one. It returns after the first merge that adds something, because the borders were computed
// before the group grew.
bool ShardGroupBuilder::AbsorbDownstream(const Layer& layer,
                                         const ShardGroup& borders) {
  for (const Layer* border : borders) {
    for (const Layer* consumer : border->outputs()) {
      const bool direct = consumer == &layer;
      const auto& readers = consumer->outputs();
      const bool spilled =
          consumer->kind() == k::kSpill &&
          std::find(readers.begin(), readers.end(), &layer) != readers.end();
      if (!direct && !spilled) continue;
      const Layer* end = FindChainEnd(layer);
      if (end == nullptr || !AddChain(layer, *end)) continue;
      // The tensor between the two parts lives in the SPILL, so it and its other readers have to
      // join as well, or the group would have a gap.
      if (spilled) {
        Append(consumer);
        for (const Layer* fetch : consumer->outputs()) Append(fetch);
      }
      return true;
    }
  }
  return false;
}

bool ShardGroupBuilder::ExpandMultiInputs(const ShardGroup& borders) {
  for (const Layer* layer : borders) {
    if (layer->inputs().size() <= 1) continue;
    absl::flat_hash_set<const Layer*> seen;
    int32_t h = 0;
    for (const Layer* input : layer->inputs()) {
      // Inputs already in the group cost nothing more, and a repeated one is charged once, while
      // the layer's own sum below counts all of them.
      if (Member(input) || !seen.insert(input).second) continue;
      h += InputBytes(*FindChainStart(*input));
    }
    if (h >= InputBytes(*layer)) continue;
    bool added = false;
    for (const Layer* input : layer->inputs()) added |= ExpandUpstream(*input);
    // The list of borders is out of date once the group has grown; Build calls again with a new
    // one.
    if (added) return true;
  }
  return false;
}

// Estimates the bytes that would leave the group if it took in each branch below this layer.
// Branches that end in the graph's output, a SPILL or a member add nothing. Where a branch forks
// again, the smaller of cutting at the fork or below its branches is taken.
int32_t ShardGroupBuilder::DownstreamBytes(const Layer& layer) const {
  int32_t bytes = 0;
  for (const Layer* consumer : layer.outputs()) {
    const Layer* end = FindChainEnd(*consumer);
    if (end == nullptr || end->outputs().empty()) continue;
    if (end->outputs().size() > 1) {
      bytes += std::min(OutputBytes(*end), DownstreamBytes(*end));
    } else if (end->kind() != k::kSpill && !Member(end)) {
      bytes += OutputBytes(*end);
    }
  }
  return bytes;
}

bool ShardGroupBuilder::ExpandMultiPaths(const ShardGroup& borders) {
  for (const Layer* layer : borders) {
    if (layer->outputs().size() <= 1) continue;
    // With an output of 100 bytes and branches that end at 30 and 20, cutting below them moves 50
    // bytes instead of 100, so the branches are added.
    if (DownstreamBytes(*layer) >= OutputBytes(*layer)) continue;
    bool added = false;
    for (const Layer* consumer : layer->outputs()) {
      if (consumer->kind() == k::kSlice) continue;
      const Layer* end = FindChainEnd(*consumer);
      if (end != nullptr) added |= AddChain(*consumer, *end);
    }
    if (added) return true;
  }
  // Reached only when no fork paid off by size. Branches that run to a layer without consumers are
  // then added whatever their size, since they leave no border behind.
  for (const Layer* layer : borders) {
    if (layer->outputs().size() <= 1) continue;
    bool added = false;
    for (const Layer* consumer : layer->outputs()) {
      if (Member(consumer)) continue;
      const Layer* end = FindChainEnd(*consumer);
      if (end != nullptr && end->outputs().empty()) {
        added |= AddChain(*consumer, *end);
      }
    }
    if (added) return true;
  }
  return false;
}

// Adds a join once each of its inputs is a member or a FETCH of a tensor that a member produced.
// The growth is not reported to Build, so it does not start another round by itself, though later
// steps of the same round see it.
void ShardGroupBuilder::ExpandFetchJoins(const ShardGroup& borders) {
  for (const Layer* border : borders) {
    for (const Layer* consumer : border->outputs()) {
      if (consumer->inputs().size() < 2) continue;
      const bool joined = std::all_of(
          consumer->inputs().begin(), consumer->inputs().end(),
          [&](const Layer* input) {
            return Member(input) || (input->kind() == k::kFetch &&
                                     Member(&SpilledProducer(*input)));
          });
      if (!joined) continue;
      const Layer* end = FindChainEnd(*consumer);
      if (end != nullptr) AddChain(*consumer, *end);
    }
  }
}

bool ShardGroupBuilder::ExpandJoinedConsumers() {
  bool changed = false;
  for (const Layer* output : sharding::GroupSinkLayers(group_)) {
    const int32_t nb = OutputBytes(*output);
    for (const Layer* consumer : output->outputs()) {
      if (consumer->inputs().size() <= 1) continue;
      int32_t sum = 0;
      bool skip = false;
      for (const Layer* input : consumer->inputs()) {
        if (Member(input)) continue;
        // An input from outside is accepted only if it overflows too; a single one without a
        // record rules the consumer out.
        if (!HasRecord(input)) {
          skip = true;
          break;
        }
        sum += InputBytes(*FindChainStart(*input));
      }
      if (skip) continue;
      const Layer* end = FindChainEnd(*consumer);
      if (end == nullptr || OutputBytes(*end) + sum < nb) continue;
      AddChain(*consumer, *end);
      changed = true;
      for (const Layer* input : consumer->inputs()) {
        if (!Member(input)) ExpandUpstream(*input);
      }
    }
  }
  return changed;
}

bool ShardGroupBuilder::ExpandZConcatenations() {
  bool changed = false;
  for (const Layer* output : sharding::GroupSinkLayers(group_)) {
    // The overflow record belongs to the layer that made the tensor, so FETCH and SPILL pairs are
    // walked back to it, through several pairs if need be.
    const Layer* source = output;
    while (source->kind() == k::kFetch) source = &SpilledProducer(*source);
    if (!HasRecord(source)) continue;
    for (const Layer* consumer : output->outputs()) {
      if (&Partner(*consumer) != &Partner(*output)) continue;
      if (consumer->kind() != k::kConcatenation ||
          consumer->layer_proto().concatenation().mode() !=
              model::ConcatenationLayerParameters::Z) {
        continue;
      }
      const Layer* end = FindChainEnd(*consumer);
      if (end == nullptr) continue;
      AddChain(*consumer, *end);
      changed = true;
    }
  }
  return changed;
}

// Recognizes the last missing branch between a fork and a join whose other branches are members.
// If a fork feeds three rescaling layers that meet in one join and two are members, the third
// qualifies; with two missing, neither does.
bool ShardGroupBuilder::IsRescalingBridge(const Layer& layer) const {
  if (layer.kind() != k::kRescaling || !HasOneConsumer(layer)) return false;
  for (const auto* links : {&layer.inputs(), &layer.outputs()}) {
    for (const Layer* l : *links) {
      if (!Member(l)) return false;
    }
  }
  const Layer* fork = &layer;
  while (fork->kind() == k::kRescaling && HasOneInput(*fork)) {
    fork = fork->inputs()[0];
  }
  if (fork->outputs().size() <= 1) return false;
  const Layer* join = &layer;
  while (join->kind() == k::kRescaling && HasOneConsumer(*join)) {
    join = join->outputs()[0];
  }
  // The counts must agree so that the join has no input from elsewhere.
  if (join->inputs().size() != fork->outputs().size()) return false;
  for (const Layer* branch : fork->outputs()) {
    const Layer* at = branch;
    // The layer being tested is let through as if it were a member, since it is not in the group
    // yet. A fork that feeds the join directly passes without a step.
    while (at != join && at->kind() == k::kRescaling && HasOneConsumer(*at) &&
           (Member(at) || at == &layer)) {
      at = at->outputs()[0];
    }
    if (at != join) return false;
  }
  return true;
}

bool ShardGroupBuilder::AddRescalingBridges(const ShardGroup& borders) {
  bool added = false;
  for (const Layer* border : borders) {
    for (const Layer* input : border->inputs()) {
      if (!Member(input) && IsRescalingBridge(*input)) added |= Append(input);
    }
  }
  return added;
}

void ShardGroupBuilder::AddLargeOutputConsumers(const ShardGroup& borders) {
  const TileArrayConfig& tiles = config_->tile_config();
  // The cast comes first so that the whole product is computed in 64 bits: 100 by 100 tiles of
  // 500000 bytes already make 5000000000, beyond int32_t.
  const int64_t all_tiles = static_cast<int64_t>(tiles.tile_columns()) *
                            memory_bytes_ * tiles.tile_rows();
  KORVEX_CHECK(all_tiles % 2 == 0);
  for (const Layer* border : borders) {
    if (!HasOneConsumer(*border)) continue;
    if (OutputBytes(*border) > all_tiles / 2) {
      const Layer& consumer = *border->outputs()[0];
      // A chain from the consumer to itself adds just that layer, plus its FETCH readers when it
      // is a SPILL.
      AddChain(consumer, consumer);
    }
  }
}

bool ShardGroupBuilder::AddBroadcastInputs(const ShardGroup& borders) {
  bool added = false;
  for (const Layer* border : borders) {
    if (border->kind() != k::kVector) continue;
    for (const Layer* input : border->inputs()) {
      if (input->kind() != k::kBroadcast) continue;
      added |= Append(input);
      added |= ExpandUpstream(*input);
    }
  }
  return added;
}

std::string ShardGroupBuilder::GroupText() const {
  std::vector<std::string> names;
  for (const Layer* layer : group_) {
    names.push_back(absl::StrCat("'", layer->name(), "'"));
  }
  return absl::StrJoin(names, ", ");
}

ShardGroup ShardGroupBuilder::Build(const Layer& target,
                                    const std::vector<MemoryTotals>& overflows,
                                    const LayerOwners& loop_carried) {
  // Both arguments are held by pointer and must stay alive for the whole call. Clearing the group
  // lets one builder be used for several targets.
  overflows_ = &overflows;
  loop_carried_ = &loop_carried;
  group_.clear();
  for (const MemoryTotals& record : overflows) {
    KORVEX_VLOG(5) << MemoryTotalsToString(record);
  }
  // This puts the target in the group in every case, so the result is never empty even when the
  // target is thin and has no chain end.
  ExpandUpstream(target);
  if (const Layer* end = FindChainEnd(target); end != nullptr) {
    KORVEX_VLOG(7) << "Adding the chain from '" << target.name() << "' to '"
                   << end->name() << "'";
    AddChain(target, *end);
  }
  KORVEX_VLOG(3) << absl::StrFormat("After expanding input/outputs {%s}",
                                    GroupText());
  bool changed = true;
  // Each step can open a border that an earlier one could use, hence the rounds. The results are
  // gathered with |=, which runs every step, where a short-circuiting || would skip those after
  // the first success.
  while (changed) {
    changed = false;
    for (const MemoryTotals& record : overflows) {
      const Layer* d = record.layer;
      if (Member(d)) continue;
      const auto reads_d = [&](const Layer* layer) {
        const auto& inputs = layer->inputs();
        return std::find(inputs.begin(), inputs.end(), d) != inputs.end();
      };
      const ShardGroup sources = sharding::GroupSourceLayers(group_);
      if (std::any_of(sources.begin(), sources.end(), reads_d)) {
        changed |= ExpandUpstream(*d);
      }
      // The borders are computed again before each use, because the preceding call may have added
      // layers.
      const ShardGroup mixed_inputs =
          sharding::GroupLayersWithOutsideInputs(group_);
      if (std::any_of(mixed_inputs.begin(), mixed_inputs.end(), reads_d)) {
        changed |= ExpandUpstream(*d);
      }
      changed |= AbsorbDownstream(*d, sharding::GroupSinkLayers(group_));
      changed |= AbsorbDownstream(
          *d, sharding::GroupLayersWithOutsideConsumers(group_));
    }
    KORVEX_VLOG(7) << absl::StrFormat("After merging back-to-back {%s}",
                                      GroupText());
    changed |= ExpandMultiInputs(sharding::GroupSourceLayers(group_));
    changed |=
        ExpandMultiInputs(sharding::GroupLayersWithOutsideInputs(group_));
    changed |= ExpandMultiPaths(sharding::GroupSinkLayers(group_));
    changed |=
        ExpandMultiPaths(sharding::GroupLayersWithOutsideConsumers(group_));
    KORVEX_VLOG(7) << absl::StrFormat("After expanding multi-path {%s}",
                                      GroupText());
    ExpandFetchJoins(sharding::GroupSinkLayers(group_));
    ExpandFetchJoins(sharding::GroupLayersWithOutsideConsumers(group_));
    changed |= ExpandJoinedConsumers();
    KORVEX_VLOG(7) << absl::StrFormat("After expanding multi-inputs {%s}",
                                      GroupText());
    changed |= ExpandZConcatenations();
    KORVEX_VLOG(7) << absl::StrFormat("After expanding for concat z {%s}",
                                      GroupText());
    changed |= AddRescalingBridges(sharding::GroupSourceLayers(group_));
    changed |=
        AddRescalingBridges(sharding::GroupLayersWithOutsideInputs(group_));
    AddLargeOutputConsumers(sharding::GroupSinkLayers(group_));
    changed |= AddBroadcastInputs(sharding::GroupSourceLayers(group_));
    changed |=
        AddBroadcastInputs(sharding::GroupLayersWithOutsideInputs(group_));
    KORVEX_VLOG(7) << absl::StrFormat("After expanding for connection {%s}",
                                      GroupText());
  }
  KORVEX_VLOG(3) << absl::StrFormat("After expanding sharding {%s}",
                                    GroupText());
  return group_;
}

}  // namespace korvex
