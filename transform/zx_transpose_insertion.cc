#include "transform/zx_transpose_insertion.h"

#include "absl/container/flat_hash_set.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"

namespace korvex {
namespace {

// Output positions (batch, y, x, z) and the input positions they take:
// x takes z and z takes x.
constexpr std::array<int, 4> kExchangeZAndX = {0, 1, 3, 2};

}  // namespace

std::vector<std::string> ZxTransposeInsertion::TransposedOperandCandidates(
    const std::string& name) const {
  std::vector<std::string> candidates;
  absl::flat_hash_set<std::string> seen;
  for (const std::string& successor : name_graph().Successors(name)) {
    const model::LayerProto& layer = LayerProtoOf(successor);
    if (KindOf(layer) != layer_kind::kMatrixMultiply ||
        layer.matrix_multiply().transpose_rhs() ||
        layer.input_layers_size() < 2 || layer.input_layers(1) != name) {
      continue;
    }
    // A layer reading `name` twice is one successor entry per reading.
    if (seen.insert(successor).second) candidates.push_back(successor);
  }
  return candidates;
}

absl::Status ZxTransposeInsertion::Run() {
  const std::vector<std::string> names = name_graph().TopologicalOrder();
  for (const std::string& name : names) {
    LayerProtoOf(name);
    const std::vector<std::string> candidates =
        TransposedOperandCandidates(name);
    const size_t needed = insert_for_single_consumer ? 1 : 2;
    if (candidates.size() < needed) continue;
    const std::string transpose_name = MakeUniqueNameJoined(name, "zx_xpose");
    InsertLayerAfter(model::MakeTransposeLayerFromDimensionIndexes(
                         transpose_name, kExchangeZAndX, name),
                     name);
    for (const std::string& candidate : candidates) {
      model::LayerProto& layer = MutableLayerProtoOf(candidate);
      layer.mutable_matrix_multiply()->set_transpose_rhs(true);
      // The second operand reads the transpose, also when the first
      // operand is the same layer.
      RedirectInput(candidate, 1, transpose_name);
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex
