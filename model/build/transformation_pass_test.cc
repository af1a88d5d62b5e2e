/*
 * Exercises the pass base class on small hand-built models: a test typically builds a LayerGraph,
 * constructs a pass from it, edits or queries the working copy, and in many cases finalizes it to
 * inspect the rebuilt graph. Input names in the layer messages and edges in the name graph are
 * checked side by side, because Finalize stops the process when the two disagree. Parameter
 * arrays, bitmaps and value lists go into the store that the source graph and the pass share, so
 * tests can read them through either one. After Finalize the tests turn to the rebuilt graph,
 * since the pass gives up its store there and may be finalized only once.
 */
#include "model/build/transformation_pass.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/numeric/scaling_factors.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::MakeBranchLayer;
using ::korvex::testing::MakeEntranceLayer;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// Adds the layers in the order given, which becomes the pass's starting order, so tests that check
// positions depend on the order of this list.
std::unique_ptr<LayerGraph> Build(const std::vector<model::LayerProto>& layers,
                                  const std::string& name = "m") {
  ModelBuilder builder;
  builder.mutable_model().set_name(name);
  for (const model::LayerProto& layer : layers) builder.AddLayer(layer);
  return BuildLayerGraph(builder);
}

// A RESHAPE to batch 1 and the given y, x and z.
model::LayerProto Reshape(const std::string& name, const std::string& input,
                          int y, int x, int z) {
  // The element count y * x * z should match the input's for a region to carry through; the
  // callers here use 2 * 3 * 4 = 24 on both sides.
  model::LayerProto layer = MakeLayer(name, k::kReshape, {input});
  model::ReshapeLayerParameters* reshape = layer.mutable_reshape();
  reshape->set_batch_out_dim(1);
  reshape->set_y_out_dim(y);
  reshape->set_x_out_dim(x);
  reshape->set_z_out_dim(z);
  return layer;
}

std::vector<std::string> Inputs(const model::LayerProto& layer) {
  return {layer.input_layers().begin(), layer.input_layers().end()};
}

TEST(TransformationPassTest, EmptyGraphRebuildsWithNameInputsAndOutputs) {
  ModelBuilder builder;
  builder.mutable_model().set_name("empty");
  // No layer is called "i" or "o", so the expectations below show that the two name lists travel
  // with the model itself and are not derived from its layers.
  builder.AddInputName("i");
  builder.AddOutputName("o");
  auto graph = BuildLayerGraph(builder);
  TransformationPass pass(*graph);
  EXPECT_TRUE(pass.order().empty());
  auto rebuilt = RunTransformationPass(pass);
  // Dereferencing a StatusOr that holds an error ends the process, so the test has to stop here if
  // the phase failed.
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ((*rebuilt)->model().name(), "empty");
  EXPECT_THAT((*rebuilt)->model().input_layer_names(), ElementsAre("i"));
  EXPECT_THAT((*rebuilt)->model().output_layer_names(), ElementsAre("o"));
}

TEST(TransformationPassTest, StampsPassFromGraphThroughThePass) {
  ModelBuilder builder;
  builder.AddLayer(MakeInputLayer("in"));
  builder.mutable_stamps().insert(3);
  auto graph = BuildLayerGraph(builder);
  EXPECT_THAT(graph->stamps(), ElementsAre(3));
  TransformationPass pass(*graph);
  // Stamps are a std::set, so 0 comes out ahead of 3 although it was inserted later.
  pass.mutable_stamps().insert(0);
  auto rebuilt = RunTransformationPass(pass);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_THAT((*rebuilt)->stamps(), ElementsAre(0, 3));
  // The graph the pass was built on keeps its own.
  EXPECT_THAT(graph->stamps(), ElementsAre(3));
}

TEST(TransformationPassTest, UniqueNames) {
  auto graph = Build(
      {MakeInputLayer("a"), MakeInputLayer("a.0"), MakeInputLayer("x#y")});
  TransformationPass pass(*graph);
  // "a" and "a.0" are both taken, so a second ".0" is appended. The call is const and reserves
  // nothing: the next line gets the same "a.0.0" again, and a caller must insert a layer under the
  // name before asking for another.
  EXPECT_EQ(pass.MakeUniqueName("a"), "a.0.0");
  EXPECT_EQ(pass.MakeUniqueName("a.0"), "a.0.0");
  EXPECT_EQ(pass.MakeUniqueName("b"), "b");
  // The joined form puts "." between prefix and suffix and then applies the same search: "a" and
  // "0" give "a.0", which is taken, hence "a.0.0". The parts form joins with "#", so the order of
  // the parts matters and "y#x" is still free.
  EXPECT_EQ(pass.MakeUniqueNameJoined("a", "0"), "a.0.0");
  EXPECT_EQ(pass.MakeUniqueNameFromParts({"x", "y"}), "x#y.0");
  EXPECT_EQ(pass.MakeUniqueNameFromParts({"y", "x"}), "y#x");
}

TEST(TransformationPassTest, NewKeysComeFromTheSharedCounter) {
  auto graph =
      Build({MakeInputLayer("in"), MakeLayer("conv", k::kConvolution, {"in"})});
  // Drawing one key outside the pass shows that later keys continue from the store's counter and
  // not from a count of the layers. "spare" uses up 4, the array below gets 5, the value list gets
  // 6, and the counter ends at 7.
  graph->store()->NewKey("spare");  // Counter: 4 -> 5.
  TransformationPass pass(*graph);
  const model::LayerProto& conv = pass.LayerProtoOf("conv");
  // An empty value list and no array: no record at construction.
  EXPECT_FALSE(pass.HasParameterKey("conv"));
  pass.StoreParameters(conv, TypedArray(0, {2, 1, 1, 1}));
  pass.StoreAuxiliaryArray(conv, {7, 8});
  EXPECT_EQ(pass.ParameterKeyOf("conv"), "conv::5");
  EXPECT_EQ(pass.ValueListKeyOf("conv"), "conv::6");
  EXPECT_EQ(graph->store()->key_counter(), 7);
  EXPECT_EQ(pass.ParameterArrayOf(conv).size(), 2);

  // The keys recorded in the pass must reach the rebuilt layer unchanged, because they are the
  // only link from the layer to its entries in the store. The store is read through the rebuilt
  // graph from here on.
  auto rebuilt = pass.Finalize();
  const Layer& layer = rebuilt->LayerByName("conv");
  EXPECT_EQ(layer.parameter_key(), "conv::5");
  EXPECT_EQ(layer.int_values_key(), "conv::6");
  EXPECT_EQ(layer.ParameterStoreEntryValue(), 2);
  EXPECT_THAT(*rebuilt->store()->FindValueList("conv::6"), ElementsAre(7, 8));
}

TEST(TransformationPassTest, SparseLayersStoreARowBitmap) {
  model::LayerProto sfc = MakeLayer("sfc", k::kSfc, {"in"});
  // The mutable accessor marks the sub-message as present even though none of its fields is set.
  sfc.mutable_sfc();
  auto graph = Build(
      {MakeInputLayer("in"), sfc, MakeLayer("conv", k::kConvolution, {"in"})});
  TransformationPass pass(*graph);
  TypedArray weights(0, {2, 1, 1, 8});
  weights.SetBits(3, 5);
  // The same call with the same weights stores different things depending on the layer's kind: the
  // SFC layer gets a bitmap and no array, while the convolution gets the plain array. Code that
  // reads an SFC layer's parameters back must therefore look for the bitmap.
  pass.StoreParametersWithBitmap(pass.LayerProtoOf("sfc"), weights, 4, 0);
  pass.StoreParametersWithBitmap(pass.LayerProtoOf("conv"), weights, 4, 0);
  const ParameterStore& store = *graph->store();
  ASSERT_NE(store.FindBitmap(pass.ParameterKeyOf("sfc")), nullptr);
  EXPECT_EQ(store.FindBitmap(pass.ParameterKeyOf("sfc"))->size(), 16);
  EXPECT_EQ(store.FindArray(pass.ParameterKeyOf("sfc")), nullptr);
  EXPECT_EQ(store.FindArray(pass.ParameterKeyOf("conv"))->size(), 16);
  // The bitmap is made of the array flattened to rows of its last dimension.
  EXPECT_THAT(store.FindBitmap(pass.ParameterKeyOf("sfc"))->dims(),
              ElementsAre(2, 8));
}

TEST(TransformationPassTest, SparseBitmapTakesTheParameterQuantization) {
  const model::QuantizationParams index_default =
      model::ComputeScalingFactorsForIndex(1, -1.0, 1.0);
  // If the index default were equal to a default-constructed QuantizationParams, the first two
  // cases below would expect the same value and could not tell the two paths apart.
  ASSERT_NE(index_default, model::QuantizationParams{});
  struct Case {
    int data_type;
    bool with_entry;
    model::QuantizationParams expected;
  };
  // Without a quantization entry the data type decides: type 1 takes the index default and type 3
  // stays default-constructed. With an entry, the entry's own values win over the index default,
  // as the third case shows for type 1.
  for (const Case& c : std::vector<Case>{
           {1, false, index_default},
           {3, false, model::QuantizationParams{}},
           {1, true, model::QuantizationParams{0xFFFE, 0.5f, 7}}}) {
    SCOPED_TRACE(c.data_type);
    model::LayerProto sfc = MakeLayer("sfc", k::kSfc, {"in"});
    sfc.mutable_sfc();
    model::TensorTypeProto* type = sfc.mutable_parameter_type();
    type->set_data_type(static_cast<model::DataType>(c.data_type));
    if (c.with_entry) {
      model::QuantizationProto* entry = type->add_quantization();
      // The zero point is kept as an unsigned 16-bit pattern, so -2 becomes 65536 - 2 = 65534, the
      // 0xFFFE expected above.
      entry->set_zero_point(-2);
      entry->set_scale(0.5);
      entry->set_num_fxp_values(7);
    }
    auto graph = Build({MakeInputLayer("in"), sfc});
    TransformationPass pass(*graph);
    TypedArray weights(0, {2, 8});
    weights.SetBits(3, 5);
    pass.StoreParametersWithBitmap(pass.LayerProtoOf("sfc"), weights, 4, 0);
    EXPECT_EQ(
        graph->store()->FindBitmap(pass.ParameterKeyOf("sfc"))->quantization(),
        c.expected);
  }
}

TEST(TransformationPassTest, LayersWithArraysGetRecords) {
  model::LayerProto constant = MakeLayer("c", k::kConstant);
  constant.mutable_constant()->set_batch_dim(1);
  constant.mutable_constant()->set_y_dim(1);
  constant.mutable_constant()->set_x_dim(1);
  constant.mutable_constant()->set_z_dim(1);
  auto graph = Build({constant});
  const Layer& layer = graph->LayerByName("c");
  // The array has to be in the store before the pass is constructed, because the constructor is
  // what makes the record for a layer whose array it finds. The pass then reuses the graph's key
  // and draws no new one.
  graph->store()->InsertArray(layer.parameter_key(), TypedArray(0, {1}));
  TransformationPass pass(*graph);
  ASSERT_TRUE(pass.HasParameterKey("c"));
  EXPECT_EQ(pass.ParameterKeyOf("c"), layer.parameter_key());
}

// in -> jump -> block(alpha) -> body(alpha)
std::vector<model::LayerProto> BlockModel() {
  // The jump's first input, "in", is what the block receives as its first argument, "alpha". The
  // body names "alpha", which is not a layer, while its edge in the name graph comes from "block".
  // Names and edges therefore differ legitimately here, and the tests on this model depend on
  // that.
  model::LayerProto jump = MakeLayer("jump", k::kJumpOp, {"in"});
  jump.mutable_jump_op()->set_target_branch("block");
  model::LayerProto block = MakeLayer("block", k::kBlockEntrance, {"jump"});
  block.mutable_block_entrance()->add_arguments("alpha");
  return {MakeInputLayer("in", 2, 3, 4), jump, block,
          Reshape("body", "alpha", 2, 3, 4)};
}

TEST(TransformationPassTest, FinalizeAcceptsBlockArguments) {
  auto graph = Build(BlockModel());
  TransformationPass pass(*graph);
  // Finalize accepts "alpha" because the predecessor "block" declares it as an argument, and it
  // leaves the name as it is instead of rewriting it to "block".
  auto rebuilt = pass.Finalize();
  EXPECT_THAT(Inputs(rebuilt->LayerByName("body").layer_proto()),
              ElementsAre("alpha"));
}

TEST(TransformationPassDeathTest, FinalizeChecksInputsAgainstTheGraph) {
  auto graph = Build({MakeInputLayer("p"), MakeLayer("c", k::kReshape, {"p"})});
  {
    // A consumer of a detached layer still names it.
    TransformationPass pass(*graph);
    // Detaching takes "p" out of the graph, order and index but does not touch the input names of
    // its consumers, so "c" is left naming a layer that no longer exists. Redirect the consumers
    // first when removing a layer that is still read.
    pass.DetachLayer("p");
    EXPECT_EXIT(pass.Finalize(), ExitedWithCode(1), "");
  }
  {
    // A layer fed by p whose input name is q.
    TransformationPass pass(*graph);
    pass.InsertLayerAfter(MakeInputLayer("q"), "p");
    model::LayerProto d = MakeLayer("d", k::kReshape, {"q"});
    pass.InsertLayerAfter(d, "c");
    // The order is now p, q, c, d. Once "d" reads "p", nothing names "q" any more, which is what
    // makes the removal below acceptable to Finalize.
    pass.RedirectConsumers("q", "p", {"d"}, false);
    // The graph edge moved, so did the name: still consistent.
    EXPECT_THAT(Inputs(pass.LayerProtoOf("d")), ElementsAre("p"));
    pass.RemoveLayer("q");
    auto rebuilt = pass.Finalize();
    EXPECT_THAT(Inputs(rebuilt->LayerByName("d").layer_proto()),
                ElementsAre("p"));
  }
}

TEST(TransformationPassDeathTest, FinalizeChecksNamesAgainstPredecessors) {
  auto graph = Build(BlockModel());
  {
    // Two input names for one predecessor.
    TransformationPass pass(*graph);
    // Editing the message directly adds a name but no edge, so "body" has one predecessor,
    // "block", and two input names.
    pass.MutableLayerProtoOf("body").add_input_layers("alpha");
    EXPECT_DEATH(pass.Finalize(), "1 predecessors for 2 input names");
  }
  {
    // Fed by the block entrance, a name that is none of its arguments.
    TransformationPass pass(*graph);
    // The counts agree here, one name and one predecessor, so the count check passes and the
    // comparison of the name itself has to catch the mismatch.
    pass.MutableLayerProtoOf("body").set_input_layers(0, "beta");
    EXPECT_DEATH(pass.Finalize(), "names \"beta\" but reads \"block\"");
  }
}

TEST(TransformationPassTest, InputRegionsOfABlockBodyAreItsArguments) {
  auto graph = Build(BlockModel());
  TransformationPass pass(*graph);
  // The entrance gets a region of its own that differs from the argument's, so a lookup by
  // predecessor instead of by input name would return the wrong one.
  pass.SetRegion("block", model::DenseRegion(1, 1, 1, 1));
  pass.SetRegion("alpha", model::DenseRegion(1, 2, 3, 5));
  const std::vector<model::Region> inputs = pass.InputRegions("body");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], model::DenseRegion(1, 2, 3, 5));
}

TEST(TransformationPassDeathTest, InputRegionsMustBeValid) {
  auto graph = Build(BlockModel());
  TransformationPass pass(*graph);
  // A default-constructed region counts as invalid. Having an entry is not enough: InputRegions
  // stops the process instead of handing such a region to inference.
  pass.SetRegion("alpha", model::Region());
  EXPECT_DEATH(pass.InputRegions("body"), "invalid region for \"alpha\"");
}

TEST(TransformationPassTest, BranchRegionsSplitBetweenTheTwoTargets) {
  // cond, a, b, c: the first `taken` values after the condition enter the
  // taken block, the rest the other one.
  const std::vector<model::Region> inputs = {
      model::DenseRegion(1, 1, 1, 1), model::DenseRegion(1, 1, 2, 1),
      model::DenseRegion(1, 1, 3, 1), model::DenseRegion(1, 1, 4, 1)};
  // Both targets declare three arguments, enough for any split of the three values. The x sizes 2,
  // 3 and 4 identify a, b and c. With taken = 1, a goes to y0, and b and c go to n0 and n1, since
  // numbering starts again at 0 in the other block. Arguments that receive no value must get no
  // entry, which the comparison of whole maps checks.
  const std::map<std::string, model::LayerProto> targets = {
      {"yes", MakeEntranceLayer("yes", {}, {"y0", "y1", "y2"})},
      {"no", MakeEntranceLayer("no", {}, {"n0", "n1", "n2"})}};
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // std::function that wraps it would hand out a reference to a destroyed temporary.
  auto lookup = [&](const std::string& name) -> const model::LayerProto& {
    return targets.at(name);
  };
  struct Case {
    int taken;
    std::map<std::string, int> x_of_argument;
  };
  for (const Case& c :
       std::vector<Case>{{0, {{"n0", 2}, {"n1", 3}, {"n2", 4}}},
                         {1, {{"y0", 2}, {"n0", 3}, {"n1", 4}}},
                         {2, {{"y0", 2}, {"y1", 3}, {"n0", 4}}},
                         {3, {{"y0", 2}, {"y1", 3}, {"y2", 4}}}}) {
    SCOPED_TRACE(c.taken);
    std::map<std::string, model::Region> regions;
    CopyJumpTargetRegions(MakeBranchLayer("branch", {"cond", "a", "b", "c"},
                                          "yes", "no", c.taken),
                          lookup, inputs, regions);
    std::map<std::string, int> x_of_argument;
    for (const auto& [name, region] : regions) {
      x_of_argument[name] = static_cast<int>(RangeSize(region.x));
    }
    EXPECT_EQ(x_of_argument, c.x_of_argument);
  }
}

TEST(TransformationPassTest, OutputTypeComesFromTheFirstTypedProducer) {
  auto graph = Build({MakeInputLayer("in", 1, 1, 1, /*data_type=*/1),
                      MakeLayer("r", k::kReshape, {"in"})});
  TransformationPass pass(*graph);
  model::LayerProto untyped = MakeLayer("u", k::kReshape, {"r"});
  // With its own type cleared, "u" has to get one from upstream; the search passes through "r" and
  // ends at "in", whose type is named "in output".
  untyped.clear_output_type();
  pass.InsertLayerAfter(untyped, "r");
  EXPECT_EQ(pass.OutputTypeOf("u").name(), "in output");
  EXPECT_EQ(pass.OutputTypeOf("u").data_type(), 1);
  // With two producers, the first one's type.
  pass.InsertLayerAfter(MakeInputLayer("in2", 1, 1, 1, /*data_type=*/2), "u");
  model::LayerProto both = MakeLayer("both", k::kReshape, {"r", "in2"});
  both.clear_output_type();
  pass.InsertLayerAfter(both, "in2");
  EXPECT_EQ(pass.OutputTypeOf("both").data_type(), 1);
}

TEST(TransformationPassTest, InsertionPositions) {
  auto graph = Build({MakeInputLayer("a"), MakeLayer("b", k::kReshape, {"a"})});
  TransformationPass pass(*graph);
  pass.InsertLayerAfter(MakeLayer("z", k::kReshape, {"b"}), "b");
  pass.InsertLayerBefore(MakeInputLayer("first"), "a");
  pass.InsertLayerAfter(MakeLayer("mid", k::kReshape, {"a"}), "a");
  // Starting from a, b the insertions give a, b, z, then first, a, b, z, then first, a, mid, b, z.
  // Successors does not follow this order: it lists "b" ahead of "mid".
  EXPECT_THAT(pass.order(), ElementsAre("first", "a", "mid", "b", "z"));
  EXPECT_THAT(pass.name_graph().Successors("a"), ElementsAre("b", "mid"));
  // The result depends on the positions in the model, not in the argument: "a" is at 1, "b" at 3
  // and "z" at 4.
  EXPECT_EQ(pass.FirstInModelOrder({"z", "a", "b"}), "a");
  // A taken name and an unknown anchor both end the process. The statement runs in a child
  // process, so the pass in this one is not changed by it.
  EXPECT_EXIT(pass.InsertLayerAfter(MakeInputLayer("a"), "b"),
              ExitedWithCode(1), "");
  EXPECT_EXIT(pass.InsertLayerAfter(MakeInputLayer("n"), "ghost"),
              ExitedWithCode(1), "");
}

TEST(TransformationPassTest, RedirectConsumersFirstOnly) {
  for (bool first_only : {false, true}) {
    auto graph = Build({MakeInputLayer("p"), MakeInputLayer("n"),
                        MakeLayer("c", k::kConcatenation, {"p", "p"})});
    TransformationPass pass(*graph);
    // "c" reads "p" twice, so there are two parallel edges from "p" to "c". With first_only just
    // input 0 moves and one edge from "p" must survive; otherwise both move and "n" lists "c"
    // twice as a successor.
    pass.RedirectConsumers("p", "n", {"c"}, first_only);
    if (first_only) {
      EXPECT_THAT(Inputs(pass.LayerProtoOf("c")), ElementsAre("n", "p"));
      EXPECT_THAT(pass.name_graph().Successors("p"), ElementsAre("c"));
      EXPECT_THAT(pass.name_graph().Predecessors("c"), ElementsAre("n", "p"));
    } else {
      EXPECT_THAT(Inputs(pass.LayerProtoOf("c")), ElementsAre("n", "n"));
      EXPECT_THAT(pass.name_graph().Predecessors("c"), ElementsAre("n", "n"));
    }
    EXPECT_EQ(pass.name_graph().Successors("n").size(), first_only ? 1u : 2u);
    // Finalize doubles as a consistency check, as it would stop the process if the edited names
    // and edges no longer matched.
    pass.Finalize();
  }
}

TEST(TransformationPassTest, RedirectInputRewiresOnePosition) {
  auto graph = Build({MakeInputLayer("p"), MakeInputLayer("n"),
                      MakeLayer("c", k::kConcatenation, {"p", "p"})});
  TransformationPass pass(*graph);
  // Only one of the two parallel edges may be replaced, and the new one must take the same
  // position, because predecessors are kept in input order.
  pass.RedirectInput("c", 1, "n");
  EXPECT_THAT(Inputs(pass.LayerProtoOf("c")), ElementsAre("p", "n"));
  EXPECT_THAT(pass.name_graph().Predecessors("c"), ElementsAre("p", "n"));
  EXPECT_THAT(pass.name_graph().Successors("p"), ElementsAre("c"));
  EXPECT_THAT(pass.name_graph().Successors("n"), ElementsAre("c"));
  pass.Finalize();
}

TEST(TransformationPassTest, RedirectNeverRewiresTheNewLayer) {
  auto graph = Build({MakeInputLayer("p"), MakeLayer("n", k::kReshape, {"p"}),
                      MakeLayer("c", k::kReshape, {"p"})});
  TransformationPass pass(*graph);
  // "n" is in the list of consumers and itself reads "p". Redirecting it would make it its own
  // input, so it is skipped; this lets a caller put a layer behind "p" and pass the full list of
  // consumers.
  pass.RedirectConsumers("p", "n", {"n", "c"}, false);
  EXPECT_THAT(Inputs(pass.LayerProtoOf("n")), ElementsAre("p"));
  EXPECT_THAT(Inputs(pass.LayerProtoOf("c")), ElementsAre("n"));
}

TEST(TransformationPassTest, ReplaceLayerRewiresBothConsumers) {
  auto graph =
      Build({MakeInputLayer("in"), MakeLayer("old", k::kReshape, {"in"}),
             MakeLayer("c1", k::kReshape, {"old"}),
             MakeLayer("c2", k::kReshape, {"old"})});
  TransformationPass pass(*graph);
  // The replacement brings its own input names, takes over the old layer's place in the order, and
  // becomes the input of both consumers.
  pass.ReplaceLayer("old", MakeLayer("new", k::kReshape, {"in"}));
  EXPECT_THAT(pass.order(), ElementsAre("in", "new", "c1", "c2"));
  EXPECT_THAT(Inputs(pass.LayerProtoOf("c1")), ElementsAre("new"));
  EXPECT_THAT(Inputs(pass.LayerProtoOf("c2")), ElementsAre("new"));
  EXPECT_FALSE(pass.name_graph().HasNode("old"));
  auto rebuilt = pass.Finalize();
  EXPECT_EQ(rebuilt->FindLayer("old"), nullptr);
}

TEST(TransformationPassTest, RemoveDropsTheRecordDetachKeepsIt) {
  auto graph = Build({MakeInputLayer("in"), MakeLayer("a", k::kReshape, {"in"}),
                      MakeLayer("b", k::kReshape, {"in"})});
  TransformationPass pass(*graph);
  // Storing a value list alone is enough to create a record, which gives both layers something to
  // keep or lose.
  pass.StoreAuxiliaryArray(pass.LayerProtoOf("a"), {1});
  pass.StoreAuxiliaryArray(pass.LayerProtoOf("b"), {1});
  pass.DetachLayer("a");
  EXPECT_TRUE(pass.HasParameterKey("a"));
  pass.RemoveLayer("b");
  EXPECT_FALSE(pass.HasParameterKey("b"));
}

TEST(TransformationPassTest, InsertedLayersTakeOrShareParameters) {
  auto graph =
      Build({MakeInputLayer("in"), MakeLayer("conv", k::kConvolution, {"in"})});
  TransformationPass pass(*graph);
  const model::LayerProto anchor = pass.LayerProtoOf("conv");
  pass.InsertLayerWithParameters(MakeLayer("w", k::kConvolution, {"conv"}),
                                 TypedArray(0, {3, 1, 1, 1}), {5}, anchor);
  // Sharing copies both keys of "w", so the array and the value list exist once in the store.
  // After the rebuild "s" names "w" as its parameter owner and reads the 3-element array and the
  // list {5} through it.
  pass.InsertLayerSharingParameters(MakeLayer("s", k::kConvolution, {"w"}),
                                    "w");
  EXPECT_EQ(pass.ParameterKeyOf("s"), pass.ParameterKeyOf("w"));
  EXPECT_EQ(pass.ValueListKeyOf("s"), pass.ValueListKeyOf("w"));
  auto rebuilt = pass.Finalize();
  EXPECT_EQ(rebuilt->LayerByName("s").parameter_owner(),
            &rebuilt->LayerByName("w"));
  EXPECT_EQ(rebuilt->LayerByName("s").ParameterStoreEntryValue(), 3);
  EXPECT_THAT(*rebuilt->store()->FindValueList(
                  rebuilt->LayerByName("s").int_values_key()),
              ElementsAre(5));
}

TEST(TransformationPassDeathTest, InsertingATakenName) {
  auto graph =
      Build({MakeInputLayer("in"), MakeLayer("conv", k::kConvolution, {"in"})});
  TransformationPass pass(*graph);
  // The new layer is of a different kind from the convolution already there; the clash of names
  // alone is enough to refuse it.
  EXPECT_DEATH(
      pass.InsertLayerAfter(MakeLayer("conv", k::kReshape, {"in"}), "in"),
      "\"conv\" is already a layer");
}

TEST(TransformationPassTest, OutputRegionsAreInferredOnceAndRecorded) {
  std::vector<model::LayerProto> layers = {MakeInputLayer("in", 2, 3, 4)};
  for (int i = 0; i < 3000; ++i) {
    layers.push_back(
        Reshape("r" + std::to_string(i), layers.back().name(), 2, 3, 4));
  }
  auto graph = Build(layers);
  TransformationPass pass(*graph);
  pass.SetRegion("in", model::DenseRegion(1, 2, 3, 4));
  // This one call has to work back through the whole chain of 3000 layers, and it records the
  // regions on the way, which is why "r0" can be read with RegionOf below.
  const model::Region& last = pass.OutputRegion("r2999");
  EXPECT_EQ(RangeSize(last.z), 4);
  EXPECT_EQ(RangeSize(pass.RegionOf("r0").y), 2);
  // Recorded regions stay in place while many more are recorded, so the
  // references handed out remain good.
  const model::Region* r0 = &pass.RegionOf("r0");
  // These names belong to no layer. SetRegion accepts them all the same, as it must for block
  // arguments such as "alpha".
  for (int i = 0; i < 5000; ++i) {
    pass.SetRegion("extra" + std::to_string(i), model::DenseRegion(1, 1, 1, 1));
  }
  EXPECT_EQ(&pass.RegionOf("r0"), r0);
  EXPECT_EQ(&last, &pass.RegionOf("r2999"));
  // A recorded region is returned as it is.
  pass.SetRegion("r1", model::DenseRegion(1, 2, 1, 12));
  // The recorded region wins over what the reshape would give: z is 12 here although the layer
  // asks for 4. "r2" sees the new value as its input region.
  EXPECT_EQ(RangeSize(pass.OutputRegion("r1").z), 12);
  EXPECT_EQ(pass.InputRegions("r2").size(), 1u);
  EXPECT_EQ(RangeSize(pass.InputRegions("r2")[0].z), 12);
}

TEST(TransformationPassTest, JumpRegionsGoToTheTargetsArguments) {
  auto graph = Build(BlockModel());
  TransformationPass pass(*graph);
  std::map<std::string, model::Region> regions;
  auto lookup = [&](const std::string& name) -> const model::LayerProto& {
    return pass.LayerProtoOf(name);
  };
  // An invalid input region is skipped without an entry, whereas InputRegions would stop the
  // process on one.
  CopyJumpTargetRegions(pass.LayerProtoOf("jump"), lookup, {model::Region()},
                        regions);
  EXPECT_TRUE(regions.empty());
  CopyJumpTargetRegions(pass.LayerProtoOf("jump"), lookup,
                        {model::DenseRegion(1, 2, 3, 4)}, regions);
  // Indexing the map would silently add a default region if "alpha" were missing, so its presence
  // is established first.
  ASSERT_EQ(regions.count("alpha"), 1u);
  EXPECT_EQ(RangeSize(regions["alpha"].x), 3);

  // Inferring the jump records the argument's region for the block.
  pass.SetRegion("in", model::DenseRegion(1, 2, 3, 4));
  // Inference on a jump has a side effect: the region of "in" is also recorded under "alpha". The
  // body reads "alpha", so its own region, with x of size 3, rests on that entry.
  pass.OutputRegion("jump");
  EXPECT_EQ(RangeSize(pass.RegionOf("alpha").x), 3);
  EXPECT_EQ(RangeSize(pass.OutputRegion("body").x), 3);
}

}  // namespace
}  // namespace korvex
