#include "model/numeric/interpolation_subdivision.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using Chunk7 = InterpolationChunk<7>;
using Chunk16 = InterpolationChunk<16>;

constexpr SamplingMethod kDefault = SamplingMethod::kTensorFlowDefault;
constexpr SamplingMethod kAlign = SamplingMethod::kTensorFlowAlignCorners;

// {input_start, input_count, padding_before, padding_after, stride,
// start_fraction, output_start, output_count}
template <int F>
InterpolationChunk<F> C(int input_start, int input_count, int padding_before,
                        int padding_after, int stride, int start_fraction,
                        int output_start, int output_count) {
  InterpolationChunk<F> chunk;
  chunk.input_start = input_start;
  chunk.input_count = input_count;
  chunk.padding_before = padding_before;
  chunk.padding_after = padding_after;
  chunk.stride =
      static_cast<typename InterpolationChunk<F>::StrideType>(stride);
  chunk.start_fraction =
      static_cast<typename InterpolationChunk<F>::FractionType>(start_fraction);
  chunk.output_start = output_start;
  chunk.output_count = output_count;
  return chunk;
}

template <int F>
void PrintTo(const InterpolationChunk<F>& c, std::ostream* os) {
  *os << "{" << c.input_start << ", " << c.input_count << ", "
      << c.padding_before << ", " << c.padding_after << ", " << +c.stride
      << ", " << +c.start_fraction << ", " << c.output_start << ", "
      << c.output_count << "}";
}

TEST(InterpolationSubdivisionTest, ExactStridesMakeOneChunk) {
  // 8 -> 4: stride 2.0.
  EXPECT_THAT(*Subdivide1DInterpolation<7>(0.05, kDefault, 8, 4),
              ElementsAre(C<7>(0, 7, 0, 0, 256, 0, 0, 4)));
  // 4 -> 8: stride 0.5; the exact last position is clamped to 3.0 but the
  // stepped walk reaches 3.5, one sample beyond the input.
  EXPECT_THAT(*Subdivide1DInterpolation<7>(0.05, kDefault, 4, 8),
              ElementsAre(C<7>(0, 4, 0, 1, 64, 0, 0, 8)));
}

TEST(InterpolationSubdivisionTest, DriftingStrideIsCutWithinTolerance) {
  // 30 -> 70: stride 0.42857 steps as 55/128, 4793490 * 2^-32 too far per
  // output; the first run may hold 44 outputs, a centred run 83, so two
  // chunks share the 70 outputs. The second is anchored at output 52,
  // whose position 22.2857 rounds to 2853/128.
  EXPECT_THAT(*Subdivide1DInterpolation<7>(0.05, kDefault, 30, 70),
              ElementsAre(C<7>(0, 16, 0, 0, 55, 0, 0, 35),
                          C<7>(14, 16, 0, 1, 55, 126, 35, 35)));
  // With 16 fraction bits the error is small enough for one chunk.
  EXPECT_THAT(*Subdivide1DInterpolation<16>(0.05, kDefault, 30, 70),
              ElementsAre(C<16>(0, 30, 0, 1, 28087, 0, 0, 70)));
}

TEST(InterpolationSubdivisionTest, NoToleranceGivesOneOutputPerChunk) {
  for (double tolerance : {0.0, -0.5}) {
    const std::vector<Chunk7> chunks =
        *Subdivide1DInterpolation<7>(tolerance, kDefault, 30, 70);
    ASSERT_EQ(chunks.size(), 70u) << tolerance;
    for (int i = 0; i < 70; ++i) {
      EXPECT_EQ(chunks[i].output_start, i);
      EXPECT_EQ(chunks[i].output_count, 1);
    }
    // The last exact position, 29.57, is clamped to the last input.
    EXPECT_EQ(chunks[69], C<7>(29, 1, 0, 0, 55, 0, 69, 1)) << tolerance;
  }
}

TEST(InterpolationSubdivisionTest, AlignedCornersMapEndsOnEnds) {
  // 5 -> 3 with aligned corners: stride 4 / 2 = 2.0, exact.
  EXPECT_THAT(*Subdivide1DInterpolation<7>(0.05, kAlign, 5, 3),
              ElementsAre(C<7>(0, 5, 0, 0, 256, 0, 0, 3)));
}

TEST(InterpolationSubdivisionTest, RefusalsCarryTheirTexts) {
  const std::string range =
      "Subdivide1DInterpolation: stride (derived from input and output "
      "ratio) is out of range. It must be > 0 and <= 2.2";
  struct Case {
    SamplingMethod method;
    int input;
    int output;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kDefault, 0, 4,
       "Subdivide1DInterpolation requires that input_size >= 1"},
      {kDefault, 4, 0,
       "Subdivide1DInterpolation requires that output_size >= 1"},
      {kAlign, 4, 1,
       "Subdivide1DInterpolation: SamplingMethod::kTensorFlowAlignCorners "
       "requires that output_size >= 2"},
      // One input with aligned corners: ratio 0.
      {kAlign, 1, 3, range},
      // 2.4 is above the 2.2 the text promises.
      {kDefault, 12, 5, range},
      // Below one step of 2^-7.
      {kDefault, 1, 200, range},
  };
  for (const Case& c : cases) {
    const auto result =
        Subdivide1DInterpolation<7>(0.1, c.method, c.input, c.output);
    ASSERT_FALSE(result.ok()) << c.input << " -> " << c.output;
    EXPECT_EQ(result.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(result.status().message(), c.text);
  }
  // 2.2 itself is accepted; so is a ratio of one step with 16 bits.
  EXPECT_TRUE(Subdivide1DInterpolation<7>(0.1, kDefault, 11, 5).ok());
  EXPECT_TRUE(Subdivide1DInterpolation<16>(0.1, kDefault, 1, 200).ok());
}

TEST(InterpolationSubdivisionTest, TwoAxesPairYMajor) {
  const auto result =
      Subdivide2DInterpolation<7>(0.05, kDefault, {30, 8}, {70, 4});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->y_chunk_count, 2);
  EXPECT_EQ(result->x_chunk_count, 1);
  ASSERT_EQ(result->chunks.size(), 2u);
  EXPECT_EQ(result->chunks[1].first.output_start, 35);
  EXPECT_EQ(result->chunks[1].second, C<7>(0, 7, 0, 0, 256, 0, 0, 4));

  // A refused y axis is reported even when x is refused too.
  const auto refused =
      Subdivide2DInterpolation<16>(0.05, kDefault, {12, 0}, {5, 4});
  EXPECT_THAT(std::string(refused.status().message()),
              ::testing::HasSubstr("stride"));
}

TEST(InterpolationSubdivisionDeathTest, BrokenContracts) {
  // The tolerance must be below 1; the method must be set.
  EXPECT_EXIT((void)Subdivide1DInterpolation<7>(1.0, kDefault, 30, 70),
              ExitedWithCode(1), "");
  EXPECT_EXIT(
      (void)Subdivide1DInterpolation<7>(0.1, SamplingMethod::kInvalid, 30, 70),
      ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
