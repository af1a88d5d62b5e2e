#include "model/layers/argument_resolution.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// A layer of any kind with no behaviour of its own.
class PlainLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ""; }
};

// A hand-wired graph: layers are created from messages and linked in the
// order of the calls, so each test states its edges exactly.
class BlockGraph {
 public:
  Layer* Add(const std::string& name, LayerType kind,
             const std::vector<std::string>& input_names = {}) {
    model::LayerProto proto;
    proto.set_name(name);
    SetParameters(proto, kind);
    for (const std::string& input : input_names) proto.add_input_layers(input);
    layers_.push_back(std::make_unique<PlainLayer>(proto, store_));
    return layers_.back().get();
  }

  Layer* Entrance(const std::string& name,
                  const std::vector<std::string>& arguments) {
    Layer* entrance = Add(name, layer_kind::kBlockEntrance);
    for (const std::string& argument : arguments) {
      entrance->mutable_layer_proto().mutable_block_entrance()->add_arguments(
          argument);
    }
    return entrance;
  }

  Layer* Branch(const std::string& name, const std::string& taken,
                const std::string& not_taken, int taken_inputs,
                const std::vector<std::string>& input_names) {
    Layer* branch = Add(name, layer_kind::kBranchOp, input_names);
    auto* parameters = branch->mutable_layer_proto().mutable_branch_op();
    parameters->set_taken_branch(taken);
    parameters->set_non_taken_branch(not_taken);
    parameters->set_num_taken_branch_inputs(taken_inputs);
    return branch;
  }

  Layer* Jump(const std::string& name, const std::string& target,
              const std::vector<std::string>& input_names) {
    Layer* jump = Add(name, layer_kind::kJumpOp, input_names);
    jump->mutable_layer_proto().mutable_jump_op()->set_target_branch(target);
    return jump;
  }

  // `consumer` gets `producer` as its next input.
  static void Link(Layer* producer, Layer* consumer) {
    consumer->AddInput(producer);
    producer->AddOutput(consumer);
  }

 private:
  static void SetParameters(model::LayerProto& proto, LayerType kind) {
    namespace k = layer_kind;
    switch (kind) {
      case k::kBlockEntrance:
        proto.mutable_block_entrance();
        break;
      case k::kBranchOp:
        proto.mutable_branch_op();
        break;
      case k::kJumpOp:
        proto.mutable_jump_op();
        break;
      case k::kArgumentCopy:
        proto.mutable_argument_copy();
        break;
      case k::kScalarOp:
        proto.mutable_scalar_op();
        break;
      case k::kOutput:
        proto.mutable_output();
        break;
      case k::kOutputShard:
        proto.mutable_output_shard();
        break;
      case k::kClassifier:
        proto.mutable_classifier();
        break;
      case k::kTopK:
        proto.mutable_top_k();
        break;
      case k::kInput:
        proto.mutable_input();
        break;
      case k::kReshape:
        proto.mutable_reshape();
        break;
      case k::kInternalPadding:
        proto.mutable_internal_padding();
        break;
      case k::kConvolution:
        proto.mutable_convolution()
            ->mutable_flexible_activation_function()
            ->mutable_none();
        break;
      default:
        FAIL() << "no parameters for kind " << kind;
    }
  }

  std::shared_ptr<ParameterStore> store_ = std::make_shared<ParameterStore>();
  std::vector<std::unique_ptr<Layer>> layers_;
};

// A branch "br" on `cond` whose taken target "T" has the arguments (x, y)
// and whose other target "F" has (p, q); the values a, b go to T and c, d
// to F. Each target has an argument copy per argument.
class BranchTest : public ::testing::Test {
 protected:
  BranchTest() {
    cond_ = g_.Add("cond", layer_kind::kScalarOp);
    a_ = g_.Add("a", layer_kind::kInput);
    b_ = g_.Add("b", layer_kind::kInput);
    c_ = g_.Add("c", layer_kind::kInput);
    d_ = g_.Add("d", layer_kind::kInput);
    branch_ = g_.Branch("br", "T", "F", 2, {"cond", "a", "b", "c", "d"});
    for (Layer* input : {cond_, a_, b_, c_, d_})
      BlockGraph::Link(input, branch_);
    taken_ = g_.Entrance("T", {"x", "y"});
    other_ = g_.Entrance("F", {"p", "q"});
    BlockGraph::Link(branch_, taken_);
    BlockGraph::Link(branch_, other_);
    copy_x_ = g_.Add("copy_x", layer_kind::kArgumentCopy, {"x"});
    copy_y_ = g_.Add("copy_y", layer_kind::kArgumentCopy, {"y"});
    copy_p_ = g_.Add("copy_p", layer_kind::kArgumentCopy, {"p"});
    copy_q_ = g_.Add("copy_q", layer_kind::kArgumentCopy, {"q"});
    BlockGraph::Link(taken_, copy_x_);
    BlockGraph::Link(taken_, copy_y_);
    BlockGraph::Link(other_, copy_p_);
    BlockGraph::Link(other_, copy_q_);
  }

  BlockGraph g_;
  Layer *cond_, *a_, *b_, *c_, *d_, *branch_, *taken_, *other_;
  Layer *copy_x_, *copy_y_, *copy_p_, *copy_q_;
};

TEST_F(BranchTest, ArgumentsArriveAfterTheConditionInTargetOrder) {
  EXPECT_EQ(ArgumentIndex(*other_, "q"), 1);
  EXPECT_EQ(ArgumentInputIndex(*branch_, *taken_, "x"), 1);
  EXPECT_EQ(ArgumentInputIndex(*branch_, *taken_, "y"), 2);
  EXPECT_EQ(ArgumentInputIndex(*branch_, *other_, "p"), 3);
  EXPECT_EQ(ArgumentInputIndex(*branch_, *other_, "q"), 4);
  EXPECT_EQ(ArgumentInputLayer(*branch_, *other_, "q"), d_);
  EXPECT_EQ(GetArgumentSource(*other_, "p"), c_);
  EXPECT_EQ(GetArgumentSource(*taken_, "y"), b_);
}

TEST_F(BranchTest, FeedsBlockArgument) {
  EXPECT_TRUE(FeedsBlockArgument(*d_, *other_, "q"));
  EXPECT_FALSE(FeedsBlockArgument(*d_, *other_, "p"));
  EXPECT_TRUE(FeedsBlockArgument(*a_, *taken_, "x"));
  // An argument copy stands for the argument it copies.
  EXPECT_TRUE(FeedsBlockArgument(*d_, *copy_q_, "ignored"));
  EXPECT_FALSE(FeedsBlockArgument(*c_, *copy_q_, "ignored"));
  // A copy never feeds; an entrance that is no entrance is never fed.
  EXPECT_FALSE(FeedsBlockArgument(*copy_p_, *other_, "p"));
  EXPECT_FALSE(FeedsBlockArgument(*d_, *a_, "q"));
}

TEST_F(BranchTest, CollectArgumentCopiesWalksTargetsInArgumentOrder) {
  EXPECT_THAT(CollectArgumentCopies(*a_, *branch_), ElementsAre(copy_x_));
  EXPECT_EQ(FirstArgumentCopy(*b_, *branch_), copy_y_);
  // d goes only to the second target; the first target has exactly the
  // taken-branch inputs as arguments, so the walk stops there.
  EXPECT_TRUE(CollectArgumentCopies(*d_, *branch_).empty());
  EXPECT_EQ(FirstArgumentCopy(*d_, *branch_), nullptr);
  // A control layer reads no argument copies.
  EXPECT_TRUE(CollectArgumentCopies(*taken_, *branch_).empty());
}

TEST_F(BranchTest, FindArgumentCopy) {
  EXPECT_EQ(FindArgumentCopy(*other_, "q"), copy_q_);
  EXPECT_EQ(FindArgumentCopy(*taken_, "x"), copy_x_);
}

TEST_F(BranchTest, BrokenBlockStructureIsFatal) {
  EXPECT_EXIT(ArgumentIndex(*other_, "x"), ExitedWithCode(1), "");
  EXPECT_EXIT(ArgumentIndex(*a_, "x"), ExitedWithCode(1), "");
  EXPECT_EXIT(ArgumentInputIndex(*a_, *other_, "p"), ExitedWithCode(1), "");
  // A value consumed by a block entrance breaks the structure.
  Layer* stray = g_.Add("stray", layer_kind::kInput);
  BlockGraph::Link(stray, other_);
  EXPECT_EXIT(FeedsBlockArgument(*stray, *other_, "q"), ExitedWithCode(1), "");
}

TEST(FindArgumentCopyTest, EveryConsumerBeforeTheMatchMustBeACopy) {
  BlockGraph g;
  Layer* entrance = g.Entrance("B", {"v", "w"});
  Layer* direct_reader = g.Add("reader", layer_kind::kReshape, {"v"});
  Layer* copy_w = g.Add("copy_w", layer_kind::kArgumentCopy, {"w"});
  BlockGraph::Link(entrance, direct_reader);
  BlockGraph::Link(entrance, copy_w);
  EXPECT_EXIT(FindArgumentCopy(*entrance, "w"), ExitedWithCode(1), "");
}

// A loop: "L" with the argument v is entered once from outside through the
// jump "enter" with `init`, and again from its own body through "back".
class LoopTest : public ::testing::Test {
 protected:
  LoopTest() {
    init_ = g_.Add("init", layer_kind::kInput);
    loop_ = g_.Entrance("L", {"v"});
    copy_v_ = g_.Add("copy_v", layer_kind::kArgumentCopy, {"v"});
    BlockGraph::Link(loop_, copy_v_);
  }

  BlockGraph g_;
  Layer *init_, *loop_, *copy_v_;
};

TEST_F(LoopTest, SearchThroughTheLoopBodyEndsAtTheOutsideValue) {
  // The back edge passes the copy of v unchanged and is tried first.
  Layer* back = g_.Jump("back", "L", {"copy_v"});
  BlockGraph::Link(copy_v_, back);
  Layer* enter = g_.Jump("enter", "L", {"init"});
  BlockGraph::Link(init_, enter);
  BlockGraph::Link(back, loop_);
  BlockGraph::Link(enter, loop_);
  EXPECT_EQ(GetArgumentSource(*loop_, "v"), init_);
  absl::flat_hash_set<const Layer*> visited = {loop_};
  EXPECT_EQ(FindArgumentSource(*loop_, "v", visited), nullptr);
  EXPECT_TRUE(FeedsJumpToBlockEntrance(*copy_v_));
  // A copy passed back along the jump is not a value fed to the argument.
  EXPECT_FALSE(FeedsBlockArgument(*copy_v_, *loop_, "v"));
  EXPECT_TRUE(FeedsBlockArgument(*init_, *loop_, "v"));
  EXPECT_THAT(CollectArgumentCopies(*init_, *enter), ElementsAre(copy_v_));
}

TEST_F(LoopTest, SearchThroughTheEntranceItselfEndsToo) {
  // The back edge reads the argument straight from the entrance.
  Layer* back = g_.Jump("back", "L", {"v"});
  BlockGraph::Link(loop_, back);
  BlockGraph::Link(back, loop_);
  EXPECT_EXIT(GetArgumentSource(*loop_, "v"), ExitedWithCode(1), "");
  Layer* enter = g_.Jump("enter", "L", {"init"});
  BlockGraph::Link(init_, enter);
  BlockGraph::Link(enter, loop_);
  EXPECT_EQ(GetArgumentSource(*loop_, "v"), init_);
}

TEST(IsFedByControlOrScalarLayerTest, LooksThroughOutputsAndCopies) {
  BlockGraph g;
  Layer* scalar = g.Add("s", layer_kind::kScalarOp);
  Layer* conv = g.Add("conv", layer_kind::kConvolution);
  Layer* out_scalar = g.Add("out_s", layer_kind::kOutput, {"s"});
  Layer* out_conv = g.Add("out_conv", layer_kind::kOutputShard, {"conv"});
  BlockGraph::Link(scalar, out_scalar);
  BlockGraph::Link(conv, out_conv);
  EXPECT_TRUE(IsFedByControlOrScalarLayer(*out_scalar));
  EXPECT_FALSE(IsFedByControlOrScalarLayer(*out_conv));

  // A copy answers for the layer that provides the copied argument.
  Layer* jump = g.Jump("j", "B", {"conv", "s"});
  BlockGraph::Link(conv, jump);
  BlockGraph::Link(scalar, jump);
  Layer* entrance = g.Entrance("B", {"u", "w"});
  BlockGraph::Link(jump, entrance);
  Layer* copy_u = g.Add("copy_u", layer_kind::kArgumentCopy, {"u"});
  Layer* copy_w = g.Add("copy_w", layer_kind::kArgumentCopy, {"w"});
  BlockGraph::Link(entrance, copy_u);
  BlockGraph::Link(entrance, copy_w);
  EXPECT_FALSE(IsFedByControlOrScalarLayer(*copy_u));
  EXPECT_TRUE(IsFedByControlOrScalarLayer(*copy_w));
  EXPECT_FALSE(FeedsJumpToBlockEntrance(*conv));  // Two consumers.
}

TEST(FeedsControlOrScalarConsumerTest, ConsumersInOrder) {
  BlockGraph g;
  // conv -> [reshape, pad -> [reshape2, scalar]]: through the padding.
  Layer* conv = g.Add("conv", layer_kind::kConvolution);
  Layer* reshape = g.Add("reshape", layer_kind::kReshape);
  Layer* pad = g.Add("pad", layer_kind::kInternalPadding);
  Layer* reshape2 = g.Add("reshape2", layer_kind::kReshape);
  Layer* scalar = g.Add("scalar", layer_kind::kScalarOp);
  BlockGraph::Link(conv, reshape);
  BlockGraph::Link(conv, pad);
  BlockGraph::Link(pad, reshape2);
  BlockGraph::Link(pad, scalar);
  EXPECT_TRUE(FeedsControlOrScalarConsumer(*conv));
  EXPECT_TRUE(FeedsControlOrScalarConsumer(*pad));
  EXPECT_FALSE(FeedsControlOrScalarConsumer(*reshape));

  // A branch before the scalar consumer passes the value on itself.
  Layer* input = g.Add("input", layer_kind::kInput);
  Layer* branch = g.Branch("br", "T", "F", 0, {"input"});
  Layer* scalar2 = g.Add("scalar2", layer_kind::kScalarOp, {"input"});
  BlockGraph::Link(input, branch);
  BlockGraph::Link(input, scalar2);
  EXPECT_FALSE(FeedsControlOrScalarConsumer(*input));

  // Tile consumers and an output of a tile layer do not count.
  Layer* conv2 = g.Add("conv2", layer_kind::kConvolution);
  Layer* out = g.Add("out", layer_kind::kOutput, {"conv2"});
  BlockGraph::Link(conv2, out);
  EXPECT_FALSE(FeedsControlOrScalarConsumer(*conv2));
}

TEST(LayerIsControlOrScalarKindTest, ClassifierOnTheTilesIsNot) {
  model::LayerProto classifier;
  classifier.mutable_classifier()->set_op(model::SOFTMAX);
  EXPECT_TRUE(LayerIsControlOrScalarKind(classifier));
  classifier.mutable_classifier()->set_op(model::SOFTMAX_ON_TILE);
  EXPECT_FALSE(LayerIsControlOrScalarKind(classifier));
  model::LayerProto top_k;
  top_k.mutable_top_k();
  EXPECT_TRUE(LayerIsControlOrScalarKind(top_k));
  model::LayerProto reshape;
  reshape.mutable_reshape();
  EXPECT_FALSE(LayerIsControlOrScalarKind(reshape));
}

}  // namespace
}  // namespace korvex
