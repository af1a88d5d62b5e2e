/*
 * Checks the verdicts on whole models, the embedded table and the operator-list text. Models are
 * read from a shared directory, taken from the test helpers or assembled with ModelBuilder; tests
 * that need the directory skip themselves without it. Several tests use an empty table, under
 * which a parsable model that is quantized and not yet compiled ends as kArchitectureNotSupported,
 * so that status shows the earlier checks were passed.
 */
#include "driver/model_checker.h"

#include <string>
#include <vector>

#include "driver/validation_table_source.h"
#include "frontend/model_interpreter.h"
#include "frontend/test_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/demo_model.h"
#include "tflite/model_builder.h"

namespace korvex::driver {
namespace {

// value() has nothing to give when the file cannot be read, so each caller runs
// KORVEX_SKIP_WITHOUT_SHARED_DIR first.
std::string SharedModel(const std::string& name) {
  return ReadWholeFile(testing::SharedDir() + "/models/" + name).value();
}

// The table stores each fingerprint next to the text it is computed from; editing one without the
// other fails here.
TEST(EmbeddedValidationConfigTest, EntriesCarryTheFingerprintsOfTheirTexts) {
  const ValidationConfig table = EmbeddedValidationConfig();
  ASSERT_GE(table.entries_size(), 2);
  for (const ValidationEntry& entry : table.entries()) {
    EXPECT_EQ(entry.fingerprint(), Fingerprint64(entry.op_list_text()));
  }
}

TEST(ModelCheckerTest, DemoArchitectureIsKnownUpTo32By32Images) {
  const ModelChecker checker(EmbeddedValidationConfig());
  const std::string demo = tflite::BuildDemoImageClassifier();
  EXPECT_EQ(checker.CheckInputModel(demo), kModelValid);
  std::unique_ptr<tflite::schema::ModelT> model(
      tflite::schema::GetModel(demo.data())->UnPack());
  auto& subgraph = *model->subgraphs[0];
  // One row over the limit: the operators are unchanged, so the size alone turns kModelValid into
  // kInvalidInputSize.
  subgraph.tensors[subgraph.inputs[0]]->shape = {1, 33, 32, 3};
  EXPECT_EQ(checker.CheckInputModel(tflite::PackModel(*model)),
            kInvalidInputSize);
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
  // These statuses depend on the embedded table, so adding an architecture to it can change the
  // kArchitectureNotSupported rows. The last two rows fail on an output type, whatever the table
  // holds.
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
  // Valid, unparsable and float in that order, so a swapped or dropped result shows up as a wrong
  // status at its index.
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

  // Removes two models starting at index 1 and leaves the valid one. The second call reuses the
  // response, so it has to drop the three old results to end at size 1.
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
  // A foreign custom operator reads CUSTOM in the text like any other, yet its name keeps the
  // model from counting as compiled.
  EXPECT_FALSE(HasCompiledCustomOp(*foreign.interpreter));
}

}  // namespace
}  // namespace korvex::driver

namespace korvex::driver {
namespace {

using frontend::test_models::CompiledNet;
using frontend::test_models::ConvNet;

// A table that knows the ConvNet architecture, images up to 224 x 224.
ValidationConfig ConvNetTable() {
  // The 8 by 8 size does not matter: the text holds names and counts but no shapes, so this entry
  // also matches ConvNet(224, 224).
  auto loaded = frontend::BuildInterpreterForModelCheck(ConvNet(8, 8)).value();
  ValidationConfig table;
  ValidationEntry& entry = *table.add_entries();
  entry.set_op_list_text(OpListFingerprintText(*loaded.interpreter).value());
  entry.set_fingerprint(Fingerprint64(entry.op_list_text()));
  entry.set_max_input_width(224);
  entry.set_max_input_height(224);
  return table;
}

TEST(ModelCheckerTest, SyntheticModels) {
  const ModelChecker checker(ConvNetTable());
  // The limits are inclusive: 224 passes and 300 does not.
  EXPECT_EQ(checker.CheckInputModel(ConvNet(224, 224)), kModelValid);
  EXPECT_EQ(checker.CheckInputModel(ConvNet(300, 300)), kInvalidInputSize);
  // Types are not part of the text either, so the same entry serves the UINT8 net.
  EXPECT_EQ(checker.CheckInputModel(
                ConvNet(16, 16, frontend::test_models::TensorType::UINT8)),
            kModelValid);
  EXPECT_EQ(checker.CheckInputModel(
                ConvNet(16, 16, frontend::test_models::TensorType::FLOAT32)),
            kModelNotQuantized);
  // Already compiled, even though its tensors are float.
  EXPECT_EQ(checker.CheckInputModel(CompiledNet()), kModelAlreadyCompiled);
  // Without an entry there is no limit to exceed, so the oversized net is reported for its
  // architecture and not for its size.
  const ModelChecker empty_table{ValidationConfig()};
  EXPECT_EQ(empty_table.CheckInputModel(ConvNet(300, 300)),
            kArchitectureNotSupported);
}

// An int8 model whose comparison gives a boolean is quantized all the
// same; a float one is not.
TEST(ModelCheckerTest, ComparisonsOfQuantizedModelsGiveBooleans) {
  // With INT8 the ADD passes, the BOOL of GREATER is let through and the empty table knows no such
  // model. With FLOAT32 the type of `sum` already gives kModelNotQuantized.
  const ModelChecker checker{ValidationConfig()};
  for (const auto type : {tflite::schema::TensorType::INT8,
                          tflite::schema::TensorType::FLOAT32}) {
    tflite::ModelBuilder b;
    const tflite::Quantization q = tflite::Quantization::PerTensor(0.1f, 3);
    const int x = b.AddInput(type, {1, 4}, "x", q);
    const int y = b.AddInput(type, {1, 4}, "y", q);
    const int sum = b.AddTensor(type, {1, 4}, "sum", q);
    b.AddAdd(x, y, sum);
    const int greater =
        b.AddTensor(tflite::schema::TensorType::BOOL, {1, 4}, "greater");
    b.AddOperator(tflite::schema::BuiltinOperator::GREATER, {sum, y}, {greater},
                  {}, 1);
    b.AddOutput(greater);
    EXPECT_EQ(checker.CheckInputModel(b.Build()),
              type == tflite::schema::TensorType::INT8
                  ? kArchitectureNotSupported
                  : kModelNotQuantized);
  }
}

// Only a node of this compiler's own operator makes a model compiled, and
// only nodes of operators it can map say whether a model is quantized.
TEST(ModelCheckerTest, OtherOperatorsDecideNeitherCompiledNorQuantized) {
  using tflite::schema::TensorType;
  const ModelChecker checker{ValidationConfig()};
  const tflite::Quantization q = tflite::Quantization::PerTensor(0.1f, 3);
  {
    tflite::ModelBuilder b;
    const int x = b.AddInput(TensorType::INT8, {1, 4}, "x", q);
    const int y = b.AddTensor(TensorType::INT8, {1, 4}, "y", q);
    // Carries the CUSTOM code under another name, so HasCompiledCustomOp stays false;
    // kModelAlreadyCompiled here would mean the name is no longer compared.
    b.AddCustomOperator("vendor-op", {x}, {y}, {});
    b.AddOutput(y);
    EXPECT_EQ(checker.CheckInputModel(b.Build()), kArchitectureNotSupported);
  }
  {
    // An int8 model that hands its caller a float result.
    tflite::ModelBuilder b;
    const int x = b.AddInput(TensorType::INT8, {1, 4}, "x", q);
    const int sum = b.AddTensor(TensorType::INT8, {1, 4}, "sum", q);
    b.AddAdd(x, x, sum);
    const int real = b.AddTensor(TensorType::FLOAT32, {1, 4}, "real");
    // The expected status needs IsSupportedBuiltinOp to reject DEQUANTIZE; otherwise its FLOAT32
    // output would make the model kModelNotQuantized.
    b.AddOperator(tflite::schema::BuiltinOperator::DEQUANTIZE, {sum}, {real});
    b.AddOutput(real);
    EXPECT_EQ(checker.CheckInputModel(b.Build()), kArchitectureNotSupported);
  }
}

// An absent optional input is still an entry of the node's input list.
TEST(OpListFingerprintTextTest, AbsentInputsAreCounted) {
  using tflite::schema::TensorType;
  const tflite::Quantization q = tflite::Quantization::PerTensor(0.1f, 3);
  tflite::ModelBuilder b;
  const int x = b.AddInput(TensorType::INT8, {1, 4}, "x", q);
  const std::vector<uint8_t> weights(8, 1);
  const int w = b.AddConstant(TensorType::INT8, {2, 4}, weights, "w", q);
  const int y = b.AddTensor(TensorType::INT8, {1, 2}, "y", q);
  // The missing bias keeps its slot, so the text says 3 inputs although just two tensors are read.
  b.AddFullyConnected(x, w, /*bias=*/-1, y);
  b.AddOutput(y);
  const std::string bytes = b.Build();
  auto loaded = frontend::BuildInterpreterForModelCheck(bytes).value();
  EXPECT_EQ(OpListFingerprintText(*loaded.interpreter).value(),
            "FULLY_CONNECTED\n  #Inputs/#Outputs: 3/1\n");
}

// ConvNetTable builds its text with the function under test and would follow a change of format
// unnoticed; the literal text here does not.
TEST(OpListFingerprintTextTest, ConvNetText) {
  auto loaded = frontend::BuildInterpreterForModelCheck(ConvNet(8, 8)).value();
  EXPECT_EQ(OpListFingerprintText(*loaded.interpreter).value(),
            "CONV_2D\n  #Inputs/#Outputs: 3/1\n"
            "CONV_2D\n  #Inputs/#Outputs: 3/1\n"
            "MAX_POOL_2D\n  #Inputs/#Outputs: 1/1\n");
}

}  // namespace
}  // namespace korvex::driver
