#include "model/build/layer_builder.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::unique_ptr<LayerGraph> Build(
    const std::vector<model::LayerProto>& layers) {
  ModelBuilder builder;
  builder.mutable_model().set_name("m");
  for (const model::LayerProto& layer : layers) builder.AddLayer(layer);
  return BuildLayerGraph(builder);
}

// in -> conv (weights stored) -> r
std::unique_ptr<LayerGraph> ConvGraph() {
  auto graph = Build({MakeInputLayer("in", 2, 2, 3),
                      MakeLayer("conv", k::kConvolution, {"in"}),
                      MakeLayer("r", k::kReshape, {"conv"})});
  const Layer& conv = graph->LayerByName("conv");
  graph->store()->InsertArray(conv.parameter_key(),
                              TypedArray(0, {3, 1, 1, 3}));
  graph->store()->InsertValueList(conv.int_values_key(), {1, 2, 3});
  return graph;
}

std::vector<std::string> Names(const std::vector<Layer*>& layers) {
  std::vector<std::string> names;
  for (const Layer* layer : layers) names.push_back(layer->name());
  return names;
}

TEST(LayerBuilderTest, AllLayersRebuildTheSameGraph) {
  auto graph = ConvGraph();
  Layer& r = graph->LayerByName("r");
  r.set_output_region(model::DenseRegion(1, 7, 7, 7));
  LayerBuilder builder(graph.get(), "m2");
  builder.AddAllLayers();
  auto rebuilt = builder.Build();
  EXPECT_EQ(rebuilt->model().name(), "m2");
  EXPECT_EQ(Names(rebuilt->layers()), Names(graph->layers()));
  const Layer& conv = rebuilt->LayerByName("conv");
  EXPECT_EQ(conv.parameter_key(), graph->LayerByName("conv").parameter_key());
  EXPECT_EQ(conv.int_values_key(), graph->LayerByName("conv").int_values_key());
  EXPECT_EQ(conv.ParameterStoreEntryValue(), 9);
  EXPECT_EQ(RangeSize(rebuilt->LayerByName("r").output_region().y), 7);
}

TEST(LayerBuilderTest, UniqueNamesCountOnlyAddedLayers) {
  auto graph = ConvGraph();
  LayerBuilder builder(graph.get(), "m");
  EXPECT_EQ(builder.MakeUniqueName("conv"), "conv");
  builder.AddLayerCopy(graph->LayerByName("in"),
                       graph->LayerByName("in").layer_proto());
  EXPECT_EQ(builder.MakeUniqueName("in"), "in.0");
  EXPECT_EQ(builder.MakeUniqueNameJoined("in", "0"), "in.0");
  EXPECT_EQ(builder.MakeUniqueNameFromParts({"in", "conv"}), "in#conv");
}

TEST(LayerBuilderTest, RenamedCopiesKeepTheirParameters) {
  auto graph = ConvGraph();
  const Layer& in = graph->LayerByName("in");
  const Layer& conv = graph->LayerByName("conv");
  LayerBuilder builder(graph.get(), "m");
  builder.AddLayerCopy(in, in.layer_proto());
  builder.AddLayerRenamed(conv, "conv2", {"in"});
  builder.AddLayerRenamed(graph->LayerByName("r"), "r2", {"conv2"});
  auto rebuilt = builder.Build();
  const Layer& conv2 = rebuilt->LayerByName("conv2");
  EXPECT_EQ(conv2.parameter_key(), conv.parameter_key());
  EXPECT_EQ(conv2.ParameterStoreEntryValue(), 9);
  // A layer without arrays and weights gets fresh keys of its own.
  EXPECT_EQ(rebuilt->LayerByName("r2").parameter_key().rfind("r2::", 0), 0u);
}

TEST(LayerBuilderTest, ProtoWithArraysTakesTwoKeysAndStoresNothing) {
  auto graph = ConvGraph();
  const Layer& in = graph->LayerByName("in");
  const int32_t counter = graph->store()->key_counter();
  LayerBuilder builder(graph.get(), "m");
  builder.AddLayerCopy(in, in.layer_proto());
  builder.AddLayerProtoWithArrays(graph->LayerByName("r"),
                                  MakeLayer("x", k::kReshape, {"in"}), {});
  EXPECT_EQ(graph->store()->key_counter(), counter + 2);
  auto rebuilt = builder.Build();
  const Layer& x = rebuilt->LayerByName("x");
  EXPECT_EQ(x.parameter_key(), absl::StrCat("x::", counter));
  EXPECT_EQ(x.int_values_key(), absl::StrCat("x::", counter + 1));
  EXPECT_FALSE(x.HasParameterArrays());
  EXPECT_THAT(*rebuilt->store()->FindValueList(x.int_values_key()), IsEmpty());
}

TEST(LayerBuilderTest, NewParametersAndActivations) {
  auto graph = ConvGraph();
  const Layer& in = graph->LayerByName("in");
  const Layer& conv = graph->LayerByName("conv");
  LayerBuilder builder(graph.get(), "m");
  builder.AddLayerCopy(in, in.layer_proto());
  builder.AddLayerWithParameters(MakeLayer("w", k::kConvolution, {"in"}),
                                 TypedArray(0, {2, 1, 1, 3}), {4, 5});
  model::TensorTypeProto type;
  type.set_data_type(model::UFIXED_INT16);
  builder.AddLayerWithActivation(conv, "relu_conv", 6, type);
  model::Padding2dProto padding;
  padding.set_y_before(1);
  builder.AddLayerWithCustomPadding(conv, padding, "padded", {"in"});
  auto rebuilt = builder.Build();
  const Layer& w = rebuilt->LayerByName("w");
  EXPECT_EQ(w.ParameterStoreEntryValue(), 6);
  EXPECT_THAT(*rebuilt->store()->FindValueList(w.int_values_key()),
              ElementsAre(4, 5));
  const model::LayerProto& relu =
      rebuilt->LayerByName("relu_conv").layer_proto();
  EXPECT_EQ(
      relu.convolution().flexible_activation_function().clamp().function_name(),
      "RELU");
  EXPECT_FALSE(relu.has_actv_function());
  const model::LayerProto& padded =
      rebuilt->LayerByName("padded").layer_proto();
  EXPECT_EQ(padded.convolution().window().padding(), 255);
  EXPECT_EQ(padded.convolution().window().custom_padding().y_before(), 1);
  EXPECT_EXIT(builder.AddLayerWithCustomPadding(graph->LayerByName("r"),
                                                padding, "bad", {"in"}),
              ::testing::ExitedWithCode(1), "");
}

TEST(LayerBuilderTest, BypassCollapsesChains) {
  auto graph = Build({MakeInputLayer("a"), MakeLayer("b", k::kReshape, {"a"}),
                      MakeLayer("c", k::kReshape, {"b"}),
                      MakeLayer("d", k::kReshape, {"c"})});
  auto bypassed = BypassSingleInputLayers(
      *graph, {&graph->LayerByName("b"), &graph->LayerByName("c")});
  EXPECT_THAT(Names(bypassed->layers()), ElementsAre("a", "d"));
  EXPECT_THAT(Names(bypassed->LayerByName("d").inputs()), ElementsAre("a"));
  EXPECT_EXIT(BypassSingleInputLayers(*graph, {&graph->LayerByName("a")}),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
