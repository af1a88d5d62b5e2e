/*
 * Loads model files from a shared directory and checks the graphs built from them. The
 * parameterised test puts each listed file through verification and graph building, then compares
 * the length of its execution plan. Two further tests load one model each through a common helper
 * and inspect its first planned node. The bytes and the model are kept alive beside the
 * interpreter, because constant tensors view the file's bytes.
 */
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {
namespace {

struct SharedModel {
  const char* file;
  // Expected length of the execution plan once the graph is built.
  int operators;
};

class SharedModelTest : public ::testing::TestWithParam<SharedModel> {
 protected:
  void SetUp() override {
    KORVEX_SKIP_WITHOUT_SHARED_DIR();
    absl::StatusOr<std::string> bytes = ReadWholeFile(
        ::korvex::testing::SharedDir() + "/models/" + GetParam().file);
    ASSERT_TRUE(bytes.ok()) << bytes.status();
    bytes_ = *std::move(bytes);
  }
  // Kept in the fixture so that the bytes outlive the model and interpreter that a test body
  // builds over them.
  std::string bytes_;
};

TEST_P(SharedModelTest, LoadsAndBuildsGraph) {
  absl::StatusOr<std::unique_ptr<FlatBufferModel>> model =
      FlatBufferModel::VerifyAndBuildFromBuffer(bytes_);
  ASSERT_TRUE(model.ok()) << model.status();
  BuiltinOpResolver resolver;
  absl::StatusOr<std::unique_ptr<Interpreter>> interpreter =
      InterpreterBuilder(**model, resolver).Build();
  ASSERT_TRUE(interpreter.ok()) << interpreter.status();
  EXPECT_EQ((*interpreter)->execution_plan().size(), GetParam().operators);
}

// The caller owns the bytes and the model, since the interpreter's constant tensors point into
// them after the return. ASSERT macros need a void function, so a failed read is reported with
// EXPECT and the run goes on to value(), which does not return normally on an error.
std::unique_ptr<Interpreter> LoadShared(const std::string& file,
                                        std::string& bytes,
                                        std::unique_ptr<FlatBufferModel>& model,
                                        const OpResolver& resolver) {
  absl::StatusOr<std::string> read =
      ReadWholeFile(::korvex::testing::SharedDir() + "/models/" + file);
  EXPECT_TRUE(read.ok()) << read.status();
  bytes = read.value_or("");
  model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes).value();
  return InterpreterBuilder(*model, resolver).Build().value();
}

TEST(SharedModelGraphTest, PerAxisQuantizationOfConvolutionFilters) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  std::string bytes;
  std::unique_ptr<FlatBufferModel> model;
  BuiltinOpResolver resolver;
  std::unique_ptr<Interpreter> interpreter =
      LoadShared("kws_dscnn_int8.tflite", bytes, model, resolver);
  const auto& [node, registration] =
      *interpreter->node_and_registration(interpreter->execution_plan()[0]);
  ASSERT_EQ(registration.builtin_code,
            static_cast<int32_t>(schema::BuiltinOperator::CONV_2D));
  const Tensor& filter = *interpreter->tensor(node.inputs[1]);
  EXPECT_TRUE(filter.is_constant());
  EXPECT_EQ(filter.type, schema::TensorType::INT8);
  ASSERT_EQ(filter.quantization_type, QuantizationType::kAffine);
  // One scale for each slice along axis 0, the output channels of a CONV_2D filter.
  EXPECT_EQ(filter.quantization.scale.size(), filter.dims[0]);
  EXPECT_EQ(filter.quantization.quantized_dimension, 0);
  // Constant data is a view of the caller's bytes, not a copy.
  EXPECT_GE(filter.data.data(), reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_LE(filter.data.data() + filter.data.size(),
            reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size()));
  // An absent field would read as 0, so a positive stride shows that the stored options were
  // found.
  EXPECT_GT(node.BuiltinOptionsOrDefault<schema::Conv2DOptions>().stride_w(),
            0);
  const Tensor& input = *interpreter->tensor(interpreter->inputs()[0]);
  EXPECT_EQ(input.allocation_type, AllocationType::kArenaRw);
  EXPECT_EQ(input.dims, (std::vector<int32_t>{1, 49, 10, 1}));
  // 1 * 49 * 10 * 1 = 490 elements at one byte each.
  EXPECT_EQ(input.bytes, 490u);
}

// An operator the resolver does not know still loads: its name and option bytes are kept, and the
// registration has no init to call.
TEST(SharedModelGraphTest, UnregisteredCustomOperatorLoads) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  std::string bytes;
  std::unique_ptr<FlatBufferModel> model;
  BuiltinOpResolver resolver;
  std::unique_ptr<Interpreter> interpreter =
      LoadShared("foreign_custom_op_int8.tflite", bytes, model, resolver);
  const auto& [node, registration] =
      *interpreter->node_and_registration(interpreter->execution_plan()[0]);
  EXPECT_EQ(registration.builtin_code,
            static_cast<int32_t>(schema::BuiltinOperator::CUSTOM));
  EXPECT_FALSE(registration.custom_name.empty());
  EXPECT_FALSE(node.custom_initial_data.empty());
  EXPECT_FALSE(registration.init);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SharedModelTest,
    ::testing::Values(SharedModel{"hello_world_int8.tflite", 3},
                      SharedModel{"hello_world_float.tflite", 3},
                      SharedModel{"micro_speech_int8.tflite", 4},
                      SharedModel{"add_int8.tflite", 1},
                      SharedModel{"kws_dscnn_int8.tflite", 13},
                      SharedModel{"anomaly_fc_int8.tflite", 10},
                      SharedModel{"anomaly_fc_float_io.tflite", 12},
                      SharedModel{"conv_int16.tflite", 1},
                      SharedModel{"foreign_custom_op_int8.tflite", 1}),
    [](const auto& info) {
      // GoogleTest allows no dot in a parameter name and wants each name once, so the extension is
      // cut: "add_int8.tflite" runs as "add_int8".
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace korvex::tflite
