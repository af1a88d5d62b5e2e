#include "frontend/tflite_graph_converter.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
using test_graphs::CodeOf;
using test_graphs::DirectSettings;
using test_graphs::Graph;
using test_graphs::Q;
using test_graphs::Select;
using test_graphs::Selection;
using Op = test_graphs::BuiltinOperator;
using TensorType = test_graphs::TensorType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// in -> A (RELU) -> a -> B -> b -> C (RELU) -> c, where B is a TRANSPOSE,
// which stays on the CPU.
std::string Region() {
  Graph g;
  const int in = g.In({1, 4});
  const int a = g.Act({1, 4}, "a");
  const int perm = g.I32({2}, {0, 1}, "perm");
  const int b = g.Act({1, 4}, "b");
  const int c = g.Act({1, 4}, "c");
  g.Op(Op::RELU, {in}, {a});
  g.Op(Op::TRANSPOSE, {a, perm}, {b});
  g.Op(Op::RELU, {b}, {c});
  return g.Build({c});
}

TEST(SelectNodesTest, OneRegionLeavesWhatDependsOnTheCpuPart) {
  const Selection one = Select(Region());
  EXPECT_THAT(one.selected, ElementsAre(0));
  EXPECT_THAT(one.log.node_codes(), ElementsAre(1, code::kOperationNotSupported,
                                                code::kMoreThanOneSubgraph));
  EXPECT_EQ(one.log.node_trace(), "oxo");

  ModelCompileSpec multiple = DirectSettings();
  multiple.set_enable_multiple_subgraphs(true);
  const Selection two = Select(Region(), multiple);
  EXPECT_THAT(two.selected, ElementsAre(0, 2));
  EXPECT_THAT(two.log.node_codes(),
              ElementsAre(1, code::kOperationNotSupported, 1));
}

TEST(SelectNodesTest, NodesReadingAnIntermediateTensorStayOnTheCpu) {
  for (const bool multiple : {false, true}) {
    ModelCompileSpec model_spec = DirectSettings();
    model_spec.set_enable_multiple_subgraphs(multiple);
    model_spec.add_intermediate_tensors("b");
    const Selection selection = Select(Region(), model_spec);
    EXPECT_THAT(selection.selected, ElementsAre(0)) << multiple;
    EXPECT_EQ(CodeOf(selection, 2), code::kMoreThanOneSubgraph) << multiple;
  }
}

TEST(SelectNodesTest, NamesTheSettingsGiveMustBeTensorsOfTheModel) {
  ModelCompileSpec model_spec = DirectSettings();
  model_spec.add_intermediate_tensors("nope");
  auto loaded = tflite::testing::Load(Region());
  EXPECT_EQ(CheckTensorNamesInModel(loaded->interpreter->primary_subgraph(),
                                    model_spec)
                .message(),
            "The intermediate tensor nope is not in the input model.");
  model_spec.clear_intermediate_tensors();
  model_spec.add_input_tensors("b");
  model_spec.add_input_tensors("none");
  EXPECT_EQ(CheckTensorNamesInModel(loaded->interpreter->primary_subgraph(),
                                    model_spec)
                .message(),
            "The input tensor none is not in the input model.");
  // Selection refuses them too, rather than judge the graph.
  EXPECT_EQ(Select(Region(), model_spec).log.node_trace(),
            "The input tensor none is not in the input model.");
}

TEST(SelectNodesTest, InputNamesBoundTheRegion) {
  // With input names, a node reading an unnamed tensor that no selected
  // node writes stays on the CPU.
  ModelCompileSpec model_spec = DirectSettings();
  model_spec.add_input_tensors("b");
  const Selection selection = Select(Region(), model_spec);
  EXPECT_THAT(selection.selected, ElementsAre(2));
  EXPECT_EQ(CodeOf(selection, 0), code::kMoreThanOneSubgraph);
}

// in (uint8) -> QUANTIZE -> int8 -> RELU -> RELU.
std::string QuantizedChain() {
  Graph g;
  const int in = g.In({1, 4}, "in", TensorType::UINT8, Q(0.5f, 128));
  const int q = g.Act({1, 4}, "q");
  const int r1 = g.Act({1, 4}, "r1");
  const int r2 = g.Act({1, 4}, "r2");
  g.Op(Op::QUANTIZE, {in}, {q});
  g.Op(Op::RELU, {q}, {r1});
  g.Op(Op::RELU, {r1}, {r2});
  return g.Build({r2});
}

TEST(SelectNodesTest, Int8NeedsRuntimeVersion12) {
  const Selection current = Select(QuantizedChain(), DirectSettings(), 12);
  EXPECT_THAT(current.selected, ElementsAre(0, 1, 2));
  EXPECT_EQ(current.log.node_trace(), "ooo");
  // Before version 12 the int8 nodes fail the type rule; QUANTIZE skips it
  // and fails its own.
  const Selection old = Select(QuantizedChain(), DirectSettings(), 11);
  EXPECT_THAT(old.selected, IsEmpty());
  EXPECT_THAT(old.log.node_codes(),
              ElementsAre(code::kQuantizeTypes, code::kUnsupportedDataType,
                          code::kUnsupportedDataType));
  EXPECT_EQ(old.log.node_trace(), "xff");
}

TEST(SelectNodesTest, TheFirstSelectedTypeIsThePartitions) {
  // int8 RELU, then a uint8 RELU: the second leaves the partition's type.
  Graph g;
  const int in = g.In({1, 4});
  const int a = g.Act({1, 4}, "a");
  const int u = g.Act({1, 4}, "u", TensorType::UINT8);
  g.Op(Op::RELU, {in}, {a});
  g.Op(Op::RELU, {a}, {u});
  const Selection selection = Select(g.Build({u}));
  EXPECT_THAT(selection.log.node_codes(),
              ElementsAre(1, code::kUnsupportedDataType));
  EXPECT_EQ(selection.log.node_trace(), "of");
}

TEST(SelectNodesTest, ProfileThreeLeavesTheLeadingNodeOfAPartialSelection) {
  ModelCompileSpec profile_3;
  profile_3.set_support_profile(3);
  auto chain = [](int supported) {
    Graph g;
    int t = g.In({1, 4});
    for (int i = 0; i < 5; ++i) {
      const int next = g.Act({1, 4}, "t" + std::to_string(i));
      if (i < supported) {
        g.Op(Op::RELU, {t}, {next});
      } else {
        g.b.AddCustomOperator("vendor", {t}, {next}, {});
      }
      t = next;
    }
    return g.Build({t});
  };
  EXPECT_THAT(Select(chain(3), profile_3).selected, ElementsAre(1, 2));
  EXPECT_THAT(Select(chain(5), profile_3).selected, ElementsAre(0, 1, 2, 3, 4));
  // A single leading node is the whole partition: it stays.
  EXPECT_THAT(Select(chain(1), profile_3).selected, ElementsAre(0));
}

TEST(SelectNodesTest, TheLogHoldsEveryNode) {
  const Selection selection = Select(Region());
  EXPECT_EQ(selection.log.node_codes_size(), 3);
  EXPECT_EQ(selection.log.node_trace().size(), 3u);
  const auto& counts = selection.log.operator_counts();
  EXPECT_EQ(counts.at(static_cast<int>(Op::RELU)).counts().at(1), 1);
  EXPECT_EQ(counts.at(static_cast<int>(Op::RELU))
                .counts()
                .at(code::kMoreThanOneSubgraph),
            1);
}

// in -> CONV_2D (bias quantized as given) -> a -> RELU -> b.
std::string ConvWithBias(tflite::Quantization bias_quantization) {
  Graph g;
  const int in = g.In({1, 4, 4, 2});
  const int filter = g.Filled({2, 1, 1, 2}, 1, "filter");
  const int bias =
      g.b.AddInt32Constant({2}, {0, 0}, "bias", std::move(bias_quantization));
  const int a = g.Act({1, 4, 4, 2}, "a");
  const int b = g.Act({1, 4, 4, 2}, "b");
  tflite::schema::Conv2DOptionsT options;
  options.stride_w = options.stride_h = 1;
  g.Op(Op::CONV_2D, {in, filter, bias}, {a},
       test_graphs::Options(std::move(options)));
  g.Op(Op::RELU, {a}, {b});
  return g.Build({b});
}

// The MLIR road types every tensor of a partition, but reads a bias whose
// own quantization it cannot type (a zero point outside int32, a scale
// that is not positive and finite) at the scale its operation implies, as
// the direct road does: the convolution is taken on both roads.
TEST(SelectNodesTest, TheMlirRoadReadsUntypableBiasesAtTheImpliedScale) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<std::string, tflite::Quantization>> cases = {
      {"zero point 2^31 - 1", Q(0.25f, (int64_t{1} << 31) - 1)},
      {"zero point 2^31", Q(0.25f, int64_t{1} << 31)},
      {"zero point -2^40", Q(0.25f, -(int64_t{1} << 40))},
      {"scale 0", Q(0.0f, 0)},
      {"negative scale", Q(-0.25f, 0)},
      {"NaN scale", Q(kNaN, 0)},
  };
  ModelCompileSpec mlir = DirectSettings();
  mlir.set_use_direct_converter(false);
  for (const auto& [name, bias] : cases) {
    SCOPED_TRACE(name);
    const std::string bytes = ConvWithBias(bias);
    EXPECT_THAT(Select(bytes).log.node_codes(), ElementsAre(1, 1));
    const Selection selection = Select(bytes, mlir);
    EXPECT_THAT(selection.log.node_codes(), ElementsAre(1, 1));
    EXPECT_EQ(selection.log.node_trace(), "oo");
  }
}

}  // namespace
}  // namespace korvex::frontend
