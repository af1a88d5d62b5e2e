/*
 * Puts a layer's packed parameter layout and its compute loops into one relayout request and
 * stores the resulting blocks in the context, keyed by the layer's address.
 */
#include "codegen/layers/parameters/layer_relayout.h"

#include <vector>

#include "codegen/layers/parameters/parameter_infeed.h"
#include "tiles/relayout/parameter_relayout.h"

namespace korvex::codegen {

void RecordLayerRelayout(ModelCodeGenerator& context, const Layer& layer,
                         const tiles::TensorTraversalLoops& compute_loops,
                         bool diagonal_expansion) {
  const std::vector<tiles::PackedParameterLayout> layouts = {
      LayerParameterLayout(context, layer)};
  // The request holds only pointers, some to locals of this function, so it must be used up before
  // the function returns.
  tiles::LayerRelayoutRequest request;
  request.layer = &layer;
  request.config = &context.config();
  request.compute_loops = &compute_loops;
  request.layouts = &layouts;
  request.diagonal_expansion = diagonal_expansion;
  std::vector<tiles::RelayoutBlocks>& plans = context.relayout_plans()[&layer];
  plans.clear();
  plans.push_back(tiles::RelayoutForLayer(request));
}

}  // namespace korvex::codegen
