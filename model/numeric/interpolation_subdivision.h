#ifndef KORVEX_MODEL_NUMERIC_INTERPOLATION_SUBDIVISION_H_
#define KORVEX_MODEL_NUMERIC_INTERPOLATION_SUBDIVISION_H_

// The accelerator's interpolation unit steps through its input with a
// start position and a stride of F fraction bits (F = 7 or 16). When the
// exact stride of a resize is no multiple of 2^-F, the stepped positions
// drift from the exact ones by the stride's rounding error per output.
// These functions cut an axis into chunks of consecutive outputs, each with
// its own start position, input window and padding, such that every stepped
// position stays within a tolerance of its exact position.

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace korvex {

enum class SamplingMethod : int32_t {
  kInvalid = 0,
  kTensorFlowDefault = 1,
  // Corner samples of input and output coincide.
  kTensorFlowAlignCorners = 2,
};

// One chunk of an axis; the field widths follow the unit's registers.
template <int kFractionBits>
struct InterpolationChunk {
  static_assert(kFractionBits == 7 || kFractionBits == 16);
  using StrideType = std::conditional_t<kFractionBits == 7, uint16_t, int32_t>;
  using FractionType = std::conditional_t<kFractionBits == 7, int8_t, int32_t>;

  int32_t input_start = 0;  // First input sample read, never negative.
  int32_t input_count = 0;  // Input samples read, at least 1.
  // Samples by which the start lies before input 0.
  int32_t padding_before = 0;
  // Samples by which the last upper neighbour lies beyond the last input.
  int32_t padding_after = 0;
  StrideType stride = 0;            // F fraction bits.
  FractionType start_fraction = 0;  // In [0, 2^F - 1].
  int32_t output_start = 0;
  int32_t output_count = 0;
};

template <int kFractionBits>
bool operator==(const InterpolationChunk<kFractionBits>& a,
                const InterpolationChunk<kFractionBits>& b) {
  return a.input_start == b.input_start && a.input_count == b.input_count &&
         a.padding_before == b.padding_before &&
         a.padding_after == b.padding_after && a.stride == b.stride &&
         a.start_fraction == b.start_fraction &&
         a.output_start == b.output_start && a.output_count == b.output_count;
}

// Both axes: the (y chunk, x chunk) pairs y-major.
template <int kFractionBits>
struct Interpolation2DChunks {
  int32_t y_chunk_count = 0;
  int32_t x_chunk_count = 0;
  std::vector<std::pair<InterpolationChunk<kFractionBits>,
                        InterpolationChunk<kFractionBits>>>
      chunks;
};

// The chunks of one axis in output order, covering every output once.
// `tolerance` is the largest allowed distance, in input samples, between a
// stepped and an exact position; it must lie in [-1, 1) (fatal check), and
// a negative one acts as 0. Sizes below 1, one output with align-corners
// sampling and an input/output ratio outside [2^-F, 2.2] are refused with
// INVALID_ARGUMENT; method kInvalid is fatal.
template <int kFractionBits>
absl::StatusOr<std::vector<InterpolationChunk<kFractionBits>>>
Subdivide1DInterpolation(double tolerance, SamplingMethod method,
                         int32_t input_size, int32_t output_size);

// y first: its failure is returned without looking at x. Sizes are (y, x).
template <int kFractionBits>
absl::StatusOr<Interpolation2DChunks<kFractionBits>> Subdivide2DInterpolation(
    double tolerance, SamplingMethod method,
    std::pair<int32_t, int32_t> input_size,
    std::pair<int32_t, int32_t> output_size);

}  // namespace korvex

#endif  // KORVEX_MODEL_NUMERIC_INTERPOLATION_SUBDIVISION_H_
