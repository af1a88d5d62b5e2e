#ifndef KORVEX_TRANSFORM_CONVERTER_PIPELINE_H_
#define KORVEX_TRANSFORM_CONVERTER_PIPELINE_H_

// The three transformations every layer model a front end builds passes
// before the model transformer: explicit output layers, the batch of a
// two-dimensional model moved into the batch dimension (all or nothing),
// and the subdivision of large bilinear interpolations. The model is
// logged at verbose level 3 before the first and after each.

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// A new graph; `graph` is only read. A failing interpolation subdivision
// ends the process.
std::unique_ptr<LayerGraph> RunConverterTransformations(const LayerGraph& graph,
                                                        bool fold_batch);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_CONVERTER_PIPELINE_H_
