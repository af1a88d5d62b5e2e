/*
 * Builds small models through ModelBuilder and checks the finished graph: links, order, input and
 * output lookup, constant loading, pairing and the generic layer queries. Most tests go through
 * the Build helper, which runs the whole build, so a graph is already linked, shaped and paired
 * when a test first sees it. Constants are the exception and are loaded by the tests that need
 * them. Failures are checked in death tests, since the code under test ends the process instead of
 * returning an error.
 */
#include "model/graph/layer_graph.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_factory.h"
#include "model/graph/parameter_store.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;

// Reduces layers to their names, so expectations can show order and repeats directly.
std::vector<std::string> Names(const std::vector<Layer*>& layers) {
  std::vector<std::string> names;
  for (const Layer* layer : layers) names.push_back(layer->name());
  return names;
}

// Appends the layers to the given builder, or to a temporary one. A test passes its own builder
// when it has to set input names, output names or constants first. The temporary may end here
// because the graph holds its own model.
std::unique_ptr<LayerGraph> Build(const std::vector<model::LayerProto>& layers,
                                  ModelBuilder* builder = nullptr) {
  ModelBuilder local;
  if (builder == nullptr) builder = &local;
  for (const model::LayerProto& layer : layers) builder->AddLayer(layer);
  return BuildLayerGraph(*builder);
}

TEST(LayerGraphTest, LinksInputsAndConsumersInModelOrder) {
  auto graph =
      Build({MakeInputLayer("in", 4, 4, 8), MakeLayer("r", k::kReshape, {"in"}),
             MakeLayer("c", k::kConcatenation, {"r", "r"}),
             MakeLayer("out", k::kOutput, {"c"})});
  EXPECT_THAT(Names(graph->layers()), ElementsAre("in", "r", "c", "out"));
  const Layer& r = graph->LayerByName("r");
  EXPECT_THAT(Names(r.inputs()), ElementsAre("in"));
  // A layer that names its input twice is listed twice as its consumer.
  EXPECT_THAT(Names(r.outputs()), ElementsAre("c", "c"));
  EXPECT_EQ(graph->FindLayer("nope"), nullptr);
  EXPECT_THAT(Names(graph->LayersOfType(k::kReshape)), ElementsAre("r"));
  EXPECT_THAT(Names(graph->SourceLayers()), ElementsAre("in"));
  EXPECT_THAT(Names(graph->InputLayers()), ElementsAre("in"));
  EXPECT_THAT(Names(graph->OutputLayers()), ElementsAre("out"));
  // Every layer is shaped and evaluated; the chain keeps the input's shape.
  EXPECT_EQ(RangeSize(graph->LayerByName("out").output_region().z), 8);
  EXPECT_TRUE(graph->LayerByName("out").evaluator().built());
}

TEST(LayerGraphTest, LayersReadTheModelsMessagesAndChangeOnlyTheirCopies) {
  auto graph =
      Build({MakeInputLayer("in", 4, 4, 8), MakeLayer("r", k::kReshape, {"in"}),
             MakeLayer("out", k::kOutput, {"r"})});
  Layer& r = graph->LayerByName("r");
  // Message 1 is "r", as "in" is message 0.
  const model::LayerProto& in_model = graph->model().layers(1);
  ASSERT_EQ(in_model.name(), "r");
  // Compares addresses, not contents: an unchanged layer reads the graph's message in place.
  EXPECT_EQ(&r.layer_proto(), &in_model);
  // A change goes to the layer's own copy; the graph's model keeps its
  // message.
  r.mutable_layer_proto().set_name("renamed");
  EXPECT_EQ(r.layer_proto().name(), "renamed");
  EXPECT_NE(&r.layer_proto(), &in_model);
  EXPECT_EQ(in_model.name(), "r");
  // The layer's name follows its changed copy, but the graph's index still has it under "r", the
  // key stored when it was added.
  EXPECT_EQ(r.name(), "renamed");
}

TEST(LayerGraphTest, NamedInputsComeInListOrder) {
  ModelBuilder builder;
  builder.AddInputName("b");
  builder.AddInputName("a");
  // The layers are placed a, b and the names listed b, a, so the expected result can only come
  // from the name list.
  auto graph = Build({MakeInputLayer("a"), MakeInputLayer("b")}, &builder);
  EXPECT_THAT(Names(graph->InputLayers()), ElementsAre("b", "a"));
}

TEST(LayerGraphTest, ShardsStandForTheirWholeTensor) {
  // Makes a shard of the tensor "image" for the input kind, and of "result" for the other kind
  // used here.
  auto shard = [](const std::string& name, LayerType kind,
                  const std::vector<std::string>& inputs) {
    model::LayerProto layer = MakeLayer(name, kind, inputs);
    if (kind == k::kInputShard) {
      layer.mutable_input_shard()->set_input_layer_name("image");
    } else {
      layer.mutable_output_shard()->set_output_layer_name("result");
    }
    return layer;
  };
  const std::vector<model::LayerProto> layers = {
      shard("s0", k::kInputShard, {}), MakeInputLayer("other"),
      shard("s1", k::kInputShard, {}), shard("o0", k::kOutputShard, {"s0"}),
      shard("o1", k::kOutputShard, {"s1"}),
      // The shards joined back under the input's name stand for nothing.
      MakeLayer("image", k::kConcatenation, {"s0", "s1"})};
  // Without input names: every INPUT and INPUT_SHARD in layer order.
  EXPECT_THAT(Names(Build(layers)->InputLayers()),
              ElementsAre("s0", "other", "s1"));
  ModelBuilder builder;
  builder.AddInputName("image");
  builder.AddInputName("other");
  builder.AddOutputName("result");
  auto graph = Build(layers, &builder);
  // "image" does name a layer, but a concatenation, so its shards s0 and s1 are returned in its
  // place. They come before "other" because of the name list, although s1 stands after it in the
  // model. No layer is named "result", so the output shards are found by tensor name.
  EXPECT_THAT(Names(graph->InputLayers()), ElementsAre("s0", "s1", "other"));
  EXPECT_THAT(Names(graph->OutputLayers()), ElementsAre("o0", "o1"));
}

TEST(LayerGraphTest, LongChainIsBuiltAndWalked) {
  std::vector<model::LayerProto> layers = {MakeInputLayer("in", 2, 2, 4)};
  constexpr int kLength = 5000;
  for (int i = 0; i < kLength; ++i) {
    // MakeLayer has finished with the last layer's name before push_back can reallocate the vector
    // that holds it.
    layers.push_back(MakeLayer("r" + std::to_string(i), k::kReshape,
                               {layers.back().name()}));
  }
  auto graph = Build(layers);
  ASSERT_EQ(graph->layers().size(), static_cast<size_t>(kLength + 1));
  // Walk producer links from the end back to the input.
  const Layer* layer = graph->layers().back();
  int steps = 0;
  // The input is the one layer without producers, so the walk takes one step per reshape: 5000
  // steps over 5001 layers.
  while (!layer->inputs().empty()) {
    layer = layer->inputs()[0];
    ++steps;
  }
  EXPECT_EQ(steps, kLength);
  EXPECT_EQ(layer->name(), "in");
  EXPECT_EQ(RangeSize(graph->layers().back()->output_region().z), 4);
}

TEST(LayerGraphTest, DataDependencyMessage) {
  EXPECT_EQ(DataDependencyMessage("a", "b"),
            "For data dependency: \"a\" -> \"b\", \"b\" is placed first by "
            "mistake.");
}

// in -> jump -> block(arg) -> body(arg): the body's argument is linked to
// the block entrance that is open when the body is met.
std::vector<model::LayerProto> BlockModel() {
  model::LayerProto jump = MakeLayer("jump", k::kJumpOp, {"in"});
  jump.mutable_jump_op()->set_target_branch("block");
  model::LayerProto block = MakeLayer("block", k::kBlockEntrance, {"jump"});
  block.mutable_block_entrance()->add_arguments("arg");
  // No layer is called "arg", so the lookup fails and falls back to the open entrance.
  return {MakeInputLayer("in"), jump, block,
          MakeLayer("body", k::kReshape, {"arg"})};
}

TEST(LayerGraphTest, BlockArgumentsLinkToTheOpenBlockEntrance) {
  auto graph = Build(BlockModel());
  const Layer& body = graph->LayerByName("body");
  EXPECT_THAT(Names(body.inputs()), ElementsAre("block"));
  // The summary lists the argument the layer reads, not the entrance.
  EXPECT_THAT(body.ToString(), ::testing::HasSubstr("input_layers: {arg}, "));
}

TEST(LayerGraphTest, BlockEntranceMayNameLaterLayers) {
  // The block is entered first by "enter"; "jump" comes back to it later.
  model::LayerProto enter = MakeLayer("enter", k::kJumpOp, {"in", "in"});
  // Both jumps to the block carry two operands, in step with its two arguments "arg" and "arg2".
  enter.mutable_jump_op()->set_target_branch("block");
  model::LayerProto block =
      MakeLayer("block", k::kBlockEntrance, {"enter", "jump"});
  block.mutable_block_entrance()->add_arguments("arg");
  model::LayerProto jump = MakeLayer("jump", k::kJumpOp, {"in", "body"});
  jump.mutable_jump_op()->set_target_branch("block");
  block.mutable_block_entrance()->add_arguments("arg2");
  auto graph = Build({MakeInputLayer("in"), enter, block,
                      MakeLayer("body", k::kReshape, {"arg"}), jump});
  // "jump" stands after the block and is linked all the same; for a layer of another kind this
  // order would be fatal.
  EXPECT_THAT(Names(graph->LayerByName("block").inputs()),
              ElementsAre("enter", "jump"));
}

// The empty pattern accepts whatever text is printed, so these cases check only that the process
// exits with code 1. Each statement runs in a child process, which lets one test hold several
// fatal cases.
TEST(LayerGraphDeathTest, LinkingErrors) {
  // A consumer placed before its producer.
  EXPECT_EXIT(Build({MakeLayer("b", k::kReshape, {"a"}), MakeInputLayer("a")}),
              ExitedWithCode(1), "");
  // An argument name outside any block entrance.
  EXPECT_EXIT(
      Build({MakeInputLayer("in"), MakeLayer("body", k::kReshape, {"arg"})}),
      ExitedWithCode(1), "");
  // A block entrance while another one is open.
  std::vector<model::LayerProto> nested = BlockModel();
  model::LayerProto inner = MakeLayer("inner", k::kBlockEntrance, {"jump"});
  inner.mutable_block_entrance()->add_arguments("arg");
  // The reshape "body" does not close the block, so "block" is still open when "inner" is met.
  nested.push_back(inner);
  EXPECT_EXIT(Build(nested), ExitedWithCode(1), "");
  // Two layers of one name.
  EXPECT_EXIT(Build({MakeInputLayer("a"), MakeInputLayer("a")}),
              ExitedWithCode(1), "");
  // A layer without a kind.
  model::LayerProto no_kind;
  // The kind stays at its default of 0, which the factory treats as fatal.
  no_kind.set_name("x");
  EXPECT_EXIT(Build({no_kind}), ExitedWithCode(1), "");
}

// Constants are numbered in the order of these calls, starting at 0. Shape and bytes are not
// compared here, so a test can make a constant that does not fit.
void AddConstant(model::ModelProto& model, int data_type,
                 const std::vector<int32_t>& shape,
                 const std::vector<uint8_t>& bytes) {
  model::ConstantTensorProto* constant = model.add_constant_tensors();
  constant->mutable_tensor_type()->set_data_type(
      static_cast<model::DataType>(data_type));
  for (int32_t dim : shape) constant->mutable_tensor_type()->add_shape(dim);
  constant->set_data(std::string(bytes.begin(), bytes.end()));
}

// Copies in the host's byte order, just as the loader copies back, so the values survive the round
// trip on either kind of machine.
std::vector<uint8_t> Int32Bytes(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// `weights` and `values` are indices of constants, not data. A negative `values` leaves the bias
// index unset, which the loader sees as no channel values.
model::LayerProto FullyConnected(const std::string& name, int weights,
                                 int values) {
  model::LayerProto layer = MakeLayer(name, k::kFullyConnected, {"in"});
  layer.set_parameter_index(weights);
  if (values >= 0) layer.set_bias_index(values);
  return layer;
}

TEST(LayerGraphTest, ConstantsAreLoadedAndSharedByFullyConnectedLayers) {
  ModelBuilder builder;
  model::ModelProto& model = builder.mutable_model();
  // Constant 0 has 2 * 1 * 1 * 3 = 6 one-byte elements. Constants 1 and 2 are channel values, one
  // for the whole layer and one for each of the four output channels.
  AddConstant(model, 0, {2, 1, 1, 3}, {1, 2, 3, 4, 5, 6});
  AddConstant(model, 2, {1}, Int32Bytes({42}));
  AddConstant(model, 2, {4}, Int32Bytes({1, 2, 3, 4}));
  model::LayerProto wide = FullyConnected("fc2", 0, 2);
  // Changes the element width used in the byte total; the stored array keeps the type of constant
  // 0.
  wide.mutable_parameter_type()->set_data_type(model::UFIXED_INT16);
  auto graph =
      Build({MakeInputLayer("in", 1, 1, 4), FullyConnected("fc0", 0, 1),
             FullyConnected("fc1", 0, 1), wide},
            &builder);
  graph->LoadConstants();
  const Layer& fc0 = graph->LayerByName("fc0");
  const Layer& fc1 = graph->LayerByName("fc1");
  const Layer& fc2 = graph->LayerByName("fc2");
  const ParameterStore& store = *graph->store();

  // The result is a number of elements, not bytes.
  EXPECT_EQ(fc0.ParameterStoreEntryValue(), 6);
  // Six values each, fc2's of two bytes.
  EXPECT_EQ(graph->TotalParameterBytes(), 6 + 6 + 2 * 6);
  EXPECT_THAT(*store.FindValueList(fc0.int_values_key()), ElementsAre(42));
  // Same constant and same channel values: loaded once, shared.
  EXPECT_EQ(fc1.parameter_owner(), &fc0);
  EXPECT_EQ(fc1.parameter_key(), fc0.parameter_key());
  EXPECT_EQ(fc1.int_values_key(), fc0.int_values_key());
  // A different channel constant loads the array again.
  EXPECT_EQ(fc2.parameter_owner(), &fc2);
  // fc2 uses the same weights but another bias constant, so its index pair (0, 2) differs from (0,
  // 1) and the array is stored a second time under its own key.
  EXPECT_NE(fc2.parameter_key(), fc0.parameter_key());
  EXPECT_THAT(*store.FindValueList(fc2.int_values_key()),
              ElementsAre(1, 2, 3, 4));
  const TypedArray& array = *store.FindArray(fc2.parameter_key());
  // Element 5 is the last of the six, so this also shows that the data was copied to its end.
  EXPECT_EQ(array.GetBits(5), 6u);
}

TEST(LayerGraphDeathTest, ConstantChecks) {
  // The lambda is called inside EXPECT_EXIT, so the building and the loading both happen in the
  // child process.
  auto load = [](int data_type, std::vector<int32_t> shape,
                 std::vector<uint8_t> bytes, bool per_channel) {
    ModelBuilder builder;
    AddConstant(builder.mutable_model(), data_type, shape, bytes);
    auto graph = Build({MakeInputLayer("in", 1, 1, 4),
                        per_channel ? FullyConnected("fc", 5, 0)
                                    : FullyConnected("fc", 0, -1)},
                       &builder);
    if (per_channel) {
      // Index 5 of the weights is out of range, so only test the values.
      graph->LoadLayerChannelValues(graph->LayerByName("fc"));
    } else {
      graph->LoadConstants();
    }
  };
  // Each case breaks one rule: an array with two dimensions instead of four, 2 bytes where the
  // shape needs 3, three channel values for an output depth of 4, and channel values of a type
  // that is not 32-bit. The last has as many values as channels, so it is the type check that
  // stops it.
  EXPECT_EXIT(load(0, {2, 3}, {1, 2, 3, 4, 5, 6}, false), ExitedWithCode(1),
              "");
  EXPECT_EXIT(load(0, {1, 1, 1, 3}, {1, 2}, false), ExitedWithCode(1), "");
  EXPECT_EXIT(load(2, {3}, Int32Bytes({1, 2, 3}), true), ExitedWithCode(1), "");
  EXPECT_EXIT(load(0, {4}, {1, 2, 3, 4}, true), ExitedWithCode(1), "");
}

TEST(LayerGraphTest, LayersSharingAnArrayKeyArePaired) {
  auto graph =
      Build({MakeInputLayer("in"), MakeLayer("a", k::kConvolution, {"in"}),
             MakeLayer("b", k::kConvolution, {"in"})});
  Layer& a = graph->LayerByName("a");
  Layer& b = graph->LayerByName("b");
  // Build has already run the pairing, so it is repeated after b has been given a's key. The first
  // layer in order becomes the owner, which makes it a.
  b.set_parameter_key(a.parameter_key());
  graph->LinkPairedLayers();
  EXPECT_EQ(b.parameter_owner(), &a);
  // Only the array key was set by hand; the key of the value list was taken over by the pairing.
  EXPECT_EQ(b.int_values_key(), a.int_values_key());
  EXPECT_EQ(a.parameter_owner(), &a);
}

TEST(LayerGraphTest, ArgumentCopyIsThePlainLayer) {
  auto graph = Build({MakeInputLayer("in", 3, 5, 2),
                      MakeLayer("copy", k::kArgumentCopy, {"in"})});
  const Layer& copy = graph->LayerByName("copy");
  EXPECT_EQ(copy.ParametersToString(), copy.ShapesToString());
  EXPECT_EQ(copy.ShapesToString(), "in: [1][3][5][2]  out: [1][3][5][2]");
  EXPECT_EQ(copy.mac_count(), 0);
  EXPECT_EQ(copy.other_op_count(), 0);
  // With no shard information, the layer's own name serves as the tensor name in both directions.
  EXPECT_EQ(copy.InputTensorName(), "copy");
  EXPECT_EQ(copy.OutputTensorName(), "copy");
  EXPECT_EQ(copy.InputHeight(), 3);
  EXPECT_EQ(copy.OutputTensorWidth(), 5);
  // Without parameters the count is 0, so such layers add nothing to the graph's byte total.
  EXPECT_EQ(copy.ParameterStoreEntryValue(), 0);
}

TEST(LayerGraphTest, WholeTensorShapeIsTheConsumedRegion) {
  auto graph = Build({MakeInputLayer("in", 3, 5, 2),
                      MakeLayer("copy", k::kArgumentCopy, {"in"})});
  Layer& copy = graph->LayerByName("copy");
  // What the layer writes may differ from the region it consumes; the whole
  // host tensor is the consumed one.
  copy.set_output_region(model::DenseRegion(1, 1, 1, 30));
  EXPECT_EQ(copy.OutputTensorShape(), model::DenseRegion(1, 3, 5, 2));
  // The height is taken from the written region, hence 1 and not the 3 of the consumed one.
  EXPECT_EQ(copy.OutputTensorHeight(), 1);
}

// These queries die with a message, and the patterns check its text, so a death for another reason
// does not pass.
TEST(LayerGraphDeathTest, GenericQueriesThatHaveNoAnswer) {
  auto graph =
      Build({MakeInputLayer("a", 3, 5, 2), MakeInputLayer("b", 3, 5, 2),
             MakeLayer("two", k::kArgumentCopy, {"a", "b"})});
  const Layer& two = graph->LayerByName("two");
  // Two inputs: no single region to take the source shape from.
  EXPECT_DEATH(two.SourceShape(), "no single input");
  EXPECT_DEATH(two.OutputTensorShape(), "no single input");
  // A source answers from its own region, whatever its inputs.
  EXPECT_EQ(graph->LayerByName("a").SourceShape(),
            model::DenseRegion(1, 3, 5, 2));
  // A parameter key that holds only a bitmap has no element count.
  Layer& sparse = graph->LayerByName("two");
  // A 2 by 8 array with a single element set is enough to build a bitmap from.
  TypedArray weights(0, {2, 8});
  weights.SetBits(3, 1);
  sparse.set_parameter_key("sparse");
  // Stores a bitmap under the key but no array, so the key is known to the store while the element
  // count cannot be given.
  graph->store()->InsertBitmap(
      "sparse", std::make_unique<RowBitmap>(
                    weights, 4, std::vector<model::QuantizationParams>(1), 0));
  EXPECT_DEATH(sparse.ParameterStoreEntryValue(), "only a bitmap");
}

}  // namespace
}  // namespace korvex
