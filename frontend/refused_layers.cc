#include "frontend/refused_layers.h"

#include <algorithm>

#include "absl/container/flat_hash_map.h"

namespace korvex::frontend {
namespace {

// The name, then the name cut at its last "/" or "." again and again.
std::vector<std::string> NamePrefixes(absl::string_view name) {
  std::vector<std::string> prefixes;
  std::string current(name);
  while (!current.empty()) {
    prefixes.push_back(current);
    const size_t cut = current.find_last_of("/.");
    if (cut == std::string::npos) break;
    current.resize(cut);
  }
  return prefixes;
}

}  // namespace

absl::flat_hash_set<int> NodesOfRefusedLayer(const tflite::Subgraph& subgraph,
                                             const std::vector<int>& selected,
                                             absl::string_view layer) {
  absl::flat_hash_map<std::string, int> tensor_of_name;
  for (size_t t = 0; t < subgraph.tensors_size(); ++t) {
    tensor_of_name.try_emplace(subgraph.tensors()[t].name, static_cast<int>(t));
  }
  for (const std::string& prefix : NamePrefixes(layer)) {
    const auto found = tensor_of_name.find(prefix);
    if (found == tensor_of_name.end()) continue;
    const int tensor = found->second;
    absl::flat_hash_set<int> producers, readers;
    for (int node : selected) {
      const auto* entry = subgraph.node_and_registration(node);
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
  }
  return absl::flat_hash_set<int>(selected.begin(), selected.end());
}

}  // namespace korvex::frontend
