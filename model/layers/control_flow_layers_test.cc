/*
 * Builds small graphs of branches, jumps and blocks, and checks that each block argument takes the
 * shape of the tensor passed to it and that broken wiring ends the process with exit code 1.
 * BranchModel and SmallBranch return the layers as a plain list, which a test may edit before
 * GraphOf turns it into a graph. Those edits find layers by position, so the order of the two
 * lists is part of what the tests rely on.
 */
#include "model/layers/control_flow_layers.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/index_range.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

// Gives a 2 x 2 input with one quantization record at zero point 0. Callers choose a different
// depth for each input, so a depth read back from the graph tells which input it came from.
model::LayerProto Input(const std::string& name, int z, double scale = 1.0) {
  model::LayerProto input = MakeInputLayer(name, 2, 2, z);
  AddQuantization(input.mutable_output_type(), scale, 0);
  return input;
}

// The first producer is set to "branch" here. A caller that needs other producers replaces entry 0
// or appends more names.
model::LayerProto Block(const std::string& name,
                        const std::vector<std::string>& arguments) {
  model::LayerProto block;
  block.set_name(name);
  block.add_input_layers("branch");
  for (const std::string& argument : arguments) {
    block.mutable_block_entrance()->add_arguments(argument);
  }
  // With no arguments the loop never touches block_entrance, and calling the mutable accessor is
  // what marks the submessage as present.
  if (arguments.empty()) block.mutable_block_entrance();
  return block;
}

// cond, x1, x2 to the taken block; x3, x4 to the other.
std::vector<model::LayerProto> BranchModel(const std::string& condition,
                                           double condition_scale) {
  model::LayerProto branch;
  branch.set_name("branch");
  for (const char* input : {"cond", "x1", "x2", "x3", "x4"}) {
    branch.add_input_layers(input);
  }
  // The five inputs split as 1 + 2 + 2: cond, then x1 and x2 for t0 and t1, and the remaining x3
  // and x4 for o0 and o1. The condition name is a parameter so that a test can name an input that
  // is not the first one.
  model::BranchOpLayerParameters* p = branch.mutable_branch_op();
  p->set_condition(condition);
  p->set_taken_branch("taken");
  p->set_non_taken_branch("other");
  p->set_num_taken_branch_inputs(2);
  model::LayerProto body;
  body.set_name("body");
  // t1 is an argument of the block "taken" and not a layer of the list, so this input resolves
  // only through the block entrance.
  body.add_input_layers("t1");
  body.mutable_identity();
  // The taken block ends by jumping into the other one.
  model::LayerProto jump;
  jump.set_name("back");
  // Passes body (depth 5) as o0 and t0 (depth 3) as o1, while the branch passes depths 6 and 7 for
  // the same two arguments.
  jump.add_input_layers("body");
  jump.add_input_layers("t0");
  jump.mutable_jump_op()->set_target_branch("other");
  model::LayerProto other = Block("other", {"o0", "o1"});
  // Appended after "branch", which makes the branch the first producer of "other" and the jump the
  // second.
  other.add_input_layers("back");
  // BranchChecks depends on these positions: the branch is element 5, and the block "other" is the
  // last element.
  return {Input("cond", 1, condition_scale),
          Input("x1", 3),
          Input("x2", 5),
          Input("x3", 6),
          Input("x4", 7),
          branch,
          Block("taken", {"t0", "t1"}),
          body,
          jump,
          other};
}

TEST(ControlFlowLayersTest, BlocksReceiveTheirArguments) {
  auto graph = GraphOf(BranchModel("cond", 1.0));
  const auto& taken =
      static_cast<const BlockEntranceLayer&>(graph->LayerByName("taken"));
  // An ASSERT, so a wrong number of regions stops the test before the arguments are looked up by
  // name.
  ASSERT_THAT(taken.argument_regions(), SizeIs(2));
  EXPECT_EQ(RangeSize(taken.ArgumentShape("t0").z), 3);
  EXPECT_EQ(RangeSize(taken.ArgumentShape("t1").z), 5);
  // A layer of the block sees the argument it names.
  EXPECT_EQ(RangeSize(graph->LayerByName("body").output_region().z), 5);
  const auto& other =
      static_cast<const BlockEntranceLayer&>(graph->LayerByName("other"));
  // Depth 7 is x4 from the branch. The jump offers t0 with depth 3 for the same argument, so this
  // also shows that the first producer decides.
  EXPECT_EQ(RangeSize(other.ArgumentShape("o1").z), 7);
  // MatchesRegex has to match the whole string, hence the trailing wildcard for the shapes.
  EXPECT_THAT(taken.ParametersToString(),
              MatchesRegex("arguments: t0, t1, in: .*"));
  EXPECT_THAT(graph->LayerByName("branch").ParametersToString(),
              MatchesRegex("condition: \"cond\", taken_branch: \"taken\", "
                           "non_taken_branch: \"other\", "
                           "#taken_branch_inputs: 2, in: .*"));
}

TEST(ControlFlowLayersDeathTest, BranchChecks) {
  // The condition names x1, which is the second input of the branch. The empty pattern accepts any
  // error text, so these cases check the exit code alone.
  EXPECT_EXIT(GraphOf(BranchModel("x1", 1.0)), ExitedWithCode(1), "");
  // The condition is the right input here, but its scale is 0.5 instead of 1.
  EXPECT_EXIT(GraphOf(BranchModel("cond", 0.5)), ExitedWithCode(1), "");
  // A block with three arguments for two passed values.
  std::vector<model::LayerProto> mismatch = BranchModel("cond", 1.0);
  // The last layer is "other", so o2 gets a value neither from the branch nor from the jump.
  mismatch.back().mutable_block_entrance()->add_arguments("o2");
  EXPECT_EXIT(GraphOf(mismatch), ExitedWithCode(1), "");
  // A consumer of the branch that is no block entrance.
  std::vector<model::LayerProto> stray = BranchModel("cond", 1.0);
  model::LayerProto reshape;
  reshape.set_name("stray");
  reshape.add_input_layers("branch");
  reshape.mutable_reshape();
  // Position 6 is directly behind the branch, so the new consumer still follows its producer in
  // the list.
  stray.insert(stray.begin() + 6, reshape);
  EXPECT_EXIT(GraphOf(stray), ExitedWithCode(1), "");
}

// cond and x1 to the block "taken", x2 to "other"; both jump on into
// "block". Changed by `edit`.
template <typename Edit>
std::vector<model::LayerProto> SmallBranch(Edit edit) {
  model::LayerProto branch;
  branch.set_name("branch");
  for (const char* input : {"cond", "x1", "x2"}) branch.add_input_layers(input);
  model::BranchOpLayerParameters* p = branch.mutable_branch_op();
  p->set_condition("cond");
  p->set_taken_branch("taken");
  p->set_non_taken_branch("other");
  // One input after cond goes to "taken", so x1 becomes t0 and the remaining x2 becomes o0.
  p->set_num_taken_branch_inputs(1);
  const auto jump = [](const char* name, const char* from) {
    model::LayerProto layer;
    layer.set_name(name);
    layer.add_input_layers(from);
    layer.mutable_jump_op()->set_target_branch("block");
    return layer;
  };
  const auto identity = [](const char* name, const char* from) {
    model::LayerProto layer;
    layer.set_name(name);
    layer.add_input_layers(from);
    layer.mutable_identity();
    return layer;
  };
  model::LayerProto taken = Block("taken", {"t0"});
  model::LayerProto other = Block("other", {"o0"});
  model::LayerProto block = Block("block", {"b0"});
  // Replaces the "branch" entry that Block put in, so that the two jumps are the only producers of
  // "block".
  block.set_input_layers(0, "jump_t");
  block.add_input_layers("jump_o");
  // The edits rely on these positions: 0 is cond, 9 is jump_o and the last one is "block". A layer
  // inserted in between would shift them.
  std::vector<model::LayerProto> layers = {Input("cond", 1),
                                           Input("x1", 3),
                                           Input("x2", 5),
                                           branch,
                                           taken,
                                           identity("in_t", "t0"),
                                           jump("jump_t", "in_t"),
                                           other,
                                           identity("in_o", "o0"),
                                           jump("jump_o", "in_o"),
                                           block};
  edit(layers);
  return layers;
}

TEST(ControlFlowLayersDeathTest, ConditionsAndConsumers) {
  using Layers = std::vector<model::LayerProto>;
  // The unedited model has to build, otherwise the failures below could come from the model itself
  // and not from the edit.
  EXPECT_NE(GraphOf(SmallBranch([](Layers&) {})), nullptr);

  struct Case {
    const char* name;
    std::function<void(Layers&)> edit;
  };
  // Each edit breaks one rule and leaves the rest of the model as it was. In the retargeted jump,
  // for example, "block" still lists jump_o as a producer while jump_o names "taken".
  const Case cases[] = {
      {"16-bit condition",
       [](Layers& l) {
         l[0].mutable_output_type()->set_data_type(model::UFIXED_INT16);
       }},
      {"condition with a zero point",
       [](Layers& l) {
         // Changes the record that Input added, whose scale stays 1, so only the zero point
         // differs from the valid model.
         l[0].mutable_output_type()->mutable_quantization(0)->set_zero_point(3);
       }},
      {"jump feeding a layer that is no block entrance",
       [](Layers& l) {
         model::LayerProto stray;
         stray.set_name("stray");
         // jump_t keeps its proper consumer "block" and gains this second one.
         stray.add_input_layers("jump_t");
         stray.mutable_identity();
         l.push_back(stray);
       }},
      {"jump feeding a block it does not name",
       [](Layers& l) { l[9].mutable_jump_op()->set_target_branch("taken"); }},
      {"branch feeding a block it does not name",
       [](Layers& l) { l.back().add_input_layers("branch"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(GraphOf(SmallBranch(c.edit)), ExitedWithCode(1), "");
  }
}

TEST(ControlFlowLayersTest, JumpIntoABlockWithoutArguments) {
  // The jump has no inputs and the block no arguments, so zero passed values match zero expected
  // ones and the graph builds.
  model::LayerProto jump;
  jump.set_name("jump");
  jump.mutable_jump_op()->set_target_branch("block");
  model::LayerProto block;
  block.set_name("block");
  block.add_input_layers("jump");
  block.mutable_block_entrance();
  auto graph = GraphOf({jump, block});
  const auto& entrance =
      static_cast<const BlockEntranceLayer&>(graph->LayerByName("block"));
  EXPECT_THAT(entrance.input_quantization(), IsEmpty());
  EXPECT_THAT(entrance.argument_regions(), IsEmpty());
  EXPECT_THAT(graph->LayerByName("jump").ParametersToString(),
              MatchesRegex("target_branch: \"block\", in: .*"));
}

}  // namespace
}  // namespace korvex
