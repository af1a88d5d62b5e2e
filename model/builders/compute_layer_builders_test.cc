/*
 * Checks the layer builders by the messages they return. The two table tests build their layers
 * while the table is initialised, send each one through Reparse and run a check lambda on the
 * parsed copy, first for field presence and then for exact values. Smaller tests read a builder's
 * result directly to cover activation choice, accepted edge arguments and the negative-scale
 * helper. The death test works the other way round: it stores lambdas that break a rule and
 * expects each to end the process. Small helpers supply the tensor types and the hand-made
 * activation functions that the cases need.
 */
#include "model/builders/compute_layer_builders.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/builders/tensor_type_builders.h"
#include "model/schema/layer_model.pb.h"
#include "model/testing/reparse.h"

namespace korvex::model {
namespace {

using ::korvex::testing::Reparse;
using ::testing::ExitedWithCode;

// The object is created on first use and never deleted, so the reference stays valid until the
// process ends and no destructor runs at exit. Zero point 0 and scale 1.0 matter: the cases that
// pass an immediate rely on them, and the death test shows that scale 0.5 or zero point 3 is
// rejected.
const TensorTypeProto& Uint8() {
  static const TensorTypeProto* const type =
      new TensorTypeProto(MakeTensorTypeForDataType(UFIXED_INT8, 0, 1.0));
  return *type;
}

// Sets the data type and nothing else, so the result has no quantization entry. The death test
// depends on that gap for its case of an immediate without an entry; filling one in here would
// change what that case exercises.
TensorTypeProto OfType(int data_type) {
  TensorTypeProto type;
  type.set_data_type(static_cast<DataType>(data_type));
  return type;
}

// Assembles the message by hand instead of calling MakePredicatedScaleFunction, which ends the
// process when the scales are empty. That lets tests form pairs a builder must judge for itself,
// such as LT_ZERO with no scales or NO_PREDICATION with one.
FlexibleActivationFunctionProto WithPredicatedScale(ScalePredicate predicate,
                                                    std::vector<float> scales) {
  FlexibleActivationFunctionProto function;
  // Called only for its side effect: it marks the empty none message as present. It can stand
  // beside predicated_scale in one function, as the NegativeScaleActivation test also shows.
  function.mutable_none();
  PredicatedScaleFunctionProto* scale = function.mutable_predicated_scale();
  scale->set_scale_pred(predicate);
  for (float s : scales) scale->add_per_z_out_scales(s);
  return function;
}

// Every builder sets the fields it names explicitly, so even zero values
// and defaults are present after a round trip.
TEST(ComputeLayerBuildersTest, NamedFieldsArePresentAfterARoundTrip) {
  // The layer is held by value, so every builder in the table runs during initialisation. A
  // builder rule broken there ends the process before the first check lambda is called.
  struct Case {
    const char* what;
    LayerProto layer;
    std::function<void(const LayerProto&)> check;
  };
  const Case cases[] = {
      {"rescaling",
       MakeRescalingLayerForActivationKind("r", {0.5f, 2.0f}, Uint8(), RELU,
                                           "in"),
       [](const LayerProto& l) {
         const RescalingLayerParameters& p = l.rescaling();
         // The has_ accessors tell a field that was written with its default value from one that
         // was never written; comparing values cannot, because the getter returns the default in
         // both cases.
         EXPECT_TRUE(p.has_preprocessing_function());
         EXPECT_TRUE(p.has_per_z_out_scales_padding());
         EXPECT_EQ(p.output_activation_per_z_out_scales_size(), 2);
         // RELU is stored as a clamp inside the rescaling parameters, recorded by function name,
         // and the layer-level actv_function is expected to stay absent.
         EXPECT_EQ(p.activation_function().clamp().function_name(), "RELU");
         EXPECT_FALSE(l.has_actv_function());
       }},
      {"convolution",
       MakeConvolutionLayerDefault("c", Uint8(), Uint8(), RELU6, SAME, 16,
                                   {3, 3, 2, 1}, "in"),
       [](const LayerProto& l) {
         const ConvolutionLayerParameters& p = l.convolution();
         EXPECT_EQ(p.z_out_dim(), 16);
         EXPECT_TRUE(p.has_cell_operation());
         EXPECT_EQ(p.window().padding(), SAME);
         // This builder takes no dilation argument, yet both rates must be present in the window,
         // so it has to write them itself.
         EXPECT_TRUE(p.window().has_y_dilation_rate());
         EXPECT_TRUE(p.window().has_x_dilation_rate());
         // RELU6 turns into a clamp whose upper bound is 6, so the activation can be recognised
         // here by its limit.
         EXPECT_EQ(p.flexible_activation_function().clamp().clamp_max(), 6.0f);
         // The braces hold kernel y, kernel x, stride y and stride x in that order, so {3, 3, 2,
         // 1} gives a y stride of 2 and an x stride of 1.
         EXPECT_EQ(l.kernel_y_dim(), 3);
         EXPECT_TRUE(l.has_x_stride());
         EXPECT_EQ(l.y_stride(), 2);
         EXPECT_TRUE(l.has_parameter_type());
         EXPECT_FALSE(l.has_actv_function());
       }},
      {"convolution with explicit padding",
       [] {
         // The lambda is called on the spot, which lets the padding message be filled in within
         // the table's initialiser. The values 1 and 2 differ so that a swap of the two sides
         // would show.
         Padding2dProto padding;
         padding.set_y_before(1);
         padding.set_x_after(2);
         return MakeConvolutionLayerWithPaddingExplicitDefault(
             "c", Uint8(), Uint8(), NONE, padding, 8, {3, 3, 1, 1}, {2, 2},
             "in");
       }(),
       [](const LayerProto& l) {
         const WindowProto& window = l.convolution().window();
         // Giving explicit padding makes the builder choose CUSTOM as the padding kind; the caller
         // passes no kind.
         EXPECT_EQ(window.padding(), CUSTOM);
         EXPECT_EQ(window.custom_padding().y_before(), 1);
         EXPECT_EQ(window.custom_padding().x_after(), 2);
         EXPECT_EQ(window.y_dilation_rate(), 2);
         // NONE is recorded by selecting the none message, not by leaving the activation function
         // empty.
         EXPECT_TRUE(l.convolution().flexible_activation_function().has_none());
       }},
      {"depthwise convolution",
       MakeDepthwiseConvolutionLayerDefault("d", Uint8(), Uint8(), NONE, VALID,
                                            {3, 3, 1, 1}, 2, "in"),
       [](const LayerProto& l) {
         const DepthwiseConvolutionLayerParameters& p =
             l.depthwise_convolution();
         EXPECT_EQ(p.depth_multiplier(), 2);
         EXPECT_TRUE(p.has_cell_operation());
         EXPECT_TRUE(p.window().has_padding());
         EXPECT_TRUE(p.has_flexible_activation_function());
       }},
      {"transposed convolution",
       MakeTransposedConvolutionLayerDefault("t", Uint8(), Uint8(), NONE, SAME,
                                             8, 6, 4, {3, 3, 2, 2}, "in"),
       [](const LayerProto& l) {
         const TransposedConvolutionLayerParameters& p =
             l.transposed_convolution();
         // The three numbers after SAME arrive as y, x and z: 8, 6 and 4.
         EXPECT_EQ(p.y_out_dim(), 8);
         EXPECT_EQ(p.x_out_dim(), 6);
         EXPECT_EQ(p.z_out_dim(), 4);
         EXPECT_TRUE(p.has_cell_operation());
         EXPECT_TRUE(p.window().has_padding());
         // Unlike the convolution window, this one must leave the dilation rate unset.
         EXPECT_FALSE(p.window().has_y_dilation_rate());
       }},
      {"fully connected",
       MakeFullyConnectedLayerDefault("f", Uint8(), Uint8(), NONE, 0, "in"),
       [](const LayerProto& l) {
         // This kind keeps its activation in the layer-level field, and it must be present even
         // for NONE. The output depth passed is 0, which is why z_out_dim is tested for presence
         // as well.
         EXPECT_TRUE(l.has_actv_function());
         EXPECT_TRUE(l.fully_connected().has_z_out_dim());
         EXPECT_TRUE(l.fully_connected().has_cell_operation());
       }},
      {"sfc", MakeSfcLayerDefault("s", Uint8(), Uint8(), RELU, 10, "in"),
       [](const LayerProto& l) {
         EXPECT_EQ(l.actv_function(), RELU);
         EXPECT_EQ(l.sfc().z_out_dim(), 10);
         EXPECT_TRUE(l.sfc().has_cell_operation());
       }},
      {"pooling",
       MakePoolingLayerForMode("p", Uint8(), PoolingLayerParameters::MAX, VALID,
                               {2, 2, 2, 2}, "in"),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.has_actv_function());
         EXPECT_EQ(l.actv_function(), NONE);
         EXPECT_TRUE(l.pooling().has_mode());
         EXPECT_TRUE(l.pooling().window().has_padding());
       }},
      {"biased normalization",
       MakeBiasedNormalizationLayer("n", Uint8(), "in", 0.0f),
       [](const LayerProto& l) {
         // The activation is not an argument of this builder; it writes RECIPROCAL_SQRT on its
         // own.
         EXPECT_EQ(l.actv_function(), RECIPROCAL_SQRT);
         EXPECT_TRUE(l.normalization()
                         .normalization_type()
                         .biased_normalization()
                         .has_alpha());
       }},
      {"l2 normalization", MakeL2NormalizationLayer("n", Uint8(), "in"),
       [](const LayerProto& l) {
         const NormalizationTypeProto& type =
             l.normalization().normalization_type();
         EXPECT_TRUE(type.has_l2_normalization());
         // The builder takes no epsilon, and the field has to remain absent instead of being
         // filled with a default.
         EXPECT_FALSE(type.l2_normalization().has_epsilon());
       }},
      {"layer normalization",
       MakeLayerNormalizationLayer("n", Uint8(), 4.0f, "in"),
       [](const LayerProto& l) {
         const LayerNormalizationParameters& p =
             l.normalization().normalization_type().layer_normalization();
         EXPECT_FALSE(p.has_epsilon());
         EXPECT_EQ(p.stddev_inv_max(), 4.0f);
       }},
      {"vector",
       MakeVectorLayerForActivationKind(
           "v", Uint8(), VectorLayerParameters::ADD, NONE, {"a", "b"}),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.vector().has_op());
         EXPECT_TRUE(l.vector().flexible_activation_function().has_none());
         // ASSERT leaves the lambda when the count is wrong, so input_layers(1) is not read out of
         // range. It returns from the lambda only, and the loop goes on to the next case.
         ASSERT_EQ(l.input_layers_size(), 2);
         EXPECT_EQ(l.input_layers(1), "b");
       }},
      {"scalar op with immediate",
       MakeScalarOpLayer("s", Uint8(), ScalarOpLayerParameters::IDENTITY, 0,
                         {}),
       [](const LayerProto& l) {
         // An immediate of 0 is an engaged optional and must be stored, unlike std::nullopt. The
         // empty input list is accepted too and yields a layer with no inputs.
         EXPECT_TRUE(l.scalar_op().has_immediate());
         EXPECT_EQ(l.scalar_op().op(), ScalarOpLayerParameters::IDENTITY);
         EXPECT_EQ(l.input_layers_size(), 0);
       }},
      {"classifier", MakeClassifierLayer("c", Uint8(), SOFTMAX, "in", 0.0f),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.classifier().has_op());
         EXPECT_TRUE(l.classifier().has_beta());
       }},
      {"reduction",
       MakeReductionLayer(
           "r", Uint8(), ReductionLayerParameters::MEAN, NONE,
           {ReductionLayerParameters::Y, ReductionLayerParameters::Z}, "in"),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.has_actv_function());
         ASSERT_EQ(l.reduction().dimensions_size(), 2);
         // The dimensions were passed as Y then Z but read back as Z then Y, so the stored order
         // is not the argument order. The broadcast case, which passes Z then Y, also finds Z
         // first.
         EXPECT_EQ(l.reduction().dimensions(0), ReductionLayerParameters::Z);
         EXPECT_EQ(l.reduction().dimensions(1), ReductionLayerParameters::Y);
       }},
      {"broadcast",
       MakeBroadcastLayerUnitBatch("b", {DIMENSION_Z, DIMENSION_Y}, 0, 0, 8,
                                   "in"),
       [](const LayerProto& l) {
         const BroadcastLayerParameters& p = l.broadcast();
         // The unit-batch form has no batch argument and stores 1. The extents 0, 0 and 8 are y, x
         // and z, so y and x are tested for presence.
         EXPECT_EQ(p.batch_out_dim(), 1);
         EXPECT_TRUE(p.has_y_out_dim());
         EXPECT_TRUE(p.has_x_out_dim());
         EXPECT_EQ(p.z_out_dim(), 8);
         ASSERT_EQ(p.dimensions_size(), 2);
         EXPECT_EQ(p.dimensions(0), DIMENSION_Z);
       }},
      {"identity", MakeIdentityLayer("i", "in"),
       [](const LayerProto& l) {
         EXPECT_TRUE(l.has_identity());
         // No tensor type is passed to this builder, so the layer must not claim an output type.
         EXPECT_FALSE(l.has_output_type());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LayerProto parsed = Reparse(c.layer);
    // Reading the wrong member of a protobuf oneof returns a default message without failing.
    // Comparing the selected kind first makes a lost or changed kind show as such, and not only as
    // a string of wrong values.
    EXPECT_EQ(parsed.layer_parameters_case(), c.layer.layer_parameters_case());
    EXPECT_FALSE(parsed.name().empty());
    c.check(parsed);
  }
}

// Arguments of unequal values, so that a value stored in a neighbouring field
// or in swapped order shows.
TEST(ComputeLayerBuildersTest, ArgumentsLandInTheirOwnFields) {
  struct Case {
    const char* what;
    LayerProto layer;
    std::function<void(const LayerProto&)> check;
  };
  const Case cases[] = {
      {"rescaling scales keep their order",
       MakeRescalingLayerForActivationKind("r", {0.5f, 2.0f, 3.0f}, Uint8(),
                                           NONE, "in"),
       [](const LayerProto& l) {
         const RescalingLayerParameters& p = l.rescaling();
         ASSERT_EQ(p.output_activation_per_z_out_scales_size(), 3);
         // The scales used are exactly representable as binary floats, so comparing them with
         // EXPECT_EQ needs no tolerance.
         EXPECT_EQ(p.output_activation_per_z_out_scales(0), 0.5f);
         EXPECT_EQ(p.output_activation_per_z_out_scales(1), 2.0f);
         EXPECT_EQ(p.output_activation_per_z_out_scales(2), 3.0f);
       }},
      {"rescaling with a padding scale",
       MakeRescalingLayerWithPaddingScale(
           "r", {1.0f}, RescalingLayerParameters::FLOAT_MIN,
           MakeNegativeScaleActivation({0.5f}), Uint8(), "in"),
       [](const LayerProto& l) {
         // The two expectations come from separate arguments: FLOAT_MIN is the padding scale,
         // while LT_ZERO comes from the activation function that MakeNegativeScaleActivation made.
         EXPECT_EQ(l.rescaling().per_z_out_scales_padding(),
                   RescalingLayerParameters::FLOAT_MIN);
         EXPECT_EQ(l.rescaling()
                       .activation_function()
                       .predicated_scale()
                       .scale_pred(),
                   LT_ZERO);
       }},
      {"rescaling with a padding scale for an activation kind",
       MakeRescalingLayerWithPaddingScaleForActivationKind(
           "r", {1.0f}, RescalingLayerParameters::FLOAT_ZERO, Uint8(), RELU6,
           "in"),
       [](const LayerProto& l) {
         EXPECT_EQ(l.rescaling().per_z_out_scales_padding(),
                   RescalingLayerParameters::FLOAT_ZERO);
         EXPECT_EQ(l.rescaling().activation_function().clamp().clamp_max(),
                   6.0f);
       }},
      {"convolution kernel, strides, dilations and cell operation",
       MakeConvolutionLayerExplicitDefault("c", Uint8(), Uint8(), NONE, VALID,
                                           4, {3, 5, 2, 1}, {2, 3}, "in"),
       [](const LayerProto& l) {
         // {3, 5, 2, 1} is split into kernel 3 by 5 and strides 2 and 1, and {2, 3} gives the y
         // and x dilations. Stride 2 and dilation 2 meet along y here, which the convolution
         // builder accepts while the depthwise builder rejects it.
         EXPECT_EQ(l.kernel_y_dim(), 3);
         EXPECT_EQ(l.kernel_x_dim(), 5);
         EXPECT_EQ(l.y_stride(), 2);
         EXPECT_EQ(l.x_stride(), 1);
         const ConvolutionLayerParameters& p = l.convolution();
         EXPECT_EQ(p.window().y_dilation_rate(), 2);
         EXPECT_EQ(p.window().x_dilation_rate(), 3);
         EXPECT_EQ(p.cell_operation(), MAC);
       }},
      {"convolution default cell operation",
       MakeConvolutionLayerDefault("c", Uint8(), Uint8(), NONE, SAME, 4,
                                   {1, 1, 1, 1}, "in"),
       [](const LayerProto& l) {
         EXPECT_EQ(l.convolution().cell_operation(), MAC);
       }},
      {"convolution with a cell operation",
       MakeConvolutionLayer("c", Uint8(), Uint8(), SAD, NONE, SAME, 4,
                            {1, 1, 1, 1}, "in"),
       [](const LayerProto& l) {
         // SAD differs from the MAC that the default form writes, so a builder that ignored its
         // argument would fail here.
         EXPECT_EQ(l.convolution().cell_operation(), SAD);
       }},
      {"dilated depthwise convolution",
       MakeDilatedDepthwiseConvolutionLayerDefault(
           "d", Uint8(), Uint8(), NONE, SAME, {3, 3, 1, 1}, {2, 3}, 1, "in"),
       [](const LayerProto& l) {
         const WindowProto& window = l.depthwise_convolution().window();
         // Both strides are 1 in this case, which is what allows dilation along both axes.
         EXPECT_EQ(window.y_dilation_rate(), 2);
         EXPECT_EQ(window.x_dilation_rate(), 3);
       }},
      {"scalar op immediate",
       MakeScalarOpLayer("s", Uint8(), ScalarOpLayerParameters::ADD, 7, {"a"}),
       [](const LayerProto& l) { EXPECT_EQ(l.scalar_op().immediate(), 7); }},
      {"classifier beta",
       MakeClassifierLayer("c", Uint8(), SOFTMAX, "in", 0.5f),
       [](const LayerProto& l) { EXPECT_EQ(l.classifier().beta(), 0.5f); }},
      {"biased normalization alpha",
       MakeBiasedNormalizationLayer("n", Uint8(), "in", 0.25f),
       [](const LayerProto& l) {
         EXPECT_EQ(l.normalization()
                       .normalization_type()
                       .biased_normalization()
                       .alpha(),
                   0.25f);
       }},
      {"broadcast extents",
       MakeBroadcastLayer("b", {DIMENSION_Y}, 2, 3, 5, 7, "in"),
       [](const LayerProto& l) {
         const BroadcastLayerParameters& p = l.broadcast();
         // The arguments 2, 3, 5 and 7 are batch, y, x and z; as all four differ, any exchange
         // between them is caught.
         EXPECT_EQ(p.batch_out_dim(), 2);
         EXPECT_EQ(p.y_out_dim(), 3);
         EXPECT_EQ(p.x_out_dim(), 5);
         EXPECT_EQ(p.z_out_dim(), 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(Reparse(c.layer));
  }
}

// The mode alone decides the activation: AVERAGE gives LINEAR and ARGMAX gives NONE, as MAX does
// in the first table. MakePoolingLayer, in contrast, takes the activation from the caller and ends
// the process on a pair such as AVERAGE with NONE.
TEST(ComputeLayerBuildersTest, PoolingForModeChoosesTheActivation) {
  EXPECT_EQ(
      MakePoolingLayerForMode("p", Uint8(), PoolingLayerParameters::AVERAGE,
                              SAME, {2, 2, 2, 2}, "in")
          .actv_function(),
      LINEAR);
  EXPECT_EQ(
      MakePoolingLayerForMode("p", Uint8(), PoolingLayerParameters::ARGMAX,
                              SAME, {2, 2, 2, 2}, "in")
          .actv_function(),
      NONE);
}

// These calls sit just inside rules that the death test breaks from the other side. If one of the
// rules became stricter, the builder would end the test process here instead of reporting a failed
// expectation.
TEST(ComputeLayerBuildersTest, AcceptedEdgesOfTheChecks) {
  // Stride 2 along y with dilation 2 along x is fine.
  const LayerProto depthwise = BuildDepthwiseConvolutionLayer(
      "d", Uint8(), Uint8(), MAC, WithPredicatedScale(NO_PREDICATION, {}),
      {3, 3, 2, 1}, {1, 2}, 1, "in");
  // The rule looks at each axis separately: y pairs stride 2 with dilation 1 and x pairs stride 1
  // with dilation 2, so neither axis has both above 1.
  EXPECT_EQ(depthwise.depthwise_convolution().window().x_dilation_rate(), 2);
  // A float output needs no stddev_inv_max.
  EXPECT_TRUE(
      MakeLayerNormalizationLayer("n", OfType(FLOAT32), std::nullopt, "in")
          .normalization()
          .normalization_type()
          .has_layer_normalization());
  // ADD accepts a 16-bit output, whereas comparisons such as LESS end the process with the same
  // type. With no immediate, two inputs are allowed and the missing quantization entry does no
  // harm.
  EXPECT_EQ(
      MakeScalarOpLayer("s", OfType(UFIXED_INT16), ScalarOpLayerParameters::ADD,
                        std::nullopt, {"a", "b"})
          .scalar_op()
          .op(),
      ScalarOpLayerParameters::ADD);
  // Predicate 0 without scales passes the predicated-scale rule.
  EXPECT_TRUE(
      MakeRescalingLayerWithActivation(
          "r", {}, WithPredicatedScale(NO_PREDICATION, {}), Uint8(), "in")
          .rescaling()
          .activation_function()
          .has_predicated_scale());
}

// The function keeps none as its activation and carries the scales beside it. The predicate is
// LT_ZERO whatever the signs of the scales, which may be negative themselves, as -1.0 shows.
TEST(ComputeLayerBuildersTest, NegativeScaleActivation) {
  const FlexibleActivationFunctionProto function =
      MakeNegativeScaleActivation({-1.0f, 0.25f});
  EXPECT_TRUE(function.has_none());
  EXPECT_EQ(function.predicated_scale().scale_pred(), LT_ZERO);
  ASSERT_EQ(function.predicated_scale().per_z_out_scales_size(), 2);
  EXPECT_EQ(function.predicated_scale().per_z_out_scales(1), 0.25f);
}

// EXPECT_EXIT runs each statement in a child process, so a case that exits does not stop those
// after it. GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST(ComputeLayerBuildersDeathTest, BrokenRulesEndTheProcess) {
  // Three types, each breaking one condition for an immediate: a scale other than 1, no
  // quantization entry, and zero point 3. The table's lambdas capture them by reference, so they
  // must be declared before the table and outlive its loop.
  const TensorTypeProto half_scale =
      MakeTensorTypeForDataType(UFIXED_INT8, 0, 0.5);
  const TensorTypeProto no_entry = OfType(UFIXED_INT8);
  const TensorTypeProto offset = MakeTensorTypeForDataType(UFIXED_INT8, 3, 1.0);
  // A callable is stored in place of a layer, because building the layer during initialisation
  // would end the test process itself.
  struct Case {
    const char* what;
    std::function<void()> build;
  };
  const Case cases[] = {
      {"average pooling without LINEAR",
       [] {
         MakePoolingLayer("p", Uint8(), PoolingLayerParameters::AVERAGE, NONE,
                          VALID, {2, 2, 2, 2}, "in");
       }},
      {"argmax pooling with RELU",
       [] {
         MakePoolingLayer("p", Uint8(), PoolingLayerParameters::ARGMAX, RELU,
                          VALID, {2, 2, 2, 2}, "in");
       }},
      {"depthwise stride and dilation along y",
       [] {
         // Strides {2, 1} and dilations {2, 1} are both 2 along y; the next case moves the same
         // clash to x, so that each axis is tested alone.
         MakeDilatedDepthwiseConvolutionLayerDefault(
             "d", Uint8(), Uint8(), NONE, VALID, {3, 3, 2, 1}, {2, 1}, 1, "in");
       }},
      {"depthwise stride and dilation along x",
       [] {
         MakeDilatedDepthwiseConvolutionLayerDefault(
             "d", Uint8(), Uint8(), NONE, VALID, {3, 3, 1, 2}, {1, 2}, 1, "in");
       }},
      {"pooling mode 5 with RELU",
       [] {
         MakePoolingLayer("p", Uint8(), PoolingLayerParameters::POOL_MODE_5,
                          RELU, VALID, {2, 2, 2, 2}, "in");
       }},
      {"layer normalization of 16-bit data without stddev_inv_max",
       [] {
         // The missing stddev_inv_max is what breaks the rule: a float output passes without it,
         // and an 8-bit output passes once 4.0 is given.
         MakeLayerNormalizationLayer("n", OfType(UFIXED_INT16), std::nullopt,
                                     "in");
       }},
      {"scalar NOT_EQUAL with a 16-bit output",
       [] {
         MakeScalarOpLayer("s", OfType(UFIXED_INT16),
                           ScalarOpLayerParameters::NOT_EQUAL, std::nullopt,
                           {"a", "b"});
       }},
      {"scalar EQUAL with a signed output",
       [] {
         // This output is 8 bits wide but signed, so width alone does not satisfy the rule for
         // comparisons.
         MakeScalarOpLayer("s", OfType(SFIXED_INT8),
                           ScalarOpLayerParameters::EQUAL, std::nullopt,
                           {"a", "b"});
       }},
      {"immediate with a non-zero zero point",
       [&offset] {
         MakeScalarOpLayer("s", offset, ScalarOpLayerParameters::ADD, 1, {"a"});
       }},
      {"layer normalization of 8-bit data without stddev_inv_max",
       [] { MakeLayerNormalizationLayer("n", Uint8(), std::nullopt, "in"); }},
      {"scalar comparison with a 16-bit output",
       [] {
         MakeScalarOpLayer("s", OfType(UFIXED_INT16),
                           ScalarOpLayerParameters::LESS, std::nullopt,
                           {"a", "b"});
       }},
      {"scalar op 0",
       [] { MakeScalarOpLayer("s", Uint8(), 0, std::nullopt, {"a"}); }},
      {"scalar op 9",
       [] { MakeScalarOpLayer("s", Uint8(), 9, std::nullopt, {"a"}); }},
      {"immediate with two inputs",
       [] {
         // One input with an immediate is accepted elsewhere in these tests; the second input is
         // what breaks the rule.
         MakeScalarOpLayer("s", Uint8(), ScalarOpLayerParameters::ADD, 1,
                           {"a", "b"});
       }},
      {"immediate with scale 0.5",
       [&half_scale] {
         MakeScalarOpLayer("s", half_scale, ScalarOpLayerParameters::ADD, 1,
                           {"a"});
       }},
      {"immediate without a quantization entry",
       [&no_entry] {
         MakeScalarOpLayer("s", no_entry, ScalarOpLayerParameters::ADD, 1,
                           {"a"});
       }},
      {"predicate without scales",
       [] {
         MakeRescalingLayerWithActivation(
             "r", {}, WithPredicatedScale(LT_ZERO, {}), Uint8(), "in");
       }},
      {"scales without a predicate",
       [] {
         // The reverse of the case above: a scale is given but nothing says when to apply it.
         // Going through MakeVectorLayer shows that the rule is not confined to the rescaling
         // builder.
         MakeVectorLayer("v", Uint8(), VectorLayerParameters::ADD,
                         WithPredicatedScale(NO_PREDICATION, {1.0f}),
                         {"a", "b"});
       }},
      {"predicated scale function without scales",
       [] { MakePredicatedScaleFunction(GT_ZERO, {}); }},
      {"activation kind out of range",
       [] {
         // The cast is needed to get a number past the enum-typed parameter, so that the builder's
         // own range check is reached.
         MakeFullyConnectedLayerDefault(
             "f", Uint8(), Uint8(), static_cast<LayerActivationFunction>(16), 4,
             "in");
       }},
  };
  for (const Case& c : cases) {
    // Both parts must hold: exit status 1, and error output that begins with the given text. A
    // builder that returns normally, or a child killed by a signal, fails the case.
    EXPECT_EXIT(c.build(), ExitedWithCode(1), "^Internal error") << c.what;
  }
}

}  // namespace
}  // namespace korvex::model
