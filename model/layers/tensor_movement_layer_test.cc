/*
 * Tests the step texts and the pattern checks on layers built from one proto that the fixture
 * owns. A test adds steps through `chain_`, builds a layer linked to a one-element input and the
 * wanted number of VECTOR consumers, and checks its answers. Clearing the chain lets the same test
 * go on with another case, but a changed input region stays until it is set back.
 */
#include "model/layers/tensor_movement_layer.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/parameter_store.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/region_proto.h"

namespace korvex {
namespace {

using ::testing::ExitedWithCode;

// The smallest concrete layer: its kind comes from the proto it is given, so it can serve both as
// the input and as a VECTOR consumer.
class PlainLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ""; }
};

class TensorMovementLayerTest : public ::testing::Test {
 protected:
  TensorMovementLayerTest() {
    model::LayerProto input;
    input.set_name("in");
    input.mutable_reshape();
    input_ = std::make_unique<PlainLayer>(input, store_);
    // One element in y and x, so the spatial conditions hold unless a test widens the region.
    input_->set_output_region(model::DenseRegion(1, 1, 1, 8));
    proto_.set_name("move");
    proto_.add_input_layers("in");
    chain_ = proto_.mutable_tensor_movement();
  }

  // The layer of the chain built so far, fed by `input_` and feeding
  // `consumers` VECTOR layers of `operation`.
  std::unique_ptr<TensorMovementLayer> Build(
      int consumers = 0,
      model::VectorLayerParameters::VectorOperation operation =
          model::VectorLayerParameters::MULTIPLY) {
    // Links are made after construction, which looks only at the names in the proto. The default
    // of no consumers suits tests that need only the text or the point check.
    auto layer = std::make_unique<TensorMovementLayer>(proto_, store_);
    layer->AddInput(input_.get());
    for (int i = 0; i < consumers; ++i) {
      model::LayerProto vector;
      vector.set_name("vector" + std::to_string(i));
      vector.mutable_vector()->set_op(operation);
      // The fixture owns the consumers because the layer is handed plain pointers. They pile up
      // over several calls, and growing the vector moves the owning pointers, not the layers.
      consumers_.push_back(std::make_unique<PlainLayer>(vector, store_));
      layer->AddOutput(consumers_.back().get());
    }
    return layer;
  }

  model::DuplicateTransformProto* AddDuplicate(
      const std::vector<model::DimensionKind>& dimensions, int x_size) {
    // `x_size` is the x extent of the duplicated region, which the operand check reads only for
    // ADD and SUBTRACT.
    auto* duplicate = chain_->add_transforms()->mutable_duplicate();
    *duplicate->mutable_region() =
        model::RegionToProto(model::DenseRegion(4, 1, x_size, 8));
    for (auto d : dimensions) duplicate->add_dimensions(d);
    return duplicate;
  }

  std::shared_ptr<ParameterStore> store_ = std::make_shared<ParameterStore>();
  std::unique_ptr<PlainLayer> input_;
  std::vector<std::unique_ptr<PlainLayer>> consumers_;
  model::LayerProto proto_;
  // Points into `proto_`, so clearing it empties the chain in place and leaves the layer kind
  // selected.
  model::TensorMovementLayerParameters* chain_;
};

TEST_F(TensorMovementLayerTest, StepTexts) {
  auto* permute = chain_->add_transforms()->mutable_permute();
  // The printed letters do not follow the constant names: batch, y, x, z come out as Z, X, Y, B.
  for (auto d : {model::DIMENSION_BATCH, model::DIMENSION_Y, model::DIMENSION_X,
                 model::DIMENSION_Z}) {
    permute->add_permutation(d);
  }
  auto* shift = chain_->add_transforms()->mutable_shift();
  for (int offset : {0, 1, 0, 0}) shift->add_offsets(offset);
  const model::DenseRegion region(1, 2, 3, 4);
  *chain_->add_transforms()->mutable_slice()->mutable_region() =
      model::RegionToProto(region);
  AddDuplicate({model::DIMENSION_BATCH, model::DIMENSION_Z}, 1);
  auto layer = Build();
  const std::vector<std::string> texts = TensorMovementOpsToString(*layer);
  // Stops the test on a wrong count, so the indexing below stays within the vector.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "permute[ZXYB]");
  EXPECT_EQ(texts[1], "shift(0/1/0/0)");
  EXPECT_EQ(texts[2], "slice" + model::RegionToString(region));
  EXPECT_EQ(texts[3],
            "duplicate" +
                model::RegionToString(model::DenseRegion(4, 1, 1, 8)) + "[ZB]");

  // Intra-block reshapes print both regions, padded shapes their region
  // before their letters.
  chain_->Clear();
  // Differs from `region` in its first two extents, so swapping source and target would change the
  // text.
  const model::DenseRegion after(2, 1, 3, 4);
  auto* reshape = chain_->add_transforms()->mutable_ib_reshape();
  *reshape->mutable_source_region() = model::RegionToProto(region);
  *reshape->mutable_target_region() = model::RegionToProto(after);
  auto* padded = chain_->add_transforms()->mutable_reverse();
  padded->add_dimensions(model::DIMENSION_Y);
  *padded->mutable_padded_shape() = model::RegionToProto(after);
  const std::vector<std::string> more = TensorMovementOpsToString(*Build());
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[0], "intra_block_reshape" + model::RegionToString(region) +
                         "->" + model::RegionToString(after));
  // Dimension value 3 prints as X.
  EXPECT_EQ(more[1], "padded_shape" + model::RegionToString(after) + "[X]");
}

TEST_F(TensorMovementLayerTest, LayerTextJoinsStepsWithBlanks) {
  // An empty chain leaves nothing after "ops:", not even a blank.
  EXPECT_EQ(Build()->ParametersToString(), Build()->ShapesToString() + " ops:");
  chain_->add_transforms()->mutable_identity();
  chain_->add_transforms()->mutable_identity();
  const auto layer = Build();
  EXPECT_EQ(layer->ParametersToString(),
            layer->ShapesToString() + " ops:identity identity");
  EXPECT_TRUE(layer->IsIdentity());
}

TEST_F(TensorMovementLayerTest, StepWithoutKindIsFatalInText) {
  chain_->add_transforms();
  // Building accepts the unset step; it is the text that ends the process.
  EXPECT_EXIT(Build()->ParametersToString(), ExitedWithCode(1), "");
}

TEST_F(TensorMovementLayerTest, VectorOperandDuplicate) {
  chain_->add_transforms()->mutable_slice();
  AddDuplicate({model::DIMENSION_BATCH}, 1);
  // The slice before the duplicate does no harm, and exactly one consumer is needed: two or none
  // give false. The point check does not look at consumers.
  EXPECT_TRUE(Build(1)->IsVectorOperandDuplicate());
  EXPECT_FALSE(Build(2)->IsVectorOperandDuplicate());
  EXPECT_FALSE(Build(0)->IsVectorOperandDuplicate());
  EXPECT_TRUE(Build()->IsPointBatchDuplicate());
}

TEST_F(TensorMovementLayerTest, VectorOperandDuplicateRules) {
  // A rearranging step anywhere disqualifies the chain.
  chain_->add_transforms()->mutable_permute();
  AddDuplicate({model::DIMENSION_BATCH}, 1);
  EXPECT_FALSE(Build(1)->IsVectorOperandDuplicate());

  chain_->Clear();
  // Without the batch, the answer passes on to the input shape and the operation. The input has
  // one element in y and x, so MULTIPLY accepts even an x size of 1.
  AddDuplicate({model::DIMENSION_X}, 1);
  // MULTIPLY broadcasts any duplicate of a one-element input.
  EXPECT_TRUE(Build(1)->IsVectorOperandDuplicate());
  // ADD and SUBTRACT need the batch or a wider x.
  EXPECT_FALSE(
      Build(1, model::VectorLayerParameters::ADD)->IsVectorOperandDuplicate());
  chain_->Clear();
  // The same dimension as before, but x size 4 instead of 1 is enough for SUBTRACT.
  AddDuplicate({model::DIMENSION_X}, 4);
  EXPECT_TRUE(Build(1, model::VectorLayerParameters::SUBTRACT)
                  ->IsVectorOperandDuplicate());
  chain_->Clear();
  // The x size is back to 1, so only the batch entry can make ADD accept this.
  AddDuplicate({model::DIMENSION_X, model::DIMENSION_BATCH}, 1);
  EXPECT_TRUE(
      Build(1, model::VectorLayerParameters::ADD)->IsVectorOperandDuplicate());

  // An input wider than one element is no operand broadcast.
  input_->set_output_region(model::DenseRegion(1, 1, 2, 8));
  chain_->Clear();
  // MULTIPLY and x size 4 would pass with a one-element input, so the input's x size of 2 alone
  // decides.
  AddDuplicate({model::DIMENSION_X}, 4);
  EXPECT_FALSE(Build(1)->IsVectorOperandDuplicate());
  EXPECT_FALSE(Build()->IsPointBatchDuplicate());

  // So is one whose duplicate lists the batch among other dimensions.
  chain_->Clear();
  // The shortcut for the batch needs it to be the only dimension; with x listed too, the wide
  // input still counts.
  AddDuplicate({model::DIMENSION_BATCH, model::DIMENSION_X}, 4);
  EXPECT_FALSE(Build(1)->IsVectorOperandDuplicate());
  // A point is one element in y and in x.
  input_->set_output_region(model::DenseRegion(1, 1, 2, 8));
  chain_->Clear();
  // The batch duplicate is present this time, so the false answer comes from the input's x size of
  // 2.
  AddDuplicate({model::DIMENSION_BATCH}, 1);
  EXPECT_FALSE(Build()->IsPointBatchDuplicate());
  // Set back to one element, so that the cases below fail for their own reason and not for the
  // input shape.
  input_->set_output_region(model::DenseRegion(1, 1, 1, 8));

  // A reshape disqualifies the chain like a permute.
  chain_->Clear();
  chain_->add_transforms()->mutable_reshape();
  // This duplicate would qualify on its own, which leaves the reshape as the cause.
  AddDuplicate({model::DIMENSION_BATCH}, 1);
  EXPECT_FALSE(Build(1)->IsVectorOperandDuplicate());
  // SUBTRACT, like ADD, needs the batch or a wider x.
  chain_->Clear();
  AddDuplicate({model::DIMENSION_X}, 1);
  EXPECT_FALSE(Build(1, model::VectorLayerParameters::SUBTRACT)
                   ->IsVectorOperandDuplicate());

  // An empty chain has no duplicate to end in.
  chain_->Clear();
  // The consumer is there, so the check gets as far as the chain and must return before it reads a
  // last step.
  EXPECT_FALSE(Build(1)->IsVectorOperandDuplicate());
}

TEST(TensorMovementLayerConstructionTest, KindAndInputCountAreChecked) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto proto;
  proto.set_name("move");
  proto.mutable_tensor_movement();
  // The kind is right but no input is named, so the input count is what fails.
  EXPECT_EXIT(TensorMovementLayer(proto, store), ExitedWithCode(1), "");
  proto.add_input_layers("in");
  // Selecting reshape replaces the tensor movement. One input is named by now, so the kind is what
  // fails.
  proto.mutable_reshape();
  EXPECT_EXIT(TensorMovementLayer(proto, store), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
