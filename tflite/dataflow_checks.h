#ifndef KORVEX_TFLITE_DATAFLOW_CHECKS_H_
#define KORVEX_TFLITE_DATAFLOW_CHECKS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "tflite/schema_fwd.h"

namespace korvex::tflite {

// Checks that the operators of subgraph `index` can run in their stored
// order, as a runtime runs them: no tensor has two writers, no operator
// writes a graph input or a constant, the operators form no cycle, and
// every tensor an operator reads is a graph input, a constant, a variable,
// holds no elements, or is written by an earlier operator (a custom
// operator may also read a tensor nothing writes: its scratch space). The
// format lets all of these be written; none can be executed. Assumes the
// index checks of CheckModelStructure passed.
absl::Status CheckSubgraphDataflow(const schema::Model& model,
                                   const schema::SubGraph& subgraph, int index,
                                   absl::Span<const uint8_t> allocation);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_DATAFLOW_CHECKS_H_
