#include "driver/model_checker.h"

#include <string>

#include "driver/validation_table_source.h"
#include "frontend/model_interpreter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::driver {
namespace {

std::string SharedModel(const std::string& name) {
  return ReadFileToString(testing::SharedDir() + "/models/" + name).value();
}

TEST(EmbeddedValidationConfigTest, EntriesCarryTheFingerprintsOfTheirTexts) {
  const ValidationConfig table = EmbeddedValidationConfig();
  ASSERT_GE(table.entries_size(), 2);
  for (const ValidationEntry& entry : table.entries()) {
    EXPECT_EQ(entry.fingerprint(), Fingerprint64(entry.op_list_text()));
  }
}

TEST(ModelCheckerTest, TextFileIsNotParsable) {
  const ModelChecker checker(EmbeddedValidationConfig());
  EXPECT_EQ(checker.CheckInputModel("Hello, I am not a model.\n"),
            kModelNotParsable);
  EXPECT_EQ(checker.CheckInputModel(""), kModelNotParsable);
}

TEST(ModelCheckerTest, SharedModelsGetTheirExpectedStatuses) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ModelChecker checker(EmbeddedValidationConfig());
  const struct {
    const char* model;
    ModelValidity validity;
  } kCases[] = {
      {"hello_world_int8.tflite", kArchitectureNotSupported},
      {"micro_speech_int8.tflite", kArchitectureNotSupported},
      {"add_int8.tflite", kArchitectureNotSupported},
      {"kws_dscnn_int8.tflite", kModelValid},
      {"anomaly_fc_int8.tflite", kModelValid},
      // The float-facing QUANTIZE and DEQUANTIZE make another architecture.
      {"anomaly_fc_float_io.tflite", kArchitectureNotSupported},
      {"foreign_custom_op_int8.tflite", kArchitectureNotSupported},
      {"hello_world_float.tflite", kModelNotQuantized},
      {"conv_int16.tflite", kModelNotQuantized},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(checker.CheckInputModel(SharedModel(c.model)), c.validity)
        << c.model;
  }
}

TEST(ModelCheckerTest, CheckAllModelsAnswersPerModelInOrder) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  CompileRequest request;
  request.add_model_contents(SharedModel("kws_dscnn_int8.tflite"));
  request.add_model_contents("garbage");
  request.add_model_contents(SharedModel("hello_world_float.tflite"));
  CompileResponse response;
  response.add_validation_results()->set_status(99);  // replaced
  const ModelChecker checker(EmbeddedValidationConfig());
  EXPECT_FALSE(checker.CheckAllModels(request, &response));
  ASSERT_EQ(response.validation_results_size(), 3);
  EXPECT_EQ(response.validation_results(0).status(), kModelValid);
  EXPECT_EQ(response.validation_results(1).status(), kModelNotParsable);
  EXPECT_EQ(response.validation_results(2).status(), kModelNotQuantized);

  request.mutable_model_contents()->DeleteSubrange(1, 2);
  EXPECT_TRUE(checker.CheckAllModels(request, &response));
  EXPECT_EQ(response.validation_results_size(), 1);
}

TEST(OpListFingerprintTextTest, NamesAndCountsPerNode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string bytes = SharedModel("add_int8.tflite");
  auto loaded = frontend::BuildInterpreterForModelCheck(bytes).value();
  EXPECT_EQ(OpListFingerprintText(*loaded.interpreter).value(),
            "ADD\n  #Inputs/#Outputs: 2/1\n");
  const std::string custom = SharedModel("foreign_custom_op_int8.tflite");
  auto foreign = frontend::BuildInterpreterForModelCheck(custom).value();
  EXPECT_THAT(OpListFingerprintText(*foreign.interpreter).value(),
              ::testing::HasSubstr("CUSTOM\n"));
  EXPECT_FALSE(HasCompiledCustomOp(*foreign.interpreter));
}

}  // namespace
}  // namespace korvex::driver
