/*
 * Loads the demo model and checks its operator sequence, the int8 affine type of each operator's
 * outputs, and the shapes of its input and output.
 */
#include "tflite/demo_model.h"

#include <vector>

#include "gtest/gtest.h"
#include "tflite/builtin_names.h"
#include "tflite/schema_generated.h"
#include "tflite/test_util.h"

namespace korvex::tflite {
namespace {

TEST(DemoModelTest, IsAQuantizedClassifierThatLoads) {
  const std::string bytes = BuildDemoImageClassifier();
  // Two separate builds must agree byte for byte, which would fail if any state carried over from
  // one to the next.
  EXPECT_EQ(bytes, BuildDemoImageClassifier());
  auto loaded = testing::Load(bytes);
  Interpreter& interpreter = *loaded->interpreter;
  // Collected in plan order, so the comparison below checks the order of the operators as well as
  // their kinds.
  std::vector<std::string> ops;
  for (int node_index : interpreter.execution_plan()) {
    const auto& [node, registration] =
        *interpreter.node_and_registration(node_index);
    ops.push_back(BuiltinOperatorName(registration.builtin_code));
    for (int output : node.outputs) {
      EXPECT_EQ(interpreter.tensor(output)->type, schema::TensorType::INT8);
      EXPECT_EQ(interpreter.tensor(output)->quantization_type,
                QuantizationType::kAffine);
    }
  }
  EXPECT_EQ(ops,
            (std::vector<std::string>{"CONV_2D", "DEPTHWISE_CONV_2D", "CONV_2D",
                                      "AVERAGE_POOL_2D", "RESHAPE",
                                      "FULLY_CONNECTED", "SOFTMAX"}));
  EXPECT_EQ(interpreter.tensor(interpreter.inputs()[0])->dims,
            (std::vector<int32_t>{1, 32, 32, 3}));
  EXPECT_EQ(interpreter.tensor(interpreter.outputs()[0])->dims,
            (std::vector<int32_t>{1, 10}));
}

}  // namespace
}  // namespace korvex::tflite
