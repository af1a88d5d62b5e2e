#ifndef KORVEX_TFLITE_MODEL_CHECKS_H_
#define KORVEX_TFLITE_MODEL_CHECKS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "tflite/schema_fwd.h"

namespace korvex::tflite {

// The largest tensor rank a model may declare.
inline constexpr int kMaxTensorRank = 64;

// The data of `buffer` inside `allocation`: its inline vector or the region
// its offset and size name. Assumes CheckModelStructure passed.
absl::Span<const uint8_t> ResolveBufferData(
    const schema::Buffer& buffer, absl::Span<const uint8_t> allocation);

// Checks a verified model for everything the graph relies on: schema
// version, operator code, tensor, buffer and subgraph indices in range (-1
// only for optional operator inputs), tensor shapes and quantization,
// constant data sizes, data placed outside the flatbuffer, and that each
// subgraph's operators can run in their stored order (CheckSubgraphDataflow).
absl::Status CheckModelStructure(const schema::Model& model,
                                 absl::Span<const uint8_t> allocation);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_MODEL_CHECKS_H_
