/*
 * Checks how LayerLoops reads loop edges, which layers join a loop, and how an order of layers is
 * validated or regrouped. Tests build a graph from layer protos, construct a LayerLoops over its
 * layers and look at the records by layer name. Building the graph already regroups loops, so
 * tests that need another order assemble the list by hand. Records point at layers of the graph,
 * which has to outlive them.
 */
#include "model/build/layer_loops.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddLoopEdge;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::korvex::testing::NamesOf;
using ::testing::ElementsAre;

// in -> a (loop header, fed by in, 4 iterations) -> b -> out, with an
// unrelated input x placed inside the loop's span in model order.
std::unique_ptr<LayerGraph> LoopGraph() {
  model::LayerProto a = MakeLayer("a", k::kReshape, {"in"});
  // Target a, source in, direction forward, 4 iterations. The edge makes a alone a member; b and
  // out join later as consumers.
  AddLoopEdge(a, "a", "in", 1, 4);
  ModelBuilder builder;
  for (const model::LayerProto& layer :
       {MakeInputLayer("in"), a, MakeInputLayer("x"),
        MakeLayer("b", k::kReshape, {"a"}),
        MakeLayer("out", k::kOutput, {"b"})}) {
    builder.AddLayer(layer);
  }
  return BuildLayerGraph(builder);
}

TEST(LayerLoopsTest, BuildsLoopsAndPullsInConsumers) {
  auto graph = LoopGraph();
  // The graph regroups the loop into one block after its input.
  EXPECT_THAT(NamesOf(graph->layers()),
              ElementsAre("in", "a", "b", "out", "x"));
  const LayerLoops loops(graph->layers());
  ASSERT_EQ(loops.num_loops(), 1);
  const Layer& a = graph->LayerByName("a");
  // out reads b, not a: it joins because b had already joined by the time out was looked at.
  EXPECT_EQ(loops.HeaderOf(&graph->LayerByName("out")), &a);
  const LoopRecord& loop = loops.LoopOf(&a);
  EXPECT_EQ(loop.iterations, 4);
  EXPECT_THAT(NamesOf(loop.layers), ElementsAre("a", "b", "out"));
  EXPECT_THAT(NamesOf(loop.input_layers), ElementsAre("in"));
  EXPECT_EQ(LoopToString(loop),
            "Loop header: a, Iteration count: 4, Layers (3): a, b, out,  "
            "Input layers: in, ");
  EXPECT_EQ(loops.ToString(), "\n" + LoopToString(loop));
  EXPECT_FALSE(loops.InLoop(&graph->LayerByName("x")));
  EXPECT_TRUE(ValidateLoops(graph->layers(), loops).ok());
  // Both layers of the edge keep its link.
  ASSERT_EQ(a.loop_links().size(), 1u);
  // In a link, first is the edge's target and second its source, so the link found on in also has
  // a as first.
  EXPECT_EQ(graph->LayerByName("in").loop_links()[0].first, &a);
}

TEST(LayerLoopsTest, ConsumerExtensionCanBeDisabled) {
  auto graph = LoopGraph();
  // The switch is process-wide and read by the constructor, so it is set just around the
  // construction and reset before any check. Left on, it would change the loops that later tests
  // in this process see.
  SetLoopConsumerExtensionDisabled(true);
  const LayerLoops loops(graph->layers());
  SetLoopConsumerExtensionDisabled(false);
  EXPECT_THAT(NamesOf(loops.LoopOf(&graph->LayerByName("a")).layers),
              ElementsAre("a"));
  // A one-member loop opens and closes on its header.
  EXPECT_TRUE(ValidateLoops(graph->layers(), loops).ok());
}

TEST(LayerLoopsTest, WithoutLoopInformationNothingChanges) {
  ModelBuilder builder;
  builder.AddLayer(MakeInputLayer("in"));
  builder.AddLayer(MakeLayer("r", k::kReshape, {"in"}));
  auto graph = BuildLayerGraph(builder);
  const LayerLoops loops(graph->layers());
  EXPECT_EQ(loops.num_loops(), 0);
  EXPECT_TRUE(ValidateLoops(graph->layers(), loops).ok());
  EXPECT_EQ(CollectLoopLayers(graph->layers()), graph->layers());
}

TEST(LayerLoopsTest, ValidationMessages) {
  auto graph = LoopGraph();
  const LayerLoops loops(graph->layers());
  auto layer = [&](const std::string& name) {
    return &graph->LayerByName(name);
  };
  struct Case {
    std::vector<std::string> order;
    std::string message;
  };
  // The records come from the correct order; just the list passed in varies. x meets an open loop.
  // b comes before its header and is no CONCATENATION. in and x leave 0 headers seen against 1
  // loop. The empty list is refused before the walk starts.
  const Case cases[] = {
      {{"in", "a", "x", "b", "out"}, "Non-loop layer inside a loop: x"},
      {{"in", "b", "a", "out"}, "Layer is placed after the last loop layer: b"},
      {{"in", "x"}, "Inconsistent number of loops."},
      {{}, "Inconsistent number of loops."},
  };
  for (const Case& c : cases) {
    std::vector<Layer*> order;
    for (const std::string& name : c.order) order.push_back(layer(name));
    EXPECT_EQ(ValidateLoops(order, loops), absl::InternalError(c.message))
        << c.message;
  }
}

TEST(LayerLoopsTest, NestedAndForeignLoopMembers) {
  model::LayerProto a = MakeLayer("a", k::kReshape, {"in"});
  AddLoopEdge(a, "a", "in", 1, 2);
  model::LayerProto c = MakeLayer("c", k::kReshape, {"in"});
  AddLoopEdge(c, "c", "in", 1, 3);
  ModelBuilder builder;
  for (const model::LayerProto& layer :
       {MakeInputLayer("in"), a, MakeLayer("b", k::kReshape, {"a"}), c,
        MakeLayer("d", k::kReshape, {"c"})}) {
    builder.AddLayer(layer);
  }
  auto graph = BuildLayerGraph(builder);
  const LayerLoops loops(graph->layers());
  // Both loops take in as their input. b joins the loop of a, and d that of c, since each reads a
  // loop member. Ids follow the list: 0 for the loop of a, 1 for that of c.
  ASSERT_EQ(loops.num_loops(), 2);
  EXPECT_EQ(loops.LoopOf(&graph->LayerByName("a")).id, 0);
  EXPECT_EQ(loops.LoopOf(&graph->LayerByName("d")).id, 1);
  auto order = [&](std::vector<std::string> names) {
    std::vector<Layer*> layers;
    for (const std::string& name : names) {
      layers.push_back(&graph->LayerByName(name));
    }
    return layers;
  };
  // The loop of a closes at b. In this order c arrives as a header while that loop is still open;
  // in the next one d arrives as a plain member of the other loop.
  EXPECT_EQ(ValidateLoops(order({"in", "a", "c", "b", "d"}), loops),
            absl::InternalError("Nested looping is not allowed."));
  EXPECT_EQ(ValidateLoops(order({"in", "a", "d", "b", "c"}), loops),
            absl::InternalError("Layer belongs to a different loop: d"));
  EXPECT_TRUE(ValidateLoops(order({"in", "a", "b", "c", "d"}), loops).ok());
}

TEST(LayerLoopsTest, BackEdgeQuantization) {
  struct Case {
    int zero_point;
    double scale;
    std::string message;  // Empty: passes.
  };
  // Each row is compared with a source of scale 0.5 and zero point 3. 0.5000001 is off by
  // 0.0000001, within the tolerance of about 0.0000038, while 0.51 is off by 0.01. The expression
  // in the last row comes to 26, which the message prints in hexadecimal as 1a.
  const Case cases[] = {
      {3, 0.5, ""},
      {3, 0.5000001, ""},
      {3, 0.51,
       "Back edge layers s -> d have different dequantization values: "
       "0.500000 vs 0.510000"},
      {4, 0.5,
       "Back edge layers s -> d have different zero_point values: 3 vs 4."},
      {3 + 0x1a - 3, 0.5,
       "Back edge layers s -> d have different zero_point values: 3 vs 1a."},
  };
  for (const Case& c : cases) {
    model::LayerProto source = MakeInputLayer("s");
    AddQuantization(source.mutable_output_type(), 0.5, 3);
    model::LayerProto destination = MakeInputLayer("d");
    AddQuantization(destination.mutable_output_type(), c.scale, c.zero_point);
    ModelBuilder builder;
    builder.AddLayer(source);
    builder.AddLayer(destination);
    auto graph = BuildLayerGraph(builder);
    const absl::Status status = CheckBackEdgeQuantization(
        graph->LayerByName("s"), graph->LayerByName("d"));
    if (c.message.empty()) {
      EXPECT_TRUE(status.ok()) << status;
    } else {
      EXPECT_EQ(status, absl::InternalError(c.message));
    }
  }
}

// A state input s carried back from c: h = reshape(s) heads the loop,
// c = reshape(h) ends its body. An OUTPUT of the value carried back stays
// outside; an OUTPUT of another member joins.
TEST(LayerLoopsTest, BackwardEdgeCarriesAValueAndItsOutputStaysOutside) {
  model::LayerProto state = MakeInputLayer("s");
  AddQuantization(state.mutable_output_type(), 0.5, 3);
  model::LayerProto head = MakeLayer("h", k::kReshape, {"s"});
  AddLoopEdge(head, "h", "", 1, 3);
  // c produces the value carried back into s. The walk from c stops at h, and s is dropped from
  // the members as an input, so the edges alone give h and c.
  AddLoopEdge(head, "s", "c", 2, 3);
  ModelBuilder builder;
  for (const model::LayerProto& layer :
       {state, head, MakeLayer("c", k::kReshape, {"h"}),
        MakeLayer("carried", k::kOutput, {"c"}),
        MakeLayer("seen", k::kOutput, {"h"})}) {
    builder.AddLayer(layer);
  }
  auto graph = BuildLayerGraph(builder);
  const LayerLoops loops(graph->layers());
  ASSERT_EQ(loops.num_loops(), 1);
  const LoopRecord& loop = loops.LoopOf(&graph->LayerByName("h"));
  EXPECT_EQ(loop.iterations, 3);
  // seen joins through h. carried reads c, the source of the backward link, and is left out.
  EXPECT_THAT(NamesOf(loop.layers), ElementsAre("h", "c", "seen"));
  EXPECT_THAT(NamesOf(loop.input_layers), ElementsAre("s"));
  EXPECT_FALSE(loops.InLoop(&graph->LayerByName("carried")));
  // The only loop input belongs to no loop.
  EXPECT_EQ(loops.LargestLoopInput(), nullptr);
  EXPECT_TRUE(ValidateLoops(graph->layers(), loops).ok());
}

TEST(LayerLoopsTest, BackEdgeScalesCloseRelativeToTheirSize) {
  for (auto [scale, ok] : {std::pair{1000.001, true}, {1000.01, false}}) {
    model::LayerProto source = MakeInputLayer("s");
    AddQuantization(source.mutable_output_type(), 1000.0, 3);
    model::LayerProto destination = MakeInputLayer("d");
    AddQuantization(destination.mutable_output_type(), scale, 3);
    ModelBuilder builder;
    builder.AddLayer(source);
    builder.AddLayer(destination);
    auto graph = BuildLayerGraph(builder);
    EXPECT_EQ(CheckBackEdgeQuantization(graph->LayerByName("s"),
                                        graph->LayerByName("d"))
                  .ok(),
              ok)
        << scale;
  }
}

// The header a also names the TOP_K t as a member; the later forward edge
// sets the count. An OUTPUT of the TOP_K stays outside, one of a joins.
TEST(LayerLoopsTest, LastForwardEdgeCountsAndTopKOutputStaysOutside) {
  model::LayerProto a = MakeLayer("a", k::kReshape, {"in"});
  AddLoopEdge(a, "a", "in", 1, 2);
  AddLoopEdge(a, "t", "", 1, 5);
  model::LayerProto t = MakeLayer("t", k::kTopK, {"a"});
  t.mutable_top_k()->set_z_out_dim(1);
  ModelBuilder builder;
  for (const model::LayerProto& layer :
       {MakeInputLayer("in"), a, t, MakeLayer("ranked", k::kOutput, {"t"}),
        MakeLayer("seen", k::kOutput, {"a"})}) {
    builder.AddLayer(layer);
  }
  auto graph = BuildLayerGraph(builder);
  const LayerLoops loops(graph->layers());
  const LoopRecord& loop = loops.LoopOf(&graph->LayerByName("a"));
  EXPECT_EQ(loop.iterations, 5);
  // t is a member because an edge names it, and members are sorted by list position, which puts a
  // before t. seen joins afterwards and so comes last.
  EXPECT_THAT(NamesOf(loop.layers), ElementsAre("a", "t", "seen"));
  EXPECT_FALSE(loops.InLoop(&graph->LayerByName("ranked")));
}

// s is carried back from e into a loop headed by h; the CONCATENATION c of
// s comes before h in model order yet belongs to the body.
TEST(LayerLoopsTest, ConcatenationBeforeItsHeader) {
  model::LayerProto state = MakeInputLayer("s");
  model::LayerProto c = MakeLayer("c", k::kConcatenation, {"s", "s"});
  model::LayerProto head = MakeLayer("h", k::kReshape, {"c"});
  AddLoopEdge(head, "h", "", 1, 3);
  AddLoopEdge(head, "s", "e", 2, 3);
  model::LayerProto end = MakeLayer("e", k::kConcatenation, {"h", "c"});
  // The backward edge compares the quantization of e with that of s, and a mismatch is fatal when
  // the loop is built.
  for (model::LayerProto* layer : {&state, &c, &head, &end}) {
    AddQuantization(layer->mutable_output_type(), 0.5, 3);
  }
  ModelBuilder builder;
  for (const model::LayerProto& layer : {state, c, head, end}) {
    builder.AddLayer(layer);
  }
  auto graph = BuildLayerGraph(builder);
  const LayerLoops loops(graph->layers());
  // Walking back from e collects c and then e. Sorting gives c, h, e, and since c is a
  // CONCATENATION, h is moved to the front.
  const LoopRecord& loop = loops.LoopOf(&graph->LayerByName("e"));
  // The layer named by the edge heads the loop, not the CONCATENATION.
  EXPECT_THAT(NamesOf(loop.layers), ElementsAre("h", "c", "e"));
  std::vector<Layer*> model_order;
  // The order in which the layers were added, with c ahead of its header h. ValidateLoops lets a
  // CONCATENATION pass while no loop is open.
  for (const char* name : {"s", "c", "h", "e"}) {
    model_order.push_back(&graph->LayerByName(name));
  }
  EXPECT_TRUE(ValidateLoops(model_order, loops).ok());
}

// Loop d carries values back into a1 (8 int8 values) and a2 (4 int32
// values), both members of the loop headed by a1: the byte size decides,
// not the element count.
TEST(LayerLoopsTest, LargestLoopInputCountsBytes) {
  model::LayerProto a1 = MakeLayer("a1", k::kReshape, {"in1"});
  AddLoopEdge(a1, "a1", "in1", 1, 2);
  AddLoopEdge(a1, "a2", "in2", 1, 2);
  // d reads a1, yet it carries loop information and so gets a loop of its own in the first pass,
  // before consumers are pulled in. Its backward edges make a1 and a2 inputs of that loop instead
  // of members, which leaves them in the loop of a1 and avoids a double membership.
  model::LayerProto d = MakeLayer("d", k::kReshape, {"a1"});
  AddLoopEdge(d, "d", "", 1, 2);
  AddLoopEdge(d, "a1", "e1", 2, 2);
  AddLoopEdge(d, "a2", "e2", 2, 2);
  std::vector<model::LayerProto> layers = {
      MakeInputLayer("in1", 1, 1, 8, 0),
      MakeInputLayer("in2", 1, 1, 4, 2),
      a1,
      MakeLayer("a2", k::kReshape, {"in2"}, 2),
      d,
      MakeLayer("e1", k::kReshape, {"d"}),
      MakeLayer("e2", k::kReshape, {"a2"}, 2)};
  ModelBuilder builder;
  for (model::LayerProto& layer : layers) {
    // All layers get the same scale and zero point, so the edges that name a source pass the
    // quantization check.
    AddQuantization(layer.mutable_output_type(), 0.5, 3);
    builder.AddLayer(layer);
  }
  auto graph = BuildLayerGraph(builder);
  const LayerLoops loops(graph->layers());
  ASSERT_EQ(loops.num_loops(), 2);
  EXPECT_THAT(NamesOf(loops.LoopOf(&graph->LayerByName("d")).input_layers),
              ElementsAre("a1", "a2"));
  // 8 * 1 = 8 bytes for a1 against 4 * 4 = 16 for a2, although a1 has twice the elements and comes
  // first.
  EXPECT_EQ(loops.LargestLoopInput(), &graph->LayerByName("a2"));
}

TEST(LayerLoopsTest, RegroupingPlacesALoopsInputsBeforeIt) {
  auto graph = LoopGraph();
  std::vector<Layer*> order;
  // Here a comes before its input. When a is reached, in has no inputs of its own and is placed at
  // once, and the whole loop follows. b, in and out are then skipped when their turn comes.
  for (const char* name : {"a", "b", "in", "out", "x"}) {
    order.push_back(&graph->LayerByName(name));
  }
  EXPECT_THAT(NamesOf(CollectLoopLayers(order)),
              ElementsAre("in", "a", "b", "out", "x"));
}

TEST(LayerLoopsDeathTest, BrokenContracts) {
  auto graph = LoopGraph();
  const LayerLoops loops(graph->layers());
  EXPECT_EXIT(loops.HeaderOf(&graph->LayerByName("x")),
              ::testing::ExitedWithCode(1), "");
  // A loop edge that names no layer.
  model::LayerProto a = MakeLayer("a", k::kReshape, {"in"});
  // The name is resolved while the graph is built, so an edge to an absent layer ends the process
  // inside BuildLayerGraph.
  AddLoopEdge(a, "a", "ghost", 1, 4);
  ModelBuilder builder;
  builder.AddLayer(MakeInputLayer("in"));
  builder.AddLayer(a);
  EXPECT_EXIT(BuildLayerGraph(builder), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
