#ifndef KORVEX_MODEL_GRAPH_MOVEMENT_QUERIES_H_
#define KORVEX_MODEL_GRAPH_MOVEMENT_QUERIES_H_

// Which operand of an element-wise layer is broadcast or duplicated, and
// two shape questions of reductions and internal paddings.

#include <cstdint>
#include <optional>
#include <utility>

#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "model/layers/layer.h"
#include "support/check.h"

namespace korvex {

// A BROADCAST whose dimension list holds 4, unless the tile configuration
// broadcasts narrow to narrow.
bool IsBatchBroadcast(const Layer& layer, const ChipConfig& config);

// A BROADCAST whose dimension list holds 4, or a reshape-permute-duplicate
// TENSOR_MOVEMENT that duplicates along batch.
bool DuplicatesBatch(const Layer& layer);

// The input that is a BROADCAST or a reshape-permute-duplicate
// TENSOR_MOVEMENT: input 0 first, then input 1; absent when neither is.
// Fatal without inputs, with a single input that is neither, and when the
// other operand is missing or a BROADCAST too.
std::optional<int32_t> MovementInputIndex(const Layer& layer);

// Whether that input duplicates a single pixel along batch.
bool HasSinglePixelBatchDuplicateInput(const Layer& layer);

// The records of the two operands as the operation reads them: the
// broadcast operand is read from the broadcast scratch buffer. A missing
// record is fatal.
template <typename Record>
std::pair<const Record&, const Record&> MovementOperandRecords(
    const Layer& layer, absl::Span<const Record> input_records,
    const Record* broadcast_scratch) {
  auto input = [&](size_t i) -> const Record& {
    KORVEX_CHECK(i < input_records.size());
    return input_records[i];
  };
  auto scratch = [&]() -> const Record& {
    return *KORVEX_CHECK_NOTNULL(broadcast_scratch);
  };
  const std::optional<int32_t> index = MovementInputIndex(layer);
  if (index == 1) return {scratch(), input(1)};
  if (index == 0) return {input(0), scratch()};
  return {input(0), input(1)};
}

// A z reduction taking the maximum of 8-bit data into 8-bit data whose
// source z is long: s / (narrow row bytes) + 48 < s.
bool IsLongZReduction(const Layer& layer, const ChipConfig& config);

// An INTERNAL_PADDING whose source and output regions have the same first
// and last index in every dimension (two empty ranges agree).
bool InternalPaddingKeepsBounds(const Layer& layer);

// The layer that produces input `index` of `layer`, looking through
// INTERNAL_PADDINGs that keep their bounds (each must have one input). An
// index outside the inputs is fatal.
const Layer* FollowInputChain(const Layer& layer, int32_t index);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_MOVEMENT_QUERIES_H_
