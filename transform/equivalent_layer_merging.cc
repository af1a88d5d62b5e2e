/*
 * Finds layers with equal results and rebuilds the graph with one of them left.
 * FindDuplicateSlices and FindDuplicateConcatenations only look; what they find has the form that
 * MergeEquivalentLayers takes. That one gathers the duplicates and, through CollectDeadProducers,
 * whatever fed nothing else, then points the duplicates' consumers at the kept layer while the
 * graph is rebuilt.
 */
#include "transform/equivalent_layer_merging.h"

#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/recipe.h"

namespace korvex {
namespace {

namespace k = layer_kind;

bool SameSlice(const Layer& a, const Layer& b) {
  if (a.kind() != k::kSlice || b.kind() != k::kSlice) return false;
  if (a.inputs().empty() || b.inputs().empty() ||
      a.inputs().front() != b.inputs().front()) {
    return false;
  }
  const model::SliceLayerParameters& p = a.layer_proto().slice();
  const model::SliceLayerParameters& q = b.layer_proto().slice();
  return p.mode() == q.mode() && p.in_start() == q.in_start() &&
         p.in_size() == q.in_size();
}

// Compares sizes, not positions, and leaves the batch out.
bool SameSpatialExtents(const Layer& a, const Layer& b) {
  const model::Region& p = a.output_region();
  const model::Region& q = b.output_region();
  return model::RangeSize(p.y) == model::RangeSize(q.y) &&
         model::RangeSize(p.x) == model::RangeSize(q.x) &&
         model::RangeSize(p.z) == model::RangeSize(q.z);
}

}  // namespace

DuplicateSlices FindDuplicateSlices(const Layer& layer) {
  const std::vector<Layer*>& consumers = layer.outputs();
  for (size_t i = 0; i < consumers.size(); ++i) {
    DuplicateSlices found;
    // Consumers in the order A, B, A, B, for two different slices, give the first A as kept and
    // the second as its duplicate; the pair of Bs is not reported in this call.
    for (size_t j = i + 1; j < consumers.size(); ++j) {
      if (SameSlice(*consumers[i], *consumers[j])) {
        found.kept = consumers[i];
        found.duplicates.push_back(consumers[j]);
      }
    }
    if (found.kept != nullptr) return found;
  }
  return {};
}

std::vector<const Layer*> FindDuplicateConcatenations(
    const Layer& concatenation) {
  std::vector<const Layer*> duplicates;
  if (concatenation.inputs().empty()) return duplicates;
  // A duplicate reads every input of `concatenation`, the first among them, so the first input's
  // consumers are enough to search.
  const int32_t mode = concatenation.layer_proto().concatenation().mode();
  // Consumer order rather than a hash set's: the result is the same set.
  for (const Layer* candidate : concatenation.inputs().front()->outputs()) {
    if (candidate->name() == concatenation.name() ||
        candidate->kind() != k::kConcatenation ||
        candidate->layer_proto().concatenation().mode() != mode ||
        candidate->inputs() != concatenation.inputs()) {
      continue;
    }
    // Keeps a layer that the consumer list names more than once from being reported twice.
    bool listed = false;
    for (const Layer* seen : duplicates) listed = listed || seen == candidate;
    if (!listed) duplicates.push_back(candidate);
  }
  return duplicates;
}

void CollectDeadProducers(const Layer& layer,
                          absl::flat_hash_set<const Layer*>& removed) {
  // Depth first with an explicit stack, in input order.
  std::vector<const Layer*> pending = {&layer};
  // `layer` itself must be in `removed` already, or its producers count as still in use.
  while (!pending.empty()) {
    const Layer* current = pending.back();
    pending.pop_back();
    for (auto it = current->inputs().rbegin(); it != current->inputs().rend();
         ++it) {
      const Layer* producer = *it;
      if (removed.contains(producer)) continue;
      // A producer with several consumers goes only once the last of them is in `removed`; until
      // then it is passed over and looked at again from another consumer that dies.
      bool dead = true;
      for (const Layer* consumer : producer->outputs()) {
        dead = dead && removed.contains(consumer);
      }
      if (!dead) continue;
      removed.insert(producer);
      pending.push_back(producer);
    }
  }
}

std::unique_ptr<LayerGraph> MergeEquivalentLayers(
    const LayerGraph& graph, const Layer& kept,
    const std::vector<const Layer*>& duplicates) {
  if (kept.outputs().empty()) {
    Fatal(absl::StrCat("kept layer ", kept.name(), " has no consumer"));
  }
  // All duplicates go in before any walk starts, so a producer that two of them share counts as
  // dead. `kept` is not put in, which keeps its producers alive.
  absl::flat_hash_set<const Layer*> removed(duplicates.begin(),
                                            duplicates.end());
  absl::flat_hash_set<const Layer*> rewired;
  absl::flat_hash_map<std::string, std::string> renames;
  for (const Layer* duplicate : duplicates) {
    if (!SameSpatialExtents(*duplicate, kept) || duplicate->outputs().empty()) {
      Fatal(
          absl::StrCat(duplicate->name(), " cannot merge into ", kept.name()));
    }
    renames[duplicate->name()] = kept.name();
    for (const Layer* consumer : duplicate->outputs()) rewired.insert(consumer);
  }
  for (const Layer* duplicate : duplicates) {
    CollectDeadProducers(*duplicate, removed);
  }
  return RebuildGraph(
      graph, graph.model().name(),
      [&](LayerBuilder& builder, const Layer& layer) {
        if (rewired.contains(&layer)) {
          std::vector<std::string> inputs;
          // A consumer that reads both `kept` and a duplicate ends up reading `kept` twice; the
          // number and order of inputs stay the same.
          for (const std::string& input : layer.layer_proto().input_layers()) {
            auto it = renames.find(input);
            inputs.push_back(it == renames.end() ? input : it->second);
          }
          builder.AddLayerRenamed(layer, layer.name(), inputs);
          return true;
        }
        // True with nothing added drops the layer; false leaves it to RebuildGraph to copy.
        return removed.contains(&layer);
      });
}

}  // namespace korvex
