/*
 * Checks the channel alignment that TransformationPass reports for one layer of a small model. The
 * answer combines what the layer itself needs with what its consumers ask, and a consumer may sit
 * behind layers that pass the layout on. Each model is a list of layer messages in which the layer
 * asked about is named "p"; AlignmentOf turns the list into a graph and queries a new pass. Later
 * tests cover configuration options, a very long chain and control flow, where the walk has to
 * cross jumps and block arguments. The last test queries ArgumentCopyOf directly, the lookup from
 * a passed value to the layer that copies it.
 */
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/build/transformation_pass.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

// The models below use data type 0 for 8-bit layers, 1 for 16-bit and 2 for 32-bit.
model::LayerProto Conv(const std::string& name, const std::string& input,
                       int data_type, bool tanh = false) {
  model::LayerProto conv = MakeLayer(name, k::kConvolution, {input}, data_type);
  if (tanh) {
    // Calling the mutable accessors is enough to mark the tanh submessage as present; none of its
    // fields need a value.
    conv.mutable_convolution()
        ->mutable_flexible_activation_function()
        ->mutable_tanh();
  }
  return conv;
}

// Builds a new graph and pass on every call, so no result can carry over from one model or
// configuration to the next. The graph stays in a local so that it outlives the pass made from it.
uint32_t AlignmentOf(const std::vector<model::LayerProto>& layers,
                     const std::string& name,
                     const TileArrayConfig& config = TileArrayConfig()) {
  auto graph = GraphOf(layers);
  TransformationPass pass(*graph);
  return pass.ChannelAlignmentOf(name, config);
}

TEST(ChannelAlignmentTest, Examples) {
  const model::LayerProto in8 = MakeInputLayer("in");
  const model::LayerProto in16 = MakeInputLayer("in", 1, 1, 1, 1);
  const model::LayerProto in32 = MakeInputLayer("in", 1, 1, 1, 2);
  // Reads "t" twice, so a case that ends with this vector must name its middle layer "t".
  const model::LayerProto vector16 = MakeLayer("v", k::kVector, {"t", "t"}, 1);
  model::LayerProto batch_first = MakeLayer("t", k::kTranspose, {"p"}, 1);
  // Only the first permutation entry is given: batch stays in front, which is what the transpose
  // case relies on.
  batch_first.mutable_transpose()->add_permutation(model::DIMENSION_BATCH);
  model::LayerProto depthwise =
      MakeLayer("t", k::kDepthwiseConvolution, {"p"}, 1);
  // With a multiplier of 2, a demand of 4 on the depthwise output becomes 4 / 2 = 2 on its input.
  depthwise.mutable_depthwise_convolution()->set_depth_multiplier(2);
  // The expected value is for the layer "p" in every case, whatever else the model holds.
  struct Case {
    std::string what;
    std::vector<model::LayerProto> layers;
    uint32_t expected;
  };
  // A 16-bit convolution needs 2 by itself, and a 16-bit vector behind it asks for 4. In the cases
  // that join the two through a middle layer, 4 therefore shows that the demand came through, and
  // 2 that it was stopped or reduced. For the depthwise case the vector's 4 is divided by the
  // multiplier 2, and the resulting 2 does not exceed the convolution's own 2.
  const Case cases[] = {
      {"8-bit convolution read by an output",
       {in8, Conv("p", "in", 0), MakeLayer("out", k::kOutput, {"p"})},
       4},
      {"16-bit convolution read by a 16-bit convolution",
       {in16, Conv("p", "in", 1), Conv("q", "p", 1)},
       2},
      {"the same with a function activation on the producer",
       {in16, Conv("p", "in", 1, /*tanh=*/true), Conv("q", "p", 1)},
       4},
      {"a reshape passes the layout on to a vector behind it",
       {in16, Conv("p", "in", 1), MakeLayer("r", k::kReshape, {"p"}, 1),
        MakeLayer("v", k::kVector, {"r", "r"}, 1)},
       4},
      {"a concatenation contributes only its own term",
       {in16, Conv("p", "in", 1), MakeLayer("c", k::kConcatenation, {"p"}, 1),
        MakeLayer("v", k::kVector, {"c", "c"}, 1)},
       2},
      {"a scalar operation on the path gives 1 for that branch",
       {in16, Conv("p", "in", 1), MakeLayer("s", k::kScalarOp, {"p"}, 1),
        MakeLayer("v", k::kVector, {"s", "s"}, 1)},
       2},
      {"32-bit layers need 4",
       {MakeInputLayer("in", 1, 1, 1, 2), Conv("p", "in", 2),
        MakeLayer("out", k::kOutput, {"p"}, 2)},
       4},
      {"a gather does not group its channels",
       {in32, MakeLayer("p", k::kGather, {"in", "in"}, 2)},
       1},
      {"the consumers of a scalar operation ask nothing of it",
       {in16, MakeLayer("p", k::kScalarOp, {"in"}, 1),
        MakeLayer("v", k::kVector, {"p", "p"}, 1)},
       1},
      {"a classifier asks for whole rows",
       {in16, Conv("p", "in", 1), MakeLayer("c", k::kClassifier, {"p"}, 1)},
       4},
      {"the index operand of a dynamic slice asks nothing",
       {in16, MakeInputLayer("x", 1, 1, 1, 1), Conv("p", "in", 1),
        MakeLayer("t", k::kDynamicSlice, {"x", "p"}, 1), vector16},
       2},
      {"a slice passes the layout on",
       {in16, Conv("p", "in", 1), MakeLayer("t", k::kSlice, {"p"}, 1),
        vector16},
       4},
      {"a transpose that keeps the batch first passes the layout on",
       {in16, Conv("p", "in", 1), batch_first, vector16},
       4},
      {"a depthwise convolution divides what its consumers ask by its "
       "multiplier",
       {in16, Conv("p", "in", 1), depthwise, vector16},
       2},
      {"a widening consumer that passes the layout on adds its own "
       "requirement",
       {in16, Conv("p", "in", 1), MakeLayer("r", k::kReshape, {"p"}, 2)},
       4},
  };
  for (const Case& c : cases) {
    // The case description is printed on a mismatch, since all cases share this one expectation.
    EXPECT_EQ(AlignmentOf(c.layers, "p"), c.expected) << c.what;
  }
}

// The first configuration is extended step by step, so the option set at the start still holds for
// the concatenation check; the wide-row check starts from a fresh one.
TEST(ChannelAlignmentTest, ConfigurationChoices) {
  TileArrayConfig config;
  // Element-wise additions and subtractions of whole tensors.
  config.set_tensor_op_option_112(true);
  const model::LayerProto in16 = MakeInputLayer("in", 1, 1, 1, 1);
  // Differs from the vector in the first check only by its operation, so a different result can
  // come only from that.
  model::LayerProto product = MakeLayer("v", k::kVector, {"p", "p"}, 1);
  product.mutable_vector()->set_op(model::VectorLayerParameters::MULTIPLY);
  // With the option set, a vector that leaves its operation at the default adds nothing beyond the
  // convolution's own 2.
  EXPECT_EQ(AlignmentOf({in16, Conv("p", "in", 1),
                         MakeLayer("v", k::kVector, {"p", "p"}, 1)},
                        "p", config),
            2u);
  // Multiplication is not covered by the option, so the vector's demand of 4 still counts.
  EXPECT_EQ(AlignmentOf({in16, Conv("p", "in", 1), product}, "p", config), 4u);
  config.set_narrow_to_narrow_variant(true);
  // Nothing reads this concatenation, so the 1 is its own term. A 32-bit convolution read by an
  // output needs 4 in the Examples test.
  EXPECT_EQ(AlignmentOf({MakeInputLayer("in", 1, 1, 1, 2),
                         MakeLayer("p", k::kConcatenation, {"in"}, 2)},
                        "p", config),
            1u);

  // An 8-bit consumer asks for whole rows and looks no further.
  TileArrayConfig wide;
  wide.set_narrow_memory_row_bytes(8);
  wide.set_wide_row_segment_group(24);
  EXPECT_EQ(AlignmentOf({MakeInputLayer("in"),
                         MakeLayer("p", k::kGather, {"in", "in"}, 0),
                         MakeLayer("r", k::kReshape, {"p"}, 1)},
                        "p", wide),
            8u);
}

TEST(ChannelAlignmentTest, LongChainOfReshapesIsFollowedIteratively) {
  std::vector<model::LayerProto> layers = {MakeInputLayer("in", 1, 1, 1, 1),
                                           Conv("p", "in", 1)};
  // Each reshape reads the layer added just before it. The new message is complete before
  // push_back changes the vector, so reading layers.back() in its arguments is fine.
  for (int i = 0; i < 20000; ++i) {
    layers.push_back(MakeLayer("r" + std::to_string(i), k::kReshape,
                               {layers.back().name()}, 1));
  }
  // Only this vector asks for 4; the convolution alone needs 2. The expected 4 thus proves that
  // the walk passed all 20000 reshapes, a depth at which one nested call per layer could exhaust
  // the stack.
  layers.push_back(MakeLayer("v", k::kVector, {layers.back().name()}, 1));
  EXPECT_EQ(AlignmentOf(layers, "p"), 4u);
}

// in -> p -> jump(p) -> block(a0) -> copy(a0) -> v(copy)
std::vector<model::LayerProto> JumpModel(const std::string& producer_kind) {
  // The rescaling has 8-bit output and reads the 16-bit input, so it narrows; any other argument
  // value gives a 16-bit convolution.
  model::LayerProto p = producer_kind == "rescaling"
                            ? MakeLayer("p", k::kRescaling, {"in"}, 0)
                            : Conv("p", "in", 1);
  if (producer_kind == "rescaling") {
    p.mutable_rescaling()->mutable_activation_function()->mutable_none();
  }
  model::LayerProto jump = MakeLayer("jump", k::kJumpOp, {"p"});
  // The jump names its target block here, while the block lists the jump as its input, so the edge
  // is described from both ends.
  jump.mutable_jump_op()->set_target_branch("block");
  model::LayerProto block = MakeLayer("block", k::kBlockEntrance, {"jump"});
  // "a0" is the name of a block argument, not of a layer in the list; the copy layer reads the
  // value through it.
  block.mutable_block_entrance()->add_arguments("a0");
  return {MakeInputLayer("in", 1, 1, 1, 1),
          p,
          jump,
          block,
          MakeLayer("copy", k::kArgumentCopy, {"a0"}),
          MakeLayer("v", k::kVector, {"copy", "copy"}, 1)};
}

// The path from p to the vector runs through the jump and the block argument rather than through
// plain layer inputs alone.
TEST(ChannelAlignmentTest, JumpContinuesAtTheArgumentCopy) {
  // Own 2; the vector behind the argument copy asks for 4.
  EXPECT_EQ(AlignmentOf(JumpModel("convolution"), "p"), 4u);
}

TEST(ChannelAlignmentTest, NarrowingRescalingLooksNoFurther) {
  // A block entrance feeding anything but argument copies is fatal once
  // visited; the narrowing rescaling never visits it.
  std::vector<model::LayerProto> layers = JumpModel("rescaling");
  // Index 4 is the argument copy in the list JumpModel returns. As a reshape it makes the block
  // entrance fatal to visit, so getting 4 back shows that the walk stopped at p.
  layers[4] = MakeLayer("copy", k::kReshape, {"a0"});
  EXPECT_EQ(AlignmentOf(layers, "p"), 4u);
  // With an 8-bit input the rescaling no longer narrows, so the walk goes on to the block entrance
  // and the process exits with code 1. EXPECT_EXIT runs the call in a child process, which keeps
  // the test itself alive.
  layers[0] = MakeInputLayer("in", 1, 1, 1, 0);
  EXPECT_EXIT(AlignmentOf(layers, "p"), ::testing::ExitedWithCode(1), "");
}

TEST(ChannelAlignmentTest, BranchArgumentsOfTheNonTakenBlock) {
  model::LayerProto branch =
      MakeLayer("branch", k::kBranchOp, {"cond", "x1", "x2", "p"});
  branch.mutable_branch_op()->set_condition("cond");
  branch.mutable_branch_op()->set_taken_branch("taken");
  branch.mutable_branch_op()->set_non_taken_branch("other");
  // After the condition, the first two inputs (x1, x2) go to the taken block as arguments 0 and 1.
  // The remaining input p becomes argument 0 of the other block: position 3, less 1 for the
  // condition and 2 for the taken inputs.
  branch.mutable_branch_op()->set_num_taken_branch_inputs(2);
  model::LayerProto taken = MakeLayer("taken", k::kBlockEntrance, {"branch"});
  taken.mutable_block_entrance()->add_arguments("t0");
  taken.mutable_block_entrance()->add_arguments("t1");
  model::LayerProto copy_t = MakeLayer("copy_t", k::kArgumentCopy, {"t0"});
  model::LayerProto jump = MakeLayer("back", k::kJumpOp, {"copy_t"});
  jump.mutable_jump_op()->set_target_branch("other");
  // This block can be entered from the branch and from the jump, so the lookup has to be told
  // which of them passes the value.
  model::LayerProto other =
      MakeLayer("other", k::kBlockEntrance, {"branch", "back"});
  other.mutable_block_entrance()->add_arguments("o0");
  // The condition is an unscaled 8-bit tensor.
  model::LayerProto cond = MakeInputLayer("cond");
  testing::AddQuantization(cond.mutable_output_type(), 1.0, 0);
  auto graph = GraphOf({cond, MakeInputLayer("x1"), MakeInputLayer("x2"),
                        MakeInputLayer("p"), branch, taken, copy_t, jump, other,
                        MakeLayer("copy_o", k::kArgumentCopy, {"o0"})});
  TransformationPass pass(*graph);
  // p is the fourth input of the branch but argument 0 of this block, "o0", which copy_o reads.
  EXPECT_EQ(
      pass.ArgumentCopyOf(pass.LayerProtoOf("p"), pass.LayerProtoOf("branch"),
                          pass.LayerProtoOf("other")),
      "copy_o");
  EXPECT_EQ(
      pass.ArgumentCopyOf(pass.LayerProtoOf("x1"), pass.LayerProtoOf("branch"),
                          pass.LayerProtoOf("taken")),
      "copy_t");
  // x2 passes argument 1 of the taken block, which no copy reads.
  EXPECT_EQ(
      pass.ArgumentCopyOf(pass.LayerProtoOf("x2"), pass.LayerProtoOf("branch"),
                          pass.LayerProtoOf("taken")),
      "");
}

}  // namespace
}  // namespace korvex
