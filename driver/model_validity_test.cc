/*
 * Checks the verdict texts and the rules of JudgeModel, both their order and the size limits.
 * Table builds a two-entry table whose second entry carries the limits under test, and Facts
 * builds a quantized model whose operator list matches that entry. A test then changes just the
 * facts it is about.
 */
#include "driver/model_validity.h"

#include "driver/validation_table_source.h"
#include "gtest/gtest.h"

namespace korvex::driver {
namespace {

constexpr char kKnown[] = "CONV_2D\n  #Inputs/#Outputs: 3/1\n";

// The entry for another architecture comes first and has no limits set, so a lookup that took the
// first entry without comparing fingerprints would miss the limits given here.
ValidationConfig Table(int32_t width, int32_t height, int32_t channels) {
  ValidationConfig table;
  ValidationEntry& other = *table.add_entries();
  other.set_op_list_text("ADD\n  #Inputs/#Outputs: 2/1\n");
  other.set_fingerprint(Fingerprint64(other.op_list_text()));
  ValidationEntry& entry = *table.add_entries();
  entry.set_op_list_text(kKnown);
  entry.set_fingerprint(Fingerprint64(kKnown));
  entry.set_max_input_width(width);
  entry.set_max_input_height(height);
  entry.set_max_input_channels(channels);
  return table;
}

ModelFacts Facts(std::vector<std::vector<int32_t>> shapes) {
  ModelFacts facts;
  facts.op_list_text = kKnown;
  facts.input_shapes = std::move(shapes);
  return facts;
}

TEST(ModelStatusNameTest, TextsOfEveryValue) {
  EXPECT_EQ(ModelStatusName(1), "Model valid");
  EXPECT_EQ(ModelStatusName(2), "Model not quantized");
  EXPECT_EQ(ModelStatusName(3),
            "Invalid input size on an otherwise valid model");
  EXPECT_EQ(ModelStatusName(4), "Input model architecture not supported");
  EXPECT_EQ(ModelStatusName(5), "Model already compiled for Korvex");
  EXPECT_EQ(ModelStatusName(6), "Model could not be parsed");
  EXPECT_EQ(ModelStatusName(0), "Internal error");
  EXPECT_EQ(ModelStatusName(7), "Internal error");
}

// The facts break later rules too where that shows the order: the compiled model is also
// unquantized and too large, and the unknown one is 900 wide against a limit of 224. The unknown
// operator list differs from the known one only in its input count, which is enough to change the
// fingerprint.
TEST(JudgeModelTest, RulesInOrder) {
  ModelFacts compiled = Facts({{1, 300, 300, 3}});
  compiled.has_compiled_custom_op = true;
  compiled.quantized = false;
  EXPECT_EQ(JudgeModel(Table(224, 224, 0), compiled), kModelAlreadyCompiled);
  ModelFacts float_model = Facts({{1, 4}});
  float_model.quantized = false;
  EXPECT_EQ(JudgeModel(Table(224, 224, 0), float_model), kModelNotQuantized);
  ModelFacts unknown = Facts({{1, 900, 900, 3}});
  unknown.op_list_text = "CONV_2D\n  #Inputs/#Outputs: 2/1\n";
  EXPECT_EQ(JudgeModel(Table(224, 224, 0), unknown), kArchitectureNotSupported);
}

TEST(JudgeModelTest, InputSizeLimits) {
  // Limits are given as width, height, channels, while shapes end in height, width, channels. The
  // second and fourth rows exceed one limit by one, width and then height, so swapped dimensions
  // would still fail there; rows with a single limit set tell the dimensions apart.
  const struct {
    std::vector<std::vector<int32_t>> shapes;
    int32_t width, height, channels;
    ModelValidity expected;
  } kCases[] = {
      {{{1, 224, 224, 3}}, 224, 224, 0, kModelValid},
      {{{1, 224, 225, 3}}, 224, 224, 0, kInvalidInputSize},
      {{{1, 300, 300, 3}}, 224, 224, 0, kInvalidInputSize},
      {{{1, 225, 224, 3}}, 224, 224, 0, kInvalidInputSize},
      {{{1, 8, 8, 4096}}, 224, 224, 0, kModelValid},
      {{{1, 8, 8, 5}}, 0, 0, 4, kInvalidInputSize},
      {{{1, 5000, 5000, 3}}, 0, -1, 0, kModelValid},
      // Rank 2: height 1; rank 1: all three 1.
      {{{300, 2}}, 224, 1, 0, kInvalidInputSize},
      {{{300, 2}}, 0, 1, 0, kModelValid},
      {{{5000}}, 1, 1, 0, kModelValid},
      {{{5000}}, 1, 1, 4999, kInvalidInputSize},
      // The largest over all inputs counts.
      {{{1, 8, 8, 3}, {1, 230, 8, 3}}, 0, 224, 0, kInvalidInputSize},
      {{}, 1, 1, 1, kModelValid},
  };
  // The failure message prints the limits because several rows share the same expected verdict.
  for (const auto& c : kCases) {
    EXPECT_EQ(JudgeModel(Table(c.width, c.height, c.channels), Facts(c.shapes)),
              c.expected)
        << "limits " << c.width << "x" << c.height << "x" << c.channels;
  }
}

}  // namespace
}  // namespace korvex::driver
