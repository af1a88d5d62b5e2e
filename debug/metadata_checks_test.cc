/*
 * Feeds hand-built metadata entries to the checks and compares the resulting error kinds, texts
 * and order with written-out expectations. Most tests start from an entry or layout that passes
 * and spoil one part of it, so an unexpected extra error fails the test as surely as a missing
 * one. Later tests build a report by hand to exercise filtering, text formatting and the
 * completeness mask apart from the checks. The expected numbers rest on the test chip having 4 x 4
 * tiles.
 */
#include "debug/metadata_checks.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/algorithm/container.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::debug {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// (kind, message) of every error, in order.
std::vector<std::pair<int32_t, std::string>> Errors(
    const MetadataReport& report) {
  // The tensor name is dropped here, so a test that cares about it has to look at the report
  // itself.
  std::vector<std::pair<int32_t, std::string>> errors;
  for (const MetadataError& error : report.errors) {
    errors.emplace_back(error.kind, error.message);
  }
  return errors;
}

MetadataChecker WithChip() { return {isa::testing::FirstGenerationChip()}; }

// The defaults pass the layout checks for a tile inside the grid: equal dimension counts and a
// one-byte element. The dimension entries are added empty, because these tests vary just how many
// there are.
metadata::NarrowMemoryTensorLayout Layout(int32_t x, int32_t y,
                                          int32_t allocated = 5,
                                          int32_t sliced = 5,
                                          int32_t element_bytes = 1) {
  metadata::NarrowMemoryTensorLayout layout;
  layout.set_tile_x(x);
  layout.set_tile_y(y);
  for (int i = 0; i < allocated; ++i) layout.add_allocated_info();
  for (int i = 0; i < sliced; ++i) layout.add_slice_info();
  layout.set_bytes_per_tensor_element(element_bytes);
  return layout;
}

// A tensor that passes every check on the 4 x 4 grid.
metadata::TensorMetadata Complete() {
  metadata::TensorMetadata tensor;
  tensor.set_tensor_name("conv");
  // One tag for each of the 4 x 4 = 16 tiles; the check compares this count with the grid, so a
  // shorter list would add a kind 11 error.
  for (int i = 0; i < 16; ++i) tensor.add_instruction_tag(i == 0 ? 7 : -1);
  *tensor.add_narrow_memory_tensor_layout() = Layout(0, 0);
  metadata::ReferenceTensorInfo& reference =
      *tensor.mutable_reference_tensor_info();
  // `last` is an inclusive index: 3 means 4 elements, and 4 elements of 2 bytes need the 8 bytes
  // of data set below. Changing one of the three values alone brings a size error.
  reference.add_layout()->set_last(3);
  reference.set_bytes_per_tensor_element(2);
  reference.set_tensor_data(std::string(8, '\0'));
  return tensor;
}

TEST(MetadataChecksTest, AnEmptyEntryMissesEverything) {
  metadata::DebugEvents events;
  // Calling the mutable accessor is enough to make the submessage present, with its fields at
  // their defaults. That separates this event from the next one, which has no tensor entry at all.
  events.add_events()->mutable_tensor_metadata();
  events.add_events();  // no tensor entry: skipped
  const MetadataReport report = CheckExecutableMetadata(WithChip(), events);
  EXPECT_THAT(
      Errors(report),
      ElementsAre(
          Pair(10, "tensor_name is not specified"),
          Pair(11,
               "instruction_tag size (0) does not match number of tiles "
               "(16)"),
          Pair(12, "narrow_memory_tensor_layout is not defined"),
          Pair(14, "reference_tensor_info is not defined")));
  // The missing name is carried as an empty string in all four errors, which the pairs above
  // cannot show.
  for (const MetadataError& error : report.errors) {
    EXPECT_EQ(error.tensor_name, "");
  }
  // The baseline must give no errors, since other tests expect exact error lists after changing a
  // copy of it.
  EXPECT_TRUE(Errors(CheckTensorMetadata(WithChip(), Complete())).empty());
}

TEST(MetadataChecksTest, DuplicateLayoutsAreReportedRowByRow) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> tiles;
    std::vector<std::string> messages;
  };
  // In the first case the two (1, 0) entries are not neighbours, so comparing adjacent entries in
  // input order would miss them. In the second, (0, 1) is repeated first in the input, yet (1, 0)
  // is reported first because row y = 0 comes before row y = 1. A tile given twice yields one
  // error.
  const std::vector<Case> cases = {
      {{{1, 0}, {0, 0}, {1, 0}},
       {"duplicate narrow_memory_tensor_layout tile-x (1), tile-y (0) "
        "detected"}},
      {{{0, 1}, {0, 1}, {1, 0}, {1, 0}},
       {"duplicate narrow_memory_tensor_layout tile-x (1), tile-y (0) "
        "detected",
        "duplicate narrow_memory_tensor_layout tile-x (0), tile-y (1) "
        "detected"}},
  };
  for (const Case& c : cases) {
    metadata::TensorMetadata tensor = Complete();
    // The baseline already holds a layout at (0, 0), which would turn the single (0, 0) of the
    // first case into a duplicate.
    tensor.clear_narrow_memory_tensor_layout();
    for (const auto& [x, y] : c.tiles) {
      *tensor.add_narrow_memory_tensor_layout() = Layout(x, y);
    }
    std::vector<std::string> messages;
    for (const auto& [kind, message] :
         Errors(CheckTensorMetadata(WithChip(), tensor))) {
      EXPECT_EQ(kind, kDuplicateLayout);
      messages.push_back(message);
    }
    EXPECT_EQ(messages, c.messages);
  }
}

TEST(MetadataChecksTest, LayoutChecks) {
  struct Case {
    metadata::NarrowMemoryTensorLayout layout;
    std::vector<int32_t> kinds;
  };
  // Each row expects exactly one kind. With 0 allocated and 3 slice dimensions the counts differ
  // too, but the missing side is reported instead of the difference. Element sizes 3, 0 and 8 are
  // refused, while the 4 and 2 of the last rows pass and leave the tile error alone. Coordinate 4
  // is the first one outside 0 to 3.
  const std::vector<Case> cases = {
      {Layout(0, 0, 2, 3), {kDimensionCountsDiffer}},
      {Layout(0, 0, 0, 3), {kNoAllocatedDimensions}},
      {Layout(0, 0, 2, 0), {kNoSliceDimensions}},
      {Layout(0, 0, 5, 5, 3), {kLayoutElementBytes}},
      {Layout(0, 0, 5, 5, 0), {kLayoutElementBytes}},
      {Layout(0, 0, 5, 5, 8), {kLayoutElementBytes}},
      {Layout(4, 3, 5, 5, 4), {kTileXOutsideGrid}},
      {Layout(3, 4, 5, 5, 2), {kTileYOutsideGrid}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> kinds;
    for (const auto& [kind, message] :
         Errors(CheckNarrowMemoryTensorLayout(WithChip(), "t", c.layout))) {
      kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.layout.tile_x() << " " << c.layout.tile_y();
  }
  // The table compares kinds alone; these two calls pin the message texts and the numbers put into
  // them.
  EXPECT_THAT(Errors(CheckNarrowMemoryTensorLayout(WithChip(), "t",
                                                   Layout(0, 0, 2, 3))),
              ElementsAre(Pair(3,
                               "allocated_info (2) and slice_info (3) have "
                               "different dimensions")));
  EXPECT_THAT(
      Errors(CheckNarrowMemoryTensorLayout(WithChip(), "t", Layout(4, 0))),
      ElementsAre(Pair(5,
                       "tile_x (4) is invalid for configuration "
                       "with 4 x-tiles")));
}

// The cleared tags and the layout at (9, 9) would both be errors on a 4 x 4 grid. Without a chip
// they must not be reported as errors, nor may the report pass for a full one.
TEST(MetadataChecksTest, WithoutAChipTheGridChecksAreIncomplete) {
  metadata::TensorMetadata tensor = Complete();
  tensor.clear_instruction_tag();
  *tensor.add_narrow_memory_tensor_layout() = Layout(9, 9);
  const MetadataReport report = CheckTensorMetadata(MetadataChecker(), tensor);
  EXPECT_TRUE(report.errors.empty());
  // The mask is 1 << kCompilerMetadata, that is bit 1, so the reference category still counts as
  // complete.
  EXPECT_EQ(report.incomplete, 2u);
  EXPECT_FALSE(MetadataCategoryComplete(report, kCompilerMetadata));
  EXPECT_TRUE(MetadataCategoryComplete(report, kReferenceMetadata));
}

TEST(MetadataChecksTest, ReferenceChecks) {
  metadata::ReferenceTensorInfo reference;
  // Last indices 1 and 2 give 2 * 3 = 6 elements, and 6 elements of 2 bytes make 12 bytes against
  // the 10 present.
  reference.add_layout()->set_last(1);
  reference.add_layout()->set_last(2);
  reference.set_bytes_per_tensor_element(2);
  reference.set_tensor_data(std::string(10, 'x'));
  EXPECT_THAT(Errors(CheckReferenceTensorInfo("r", reference)),
              ElementsAre(Pair(9,
                               "tensor is 10 bytes, but expected to be 12 "
                               "bytes based on 6 2-byte elements")));
  // A refused element size does not stop the size check: 6 * 3 = 18 is still compared with 10, so
  // both errors appear, in that order.
  reference.set_bytes_per_tensor_element(3);
  EXPECT_THAT(Errors(CheckReferenceTensorInfo("r", reference)),
              ElementsAre(Pair(8,
                               "bytes_per_tensor_element (3) expected to "
                               "be 1, 2, or 4"),
                          Pair(9,
                               "tensor is 10 bytes, but expected to be 18 "
                               "bytes based on 6 3-byte elements")));
  EXPECT_THAT(
      Errors(CheckReferenceTensorInfo("r", metadata::ReferenceTensorInfo())),
      ElementsAre(Pair(7, "layout has no defined dimensions"),
                  Pair(8,
                       "bytes_per_tensor_element (0) expected to be 1, 2, "
                       "or 4")));
}

TEST(MetadataChecksTest, FiltersAndTexts) {
  MetadataReport report;
  // Set so that the filter has a nonzero mask to drop; the filtered report must come back with 0.
  report.incomplete = 2;
  report.errors = {MakeMetadataError(10, "a", "m10"),
                   MakeMetadataError(1, "a", "m1"),
                   MakeMetadataError(7, "a", "m7")};
  const MetadataReport reference = FilterMetadataErrors(report, 2);
  EXPECT_THAT(Errors(reference), ElementsAre(Pair(7, "m7")));
  EXPECT_EQ(reference.incomplete, 0u);
  EXPECT_EQ(TensorMetadataError(MakeMetadataError(
                kNoLayout, "x", "narrow_memory_tensor_layout is not defined")),
            "compiler metadata error for tensor 'x': "
            "narrow_memory_tensor_layout is not defined");
  EXPECT_EQ(TensorMetadataError(MakeMetadataError(kNoTensorName, "", "m")),
            "common metadata error for tensor '': m");
}

// The category of a kind shows in two places, the source word of the text and the filter. Both are
// held against the same lists here, so they cannot drift apart. The lists have 2, 4 and 9 kinds,
// which covers all 15 from 0 to 14.
TEST(MetadataChecksTest, EveryKindHasItsCategory) {
  // Kinds 0 and 10 are common, 7-9 and 14 reference-model, the rest compiler.
  const std::vector<int32_t> common = {0, 10};
  const std::vector<int32_t> reference = {7, 8, 9, 14};
  MetadataReport report;
  for (int32_t kind = 0; kind <= 14; ++kind) {
    report.errors.push_back(MakeMetadataError(kind, "t", "m"));
    const bool is_common = absl::c_linear_search(common, kind);
    const bool is_reference = absl::c_linear_search(reference, kind);
    EXPECT_EQ(TensorMetadataError(report.errors.back()),
              absl::StrCat(is_common      ? "common"
                           : is_reference ? "reference model"
                                          : "compiler",
                           " metadata error for tensor 't': m"))
        << kind;
  }
  // Filtering keeps the report's order, and the report was filled in ascending kind, so the
  // expected lists must be ascending too.
  const auto kinds = [&](int32_t category) {
    std::vector<int32_t> out;
    for (const MetadataError& e :
         FilterMetadataErrors(report, category).errors) {
      out.push_back(e.kind);
    }
    return out;
  };
  EXPECT_EQ(kinds(kCommonMetadata), common);
  EXPECT_EQ(kinds(kReferenceMetadata), reference);
  EXPECT_EQ(kinds(kCompilerMetadata),
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 11, 12, 13}));
}

// The mask has 32 bits, so 31 is the last category it can hold and shifting by 32 would be
// undefined. The call has to end the process with exit code 1 and the message, not return an
// answer.
TEST(MetadataChecksDeathTest, CategoriesFitTheMask) {
  EXPECT_EXIT(MetadataCategoryComplete(MetadataReport(), 32),
              ::testing::ExitedWithCode(1), "No metadata category 32");
}

}  // namespace
}  // namespace korvex::debug
