#ifndef KORVEX_MODEL_GRAPH_LOOP_QUERIES_H_
#define KORVEX_MODEL_GRAPH_LOOP_QUERIES_H_

// How a layer relates to the loops that the graph loop analysis found. A
// layer or consumer the analysis did not number is fatal.

#include <cstdint>
#include <optional>

#include "model/graph/graph_loop_analysis.h"
#include "model/layers/layer.h"

namespace korvex {

// Whether the layer (seen through OUTPUT layers, each of exactly one
// input) has a consumer that closes the loop containing that consumer.
bool FeedsLoopLatch(const Layer& layer, const GraphLoopAnalysis& analysis);

// The execution count of the layer's node when it lies in a loop and the
// count is known; absent otherwise.
std::optional<int32_t> LoopExecutionCount(const Layer& layer,
                                          const GraphLoopAnalysis& analysis);

// For a value passed back to its loop's header: the layer whose value
// enters the loop at the same header argument, from the jump into the
// loop. Null when the layer feeds no latch, lies in no loop, or is passed
// to no header argument, and when nothing enters the header from outside.
const Layer* LoopInitialValue(const Layer& layer,
                              const GraphLoopAnalysis& analysis);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_LOOP_QUERIES_H_
