#include "tiles/relayout/relayout_graph.h"

#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {

RelayoutGraph& AddRelayoutCopy(RelayoutGraph& graph, int32_t object_id,
                               const model::StridedBoxND& layout,
                               const MemoryLocation& location) {
  const RelayoutGraphObject& source = graph.ObjectById(object_id);
  model::RelayoutRecord laid_out = source.region;
  laid_out.box = layout;
  const int32_t copy_id =
      graph.AddObject(source.element_size, laid_out, location)->id();
  // The move reads and writes the shape itself; the boxes place it.
  model::RelayoutRecord shape = graph.ObjectById(object_id).region;
  shape.box = model::StridedBoxND();
  return BuildRelayoutMove(graph, object_id, copy_id, shape, shape,
                           /*duplicate=*/false);
}

}  // namespace korvex::tiles
