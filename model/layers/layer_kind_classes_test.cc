// Every kind with a class of its own: the factory creates it, it checks
// its input count at construction and prints its parameters.

#include "model/layers/layer_kind_classes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_factory.h"
#include "model/graph/layer_graph.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::testing::ExitedWithCode;
using ::testing::MatchesRegex;
using Proto = model::LayerProto;

// One row of the table that the parameter-text and input-count tests walk through. `names` needs
// at least inputs + 1 entries for a kind whose count is checked, because the refusal test asks for
// one input too many: a three-input kind uses all four default names, and gather, with two inputs,
// lists three.
struct KindCase {
  LayerType kind;
  int inputs;  // Exactly this many; one more (or fewer) is refused.
  // Sets the kind's own parameters and, with them, the kind itself: LayerOf adds nothing else that
  // tells one kind from another.
  std::function<void(Proto*)> fill;
  // MatchesRegex compares the whole text, so a pattern has to account for the start and the end;
  // `.*` covers the parts a row leaves open. Brackets and parentheses that stand for themselves
  // are escaped.
  const char* text;  // The parameter text, as a regular expression.
  // The inputs, from "a", "b", "c" (1x4x4x8), "i" (1x1x1x4) and "n"
  // (1x1x1x4 of 32-bit integers).
  std::vector<std::string> names = {"a", "b", "c", "a"};
};

// A 1x1 window moved by single steps keeps the 4x4 plane of the inputs, so the rows that use it
// need no thought about padding or output size.
void Window(Proto* layer) {
  layer->set_kernel_y_dim(1);
  layer->set_kernel_x_dim(1);
  layer->set_y_stride(1);
  layer->set_x_stride(1);
}

// Where a row has nothing to set, it still calls the mutable_ accessor, because that call alone
// marks the protobuf submessage as present and so selects the kind. Enumerators show up in the
// expected texts as their numbers, so renumbering one in the proto breaks the row that prints it.
std::vector<KindCase> Cases() {
  return {
      {k::kConvolution, 1,
       [](Proto* l) {
         Window(l);
         l->mutable_convolution()->set_z_out_dim(8);
         l->mutable_convolution()
             ->mutable_flexible_activation_function()
             ->mutable_none();
       },
       "parameter_type: 0, in: .* out: .*, kernel_y_dim: 1, kernel_x_dim: 1, "
       "y_stride: 1, x_stride: 1, y_dilation_rate: 1, x_dilation_rate: 1, "
       "padding: 1, Padding: .*, flexible_activation_function: None"},
      {k::kDepthwiseConvolution, 1,
       [](Proto* l) {
         Window(l);
         l->mutable_depthwise_convolution()->set_depth_multiplier(1);
         l->mutable_depthwise_convolution()
             ->mutable_flexible_activation_function()
             ->mutable_none();
       },
       "parameter_type: 0, depth_multiplier: 1, in: .*, kernel_y_dim: 1, "
       "kernel_x_dim: 1, y_stride: 1, x_stride: 1, y_dilation: 1, "
       "x_dilation: 1, padding: 1, flexible_activation_function: None"},
      {k::kFullyConnected, 1,
       [](Proto* l) {
         l->mutable_fully_connected()->set_z_out_dim(8);
         // The two sub-parameters show a filled and a default entry: the first prints as 1[0:4],
         // from its kind, offset 0 and size 4, and the second, left untouched, as 0[0:0].
         auto* sub = l->mutable_fully_connected()->add_sub_parameters();
         sub->set_kind(model::INPUT_TO_CELL);
         sub->set_z_out_offset(0);
         sub->set_z_out_size(4);
         l->mutable_fully_connected()->add_sub_parameters();
       },
       "output_type: 0, parameter_type: 0, in: .*, 1\\[0:4\\], 0\\[0:0\\]"},
      {k::kPooling, 1,
       [](Proto* l) {
         Window(l);
         l->mutable_pooling()->set_mode(model::PoolingLayerParameters::MAX);
       },
       "mode: 1, in: .*, kernel_y_dim: 1, kernel_x_dim: 1, y_stride: 1, "
       "x_stride: 1, padding: 1, Padding: .*"},
      {k::kReduction, 1,
       [](Proto* l) {
         l->mutable_reduction()->set_op(model::ReductionLayerParameters::SUM);
         l->mutable_reduction()->add_dimensions(
             model::ReductionLayerParameters::Z);
       },
       "op: 2 reduce: z in: .*"},
      {k::kRanking, 2,
       [](Proto* l) { l->mutable_ranking()->set_op(model::RANKING_OP_1); },
       "op: 1 in: .*"},
      {k::kConcatenation, 3,
       [](Proto* l) {
         l->mutable_concatenation()->set_mode(
             model::ConcatenationLayerParameters::Z);
       },
       "mode: 1, in: .*"},
      {k::kClassifier, 1, [](Proto* l) { l->mutable_classifier(); },
       "op: 1, output_type: 0, beta: 0.000000, in: .*"},
      {k::kBroadcast, 1, [](Proto* l) { l->mutable_broadcast(); }, "in: .*"},
      {k::kDepthToSpace, 1,
       [](Proto* l) { l->mutable_depth_to_space()->set_block_size(2); },
       "in: .*"},
      {k::kDistance, 2, [](Proto* l) { l->mutable_distance(); },
       "distance measure: 0 in: .*"},
      {k::kDynamicSlice, 2,
       [](Proto* l) {
         // Depth prints as mode 1 here; the rows below print x as 2 and y as 3. The slice of 2
         // fits within the input's depth of 8.
         l->mutable_dynamic_slice()->set_mode(model::DIMENSION_MODE_Z);
         l->mutable_dynamic_slice()->set_slice_size(2);
       },
       "in: .*, mode: 1 slice_size: 2, read_location: 0"},
      {k::kDynamicUpdateSlice, 3,
       [](Proto* l) {
         l->mutable_dynamic_update_slice()->set_mode(model::DIMENSION_MODE_Y);
       },
       "in: .*, mode: 3, write_location: 0"},
      {k::kFetch, 1, [](Proto* l) { l->mutable_fetch(); }, "in: .*"},
      {k::kGather,
       2,
       [](Proto* l) { l->mutable_gather(); },
       "in: .*",
       {"n", "a", "a"}},
      {k::kIdentity, 1, [](Proto* l) { l->mutable_identity(); }, "in: .*"},
      {k::kReshape, 1,
       [](Proto* l) {
         auto* p = l->mutable_reshape();
         p->set_batch_out_dim(1);
         p->set_y_out_dim(4);
         p->set_x_out_dim(4);
         p->set_z_out_dim(-1);
       },
       "in: .*"},
      {k::kRescaling, 1,
       [](Proto* l) {
         // With neither biases nor scales set, both counts in the text are 0.
         l->mutable_rescaling()->mutable_activation_function()->mutable_none();
       },
       "in: .*, #biases: 0, preprocessing_function: 0, #per-z-out-scales: 0, "
       "flexible_activation_function: None"},
      {k::kOutput, 1,
       [](Proto* l) {
         // The region has the full 1x4x4x8 extents of input "a".
         testing::FillRegion(l->mutable_output()->mutable_output_region(), 1, 4,
                             4, 8);
       },
       "in: .*"},
      {k::kMatrixMultiply, 2,
       [](Proto* l) { l->mutable_matrix_multiply()->set_transpose_rhs(true); },
       "output_type: 0, in: .*"},
      {k::kImageInterpolation, 1,
       [](Proto* l) {
         l->mutable_image_interpolation()->set_mode(
             model::ImageInterpolationLayerParameters::LINEAR);
       },
       "mode: 1, stride_mode: 0, data_type: 0, in: .*"},
      {k::kIndexedSlice, 1,
       [](Proto* l) {
         // Taking 4 entries along y covers all 4 rows of the input, so each output extent in the
         // text equals its input extent.
         l->mutable_indexed_slice()->set_mode(model::DIMENSION_MODE_Y);
         l->mutable_indexed_slice()->set_in_size(4);
       },
       "mode: 3, batch_in_dim: 1, batch_out_dim: 1, y_in_dim: 4, y_out_dim: "
       "4, x_in_dim: 4, x_out_dim: 4, z_in_dim: 8, z_out_dim: 8"},
      {k::kInterDieOutput, 1, [](Proto* l) { l->mutable_inter_die_output(); },
       "in: .*"},
      {k::kSelect, 3, [](Proto* l) { l->mutable_select(); },
       "output_type: 0, in: .*"},
      {k::kSlice, 1,
       [](Proto* l) {
         // Starting at 1 and taking 2 of the 4 columns keeps columns 1 and 2, so the output shape,
         // printed as batch, y, x, z, is [1][4][2][8].
         l->mutable_slice()->set_mode(model::DIMENSION_MODE_X);
         l->mutable_slice()->set_in_start(1);
         l->mutable_slice()->set_in_size(2);
       },
       "in: .* out: \\[1\\]\\[4\\]\\[2\\]\\[8\\], mode: 2 in_start: "
       "1, in_size: 2"},
      {k::kSpaceToBatch, 1,
       [](Proto* l) {
         // The 2x2 block divides the 4x4 plane evenly.
         l->mutable_space_to_batch()->mutable_block_size()->set_y_dim(2);
         l->mutable_space_to_batch()->mutable_block_size()->set_x_dim(2);
       },
       "in: .*"},
      {k::kSpaceToDepth, 1,
       [](Proto* l) { l->mutable_space_to_depth()->set_block_size(2); },
       "block size 2, in: .*"},
      {k::kTopK,
       1,
       [](Proto* l) { l->mutable_top_k()->set_z_out_dim(2); },
       "output_type: 0, in: .*",
       {"i", "i"}},
      {k::kTranspose, 1,
       [](Proto* l) {
         // The text lists the dimensions in the order they are added: batch 4, x 2, y 3, z 1.
         // Swapping x and y leaves the shape unchanged because both extents are 4.
         for (auto d : {model::DIMENSION_BATCH, model::DIMENSION_X,
                        model::DIMENSION_Y, model::DIMENSION_Z}) {
           l->mutable_transpose()->add_permutation(d);
         }
       },
       "permutation: \\[4, 2, 3, 1\\], in: .*"},
      {k::kZeroPadding, 1,
       [](Proto* l) {
         l->mutable_zero_padding()->set_padding_dimension(
             model::ZeroPaddingLayerParameters::Z);
         // Different amounts before and after make a mix-up of the two visible in the text.
         l->mutable_zero_padding()->set_pre_padding(1);
         l->mutable_zero_padding()->set_post_padding(3);
       },
       "padding_dimension: 1, pre-padding: 1, post-padding: 3, in: .*"},
      {k::kSpill, 1, [](Proto* l) { l->mutable_spill(); },
       "output_byte_width: 1, in: .*"},
      {k::kTensorMovement, 1,
       [](Proto* l) {
         l->mutable_tensor_movement()->add_transforms()->mutable_identity();
       },
       "in: .* ops:identity"},
      {k::kVector, 2,
       [](Proto* l) {
         l->mutable_vector()->set_op(model::VectorLayerParameters::MAXIMUM);
         l->mutable_vector()
             ->mutable_flexible_activation_function()
             ->mutable_none();
       },
       "op 5, output_type: 0, in: .*"},
      {k::kTransposedConvolution, 1,
       [](Proto* l) {
         // With SAME padding and stride 2, the 4x4 input grows to 4 * 2 = 8 in each direction. A
         // kernel of 3 would reach (4 - 1) * 2 + 3 = 9, one more than that, which is why the
         // printed paddings are uneven: 2 on one side and 1 on the other.
         l->set_kernel_y_dim(3);
         l->set_kernel_x_dim(3);
         l->set_y_stride(2);
         l->set_x_stride(2);
         auto* parameters = l->mutable_transposed_convolution();
         parameters->set_y_out_dim(8);
         parameters->set_x_out_dim(8);
         parameters->set_z_out_dim(4);
         parameters->mutable_window()->set_padding(model::SAME);
         parameters->mutable_flexible_activation_function()->mutable_none();
       },
       "in: .*, kernel_y_dim: 3, kernel_x_dim: 3, y_stride: 2, x_stride: 2, "
       "padding: 2, Padding: Y\\(2, 1\\), X\\(2, 1\\), Kernel: Y\\(2, 0\\), "
       "X\\(2, 0\\), flexible_activation_function: None"},
      {k::kSfc,
       1,
       [](Proto* l) { l->mutable_sfc()->set_z_out_dim(4); },
       "output_type: 0, parameter_type: 0, in: .*",
       {"i", "i"}},
  };
}

// Makes layer "l" for a row with a chosen number of inputs, which may differ from c.inputs so that
// the refusal test can ask for a wrong count. `inputs` must not exceed the size of c.names, as the
// index is not checked. The output's data type is not set here, so rows that print it expect 0.
Proto LayerOf(const KindCase& c, int inputs) {
  Proto layer;
  layer.set_name("l");
  for (int i = 0; i < inputs; ++i) layer.add_input_layers(c.names[i]);
  c.fill(&layer);
  AddQuantization(layer.mutable_output_type(), 1.0, 0);
  return layer;
}

TEST(LayerKindClassesTest, ParameterTextOfEveryKind) {
  for (const KindCase& c : Cases()) {
    ModelBuilder builder;
    // All five inputs go into each graph, whether or not the row uses them, so that a row can name
    // whichever it needs. "i" and "n" share the 1x1x4 shape and differ in data type: 0 for "i", 2
    // for "n".
    for (const char* name : {"a", "b", "c", "i", "n"}) {
      const bool index = name[0] == 'i' || name[0] == 'n';
      Proto input = index
                        ? MakeInputLayer(name, 1, 1, 4, name[0] == 'n' ? 2 : 0)
                        : MakeInputLayer(name, 4, 4, 8);
      AddQuantization(input.mutable_output_type(), 1.0, 0);
      builder.AddLayer(input);
    }
    builder.AddLayer(LayerOf(c, c.inputs));
    auto graph = BuildLayerGraph(builder);
    const Layer& layer = graph->LayerByName("l");
    // Confirms that the row's fill function selected the kind it is listed under.
    EXPECT_EQ(layer.kind(), c.kind);
    EXPECT_THAT(layer.ParametersToString(), MatchesRegex(c.text))
        << LayerTypeToString(c.kind);
    // An evaluator without a record also counts as built, so this shows that an output stage was
    // set, not that its constants are complete.
    EXPECT_TRUE(layer.evaluator().built()) << LayerTypeToString(c.kind);
  }
}

// Calls the creators directly, without a graph, so the refusal has to come from construction and
// the input names need not belong to existing layers.
TEST(LayerKindClassesDeathTest, WrongInputCountsAreRefused) {
  auto store = std::make_shared<ParameterStore>();
  for (const KindCase& c : Cases()) {
    const LayerCreator create = GetLayerCreator(c.kind);
    // Stops here if the factory has no creator for the kind, since calling an empty one in the
    // child process would be mistaken for a different failure.
    ASSERT_NE(create, nullptr);
    // Broadcast, concatenation and top-k take any number of inputs.
    if (c.kind == k::kBroadcast || c.kind == k::kConcatenation ||
        c.kind == k::kTopK) {
      continue;
    }
    // EXPECT_EXIT runs the call in a child process, so the loop goes on after a fatal error. The
    // child must exit with status 1, and the empty pattern accepts whatever message it prints. For
    // a one-input kind, the second check passes no inputs at all.
    EXPECT_EXIT(create(LayerOf(c, c.inputs + 1), store), ExitedWithCode(1), "")
        << LayerTypeToString(c.kind);
    EXPECT_EXIT(create(LayerOf(c, c.inputs - 1), store), ExitedWithCode(1), "")
        << LayerTypeToString(c.kind);
  }
}

TEST(LayerKindClassesDeathTest, DynamicSlicesNeedADimension) {
  auto store = std::make_shared<ParameterStore>();
  for (const KindCase& c : Cases()) {
    if (c.kind != k::kDynamicSlice && c.kind != k::kDynamicUpdateSlice) {
      continue;
    }
    Proto layer = LayerOf(c, c.inputs);
    if (c.kind == k::kDynamicSlice) {
      // Clearing the mode leaves the submessage present, so the kind stays the same, and the input
      // count is right. The missing dimension is thus the one thing left to refuse, which the
      // expected message confirms.
      layer.mutable_dynamic_slice()->clear_mode();
    } else {
      layer.mutable_dynamic_update_slice()->clear_mode();
    }
    EXPECT_EXIT(GetLayerCreator(c.kind)(layer, store), ExitedWithCode(1),
                "slices along no dimension")
        << LayerTypeToString(c.kind);
  }
}

TEST(LayerKindClassesDeathTest, AClassRefusesAnotherKind) {
  auto store = std::make_shared<ParameterStore>();
  Proto reshape;
  reshape.set_name("r");
  reshape.add_input_layers("a");
  reshape.mutable_reshape();
  // These kinds take one input in the table above, just as the reshape proto has, so an
  // input-count check cannot be what refuses it; the mismatch of kinds must.
  for (LayerType kind : {k::kPooling, k::kReduction, k::kRescaling,
                         k::kConvolution, k::kOutput}) {
    EXPECT_EXIT(GetLayerCreator(kind)(reshape, store), ExitedWithCode(1), "")
        << LayerTypeToString(kind);
  }
}

}  // namespace
}  // namespace korvex
