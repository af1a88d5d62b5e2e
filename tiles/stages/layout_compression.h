#ifndef KORVEX_TILES_STAGES_LAYOUT_COMPRESSION_H_
#define KORVEX_TILES_STAGES_LAYOUT_COMPRESSION_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compiler/layer_graphs.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Shrinks a layer-output object whose writer walks it through a FIFO ("sync"
// and "double" loops) to the region the graph's nodes actually reach, when
// no other layer shares its buffer. Other graphs that hold the same buffer
// only fill it from constants: their objects take the compressed layout
// and the fill moves' loops are clipped to it.

namespace korvex::tiles {

// Compression over all graphs of one model. What it reads of the model (the
// buffers only one layer owns, and which graphs hold each buffer) is
// gathered once, on the first compression, so that compressing every graph
// costs time in proportion to the model.
class ObjectLayoutCompression {
 public:
  // The state and the ownership must outlive the compression and keep their
  // layers, graphs and allocations.
  ObjectLayoutCompression(const ModelCompileState& state,
                          const MemoryOwnership& ownership)
      : state_(state), ownership_(ownership) {}

  void Compress(TensorGraph& graph);
  // After other work on `graph` than compression changed which buffers its
  // objects hold.
  void Update(TensorGraph& graph);

 private:
  // A graph's place in the state's order: layer, then graph of the layer.
  struct Holder {
    int64_t order;
    TensorGraph* graph;
  };
  void GatherOnce();
  void Index(int64_t order, TensorGraph& graph);

  const ModelCompileState& state_;
  const MemoryOwnership& ownership_;
  bool gathered_ = false;
  absl::flat_hash_set<int32_t> single_owner_buffers_;
  // By allocation id, in the state's order.
  absl::flat_hash_map<int32_t, std::vector<Holder>> holders_;
  absl::flat_hash_map<const TensorGraph*, int64_t> orders_;
  absl::flat_hash_map<const TensorGraph*, std::vector<int32_t>> held_;
};

// One graph's compression on its own.
void CompressObjectLayouts(const ModelCompileState& state,
                           const MemoryOwnership& ownership,
                           TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_STAGES_LAYOUT_COMPRESSION_H_
