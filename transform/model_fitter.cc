/*
 * Records an output region for every layer first, and only then walks the same names to place
 * identity layers, because the padding test compares recorded regions. For each layer the
 * max-pooling readers that ask for more than the region holds are collected and, if other readers
 * remain, moved together onto one new identity layer. That layer gets its own region at once,
 * since the region pass is already over.
 */
#include "transform/model_fitter.h"

#include <algorithm>
#include <vector>

#include "model/builders/compute_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/padding_propagation.h"
#include "support/check.h"

namespace korvex {
namespace {

bool IsMaxPooling(const model::LayerProto& layer) {
  return KindOf(layer) == layer_kind::kPooling &&
         layer.pooling().mode() == model::PoolingLayerParameters::MAX;
}

}  // namespace

absl::Status ModelFitter::Run() {
  // A copy of the order, so layers inserted during the second loop are not visited.
  const std::vector<std::string> names = order();
  for (const std::string& name : names) OutputRegion(name);
  for (const std::string& name : names) InsertPaddingIdentity(name);
  return absl::OkStatus();
}

bool ModelFitter::NeedsPaddedInput(const std::string& consumer,
                                   const std::string& producer) {
  const std::vector<model::Region> provided = InputRegions(consumer);
  const model::Region& output = OutputRegion(consumer);
  const std::vector<model::Region> required = model::PaddingRegionsForInputs(
      LayerProtoOf(consumer), provided, output, output);
  const std::vector<std::string>& predecessors =
      name_graph().Predecessors(consumer);
  const auto it = std::find(predecessors.begin(), predecessors.end(), producer);
  if (it == predecessors.end()) Fatal("producer is no input of its consumer");
  const size_t i = static_cast<size_t>(it - predecessors.begin());
  if (i >= required.size()) Fatal("no required region for the input");
  // Dimensions z, x, y, batch.
  for (int dimension = 0; dimension < 4; ++dimension) {
    // One dimension is enough: if x provides pixels 0 to 5 and a padded window 3 wide needs -1 to
    // 6, the answer is true.
    if (!model::RangeContains(provided[i].range(dimension),
                              required[i].range(dimension))) {
      return true;
    }
  }
  return false;
}

void ModelFitter::InsertPaddingIdentity(const std::string& name) {
  const std::vector<std::string> consumers = name_graph().Successors(name);
  std::vector<std::string> selected;
  for (const std::string& consumer : consumers) {
    if (IsMaxPooling(LayerProtoOf(consumer)) &&
        NeedsPaddedInput(consumer, name) &&
        std::find(selected.begin(), selected.end(), consumer) ==
            selected.end()) {
      selected.push_back(consumer);
    }
  }
  // A reader may be listed twice but counts once: readers a, a, b with only a selected give 2
  // distinct against 1 selected, so the identity is made.
  size_t distinct = 0;
  for (size_t i = 0; i < consumers.size(); ++i) {
    if (std::find(consumers.begin(), consumers.begin() + i, consumers[i]) ==
        consumers.begin() + i) {
      ++distinct;
    }
  }
  if (selected.empty() || selected.size() == distinct) return;
  const std::string identity = MakeUniqueNameJoined(name, "padding_identity");
  InsertLayerAfter(model::MakeIdentityLayer(identity, name), name);
  RedirectConsumers(name, identity, selected, /*first_only=*/true);
  OutputRegion(identity);
}

}  // namespace korvex
