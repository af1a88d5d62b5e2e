// Runs korvex_compiler on models whose contents disagree with themselves or
// lie out of range, and on command lines the compile cannot carry. Each
// class ends one way, never in an internal error: the node stays on the
// CPU with its reason in the log (the model still compiles), the model is
// refused as invalid, or the command line is refused with one line.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tflite/model_builder.h"
#include "tflite/node.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
namespace schema = tflite::schema;
using ::korvex::testing::RunResult;
using schema::BuiltinOperator;
using schema::TensorType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tflite::ModelBuilder;
using tflite::Quantization;

constexpr char kMalformed[] =
    "Operation is malformed (TfLite model is not correct)";
constexpr char kNotMapped[] =
    "Operation is otherwise supported, but not mapped due to some "
    "unspecified limitation";

Quantization Q(float scale = 0.5f, int64_t zero_point = 0) {
  return Quantization::PerTensor(scale, zero_point);
}

// in [1, 5, 5, 2] -> CONV_2D 3x3 SAME (filter 0, bias) -> out [1, 5, 5, 3],
// int8; tensors 0 in, 1 filter, 2 bias, 3 out.
ModelBuilder ConvModel() {
  ModelBuilder b;
  const int in = b.AddInput(TensorType::INT8, {1, 5, 5, 2}, "in", Q());
  const int filter =
      b.AddConstant(TensorType::INT8, {3, 3, 3, 2}, std::vector<uint8_t>(54, 1),
                    "filter", Q(0.25f));
  const int bias = b.AddInt32Constant({3}, {0, 0, 0}, "bias");
  const int out = b.AddTensor(TensorType::INT8, {1, 5, 5, 3}, "out", Q());
  b.AddConv2D(in, filter, bias, out, 1, schema::Padding::SAME);
  b.AddOutput(out);
  return b;
}

schema::Conv2DOptionsT& ConvOptions(ModelBuilder& b) {
  return *b.subgraph().operators[0]->builtin_options.AsConv2DOptions();
}

// in [1, 4, 4, 2] -> DEPTHWISE_CONV_2D 3x3 SAME, multiplier 2 -> [1, 4, 4, 4].
ModelBuilder DepthwiseModel() {
  ModelBuilder b;
  const int in = b.AddInput(TensorType::INT8, {1, 4, 4, 2}, "in", Q());
  const int filter =
      b.AddConstant(TensorType::INT8, {1, 3, 3, 4}, std::vector<uint8_t>(36, 1),
                    "filter", Q(0.25f));
  const int out = b.AddTensor(TensorType::INT8, {1, 4, 4, 4}, "out", Q());
  b.AddDepthwiseConv2D(in, filter, tflite::kOptionalTensor, out, 1, 2,
                       schema::Padding::SAME);
  b.AddOutput(out);
  return b;
}

// ADD of two inputs of `shape`.
ModelBuilder AddModel(std::vector<int32_t> shape) {
  ModelBuilder b;
  const int a = b.AddInput(TensorType::INT8, shape, "a", Q());
  const int c = b.AddInput(TensorType::INT8, shape, "b", Q());
  const int out = b.AddTensor(TensorType::INT8, shape, "out", Q());
  b.AddAdd(a, c, out);
  b.AddOutput(out);
  return b;
}

// in [1, 8] -> RELU -> out [1, 8] with the output's quantization `q`.
ModelBuilder ReluModel(Quantization q) {
  ModelBuilder b;
  const int in = b.AddInput(TensorType::INT8, {1, 8}, "in", Q());
  const int out = b.AddTensor(TensorType::INT8, {1, 8}, "out", std::move(q));
  b.AddOperator(BuiltinOperator::RELU, {in}, {out});
  b.AddOutput(out);
  return b;
}

// in -> RELU -> a -> RELU -> b, the three tensors all named `name`
// (TensorFlow Lite neither asks for names nor for unique ones).
ModelBuilder ReluChainNamed(const std::string& name) {
  ModelBuilder b;
  const int in = b.AddInput(TensorType::INT8, {1, 8}, name, Q());
  const int a = b.AddTensor(TensorType::INT8, {1, 8}, name, Q());
  const int out = b.AddTensor(TensorType::INT8, {1, 8}, name, Q());
  b.AddOperator(BuiltinOperator::RELU, {in}, {a});
  b.AddOperator(BuiltinOperator::RELU, {a}, {out});
  b.AddOutput(out);
  return b;
}

// ConvModel with a CALL_ONCE node first that runs an empty second subgraph.
ModelBuilder CallingModel() {
  ModelBuilder b = ConvModel();
  schema::CallOnceOptionsT call;
  call.init_subgraph_index = 1;
  schema::BuiltinOptionsUnion options;
  options.Set(call);
  b.AddOperator(BuiltinOperator::CALL_ONCE, {}, {}, std::move(options));
  std::rotate(b.subgraph().operators.begin(), b.subgraph().operators.end() - 1,
              b.subgraph().operators.end());
  b.model().subgraphs.push_back(std::make_unique<schema::SubGraphT>());
  return b;
}

// The status column of the log's row for `op`: "<op> <count> <status>",
// the columns padded with spaces.
std::string LogStatus(const std::string& log, const std::string& op) {
  for (absl::string_view line : absl::StrSplit(log, '\n')) {
    if (!absl::StartsWith(line, op + " ")) continue;
    line.remove_prefix(op.size());
    line = absl::StripLeadingAsciiWhitespace(line);
    line.remove_prefix(std::min(line.find(' '), line.size()));
    return std::string(absl::StripLeadingAsciiWhitespace(line));
  }
  return "";
}

// How one class of bad input ends.
enum class Ending {
  kNodeOnCpu,     // exit 0, the model and its log, `text` as the node status
  kInvalidModel,  // exit 1, nothing written, `text` on standard error
  kRefusedLine,   // exit 1, nothing written, the one line "<path>: `text`"
};

struct Case {
  std::string name;
  std::function<std::string()> model;
  Ending ending;
  std::string op;  // the node whose log row is read (kNodeOnCpu)
  std::string text;
  std::vector<std::string> args = {};
};

class InconsistentModelsTest : public ::korvex::testing::CompilerTest {};

TEST_F(InconsistentModelsTest, EachClassEndsItsOwnWay) {
  auto edited = [](std::function<ModelBuilder()> make,
                   std::function<void(ModelBuilder&)> edit) {
    return [make, edit] {
      ModelBuilder b = make();
      edit(b);
      return b.Build();
    };
  };
  const std::vector<Case> cases = {
      // Declared shapes that the inputs and options do not give.
      {"conv_output_larger_than_its_window_gives",
       edited(ConvModel,
              [](ModelBuilder& b) {
                b.subgraph().tensors[3]->shape = {1, 6, 6, 3};
              }),
       Ending::kNodeOnCpu, "CONV_2D", kMalformed},
      {"conv_valid_window_larger_than_its_input",
       edited(ConvModel,
              [](ModelBuilder& b) {
                ConvOptions(b).padding = schema::Padding::VALID;
              }),
       Ending::kNodeOnCpu, "CONV_2D", kMalformed},
      // Per-channel counts that disagree with the channels.
      {"depthwise_multiplier_of_other_channels",
       edited(DepthwiseModel,
              [](ModelBuilder& b) {
                b.subgraph()
                    .operators[0]
                    ->builtin_options.AsDepthwiseConv2DOptions()
                    ->depth_multiplier = 64;
              }),
       Ending::kNodeOnCpu, "DEPTHWISE_CONV_2D", kMalformed},
      // Types the node cannot take.
      {"add_of_an_int16_and_an_int8_input",
       edited(
           [] {
             return AddModel({1, 4});
           },
           [](ModelBuilder& b) {
             b.subgraph().tensors[0]->type = TensorType::INT16;
           }),
       Ending::kNodeOnCpu, "ADD",
       "Operation is working on an unsupported data type"},
      {"filter_of_booleans",
       edited(ConvModel,
              [](ModelBuilder& b) {
                b.subgraph().tensors[1]->type = TensorType::BOOL;
              }),
       Ending::kNodeOnCpu, "CONV_2D",
       "Operation is working on an unsupported data type"},
      // Values out of the accelerator's range.
      {"output_scale_whose_inverse_overflows",
       edited(ConvModel,
              [](ModelBuilder& b) {
                b.subgraph().tensors[3]->quantization->scale = {1.4e-45f};
              }),
       Ending::kNodeOnCpu, "CONV_2D", kMalformed},
      {"int8_zero_point_below_the_type",
       edited(ConvModel,
              [](ModelBuilder& b) {
                b.subgraph().tensors[0]->quantization->zero_point = {-129};
              }),
       Ending::kNodeOnCpu, "CONV_2D", kMalformed},
      {"relu_whose_output_holds_no_positive_value",
       [] { return ReluModel(Q(0.5f, 127)).Build(); }, Ending::kNodeOnCpu,
       "RELU", "A layer does not support the given fused activation function"},
      {"dilation_past_the_window_limit",
       edited(
           ConvModel,
           [](ModelBuilder& b) { ConvOptions(b).dilation_h_factor = 65535; }),
       Ending::kNodeOnCpu, "CONV_2D", kNotMapped},
      {"tensor_past_the_size_limit",
       [] {
         return AddModel({1, 4096, 4096, 1}).Build();
       },
       Ending::kNodeOnCpu, "ADD", kNotMapped},
      // Names the translation cannot tell apart.
      {"tensors_of_one_name", [] { return ReluChainNamed("t").Build(); },
       Ending::kNodeOnCpu, "RELU", kNotMapped},
      {"unnamed_tensors", [] { return ReluChainNamed("").Build(); },
       Ending::kNodeOnCpu, "RELU", kNotMapped},
      // ABS writes one output.
      {"abs_with_two_outputs",
       [] {
         ModelBuilder b;
         const int in = b.AddInput(TensorType::INT8, {1, 8}, "in", Q());
         const int out = b.AddTensor(TensorType::INT8, {1, 8}, "out", Q());
         const int extra = b.AddTensor(TensorType::INT8, {1, 8}, "extra", Q());
         b.AddOperator(BuiltinOperator::ABS, {in}, {out, extra});
         b.AddOutput(out);
         b.AddOutput(extra);
         return b.Build();
       },
       Ending::kNodeOnCpu, "ABS", kMalformed},
      // What no runtime can load.
      {"padding_outside_the_schema",
       edited(ConvModel,
              [](ModelBuilder& b) {
                ConvOptions(b).padding = static_cast<schema::Padding>(5);
              }),
       Ending::kInvalidModel, "",
       "Operator 0 of subgraph 0 has padding 5 in its options, a value the "
       "schema does not define."},
      {"operator_code_that_does_not_exist",
       edited(ConvModel,
              [](ModelBuilder& b) {
                b.model().operator_codes[0]->builtin_code =
                    static_cast<BuiltinOperator>(200);
              }),
       Ending::kInvalidModel, "", "no registration for builtin operator 200"},
      // Command lines the compile cannot carry.
      {"intermediate_tensor_the_model_lacks",
       [] { return ConvModel().Build(); },
       Ending::kRefusedLine,
       "",
       "The intermediate tensor t1 is not in the input model.",
       {"-i", "in,t1"}},
      // A node calling another subgraph stays on the CPU beside the
      // compiled convolution; the output keeps the subgraph it calls.
      {"node_calling_another_subgraph",
       [] { return CallingModel().Build(); },
       Ending::kNodeOnCpu,
       "CONV_2D",
       "Mapped to Korvex",
       {"-a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& entry : fs::directory_iterator(out_)) {
      fs::remove_all(entry);
    }
    const std::string path = WriteModel("m.tflite", c.model());
    std::vector<std::string> args = {"-o", out_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(path);
    const RunResult run = Compile(args);
    EXPECT_THAT(run.standard_output, Not(HasSubstr("Internal compiler error")));
    switch (c.ending) {
      case Ending::kNodeOnCpu: {
        EXPECT_EQ(run.exit_status, 0)
            << run.standard_output << run.standard_error;
        EXPECT_THAT(OutputEntries(),
                    ElementsAre("m_korvex.log", "m_korvex.tflite"));
        EXPECT_EQ(
            LogStatus(ReadWholeFile(out_ + "m_korvex.log").value_or(""), c.op),
            c.text);
        break;
      }
      case Ending::kInvalidModel:
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_THAT(run.standard_output,
                    HasSubstr(absl::StrCat("Invalid model: ", path,
                                           "\nModel could not be parsed\n")));
        EXPECT_THAT(run.standard_error, HasSubstr(c.text));
        EXPECT_THAT(OutputEntries(), IsEmpty());
        break;
      case Ending::kRefusedLine:
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.standard_error, absl::StrCat(path, ": ", c.text, "\n"));
        EXPECT_THAT(OutputEntries(), IsEmpty());
        break;
    }
  }
}

TEST_F(InconsistentModelsTest, InputsWritingTheSameOutputsAreRefused) {
  const std::string model = ConvModel().Build();
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  const std::string a = WriteModel("a/m.tflite", model);
  const std::string b = WriteModel("b/m.tflite", model);
  const RunResult run = Compile({"-o", out_, a, b});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            absl::StrCat("The input models ", a, " and ", b,
                         " would both be written as m_korvex.tflite.\n"));
  EXPECT_THAT(OutputEntries(), IsEmpty());
}

// Co-compiled models are written together, each model with its log: a
// failure while writing one leaves the folder as it was, and says why.
TEST_F(InconsistentModelsTest, AFailedCoCompilationKeepsTheEarlierPairs) {
  const std::string model = ConvModel().Build();
  const std::string first = WriteModel("first.tflite", model);
  const std::string second = WriteModel("second.tflite", model);
  fs::create_directories(out_ + "second_korvex.log/inside");
  const RunResult run = Compile({"-o", out_, first, second});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.standard_output, Not(HasSubstr("compiled successfully")));
  EXPECT_THAT(run.standard_output, HasSubstr("\nError writing file: " + out_ +
                                             "second_korvex.log\n"));
  EXPECT_EQ(run.standard_error,
            absl::StrCat("Cannot write ", out_,
                         "second_korvex.log: Is a directory (while replacing "
                         "it).\n"));
  EXPECT_THAT(OutputEntries(), ElementsAre("second_korvex.log"));
}

}  // namespace
}  // namespace korvex
