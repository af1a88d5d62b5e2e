// Scalar operation, reshape, reverse and scatter-nd layers.

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/layers/reshape_reverse_scatter_layers.h"
#include "model/layers/scalar_op_layer.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/shapes/shape_inference.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/check.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::FillRegion;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::testing::EndsWith;
using ::testing::ExitedWithCode;
using ::testing::MatchesRegex;

// A 2 x 2 x 4 input. Data types from 3 up get no quantization record; type 0 gets 256 fixed-point
// values, the other types below 3 get 65536.
model::LayerProto Input(const std::string& name, int data_type = 1,
                        int zero_point = 0, double scale = 1.0) {
  model::LayerProto input = MakeInputLayer(name, 2, 2, 4, data_type);
  if (data_type < 3) {
    AddQuantization(input.mutable_output_type(), scale, zero_point,
                    data_type == 0 ? 256 : 65536);
  }
  return input;
}

// A scalar operation named "s" over the named inputs. The operation is a plain integer: 1 to 3 are
// comparisons, 4 is the identity, and 5 to 8 take two operands.
model::LayerProto Scalar(int op, const std::vector<std::string>& inputs,
                         int output_type, std::optional<int> immediate = {}) {
  model::LayerProto layer;
  layer.set_name("s");
  for (const std::string& input : inputs) layer.add_input_layers(input);
  layer.mutable_scalar_op()->set_op(
      static_cast<model::ScalarOpLayerParameters_ScalarOperation>(op));
  // The field is set only when a value is passed, because the layer counts its operands by the
  // presence of the immediate and not by its value.
  if (immediate.has_value())
    layer.mutable_scalar_op()->set_immediate(*immediate);
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(output_type));
  // Scale 1 and zero point 0 meet the comparison check in Prepare; tests that need it to fail
  // change this record afterwards.
  AddQuantization(layer.mutable_output_type(), 1.0, 0,
                  output_type == 0 ? 256 : 65536);
  return layer;
}

TEST(ScalarOpLayerTest, OperandsAndTypes) {
  // No inputs are listed: an identity with an immediate is built from its own one-element source
  // shape, which is why z has size 1 below.
  auto source = GraphOf({Scalar(4, {}, 1, -7)});
  const Layer& identity = source->LayerByName("s");
  EXPECT_EQ(RangeSize(identity.output_region().z), 1);
  EXPECT_THAT(identity.ParametersToString(),
              MatchesRegex("op 4, output_type: 1, .*, imm: -7"));
  EXPECT_TRUE(identity.IsSourceKind());

  // LESS on two 16-bit inputs into an unscaled 8-bit output.
  EXPECT_TRUE(GraphOf({Input("a"), Input("b"), Scalar(3, {"a", "b"}, 0)})
                  ->LayerByName("s")
                  .evaluator()
                  .built());
  // One input may serve as both operands. Its zero point of 3 is accepted because no immediate is
  // involved.
  EXPECT_TRUE(GraphOf({Input("a", 0, 3), Scalar(6, {"a", "a"}, 0)})
                  ->LayerByName("s")
                  .evaluator()
                  .built());
}

TEST(ScalarOpLayerDeathTest, BrokenContracts) {
  // An identity without an immediate needs one input and gets none.
  EXPECT_EXIT(GraphOf({Scalar(4, {}, 1)}), ExitedWithCode(1), "");
  // With an immediate, operation 5 takes one input, so two are refused.
  EXPECT_EXIT(GraphOf({Input("a"), Scalar(5, {"a", "a"}, 1, 2)}),
              ExitedWithCode(1), "");
  model::LayerProto scaled = Scalar(3, {"a", "b"}, 0);
  // Only the output scale is off; the types of this comparison are valid.
  scaled.mutable_output_type()->mutable_quantization(0)->set_scale(0.5);
  EXPECT_EXIT(GraphOf({Input("a"), Input("b"), scaled}), ExitedWithCode(1), "");
  // An arithmetic operation may not turn 8-bit inputs into a 16-bit output.
  EXPECT_EXIT(GraphOf({Input("a", 0), Scalar(8, {"a", "a"}, 1)}),
              ExitedWithCode(1), "");
  // An immediate needs an input zero point of 0, and this one has 3.
  EXPECT_EXIT(GraphOf({Input("a", 0, 3), Scalar(6, {"a"}, 0, 2)}),
              ExitedWithCode(1), "");
  // Type 4 matches between input and output, so it is the integer check that refuses it.
  EXPECT_EXIT(GraphOf({Input("a", 4), Scalar(5, {"a", "a"}, 4)}),
              ExitedWithCode(1), "");
}

// Several checks share exit code 1, so each case here also matches the message, which shows that
// the intended check fired and not an earlier one.
TEST(ScalarOpLayerDeathTest, EachCheckEndsTheProcess) {
  struct Case {
    const char* what;
    std::vector<model::LayerProto> layers;
    const char* fatal;
  };
  // The scale stays 1 and the type stays 0, which leaves the zero point as the sole reason for
  // refusal.
  model::LayerProto shifted = Scalar(2, {"a", "b"}, 0);
  shifted.mutable_output_type()->mutable_quantization(0)->set_zero_point(3);
  // Each case has to get past the checks that run before its own. The bfloat16 case, for example,
  // uses type 3 for the output as well, or the changed-type check would end the process first.
  const Case cases[] = {
      {"16- and 8-bit inputs",
       {Input("a"), Input("b", 0), Scalar(5, {"a", "b"}, 1)},
       "mixes input data types"},
      {"bfloat16 inputs",
       {Input("a", 3), Scalar(5, {"a", "a"}, 3)},
       "needs integer inputs"},
      {"comparison into a zero point of 3",
       {Input("a"), Input("b"), shifted},
       "needs an unscaled 8-bit output"},
      {"comparison into 16 bits",
       {Input("a"), Input("b"), Scalar(1, {"a", "b"}, 1)},
       "needs an unscaled 8-bit output"},
      {"immediate with an input of scale 0.5",
       {Input("a", 0, 0, 0.5), Scalar(6, {"a"}, 0, 2)},
       "combines an immediate with a scaled input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The graph is built inside the death test statement, so the exit happens in the child process
    // and the loop goes on to the next case.
    EXPECT_EXIT(GraphOf(c.layers), ExitedWithCode(1), c.fatal);
  }
}

// A reshape of the layer "in" with batch 1. An extent of -1 asks shape inference to work it out
// from the element count.
model::LayerProto Reshape(int y, int x, int z) {
  model::LayerProto layer;
  layer.set_name("r");
  layer.add_input_layers("in");
  model::ReshapeLayerParameters* p = layer.mutable_reshape();
  p->set_batch_out_dim(1);
  p->set_y_out_dim(y);
  p->set_x_out_dim(x);
  p->set_z_out_dim(z);
  return layer;
}

TEST(ReshapeLayerTest, InfersTheMissingExtent) {
  // 1 x 4 x 4 x 8 = 128 elements.
  const std::vector<model::Region> input = {model::DenseRegion(1, 4, 4, 8)};
  // The missing y is 128 / (2 x 16) = 4.
  const absl::StatusOr<model::Region> inferred =
      model::InferOutputShape(Reshape(-1, 2, 16), input);
  ASSERT_TRUE(inferred.ok());
  EXPECT_EQ(RangeSize(inferred->y), 4);
  EXPECT_EQ(RangeSize(inferred->x), 2);
  EXPECT_EQ(RangeSize(inferred->z), 16);
  // Only valid elements count: 4 of 5 rows hold data, 128 elements, so x
  // is 128 / (4 x 16); the padding row is carried over.
  model::Region padded = model::DenseRegion(1, 5, 4, 8);
  // The dense five-row range is replaced by rows 0 to 3 as valid data and row 4 as padding.
  padded.y = model::IndexRange();
  model::RangeAppend(&padded.y, false, 4);
  model::RangeAppend(&padded.y, true, 1);
  const absl::StatusOr<model::Region> from_padded =
      model::InferOutputShape(Reshape(4, -1, 16), {padded});
  ASSERT_TRUE(from_padded.ok()) << from_padded.status();
  EXPECT_EQ(model::RegionToString(*from_padded),
            "{v[0:0]}{v[0:3]p[4:4]}{v[0:1]}{v[0:15]}");
  // 128 is not divisible by 3 x 16 = 48.
  EXPECT_EXIT(
      {
        if (!model::InferOutputShape(Reshape(-1, 3, 16), input).ok()) {
          // A returned error is turned into an exit with code 1, so the test accepts a refusal by
          // status as well as one that ends the process itself.
          Fatal("refused");
        }
      },
      ExitedWithCode(1), "");

  // The same inference has to hold when the shape comes from a connected input layer in the graph.
  auto graph = GraphOf({MakeInputLayer("in", 4, 4, 8), Reshape(-1, 2, 16)});
  EXPECT_EQ(RangeSize(graph->LayerByName("r").output_region().y), 4);
  EXPECT_EQ(graph->LayerByName("r").ParametersToString(),
            graph->LayerByName("r").ShapesToString());
  model::LayerProto two_inputs = Reshape(-1, 2, 16);
  // Repeating a valid input name leaves the input count as the thing that is wrong.
  two_inputs.add_input_layers("in");
  EXPECT_EXIT(GraphOf({MakeInputLayer("in", 4, 4, 8), two_inputs}),
              ExitedWithCode(1), "");
}

TEST(ReverseLayerTest, ParameterText) {
  model::LayerProto reverse;
  reverse.set_name("rev");
  reverse.add_input_layers("in");
  // The list is out of order and names y twice. The positions form a sorted set, so y (1) comes
  // before z (3) and is printed once, giving "yz".
  for (auto dimension :
       {model::DIMENSION_Z, model::DIMENSION_Y, model::DIMENSION_Y}) {
    reverse.mutable_reverse()->add_dimensions(dimension);
  }
  FillRegion(reverse.mutable_reverse()->mutable_padded_shape(), 1, 2, 2, 4);
  auto graph = GraphOf({MakeInputLayer("in", 2, 2, 4), reverse});
  EXPECT_THAT(graph->LayerByName("rev").ParametersToString(),
              MatchesRegex("reverse: yz padded_shape: .+"));
  reverse.mutable_reverse()->clear_dimensions();
  // Without dimensions the letters are empty, which leaves two adjacent spaces in the text.
  auto none = GraphOf({MakeInputLayer("in", 2, 2, 4), reverse});
  EXPECT_THAT(none->LayerByName("rev").ParametersToString(),
              MatchesRegex("reverse:  padded_shape: .+"));
}

// A scatter into a fixed 1 x 4 x 4 x 2 output, with the indices as input 0 and the updates as
// input 1.
model::LayerProto Scatter(int output_type) {
  model::LayerProto layer;
  layer.set_name("scatter");
  layer.add_input_layers("indices");
  layer.add_input_layers("updates");
  model::ScatterNdLayerParameters* p = layer.mutable_scatter_nd();
  p->set_batch_out_dim(1);
  p->set_y_out_dim(4);
  p->set_x_out_dim(4);
  p->set_z_out_dim(2);
  // Choosing "none" still sets the activation message; leaving it unset is refused, as the last
  // case of the scatter test shows.
  p->mutable_flexible_activation_function()->mutable_none();
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(output_type));
  if (output_type < 3) AddQuantization(layer.mutable_output_type(), 0.5, 0);
  return layer;
}

// Builds the scatter with 1 x 7 updates of depth 2 at scale 0.25. The index rows and depth vary so
// that tests can break one shape rule at a time.
std::unique_ptr<LayerGraph> BuildScatter(const model::LayerProto& scatter,
                                         int index_type, int index_depth,
                                         int update_type, int index_rows = 1) {
  model::LayerProto indices =
      MakeInputLayer("indices", index_rows, 7, index_depth, index_type);
  model::LayerProto updates = MakeInputLayer("updates", 1, 7, 2, update_type);
  if (update_type < 3) AddQuantization(updates.mutable_output_type(), 0.25, 0);
  return GraphOf({indices, updates, scatter});
}

TEST(ScatterNdLayerTest, ShapeChecksAndOutputStage) {
  // The valid baseline: 8-bit updates and output, with indices of type 2 and depth 2. The refused
  // cases below each depart from it in one respect.
  auto graph = BuildScatter(Scatter(0), 2, 2, 0);
  const Layer& scatter = graph->LayerByName("scatter");
  EXPECT_EQ(RangeSize(scatter.output_region().y), 4);
  EXPECT_EQ(RangeSize(scatter.output_region().z), 2);
  const LayerEvaluator& stage = scatter.evaluator();
  EXPECT_EQ(stage.index(), 0);
  // Update scale / output scale.
  EXPECT_THAT(stage.rescale().multipliers_a, ::testing::ElementsAre(0.5f));
  // With type 4 for both updates and output, the evaluator holds a different alternative than the
  // 8-bit case.
  EXPECT_EQ(BuildScatter(Scatter(4), 2, 2, 4)
                ->LayerByName("scatter")
                .evaluator()
                .index(),
            16);
  // Indices of type 0, which is 8-bit, are refused.
  EXPECT_EXIT(BuildScatter(Scatter(0), 0, 2, 0), ExitedWithCode(1), "");
  // Updates of another type than the output.
  EXPECT_EXIT(BuildScatter(Scatter(0), 2, 2, 1), ExitedWithCode(1),
              "updates and output differ in type");
  // Indices of 2 x 7 positions: batch alone is 1.
  EXPECT_EXIT(BuildScatter(Scatter(0), 2, 2, 0, /*index_rows=*/2),
              ExitedWithCode(1), "");
  // An index depth above 4.
  EXPECT_EXIT(BuildScatter(Scatter(0), 2, 5, 0), ExitedWithCode(1), "");
  model::LayerProto no_activation = Scatter(0);
  // The output shape and types stay valid, so the missing activation is what ends the build.
  no_activation.mutable_scatter_nd()->clear_flexible_activation_function();
  EXPECT_EXIT(BuildScatter(no_activation, 2, 2, 0), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
