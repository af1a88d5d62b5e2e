/*
 * Checks how model bytes are loaded for checking and which builtin operator codes count as
 * supported. The failing inputs stop at different stages, parsing or graph building, and the
 * loading of real models runs only where the shared directory is present.
 */
#include "frontend/model_interpreter.h"

#include "frontend/supported_ops.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/model_builder.h"

namespace korvex::frontend {
namespace {

using ::testing::HasSubstr;

TEST(BuildInterpreterForModelCheckTest, FailuresKeepTheLoadersReason) {
  tflite::ModelBuilder unknown_operator;
  const int input =
      unknown_operator.AddInput(tflite::schema::TensorType::INT8, {4}, "in");
  const int output =
      unknown_operator.AddTensor(tflite::schema::TensorType::INT8, {4}, "out");
  // The model is well formed apart from this operator code, so it passes the parse and fails only
  // when the graph is built.
  unknown_operator.AddOperator(
      static_cast<tflite::schema::BuiltinOperator>(400), {input}, {output});
  const struct {
    std::string bytes;
    const char* message;
    const char* reason;
  } kCases[] = {
      {"", "Couldn't parse input model.", "The model is empty."},
      {"not a model at all, just some text\n", "Couldn't parse input model.",
       "this is no TensorFlow Lite model"},
      {unknown_operator.Build(),
       "Couldn't build Interpreter on for input model.",
       "no registration for builtin operator 400"},
  };
  // The reason string is new for each case, so text left by an earlier one cannot satisfy the
  // check.
  for (const auto& c : kCases) {
    std::string reason;
    absl::StatusOr<LoadedModel> loaded =
        BuildInterpreterForModelCheck(c.bytes, &reason);
    ASSERT_FALSE(loaded.ok()) << c.reason;
    EXPECT_EQ(loaded.status().message(), c.message);
    // The status message must match exactly, while the loader's reason need only contain the
    // expected text.
    EXPECT_THAT(reason, HasSubstr(c.reason));
  }
}

TEST(BuildInterpreterForModelCheckTest, LoadsRealModelsWithForeignCustomOps) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* name :
       {"kws_dscnn_int8.tflite", "foreign_custom_op_int8.tflite"}) {
    const std::string bytes =
        ReadWholeFile(testing::SharedDir() + "/models/" + name).value();
    absl::StatusOr<LoadedModel> loaded = BuildInterpreterForModelCheck(bytes);
    ASSERT_TRUE(loaded.ok()) << name << ": " << loaded.status();
    // A plan with at least one entry shows that the graph was really built, foreign custom
    // operator included.
    EXPECT_FALSE(loaded->interpreter->execution_plan().empty());
  }
}

TEST(IsSupportedBuiltinOpTest, FortyNineCodes) {
  int supported = 0;
  // The scan runs from -5 to 299, so negative codes and codes well above 126 are tried too.
  for (int32_t code = -5; code < 300; ++code) {
    supported += IsSupportedBuiltinOp(code) ? 1 : 0;
  }
  // The total alone would miss one code swapped for another, so a few single codes are pinned as
  // well.
  EXPECT_EQ(supported, 49);
  EXPECT_TRUE(IsSupportedBuiltinOp(0));
  EXPECT_TRUE(IsSupportedBuiltinOp(126));
  EXPECT_FALSE(IsSupportedBuiltinOp(32));  // CUSTOM
  EXPECT_FALSE(IsSupportedBuiltinOp(6));   // DEQUANTIZE
}

}  // namespace
}  // namespace korvex::frontend
