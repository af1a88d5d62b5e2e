#include "codegen/layers/reduction_code.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using korvex::testing::AddQuantization;
using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;
using Op = model::ReductionLayerParameters;

// An 8-bit input of `z` channels reduced over z by `op`. The graph is built
// as a MAX, which every operation shares up to its parameters: the model
// itself stops at MIN and unset operations when it is prepared.
std::unique_ptr<LayerGraph> ReductionGraph(int op, int z) {
  model::LayerProto input = MakeInputLayer("in", 1, 1, z);
  AddQuantization(input.mutable_output_type(), 0.5, 3);
  model::LayerProto reduction = MakeLayer("r", layer_kind::kReduction, {"in"});
  reduction.mutable_reduction()->set_op(Op::MAX);
  reduction.mutable_reduction()->add_dimensions(Op::Z);
  AddQuantization(reduction.mutable_output_type(), 0.5, 3);
  std::unique_ptr<LayerGraph> graph = GraphOf({input, reduction});
  graph->LayerByName("r").mutable_layer_proto().mutable_reduction()->set_op(
      Op::ReductionOperation(op));
  return graph;
}

TEST(ReductionCodeTest, OperationKindsAndRefusals) {
  struct Case {
    int op;
    int kind;  // 0: refused
  };
  for (const Case& c : std::vector<Case>{{Op::MAX, 2},
                                         {Op::SUM, 3},
                                         {Op::MEAN, 3},
                                         {Op::MIN, 0},
                                         {Op::LOGICAL_AND, 0},
                                         {Op::LOGICAL_OR, 0},
                                         {Op::REDUCTION_OP_UNSPECIFIED, 0}}) {
    SCOPED_TRACE(c.op);
    auto graph = ReductionGraph(c.op, 16);
    const Layer& layer = graph->LayerByName("r");
    const absl::StatusOr<int32_t> kind = ReductionOperationKind(layer);
    testing::ContextFixture fixture;
    fixture->programs().emplace_back();
    EXPECT_EQ(CoversReduction(fixture.context(), layer), c.kind != 0);
    if (c.kind != 0) {
      ASSERT_TRUE(kind.ok()) << kind.status();
      EXPECT_EQ(*kind, c.kind);
      continue;
    }
    EXPECT_EQ(kind.status(),
              absl::FailedPreconditionError("Unsupported reduction op"));
    // The refusal comes before any instruction.
    EXPECT_EQ(GenerateReductionCode(fixture.context(), layer, LayerTileInfo()),
              kind.status());
    EXPECT_TRUE(fixture->current_program().empty());
  }
  // No other layer kind reduces.
  model::LayerProto input = MakeInputLayer("in", 1, 1, 16);
  auto graph =
      GraphOf({input, MakeLayer("v", layer_kind::kVector, {"in", "in"})});
  EXPECT_EQ(ReductionOperationKind(graph->LayerByName("v")).status().code(),
            absl::StatusCode::kFailedPrecondition);
}

TEST(ReductionCodeTest, LongMaximaOfBytesTakeTwoStages) {
  // Narrow rows of 4 bytes: 1024 / 4 + 48 = 304 < 1024; 48 / 4 + 48 = 60
  // is not below 48.
  testing::ContextFixture fixture;
  EXPECT_TRUE(UsesTwoStageReduction(
      fixture.context(), ReductionGraph(Op::MAX, 1024)->LayerByName("r")));
  EXPECT_FALSE(UsesTwoStageReduction(
      fixture.context(), ReductionGraph(Op::MAX, 48)->LayerByName("r")));
  EXPECT_FALSE(UsesTwoStageReduction(
      fixture.context(), ReductionGraph(Op::SUM, 1024)->LayerByName("r")));
}

}  // namespace
}  // namespace korvex::codegen
