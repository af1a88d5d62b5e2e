/*
 * Checks how a LayerBuilder turns a source LayerGraph into a second graph made of copied, renamed
 * or altered layers. The tests make a small source graph, add layers so that inputs come before
 * their readers, call Build() on the builder and read the result back by layer name. Weights and
 * value lists are tied to layers through store keys, so many assertions compare keys, or what is
 * found under them, instead of copying arrays around.
 */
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
using ::korvex::testing::AddLoopEdge;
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
  // The weights go in after building because they are filed under the key that conv holds in the
  // finished graph. 3 * 1 * 1 * 3 = 9 elements, the 9 that later tests expect; r gets no entries
  // and serves as the layer without parameters.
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
  // Changed on the source layer itself, after its graph was built. The 7 in y expected below is
  // this region, carried over into the rebuilt layer.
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
  // in has been added by now, so a number follows after a dot, whereas conv was still free above.
  // The next line yields in.0 again: handing out a name does not reserve it.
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
  // The input list names layers of the new graph. r2 below must therefore ask for conv2, because
  // conv itself is never added here. The weights follow the key, not the name.
  builder.AddLayerRenamed(conv, "conv2", {"in"});
  builder.AddLayerRenamed(graph->LayerByName("r"), "r2", {"conv2"});
  auto rebuilt = builder.Build();
  const Layer& conv2 = rebuilt->LayerByName("conv2");
  EXPECT_EQ(conv2.parameter_key(), conv.parameter_key());
  EXPECT_EQ(conv2.ParameterStoreEntryValue(), 9);
  // A layer without arrays and weights gets fresh keys of its own.
  EXPECT_EQ(rebuilt->LayerByName("r2").parameter_key().rfind("r2::", 0), 0u);
}

// The source r has neither arrays nor values, so there is nothing to lend to x and both of its
// keys are drawn fresh from the store's counter.
TEST(LayerBuilderTest, ProtoWithArraysTakesTwoKeysAndStoresNothing) {
  auto graph = ConvGraph();
  const Layer& in = graph->LayerByName("in");
  const int32_t counter = graph->store()->key_counter();
  LayerBuilder builder(graph.get(), "m");
  builder.AddLayerCopy(in, in.layer_proto());
  builder.AddLayerProtoWithArrays(graph->LayerByName("r"),
                                  MakeLayer("x", k::kReshape, {"in"}), {});
  // Two keys for two added layers, and x holds both of them: the copy of in draws none. Checking
  // before Build() shows that keys are drawn while a layer is being added.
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
  // On a convolution, activation 6 ends up as a clamp named RELU inside the convolution's own
  // message, and the general actv_function field stays unset.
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
  // The padding is refused for a reshape, and the call ends the process with exit code 1.
  // EXPECT_EXIT runs it in a child process, so builder and graph are unaffected in this one.
  EXPECT_EXIT(builder.AddLayerWithCustomPadding(graph->LayerByName("r"),
                                                padding, "bad", {"in"}),
              ::testing::ExitedWithCode(1), "");
}

TEST(LayerBuilderTest, CopiesWithNewInputsTypesAndLoopEdges) {
  model::LayerProto looped = MakeLayer("l", k::kReshape, {"conv"});
  AddLoopEdge(looped, "conv", "", 1, 3);
  auto graph = Build({MakeInputLayer("in", 2, 2, 3),
                      MakeLayer("conv", k::kConvolution, {"in"}),
                      MakeLayer("alt", k::kReshape, {"in"}), looped});
  const Layer& l = graph->LayerByName("l");
  LayerBuilder builder(graph.get(), "m");
  builder.AddAllLayers();
  // Renamed copies drop the loop information.
  builder.AddLayerRenamed(l, "renamed", {"conv"});
  // The map replaces input names: l reads conv, so its copy reads alt. alt is present because
  // AddAllLayers() has run.
  builder.AddLayerWithMappedInputs(l, "mapped", {{"conv", "alt"}});
  model::TensorTypeProto type;
  type.set_data_type(model::UFIXED_INT16);
  LayerBuilder typed(graph.get(), "m");
  auto rebuilt = builder.Build();
  const model::LayerProto& renamed =
      rebuilt->LayerByName("renamed").layer_proto();
  EXPECT_FALSE(renamed.has_loop_info());
  EXPECT_THAT(rebuilt->LayerByName("mapped").layer_proto().input_layers(),
              ElementsAre("alt"));

  // A separate builder is used since the first one already holds a conv. The retyped layer has to
  // keep that name, because l refers to it both as input and as loop target.
  for (const Layer* layer : graph->layers()) {
    if (layer->name() == "conv") {
      typed.AddLayerWithOutputType(*layer, type, {"in"});
    } else {
      typed.AddLayerCopy(*layer, layer->layer_proto());
    }
  }
  auto retyped = typed.Build();
  EXPECT_EQ(
      retyped->LayerByName("conv").layer_proto().output_type().data_type(),
      model::UFIXED_INT16);
}

TEST(LayerBuilderTest, ActivationsGoWhereTheKindKeepsThem) {
  model::LayerProto rescaling = MakeLayer("s", k::kRescaling, {"in"});
  rescaling.mutable_rescaling()->mutable_activation_function()->mutable_none();
  auto graph = Build({MakeInputLayer("in", 2, 2, 3), rescaling,
                      MakeLayer("r", k::kReshape, {"s"})});
  model::TensorTypeProto type;
  type.set_data_type(model::UFIXED_INT16);
  LayerBuilder builder(graph.get(), "m");
  builder.AddAllLayers();
  // The same 6 lands in different places: a rescaling keeps its activation as a RELU clamp in its
  // own message, while a reshape stores the number in actv_function.
  builder.AddLayerWithActivation(graph->LayerByName("s"), "s2", 6, type);
  builder.AddLayerWithActivation(graph->LayerByName("r"), "r2", 6, type);
  auto rebuilt = builder.Build();
  const model::LayerProto& s2 = rebuilt->LayerByName("s2").layer_proto();
  EXPECT_EQ(s2.rescaling().activation_function().clamp().function_name(),
            "RELU");
  EXPECT_FALSE(s2.has_actv_function());
  const model::LayerProto& r2 = rebuilt->LayerByName("r2").layer_proto();
  EXPECT_EQ(r2.actv_function(), 6);
}

TEST(LayerBuilderTest, ParameterRecordsFollowTheSource) {
  auto graph = ConvGraph();
  // A convolution with neither an array nor values: no record to carry.
  auto bare = Build({MakeInputLayer("in", 2, 2, 3),
                     MakeLayer("conv", k::kConvolution, {"in"})});
  const Layer& bare_conv = bare->LayerByName("conv");
  LayerBuilder bare_builder(bare.get(), "m");
  bare_builder.AddLayerCopy(bare->LayerByName("in"),
                            bare->LayerByName("in").layer_proto());
  // Nothing is stored under the source's key, so the renamed layer does not share it and gets
  // another one.
  bare_builder.AddLayerRenamed(bare_conv, "conv2", {"in"});
  auto bare_rebuilt = bare_builder.Build();
  EXPECT_NE(bare_rebuilt->LayerByName("conv2").parameter_key(),
            bare_conv.parameter_key());

  // A source with arrays lends its array key; the value list is new.
  const Layer& conv = graph->LayerByName("conv");
  LayerBuilder builder(graph.get(), "m");
  builder.AddAllLayers();
  const int32_t counter = graph->store()->key_counter();
  // The source's weights are reused, so of the two keys x needs just the one for its value list
  // {7} is new. The counter moves by 1, against 2 for a source without arrays.
  builder.AddLayerProtoWithArrays(conv, MakeLayer("x", k::kConvolution, {"in"}),
                                  {7});
  EXPECT_EQ(graph->store()->key_counter(), counter + 1);
  auto rebuilt = builder.Build();
  EXPECT_EQ(rebuilt->LayerByName("x").parameter_key(), conv.parameter_key());
}

TEST(LayerBuilderDeathTest, SparseLayersOnly) {
  auto graph = ConvGraph();
  LayerBuilder builder(graph.get(), "m");
  // The kind of the layer is what stops this call: a reshape is turned away with this message
  // although the second argument is null as well.
  EXPECT_DEATH(
      builder.AddSfcLayer(MakeLayer("x", k::kReshape, {"in"}), nullptr, {}),
      "not an SFC layer");
}

TEST(LayerBuilderTest, BypassCollapsesChains) {
  model::LayerProto d = MakeLayer("d", k::kReshape, {"c"});
  AddLoopEdge(d, "c", "", 1, 3);
  auto graph = Build({MakeInputLayer("a"), MakeLayer("b", k::kReshape, {"a"}),
                      MakeLayer("c", k::kReshape, {"b"}), d});
  // Replacement follows the chain to its end: c stands for b and b for a, so d reads a and not b,
  // which is removed too.
  auto bypassed = BypassSingleInputLayers(
      *graph, {&graph->LayerByName("b"), &graph->LayerByName("c")});
  EXPECT_THAT(Names(bypassed->layers()), ElementsAre("a", "d"));
  EXPECT_THAT(Names(bypassed->LayerByName("d").inputs()), ElementsAre("a"));
  // The loop edge from the bypassed input now starts at its replacement.
  const model::LoopInfoProto& info =
      bypassed->LayerByName("d").layer_proto().loop_info();
  ASSERT_EQ(info.edges_size(), 1);
  EXPECT_EQ(info.edges(0).target_layer(), "a");
  EXPECT_EQ(info.edges(0).iterations(), 3);
  // a is an input layer with nothing upstream to put in its place, so bypassing it ends the
  // process.
  EXPECT_EXIT(BypassSingleInputLayers(*graph, {&graph->LayerByName("a")}),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
