/*
 * Checks the builder through its public interface: each test assembles a small model from
 * helper-made layers, finalizes it and looks at the names, types and outputs left in the layers.
 * Layers are addressed by the order in which they were added, so inserting one shifts the indices
 * expected after it. Fatal cases run under EXPECT_EXIT, which executes the statement in a child
 * process and expects exit code 1, so the test itself carries on.
 */
#include "model/build/model_builder.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeBranchLayer;
using ::korvex::testing::MakeEntranceLayer;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the repeated field into a vector, keeping its order, so that the tests can match names
// and order together.
std::vector<std::string> OutputNames(const model::ModelProto& model) {
  return {model.output_layer_names().begin(), model.output_layer_names().end()};
}

TEST(ModelBuilderTest, EmptyBuilderFinalizesToAnEmptyModel) {
  ModelBuilder builder;
  const model::ModelProto& model = builder.Finalize();
  EXPECT_EQ(model.layers_size(), 0);
  EXPECT_THAT(OutputNames(model), IsEmpty());
}

TEST(ModelBuilderTest, DerivesOutputNamesOnceAndKeepsGivenOnes) {
  ModelBuilder builder;
  builder.AddLayer(MakeInputLayer("A"));
  builder.AddLayer(MakeLayer("B", k::kReshape, {"A"}));
  // A is read by B, so only B is left as an output.
  EXPECT_THAT(OutputNames(builder.Finalize()), ElementsAre("B"));
  // The second call returns the finished model without deriving again, so B is not listed twice.
  EXPECT_THAT(OutputNames(builder.Finalize()), ElementsAre("B"));

  ModelBuilder named;
  named.AddLayer(MakeInputLayer("A"));
  named.AddLayer(MakeLayer("B", k::kReshape, {"A"}));
  // A would not be derived, since B reads it. Its presence, and the absence of B, show that one
  // given name turns derivation off.
  named.AddOutputName("A");
  EXPECT_THAT(OutputNames(named.Finalize()), ElementsAre("A"));
}

TEST(ModelBuilderTest, DerivedOutputNamesOfShardsDieOutputsAndBlocks) {
  ModelBuilder builder;
  builder.AddLayer(MakeInputLayer("in"));
  // This shard leaves its y begin unset, which reads as 0, so it is the one that reports "whole".
  // The second shard begins at 4 and stays silent.
  model::LayerProto first = MakeLayer("shard0", k::kOutputShard, {"in"});
  first.mutable_output_shard()->set_output_layer_name("whole");
  model::LayerProto second = MakeLayer("shard1", k::kOutputShard, {"in"});
  second.mutable_output_shard()->set_output_layer_name("whole");
  second.mutable_output_shard()->set_sharded_y_out_begin(4);
  builder.AddLayer(first);
  builder.AddLayer(second);
  builder.AddLayer(MakeLayer("die", k::kInterDieOutput, {"in"}));
  builder.AddLayer(MakeLayer("block", k::kBlockEntrance));
  // Nothing reads the shards, the die output or the block, yet one name comes out: "in" is
  // consumed, "die" is dropped by its kind and "block" is never a candidate.
  EXPECT_THAT(OutputNames(builder.Finalize()), ElementsAre("whole"));
}

TEST(ModelBuilderTest, OutputTypesAreNamedAndShaped) {
  ModelBuilder builder;
  model::LayerProto input = MakeInputLayer("in", 5, 7, 3);
  // A leftover dimension that finalization must clear; if it were kept, the shape would start with
  // 99 instead of 5.
  input.mutable_output_type()->add_shape(99);
  builder.AddLayer(input);
  builder.AddLayer(MakeLayer("conv", k::kConvolution, {"in"}));
  const model::ModelProto& model = builder.Finalize();
  EXPECT_EQ(model.layers(0).output_type().name(), "in output");
  EXPECT_THAT(model.layers(0).output_type().shape(), ElementsAre(5, 7, 3));
  EXPECT_EQ(model.layers(1).output_type().name(), "conv output");
  EXPECT_THAT(model.layers(1).output_type().shape(), ElementsAre(0, 0, 0));
}

TEST(ModelBuilderTest, DuplicateNamesResolveToTheLaterLayerWhenIndexed) {
  ModelBuilder builder;
  model::LayerProto early = MakeInputLayer("X");
  AddQuantization(early.mutable_output_type(), 0.5, 1);
  model::LayerProto late = MakeInputLayer("X");
  AddQuantization(late.mutable_output_type(), 0.25, 2);
  builder.AddLayer(early);
  builder.AddLayer(late);
  builder.AddLayer(MakeLayer("R", k::kReshape, {"X"}));
  const model::ModelProto& model = builder.Finalize();
  // R inherits through the index, where the later X has replaced the earlier one, while FindLayer
  // below scans from the front and meets the earlier X. Both scales are powers of two, so exact
  // comparison is fine.
  EXPECT_EQ(model.layers(2).output_type().quantization(0).scale(), 0.25);
  EXPECT_EQ(builder.FindLayer("X")->output_type().quantization(0).scale(), 0.5);
}

TEST(ModelBuilderTest, DataMovingLayersInheritTheirProducersType) {
  ModelBuilder builder;
  model::LayerProto producer = MakeLayer("P", k::kConvolution);
  AddQuantization(producer.mutable_output_type(), 0.5, 3);
  builder.AddLayer(producer);
  builder.AddLayer(MakeLayer("R1", k::kReshape, {"P"}));
  builder.AddLayer(MakeLayer("R2", k::kReshape, {"R1"}));
  // Data type 2 keeps this layer from inheriting, although it is a reshape of the same quantized
  // producer as R1.
  builder.AddLayer(MakeLayer("I32", k::kReshape, {"P"}, /*data_type=*/2));
  const model::ModelProto& model = builder.Finalize();
  for (int i : {1, 2}) {
    const model::TensorTypeProto& type = model.layers(i).output_type();
    // The inherited name shows that the whole type was copied. R2 gets it by way of R1, not from P
    // directly.
    EXPECT_EQ(type.name(), "P output");
    ASSERT_EQ(type.quantization_size(), 1);
    EXPECT_EQ(type.quantization(0).zero_point(), 3);
  }
  EXPECT_EQ(model.layers(3).output_type().name(), "I32 output");
  EXPECT_EQ(model.layers(3).output_type().quantization_size(), 0);
}

TEST(ModelBuilderTest, LongChainOfDataMovingLayersResolvesIteratively) {
  ModelBuilder builder;
  model::LayerProto producer = MakeLayer("P", k::kConvolution);
  AddQuantization(producer.mutable_output_type(), 0.5, 3);
  builder.AddLayer(producer);
  std::string previous = "P";
  for (int i = 0; i < 50000; ++i) {
    const std::string name = "r" + std::to_string(i);
    builder.AddLayer(MakeLayer(name, k::kReshape, {previous}));
    previous = name;
  }
  const model::ModelProto& model = builder.Finalize();
  // P is layer 0 and r0 is layer 1, so layer 50000 is r49999, the end of the chain. It carries P's
  // name only if every link passed the type on.
  EXPECT_EQ(model.layers(50000).output_type().name(), "P output");
}

TEST(ModelBuilderTest, BlockArgumentsResolveToTheFirstJumpsOperand) {
  ModelBuilder builder;
  model::LayerProto a = MakeLayer("a", k::kConvolution);
  AddQuantization(a.mutable_output_type(), 0.5, 1);
  model::LayerProto b = MakeLayer("b", k::kConvolution);
  AddQuantization(b.mutable_output_type(), 0.25, 2);
  builder.AddLayer(a);
  builder.AddLayer(b);
  // The jump comes before its target in the model. That works because all layers are indexed
  // before any argument is mapped.
  model::LayerProto jump = MakeLayer("jump", k::kJumpOp, {"a"});
  jump.mutable_jump_op()->set_target_branch("entry");
  builder.AddLayer(jump);
  model::LayerProto entry = MakeLayer("entry", k::kBlockEntrance);
  entry.mutable_block_entrance()->add_arguments("arg");
  builder.AddLayer(entry);
  model::LayerProto late_jump = MakeLayer("late_jump", k::kJumpOp, {"b"});
  late_jump.mutable_jump_op()->set_target_branch("entry");
  builder.AddLayer(late_jump);
  builder.AddLayer(MakeLayer("r", k::kReshape, {"arg"}));
  const model::ModelProto& model = builder.Finalize();
  // Layer 5 is r. Its input "arg" was tied to a by the first jump, so it has zero point 1;
  // late_jump, which passes b with zero point 2, changes nothing.
  EXPECT_EQ(model.layers(5).output_type().quantization(0).zero_point(), 1);
}

TEST(ModelBuilderTest, QuantizationComparison) {
  // Layer c has no quantization of its own, so it inherits scale 0.5 and zero point 1 from a, and
  // b is what gets compared with that.
  auto build = [](LayerType kind, int second_zero_point) {
    ModelBuilder builder;
    model::LayerProto a = MakeLayer("a", k::kConvolution);
    AddQuantization(a.mutable_output_type(), 0.5, 1);
    model::LayerProto b = MakeLayer("b", k::kConvolution);
    AddQuantization(b.mutable_output_type(), 0.5, second_zero_point);
    builder.AddLayer(a);
    builder.AddLayer(b);
    builder.AddLayer(MakeLayer("c", kind, {"a", "b"}));
    builder.Finalize();
  };
  build(k::kConcatenation, 1);
  // A dynamic slice inherits like the others but skips the comparison, so zero points 1 and 2 pass
  // here and are fatal for the concatenation below.
  build(k::kDynamicSlice, 2);
  EXPECT_EXIT(build(k::kConcatenation, 2), ::testing::ExitedWithCode(1), "");
}

TEST(ModelBuilderTest, ABranchPassesItsLaterOperandsToTheBranchNotTaken) {
  ModelBuilder builder;
  // Each possible source has its own zero point and name, so a wrongly mapped operand would show
  // in the inherited type.
  for (auto [name, zero_point] :
       {std::pair{"cond", 9}, std::pair{"x", 1}, std::pair{"y", 2}}) {
    model::LayerProto layer = MakeLayer(name, k::kConvolution);
    AddQuantization(layer.mutable_output_type(), 0.5, zero_point);
    builder.AddLayer(layer);
  }
  builder.AddLayer(
      MakeBranchLayer("branch", {"cond", "x", "y"}, "taken", "other", 1));
  builder.AddLayer(MakeEntranceLayer("taken", {}, {"t"}));
  builder.AddLayer(MakeEntranceLayer("other", {}, {"o"}));
  builder.AddLayer(MakeLayer("rt", k::kReshape, {"t"}));
  builder.AddLayer(MakeLayer("ro", k::kReshape, {"o"}));
  const model::ModelProto& model = builder.Finalize();
  // Layers 6 and 7 are rt and ro. The taken block receives one operand, x, as t; the remaining y
  // becomes o, and cond reaches neither block.
  EXPECT_EQ(model.layers(6).output_type().name(), "x output");
  EXPECT_EQ(model.layers(7).output_type().name(), "y output");
}

// SELECT and GATHER read data from their second input on: the first is a
// selector whose quantization neither passes down nor is compared.
TEST(ModelBuilderTest, SelectorInputsStayOutOfQuantization) {
  for (LayerType kind : {k::kSelect, k::kGather}) {
    // Adds the layer kind to any failure message, since both kinds run through the same
    // expectations.
    SCOPED_TRACE(kind);
    ModelBuilder builder;
    for (auto [name, zero_point] :
         {std::pair{"sel", 9}, std::pair{"a", 1}, std::pair{"b", 1}}) {
      model::LayerProto layer = MakeLayer(name, k::kConvolution);
      AddQuantization(layer.mutable_output_type(), 0.5, zero_point);
      builder.AddLayer(layer);
    }
    builder.AddLayer(MakeLayer("inherits", kind, {"sel", "a", "b"}));
    // Quantized itself, it is compared from its third input on: its second
    // may differ.
    model::LayerProto own = MakeLayer("own", kind, {"b", "sel", "a"});
    AddQuantization(own.mutable_output_type(), 0.5, 1);
    builder.AddLayer(own);
    const model::ModelProto& model = builder.Finalize();
    // Layer 3 is "inherits". Had the walk followed input 0, the name would be "sel output" and the
    // zero point 9. Its third input, b, agrees with a, so finalization succeeds.
    EXPECT_EQ(model.layers(3).output_type().name(), "a output");
    EXPECT_EQ(model.layers(3).output_type().quantization(0).zero_point(), 1);
  }
}

TEST(ModelBuilderDeathTest, DataMovingInputsDifferingInTypeOrEntryCount) {
  auto build = [](int second_type, bool second_quantized) {
    ModelBuilder builder;
    model::LayerProto a = MakeLayer("a", k::kConvolution);
    AddQuantization(a.mutable_output_type(), 0.5, 1);
    model::LayerProto b = MakeLayer("b", k::kConvolution, {}, second_type);
    if (second_quantized) AddQuantization(b.mutable_output_type(), 0.5, 1);
    builder.AddLayer(a);
    builder.AddLayer(b);
    builder.AddLayer(MakeLayer("c", k::kConcatenation, {"a", "b"}));
    builder.Finalize();
  };
  // The control case: with equal type and entries the same model finalizes, so the two exits below
  // come from the one property each changes.
  build(0, true);
  // The entries still match, so only the data type differs. Type 8 lies outside the 3 to 5 range
  // treated as non-integer, so the walk accepts it and the comparison is what fails.
  EXPECT_EXIT(build(8, true), ::testing::ExitedWithCode(1), "");
  // Here b has no entries against one in the type c inherits from a, which fails on the count
  // before any entry is compared.
  EXPECT_EXIT(build(0, false), ::testing::ExitedWithCode(1), "");
}

TEST(ModelBuilderTest, QuantizationMismatchText) {
  model::TensorTypeProto own;
  AddQuantization(&own, 0.5, 1);
  model::TensorTypeProto other;
  AddQuantization(&other, 0.5, 2);
  // Pins the text exactly, including the leading line break and spaces. An unset data type prints
  // as 0, and the scale prints as 0.5 without trailing zeros.
  EXPECT_EQ(QuantizationMismatchMessage("c", "a", "b", own, other),
            "\n layer->name(): c\n first_parent_name name(): a\n "
            "other_parent_name name(): b\n array info "
            "{data_type: 0, quantization: [(scale 0.5, zero point 1)]} ? "
            "{data_type: 0, quantization: [(scale 0.5, zero point 2)]}");
}

TEST(ModelBuilderDeathTest, BrokenContracts) {
  {
    ModelBuilder builder;
    // Finalizing an empty builder is enough to close it to further layers.
    builder.Finalize();
    EXPECT_EXIT(builder.AddLayer(MakeInputLayer("x")),
                ::testing::ExitedWithCode(1), "");
  }
  {
    ModelBuilder builder;
    // The jump has no operands, so it is the lookup of the target itself that fails.
    model::LayerProto jump = MakeLayer("jump", k::kJumpOp);
    jump.mutable_jump_op()->set_target_branch("nowhere");
    builder.AddLayer(jump);
    EXPECT_EXIT(builder.Finalize(), ::testing::ExitedWithCode(1), "");
  }
  {
    ModelBuilder builder;
    // "missing" is neither a layer nor a block argument, so the walk from r finds no producer.
    builder.AddLayer(MakeLayer("r", k::kReshape, {"missing"}));
    EXPECT_EXIT(builder.Finalize(), ::testing::ExitedWithCode(1), "");
  }
  {
    ModelBuilder builder;
    // Without an input or its own quantization, a reshape has nowhere to take a type from.
    builder.AddLayer(MakeLayer("r", k::kReshape));
    EXPECT_EXIT(builder.Finalize(), ::testing::ExitedWithCode(1), "");
  }
  {
    ModelBuilder builder;
    model::LayerProto half = MakeLayer("h", k::kConvolution, {}, 4);
    AddQuantization(half.mutable_output_type(), 0.5, 0);
    builder.AddLayer(half);
    // The reshape is needed to reach the error: a convolution's own type is not examined until a
    // data-moving layer walks up to it, and there type 4 with an entry is refused.
    builder.AddLayer(MakeLayer("r", k::kReshape, {"h"}));
    EXPECT_EXIT(builder.Finalize(), ::testing::ExitedWithCode(1), "");
  }
}

}  // namespace
}  // namespace korvex
