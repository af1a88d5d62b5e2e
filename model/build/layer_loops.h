#ifndef KORVEX_MODEL_BUILD_LAYER_LOOPS_H_
#define KORVEX_MODEL_BUILD_LAYER_LOOPS_H_

// Explicit loops of a layer list. A model states loops only on the layers
// that carry loop information; LayerLoops turns that into one record per
// loop (header, members in execution order, input layers, iteration count)
// and the loop of every member. Layers are borrowed from a graph that must
// outlive the LayerLoops.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "model/layers/layer.h"

namespace korvex {

// Process-wide: when set, consumers of loop layers are not pulled into
// their loops. Off by default.
void SetLoopConsumerExtensionDisabled(bool disabled);
bool LoopConsumerExtensionDisabled();

struct LoopRecord {
  // The loop's number: loops are numbered from 0 in the order of their
  // headers' first layers in the list.
  int32_t id = 0;
  int32_t iterations = 0;
  std::vector<Layer*> layers;        // Header first, then execution order.
  std::vector<Layer*> input_layers;  // In edge order.
};

class LayerLoops {
 public:
  explicit LayerLoops(const std::vector<Layer*>& layers);

  int num_loops() const { return static_cast<int>(loops_.size()); }
  bool InLoop(const Layer* layer) const { return header_of_.contains(layer); }
  bool IsHeader(const Layer* layer) const { return loops_.contains(layer); }
  // Both fatal for a layer in no loop.
  Layer* HeaderOf(const Layer* layer) const;
  const LoopRecord& LoopOf(const Layer* layer) const;
  // The loop input of largest output byte size among those in a loop; of
  // equal sizes the first in loop order, then input order.
  Layer* LargestLoopInput() const;
  std::string ToString() const;

 private:
  LoopRecord BuildLoop(
      Layer* header, const absl::flat_hash_map<std::string, Layer*>& by_name,
      const absl::flat_hash_map<const Layer*, int>& position) const;

  absl::flat_hash_map<const Layer*, LoopRecord> loops_;
  absl::flat_hash_map<const Layer*, Layer*> header_of_;
};

std::string LoopToString(const LoopRecord& loop);

// OK when the two layers' output quantization agree; an internal-error
// status naming them otherwise.
absl::Status CheckBackEdgeQuantization(const Layer& source,
                                       const Layer& destination);

// Checks that `layers` keeps every loop contiguous, unnested and complete.
absl::Status ValidateLoops(const std::vector<Layer*>& layers,
                           const LayerLoops& loops);

// `layers` reordered so that every loop is one block preceded by its
// inputs.
std::vector<Layer*> CollectLoopLayers(const std::vector<Layer*>& layers);

}  // namespace korvex

#endif  // KORVEX_MODEL_BUILD_LAYER_LOOPS_H_
