#include "frontend/model_interpreter.h"

#include "frontend/supported_ops.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

TEST(BuildInterpreterForModelCheckTest, BadBytesDoNotParse) {
  for (const char* bytes : {"", "not a model at all, just some text\n"}) {
    absl::StatusOr<LoadedModel> loaded = BuildInterpreterForModelCheck(bytes);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.status().message(), "Couldn't parse input model.");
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
    EXPECT_FALSE(loaded->interpreter->execution_plan().empty());
  }
}

TEST(IsSupportedBuiltinOpTest, FortyNineCodes) {
  int supported = 0;
  for (int32_t code = -5; code < 300; ++code) {
    supported += IsSupportedBuiltinOp(code) ? 1 : 0;
  }
  EXPECT_EQ(supported, 49);
  EXPECT_TRUE(IsSupportedBuiltinOp(0));
  EXPECT_TRUE(IsSupportedBuiltinOp(126));
  EXPECT_FALSE(IsSupportedBuiltinOp(32));  // CUSTOM
  EXPECT_FALSE(IsSupportedBuiltinOp(6));   // DEQUANTIZE
}

}  // namespace
}  // namespace korvex::frontend
