#ifndef KORVEX_BACKEND_COST_MODEL_CYCLES_H_
#define KORVEX_BACKEND_COST_MODEL_CYCLES_H_

// The analytic cycle estimate of chips that ask for it instead of the
// tensor-graph compiler's figure: a fitted linear model of one run's time
// over the layers' parameter counts, operation counts and output sizes.

#include <cstdint>

#include "model/graph/layer_graph.h"

namespace korvex::backend {

// The cycles of one run at `clock_hz`. A layer of a weighted kind (other
// than CONSTANT) without a parameter store, or without a value list under
// its key, is fatal.
int64_t EstimateCyclesByCostModel(const LayerGraph& model, int32_t clock_hz);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_COST_MODEL_CYCLES_H_
