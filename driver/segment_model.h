#ifndef KORVEX_DRIVER_SEGMENT_MODEL_H_
#define KORVEX_DRIVER_SEGMENT_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "driver/model_partitioner.h"
#include "tflite/flatbuffer_model.h"

namespace korvex::driver {

// What the partitioner needs of `model`'s only subgraph. A model with other
// than one subgraph is an error.
absl::StatusOr<SegmentationGraph> SegmentationGraphOf(
    const tflite::FlatBufferModel& model);

// A standalone model of `operators` of `model`'s only subgraph: just the
// tensors, buffers (each constant gets its own copy after buffer 0) and
// operator codes they use, renumbered in ascending source order, with
// `input_tensors` and `output_tensors` as its inputs and outputs. Boundary
// tensors that none of the operators uses are left out.
absl::StatusOr<std::string> BuildSegmentModel(
    const tflite::FlatBufferModel& model, const std::vector<int32_t>& operators,
    const std::vector<int32_t>& input_tensors,
    const std::vector<int32_t>& output_tensors);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_SEGMENT_MODEL_H_
