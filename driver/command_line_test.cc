/*
 * Runs ParseCommandLine over two tables of command lines and compares the usage text with a file.
 * One table holds the lines that end the run, judged by both texts and the exit status; the other
 * holds those that go on, judged option by option. Expected screens are joined from VersionBanner
 * and UsageText, so the tables check how the texts are put together, while the wording itself is
 * checked only against the file. The cases can share a process because the parser restarts
 * getopt's scan at each call.
 */
#include "driver/command_line.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "driver/version.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The parser expects the program name in args[0] and getopt skips it; without this word the first
// argument of each case would be lost.
std::vector<std::string> Args(std::vector<std::string> words) {
  words.insert(words.begin(), "korvex_compiler");
  return words;
}

// Repeats the layout of the help screen instead of calling the parser's own helper, which is local
// to its file.
std::string Usage() { return absl::StrCat(VersionBanner(), "\n", UsageText()); }

// An error adds an empty line and the message after the usage text, so the reason is the last
// thing on the screen.
std::string UsageWith(const std::string& message) {
  return absl::StrCat(Usage(), "\n", message, "\n");
}

// The default, lowest and current runtime versions are formatted into the text, so changing one of
// those constants also means changing usage.txt.
TEST(CommandLineTest, UsageTextIsByteExact) {
  absl::StatusOr<std::string> expected =
      ReadWholeFile(testing::SourceDir() + "/driver/testdata/usage.txt");
  // Has to be an ASSERT: reading the value of a failed StatusOr on the next line would abort the
  // whole test program.
  ASSERT_TRUE(expected.ok()) << expected.status();
  EXPECT_EQ(UsageText(), *expected);
}

// A command line that must stop the run, with the exact texts it prints. The status is a plain int
// because each of these cases has to set one.
struct EndingCase {
  std::string name;
  std::vector<std::string> args;
  std::string standard_output;
  std::string standard_error;
  int exit_status;
};

class CommandLineEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(CommandLineEndingTest, PrintsAndEnds) {
  const EndingCase& c = GetParam();
  CommandLine command_line = ParseCommandLine(Args(c.args));
  EXPECT_EQ(command_line.standard_output, c.standard_output);
  EXPECT_EQ(command_line.standard_error, c.standard_error);
  // Wrapped in an optional so that a parse that wrongly goes on, leaving the status unset, fails
  // the comparison even where 0 is expected.
  EXPECT_EQ(command_line.exit_status, std::optional<int>(c.exit_status));
}

// Some rows depend on the order of the checks. "-v" before "-m 1x" ends with 0, because the bad
// number is never reached. 99999999999 does not fit in 32 bits, so it gets the message for
// unreadable numbers, not the one for the range. In the last row 14 is above 13 and warns on
// standard output, then three lists for one model are refused on standard error. The versions in
// the messages are written out and must follow the constants.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineEndingTest,
    ::testing::ValuesIn(std::vector<EndingCase>{
        {"Help", {"-h"}, Usage(), "", 0},
        {"HelpLong", {"m.tflite", "--help"}, Usage(), "", 0},
        {"Version", {"-v"}, VersionBanner() + "\n", "", 0},
        {"VersionActsBeforeLaterErrors",
         {"-v", "-m", "1x"},
         VersionBanner() + "\n",
         "",
         0},
        {"UnparsableMinRuntimeVersion",
         {"-m", "1x", "m.tflite"},
         UsageWith("Invalid min_runtime_version 1x. Current: 13, Min: 10"),
         "",
         1},
        {"MinRuntimeVersionOutOfRange",
         {"-m", "99999999999", "m.tflite"},
         UsageWith("Invalid min_runtime_version 99999999999. Current: 13, "
                   "Min: 10"),
         "",
         1},
        {"UnparsableNumSegments",
         {"--num_segments=two", "m.tflite"},
         UsageWith("Invalid num_segments two."),
         "",
         1},
        {"BlankOutDir",
         {"-o", "   ", "m.tflite"},
         UsageWith("No value provided for out_dir"),
         "",
         1},
        {"UnknownLongOption",
         {"--fast", "m.tflite"},
         UsageWith("Invalid option --fast"),
         "",
         1},
        {"UnknownShortOption",
         {"-x", "m.tflite"},
         UsageWith("Invalid option -x"),
         "",
         1},
        {"MissingArgument",
         {"m.tflite", "-o"},
         UsageWith("Invalid option -o"),
         "",
         1},
        {"OptionWithoutHandler",
         {"-e", "m.tflite"},
         UsageWith("Invalid option -e"),
         "",
         1},
        {"NoModel", {"-s"}, UsageWith("No input model(s)."), "", 1},
        {"MinRuntimeVersionTooLow",
         {"-m", "9", "m.tflite"},
         UsageWith("Minimum runtime version is not properly assigned. The "
                   "minimum valid version number is 10"),
         "",
         1},
        {"ListCountDiffers",
         {"-i", "a,b", "m1.tflite", "m2.tflite"},
         "",
         "The number of lists given to intermediate_tensors doesn't match the "
         "number of input models.\n",
         1},
        {"WarningThenListCountDiffers",
         {"-m", "14", "-i", "a:b:c", "m"},
         "Warning: Minimum runtime version requirement is higher than current "
         "runtime version. The generated package could be rejected by "
         "runtimes\n",
         "The number of lists given to intermediate_tensors doesn't match the "
         "number of input models.\n",
         1},
    }),
    [](const ::testing::TestParamInfo<EndingCase>& info) {
      // GoogleTest takes only letters, digits and underscores here, and a name may occur only once
      // in the table.
      return info.param.name;
    });

// A command line that must let the run go on, with the options it should give.
struct RunCase {
  std::string name;
  std::vector<std::string> args;
  CommandLineOptions expected;
  // Empty by default, so only the row that expects the warning has to set it.
  std::string standard_output = "";
};

class CommandLineRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(CommandLineRunTest, ReadsOptions) {
  const RunCase& c = GetParam();
  CommandLine command_line = ParseCommandLine(Args(c.args));
  // The options count only when no exit status is set, so the test stops here otherwise and prints
  // the parser's message as the reason.
  ASSERT_EQ(command_line.exit_status, std::nullopt)
      << command_line.standard_output;
  EXPECT_EQ(command_line.standard_output, c.standard_output);
  EXPECT_THAT(command_line.standard_error, IsEmpty());
  const CommandLineOptions& got = command_line.options;
  // CommandLineOptions has no equality operator, so its fields are compared one by one. A field
  // added to it goes untested until it gets a line here.
  EXPECT_EQ(got.model_paths, c.expected.model_paths);
  EXPECT_EQ(got.intermediate_tensors, c.expected.intermediate_tensors);
  EXPECT_EQ(got.out_dir, c.expected.out_dir);
  EXPECT_EQ(got.min_runtime_version, c.expected.min_runtime_version);
  EXPECT_EQ(got.num_segments, c.expected.num_segments);
  EXPECT_EQ(got.show_operations, c.expected.show_operations);
  EXPECT_EQ(got.enable_multiple_subgraphs,
            c.expected.enable_multiple_subgraphs);
}

// Starts from the struct's defaults, so an expected value differs from them only in what its case
// sets, and the other comparisons prove that nothing else changed.
CommandLineOptions Options(std::vector<std::string> paths) {
  CommandLineOptions options;
  options.model_paths = std::move(paths);
  return options;
}

// Takes the folder in its normalized form, with the closing slash, not as it was typed.
CommandLineOptions WithOutDir(std::string out_dir) {
  CommandLineOptions options = Options({"m"});
  options.out_dir = std::move(out_dir);
  return options;
}

CommandLineOptions WithVersion(int version) {
  CommandLineOptions options = Options({"m"});
  options.min_runtime_version = version;
  return options;
}

CommandLineOptions WithSegments(int segments) {
  CommandLineOptions options = Options({"m"});
  options.num_segments = segments;
  return options;
}

// An empty inner list stands for a model without names, while an empty outer list means the option
// had no effect.
CommandLineOptions WithLists(std::vector<std::string> paths,
                             std::vector<std::vector<std::string>> lists) {
  CommandLineOptions options = Options(std::move(paths));
  options.intermediate_tensors = std::move(lists);
  return options;
}

// What "OptionsAndPathsMixed" should give. In "-am 11" the letters share one word: a takes no
// argument, so m follows it and takes the next word, 11. The paths keep their order although
// options stand between them.
CommandLineOptions Mixed() {
  CommandLineOptions options = Options({"a.tflite", "b.tflite", "c.tflite"});
  options.out_dir = "out/";
  options.show_operations = true;
  options.enable_multiple_subgraphs = true;
  options.min_runtime_version = 11;
  return options;
}

// "-n -3" shows that a required argument is taken even when it begins with a dash. " out// " is
// trimmed, loses its slashes and gets one back, while "///" is reduced to the root folder. "a,,b"
// keeps its empty name, since the parser does not judge names; CheckCarriedByCompile does.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRunTest,
    ::testing::ValuesIn(std::vector<RunCase>{
        {"Defaults", {"m"}, Options({"m"})},
        {"OutDirPlain", {"-o", " out ", "m"}, WithOutDir("out/")},
        {"OutDirSlash", {"-o", "\tout/ ", "m"}, WithOutDir("out/")},
        {"OutDirTwoSlashes", {"--out_dir", " out// ", "m"}, WithOutDir("out/")},
        {"OutDirRoot", {"-o", "/", "m"}, WithOutDir("/")},
        {"OutDirOnlySlashes", {"-o", "///", "m"}, WithOutDir("/")},
        {"LaterOutDirWins", {"-o", "a", "-o", "b/c", "m"}, WithOutDir("b/c/")},
        {"MinRuntimeVersionCurrent", {"-m", "13", "m"}, WithVersion(13)},
        {"MinRuntimeVersionSpacesAndSign",
         {"-m", " +10 ", "m"},
         WithVersion(10)},
        {"MinRuntimeVersionAboveCurrentWarns",
         {"--min_runtime_version", "14", "m"},
         WithVersion(14),
         "Warning: Minimum runtime version requirement is higher than current "
         "runtime version. The generated package could be rejected by "
         "runtimes\n"},
        {"SegmentsZero", {"-n", "0", "m"}, WithSegments(0)},
        {"SegmentsNegative", {"-n", "-3", "m"}, WithSegments(-3)},
        {"SegmentsOne", {"-n", "1", "m"}, WithSegments(1)},
        {"ListsPerModel",
         {"-i", "a,b:c", "m1", "m2"},
         WithLists({"m1", "m2"}, {{"a", "b"}, {"c"}})},
        {"EmptyListsValueIgnored", {"-i", "", "m"}, Options({"m"})},
        {"EmptyPieceKeepsEarlierList",
         {"-i", "a:b", "-i", ":c", "m1", "m2"},
         WithLists({"m1", "m2"}, {{"a"}, {"c"}})},
        {"EmptyNamesKept",
         {"-i", "a,,b", "m"},
         WithLists({"m"}, {{"a", "", "b"}})},
        {"OptionsAndPathsMixed",
         {"a.tflite", "-s", "b.tflite", "--out_dir=out", "-am", "11",
          "c.tflite"},
         Mixed()},
        {"DoubleDashEndsOptions", {"--", "-s"}, Options({"-s"})},
    }),
    [](const ::testing::TestParamInfo<RunCase>& info) {
      // A name may also occur in the other table, because the fixture's name is part of the full
      // test name.
      return info.param.name;
    });

}  // namespace
}  // namespace korvex::driver
