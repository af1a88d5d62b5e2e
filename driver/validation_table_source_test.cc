/*
 * Tests of the fingerprint function and of reading, formatting and rejecting table sources.
 * Sources are written inline and parsed, and the resulting entries are compared with the exact
 * operator text, its fingerprint and the limits. A formatted entry is also parsed again to show
 * that the two directions agree.
 */
#include "driver/validation_table_source.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::driver {
namespace {

using ::testing::HasSubstr;

// Fixed expected values pin the hash: a different function would change the fingerprint of every
// table entry.
TEST(Fingerprint64Test, IsFarmHashFingerprint64) {
  EXPECT_EQ(Fingerprint64(""), 0x9ae16a3b2f90404fULL);
  EXPECT_EQ(Fingerprint64("hello"), 0xb48be5a931380ce8ULL);
}

// The operator text as the parser should store it, with the indentation and the final newline
// kept, as both affect the fingerprint.
constexpr char kConvPool[] =
    "CONV_2D\n  #Inputs/#Outputs: 3/1\nMAX_POOL_2D\n  #Inputs/#Outputs: 1/1\n";

TEST(ValidationTableSourceTest, ReadsEntriesWithTextsLimitsAndFingerprints) {
  const ValidationConfig config = ParseValidationTableSource(
                                      "# Known architectures.\n"
                                      "\n"
                                      "architecture conv_pool\n"
                                      "max_input_width 224\n"
                                      "max_input_height 224\n"
                                      "ops\n"
                                      "CONV_2D\n"
                                      "  #Inputs/#Outputs: 3/1\n"
                                      "MAX_POOL_2D\n"
                                      "  #Inputs/#Outputs: 1/1\n"
                                      "end\n"
                                      "architecture single\n"
                                      "ops\n"
                                      "ADD\n"
                                      "  #Inputs/#Outputs: 2/1\n"
                                      "end\n")
                                      .value();
  ASSERT_EQ(config.entries_size(), 2);
  EXPECT_EQ(config.entries(0).op_list_text(), kConvPool);
  EXPECT_EQ(config.entries(0).fingerprint(), Fingerprint64(kConvPool));
  EXPECT_EQ(config.entries(0).max_input_width(), 224);
  EXPECT_EQ(config.entries(0).max_input_height(), 224);
  // The first entry sets no channel limit, and an absent limit reads as 0.
  EXPECT_EQ(config.entries(0).max_input_channels(), 0);
  EXPECT_EQ(config.entries(1).op_list_text(), "ADD\n  #Inputs/#Outputs: 2/1\n");
  // Limits belong to one entry: the 224 of the entry before must not carry over.
  EXPECT_EQ(config.entries(1).max_input_width(), 0);
}

// Works because kConvPool ends with a newline, which puts "end" on a line of its own.
TEST(ValidationTableSourceTest, FormattedEntryReadsBack) {
  const ValidationConfig config =
      ParseValidationTableSource(FormatValidationTableEntry("x", kConvPool))
          .value();
  ASSERT_EQ(config.entries_size(), 1);
  EXPECT_EQ(config.entries(0).op_list_text(), kConvPool);
}

TEST(ValidationTableSourceTest, RejectsMalformedSources) {
  const struct {
    const char* source;
    // Part of the expected message; some cases include the line number to check that counting
    // starts at 1.
    const char* error;
  } kCases[] = {
      {"max_input_width 3\n", "line 1: expected"},
      {"architecture a\nmax_input_width wide\n", "line 2: cannot read"},
      {"architecture a\ncolour 3\n", "unknown setting colour"},
      {"architecture a\nops\nADD\n", "unfinished entry"},
      {"architecture a\nops\nend\n", "without operators"},
      {"architecture a\narchitecture b\n", "missing \"ops\""},
      {"architecture a\nops\nADD\nend\narchitecture b\nops\nADD\nend\n",
       "line 8: a second entry with the same operators"},
  };
  for (const auto& c : kCases) {
    absl::StatusOr<ValidationConfig> config =
        ParseValidationTableSource(c.source);
    // Stops the test at the first source that is wrongly accepted, and prints that source to
    // identify the case.
    ASSERT_FALSE(config.ok()) << c.source;
    EXPECT_THAT(config.status().message(), HasSubstr(c.error)) << c.source;
  }
}

}  // namespace
}  // namespace korvex::driver
