// Runs korvex_compiler on inputs it must refuse: each refusal ends the run
// with status 1 and a line that says why, and leaves nothing in the output
// folder that a finished compile would not.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/model_builder.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::korvex::testing::RunResult;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using tflite::ModelBuilder;
using tflite::Quantization;
using tflite::schema::BuiltinOperator;
using tflite::schema::TensorType;

// in 0 -> ADD(constant 1) -> sum 2 -> RELU -> out 3, all int8.
ModelBuilder TinyModel() {
  ModelBuilder b;
  const Quantization q = Quantization::PerTensor(0.5f, 0);
  const int in = b.AddInput(TensorType::INT8, {1, 4}, "in", q);
  const int constant = b.AddConstant(TensorType::INT8, {1, 4},
                                     std::vector<uint8_t>{1, 2, 3, 4}, "c", q);
  const int sum = b.AddTensor(TensorType::INT8, {1, 4}, "sum", q);
  const int out = b.AddTensor(TensorType::INT8, {1, 4}, "out", q);
  b.AddAdd(in, constant, sum);
  b.AddOperator(BuiltinOperator::RELU, {sum}, {out});
  b.AddOutput(out);
  return b;
}

std::string Tiny(const std::function<void(ModelBuilder&)>& edit) {
  ModelBuilder b = TinyModel();
  edit(b);
  return b.Build();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

class RefusedInputTest : public ::korvex::testing::CompilerTest {
 protected:
  // The run failed with "Invalid model: <path>" and "Model could not be
  // parsed" on standard output and only `reason` on standard error.
  void ExpectUnparsable(const RunResult& run, const std::string& path,
                        const std::string& reason) {
    EXPECT_EQ(run.exit_status, 1) << path;
    EXPECT_THAT(run.standard_output,
                EndsWith(absl::StrCat("\nInvalid model: ", path,
                                      "\nModel could not be parsed\n")));
    EXPECT_EQ(run.standard_error, reason + "\n") << path;
    EXPECT_THAT(OutputEntries(), IsEmpty()) << path;
  }
};

TEST_F(RefusedInputTest, SegmentCountsPastTheOperatorsFailAlike) {
  const std::string model = WriteModel("tiny.tflite", Tiny([](auto&) {}));
  for (const char* count : {"8", "2147483647"}) {
    const RunResult run = Compile({"-o", out_, "-n", count, model});
    EXPECT_EQ(run.exit_status, 1) << count;
    const std::vector<std::string> errors = Lines(run.standard_error);
    ASSERT_FALSE(errors.empty()) << count;
    EXPECT_EQ(errors.back(),
              absl::StrCat("Cannot split ", model, " into ", count,
                           " segments: segment 0 of ", count,
                           " would hold no operator; the parameters do not "
                           "spread over that many segments"));
    EXPECT_THAT(OutputEntries(), IsEmpty()) << count;
  }
}

TEST_F(RefusedInputTest, OnlyRegularFilesWithinTheBoundAreRead) {
  const std::string fifo = (dir_ / "fifo.tflite").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a read would block
  // Just past the bound, without the bytes: the file is sparse.
  const std::string huge = (dir_ / "huge.tflite").string();
  const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, tflite::kMaxModelFileBytes + 1), 0);
  close(fd);
  const std::string folder = (dir_ / "folder.tflite").string();
  fs::create_directories(folder);
  const std::string kNoFile = "it is no regular file";
  const std::string kTooLarge = absl::StrCat(
      "its ", tflite::kMaxModelFileBytes + 1, " bytes are more than the ",
      tflite::kMaxModelFileBytes, " it may have");
  const struct {
    std::string path;
    std::vector<std::string> options;
    std::string reason;
  } kCases[] = {
      {"/dev/zero", {}, kNoFile},          {fifo, {}, kNoFile},
      {folder, {}, "it is a folder"},      {huge, {}, kTooLarge},
      {"/dev/zero", {"-n", "2"}, kNoFile}, {fifo, {"-n", "2"}, kNoFile},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", out_, c.path});
    const RunResult run = Compile(args);
    EXPECT_EQ(run.exit_status, 1) << c.path;
    const std::vector<std::string> lines = Lines(run.standard_output);
    ASSERT_EQ(lines.size(), 2u) << run.standard_output;
    EXPECT_THAT(lines[0], StartsWith("Korvex Compiler version "));
    EXPECT_EQ(lines[1], "Error reading file: " + c.path);
    EXPECT_EQ(run.standard_error,
              absl::StrCat("Cannot read ", c.path, ": ", c.reason, ".\n"));
    EXPECT_THAT(OutputEntries(), IsEmpty()) << c.path;
  }
}

TEST_F(RefusedInputTest, MalformedModelsPrintTheLoadersReason) {
  const std::string past_the_end = Tiny([](ModelBuilder& b) {
    b.model().buffers[1]->data.clear();
    b.model().buffers[1]->offset = 1 << 20;
    b.model().buffers[1]->size = 4;
  });
  const struct {
    std::string name;
    std::string bytes;
    std::string reason;
  } kCases[] = {
      {"empty", "", "The model is empty."},
      {"text", "Hello, I am no model.\n",
       "The file identifier is \"o, I\", not \"TFL3\": this is no TensorFlow "
       "Lite model."},
      {"past_the_end", past_the_end,
       absl::StrCat("Buffer 1 places 4 bytes at offset 1048576, past the ",
                    past_the_end.size(), " bytes of the model.")},
      {"unknown_operator", Tiny([](ModelBuilder& b) {
         b.model().operator_codes[0]->builtin_code =
             static_cast<BuiltinOperator>(400);
       }),
       "Operator code 0: no registration for builtin operator 400 () version "
       "1."},
  };
  for (const auto& c : kCases) {
    const std::string path = WriteModel(c.name + ".tflite", c.bytes);
    ExpectUnparsable(Compile({"-o", out_, path}), path, c.reason);
  }
}

TEST_F(RefusedInputTest, GraphsNoRuntimeCanRunAreRefusedWithTheirReason) {
  // The unedited model compiles.
  const std::string tiny = WriteModel("tiny.tflite", Tiny([](auto&) {}));
  const RunResult valid = Compile({"-o", out_, tiny});
  ASSERT_EQ(valid.exit_status, 0) << valid.standard_output;
  for (const fs::path& entry : fs::directory_iterator(out_)) {
    fs::remove(entry);
  }

  const struct {
    std::string name;
    std::function<void(ModelBuilder&)> edit;
    std::string reason;
  } kCases[] = {
      {"cycle",
       [](ModelBuilder& b) { b.subgraph().operators[0]->inputs[0] = 3; },
       "Operators 0 -> 1 -> 0 of subgraph 0 form a cycle."},
      {"two_writers",
       [](ModelBuilder& b) { b.subgraph().operators[1]->outputs = {2}; },
       "Operators 0 and 1 of subgraph 0 both write tensor 2."},
      {"writes_constant",
       [](ModelBuilder& b) { b.subgraph().operators[1]->outputs = {1}; },
       "Operator 1 of subgraph 0 writes tensor 1, which holds constant data."},
      {"writes_input",
       [](ModelBuilder& b) { b.subgraph().operators[1]->outputs = {0}; },
       "Operator 1 of subgraph 0 writes tensor 0, an input of the subgraph."},
      {"reads_unprovided", [](ModelBuilder& b) { b.subgraph().inputs.clear(); },
       "Operator 0 of subgraph 0 reads tensor 0, which no operator, graph "
       "input, constant or variable provides."},
      {"reads_before_writer",
       [](ModelBuilder& b) {
         std::swap(b.subgraph().operators[0], b.subgraph().operators[1]);
       },
       "Operator 0 of subgraph 0 reads tensor 2 before operator 1 writes it."},
  };
  for (const auto& c : kCases) {
    const std::string path = WriteModel(c.name + ".tflite", Tiny(c.edit));
    ExpectUnparsable(Compile({"-o", out_, path}), path, c.reason);
  }

  // Segmentation reads the model through the same check.
  const std::string cycle = (dir_ / "cycle.tflite").string();
  const RunResult segmented = Compile({"-o", out_, "-n", "2", cycle});
  EXPECT_EQ(segmented.exit_status, 1);
  EXPECT_EQ(Lines(segmented.standard_error).back(),
            absl::StrCat("Cannot split ", cycle,
                         " into 2 segments: Operators 0 -> 1 -> 0 of "
                         "subgraph 0 form a cycle."));
  EXPECT_THAT(OutputEntries(), IsEmpty());
}

TEST_F(RefusedInputTest, AModelAndItsLogAppearTogetherOrNotAtAll) {
  const std::string tiny = WriteModel("tiny.tflite", Tiny([](auto&) {}));
  for (const char* blocked : {"tiny_korvex.log", "tiny_korvex.tflite"}) {
    for (const fs::path& entry : fs::directory_iterator(out_)) {
      fs::remove_all(entry);
    }
    // A directory stands where one of the two goes.
    fs::create_directories(out_ + blocked + "/inside");
    const RunResult run = Compile({"-o", out_, tiny});
    EXPECT_EQ(run.exit_status, 1) << blocked;
    EXPECT_THAT(
        run.standard_output,
        EndsWith(absl::StrCat("\nError writing file: ", out_, blocked, "\n")));
    EXPECT_THAT(OutputEntries(), ElementsAre(blocked));
  }
}

// Compiling into the inputs' own folder must not replace an input that has
// an output's name, however the folder is named.
TEST_F(RefusedInputTest, OutputsThatWouldReplaceAnInputAreRefused) {
  const std::string bytes = Tiny([](auto&) {});
  const std::string in = (dir_ / "in").string();
  fs::create_directories(in);
  fs::create_directory_symlink(in, dir_ / "link");
  const struct {
    std::string out_dir;
    std::string taken;  // the input an output would replace
    std::string kind;
    std::string output;
  } kCases[] = {
      {in, "m_korvex.tflite", "compiled model", in + "/m_korvex.tflite"},
      {in + "/", "m_korvex.log", "operation log", in + "/m_korvex.log"},
      {(dir_ / "link").string(), "m_korvex.tflite", "compiled model",
       (dir_ / "link").string() + "/m_korvex.tflite"},
  };
  for (const auto& c : kCases) {
    fs::remove_all(in);
    fs::create_directories(in);
    const std::string model = WriteModel("in/m.tflite", bytes);
    const std::string taken = WriteModel("in/" + c.taken, bytes);
    const RunResult run = Compile({"-o", c.out_dir, model, taken});
    EXPECT_EQ(run.exit_status, 1) << c.output;
    EXPECT_EQ(run.standard_error,
              absl::StrCat("The ", c.kind, " of ", model, ", ", c.output,
                           ", would replace the input model ", taken, ".\n"));
    EXPECT_THAT(run.standard_output, Not(HasSubstr("compiled")));
    std::set<std::string> names;
    for (const fs::path& entry : fs::directory_iterator(in)) {
      names.insert(entry.filename().string());
      EXPECT_EQ(ReadWholeFile(entry.string()).value_or(""), bytes) << entry;
    }
    EXPECT_EQ(names, (std::set<std::string>{"m.tflite", c.taken}));
  }
}

// "<stem>_korvex.tflite" is the longer output name: with a stem of 241 bytes
// it has the 255 a file name can have, and the run writes it (twice, the
// second over the first); one byte more is refused before the compile.
TEST_F(RefusedInputTest, OutputNamesUpToTheLongestFileNameAreWritten) {
  const std::string bytes = Tiny([](auto&) {});
  const std::string stem(241, 's');
  const std::string model = WriteModel(stem + ".tflite", bytes);
  for (int run_index = 0; run_index < 2; ++run_index) {
    const RunResult run = Compile({"-o", out_, model});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output;
    EXPECT_EQ(
        OutputEntries(),
        (std::set<std::string>{stem + "_korvex.log", stem + "_korvex.tflite"}));
  }
  for (const fs::path& entry : fs::directory_iterator(out_)) {
    fs::remove(entry);
  }
  const std::string longer = WriteModel(stem + "s.tflite", bytes);
  const RunResult run = Compile({"-o", out_, longer});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            absl::StrCat("The compiled model of ", longer,
                         " would be named with 256 bytes, more than the 255 a "
                         "file name can have.\n"));
  EXPECT_THAT(run.standard_output, Not(HasSubstr("compiled")));
  EXPECT_THAT(OutputEntries(), IsEmpty());
}

// Refusals of a segment's compile come before the first segment model is
// written: a refused run with -n writes nothing either.
TEST_F(RefusedInputTest, RefusedSegmentedRunsWriteNothing) {
  // in -> ADD(constant) -> ADD(constant) -> out: two segments of one ADD.
  const auto two_adds = [](TensorType type) {
    ModelBuilder b;
    const Quantization q = Quantization::PerTensor(0.5f, 0);
    const int in = b.AddInput(type, {1, 4}, "in", q);
    const int first = b.AddConstant(
        type, {1, 4},
        std::vector<uint8_t>(type == TensorType::INT8 ? 4 : 16, 1), "first", q);
    const int second = b.AddConstant(
        type, {1, 4},
        std::vector<uint8_t>(type == TensorType::INT8 ? 4 : 16, 2), "second",
        q);
    const int sum = b.AddTensor(type, {1, 4}, "sum", q);
    const int out = b.AddTensor(type, {1, 4}, "out", q);
    b.AddAdd(in, first, sum);
    b.AddAdd(sum, second, out);
    b.AddOutput(out);
    return b.Build();
  };
  // "<stem>_segment_0_of_2.tflite" fits a file name, its compiled model's
  // name does not.
  const std::string stem(230, 's');
  const std::string long_stem =
      WriteModel(stem + ".tflite", two_adds(TensorType::INT8));
  const std::string float_model =
      WriteModel("float.tflite", two_adds(TensorType::FLOAT32));
  // An unrefused run of the same shape writes both segments.
  const std::string valid =
      WriteModel("valid.tflite", two_adds(TensorType::INT8));
  ASSERT_EQ(Compile({"-n", "2", "-o", out_, valid}).exit_status, 0);
  ASSERT_EQ(OutputEntries().count("valid_segment_1_of_2.tflite"), 1u);
  fs::remove_all(out_);
  fs::create_directories(out_);

  const struct {
    std::string model;
    std::string standard_output;  // after the banner
    std::string standard_error;   // after the segment-size advice
  } kCases[] = {
      {long_stem, "",
       absl::StrCat("The compiled model of ", out_, stem,
                    "_segment_0_of_2.tflite would be named with 259 bytes, "
                    "more than the 255 a file name can have.\n")},
      {float_model,
       absl::StrCat("Invalid model: ", out_,
                    "float_segment_0_of_2.tflite\nModel not quantized\n"),
       ""},
  };
  for (const auto& c : kCases) {
    const RunResult run = Compile({"-n", "2", "-o", out_, c.model});
    EXPECT_EQ(run.exit_status, 1) << c.model;
    const auto after_first_line = [](const std::string& text) {
      return text.substr(text.find('\n') + 1);
    };
    EXPECT_THAT(run.standard_output, StartsWith("Korvex Compiler version "));
    EXPECT_EQ(after_first_line(run.standard_output), c.standard_output);
    EXPECT_THAT(run.standard_error, StartsWith("Warning: For the given model"));
    EXPECT_EQ(after_first_line(run.standard_error), c.standard_error);
    EXPECT_THAT(OutputEntries(), IsEmpty()) << c.model;
  }
}

}  // namespace
}  // namespace korvex
