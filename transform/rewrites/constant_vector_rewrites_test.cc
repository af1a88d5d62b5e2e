/*
 * Checks the arithmetic of the no-op tests on bare quantization values first, then the graph
 * conditions and both rewrites on graphs from VectorFixture. A fixture describes one vector "v"
 * that combines "in" with the constant "k", and its Build method creates the layers and then
 * stores the constant's array. By default the case is a no-op ADD, so a test changes just the
 * members it is about. The last test looks at a constant on its own, without a vector.
 */
#include "transform/rewrites/constant_vector_rewrites.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_kinds.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::Runs;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using model::LayerProto;
using model::QuantizationParams;
using ::testing::ElementsAre;
using Vector = model::VectorLayerParameters;

// The cast is needed because brace initialization rejects narrowing an int to uint16_t.
QuantizationParams Quantization(int zero_point, float scale) {
  return QuantizationParams{static_cast<uint16_t>(zero_point), scale, 256};
}

TEST(ConstantVectorRewritesTest, NoOpTestsCompareDistancesAndScales) {
  // A constant of real value 0.25 added at scale 0.5 moves by half a step.
  EXPECT_TRUE(IsNoOpAdd(Quantization(10, 0.5f), Quantization(10, 0.5f), 0.25f));
  // The distance is 0.25 / 0.5 - 10 + 11 = 1.5 steps, well past the bound.
  EXPECT_FALSE(
      IsNoOpAdd(Quantization(11, 0.5f), Quantization(10, 0.5f), 0.25f));
  // Different scales are refused before a distance is worked out.
  EXPECT_FALSE(
      IsNoOpAdd(Quantization(10, 0.5f), Quantization(10, 0.25f), 0.25f));
  EXPECT_TRUE(
      IsNoOpSubtract(Quantization(10, 0.5f), Quantization(10, 0.5f), 0.25f));
  // Here the distance is 9 - (0.5 + 10) = -1.5; its absolute value counts.
  EXPECT_FALSE(
      IsNoOpSubtract(Quantization(9, 0.5f), Quantization(10, 0.5f), 0.25f));
  // Even subtracting 0 is no no-op when the scales differ, because the stored steps would mean
  // other values.
  EXPECT_FALSE(
      IsNoOpSubtract(Quantization(10, 0.5f), Quantization(10, 0.25f), 0.0f));
  // Multiplying by 2.0 at input scale 0.25 is an output scale of 0.5.
  EXPECT_TRUE(
      IsNoOpMultiply(Quantization(3, 0.5f), Quantization(3, 0.25f), 2.0f));
  // The scale misses 0.5 by about one ten-millionth, which is still a different float, so the
  // exact comparison fails.
  EXPECT_FALSE(IsNoOpMultiply(Quantization(3, 0.5000001f),
                              Quantization(3, 0.25f), 2.0f));
  EXPECT_FALSE(
      IsNoOpMultiply(Quantization(4, 0.5f), Quantization(3, 0.25f), 2.0f));
}

// in -> k (constant of `values`) -> v = in `op` k -> id, and `extra` reading
// `extra_input` when set.
struct VectorFixture {
  // The cases below fill these members by position or by designator, so reordering them would
  // change or break those cases.
  model::VectorLayerParameters::VectorOperation op = Vector::ADD;
  std::vector<uint32_t> values = {1, 1, 1, 1};
  bool constant_first = false;
  std::string extra_input = {};
  int constant_zero_point = 0;
  // The constant's depth; the array keeps its four values.
  int constant_z = 4;
  int operand_z = 4;
  // Type of the stored array alone; the layer's declared parameter type stays 8-bit whatever is
  // set here.
  int array_type = 0;
  // Whether a layer reads the vector (else it is a model output).
  bool read = true;

  std::unique_ptr<LayerGraph> Build() const {
    std::vector<std::string> inputs = {"in", "k"};
    if (constant_first) std::swap(inputs[0], inputs[1]);
    // At scale 0.25 the default stored 1 is the real value 0.25, half a step at the vector's
    // output scale of 0.5.
    model::TensorTypeProto constant_type = U8(0.25, constant_zero_point);
    std::vector<LayerProto> layers = {
        Input("in", ZRegion(1, 1, Runs({operand_z})), U8(0.5, 10)),
        model::MakeConstantLayer("k", constant_type,
                                 ZRegion(1, 1, Runs({constant_z}))),
        model::MakeVectorLayerForActivationKind("v", U8(0.5, 10), op,
                                                model::NONE, inputs),
    };
    // The extra reader goes in between "v" and "id", which fixes its place in the layer orders
    // expected below.
    if (!extra_input.empty()) {
      layers.push_back(model::MakeIdentityLayer("extra", extra_input));
    }
    if (read) layers.push_back(model::MakeIdentityLayer("id", "v"));
    auto graph = BuildGraph(layers);
    TypedArray array(array_type, {1, 1, 1, 4});
    for (int n = 0; n < 4; ++n) array.SetBits(n, values[n]);
    // The array is stored after the graph is built, since its key is read from the finished layer
    // "k".
    graph->store()->InsertArray(graph->LayerByName("k").parameter_key(), array);
    return graph;
  }
};

TEST(ConstantVectorRewritesTest, NoOpVectorNeedsAnUnsharedSplatOperand) {
  struct Case {
    std::string label;
    VectorFixture fixture;
    bool no_op;
  };
  // The accepted cases shift by half a step: the ADD by 0.25 / 0.5 = 0.5, the SUBTRACT by -0.5,
  // and a stored 2 above zero point 1 is again 0.25. A stored 3 is 0.75, or 1.5 steps, and fails.
  // The other refusals leave the shift alone and break one condition on operand order, splat,
  // readers, shape or array type.
  const std::vector<Case> cases = {
      {"add of half a step", {}, true},
      {"subtract of the constant", {Vector::SUBTRACT}, true},
      {"subtract from the constant",
       {Vector::SUBTRACT, {1, 1, 1, 1}, true},
       false},
      {"two values", {Vector::ADD, {1, 1, 2, 1}}, false},
      {"operand read elsewhere",
       {Vector::ADD, {1, 1, 1, 1}, false, "in"},
       false},
      {"a step away", {Vector::ADD, {3, 3, 3, 3}}, false},
      {"half a step above the constant's zero point",
       {.values = {2, 2, 2, 2}, .constant_zero_point = 1},
       true},
      {"constant read elsewhere", {.extra_input = "k"}, false},
      {"a model output", {.read = false}, false},
      {"one channel broadcast", {.constant_z = 1}, false},
      {"16-bit constant", {.array_type = 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto graph = c.fixture.Build();
    EXPECT_EQ(IsNoOpVectorWithConstant(*graph, graph->LayerByName("v")),
              c.no_op);
  }
}

// The vector and the constant both go, and "id", which read "v", has to read "in" afterwards. The
// operand keeps its name but must carry the vector's output quantization, down to the number of
// fixed-point values.
TEST(ConstantVectorRewritesTest, RemovedVectorLeavesItsOperandInItsPlace) {
  auto graph = VectorFixture{}.Build();
  auto rewritten = RemoveNoOpVectorLayer(*graph, graph->LayerByName("v"));
  EXPECT_THAT(LayerNames(*rewritten), ElementsAre("in", "id"));
  EXPECT_THAT(InputNames(*rewritten, "id"), ElementsAre("in"));
  const model::QuantizationProto& entry =
      rewritten->LayerByName("in").layer_proto().output_type().quantization(0);
  EXPECT_EQ(entry.zero_point(), 10);
  EXPECT_EQ(entry.scale(), 0.5);
  EXPECT_EQ(entry.num_fxp_values(),
            graph->LayerByName("v").output_quantization().num_fxp_values);
}

TEST(ConstantVectorRewritesTest, MultiplyByASplatBecomesARescaling) {
  // Scales and zero points are irrelevant to this rewrite's decision, so the fixture's defaults
  // can stay; only the operation and the stored values change.
  VectorFixture multiply{Vector::MULTIPLY, {6, 6, 6, 6}};
  auto graph = multiply.Build();
  auto rewritten = RewriteVector(*graph, graph->LayerByName("v"));
  ASSERT_NE(rewritten, nullptr);
  EXPECT_THAT(LayerNames(*rewritten), ElementsAre("in", "v", "id"));
  const Layer& rescaling = rewritten->LayerByName("v");
  ASSERT_EQ(rescaling.kind(), layer_kind::kRescaling);
  EXPECT_THAT(InputNames(*rewritten, "v"), ElementsAre("in"));
  // 6 at scale 0.25.
  EXPECT_THAT(
      rescaling.layer_proto().rescaling().output_activation_per_z_out_scales(),
      ElementsAre(1.5f));

  // 6 at scale 0.25 above a zero point of 2.
  multiply.constant_zero_point = 2;
  graph = multiply.Build();
  // This assignment destroys the earlier rewritten graph, so `rescaling` from above must not be
  // used from here on.
  rewritten = RewriteVector(*graph, graph->LayerByName("v"));
  ASSERT_NE(rewritten, nullptr);
  EXPECT_THAT(rewritten->LayerByName("v")
                  .layer_proto()
                  .rescaling()
                  .output_activation_per_z_out_scales(),
              ElementsAre(1.0f));
  multiply.constant_zero_point = 0;

  // A constant read twice stays.
  multiply.extra_input = "k";
  // The rewrite still happens with a second reader; "k" is merely kept for "extra", while "v" no
  // longer reads it.
  graph = multiply.Build();
  rewritten = RewriteVector(*graph, graph->LayerByName("v"));
  ASSERT_NE(rewritten, nullptr);
  EXPECT_THAT(LayerNames(*rewritten),
              ElementsAre("in", "k", "v", "extra", "id"));

  // The braced list lives until the loop ends, so binding its elements by reference is valid. The
  // cases fail in turn on unequal values, on the operation, and on a constant of 4 channels
  // against an operand of 1.
  for (const VectorFixture& declined :
       {VectorFixture{Vector::MULTIPLY, {6, 6, 7, 6}},
        VectorFixture{Vector::ADD, {6, 6, 6, 6}},
        // The constant reaches past the operand's channels.
        VectorFixture{
            .op = Vector::MULTIPLY, .values = {6, 6, 6, 6}, .operand_z = 1}}) {
    graph = declined.Build();
    EXPECT_EQ(RewriteVector(*graph, graph->LayerByName("v")), nullptr);
  }
}

// Both rounds build the same two-element constant and differ only in data type, so the type alone
// decides the answer.
TEST(ConstantVectorRewritesTest, ThirtyTwoBitConstantIsNoSplat) {
  for (int data_type : {0, 2}) {
    model::TensorTypeProto type =
        model::MakeTensorTypeForDataType(data_type, 0, 1.0);
    auto graph = BuildGraph(
        {model::MakeConstantLayer("k", type, ZRegion(1, 1, Runs({2})))});
    graph->store()->InsertArray(graph->LayerByName("k").parameter_key(),
                                TypedArray(data_type, {1, 1, 1, 2}));
    EXPECT_EQ(IsConstantSplat(graph->LayerByName("k")), data_type == 0);
  }
}

}  // namespace
}  // namespace korvex
