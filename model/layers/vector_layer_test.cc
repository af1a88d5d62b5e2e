/*
 * Exercises the vector layer from construction to its finished evaluator, and the scatter
 * evaluator that is built from a layer in the same way. The fixture makes input layers with fixed
 * regions and chosen quantizations, attaches them to a layer built from a message, and lets each
 * test read back the constants. Most numeric expectations can be worked out by hand from the
 * scales and zero points given in the test. Fatal paths run as death tests that expect exit code
 * 1.
 */
#include "model/layers/vector_layer.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/parameter_store.h"
#include "model/layers/elementwise_output_stage.h"
#include "model/layers/layer_predicates.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using Op = model::VectorLayerParameters;

// Serves as an input whose region is set by hand, so it needs no shape inference of its own and
// its update hook has nothing to do.
class SourceLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ""; }
};

struct Quantization {
  double scale;
  int zero_point;
};

// Without a quantization the type gets no entry at all, which is how the floating and 32-bit cases
// are described.
void SetOutputType(model::LayerProto& proto, int data_type,
                   std::optional<Quantization> q) {
  auto* type = proto.mutable_output_type();
  type->set_data_type(static_cast<model::DataType>(data_type));
  if (q) {
    auto* entry = type->add_quantization();
    entry->set_scale(q->scale);
    entry->set_zero_point(q->zero_point);
    // The count follows the width, 2^8 for data type 0 and 2^16 for any other quantized type, so a
    // new width would need its own case here.
    entry->set_num_fxp_values(data_type == 0 ? 256 : 65536);
  }
}

// Two input layers and a VECTOR layer over them, built per test.
class VectorLayerTest : public ::testing::Test {
 protected:
  SourceLayer* Input(int data_type, std::optional<Quantization> q) {
    model::LayerProto proto;
    // Numbering by the current count yields in0 and then in1, the names that Message lists as its
    // inputs.
    proto.set_name("in" + std::to_string(inputs_.size()));
    proto.mutable_reshape();
    SetOutputType(proto, data_type, q);
    inputs_.push_back(std::make_unique<SourceLayer>(proto, store_));
    // The order is batch, y, x, z, so each input holds 1 * 4 * 5 * 8 = 160 elements unless a test
    // replaces the region.
    inputs_.back()->set_output_region(model::DenseRegion(1, 4, 5, 8));
    // The fixture keeps ownership. The pointer stays valid when inputs_ grows, because the vector
    // moves the unique_ptrs and not the layers.
    return inputs_.back().get();
  }

  static model::LayerProto Message(int operation, int data_type,
                                   std::optional<Quantization> q) {
    model::LayerProto proto;
    proto.set_name("vector");
    proto.add_input_layers("in0");
    proto.add_input_layers("in1");
    auto* vector = proto.mutable_vector();
    vector->set_op(static_cast<Op::VectorOperation>(operation));
    // The constructor insists on a function being present, and comparisons accept only this one,
    // so it suits every operation as a default.
    vector->mutable_flexible_activation_function()->mutable_none();
    SetOutputType(proto, data_type, q);
    return proto;
  }

  // A VECTOR layer over two 8-bit inputs of the given quantizations.
  std::unique_ptr<VectorLayer> Vector(const model::LayerProto& proto,
                                      SourceLayer* a, SourceLayer* b) {
    auto layer = std::make_unique<VectorLayer>(proto, store_);
    // Attachment order decides which input is first. C++ does not fix the order in which two Input
    // calls in one argument list run, so the names in0 and in1 may fall either way, but a is still
    // attached before b.
    layer->AddInput(a);
    layer->AddInput(b);
    return layer;
  }

  std::shared_ptr<ParameterStore> store_ = std::make_shared<ParameterStore>();
  // Layers built in a test body point to these inputs; as fixture members the inputs outlive them.
  std::vector<std::unique_ptr<SourceLayer>> inputs_;
};

TEST_F(VectorLayerTest, ConstructionChecks) {
  model::LayerProto three = Message(Op::ADD, 0, Quantization{1, 0});
  three.add_input_layers("in2");
  // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test and the
  // layers and messages here stay as they were.
  EXPECT_EXIT(VectorLayer(three, store_), ExitedWithCode(1), "");

  model::LayerProto no_function = Message(Op::ADD, 0, Quantization{1, 0});
  no_function.mutable_vector()->clear_flexible_activation_function();
  EXPECT_EXIT(VectorLayer(no_function, store_), ExitedWithCode(1), "");

  model::LayerProto equal = Message(Op::EQUAL, 0, Quantization{1, 0});
  // The same message is accepted before the clamp is added, which ties the exit below to the
  // function and not to the operation.
  VectorLayer accepted(equal, store_);
  // The functions form a oneof, so choosing clamp also clears the none that Message had set.
  equal.mutable_vector()
      ->mutable_flexible_activation_function()
      ->mutable_clamp()
      ->set_clamp_min(0);
  EXPECT_EXIT(VectorLayer(equal, store_), ExitedWithCode(1), "");
  // The last comparison too.
  equal.mutable_vector()->set_op(Op::LESS_EQUAL);
  EXPECT_EXIT(VectorLayer(equal, store_), ExitedWithCode(1), "");

  // The activation is set on the layer message itself, beside the operation's own function. The
  // constructor body has no line for this; the exit comes from one of the functions it calls.
  model::LayerProto activation = Message(Op::ADD, 0, Quantization{1, 0});
  activation.set_actv_function(model::RELU);
  EXPECT_EXIT(VectorLayer(activation, store_), ExitedWithCode(1), "");
}

TEST_F(VectorLayerTest, ShapeCountsAndText) {
  auto layer =
      Vector(Message(Op::ADD, 0, Quantization{0.5, 128}),
             Input(0, Quantization{0.5, 0}), Input(0, Quantization{0.5, 0}));
  // mac_count is filled during the shape update, so this call has to precede the expectations.
  layer->UpdateOutputShape();
  EXPECT_EQ(layer->mac_count(), 1 * 4 * 5 * 8);
  EXPECT_EQ(layer->ParametersToString(),
            "op 1, output_type: 0, " + layer->ShapesToString());
  EXPECT_FALSE(layer->InputShapesDiffer());
  // Same element count, different padding.
  model::Region padded = model::DenseRegion(1, 4, 5, 8);
  // The z range is emptied first and then rebuilt as 6 data elements and 2 of padding. Its total
  // is still 8, so a comparison by size alone would miss the difference.
  padded.z = model::IndexRange();
  model::RangeAppend(&padded.z, /*padding=*/false, 6);
  model::RangeAppend(&padded.z, /*padding=*/true, 2);
  inputs_[1]->set_output_region(padded);
  EXPECT_TRUE(layer->InputShapesDiffer());
  // 8-bit output {128, 0.5}: [-64, 63.5].
  EXPECT_EQ(layer->OutputRange(), std::make_pair(-64.0f, 63.5f));
  // Every batch counts.
  inputs_[0]->set_output_region(model::DenseRegion(3, 4, 5, 8));
  // Both inputs move to batch 3 together, which also removes the padded region set above, so their
  // shapes agree again.
  inputs_[1]->set_output_region(model::DenseRegion(3, 4, 5, 8));
  layer->UpdateOutputShape();
  // A second shape update replaces the earlier count: 480 now, not 160 + 480.
  EXPECT_EQ(layer->mac_count(), 3 * 4 * 5 * 8);
}

// Regions and quantizations are equal here, so the data types, 0 against 1, are the one difference
// that can end the update.
TEST_F(VectorLayerTest, InputsMustShareTheirDataType) {
  auto layer =
      Vector(Message(Op::ADD, 0, Quantization{0.5, 128}),
             Input(0, Quantization{0.5, 0}), Input(1, Quantization{0.5, 0}));
  EXPECT_EXIT(layer->UpdateOutputShape(), ExitedWithCode(1), "");
}

// In real values the sum is 0.5 * (a - 10) + 0.5 * (b - 20) = 0.5 * (a + b - 30). Equal scales
// therefore need multipliers of 1 only, and both zero points merge into the bias.
TEST_F(VectorLayerTest, AddWithEqualScales) {
  auto layer =
      Vector(Message(Op::ADD, 0, Quantization{0.25, 0}),
             Input(0, Quantization{0.5, 10}), Input(0, Quantization{0.5, 20}));
  // Building the evaluator also fills rescale(), and it needs no shape update beforehand because
  // the input regions are already set.
  layer->EnsureEvaluator();
  EXPECT_EQ(layer->rescale().rescale0, 1);
  EXPECT_EQ(layer->rescale().rescale1, 1);
  EXPECT_EQ(layer->rescale().bias, -30);
  EXPECT_EQ(layer->rescale().value_rescale, 0.5f);
  const LayerEvaluator& evaluator = layer->evaluator();
  // An assertion, not an expectation, so that the rescale fields below are not read from some
  // other kind of evaluator.
  ASSERT_EQ(evaluator.index(), 0);
  EXPECT_THAT(evaluator.rescale().bias.list(), ElementsAre(-30));
  // value_rescale / output scale.
  EXPECT_THAT(evaluator.rescale().multipliers_a, ElementsAre(2.0f));
  EXPECT_EQ(evaluator.rescale().low, 0.0f);
  EXPECT_EQ(evaluator.rescale().high, 255.0f);
}

// Here the real value is 0.5 * (a - 10) - 0.5 * (b - 20) = 0.5 * (a - b + 10), so the second zero
// point enters the bias with the opposite sign and gives 10 where ADD gave -30.
TEST_F(VectorLayerTest, SubtractFoldsItsMultipliers) {
  auto layer =
      Vector(Message(Op::SUBTRACT, 0, Quantization{0.25, 0}),
             Input(0, Quantization{0.5, 10}), Input(0, Quantization{0.5, 20}));
  layer->EnsureEvaluator();
  // These are the values after FoldSubtractRescale, so they differ from the plain multipliers of 1
  // that ADD has for the same scales.
  EXPECT_EQ(layer->rescale().rescale0, 2);
  EXPECT_EQ(layer->rescale().rescale1, 0);
  EXPECT_EQ(layer->rescale().subtract_rescale, 1);
  EXPECT_EQ(layer->rescale().bias, 10);
}

// Neither operation goes through the rescale constants. A product has its scales multiplied into
// one factor, while a comparison has no function and a factor of 0.
TEST_F(VectorLayerTest, MultiplyAndComparisonFactors) {
  auto multiply =
      Vector(Message(Op::MULTIPLY, 0, Quantization{0.125, 0}),
             Input(0, Quantization{0.5, 0}), Input(0, Quantization{0.25, 0}));
  multiply->EnsureEvaluator();
  EXPECT_TRUE(multiply->evaluator().rescale().bias.list().empty());
  EXPECT_THAT(multiply->evaluator().rescale().multipliers_a,
              ElementsAre(1.0f));  // 0.5 x 0.25 / 0.125.

  auto equal =
      Vector(Message(Op::EQUAL, 0, Quantization{1, 0}),
             Input(0, Quantization{0.5, 0}), Input(0, Quantization{0.25, 0}));
  equal->EnsureEvaluator();
  EXPECT_FALSE(equal->evaluator().with_function());
  EXPECT_THAT(equal->evaluator().rescale().multipliers_a, ElementsAre(0.0f));
}

// Data type 5 falls to the default branch of ComputeAddRescale, so the constants keep their
// initial zeros and the evaluator gets a neutral factor of 1.
TEST_F(VectorLayerTest, FloatingAddComputesNoConstants) {
  auto layer = Vector(Message(Op::ADD, 5, std::nullopt), Input(5, std::nullopt),
                      Input(5, std::nullopt));
  layer->EnsureEvaluator();
  // Zero shows that the constants were never filled; the integer ADD above ends with 0.5 here.
  EXPECT_EQ(layer->rescale().value_rescale, 0.0f);
  EXPECT_EQ(layer->rescale().bias, 0);
  const LayerEvaluator& evaluator = layer->evaluator();
  EXPECT_EQ(evaluator.index(), 17);
  EXPECT_TRUE(evaluator.rescale().bias.list().empty());
  EXPECT_THAT(evaluator.rescale().multipliers_a, ElementsAre(1.0f));
}

// One accepted layer comes first, then each record is spoiled in turn: the first input by its
// scale, the second by its zero point and the output by its scale. Each failing layer has a single
// wrong record, so each of the three checks in Prepare is reached on its own.
TEST_F(VectorLayerTest, LogicalOperationsNeedUnitQuantization) {
  auto unit =
      Vector(Message(Op::LOGICAL_AND, 0, Quantization{1, 0}),
             Input(0, Quantization{1, 0}), Input(0, Quantization{1, 0}));
  unit->EnsureEvaluator();
  EXPECT_TRUE(unit->evaluator().built());
  auto scaled =
      Vector(Message(Op::LOGICAL_OR, 0, Quantization{1, 0}),
             Input(0, Quantization{0.5, 0}), Input(0, Quantization{1, 0}));
  EXPECT_EXIT(scaled->EnsureEvaluator(), ExitedWithCode(1), "");
  auto scaled_second =
      Vector(Message(Op::LOGICAL_AND, 0, Quantization{1, 0}),
             Input(0, Quantization{1, 0}), Input(0, Quantization{1, 3}));
  EXPECT_EXIT(scaled_second->EnsureEvaluator(), ExitedWithCode(1), "");
  auto scaled_output =
      Vector(Message(Op::LOGICAL_OR, 0, Quantization{0.5, 0}),
             Input(0, Quantization{1, 0}), Input(0, Quantization{1, 0}));
  EXPECT_EXIT(scaled_output->EnsureEvaluator(), ExitedWithCode(1), "");
}

TEST_F(VectorLayerTest, UnsupportedOperationsAndInt32OutputAreFatal) {
  for (int operation :
       {Op::ARITHMETIC_RIGHT_SHIFT, Op::BITWISE_AND, Op::POW, Op::DIVIDE}) {
    // Construction succeeds for these operations, so it can stay outside the death test; the exit
    // comes from Prepare.
    auto layer =
        Vector(Message(operation, 0, Quantization{1, 0}),
               Input(0, Quantization{1, 0}), Input(0, Quantization{1, 0}));
    EXPECT_EXIT(layer->EnsureEvaluator(), ExitedWithCode(1), "") << operation;
  }
  // MAXIMUM takes the default branch in Prepare, so this exit does not come from the list of
  // unsupported operations but from the 32-bit output type.
  auto int32 =
      Vector(Message(Op::MAXIMUM, 2, std::nullopt),
             Input(0, Quantization{1, 0}), Input(0, Quantization{1, 0}));
  EXPECT_EXIT(int32->EnsureEvaluator(), ExitedWithCode(1), "");
}

TEST_F(VectorLayerTest, SplineFunctionTakesTheFactorAndNoRange) {
  model::LayerProto proto = Message(Op::MULTIPLY, 0, Quantization{0.5, 3});
  // Setting tanh replaces the none from Message, as both belong to one oneof.
  proto.mutable_vector()
      ->mutable_flexible_activation_function()
      ->mutable_tanh();
  auto layer = Vector(proto, Input(0, Quantization{0.5, 0}),
                      Input(0, Quantization{0.25, 0}));
  layer->EnsureEvaluator();
  const LayerEvaluator& evaluator = layer->evaluator();
  EXPECT_EQ(evaluator.index(), 6);
  // Function multipliers stay in real units: the input factor alone.
  EXPECT_THAT(evaluator.function().multipliers_a, ElementsAre(0.125f));
  // The output zero point arrives as the offset. std::get throws if the offset holds another type,
  // so this line also fixes uint16_t as the one in use.
  EXPECT_EQ(std::get<uint16_t>(evaluator.function().offset), 3);
}

TEST(VectorValuesAndFactorTest, SumsOfDifferencesNeedOneZeroPoint) {
  // These records list the zero point before the scale, the reverse of the Quantization struct
  // above. The first pair differs only in scale, the second only in zero point.
  const std::vector<QuantizationParams> same = {{5, 0.5f, 256},
                                                {5, 0.25f, 256}};
  const std::vector<QuantizationParams> differ = {{5, 0.5f, 256},
                                                  {6, 0.5f, 256}};
  // Unequal scales are accepted as long as the zero points match, and the factor stays 1.
  EXPECT_EQ(
      VectorValuesAndFactor(Op::SUM_OF_SQUARED_DIFFERENCE, false, same, {})
          .input_factor,
      1.0f);
  EXPECT_EXIT(
      VectorValuesAndFactor(Op::SUM_OF_ABSOLUTE_DIFFERENCE, true, differ, {}),
      ExitedWithCode(1), "");
  // One record is too few for an operation on two inputs.
  EXPECT_EXIT(VectorValuesAndFactor(Op::MULTIPLY, false, {{0, 1.0f, 256}}, {}),
              ExitedWithCode(1), "");
  // The records are valid here, so it is operation 0 itself that is refused.
  EXPECT_EXIT(VectorValuesAndFactor(0, false, same, {}), ExitedWithCode(1), "");
}

// A SCATTER_ND stand-in answering its range and function from its own
// parameters, as the kind's class does.
class ScatterLayer : public SourceLayer {
 public:
  using SourceLayer::SourceLayer;
  std::pair<float, float> OutputRange() const override { return {-1.0f, 1.0f}; }
  bool HasSplineActivation() const override { return false; }
};

TEST_F(VectorLayerTest, ScatterNdTakesTheUpdatesScale) {
  model::LayerProto proto;
  proto.set_name("scatter");
  proto.add_input_layers("indices");
  proto.add_input_layers("updates");
  proto.mutable_scatter_nd()
      ->mutable_flexible_activation_function()
      ->mutable_none();
  SetOutputType(proto, 0, Quantization{0.5, 4});
  ScatterLayer scatter(proto, store_);
  // The indices go first and carry no quantization; the updates, second, are the input whose scale
  // counts.
  scatter.AddInput(Input(2, std::nullopt));
  scatter.AddInput(Input(0, Quantization{0.25, 0}));
  // The evaluator is built by a direct call below, so the two quantization steps that open
  // VectorLayer::Prepare are made by hand first.
  scatter.ComputeInputQuantization();
  scatter.SetOutputQuantization();
  const LayerEvaluator evaluator = MakeScatterNdLayerEvaluator(scatter);
  EXPECT_EQ(evaluator.index(), 0);
  EXPECT_THAT(evaluator.rescale().bias.list(), ElementsAre(0));
  // Updates scale over output scale: 0.25 / 0.5 = 0.5. The bias of 0 and the offset of 4 match the
  // zero points of the updates and the output.
  EXPECT_THAT(evaluator.rescale().multipliers_a, ElementsAre(0.5f));
  EXPECT_EQ(std::get<uint16_t>(evaluator.rescale().offset), 4);

  // Floating updates (bfloat16 and half) choose the floating family.
  for (int type : {3, 4}) {
    // The message still declares the quantized 8-bit output, so the changed index can only come
    // from the type of the updates.
    ScatterLayer floating(proto, store_);
    floating.AddInput(Input(2, std::nullopt));
    floating.AddInput(Input(type, std::nullopt));
    floating.ComputeInputQuantization();
    floating.SetOutputQuantization();
    EXPECT_EQ(MakeScatterNdLayerEvaluator(floating).index(), 12) << type;
  }

  // One input record is not enough.
  ScatterLayer lone(proto, store_);
  lone.AddInput(Input(0, Quantization{0.25, 0}));
  EXPECT_EXIT(MakeScatterNdLayerEvaluator(lone), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
