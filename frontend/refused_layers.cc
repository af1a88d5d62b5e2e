/*
 * Traces a layer name back to node indices by trying ever shorter forms of the name against a map
 * from tensor names to tensor indices. When no form leads to a selected node and a graph is given,
 * the search recurses through the layers that read the named layer and merges what they lead to. A
 * search that finds nothing falls back to the whole selection, so the result is empty only when
 * the selection is.
 */
#include "frontend/refused_layers.h"

#include <algorithm>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "mlir/translate/layer_name_mapper.h"

namespace korvex::frontend {
namespace {

// The name, then the name cut at its last "/" or "." again and again.
std::vector<std::string> NamePrefixes(absl::string_view name) {
  std::vector<std::string> prefixes;
  // "t_5/paddingY.identity_conv" gives itself, then "t_5/paddingY", then "t_5". A name that starts
  // with a separator shrinks to empty, which ends the loop without being added.
  std::string current(name);
  while (!current.empty()) {
    prefixes.push_back(current);
    const size_t cut = current.find_last_of("/.");
    if (cut == std::string::npos) break;
    current.resize(cut);
  }
  return prefixes;
}

// The leading parts of a name joined by ";", longest first: a tensor name
// may hold ";" itself.
std::vector<std::string> LeadingParts(absl::string_view name) {
  std::vector<std::string> parts;
  // "a;b;c" gives "a;b", then "a"; the full name is left to the caller. Stopping at cut 0 avoids
  // an empty part and keeps cut - 1 from wrapping around.
  for (size_t cut = name.rfind(';'); cut != absl::string_view::npos && cut > 0;
       cut = name.rfind(';', cut - 1)) {
    parts.emplace_back(name.substr(0, cut));
  }
  return parts;
}

class RefusedNodeFinder {
 public:
  RefusedNodeFinder(const tflite::Subgraph& subgraph,
                    const std::vector<int>& selected, const LayerGraph* graph)
      : subgraph_(subgraph), selected_(selected), graph_(graph) {
    const size_t count = subgraph.tensors_size();
    for (size_t t = 0; t < count; ++t) {
      // try_emplace keeps the first entry, so among tensors of the same name the lowest index
      // wins.
      tensor_of_name_.try_emplace(subgraph.tensors()[t].name,
                                  static_cast<int>(t));
    }
    // Tensor names come first; the MLIR road's forms only where they
    // name no other tensor.
    for (size_t t = 0; t < count; ++t) {
      tensor_of_name_.try_emplace(mlir::veltran_layer::ReplaceNameSeparators(
                                      subgraph.tensors()[t].name),
                                  static_cast<int>(t));
    }
  }

  std::optional<absl::flat_hash_set<int>> Find(absl::string_view layer) {
    // Shared by the whole recursion: it ends cycles in the graph and resolves a reader reached by
    // two paths once. A repeated name yields nothing, so a finder serves one top-level search.
    if (!visited_.insert(std::string(layer)).second) return std::nullopt;
    const std::vector<std::string> prefixes = NamePrefixes(layer);
    for (const std::string& prefix : prefixes) {
      if (auto nodes = NodesOfTensor(prefix)) return nodes;
    }
    // Runs only after every prefix has failed as a whole name, so a tensor whose own name holds
    // ";" wins over its leading part.
    for (const std::string& prefix : prefixes) {
      for (const std::string& part : LeadingParts(prefix)) {
        if (auto nodes = NodesOfTensor(part)) return nodes;
      }
    }
    if (graph_ == nullptr) return std::nullopt;
    for (const std::string& prefix : prefixes) {
      const Layer* found = graph_->FindLayer(prefix);
      if (found == nullptr) continue;
      absl::flat_hash_set<int> nodes;
      for (const Layer* reader : found->outputs()) {
        if (auto of_reader = Find(reader->name())) {
          nodes.insert(of_reader->begin(), of_reader->end());
        }
      }
      // Readers that all lead nowhere leave the set empty, and the next shorter prefix is tried.
      if (!nodes.empty()) return nodes;
    }
    return std::nullopt;
  }

 private:
  // The selected nodes that produce the tensor `name`, else those that
  // read it; none when no tensor has that name.
  std::optional<absl::flat_hash_set<int>> NodesOfTensor(
      const std::string& name) const {
    const auto found = tensor_of_name_.find(name);
    if (found == tensor_of_name_.end()) return std::nullopt;
    const int tensor = found->second;
    absl::flat_hash_set<int> producers, readers;
    for (int node : selected_) {
      const auto* entry = subgraph_.node_and_registration(node);
      if (entry == nullptr) continue;
      const std::vector<int>& outputs = entry->first.outputs;
      const std::vector<int>& inputs = entry->first.inputs;
      if (std::find(outputs.begin(), outputs.end(), tensor) != outputs.end()) {
        producers.insert(node);
      }
      if (std::find(inputs.begin(), inputs.end(), tensor) != inputs.end()) {
        readers.insert(node);
      }
    }
    if (!producers.empty()) return producers;
    if (!readers.empty()) return readers;
    // A known tensor that no selected node touches also gives nullopt, so the search goes on; a
    // returned set is never empty.
    return std::nullopt;
  }

  // Held by reference: the subgraph and the selection must outlive the finder.
  const tflite::Subgraph& subgraph_;
  const std::vector<int>& selected_;
  const LayerGraph* graph_;
  absl::flat_hash_map<std::string, int> tensor_of_name_;
  absl::flat_hash_set<std::string> visited_;
};

}  // namespace

absl::flat_hash_set<int> NodesOfRefusedLayer(const tflite::Subgraph& subgraph,
                                             const std::vector<int>& selected,
                                             absl::string_view layer,
                                             const LayerGraph* graph) {
  RefusedNodeFinder finder(subgraph, selected, graph);
  if (auto nodes = finder.Find(layer)) return *std::move(nodes);
  return absl::flat_hash_set<int>(selected.begin(), selected.end());
}

}  // namespace korvex::frontend
