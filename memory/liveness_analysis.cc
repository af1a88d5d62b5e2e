/*
 * Works out which named values are live into and out of each layer of a list, the last layer each
 * layer's values reach, and which values passed as block arguments can be grouped with the
 * argument's copy. Values are numbered first, and those indices key the later tables and bit sets.
 * A list without block entrances keeps two run ends per value, while a list with them gets full
 * sets per node from a backward worklist; the queries hide which form is in use. Interference
 * tests ask these liveness queries, and the grouping of argument copies rests on those tests.
 */
#include "memory/liveness_analysis.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {

namespace k = layer_kind;

LivenessAnalysis::LivenessAnalysis(const std::vector<Layer*>& layers)
    : graph_(AnalyzeGraphLoops(layers)) {
  // The order matters: this step numbers the values and chooses between runs and sets, and the two
  // steps after it read both results.
  ComputeLiveness();
  ComputeLastLiveIn();
  CoalesceValues();
}

int32_t LivenessAnalysis::NodeOf(const Layer& layer) const {
  const std::optional<int32_t> node = graph_.NodeOf(&layer);
  // The dereference below relies on Fatal not returning, since the optional is empty in this case.
  if (!node.has_value()) Fatal("layer outside the liveness: " + layer.name());
  return *node;
}

bool LivenessAnalysis::IsLiveIn(int32_t node, int32_t value) const {
  KORVEX_CHECK(node >= 0 &&
               node < static_cast<int32_t>(graph_.layers().size()));
  // The per-node sets are filled only when the list has a block entrance, so a straight list has
  // to be answered from its runs.
  if (!straight_) return live_in_.at(node).Test(value);
  const LiveRuns& runs = runs_.at(value);
  // With the producer at node 2 and the last reader at node 5, the value is live into 3, 4 and 5
  // but not into 2 itself. A reader at node 1 as well would add nodes 0 and 1 through before_end.
  return node <= runs.before_end ||
         (runs.producer < node && node <= runs.after_end);
}

bool LivenessAnalysis::IsLiveOut(int32_t node, int32_t value) const {
  KORVEX_CHECK(node >= 0 &&
               node < static_cast<int32_t>(graph_.layers().size()));
  if (!straight_) return live_out_.at(node).Test(value);
  // Straight through, a layer's one successor is the next.
  return node + 1 < static_cast<int32_t>(graph_.layers().size()) &&
         IsLiveIn(node + 1, value);
}

BitSet LivenessAnalysis::LiveIn(int32_t node) const {
  if (!straight_) return live_in_.at(node);
  // On a straight list the set is built anew on each call by testing each value, so asking about a
  // single value is cheaper through IsLiveIn.
  BitSet values(value_count(), false);
  for (int32_t v = 0; v < value_count(); ++v) {
    if (IsLiveIn(node, v)) values.Set(v);
  }
  return values;
}

BitSet LivenessAnalysis::LiveOut(int32_t node) const {
  if (!straight_) return live_out_.at(node);
  BitSet values(value_count(), false);
  for (int32_t v = 0; v < value_count(); ++v) {
    if (IsLiveOut(node, v)) values.Set(v);
  }
  return values;
}

std::optional<int32_t> LivenessAnalysis::ValueIndex(
    const std::string& name) const {
  auto it = value_index_.find(name);
  if (it == value_index_.end()) return std::nullopt;
  return it->second;
}

// For names that have to exist, such as a layer's inputs: a name that no layer or block argument
// of the list carries ends in Fatal. ValueIndex is the form that lets the caller handle an unknown
// name.
int32_t LivenessAnalysis::RequiredValue(const std::string& name) const {
  const std::optional<int32_t> index = ValueIndex(name);
  if (!index.has_value()) Fatal("no value named " + name);
  return *index;
}

void LivenessAnalysis::AddValue(const Layer* producer,
                                const std::string& name) {
  // The index is the position the push below will fill, so the map and the vector must grow
  // together.
  const int32_t index = static_cast<int32_t>(values_.size());
  // Layer names and block arguments share one name space, so an argument named like a layer is a
  // duplicate too.
  if (!value_index_.emplace(name, index).second) {
    Fatal("two values named " + name);
  }
  values_.push_back(Value{producer, name});
}

void LivenessAnalysis::NumberValues() {
  size_t count = 0;
  for (const Layer* layer : graph_.layers()) {
    count += 1;
    if (layer->kind() == k::kBlockEntrance) {
      count += layer->layer_proto().block_entrance().arguments_size();
    }
  }
  values_.reserve(count);
  value_index_.reserve(count);
  // A block's arguments are numbered just before the block's own name. For layers p, block l with
  // argument x, then m, the indices are p 0, x 1, l 2 and m 3.
  for (const Layer* layer : graph_.layers()) {
    if (layer->kind() == k::kBlockEntrance) {
      for (const std::string& argument :
           layer->layer_proto().block_entrance().arguments()) {
        AddValue(layer, argument);
      }
    }
    AddValue(layer, layer->name());
  }
  if (VerboseEnabled(10)) {
    for (size_t i = 0; i < values_.size(); ++i) {
      KORVEX_VLOG(10) << absl::StrFormat("Value[%d]: %s", i, values_[i].name);
    }
  }
}

void LivenessAnalysis::ComputeStraightLiveness() {
  const int32_t nodes = static_cast<int32_t>(graph_.layers().size());
  runs_.resize(values_.size());
  // The producers of all values are placed before any reader is looked at, because a reader can
  // stand earlier in the list than its producer and the choice of run end below compares the two
  // positions.
  for (size_t v = 0; v < values_.size(); ++v) {
    runs_[v].producer = NodeOf(*values_[v].producer);
  }
  // Going back from a reader, a value stays live up to the layer after
  // its producer, or to the first layer when the producer comes later.
  for (int32_t n = 0; n < nodes; ++n) {
    for (const std::string& input :
         graph_.LayerAt(n)->layer_proto().input_layers()) {
      LiveRuns& runs = runs_[RequiredValue(input)];
      // A layer reading its own value counts as reading before the producer, since the value must
      // already be live on entry. For a producer at node 3 with readers at 1 and 6, before_end
      // becomes 1 and after_end becomes 6.
      int32_t& end = n <= runs.producer ? runs.before_end : runs.after_end;
      end = std::max(end, n);
    }
  }
  if (VerboseEnabled(10)) {
    // The lines the sets' worklist logs, for the same verbose output.
    const int32_t count = value_count();
    for (int32_t n = 0; n < nodes; ++n) {
      const Layer& layer = *graph_.LayerAt(n);
      BitSet use(count, false);
      for (const std::string& input : layer.layer_proto().input_layers()) {
        use.Set(RequiredValue(input));
      }
      BitSet def(count, false);
      def.Set(RequiredValue(layer.name()));
      KORVEX_VLOG(10) << absl::StrFormat("Node[%d] \"%s\" use: %s, def: %s", n,
                                         layer.name(), BitSetToString(use, 4),
                                         BitSetToString(def, 4));
    }
    for (int32_t n = 0; n < nodes; ++n) {
      KORVEX_VLOG(10) << absl::StrFormat("Node[%d]: live_in: %s, live_out:%s",
                                         n, BitSetToString(LiveIn(n), 4),
                                         BitSetToString(LiveOut(n), 4));
    }
  }
}

void LivenessAnalysis::ComputeLiveness() {
  NumberValues();
  // Each layer adds at least its own name, so having no values means having no layers, and there
  // is nothing to size or walk.
  if (values_.empty()) return;
  straight_ = std::none_of(
      graph_.layers().begin(), graph_.layers().end(),
      [](const Layer* layer) { return layer->kind() == k::kBlockEntrance; });
  if (straight_) {
    ComputeStraightLiveness();
    return;
  }
  const int32_t nodes = static_cast<int32_t>(graph_.layers().size());
  const int32_t count = value_count();
  live_in_.assign(nodes, BitSet(count, false));
  live_out_.assign(nodes, BitSet(count, false));
  std::vector<BitSet> use(nodes, BitSet(count, false));
  std::vector<BitSet> def(nodes, BitSet(count, false));
  std::deque<int32_t> worklist;
  for (int32_t n = 0; n < nodes; ++n) {
    const Layer& layer = *graph_.LayerAt(n);
    // A block entrance defines its arguments and uses nothing. The values passed to it count as
    // uses of the jump or branch that lists them as inputs, so they are live up to that control
    // layer and not into the block.
    if (layer.kind() == k::kBlockEntrance) {
      for (const std::string& argument :
           layer.layer_proto().block_entrance().arguments()) {
        def[n].Set(RequiredValue(argument));
      }
    } else {
      for (const std::string& input : layer.layer_proto().input_layers()) {
        use[n].Set(RequiredValue(input));
      }
      def[n].Set(RequiredValue(layer.name()));
    }
    KORVEX_VLOG(10) << absl::StrFormat("Node[%d] \"%s\" use: %s, def: %s", n,
                                       layer.name(), BitSetToString(use[n], 4),
                                       BitSetToString(def[n], 4));
    // Pushing to the front makes the first pass run from the last node to the first, so that on
    // forward stretches a node's successors are done before it. Three nodes are visited as 2, 1,
    // 0.
    worklist.push_front(n);
  }
  const GenericGraph<int32_t>& graph = graph_.graph();
  // Whether a node waits in the worklist: a node is queued at most once.
  std::vector<bool> queued(nodes, true);
  const BitSet none(count, false);
  BitSet in;
  while (!worklist.empty()) {
    const int32_t node = worklist.front();
    worklist.pop_front();
    queued[node] = false;
    BitSet& out = live_out_[node];
    // Live-out is rebuilt from the successors' current live-in sets on each visit. Those sets
    // start empty and only grow, which is why the loop comes to an end.
    out = none;
    for (int32_t successor : graph.Successors(node))
      out.UnionWith(live_in_[successor]);
    in = out;
    // Definitions are removed before uses are added, so a value the node both reads and defines
    // stays live into it.
    in.Subtract(def[node]);
    in.UnionWith(use[node]);
    // Predecessors depend on this node only through its live-in set, so an unchanged set needs no
    // further visits. Around a loop, this test is what stops the requeueing.
    if (in == live_in_[node]) continue;
    // The swap leaves the old set in the scratch variable, which the next visit overwrites.
    std::swap(live_in_[node], in);
    for (int32_t predecessor : graph.Predecessors(node)) {
      if (!queued[predecessor]) {
        queued[predecessor] = true;
        worklist.push_back(predecessor);
      }
    }
  }
  if (VerboseEnabled(10)) {
    for (int32_t n = 0; n < nodes; ++n) {
      KORVEX_VLOG(10) << absl::StrFormat("Node[%d]: live_in: %s, live_out:%s",
                                         n, BitSetToString(live_in_[n], 4),
                                         BitSetToString(live_out_[n], 4));
    }
  }
}

void LivenessAnalysis::ComputeLastLiveIn() {
  const int32_t nodes =
      values_.empty() ? 0 : static_cast<int32_t>(graph_.layers().size());
  last_live_in_.assign(nodes, 0);
  if (straight_) {
    // The producer itself, or the last later layer its value enters.
    for (int32_t n = 0; n < nodes; ++n) last_live_in_[n] = n;
    // Only after_end counts here: readers at or before the producer do not move the result, which
    // never falls below the producer's own position.
    for (const LiveRuns& runs : runs_) {
      int32_t& last = last_live_in_[runs.producer];
      last = std::max(last, runs.after_end);
    }
  } else {
    // Every value's producer is a node of the list.
    std::vector<int32_t> producer_node;
    producer_node.reserve(values_.size());
    for (const Value& value : values_) {
      producer_node.push_back(NodeOf(*value.producer));
    }
    const int32_t count = value_count();
    for (int32_t n = 0; n < nodes; ++n) {
      // Nodes are visited in rising order, so the last write to an entry is the greatest node. A
      // value live into node 1 but produced at node 4 first writes 1 into entry 4, and this line
      // then replaces it with 4. For a block entrance, the entry covers all its arguments
      // together.
      last_live_in_[n] = n;
      for (int32_t v = 0; live_in_[n].FindFirstSet(&v, count); ++v) {
        last_live_in_[producer_node[v]] = n;
      }
    }
  }
  if (VerboseEnabled(10)) {
    for (int32_t n = 0; n < nodes; ++n) {
      KORVEX_VLOG(10) << absl::StrFormat("Node[%d]: last_live_in: %d", n,
                                         last_live_in_[n]);
    }
  }
}

// Two values interfere when one is still live after the layer that produces the other. If a is
// produced at node 0 and last read at node 3, it interferes with b produced at node 1; if node 1
// is a's last reader, a is not live out there and that side of the test is false.
bool LivenessAnalysis::ValuesInterfere(int32_t a, int32_t b) const {
  if (a == b) return false;
  return IsLiveOut(NodeOf(*values_[a].producer), b) ||
         IsLiveOut(NodeOf(*values_[b].producer), a);
}

bool LivenessAnalysis::SetInterferes(const BitSet& set) const {
  // Each pair is tested once, so a set of fewer than two values never interferes, and the cost
  // grows with the square of its size.
  const std::vector<int32_t> members = set.SetBits();
  for (size_t i = 0; i < members.size(); ++i) {
    for (size_t j = i + 1; j < members.size(); ++j) {
      if (ValuesInterfere(members[i], members[j])) {
        KORVEX_VLOG(10) << absl::StrFormat(
            "Value %s will interfere with value %s", values_[members[i]].name,
            values_[members[j]].name);
        return true;
      }
    }
  }
  return false;
}

BitSet LivenessAnalysis::IncomingArgumentValues(const Layer& entrance,
                                                int32_t argument) const {
  BitSet values(value_count(), false);
  for (const Layer* control : entrance.inputs()) {
    const model::LayerProto& proto = control->layer_proto();
    int32_t input = 0;
    if (control->kind() == k::kJumpOp) {
      KORVEX_CHECK(proto.jump_op().target_branch() == entrance.name());
      // A jump's inputs are the block's arguments in order, so the positions match.
      input = argument;
    } else if (control->kind() == k::kBranchOp) {
      const model::BranchOpLayerParameters& branch = proto.branch_op();
      if (branch.taken_branch() == entrance.name()) {
        input = argument + 1;
      } else {
        KORVEX_CHECK(branch.non_taken_branch() == entrance.name());
        // A branch's input 0 is not an argument; those for the taken block follow it, and then
        // those for the other block. With two taken inputs, argument 1 is input 2 for the taken
        // block and input 4 for the non-taken one.
        input = argument + 1 + branch.num_taken_branch_inputs();
      }
    } else {
      Fatal("block entered by neither a jump nor a branch");
    }
    // An argument position the control layer does not fill has no value.
    KORVEX_CHECK(input < proto.input_layers_size());
    // Control layers that pass the same value set the same bit, so it counts once and cannot
    // interfere with itself.
    values.Set(RequiredValue(proto.input_layers(input)));
  }
  return values;
}

void LivenessAnalysis::CoalesceValues() {
  const int32_t count = value_count();
  coalescing_.assign(count, Coalescing());
  // The values grouped with each leader; a leader without an entry has
  // none.
  absl::flat_hash_map<int32_t, BitSet> sets;
  auto set_of = [&sets, count](int32_t leader) {
    const auto found = sets.find(leader);
    return found == sets.end() ? BitSet(count, false) : found->second;
  };
  for (const Layer* layer : graph_.layers()) {
    if (layer->kind() != k::kArgumentCopy) continue;
    KORVEX_CHECK(layer->inputs().size() == 1);
    const Layer& entrance = *layer->inputs().front();
    std::vector<std::string> arguments;
    // For any other kind of input the argument list stays empty, and the position check below then
    // fails.
    if (entrance.kind() == k::kBlockEntrance) {
      const auto& names = entrance.layer_proto().block_entrance().arguments();
      arguments.assign(names.begin(), names.end());
    }
    const std::string& copied = layer->layer_proto().input_layers(0);
    const int32_t argument = static_cast<int32_t>(
        std::find(arguments.begin(), arguments.end(), copied) -
        arguments.begin());
    // A copy of no argument of its block has nothing to coalesce with.
    KORVEX_CHECK(argument < static_cast<int32_t>(arguments.size()));
    const BitSet incoming = IncomingArgumentValues(entrance, argument);
    // Both early exits of this loop come before anything is written to coalescing_, so a copy that
    // is turned down leaves the earlier groups as they were.
    if (SetInterferes(incoming)) continue;
    // Unless an incoming value already belongs to a group, the copy's own value leads and the
    // incoming values point to it.
    int32_t leader = RequiredValue(layer->name());
    const std::vector<int32_t> members = incoming.SetBits();
    auto grouped = std::find_if(members.begin(), members.end(), [&](int32_t v) {
      return coalescing_[v].valid;
    });
    if (grouped != members.end()) {
      const int32_t group = coalescing_[*grouped].target;
      const BitSet grouped_values = set_of(group);
      BitSet united = grouped_values;
      united.UnionWith(incoming);
      BitSet outside = incoming;
      outside.Subtract(grouped_values);
      // When the group already holds all the incoming values, joining it adds none of them, so the
      // wider test is skipped.
      if (outside.Any() && SetInterferes(united)) continue;
      coalescing_[leader] = Coalescing{group, true};
      leader = group;
    }
    for (int32_t v : members) {
      // The leader can itself be among the incoming values, for instance when a loop passes the
      // copy back to its own block, and it must not be made to point to itself.
      if (v == leader) continue;
      KORVEX_VLOG(10) << absl::StrFormat(
          "Value %s can be coalesced with "
          "value %s.",
          values_[v].name, values_[leader].name);
      coalescing_[v] = Coalescing{leader, true};
    }
    sets[leader] = incoming;
  }
  if (VerboseEnabled(10)) {
    for (int32_t v = 0; v < count; ++v) {
      KORVEX_VLOG(10) << absl::StrFormat("Value[%d]: coalescing set: %s", v,
                                         BitSetToString(set_of(v), 4));
    }
  }
}

}  // namespace korvex
