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

TEST(MlirConversionRefusalTest, ReshapesByTheirConstantAndWithinOneType) {
  struct Case {
    std::string name;
    std::string model;
    std::string refusal;  // empty: taken
  };
  constexpr char kOtherShape[] =
      "RESHAPE's shape constant gives another shape than its declared output";
  const std::vector<Case> cases = {
      {"the declared shape", Reshape({1, 8, 4}, {1, 8, 4}), ""},
      {"one inferred extent", Reshape({1, -1, 4}, {1, 8, 4}), ""},
      {"another shape", Reshape({1, 4, 8}, {1, 8, 4}), kOtherShape},
      {"another rank", Reshape({8, 4}, {1, 8, 4}), kOtherShape},
      {"two inferred extents", Reshape({1, -1, -1}, {1, 8, 4}), kOtherShape},
      {"an extent that leaves no whole", Reshape({1, -1, 3}, {1, 8, 4}),
       kOtherShape},
      {"a negative extent", Reshape({1, -8, -4}, {1, 8, 4}), kOtherShape},
      {"another scale", Reshape({1, 8, 4}, {1, 8, 4}, Q(0.25f)),
       "RESHAPE requantizes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = RefusalOfFirstNode(c.model);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
