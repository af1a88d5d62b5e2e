/*
 * Checks the seeded model generator and the tally that counts what its models reach. One test
 * sends model bytes through the driver's loader and node selection, then judges the support code
 * each node was given. The others compare a full model's description with those of shortened ones,
 * count operators over many seeds, and match a printed tally against fixed text. The tests share
 * no state, and since none sets `classic`, the first generator is not exercised here.
 */
#include "tools/model_sweep/random_model.h"

#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "driver/model_checker.h"
#include "frontend/model_interpreter.h"
#include "frontend/op_support_code.h"
#include "frontend/tflite_graph_converter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/schema_generated.h"
#include "tools/model_sweep/coverage.h"

namespace korvex::model_sweep {
namespace {

namespace code = frontend::support_code;

// The support codes node selection gives each node of `bytes`, with the
// settings the command line gives; the model must load as the driver loads
// it and count as quantized unless a comparison writes booleans.
std::vector<int32_t> SelectionCodes(const std::string& bytes,
                                    const std::string& description) {
  std::string reason;
  absl::StatusOr<frontend::LoadedModel> loaded =
      frontend::BuildInterpreterForModelCheck(bytes, &reason);
  EXPECT_TRUE(loaded.ok()) << reason;
  // The ASSERT macros return nothing and so cannot be used in a function that gives a value, hence
  // the check by hand. The empty result then differs from the model's operator count, which stops
  // the calling test.
  if (!loaded.ok()) return {};
  tflite::Interpreter& interpreter = *loaded->interpreter;
  EXPECT_FALSE(driver::HasCompiledCustomOp(interpreter));
  // Looks for the operator's name in the text description. A model with a comparison merely skips
  // this check; it is not required to count as unquantized. The common set gives `Compare` a
  // weight of 0, so its models are all checked.
  if (description.find("GREATER") == std::string::npos) {
    EXPECT_TRUE(driver::IsQuantizedModel(interpreter));
  }
  ModelCompileSpec model_settings;
  model_settings.set_use_direct_converter(true);
  // The converter gets this log by pointer and the codes are read from it after selection.
  // Declared first, it is destroyed after the converter.
  OperationLog log;
  frontend::TfLiteGraphConverter converter(model_settings,
                                           /*min_runtime_version=*/13, &log);
  std::vector<int> selected;
  const absl::Status status = converter.SelectNodes(
      interpreter.primary_subgraph().context(), &selected);
  EXPECT_TRUE(status.ok()) << status;
  return {log.node_codes().begin(), log.node_codes().end()};
}

// The generator's models are valid: each loads through the verified load,
// and selection finds none of its nodes malformed (shapes its inputs and
// options do not give, quantization outside what the format holds, an
// absent operand) nor leaves one unexamined.
TEST(RandomModelTest, ModelsLoadAndNoNodeIsMalformed) {
  for (const bool more_operators : {false, true}) {
    for (uint64_t seed = 0; seed < 400; ++seed) {
      const RandomModel model =
          GenerateRandomModel(seed, {.more_operators = more_operators});
      // Adds the seed and the model's operators to any failure in this pass of the loop, including
      // those raised inside `SelectionCodes`, so that one failing model among the 800 can be
      // generated again.
      SCOPED_TRACE(::testing::Message()
                   << "seed " << seed << " more " << more_operators << "\n"
                   << model.description);
      const std::vector<int32_t> codes =
          SelectionCodes(model.bytes, model.description);
      // Fatal, unlike the checks on single nodes: codes are matched to operators by position, so
      // with a wrong count the node numbers below would mean nothing. An unloadable model also
      // ends the test here.
      ASSERT_EQ(static_cast<int>(codes.size()), model.operator_count);
      for (size_t node = 0; node < codes.size(); ++node) {
        EXPECT_NE(codes[node], code::kMalformed) << "node " << node;
        EXPECT_NE(codes[node], code::kInternalError) << "node " << node;
      }
    }
  }
}

// A seed gives the same model every time, and a prefix of its steps the
// first operators of it.
TEST(RandomModelTest, SeedsGiveTheSameModelAndPrefixes) {
  for (uint64_t seed : {3u, 77u, 1234u}) {
    for (const bool more_operators : {false, true}) {
      const RandomModelOptions options = {.more_operators = more_operators};
      const RandomModel model = GenerateRandomModel(seed, options);
      EXPECT_EQ(GenerateRandomModel(seed, options).bytes, model.bytes);
      const std::vector<std::string> lines =
          absl::StrSplit(model.description, '\n');
      for (int steps = 1; steps <= 3; ++steps) {
        // A prefix can match because the generator draws its step count before cutting it to
        // `stop_after`, so the random sequence stays the same. If 2 steps were drawn, a
        // `stop_after` of 3 leaves 2, and the prefix is the whole model.
        const RandomModel prefix = GenerateRandomModel(
            seed, {.stop_after = steps, .more_operators = more_operators});
        // Its lines but those that give out its own outputs.
        std::vector<std::string> kept;
        for (absl::string_view line :
             absl::StrSplit(prefix.description, '\n')) {
          // Float and uint8 models convert their outputs after the last step, so a prefix has
          // these lines where the full model goes on with further steps. The input's "from float"
          // or "from uint8" line matches neither text and is still compared.
          if (!absl::StrContains(line, " to float") &&
              !absl::StrContains(line, " to uint8")) {
            kept.emplace_back(line);
          }
        }
        // The description ends in a newline, so the split leaves an empty last piece, which would
        // otherwise be compared with a real operator line of the full model.
        kept.pop_back();  // After the last newline.
        // Must be fatal: the range built next would run past the end of `lines` if the prefix were
        // longer.
        ASSERT_LE(kept.size(), lines.size());
        EXPECT_EQ(kept, std::vector<std::string>(lines.begin(),
                                                 lines.begin() + kept.size()))
            << "seed " << seed << " steps " << steps;
      }
    }
  }
}

// Every operator of the compiler's table that the generator draws, and the
// operators left on the CPU, appear within a few hundred seeds of the wider
// set; the common set keeps to its operators.
TEST(RandomModelTest, EveryOperatorIsReached) {
  FormTally common, wider;
  // The rarest step sets how many seeds are needed. `Compare` has weight 1 of 119 in the wider set
  // for a 4-D input; 600 models averaging about 4.5 steps make some 2700 draws, so it comes up
  // roughly twenty times. Far fewer seeds could miss it.
  for (uint64_t seed = 0; seed < 600; ++seed) {
    common.Add(GenerateRandomModel(seed));
    wider.Add(GenerateRandomModel(seed, {.more_operators = true}));
  }
  const std::vector<std::string> common_ops = {"ADD",
                                               "AVERAGE_POOL_2D",
                                               "CONCATENATION",
                                               "CONV_2D",
                                               "DEPTHWISE_CONV_2D",
                                               "DEQUANTIZE",
                                               "EXPAND_DIMS",
                                               "FULLY_CONNECTED",
                                               "LOGISTIC",
                                               "MAX_POOL_2D",
                                               "MEAN",
                                               "MUL",
                                               "PAD",
                                               "QUANTIZE",
                                               "RELU",
                                               "RELU6",
                                               "RELU_N1_TO_1",
                                               "RESHAPE",
                                               "SOFTMAX",
                                               "SQUEEZE",
                                               "TANH"};
  const std::vector<std::string> wider_ops = {"ABS",
                                              "BATCH_MATMUL",
                                              "GREATER",
                                              "HARD_SWISH",
                                              "L2_NORMALIZATION",
                                              "LEAKY_RELU",
                                              "LOG_SOFTMAX",
                                              "MAXIMUM",
                                              "MINIMUM",
                                              "PACK",
                                              "PRELU",
                                              "REDUCE_MAX",
                                              "REDUCE_MIN",
                                              "RESIZE_BILINEAR",
                                              "RESIZE_NEAREST_NEIGHBOR",
                                              "RSQRT",
                                              "SELECT",
                                              "SLICE",
                                              "SPACE_TO_DEPTH",
                                              "SPLIT",
                                              "SQUARED_DIFFERENCE",
                                              "STRIDED_SLICE",
                                              "SUB",
                                              "SUM",
                                              "TILE",
                                              "TRANSPOSE",
                                              "TRANSPOSE_CONV"};
  for (const std::string& op : common_ops) {
    EXPECT_GT(common.count(op), 0) << op;
    EXPECT_GT(wider.count(op), 0) << op;
  }
  for (const std::string& op : wider_ops) {
    EXPECT_GT(wider.count(op), 0) << op;
    // Holds only while every step that can emit one of these operators has a common weight of 0.
    // Giving such a step a common weight means moving its operators to the other list.
    EXPECT_EQ(common.count(op), 0) << op;
  }
  for (const std::string& form :
       {"graph: batch above 1", "graph: input rank 1", "graph: input rank 3",
        "graph: join", "graph: fan-out", "graph: several inputs",
        "graph: several outputs", "STRIDED_SLICE: ellipsis_mask",
        "STRIDED_SLICE: new_axis_mask", "STRIDED_SLICE: shrink_axis_mask",
        "CONCATENATION: inputs of differing quantization"}) {
    // Forms are looked up by their exact text, so rewording one in a step makes its count 0 and
    // fails here.
    EXPECT_GT(wider.count(form), 0) << form;
  }
  EXPECT_EQ(common.count("CONCATENATION: inputs of differing quantization"), 0);
}

// The forms are given in sorted order, where "RELU6" comes before "RELU: ..." because '6' sorts
// below ':'. The tally therefore has to gather each operator's forms under its own name rather
// than print them as they come. The graph has no entry of its own, yet its line says 2, the number
// of models with some graph form, not the 3 that adding fan-out and join would give.
TEST(FormTallyTest, PrintsOperatorsWithTheirFormsAndTheGraphLast) {
  FormTally tally;
  RandomModel a, b;
  a.forms = {"RELU", "RELU6", "RELU6: keeps its input's quantization",
             "RELU: keeps its input's quantization", "graph: fan-out"};
  b.forms = {"RELU", "graph: fan-out", "graph: join"};
  tally.Add(a);
  tally.Add(b);
  std::ostringstream printed;
  tally.Print(printed);
  EXPECT_EQ(printed.str(),
            "2 models\n"
            "      2 RELU\n"
            "      1   keeps its input's quantization\n"
            "      1 RELU6\n"
            "      1   keeps its input's quantization\n"
            "      2 graph\n"
            "      2   fan-out\n"
            "      1   join\n");
}

}  // namespace
}  // namespace korvex::model_sweep
