/*
 * Greedily orders a graph's layers, favouring those that free more output bytes than they take.
 * Schedule fills owners_, which OwnerBytes reads, and BuildSchedule then either keeps model order,
 * when there is a block entrance, or works from a ready list: schedule a layer, add the consumers
 * it completes, pick the next by gain. scheduled_, positions_ and ready_ with its twin ready_set_
 * are shared by these steps. Layers are only added to scheduled_ during a run, which lets the
 * chain tables keep their answers. PrepareForwardWalks has to follow the filling of positions_ and
 * precede the first pick.
 */
#include "memory/layer_scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "model/build/layer_loops.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Byte counts and gains are 64-bit: a layer's output alone can pass 2^31
// bytes.
constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();

bool IsSourceLike(const Layer& layer) {
  return layer.IsSourceKind() || layer.kind() == k::kFetch;
}

// For each consumer in order: itself when it joins several inputs, else
// the join layers further down its single-input chain.
std::vector<const Layer*> CollectJoinLayers(const Layer& layer) {
  std::vector<const Layer*> joins;
  // Joins are not entered here, so one reached along two chains is listed twice, which does not
  // change the answer of IsPrematureSource. The set keeps a loop of single-input layers from being
  // walked forever.
  absl::flat_hash_set<const Layer*> seen;
  // Consumers still to look at, the next one at the back.
  std::vector<const Layer*> pending(layer.outputs().rbegin(),
                                    layer.outputs().rend());
  while (!pending.empty()) {
    const Layer* consumer = pending.back();
    pending.pop_back();
    if (consumer->inputs().size() > 1) {
      joins.push_back(consumer);
      continue;
    }
    if (!seen.insert(consumer).second) continue;
    pending.insert(pending.end(), consumer->outputs().rbegin(),
                   consumer->outputs().rend());
  }
  return joins;
}

template <typename Map>
typename Map::mapped_type Lookup(const Map& map, const Layer* layer) {
  auto it = map.find(layer);
  if (it == map.end()) Fatal("scheduler: no value for " + layer->name());
  return it->second;
}

}  // namespace

std::vector<Layer*> LayerScheduler::Schedule(const LayerGraph& graph) {
  owners_ =
      FindLoopCarriedLayers(std::nullopt, partition_method_b_, graph.layers());
  BuildSchedule(graph);
  // The next call has to start with nothing scheduled and an empty order_, which ScheduleFromReady
  // tests before it takes the first source.
  scheduled_.clear();
  return std::exchange(order_, {});
}

void LayerScheduler::BuildSchedule(const LayerGraph& graph) {
  // Gains of an earlier graph's layers must not be read for this one's.
  gain_cache_.clear();
  join_layers_.clear();
  unscheduled_readers_.clear();
  holders_.clear();
  // These heights give movement layers such as slices and fetches no weight and serve to order the
  // sources; `fallback` below counts them too and decides when no gain picks a layer.
  LayerHeights heights{true, {}};
  ComputeLayerHeights(graph, &heights);
  LayerDominators dominators;
  ComputeLayerDominators(graph, &dominators);
  LayerSetMap post_dominators;
  ComputeLayerPostDominators(graph, &post_dominators);
  const std::vector<Layer*> layers = ModelOrderTraversal().Traverse(graph);
  const bool control_flow = std::any_of(
      layers.begin(), layers.end(),
      [](const Layer* layer) { return layer->kind() == k::kBlockEntrance; });
  for (size_t i = 0; i < layers.size(); ++i) {
    positions_[layers[i]] = static_cast<int32_t>(i);
    if (control_flow) AppendToOrder(layers[i]);
  }
  PrepareForwardWalks(layers);
  if (!control_flow) {
    std::vector<Layer*> sources = graph.SourceLayers();
    OrderSourceLayers(heights, dominators, sources, 0, sources.size());
    ready_ = sources;
    ready_set_.clear();
    ready_set_.insert(ready_.begin(), ready_.end());
    LayerHeights fallback;
    ComputeLayerHeights(graph, &fallback);
    ScheduleFromReady(fallback, post_dominators);
  }
  if (graph.loop_layer_count() > 0) order_ = CollectLoopLayers(order_);
}

// holders_ has one entry per read, so a layer that reads an input twice lowers that input's count
// by two, as IsLastReader counted it.
void LayerScheduler::AppendToOrder(Layer* layer) {
  order_.push_back(layer);
  scheduled_.insert(layer);
  const auto holders = holders_.find(layer);
  if (holders == holders_.end()) return;
  for (const Layer* input : holders->second) --unscheduled_readers_[input];
}

// Whether `input` has no unscheduled reader besides `layer`. With shortcuts, the first question
// counts the unscheduled readers and registers them in holders_, from which AppendToOrder keeps
// the count current.
bool LayerScheduler::IsLastReader(const Layer& layer,
                                  const Layer& input) const {
  if (!walk_shortcuts_) {
    return std::all_of(input.outputs().begin(), input.outputs().end(),
                       [&](const Layer* reader) {
                         return reader == &layer || scheduled_.contains(reader);
                       });
  }
  auto [count, inserted] = unscheduled_readers_.try_emplace(&input, 0);
  if (inserted) {
    for (const Layer* reader : input.outputs()) {
      holders_[reader].push_back(&input);
      if (!scheduled_.contains(reader)) ++count->second;
    }
  }
  // With three unscheduled entries, two of them this layer's, 3 - 2 = 1 other reader is left and
  // the answer is no. A scheduled layer's entries have already left the count.
  int64_t others = count->second;
  if (!scheduled_.contains(&layer)) {
    // The entries of the layer itself among the input's readers.
    const auto holders = holders_.find(&layer);
    if (holders != holders_.end()) {
      others -=
          std::count(holders->second.begin(), holders->second.end(), &input);
    }
  }
  return others == 0;
}

bool LayerScheduler::InReady(const Layer* layer) const {
  return ready_set_.contains(layer);
}

// Model order decides: an input at position 4 with a consumer at 2 is a back edge, as 2 < 4.
// IsSatisfied counts such an input as present, or a loop would wait for its own result.
bool LayerScheduler::IsBackEdge(const Layer& input,
                                const Layer& consumer) const {
  return Lookup(positions_, &consumer) < Lookup(positions_, &input);
}

bool LayerScheduler::IsSatisfied(const Layer& input,
                                 const Layer& consumer) const {
  return scheduled_.contains(&input) || IsBackEdge(input, consumer);
}

// The front source is taken without comparing gains. Then PickByGain may keep a suggestion even at
// a loss, PickBestGain accepts a loss but no premature source, and height decides when all ready
// layers are premature. One of them always finds a layer while the list is not empty.
void LayerScheduler::ScheduleFromReady(const LayerHeights& fallback,
                                       const LayerSetMap& post_dominators) {
  Layer* suggestion = nullptr;
  if (order_.empty() && !ready_.empty()) {
    suggestion = ScheduleLayer(ready_.front(), post_dominators);
  }
  while (!ready_.empty()) {
    Layer* next = PickByGain(suggestion);
    if (next == nullptr) next = PickBestGain();
    if (next == nullptr) {
      int64_t best = kLeast;
      for (Layer* layer : ready_) {
        const int32_t height =
            Lookup(fallback.heights, const_cast<Layer*>(layer));
        if (next == nullptr || height > best) {
          best = height;
          next = layer;
        }
      }
    }
    suggestion = ScheduleLayer(next, post_dominators);
  }
}

Layer* LayerScheduler::ScheduleLayer(Layer* layer,
                                     const LayerSetMap& post_dominators) {
  // UpdateReady needs the layer in scheduled_ to find its consumers satisfied. The layer leaves
  // ready_ only afterwards, so UpdateReady skips it as a candidate. Erasing keeps the others in
  // order, and that order breaks ties.
  AppendToOrder(layer);
  Layer* suggestion = UpdateReady(layer, post_dominators);
  auto it = std::find(ready_.begin(), ready_.end(), layer);
  KORVEX_CHECK(it != ready_.end());
  ready_.erase(it);
  ready_set_.erase(layer);
  return suggestion;
}

// Adds the consumers that `layer` completes to the ready list and suggests what to run next: the
// completed consumer, fetches aside, with the least UnlockedBytes, else a ready layer that leads
// to a blocked consumer, else null.
Layer* LayerScheduler::UpdateReady(Layer* layer,
                                   const LayerSetMap& post_dominators) {
  absl::flat_hash_set<const Layer*> blocked;
  Layer* chosen = nullptr;
  int64_t least = kMost;
  for (Layer* consumer : layer->outputs()) {
    if (InReady(consumer) || scheduled_.contains(consumer)) continue;
    const bool satisfied = std::all_of(
        consumer->inputs().begin(), consumer->inputs().end(),
        [&](const Layer* input) { return IsSatisfied(*input, *consumer); });
    if (!satisfied) {
      blocked.insert(consumer);
      continue;
    }
    if (consumer->kind() != k::kFetch) {
      const int64_t unlocked = UnlockedBytes(*consumer);
      if (unlocked < least) {
        least = unlocked;
        chosen = consumer;
      }
    }
    ready_.push_back(consumer);
    ready_set_.insert(consumer);
  }
  // Scheduling one reader can make another the last. If A and B alone share a 400-byte input, B's
  // freed bytes rise by 400 once A is placed, so the siblings' cached gains are dropped.
  for (const Layer* input : layer->inputs()) {
    for (const Layer* sibling : input->outputs()) gain_cache_.erase(sibling);
  }
  if (chosen != nullptr) return chosen;
  int64_t best = kLeast;
  for (Layer* candidate : ready_) {
    if (candidate == layer) continue;
    if (!post_dominators.Has(candidate)) {
      Fatal("scheduler: no post-dominators for " + candidate->name());
    }
    // A blocked consumer among the candidate's post-dominators lies on every path from it to a
    // sink, so running the candidate works towards it. The largest set wins, the earliest in
    // ready_ on a tie.
    const bool leads_to_blocked = std::any_of(
        blocked.begin(), blocked.end(),
        [&](const Layer* p) { return post_dominators.Contains(candidate, p); });
    if (!leads_to_blocked) continue;
    const int64_t size = post_dominators.Size(candidate);
    if (size > best) {
      best = size;
      chosen = candidate;
    }
  }
  return chosen;
}

// A suggestion with gain -50 yields to a candidate with 0 but not to one with -10. It is not
// itself tested for being premature, so a source that feeds a join can get through here.
Layer* LayerScheduler::PickByGain(Layer* suggestion) {
  int64_t gain = suggestion != nullptr ? CachedGain(suggestion) : kLeast;
  // The gain first: it rules out most candidates at less cost.
  for (Layer* candidate : ready_) {
    const int64_t candidate_gain = CachedGain(candidate);
    if (candidate_gain > gain && candidate_gain >= 0 &&
        !IsPrematureSource(*candidate)) {
      suggestion = candidate;
      gain = candidate_gain;
    }
  }
  return suggestion;
}

// Needs PickByGain to have run first, since that caches a gain for each ready layer and Lookup is
// fatal without one. Null means that all of them are premature.
Layer* LayerScheduler::PickBestGain() {
  Layer* best = nullptr;
  int64_t best_gain = kLeast;
  for (Layer* candidate : ready_) {
    const int64_t gain = Lookup(gain_cache_, candidate);
    if (best != nullptr && gain <= best_gain) continue;
    if (IsPrematureSource(*candidate)) continue;
    best = candidate;
    best_gain = gain;
  }
  return best;
}

int64_t LayerScheduler::CachedGain(Layer* layer) {
  auto [it, inserted] = gain_cache_.try_emplace(layer, 0);
  if (inserted) it->second = Gain(*layer);
  return it->second;
}

int64_t LayerScheduler::OwnerBytes(const Layer& layer) const {
  if (layer.kind() == k::kSpill) return 0;
  auto it = owners_.find(&layer);
  if (it == owners_.end()) Fatal("scheduler: no owner for " + layer.name());
  const Layer& owner = *it->second;
  const model::Region& region = owner.output_region();
  // The 64-bit factor comes first so that the whole product is 64-bit: 2 bytes times 1024 * 1024 *
  // 2048 elements is 4294967296.
  return int64_t{LayerOutputElementBytes(owner)} * model::RangeSize(region.y) *
         model::RangeSize(region.x) * model::RangeSize(region.z);
}

// Bytes freed by running the layer, less the buffer left at the end of its chain. The last reader
// of inputs of 600 and 400 bytes with a 300-byte chain end gains 600 + 400 - 300 = 700, or 1000 if
// that end allocates nothing.
int64_t LayerScheduler::Gain(const Layer& layer) const {
  int64_t freed = 0;
  for (const Layer* input : layer.inputs()) {
    if (IsLastReader(layer, *input)) freed += OwnerBytes(*input);
  }
  const Layer& end = ChainEnd(layer);
  return AllocatesBuffer(end) ? freed - OwnerBytes(end) : freed;
}

void LayerScheduler::PrepareForwardWalks(const std::vector<Layer*>& layers) {
  layers_ = layers;
  const int32_t count = static_cast<int32_t>(layers.size());
  // The position of a layer of this graph; -1 for any other.
  auto position = [&](const Layer* layer) {
    const auto found = positions_.find(layer);
    // positions_ is not cleared between graphs, so an entry may be left from an earlier one: its
    // index is checked against the count before the layer at that index is compared.
    if (found == positions_.end() || found->second >= count ||
        layers[found->second] != layer) {
      return -1;
    }
    return found->second;
  };
  // Forward walks need each reader strictly later than its input and no link out of the graph. A
  // single back edge turns them off, and ChainEnd then relies on its visited set to stop.
  forward_walks_ = walk_shortcuts_;
  for (int32_t i = 0; i < count && forward_walks_; ++i) {
    for (const Layer* reader : layers[i]->outputs()) {
      if (position(reader) <= i) forward_walks_ = false;
    }
    for (const Layer* input : layers[i]->inputs()) {
      if (position(input) < 0) forward_walks_ = false;
    }
  }
  chain_next_.clear();
  satisfied_prefix_.clear();
  sole_reader_.clear();
  run_last_.clear();
  join_below_.clear();
  if (!forward_walks_) return;
  chain_next_.resize(count);
  satisfied_prefix_.assign(count, 0);
  sole_reader_.assign(count, false);
  run_last_.assign(count, -1);
  // Readers come later in model order: one backward sweep.
  join_below_.assign(count, false);
  for (int32_t i = count - 1; i >= 0; --i) {
    for (const Layer* reader : layers[i]->outputs()) {
      if (reader->inputs().size() > 1 || join_below_[PositionOf(*reader)]) {
        join_below_[i] = true;
        break;
      }
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    chain_next_[i] = i;
    const std::vector<Layer*>& readers = layers[i]->outputs();
    if (readers.empty()) continue;
    const Layer* reader = readers.front();
    // Holds when every output entry names the same reader and that reader reads nothing else, so
    // no other path leads to it.
    sole_reader_[i] =
        std::all_of(readers.begin(), readers.end(),
                    [&](const Layer* r) { return r == reader; }) &&
        std::all_of(reader->inputs().begin(), reader->inputs().end(),
                    [&](const Layer* input) { return input == layers[i]; });
  }
}

int32_t LayerScheduler::PositionOf(const Layer& layer) const {
  return Lookup(positions_, &layer);
}

// Whether scheduling `x` now would leave all its readers satisfied; trivially so without readers.
bool LayerScheduler::Unlocks(const Layer& x) const {
  if (scheduled_.contains(&x)) return false;
  for (const Layer* reader : x.outputs()) {
    for (const Layer* other : reader->inputs()) {
      if (other != &x && !IsSatisfied(*other, *reader)) return false;
    }
  }
  return true;
}

// Returns the last layer whose flag is set, not the reader after it. In a -> b -> c -> d where d
// also reads e, a and b are flagged, so a yields b and UnlockedBytes goes on to c as usual.
// Answers rest on links alone and hold for the whole run.
const Layer& LayerScheduler::LastOfSoleReaderRun(const Layer& layer) const {
  const int32_t start = PositionOf(layer);
  if (!sole_reader_[start]) return layer;
  // Down the run to its last layer or to one already answered, then the
  // answer for every layer passed.
  std::vector<int32_t> passed;
  int32_t current = start;
  while (run_last_[current] < 0) {
    passed.push_back(current);
    const int32_t next = PositionOf(*layers_[current]->outputs().front());
    if (!sole_reader_[next]) break;
    current = next;
  }
  const int32_t last = run_last_[current] >= 0 ? run_last_[current] : current;
  for (int32_t k : passed) run_last_[k] = last;
  return *layers_[last];
}

// An allowed step stays allowed, as satisfied inputs stay satisfied and sizes are fixed, so
// ForwardChainEnd records it for good. A refusal is not recorded, because a later layer may lift
// it.
bool LayerScheduler::ChainStepAllowed(const Layer& from,
                                      const Layer& to) const {
  // Inputs only become satisfied, so the leading ones seen satisfied are
  // not asked again: a join of thousands of inputs, stepped to from each of
  // them, costs what its unsatisfied inputs cost.
  const std::vector<Layer*>& inputs = to.inputs();
  int32_t& prefix = satisfied_prefix_[PositionOf(to)];
  while (prefix < static_cast<int32_t>(inputs.size()) &&
         IsSatisfied(*inputs[prefix], to)) {
    ++prefix;
  }
  for (size_t i = prefix; i < inputs.size(); ++i) {
    if (inputs[i] != &from && !IsSatisfied(*inputs[i], to)) return false;
  }
  // The size rule has to match the one in ChainEnd, or gains would depend on whether forward walks
  // are on.
  return OwnerBytes(from) >= OwnerBytes(to);
}

const Layer& LayerScheduler::ForwardChainEnd(const Layer& layer) const {
  // As ChainEnd, with every step already taken by an earlier walk followed
  // at once (and the path shortened for the next walk).
  int32_t current = PositionOf(layer);
  while (true) {
    int32_t end = current;
    while (chain_next_[end] != end) end = chain_next_[end];
    // Shortens the path: 3 -> 5 -> 9 becomes 3 -> 9, while 5 -> 9 stays.
    while (chain_next_[current] != end) {
      current = std::exchange(chain_next_[current], end);
    }
    const Layer& at = *layers_[end];
    if (at.outputs().size() != 1) return at;
    const Layer& next = *at.outputs().front();
    if (!ChainStepAllowed(at, next)) return at;
    current = chain_next_[end] = PositionOf(next);
  }
}

// Sums the bytes at the edge of what the layer opens up: the walk goes through layers that unlock
// and adds those that do not. With one reader of 100 bytes that does not unlock and another that
// unlocks but has no readers, the result is 100 + 0.
int64_t LayerScheduler::UnlockedBytes(const Layer& layer) const {
  // A post-order walk on its own stack; a layer met a second time in the
  // same evaluation adds nothing, so back edges cannot make it endless.
  // With forward walks, a run of layers whose readers are one layer that
  // reads nothing else is passed in one step: each of them unlocks (it is
  // downstream of the unscheduled start) and adds exactly what the next
  // one adds, and having no other way in they never need the visited set.
  struct Frame {
    const Layer* layer;
    size_t next = 0;
    int64_t sum = 0;
  };
  auto frame_of = [this](const Layer& x) {
    return forward_walks_ ? &LastOfSoleReaderRun(x) : &x;
  };
  absl::flat_hash_set<const Layer*> visited = {&layer};
  if (!Unlocks(layer)) return OwnerBytes(layer);
  std::vector<Frame> stack = {Frame{frame_of(layer)}};
  int64_t result = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const std::vector<Layer*>& readers = frame.layer->outputs();
    if (frame.next < readers.size()) {
      const Layer* reader = readers[frame.next++];
      if (!visited.insert(reader).second) continue;
      if (!Unlocks(*reader)) {
        frame.sum += OwnerBytes(*reader);
        continue;
      }
      // The push may move the stack's storage and invalidate `frame`, so `next` was advanced
      // beforehand and the loop fetches the top anew.
      stack.push_back(Frame{frame_of(*reader)});
      continue;
    }
    const int64_t sum = frame.sum;
    stack.pop_back();
    if (stack.empty()) {
      result = sum;
    } else {
      stack.back().sum += sum;
    }
  }
  return result;
}

// Follows a sole reader while its other inputs are satisfied and the output does not grow, so each
// buffer gives way to one no larger. Sizes 300 -> 200 -> 500 end at the 200.
const Layer& LayerScheduler::ChainEnd(const Layer& layer) const {
  if (forward_walks_) return ForwardChainEnd(layer);
  absl::flat_hash_set<const Layer*> visited;
  const Layer* current = &layer;
  while (visited.insert(current).second) {
    if (current->outputs().size() != 1) return *current;
    const Layer& next = *current->outputs().front();
    for (const Layer* other : next.inputs()) {
      if (other != current && !IsSatisfied(*other, next)) return *current;
    }
    if (OwnerBytes(*current) < OwnerBytes(next)) return *current;
    current = &next;
  }
  return *current;
}

// Whether Gain charges the chain's end for a buffer. Inputs of a mode 1 concatenation that have no
// other reader are charged only until one of its inputs is scheduled.
bool LayerScheduler::AllocatesBuffer(const Layer& layer) const {
  if (layer.outputs().empty()) return false;
  if (layer.outputs().size() > 1) return true;
  const Layer& consumer = *layer.outputs().front();
  if (consumer.kind() != k::kConcatenation ||
      consumer.layer_proto().concatenation().mode() != 1) {
    return true;
  }
  for (const Layer* input : consumer.inputs()) {
    if (scheduled_.contains(input)) return false;
  }
  return true;
}

// Holds back a source or fetch that leads to a join with inputs outstanding; other kinds are never
// premature.
bool LayerScheduler::IsPrematureSource(const Layer& layer) const {
  if (!IsSourceLike(layer)) return false;
  // The input of a join on the chain down from the unscheduled layer is
  // itself unscheduled.
  if (forward_walks_ && !scheduled_.contains(&layer)) {
    return join_below_[PositionOf(layer)];
  }
  auto [joins, inserted] = join_layers_.try_emplace(&layer);
  if (inserted) joins->second = CollectJoinLayers(layer);
  for (const Layer* join : joins->second) {
    for (const Layer* input : join->inputs()) {
      // A join that reads its own output does not wait for itself.
      if (input == join) continue;
      if (!scheduled_.contains(input) ||
          (IsSourceLike(*input) && !InReady(input))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace korvex
