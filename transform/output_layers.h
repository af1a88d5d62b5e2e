#ifndef KORVEX_TRANSFORM_OUTPUT_LAYERS_H_
#define KORVEX_TRANSFORM_OUTPUT_LAYERS_H_

// Every model output becomes an explicit OUTPUT layer with a four-range
// region, fed by exactly one producer: the first step of the converter
// pipeline, of the model transformer and of every model-optimizer run.

#include <memory>

#include "absl/strings/string_view.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// A new graph with a copy of every layer and its output region.
std::unique_ptr<LayerGraph> CopyLayerGraph(const LayerGraph& graph);

// A new graph named `model_name` in which each listed output that computes
// is renamed <name>.compute (made unique against the whole model) and feeds
// an OUTPUT layer under its former name; its other consumers read the
// renamed layer. A flat (one-range) OUTPUT gets its four-range region from
// its producer. OUTPUT_SHARD outputs and four-range OUTPUT layers stay.
std::unique_ptr<LayerGraph> AddOutputLayers(const LayerGraph& graph,
                                            absl::string_view model_name);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_OUTPUT_LAYERS_H_
