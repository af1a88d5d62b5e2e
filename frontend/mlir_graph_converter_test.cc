// The MLIR road's converter refuses, with its reason, a partition the
// conversion would cut short, instead of handing the back end a layer
// model without the operation or without an output.

#include "frontend/mlir_graph_converter.h"

#include <string>
#include <vector>

#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/delegate.h"
#include "tflite/test_util.h"

namespace korvex::frontend {
namespace {

using test_graphs::Graph;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Op = tflite::schema::BuiltinOperator;

TEST(TfLiteMlirGraphConverterTest, RefusesPartitionsThatWouldLoseOperations) {
  // x -> RELU -> t, which nothing reads; x -> RELU6 -> y, the output.
  Graph g;
  const int x = g.In({1, 4, 4, 8}, "x");
  const int t = g.Act({1, 4, 4, 8}, "t");
  const int y = g.Act({1, 4, 4, 8}, "y");
  g.Op(Op::RELU, {x}, {t});
  g.Op(Op::RELU6, {x}, {y});
  auto loaded = tflite::testing::Load(g.Build({y}));
  tflite::Subgraph& subgraph = loaded->interpreter->primary_subgraph();
  ModelCompileSpec spec = test_graphs::CommandLineSettings();
  spec.set_use_direct_converter(false);
  TfLiteMlirGraphConverter converter(spec, 13, nullptr, {});
  std::vector<int> selected;
  ASSERT_TRUE(converter.SelectNodes(subgraph.context(), &selected).ok());
  EXPECT_THAT(selected, ElementsAre(1));

  struct Case {
    std::string name;
    tflite::DelegateParams params;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a dead operation",
       {nullptr, {0, 1}, {x}, {y}},
       "node 0 (RELU): no output of the partition reads its results"},
      {"no output", {nullptr, {0}, {x}, {}}, "the partition has no output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto graph = converter.Translate(subgraph.context(), c.params, {x});
    ASSERT_FALSE(graph.ok());
    EXPECT_THAT(graph.status().message(), HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace korvex::frontend
