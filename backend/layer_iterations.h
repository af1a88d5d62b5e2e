#ifndef KORVEX_BACKEND_LAYER_ITERATIONS_H_
#define KORVEX_BACKEND_LAYER_ITERATIONS_H_

// How often per run the host exchanges a layer's tensor, as the
// executable's layer tables record it.

#include <cstdint>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/layers/layer.h"

namespace korvex::backend {

// The count code generation recorded for the layer's name; else, once the
// generated layers' loops are analysed (`loops` not null), the layer's
// execution count there; else 1. A layer the analysis does not hold, or
// one in a loop of unknown count, is fatal: nothing could tell the host
// how often to exchange its tensor.
int32_t LayerIterations(
    const Layer& layer,
    const absl::flat_hash_map<std::string, int32_t>& counts_by_name,
    const GraphLoopAnalysis* loops);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_LAYER_ITERATIONS_H_
