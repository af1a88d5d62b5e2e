/*
 * Checks the kind names, the dump line, the replacement of memory offsets and the in-place rule
 * for pad steps. Distributions come from the shared tile helpers, and each test builds its own
 * steps. Fatal paths run under EXPECT_EXIT, which executes the statement in a child process and
 * expects exit code 1, mostly with a message that starts with "Internal error".
 */
#include "redistribution/redistribution_steps.h"

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "redistribution/testing/tile_distributions.h"

namespace korvex::tiles {
namespace {

using model::DenseRegion;
using model::TensorDistribution;
using ::testing::ExitedWithCode;

TEST(RedistributionStepsTest, KindsAndViews) {
  EXPECT_EQ(RedistributionStepKindName(kIdentityStep), "identity");
  EXPECT_EQ(RedistributionStepKindName(kScatterStep), "scatter");
  // The dumps print every kind by its own name.
  const char* const kNames[] = {"identity", "broadcast", "duplicate",
                                "pad",      "unpad",     "reinterpret",
                                "reshape",  "permute",   "scatter"};
  for (int32_t kind = 0; kind < 9; ++kind) {
    EXPECT_EQ(RedistributionStepKindName(kind), kNames[kind]) << kind;
  }
  // Kinds 0 to 4 matter here: kind - 5 is negative and becomes a huge unsigned number, so the
  // single comparison with 3 rejects them too.
  for (int32_t kind = 0; kind < 9; ++kind) {
    EXPECT_EQ(IsViewStepKind(kind), kind >= 5 && kind <= 7) << kind;
  }
  // 9 is the first value past the name table.
  EXPECT_EXIT(RedistributionStepKindName(9), ExitedWithCode(1),
              "^Internal error");
}

TEST(RedistributionStepsTest, DumpLine) {
  const TensorDistribution d = testing::OnFirstTile(DenseRegion(1, 1, 1, 8));
  RedistributionStep step("op1.permute.relayout", kIdentityStep, d);
  const std::string tiles = model::TileDistributionToString(d);
  // "identity" has 8 letters in a 12-wide field, so 4 blanks of padding follow the one after the
  // colon.
  EXPECT_EQ(RedistributionStepToString(step),
            absl::StrFormat("  %25s (-1):     identity %s",
                            "op1.permute.relayout", tiles));
  // Id 0 is a real buffer and must print differently from an absent id.
  step.allocation_id = 0;
  EXPECT_EQ(RedistributionStepToString(step),
            absl::StrFormat("  %25s ( 0):     identity %s",
                            "op1.permute.relayout", tiles));
}

TEST(RedistributionStepsTest, SetMemoryOffsetsNeedsTheSameTiles) {
  TensorDistribution d = testing::OnFirstTile(DenseRegion(1, 1, 1, 8));
  model::TileGrid<int32_t> offsets(testing::TileArray4x4(), 7);
  d.SetMemoryOffsets(offsets);
  EXPECT_EQ(d.memory_offsets.At(3, 2), 7);
  // This grid covers rows 0..1 and columns 0..3 only, not the 4 x 4 tiles of the distribution.
  EXPECT_EXIT(d.SetMemoryOffsets(model::TileGrid<int32_t>(
                  model::Region2DFromIntervals({0, 1}, {0, 3}), 0)),
              ExitedWithCode(1), "^Internal error");
}

TEST(RedistributionStepsTest, PadStepsWorkInPlace) {
  const TensorDistribution inner =
      testing::OnEveryTile(DenseRegion(1, 2, 2, 8));
  const TensorDistribution padded =
      testing::OnEveryTile(DenseRegion(1, 3, 3, 8));
  // Builds source, valid data and pad. The ids and the pad's offset on tile (1, 1) are the only
  // things that vary, so each call below breaks at most one rule.
  auto list = [&](int32_t before_id, int32_t pad_id, int32_t offset) {
    RedistributionStepList steps;
    steps.emplace_back("source", kReinterpretStep, inner);
    TensorDistribution valid = padded;
    // Only the y range shrinks to the unpadded one; the box stays that of the padded piece, which
    // is what the storage box comparison needs.
    for (const auto& p : valid.pieces.Positions()) {
      valid.pieces.At(p).front().y = inner.pieces.At(p).front().y;
    }
    steps.emplace_back("op0.pad.valid", kIdentityStep, valid).allocation_id =
        before_id;
    TensorDistribution pad = padded;
    pad.memory_offsets.At(1, 1) = offset;
    steps.emplace_back("op0.pad", kPadStep, pad).allocation_id = pad_id;
    return steps;
  };
  CheckPadStepsInPlace(list(1, 1, 0));
  EXPECT_EXIT(CheckPadStepsInPlace(list(2, 1, 0)), ExitedWithCode(1),
              "^Internal error");
  // One differing tile offset is enough to fail, even with equal ids.
  EXPECT_EXIT(CheckPadStepsInPlace(list(1, 1, 64)), ExitedWithCode(1),
              "^Internal error");
  // The id is set so that the check does not skip the step and reaches the test for a step before
  // it.
  RedistributionStepList first;
  first.emplace_back("op0.pad", kPadStep, padded).allocation_id = 0;
  EXPECT_EXIT(CheckPadStepsInPlace(first), ExitedWithCode(1),
              "^Internal error");
}

}  // namespace
}  // namespace korvex::tiles
