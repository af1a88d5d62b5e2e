// The node-level rules of the MLIR conversion, by which selection keeps a
// node on the CPU and the converter refuses a partition.

#include "frontend/mlir_road_support.h"

#include <string>
#include <vector>

#include "frontend/converter_state.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/test_util.h"

namespace korvex::frontend {
namespace {

using test_graphs::Graph;
using test_graphs::Q;
using ::testing::HasSubstr;
using Op = tflite::schema::BuiltinOperator;

// in [1, 4, 4, 2] -> RESHAPE by `shape` -> out of `declared` shape, at
// `out_q`.
std::string Reshape(std::vector<int32_t> shape, std::vector<int32_t> declared,
                    tflite::Quantization out_q = Q()) {
  Graph g;
  const int in = g.In({1, 4, 4, 2});
  const int constant =
      g.I32({static_cast<int32_t>(shape.size())}, shape, "shape");
  const int out = g.Act(std::move(declared), "out",
                        tflite::schema::TensorType::INT8, std::move(out_q));
  g.Op(Op::RESHAPE, {in, constant}, {out});
  return g.Build({out});
}

// The refusal of the model's first node, or "" when the rules take it.
std::string RefusalOfFirstNode(const std::string& bytes) {
  auto loaded = tflite::testing::Load(bytes);
  ModelCompileSpec spec = test_graphs::CommandLineSettings();
  spec.set_use_direct_converter(false);
  ConverterState state(spec, 13);
  state.set_context(loaded->interpreter->primary_subgraph().context());
  const auto [node, registration] = state.node(0);
  const absl::Status refusal =
      MlirConversionRefusal(state, *node, registration->builtin_code);
  return std::string(refusal.message());
}

// A RESHAPE is taken whenever its shape constant and declared output hold
// its input's elements, whatever shape a constant without -1 gives and
// whatever quantization its output has; TensorFlow Lite refuses the others,
// and gives a -1 the extent that completes the constant.
TEST(MlirConversionRefusalTest, ReshapesKeepingTheirElementsAreTaken) {
  struct Case {
    std::string name;
    std::string model;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"the declared shape", Reshape({1, 8, 4}, {1, 8, 4}), true},
      {"one inferred extent", Reshape({1, -1, 4}, {1, 8, 4}), true},
      {"another shape", Reshape({1, 4, 8}, {1, 8, 4}), true},
      {"another rank", Reshape({8, 4}, {1, 8, 4}), true},
      {"another scale", Reshape({1, 8, 4}, {1, 8, 4}, Q(0.25f)), true},
      {"more elements", Reshape({1, 8, 8}, {1, 8, 4}), false},
      {"a declared output of more elements", Reshape({1, 8, 4}, {1, 8, 8}),
       false},
      {"two inferred extents", Reshape({1, -1, -1}, {1, 8, 4}), false},
      {"an extent that leaves no whole", Reshape({1, -1, 3}, {1, 8, 4}), false},
      {"an inferred extent giving another shape",
       Reshape({1, -1, 8}, {1, 8, 4}), false},
      {"a negative extent", Reshape({1, -8, -4}, {1, 8, 4}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = RefusalOfFirstNode(c.model);
    if (c.taken) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_THAT(refusal, HasSubstr("holds another number of elements than "
                                     "its input"));
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
