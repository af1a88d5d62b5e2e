/*
 * Splits a 1-D or 2-D interpolation into chunks of consecutive outputs, each stepped through the
 * input with a stride of F fraction bits. Rounding the stride makes stepped positions drift from
 * the exact ones, so the tolerance limits how many outputs one chunk may hold. Axis derives the
 * exact and rounded strides and the run limits, ChunkSizes turns the limits into chunk lengths,
 * and MakeChunk computes the input range and padding of each chunk. The 2-D form runs the 1-D one
 * per axis and pairs the results.
 */
#include "model/numeric/interpolation_subdivision.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "model/numeric/checked_convert.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex {
namespace {

using numeric::CeilRightShift;
using numeric::CheckedConvert;
using numeric::FloorRightShift;
using numeric::OverflowPolicy;
using numeric::RoundingRightShift;
using numeric::SignedFixed;
using numeric::UnsignedFixed;

constexpr OverflowPolicy kCheck = OverflowPolicy::kCheck;

// Exact values carry 32 fraction bits.
constexpr int kExactFractionBits = 32;
using ExactStride = UnsignedFixed<34, 32>;
using ExactPosition = SignedFixed<63, 32>;
using ExactError = SignedFixed<33, 32>;
using Tolerance = SignedFixed<33, 32>;
using OutputIndex = UnsignedFixed<29, 0>;
using Int32 = SignedFixed<32, 0>;

// The unit's widths for F fraction bits.
template <int F>
struct UnitFormat;
// The first number of a format is its total width and the second its fraction bits. A 9-bit stride
// with 7 fraction bits has 2 integer bits and stays below 4, which leaves room for the largest
// ratio, 2.2.
template <>
struct UnitFormat<7> {
  using Stride = UnsignedFixed<9, 7>;
  using Position = SignedFixed<39, 7>;
  using NarrowPosition = SignedFixed<38, 7>;
  using Fraction = SignedFixed<8, 7>;
};
// The same 2 integer bits of stride as above, with 9 more fraction bits in each format.
template <>
struct UnitFormat<16> {
  using Stride = UnsignedFixed<18, 16>;
  using Position = SignedFixed<48, 16>;
  using NarrowPosition = SignedFixed<47, 16>;
  using Fraction = SignedFixed<17, 16>;
};

constexpr char kInputSizeText[] =
    "Subdivide1DInterpolation requires that input_size >= 1";
constexpr char kOutputSizeText[] =
    "Subdivide1DInterpolation requires that output_size >= 1";
constexpr char kAlignCornersText[] =
    "Subdivide1DInterpolation: SamplingMethod::kTensorFlowAlignCorners "
    "requires that output_size >= 2";
constexpr char kStrideRangeText[] =
    "Subdivide1DInterpolation: stride (derived from input and output ratio) "
    "is out of range. It must be > 0 and <= 2.2";
// The largest accepted input/output ratio, the bound the text above gives.
constexpr float kMaxRatio = 2.2f;

// Division truncates toward zero, so with a remainder and unlike signs the quotient is one too
// high: -7 / 2 gives -3 and is lowered to -4. FirstRunLength can pass a negative budget.
int64_t FloorDivide(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One axis, exact and in the unit's format.
template <int F>
class Axis {
 public:
  // The shift between the 32-bit exact fractions and the unit's: 25 for F = 7 and 16 for F = 16.
  static constexpr int kShift = kExactFractionBits - F;
  using Format = UnitFormat<F>;

  static absl::StatusOr<Axis> Make(SamplingMethod method, int32_t input_size,
                                   int32_t output_size) {
    // Aligned corners map the first and last outputs onto the first and last inputs, so the stride
    // counts gaps instead of samples: 4 inputs and 7 outputs give 3 / 6 = 0.5. The caller must
    // have refused an output size of 1 in this mode, as b would be 0.
    const bool align = method == SamplingMethod::kTensorFlowAlignCorners;
    const int64_t a = input_size - (align ? 1 : 0);
    const int64_t b = output_size - (align ? 1 : 0);
    const float ratio = static_cast<float>(a) / static_cast<float>(b);
    // The lower bound 2^-F is one step of the unit's stride, 1/128 for F = 7. A single input with
    // aligned corners has ratio 0 and is refused here.
    if (!(static_cast<double>(ratio) >= std::ldexp(1.0, -F) &&
          ratio <= kMaxRatio)) {
      return absl::InvalidArgumentError(kStrideRangeText);
    }
    Axis axis;
    axis.input_size_ = input_size;
    axis.output_size_ = output_size;
    axis.clamp_last_ = !align;
    axis.stride_ = CheckedConvert<ExactStride>(
        kCheck, static_cast<double>(a) / static_cast<double>(b));
    // Every output index must fit the unit's index width.
    CheckedConvert<OutputIndex>(output_size - 1, kCheck);
    axis.stride_f_ = CheckedConvert<typename Format::Stride>(
        RoundingRightShift(axis.stride_, kShift), kCheck);
    // Rounded minus exact stride, the drift added by each step. A stride of 1/3 with F = 7 rounds
    // to 43/128, so the error is about 1/384 and stepped positions run ahead.
    axis.stride_error_ = CheckedConvert<ExactError>(
        (axis.stride_f_ << kShift) - axis.stride_, kCheck);
    return axis;
  }

  int32_t input_size() const { return input_size_; }
  int32_t output_size() const { return output_size_; }
  int64_t stride_f() const { return stride_f_; }
  int64_t stride_error() const { return stride_error_; }

  // The exact position of output i; the default sampling clamps the last
  // one to the last input.
  int64_t Position(int32_t i) const {
    // The index has no fraction bits, so the product keeps the 32 of the stride.
    const int64_t position = CheckedConvert<OutputIndex>(i, kCheck) * stride_;
    // When enlarging, the last output can lie past the input: 2 inputs and 4 outputs have stride
    // 0.5, which puts output 3 at 1.5, and it is pulled back to 1.
    if (clamp_last_ && i == output_size_ - 1) {
      return std::min(position, int64_t{input_size_ - 1} << kExactFractionBits);
    }
    return position;
  }

  // The position rounded to F fraction bits.
  int64_t PositionF(int32_t i) const {
    return CheckedConvert<typename Format::Position>(
        RoundingRightShift(Position(i), kShift), kCheck);
  }

  // The longest centred run around an exactly rounded anchor.
  int32_t MaxRunLength(int64_t tolerance) const {
    // An exact stride never drifts, so the length has no limit.
    if (stride_error_ == 0) return 0x7fffffff;
    // Rounding the anchor can itself be off by half a step of the unit, so that much of the
    // tolerance is set aside. If the tolerance is smaller, each run holds one output.
    const int64_t half_step = int64_t{1} << (kShift - 1);
    if (tolerance < half_step) return 1;
    // f is the number of steps that fit on either side of the anchor. With F = 7, stride 1/3 and
    // tolerance 1/64, the remaining 3/256 holds four errors of 1/384, so a run has 2 * 4 + 1 = 9
    // outputs.
    const int64_t f = CheckedConvert<Int32>(
        (tolerance - half_step) / std::llabs(stride_error_), kCheck);
    if (f == 0) return 1;
    return static_cast<int32_t>(CheckedConvert<Int32>(2 * f + 1, kCheck));
  }

  // The longest run that starts at output 0.
  int32_t FirstRunLength(int64_t tolerance) const {
    // Without drift the first chunk takes all outputs.
    if (stride_error_ == 0) return output_size_;
    // Output 0 lies at position 0, which rounds exactly, so start_error is 0 and the budget is the
    // whole tolerance.
    const int64_t start_error = CheckedConvert<ExactError>(
        (CheckedConvert<typename Format::NarrowPosition>(PositionF(0), kCheck)
         << kShift) -
            CheckedConvert<ExactPosition>(Position(0), kCheck),
        kCheck);
    const bool opposite =
        start_error != 0 && (start_error < 0) != (stride_error_ < 0);
    const int64_t budget = opposite ? tolerance + std::llabs(start_error)
                                    : tolerance - std::llabs(start_error);
    // This run drifts in one direction from its start instead of both ways from a centre, so it is
    // shorter: the example of 1/3 and 1/64 gives 5 outputs here against 9 for a centred run.
    const int64_t length = CheckedConvert<Int32>(
        FloorDivide(budget, std::llabs(stride_error_)), kCheck);
    // At least one output keeps chunk 0 from being empty, even when the tolerance is less than one
    // stride error.
    return static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(length, 1), output_size_));
  }

 private:
  int32_t input_size_ = 0;
  int32_t output_size_ = 0;
  bool clamp_last_ = false;
  // stride_ and stride_error_ have 32 fraction bits while stride_f_ has F, so stride_f_ must be
  // shifted left by kShift before the two kinds are combined.
  int64_t stride_ = 0;
  int64_t stride_f_ = 0;
  int64_t stride_error_ = 0;
};

// Outputs dealt one at a time round-robin over the chunks, each taking one
// only while below its cap (`first` for chunk 0, `run` for the others).
std::vector<int32_t> ChunkSizes(int32_t output_size, int32_t first,
                                int32_t run) {
  if (first >= output_size) return {output_size};
  const int64_t rest = output_size - first;
  // Rounds rest / run up, in 64 bits so that a very large run cannot overflow the sum. 20 outputs
  // with first = 5 and run = 9 leave 15, which need two more chunks.
  const int64_t count = 1 + (rest + run - 1) / run;
  std::vector<int32_t> sizes(count, 0);
  int64_t dealt = 0;
  // The loop ends because the caps add up to at least output_size. Dealing in turn evens out the
  // sizes: 20 with caps 5, 9, 9 becomes 5, 8, 7 instead of 5, 9, 6.
  while (dealt < output_size) {
    for (int64_t c = 0; c < count && dealt < output_size; ++c) {
      if (sizes[c] < (c == 0 ? first : run)) {
        ++sizes[c];
        ++dealt;
      }
    }
  }
  for (int32_t size : sizes) KORVEX_CHECK(size >= 1);
  return sizes;
}

// Builds the chunk of n >= 1 outputs from output_start. It finds the stepped positions of the
// first and last output, then turns them into a range of inputs, plus padding where the range
// leaves the input.
template <int F>
InterpolationChunk<F> MakeChunk(const Axis<F>& axis, int32_t output_start,
                                int32_t n) {
  using Format = UnitFormat<F>;
  using Position = typename Format::Position;
  InterpolationChunk<F> chunk;
  int64_t last;
  // Chunk 0 starts at position 0, with no fraction and nothing before it, so the start fields are
  // not set in this branch.
  if (output_start == 0) {
    const int64_t start = axis.PositionF(0);
    last = CheckedConvert<Position>(start + axis.stride_f() * (n - 1), kCheck);
  } else {
    // Centred on an anchor whose stepped position is exact.
    const int32_t d = (n - 1) / 2;
    const int64_t anchor = axis.PositionF(output_start + d);
    const int64_t start =
        CheckedConvert<Position>(anchor - axis.stride_f() * d, kCheck);
    last = CheckedConvert<Position>(anchor + axis.stride_f() * (n - 1 - d),
                                    kCheck);
    // Flooring keeps the fraction non-negative even when stepping back from the anchor goes below
    // 0. With F = 7 a start of -3 gives whole = -1, so one padding input comes before input 0 and
    // the fraction is -3 + 128 = 125.
    const int64_t whole = FloorRightShift(start, F);
    chunk.input_start = static_cast<int32_t>(
        CheckedConvert<Int32>(std::max<int64_t>(whole, 0), kCheck));
    chunk.padding_before = static_cast<int32_t>(
        CheckedConvert<Int32>(start < 0 ? -whole : 0, kCheck));
    chunk.start_fraction =
        static_cast<typename InterpolationChunk<F>::FractionType>(
            CheckedConvert<typename Format::Fraction>(start - (whole << F),
                                                      kCheck));
  }
  // A position between two inputs also reads the one after it, hence the ceiling: 2.25 needs input
  // 3, while exactly 2 needs none beyond 2.
  const int64_t upper = CheckedConvert<Int32>(CeilRightShift(last, F), kCheck);
  KORVEX_CHECK(upper >= 0);
  const int64_t last_input = axis.input_size() - 1;
  // Inputs needed past the last real one become padding and are left out of input_count. With 3
  // inputs and upper = 3, one is padded and the range ends at input 2.
  chunk.padding_after =
      static_cast<int32_t>(std::max<int64_t>(upper - last_input, 0));
  chunk.input_count =
      static_cast<int32_t>(std::min(upper, last_input) - chunk.input_start + 1);
  KORVEX_CHECK(chunk.input_count >= 1);
  chunk.stride =
      static_cast<typename InterpolationChunk<F>::StrideType>(axis.stride_f());
  chunk.output_start = output_start;
  chunk.output_count = n;
  return chunk;
}

}  // namespace

template <int F>
absl::StatusOr<std::vector<InterpolationChunk<F>>> Subdivide1DInterpolation(
    double tolerance, SamplingMethod method, int32_t input_size,
    int32_t output_size) {
  // An unknown method is a fatal check, whereas sizes that cannot be handled come back as an error
  // status.
  KORVEX_CHECK(method == SamplingMethod::kTensorFlowDefault ||
               method == SamplingMethod::kTensorFlowAlignCorners);
  if (input_size < 1) return absl::InvalidArgumentError(kInputSizeText);
  if (output_size < 1) return absl::InvalidArgumentError(kOutputSizeText);
  // This must come before Axis::Make, which would divide by output_size - 1 = 0.
  if (method == SamplingMethod::kTensorFlowAlignCorners && output_size == 1) {
    return absl::InvalidArgumentError(kAlignCornersText);
  }
  const int64_t tolerance_raw = CheckedConvert<Tolerance>(kCheck, tolerance);
  KORVEX_ASSIGN_OR_RETURN(const Axis<F> axis,
                          Axis<F>::Make(method, input_size, output_size));

  const std::vector<int32_t> sizes =
      ChunkSizes(output_size, axis.FirstRunLength(tolerance_raw),
                 axis.MaxRunLength(tolerance_raw));
  std::vector<InterpolationChunk<F>> chunks;
  chunks.reserve(sizes.size());
  int32_t output_start = 0;
  // The sizes add up to output_size, so the chunks cover the outputs in order without gaps or
  // overlap.
  for (int32_t n : sizes) {
    chunks.push_back(MakeChunk(axis, output_start, n));
    output_start += n;
  }
  return chunks;
}

template <int F>
absl::StatusOr<Interpolation2DChunks<F>> Subdivide2DInterpolation(
    double tolerance, SamplingMethod method,
    std::pair<int32_t, int32_t> input_size,
    std::pair<int32_t, int32_t> output_size) {
  // The first element of each size pair is the y axis and the second is x; an error on either axis
  // is returned as it is.
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<InterpolationChunk<F>> y,
      Subdivide1DInterpolation<F>(tolerance, method, input_size.first,
                                  output_size.first));
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<InterpolationChunk<F>> x,
      Subdivide1DInterpolation<F>(tolerance, method, input_size.second,
                                  output_size.second));
  Interpolation2DChunks<F> result;
  result.y_chunk_count = static_cast<int32_t>(y.size());
  result.x_chunk_count = static_cast<int32_t>(x.size());
  result.chunks.reserve(y.size() * x.size());
  // y is the outer loop, so the pair of y chunk i and x chunk j sits at index i * x_chunk_count +
  // j.
  for (const InterpolationChunk<F>& y_chunk : y) {
    for (const InterpolationChunk<F>& x_chunk : x) {
      result.chunks.emplace_back(y_chunk, x_chunk);
    }
  }
  return result;
}

// The template bodies are in this source file, so other files can link only against the widths
// instantiated here, the two for which UnitFormat is defined.
template absl::StatusOr<std::vector<InterpolationChunk<7>>>
Subdivide1DInterpolation<7>(double, SamplingMethod, int32_t, int32_t);
template absl::StatusOr<std::vector<InterpolationChunk<16>>>
Subdivide1DInterpolation<16>(double, SamplingMethod, int32_t, int32_t);
template absl::StatusOr<Interpolation2DChunks<7>> Subdivide2DInterpolation<7>(
    double, SamplingMethod, std::pair<int32_t, int32_t>,
    std::pair<int32_t, int32_t>);
template absl::StatusOr<Interpolation2DChunks<16>> Subdivide2DInterpolation<16>(
    double, SamplingMethod, std::pair<int32_t, int32_t>,
    std::pair<int32_t, int32_t>);

}  // namespace korvex
