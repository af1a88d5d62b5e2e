/*
 * Tests the data-selecting layers by building them directly from messages, with no graph around
 * them. KindCases() is the table that two tests share: one compares the text and multiply count of
 * each row, the other spoils the input count or the kind and expects the process to end with code
 * 1. The other tests cover rules of a single class, such as slice starts or the channel range of
 * top-k. Fatal checks go through EXPECT_EXIT, which runs the statement in a child process so that
 * the test can carry on.
 */
#include "model/layers/data_selection_layers.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/graph/parameter_store.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/index_range.h"

namespace korvex {
namespace {

using ::testing::ExitedWithCode;

// Each call makes a new store, so no two layers in these tests share parameters.
std::shared_ptr<ParameterStore> Store() {
  return std::make_shared<ParameterStore>();
}

// Sets no kind; the caller does that. The inputs are called in0, in1 and so on, and only their
// number matters because nothing links them to layers.
model::LayerProto Message(const std::string& name, int inputs) {
  model::LayerProto proto;
  proto.set_name(name);
  for (int i = 0; i < inputs; ++i)
    proto.add_input_layers("in" + std::to_string(i));
  return proto;
}

// One row per kind: how to fill the message, the class to build and the
// parameter text expected before the shapes text (or after it, for SLICE).
struct KindCase {
  std::string label;
  int inputs;
  // Selects the kind and sets its fields on a message that already has its name and inputs.
  std::function<void(model::LayerProto&)> fill;
  std::function<std::unique_ptr<Layer>(const model::LayerProto&)> create;
  // A function and not a fixed string, because the shapes text can be asked for only once the
  // layer exists.
  std::function<std::string(const Layer&)> expected_text;
};

// Gives the constructors of different classes one common signature, so that they fit in the
// `create` field.
template <typename LayerClass>
std::unique_ptr<Layer> Make(const model::LayerProto& proto) {
  return std::make_unique<LayerClass>(proto, Store());
}

std::vector<KindCase> KindCases() {
  return {
      {"select", 3,
       [](model::LayerProto& p) {
         // Calling the mutable accessor is enough to select the kind, even when no field of the
         // sub-message is set.
         p.mutable_select();
         p.mutable_output_type()->set_data_type(model::UFIXED_INT8);
       },
       Make<SelectLayer>,
       [](const Layer& l) { return "output_type: 0, " + l.ShapesToString(); }},
      {"slice", 1,
       [](model::LayerProto& p) {
         auto* slice = p.mutable_slice();
         slice->set_mode(model::DIMENSION_MODE_X);
         slice->set_in_start(5);
         slice->set_in_size(3);
       },
       Make<SliceLayer>,
       [](const Layer& l) {
         return l.ShapesToString() + ", mode: 2 in_start: 5, in_size: 3";
       }},
      {"space_to_batch", 1,
       [](model::LayerProto& p) {
         // 1 * 2 is 2, the smallest block product the constructor accepts.
         p.mutable_space_to_batch()->mutable_block_size()->set_y_dim(1);
         p.mutable_space_to_batch()->mutable_block_size()->set_x_dim(2);
       },
       Make<SpaceToBatchLayer>,
       [](const Layer& l) { return l.ShapesToString(); }},
      {"space_to_depth", 1,
       [](model::LayerProto& p) {
         p.mutable_space_to_depth()->set_block_size(2);
       },
       Make<SpaceToDepthLayer>,
       [](const Layer& l) { return "block size 2, " + l.ShapesToString(); }},
      {"top_k", 2,
       [](model::LayerProto& p) {
         // The expected text has no field of its own for k; TopKLayerTest checks it through the
         // output region.
         p.mutable_top_k()->set_z_out_dim(5);
         p.mutable_output_type()->set_data_type(model::SFIXED_INT32);
       },
       Make<TopKLayer>,
       [](const Layer& l) { return "output_type: 2, " + l.ShapesToString(); }},
      {"transpose", 1,
       [](model::LayerProto& p) {
         auto* t = p.mutable_transpose();
         // The text must keep the order in which the entries are added. Z, X, Y and batch print as
         // their enum numbers 1, 2, 3 and 4.
         for (auto d : {model::DIMENSION_Z, model::DIMENSION_X,
                        model::DIMENSION_Y, model::DIMENSION_BATCH}) {
           t->add_permutation(d);
         }
       },
       Make<TransposeLayer>,
       [](const Layer& l) {
         return "permutation: [1, 2, 3, 4], " + l.ShapesToString();
       }},
      {"zero_padding", 1,
       [](model::LayerProto& p) {
         auto* z = p.mutable_zero_padding();
         // This enum is nested in the zero-padding message and is separate from the one used for
         // transposes; its Y prints as 3.
         z->set_padding_dimension(model::ZeroPaddingLayerParameters::Y);
         z->set_pre_padding(1);
         z->set_post_padding(2);
       },
       Make<ZeroPaddingLayer>,
       [](const Layer& l) {
         return "padding_dimension: 3, pre-padding: 1, post-padding: 2, " +
                l.ShapesToString();
       }},
      {"spill", 1,
       [](model::LayerProto& p) {
         p.mutable_spill();
         // A 16-bit type takes 2 bytes, which is the width in the expected text.
         p.mutable_output_type()->set_data_type(model::UFIXED_INT16);
       },
       Make<SpillLayer>,
       [](const Layer& l) {
         return "output_byte_width: 2, " + l.ShapesToString();
       }},
  };
}

TEST(DataSelectionLayersTest, ConstructionAndParameterText) {
  for (const KindCase& c : KindCases()) {
    model::LayerProto proto = Message(c.label, c.inputs);
    c.fill(proto);
    const std::unique_ptr<Layer> layer = c.create(proto);
    EXPECT_EQ(layer->ParametersToString(), c.expected_text(*layer)) << c.label;
    // No graph runs here, so this is the count a layer reports right after construction.
    EXPECT_EQ(layer->mac_count(), 0) << c.label;
  }
}

TEST(DataSelectionLayersTest, WrongKindOrInputCountIsFatal) {
  for (const KindCase& c : KindCases()) {
    if (c.label == "top_k") continue;  // Checks neither.
    model::LayerProto extra_input = Message(c.label, c.inputs + 1);
    // The kind is correct, so the extra input alone has to end the process.
    c.fill(extra_input);
    EXPECT_EXIT(c.create(extra_input), ExitedWithCode(1), "") << c.label;
    model::LayerProto other_kind = Message(c.label, c.inputs);
    // The input count is correct and `fill` is not called, so here the kind is what fails.
    other_kind.mutable_reshape();
    EXPECT_EXIT(c.create(other_kind), ExitedWithCode(1), "") << c.label;
  }
}

TEST(SliceLayerTest, StartOffsetsFollowTheSlicedDimension) {
  struct Case {
    model::DimensionMode mode;
    int y, x, z;
  };
  // The last row takes the default branch of the constructor: in_start is 5, yet no start moves
  // from 0.
  for (const Case& c : {Case{model::DIMENSION_MODE_Y, 5, 0, 0},
                        Case{model::DIMENSION_MODE_X, 0, 5, 0},
                        Case{model::DIMENSION_MODE_Z, 0, 0, 5},
                        Case{model::DIMENSION_MODE_INVALID, 0, 0, 0}}) {
    model::LayerProto proto = Message("slice", 1);
    proto.mutable_slice()->set_mode(c.mode);
    proto.mutable_slice()->set_in_start(5);
    const SliceLayer slice(proto, Store());
    EXPECT_EQ(slice.y_start(), c.y) << c.mode;
    EXPECT_EQ(slice.x_start(), c.x) << c.mode;
    EXPECT_EQ(slice.z_start(), c.z) << c.mode;
  }
}

TEST(SpaceToBatchLayerTest, SingleCellBlockIsFatal) {
  model::LayerProto proto = Message("s2b", 1);
  proto.mutable_space_to_batch()->mutable_block_size()->set_y_dim(1);
  proto.mutable_space_to_batch()->mutable_block_size()->set_x_dim(1);
  EXPECT_EXIT(SpaceToBatchLayer(proto, Store()), ExitedWithCode(1), "");
}

// One input is named here and two in the table row; both work because TopKLayer does not check the
// number.
TEST(TopKLayerTest, OutputChannelsAreSetAtConstruction) {
  model::LayerProto proto = Message("top_k", 1);
  proto.mutable_top_k()->set_z_out_dim(5);
  const TopKLayer top_k(proto, Store());
  EXPECT_EQ(model::RangeSize(top_k.output_region().z), 5);
  EXPECT_EQ(model::RangeFirst(top_k.output_region().z), 0);
  // Batch, y and x are still the placeholder's.
  EXPECT_EQ(model::RangeSize(top_k.output_region().batch), 1);
  // No shape inference has run, so y has no extent yet, while batch already counts 1.
  EXPECT_EQ(model::RangeSize(top_k.output_region().y), 0);

  // A message of another kind reads k = 0: no channels.
  model::LayerProto other = Message("other", 1);
  // With reshape selected, top_k() returns a default message, which is where the 0 comes from.
  other.mutable_reshape();
  EXPECT_EQ(model::RangeSize(TopKLayer(other, Store()).output_region().z), 0);
}

TEST(TransposeLayerTest, PermutationNeedsFourValues) {
  model::LayerProto proto = Message("t", 1);
  proto.mutable_transpose()->add_permutation(model::DIMENSION_Z);
  // Building with one entry succeeds; the count is checked when the text is made.
  const TransposeLayer transpose(proto, Store());
  EXPECT_EXIT(transpose.ParametersToString(), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
