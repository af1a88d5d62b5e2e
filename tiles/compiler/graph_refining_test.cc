/*
 * Runs RefineTensorGraph over small hand-built graphs and checks what it leaves in them: compute
 * types, loop blocks, parameter and partial-sum operands, allocation ids and move placements. The
 * fixture holds the layers, the chip configuration and the options, and a test flips tile options
 * before it makes the state that should see them. Compute adds a node that already has loops, an
 * input object and a placement, so a test varies only the type or the property it is about. Ids
 * are counted in the compile state, so the expected ones depend on what that state issued before.
 */
#include "tiles/compiler/graph_refining.h"

#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/traversal_regions.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;

// GoogleTest makes a new fixture object for each test, so an option set in config_ by one test
// does not reach the next. Within a test the change stays for later State() calls.
class GraphRefiningTest : public ::testing::Test {
 protected:
  // An element-wise compute of `type` over the ADD layer's output, placed
  // on tile [1][2].
  TensorGraphCompute* Compute(TensorGraph& graph, int32_t type) {
    const model::Region& output = layers_.add->output_region();
    model::Region boxed = output;
    boxed.box = model::MakeStridedBox(boxed);
    TensorGraphCompute* compute = graph.AddCompute(type, false, false);
    // The 8 is the z block size; the expectations of 8 in the tests below come from here.
    compute->main_loops = BuildBlockedOperandLoops(output, 8);
    compute->inputs[kComputeInputSlot].object = graph.AddObject(
        1, boxed,
        MemoryLocation{TileCoord{1, 2}, std::nullopt, kNarrowMemoryType, 0, 0});
    // The same tile as the input object. The parameter object made by the rewrite is expected on
    // it too.
    compute->placement = NodePlacement{5, TileCoord{1, 2}, std::nullopt};
    return compute;
  }
  std::unique_ptr<ModelCompileState> State() {
    return std::make_unique<ModelCompileState>(layers_.graph->layers(), config_,
                                               &options_);
  }

  testing::ShapedLayers layers_ = testing::BuildShapedLayers();
  ChipConfig config_ = FirstGenerationChip();
  CompilerOptions options_;
};

TEST_F(GraphRefiningTest, VectorComputesGetAWideId) {
  std::unique_ptr<ModelCompileState> state = State();
  // Uses up id 0, so the vector compute must receive id 1. The final count of 2 is this id plus
  // one for type 10, which shows that type 9 takes none.
  state->IssueAllocationId();
  TensorGraph graph("g");
  TensorGraphCompute* low = Compute(graph, 9);
  TensorGraphCompute* vector = Compute(graph, 10);
  RefineTensorGraph(*state, *layers_.add, graph);
  EXPECT_EQ(low->compute_type, 9);
  EXPECT_EQ(vector->compute_type, 10);
  EXPECT_EQ(vector->inputs[kComputeParamSlot].object, nullptr);
  EXPECT_EQ(state->allocation_id_count(), 2);
  EXPECT_EQ(state->WideEntryById(1).layer, layers_.add);
  EXPECT_EQ(state->WideEntryById(1).kind, WideMemoryBufferKind::kVector);
}

TEST_F(GraphRefiningTest, HighBandwidthChipsRewriteVectorComputes) {
  config_.mutable_tile_config()->set_tensor_op_option_112(true);
  std::unique_ptr<ModelCompileState> state = State();
  TensorGraph graph("g");
  TensorGraphCompute* compute = Compute(graph, 11);
  // Type 3 must come back unchanged on the parameters, while the partial sum widens to type 5 with
  // 4-byte elements.
  compute->inputs[kComputeInputSlot].data_type = 3;
  RefineTensorGraph(*state, *layers_.add, graph);
  EXPECT_EQ(compute->compute_type, 15);
  // Blocks of the attribute-9 value, 8 channels.
  EXPECT_EQ(ZOutBlockSize(compute->main_loops), 8);
  const NodeOperand& parameters = compute->inputs[kComputeParamSlot];
  ASSERT_NE(parameters.object, nullptr);
  // Nothing was issued before the call, so the wide allocation gets the state's first id, 0.
  EXPECT_EQ(parameters.object->allocation_id, 0);
  EXPECT_EQ(parameters.object->location.memory_type, kAbstractMemoryType);
  EXPECT_EQ(parameters.object->location.tile, (TileCoord{1, 2}));
  EXPECT_EQ(parameters.object->location.tile_unit, 0);
  EXPECT_EQ(parameters.data_type, 3);
  const NodeOperand& partial = compute->inputs[kComputePartialSlot];
  ASSERT_NE(partial.object, nullptr);
  EXPECT_EQ(partial.object->element_size, 4);
  // Unlike the parameters, the partial sum has no id, so ApplyAllocationResults would pass over
  // it.
  EXPECT_FALSE(partial.object->allocation_id.has_value());
  // Floating-point inputs accumulate in 32-bit floats.
  EXPECT_EQ(partial.data_type, 5);
}

// The fixture's loops, innermost first: z in blocks of 8, an operand loop of
// 2, the z block loop marked with 8, then x, y and batch.
TEST_F(GraphRefiningTest, TheRewriteReadsItsBlockCountAndRegions) {
  config_.mutable_tile_config()->set_tensor_op_option_112(true);
  struct Case {
    const char* what;
    std::function<void(TensorTraversalLoops&)> change;
    int32_t want_block;
  };
  const std::vector<Case> cases = {
      {"as built", [](TensorTraversalLoops&) {}, 8},
      // Of two marked loops the outer one counts.
      {"two marks",
       [](TensorTraversalLoops& loops) {
         // Index 4 is the y loop, counting the innermost as 0. The mark of 8 at index 2 stays, so
         // a search that stopped at the inner mark would return 8 instead of 4.
         loops.At(4).SetIntAttribute(kZOutBlockSlot, 4);
       },
       4},
      // Without a mark, the end of the innermost loop.
      {"no mark",
       [](TensorTraversalLoops& loops) {
         // Index 2 carries the only mark. Once it is cleared, the size has to come from the z loop
         // at index 0, which ends at 8.
         loops.At(2).ClearSlot(kZOutBlockSlot);
       },
       8},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Each case needs its own graph and state, because the refinement rewrites the compute in
    // place and issues ids.
    std::unique_ptr<ModelCompileState> state = State();
    TensorGraph graph("g");
    TensorGraphCompute* compute = Compute(graph, 10);
    test.change(compute->main_loops);
    RefineTensorGraph(*state, *layers_.add, graph);
    EXPECT_EQ(ZOutBlockSize(compute->main_loops), test.want_block);
    // The parameters cover the operand loop's two entries, the partial sum
    // one element.
    EXPECT_EQ(
        model::RegionSize(compute->inputs[kComputeParamSlot].object->region),
        2);
    EXPECT_EQ(
        model::RegionSize(compute->inputs[kComputePartialSlot].object->region),
        1);
  }
  // Integer inputs accumulate in 32-bit integers (2), floating-point ones
  // in 32-bit floats (5).
  for (const int32_t data_type : {0, 1, 2, 3, 4, 5}) {
    std::unique_ptr<ModelCompileState> state = State();
    TensorGraph graph("g");
    TensorGraphCompute* compute = Compute(graph, 11);
    compute->inputs[kComputeInputSlot].data_type = data_type;
    RefineTensorGraph(*state, *layers_.add, graph);
    // The border lies between 2 and 3: type 2 must give 2, type 3 must give 5.
    EXPECT_EQ(compute->inputs[kComputePartialSlot].data_type,
              data_type <= 2 ? 2 : 5)
        << data_type;
  }
}

TEST_F(GraphRefiningTest, OtherTypesAndMoves) {
  std::unique_ptr<ModelCompileState> state = State();
  TensorGraph graph("g");
  TensorGraphCompute* broadcast = Compute(graph, 12);
  // The exit check runs the call in a child process, so the compute here still has type 12 and can
  // be refined below, once the option is on.
  EXPECT_EXIT(RefineTensorGraph(*state, *layers_.add, graph),
              ::testing::ExitedWithCode(1), "");
  config_.mutable_tile_config()->set_tensor_op_narrow_operand(true);
  state = State();
  RefineTensorGraph(*state, *layers_.add, graph);
  EXPECT_EQ(broadcast->compute_type, 6);

  TensorGraph too_high("g");
  // Type 13 must be refused even with the option that type 12 needs switched on.
  Compute(too_high, 13);
  EXPECT_EXIT(RefineTensorGraph(*state, *layers_.add, too_high),
              ::testing::ExitedWithCode(1), "");

  // A graph without computes only gets its moves placed.
  TensorGraph moves("g");
  model::Region region = model::DenseRegion(1, 1, 1, 4);
  region.box = model::MakeStridedBox(region);
  const MemoryLocation narrow{TileCoord{0, 1}, std::nullopt, kNarrowMemoryType,
                              0, 0};
  TensorGraphMove* move =
      moves.AddMove(TensorTransform(), moves.AddObject(1, region, narrow),
                    moves.AddObject(1, region, narrow));
  RefineTensorGraph(*state, *layers_.add, moves);
  ASSERT_TRUE(move->placement.has_value());
  EXPECT_EQ(move->placement->kind, 5);
  // This state also refined the type 12 compute above, so a count of 0 shows that neither that
  // rewrite nor placing moves issues an id.
  EXPECT_EQ(state->allocation_id_count(), 0);

  // Moves beside computes are placed too.
  TensorGraph mixed("g");
  // Type 9 is left as it is, but its presence must not keep the move from being placed.
  Compute(mixed, 9);
  TensorGraphMove* beside =
      mixed.AddMove(TensorTransform(), mixed.AddObject(1, region, narrow),
                    mixed.AddObject(1, region, narrow));
  RefineTensorGraph(*state, *layers_.add, mixed);
  ASSERT_TRUE(beside->placement.has_value());
  EXPECT_EQ(beside->placement->kind, 5);
}

}  // namespace
}  // namespace korvex::tiles
