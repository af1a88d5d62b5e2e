#ifndef KORVEX_TFLITE_SUBGRAPH_JOIN_H_
#define KORVEX_TFLITE_SUBGRAPH_JOIN_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace korvex::tflite {

// One model whose subgraph i is the only subgraph of `models[i]`, so that
// operators calling subgraphs by index (IF, WHILE, CALL_ONCE, CALL) find
// them where they were. Buffers and operator codes are merged: equal
// operator codes are shared, every constant keeps its own buffer. The first
// model gives the rest (description, version). An empty list, a model that
// does not parse or one without exactly one subgraph fails.
absl::StatusOr<std::string> JoinSubgraphModels(
    const std::vector<std::string>& models);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_SUBGRAPH_JOIN_H_
