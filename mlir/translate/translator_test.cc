/*
 * Writes small functions as MLIR text, translates them and compares the resulting layer model with
 * values worked out by hand. Shorthand in the text is expanded by Form and Replace before parsing,
 * so a test can change a tensor type without rewriting its program. Most tests go through
 * Translate or Walk and then look layers up by the names given in loc. The tests that need the
 * graph, a single operation or the bare type conversions parse into module_ themselves and must do
 * so before they call Function. Refused operations and functions are checked by the returned
 * status and by the diagnostics in messages().
 */
#include "mlir/translate/translator.h"

#include <regex>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/translate/tensor_types.h"
#include "mlir/translate/translation_test_fixture.h"
#include "model/shapes/region.h"
#include "model/shapes/region_proto.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::LayerProto;
using korvex::model::ModelProto;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The cwise operations here carry their activation as this dialect attribute, while
// vtl.fully_connected takes a plain string such as "RELU".
constexpr char kNone[] = "#vtl.activation_function<{name = \"NONE\"}>";

std::string Replace(std::string text, const std::string& from,
                    const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
  // again. `from` must not be empty, since an empty string is found at every position.
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every `T` that stands alone becomes `type`.
std::string WithType(const std::string& text, const std::string& type) {
  // The word boundaries keep a T inside a longer word as it is. They also mean that a letter glued
  // to a shape, like the Q in tensor<1x1x1x1xQ>, would not be found this way; such letters go
  // through Replace.
  return std::regex_replace(text, std::regex("\\bT\\b"), type);
}

// `T` stands for the tensor type, `NONE` for the identity activation.
std::string Form(std::string text,
                 const std::string& type = "tensor<1x2x2x3xf32>") {
  // Only the unquoted NONE after `activation_function = ` is expanded, so a quoted activation
  // string stays as written. The inserted attribute holds no lone T, and the type substitution
  // that follows leaves it intact.
  return WithType(Replace(std::move(text), "activation_function = NONE",
                          std::string("activation_function = ") + kNone),
                  type);
}

class TranslatorTest : public TranslationTest {};

// vtl.const_none appears in the text but not among the expected layers: it yields a none value and
// no layer.
TEST_F(TranslatorTest, SingleBlockGivesItsLayersInOperationOrder) {
  absl::StatusOr<ModelProto> model = Translate(Form(R"(
func.func @f(%in: T) -> T {
  %x = "vtl.input"(%in) : (T) -> T loc("x")
  %none = "vtl.const_none"() : () -> none loc("nothing")
  %sum = "vtl.cwise"(%x, %x) {op_type = "ADD", activation_function = NONE} : (T, T) -> T loc("sum")
  %out = "vtl.output"(%sum) : (T) -> T loc("out")
  return %out : T
})"));
  ASSERT_TRUE(model.ok()) << model.status();
  EXPECT_EQ(model->name(), "model");
  EXPECT_THAT(LayerNames(*model), ElementsAre("x", "sum", "out"));
  EXPECT_THAT(model->input_layer_names(), ElementsAre("x"));
  EXPECT_THAT(model->output_layer_names(), ElementsAre("out"));
  // An operand used twice is listed twice, so the positions in input_layers match the operand
  // positions.
  EXPECT_THAT(Layer(*model, "sum").input_layers(), ElementsAre("x", "x"));
  EXPECT_EQ(model->constant_tensors_size(), 0);
  // The INPUT layer holds the full region of its shape twice.
  const LayerProto& input = Layer(*model, "x");
  // Comparing serialized bytes covers every field that is set in the region, not just those a test
  // would name.
  const std::string region =
      korvex::model::RegionToProto(korvex::model::DenseRegion(1, 2, 2, 3))
          .SerializeAsString();
  EXPECT_EQ(input.input().shape().SerializeAsString(), region);
  EXPECT_EQ(input.input().padded_shape().SerializeAsString(), region);
  EXPECT_EQ(input.output_type().data_type(), korvex::model::FLOAT32);
  EXPECT_THAT(input.output_type().shape(), ElementsAre(1, 2, 2, 3));
  // f32 is not a quantized type, so the list stays empty rather than holding a neutral entry.
  EXPECT_EQ(input.output_type().quantization_size(), 0);
}

// MLIR requires a block to end with its terminator, so this body is not valid IR. The walk ends at
// the return, and `late` gives no layer even though it is a vtl.output like the one before.
TEST_F(TranslatorTest, OperationsAfterTheReturnAreNotVisited) {
  absl::StatusOr<ModelProto> model = Walk(Form(R"(
func.func @f(%in: T) -> T {
  %x = "vtl.input"(%in) : (T) -> T loc("x")
  %out = "vtl.output"(%x) : (T) -> T loc("out")
  return %out : T
  %late = "vtl.output"(%x) : (T) -> T loc("late")
})"));
  ASSERT_TRUE(model.ok()) << model.status();
  EXPECT_THAT(LayerNames(*model), ElementsAre("x", "out"));
}

// The region counts elements, not bytes, and does not depend on the quantized element type: 1,
// 224, 224 and 3 come straight from the shape. shape and padded_shape agree, so no padding is
// added for the odd channel count.
TEST_F(TranslatorTest, InputRegionOfAnImage) {
  absl::StatusOr<ModelProto> model =
      Translate(Form(R"(
func.func @f(%in: T) -> T {
  %x = "vtl.input"(%in) : (T) -> T loc("x")
  %out = "vtl.output"(%x) : (T) -> T loc("out")
  return %out : T
})",
                     "tensor<1x224x224x3x!quant.uniform<u8:f32, 0.5:128>>"));
  ASSERT_TRUE(model.ok()) << model.status();
  const korvex::model::DenseRegion region =
      korvex::model::RegionFromProto(Layer(*model, "x").input().padded_shape());
  EXPECT_EQ(region, korvex::model::DenseRegion(1, 224, 224, 3));
  EXPECT_EQ(korvex::model::RegionFromProto(Layer(*model, "x").input().shape()),
            region);
}

// Two functions in one module. T is replaced by Form, Q by Replace with the type of the branch
// condition. In @blocks, ^orphan is reached from nowhere but still jumps to ^joined; in @again,
// both sides of the branch name the same block.
constexpr char kBlocks[] = R"(
func.func @blocks(%in: T, %c: tensor<1x1x1x1xQ>) -> T {
  %x = "vtl.input"(%in) : (T) -> T loc("x")
  %flag = "vtl.input"(%c) : (tensor<1x1x1x1xQ>) -> tensor<1x1x1x1xQ> loc("flag")
  vtl.branch %flag : tensor<1x1x1x1xQ>, ^twice(%x, %x : T, T), ^once(%x : T) loc("choose")
^twice(%a: T, %b: T):
  %ca = "vtl.argument_copy"(%a) : (T) -> T loc("ca")
  %sum = "vtl.cwise"(%ca, %ca) {op_type = "ADD", activation_function = NONE} : (T, T) -> T loc("sum")
  vtl.jump ^joined(%sum : T) loc("from_twice")
^once(%o: T):
  %co = "vtl.argument_copy"(%o) : (T) -> T loc("co")
  vtl.jump ^joined(%co : T) loc("from_once")
^orphan:
  vtl.jump ^joined(%x : T) loc("from_orphan")
^joined(%j: T):
  %cj = "vtl.argument_copy"(%j) : (T) -> T loc("cj")
  %out = "vtl.output"(%cj) : (T) -> T loc("out")
  return %out : T
}
func.func @again(%in: T, %c: tensor<1x1x1x1xQ>) -> T {
  %x = "vtl.input"(%in) : (T) -> T loc("x2")
  %flag = "vtl.input"(%c) : (tensor<1x1x1x1xQ>) -> tensor<1x1x1x1xQ> loc("flag2")
  vtl.branch %flag : tensor<1x1x1x1xQ>, ^same, ^same loc("both")
^same:
  %out = "vtl.output"(%x) : (T) -> T loc("out2")
  return %out : T
})";

TEST_F(TranslatorTest, BlocksEnterThroughNamedEntranceLayers) {
  absl::StatusOr<ModelProto> model = Translate(
      Replace(Form(kBlocks), "Q", "!quant.uniform<u8:f32, 1.0>"), "blocks");
  ASSERT_TRUE(model.ok()) << model.status();
  // Layers follow the text order of the blocks, with an entrance layer ahead of each block except
  // the entry block. Numbers count from the first block after the entry: ^twice is 0, ^once 1,
  // ^orphan 2 and ^joined 3. The unreachable block is translated and numbered too.
  EXPECT_THAT(LayerNames(*model),
              ElementsAre("x", "flag", "choose", "block_0", "ca", "sum",
                          "from_twice", "block_1", "co", "from_once", "block_2",
                          "from_orphan", "block_3", "cj", "out"));
  const LayerProto& branch = Layer(*model, "choose");
  // The condition, the two operands of the true side, the one of the false
  // side.
  EXPECT_THAT(branch.input_layers(), ElementsAre("flag", "x", "x", "x"));
  EXPECT_EQ(branch.branch_op().condition(), "flag");
  EXPECT_EQ(branch.branch_op().taken_branch(), "block_0");
  EXPECT_EQ(branch.branch_op().non_taken_branch(), "block_1");
  // This count is what divides the flat input list. After the condition at position 0, the next
  // two inputs belong to block_0 and the remaining one to block_1.
  EXPECT_EQ(branch.branch_op().num_taken_branch_inputs(), 2);
  // A branch produces no value, so the output type is absent, not merely empty. The same holds for
  // the entrance and jump layers below.
  EXPECT_FALSE(branch.has_output_type());
  EXPECT_FALSE(branch.has_loop_info());

  const LayerProto& twice = Layer(*model, "block_0");
  EXPECT_THAT(twice.input_layers(), ElementsAre("choose"));
  ASSERT_EQ(twice.block_entrance().arguments_size(), 2);
  // A block argument is read under the name listed in the entrance, not under the entrance layer's
  // own name. Here %a is the first of the two arguments.
  EXPECT_THAT(Layer(*model, "ca").input_layers(),
              ElementsAre(twice.block_entrance().arguments(0)));
  EXPECT_FALSE(twice.has_output_type());
  // Predecessors are compared without order, because their order is not tied to the text. The jump
  // from the orphan block counts as an entry like any other.
  EXPECT_THAT(Layer(*model, "block_3").input_layers(),
              ::testing::UnorderedElementsAre("from_twice", "from_once",
                                              "from_orphan"));
  // No operation leads to ^orphan, so its entrance has an empty input list.
  EXPECT_THAT(Layer(*model, "block_2").input_layers(), IsEmpty());
  EXPECT_EQ(Layer(*model, "from_once").jump_op().target_branch(), "block_3");
  // The inputs of a jump are the values it forwards to the arguments of its target.
  EXPECT_THAT(Layer(*model, "from_once").input_layers(), ElementsAre("co"));
  EXPECT_FALSE(Layer(*model, "from_once").has_output_type());

  // Numbering starts again in the next function; a branch naming one block
  // twice leads into it twice.
  absl::StatusOr<ModelProto> again =
      TranslateFunctionToModelProto(Function("again"), "model", *mapper_);
  ASSERT_TRUE(again.ok()) << again.status();
  // The entrance lists one input per edge, not per distinct predecessor, so the single branch
  // layer appears twice.
  EXPECT_THAT(Layer(*again, "block_0").input_layers(),
              ElementsAre("both", "both"));
  EXPECT_EQ(Layer(*again, "both").branch_op().taken_branch(), "block_0");
  EXPECT_EQ(Layer(*again, "both").branch_op().non_taken_branch(), "block_0");
}

// All kinds of constants share one index sequence in walk order: w gets 0, k gets 1 and b gets 2.
// The layers refer to their constants by these numbers.
TEST_F(TranslatorTest, ConstantsAreRecordedInWalkOrder) {
  absl::StatusOr<ModelProto> model = Translate(Form(R"(
func.func @f(%in: T) -> T {
  %x = "vtl.input"(%in) : (T) -> T loc("x")
  %w = "vtl.parameter"() {value = dense<1.0> : tensor<3x1x1x3xf32>} : () -> tensor<3x1x1x3xf32> loc("w")
  %k = "vtl.const"() {value = dense<2.0> : T} : () -> T loc("k")
  %b = "vtl.bias_parameter"() {value = dense<3.0> : tensor<3xf32>} : () -> tensor<3xf32> loc("b")
  %sum = "vtl.cwise"(%x, %k) {op_type = "ADD", activation_function = NONE} : (T, T) -> T loc("sum")
  %fc = "vtl.fully_connected"(%sum, %w, %b) {activation_function = "RELU", cell_operation = "MAC"} : (T, tensor<3x1x1x3xf32>, tensor<3xf32>) -> T loc("fc")
  %out = "vtl.output"(%fc) : (T) -> T loc("out")
  return %out : T
})"));
  ASSERT_TRUE(model.ok()) << model.status();
  // The parameter and the bias make no layer; the const makes one.
  EXPECT_THAT(LayerNames(*model), ElementsAre("x", "k", "sum", "fc", "out"));
  ASSERT_EQ(model->constant_tensors_size(), 3);
  EXPECT_THAT(model->constant_tensors(0).tensor_type().shape(),
              ElementsAre(3, 1, 1, 3));
  // The splat is written out in full: three elements of four bytes each make 12 bytes. The
  // explicit length is needed because the literal starts with a zero byte, where a plain C string
  // would end.
  EXPECT_EQ(
      model->constant_tensors(2).data(),
      std::string("\x00\x00\x40\x40\x00\x00\x40\x40\x00\x00\x40\x40", 12));
  const LayerProto& constant = Layer(*model, "k");
  EXPECT_TRUE(constant.has_constant());
  // The layer made from a vtl.const points to its data through parameter_index, the same field by
  // which the fully connected layer finds its weights.
  EXPECT_EQ(constant.parameter_index(), 1);
  // The shape is 1x2x2x3, so z is the last size and y the second.
  EXPECT_EQ(constant.constant().z_dim(), 3);
  EXPECT_EQ(constant.constant().y_dim(), 2);
  const LayerProto& fc = Layer(*model, "fc");
  EXPECT_EQ(fc.parameter_index(), 0);
  // The bias has an index and a type field of its own, apart from the weights, so the two cannot
  // be swapped unnoticed: 0 is the parameter and 2 the bias.
  EXPECT_EQ(fc.bias_index(), 2);
  EXPECT_THAT(fc.bias_type().shape(), ElementsAre(3));
  EXPECT_EQ(fc.actv_function(), korvex::model::RELU);
  EXPECT_EQ(fc.fully_connected().z_out_dim(), 3);
}

// Goes one step further than the model tests and builds the graph from a small quantized layer.
// The scales fit together: input scale 0.5 times weight scale 0.125 gives the bias scale 0.0625.
// The weights map four input channels to two outputs, hence two bias values.
TEST_F(TranslatorTest, LayerGraphBindsTheConstants) {
  module_ = context_.Parse(R"(
func.func @f(%in: tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> {
  %x = "vtl.input"(%in) : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>) -> tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>> loc("x")
  %w = "vtl.parameter"() {value = dense<[[[[1, 2, 3, 4]]], [[[5, 6, 7, 8]]]]> : tensor<2x1x1x4xi8>} : () -> tensor<2x1x1x4x!quant.uniform<u8:f32, 0.125:128>> loc("w")
  %b = "vtl.bias_parameter"() {value = dense<[10, -10]> : tensor<2xi32>} : () -> tensor<2x!quant.uniform<i32:f32, 0.0625>> loc("b")
  %fc = "vtl.fully_connected"(%x, %w, %b) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>>, tensor<2x1x1x4x!quant.uniform<u8:f32, 0.125:128>>, tensor<2x!quant.uniform<i32:f32, 0.0625>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> loc("fc")
  %o = "vtl.output"(%fc) : (tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>) -> tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>> loc("o")
  return %o : tensor<1x1x1x2x!quant.uniform<u8:f32, 0.25:120>>
})");
  ASSERT_TRUE(module_);
  absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> graph =
      TranslateVtlToLayerModel(Function(""), "model", *mapper_);
  ASSERT_TRUE(graph.ok()) << graph.status();
  // The input, the fully connected layer and the output. The weights and the bias live on as
  // constants and are not layers.
  EXPECT_EQ((*graph)->layers().size(), 3u);
  EXPECT_EQ((*graph)->model().name(), "model");
  ASSERT_NE((*graph)->FindLayer("fc"), nullptr);
  // Only a positive total is asked for; zero would mean that no constant was counted for any
  // layer. The exact size is left open.
  EXPECT_GT((*graph)->TotalParameterBytes(), 0);
}

// The function has neither inputs nor outputs, so what it contributes is the constant tensor alone
// and layers_size stays zero.
TEST_F(TranslatorTest, SparseParameterCarriesItsMap) {
  absl::StatusOr<ModelProto> model = Walk(R"(
func.func @f() {
  %w = "vtl.sparse_parameter"() {value = dense<1> : tensor<1x1x1x4xi32>, block_size = 4 : i32, nonzero_map = dense<1> : tensor<16xi8>, num_bits_in_nonzero_map = 128 : i32} : () -> tensor<1x1x1x4xi32> loc("w")
  return
})");
  ASSERT_TRUE(model.ok()) << model.status();
  ASSERT_EQ(model->constant_tensors_size(), 1);
  const korvex::model::BlockSparsityProto& sparsity =
      model->constant_tensors(0).block_sparsity();
  EXPECT_EQ(sparsity.block_size(), 4);
  // The sixteen i8 elements become sixteen raw bytes, unlike a splat that might be kept as one.
  // They provide 16 * 8 = 128 bits, which is the bit count given beside them.
  EXPECT_EQ(sparsity.nonzero_map(), std::string(16, '\x01'));
  EXPECT_EQ(sparsity.num_bits_in_nonzero_map(), 128);
  EXPECT_EQ(model->layers_size(), 0);
}

// An operation of the vtl dialect that the translator has no converter for ends the translation
// with its own status code, different from the one for operations of a foreign dialect.
TEST_F(TranslatorTest, OperationsWithoutConverterAreUnimplemented) {
  absl::StatusOr<ModelProto> model = Walk(Form(R"(
func.func @f(%in: T, %i: tensor<1x1x1x1xi32>) {
  %g = "vtl.gather"(%in, %i) {axis = 0 : i32} : (T, tensor<1x1x1x1xi32>) -> T loc("g")
  return
})"));
  EXPECT_EQ(model.status(),
            absl::UnimplementedError("Unimplemented Operation"));
  // The text is compared in full. emitOpError puts the quoted operation name and "op " in front,
  // and the message itself starts with a space, which accounts for the two spaces.
  EXPECT_THAT(messages(),
              ElementsAre("'vtl.gather' op  is a Veltran Layer dialect "
                          "operation, but it is not implemented in the "
                          "translator yet."));
}

// Calls TranslateOperation directly on single operations, so the context is filled in by hand with
// the dialect and the mapper. A registered foreign dialect and an unregistered one give the same
// status but different messages.
TEST_F(TranslatorTest, OperationsOfOtherDialectsAreRefused) {
  TranslationContext context;
  context.vtl_dialect = context_.context()->getLoadedDialect("vtl");
  context.mapper = mapper_.get();
  // This has to come before the parse, because the parser refuses nowhere.op as long as
  // unregistered dialects are not allowed.
  context_.context()->allowUnregisteredDialects();
  module_ = context_.Parse(R"(
func.func @f() {
  "func.call"() {callee = @f} : () -> ()
  "nowhere.op"() : () -> ()
  return
})");
  ASSERT_TRUE(module_);
  Block& body = Function("").getBody().front();
  ModelProto model;
  // Drops anything reported so far, so that the exact list below holds only what the two calls
  // emit.
  messages().clear();
  EXPECT_EQ(TranslateOperation(context, &body.front(), model),
            absl::InvalidArgumentError("Unsupported MLIR dialect"));
  EXPECT_EQ(TranslateOperation(context, &*std::next(body.begin()), model),
            absl::InvalidArgumentError("Unsupported MLIR dialect"));
  EXPECT_THAT(messages(),
              ElementsAre("'func.call' op  is not a Veltran Layer dialect "
                          "operation.",
                          "'nowhere.op' op dialect is not registered"));
  // Neither refusal leaves a partly built layer in the caller's model.
  EXPECT_EQ(model.layers_size(), 0);
}

// The addition reads the function argument directly, with no vtl.input in between; with one, as in
// the first test, a like function translates. The status is a general one, so the test also asks
// for at least one diagnostic, without fixing its wording.
TEST_F(TranslatorTest, UntranslatableFunctionsAreRefused) {
  absl::StatusOr<ModelProto> model = Translate(Form(R"(
func.func @f(%in: T) -> T {
  %sum = "vtl.cwise"(%in, %in) {op_type = "ADD", activation_function = NONE} : (T, T) -> T loc("sum")
  %out = "vtl.output"(%sum) : (T) -> T loc("out")
  return %out : T
})"));
  EXPECT_EQ(model.status(),
            absl::InvalidArgumentError(
                "Invalid MLIR module cannot translate to Veltran model"));
  EXPECT_THAT(messages(), ::testing::Not(IsEmpty()));
}

// An entry of -1 in input_vtids or output_vtids marks an ordinary value, which is listed by name.
// Argument %b has 7 and result %d has 3, so neither y nor d is listed, though both still become
// layers.
TEST_F(TranslatorTest, ModelInputsAndOutputsSkipValuesWithVtids) {
  absl::StatusOr<ModelProto> model = Translate(Form(R"(
func.func @f(%a: T, %b: T) -> (T, T, T, T) attributes {input_vtids = [-1, 7], output_vtids = [-1, -1, -1, 3]} {
  %x = "vtl.input"(%a) : (T) -> T loc("x")
  %y = "vtl.inter_die_input"(%b) {virtual_traffic_id = 7 : i32} : (T) -> T loc("y")
  %top = "vtl.output_shard"(%x) {sharded_y_out_begin = 0 : i32, sharded_y_out_dim = 1 : i32, y_out_dim = 2 : i32, output_layer_name = "image"} : (T) -> tensor<1x1x2x3xf32> loc("top")
  %bottom = "vtl.output_shard"(%x) {sharded_y_out_begin = 1 : i32, sharded_y_out_dim = 1 : i32, y_out_dim = 2 : i32, output_layer_name = "image"} : (T) -> tensor<1x1x2x3xf32> loc("bottom")
  %o = "vtl.output"(%y) : (T) -> T loc("o")
  %d = "vtl.inter_die_output"(%x) {virtual_traffic_id = 3 : i32} : (T) -> T loc("d")
  return %top, %bottom, %o, %d : tensor<1x1x2x3xf32>, tensor<1x1x2x3xf32>, T, T
})"));
  ASSERT_TRUE(model.ok()) << model.status();
  EXPECT_THAT(model->input_layer_names(), ElementsAre("x"));
  // The first two results are shards of one output and carry the same output_layer_name, so they
  // yield a single entry, "image", in place of their own layer names. The plain output then adds
  // "o".
  EXPECT_THAT(model->output_layer_names(), ElementsAre("image", "o"));
  const LayerProto& y = Layer(*model, "y");
  EXPECT_EQ(y.inter_die_input().virtual_traffic_id(), 7);
  EXPECT_EQ(y.inter_die_input().z_out_dim(), 3);
  EXPECT_EQ(y.inter_die_input().batch_out_dim(), 1);
  EXPECT_EQ(Layer(*model, "d").inter_die_output().virtual_traffic_id(), 3);
  const LayerProto& top = Layer(*model, "top");
  // The shard covers one row of two, starting at row 0; `bottom` starts at row 1. y_out_dim is the
  // size of the whole output, not of the shard.
  EXPECT_EQ(top.output_shard().sharded_y_out_begin(), 0);
  EXPECT_EQ(top.output_shard().sharded_y_out_dim(), 1);
  EXPECT_EQ(top.output_shard().y_out_dim(), 2);
  EXPECT_EQ(top.output_shard().output_layer_name(), "image");
  // The shard's type is its result's.
  EXPECT_THAT(top.output_type().shape(), ElementsAre(1, 1, 2, 3));
  EXPECT_EQ(korvex::model::RegionFromProto(top.output_shard().output_region()),
            korvex::model::DenseRegion(1, 1, 2, 3));
}

// Batch, y, x and z are the result's sizes in order, unequal so that no two
// can be confused.
TEST_F(TranslatorTest, InterDieInputSizesComeFromTheEndOfItsShape) {
  struct Case {
    std::string type;
    int32_t batch, y, x, z;
  };
  // The second case puts the size 1 in both the batch and the x position, with y and z still
  // different from it, so a shape with unit sizes is read by position as well.
  for (const Case& c : {Case{"tensor<2x3x4x5xf32>", 2, 3, 4, 5},
                        Case{"tensor<1x5x1x2xf32>", 1, 5, 1, 2}}) {
    // Both cases share the assertions below, and the trace tells which type was in use when one
    // fails.
    SCOPED_TRACE(c.type);
    // R is put in after Form has run and replaces every capital R in the text, so the program must
    // contain no other. T keeps the default type.
    absl::StatusOr<ModelProto> model = Translate(Replace(Form(R"(
func.func @f(%a: T, %b: T) -> (R, T) attributes {input_vtids = [-1, 7]} {
  %x = "vtl.input"(%a) : (T) -> T loc("x")
  %y = "vtl.inter_die_input"(%b) {virtual_traffic_id = 7 : i32} : (T) -> R loc("y")
  %o = "vtl.output"(%y) : (R) -> R loc("o")
  %p = "vtl.output"(%x) : (T) -> T loc("p")
  return %o, %p : R, T
})"),
                                                         "R", c.type));
    ASSERT_TRUE(model.ok()) << model.status();
    const korvex::model::InterDieInputLayerParameters& p =
        Layer(*model, "y").inter_die_input();
    EXPECT_EQ(p.batch_out_dim(), c.batch);
    EXPECT_EQ(p.y_out_dim(), c.y);
    EXPECT_EQ(p.x_out_dim(), c.x);
    EXPECT_EQ(p.z_out_dim(), c.z);
  }
}

// Both operations ask for the name "o". The second gets a suffix, and output_layer_names shows the
// names finally given, so each entry still points to one layer.
TEST_F(TranslatorTest, TwoOutputsGiveTwoNames) {
  absl::StatusOr<ModelProto> model = Translate(Form(R"(
func.func @f(%a: T) -> (T, T) {
  %x = "vtl.input"(%a) : (T) -> T loc("x")
  %o1 = "vtl.output"(%x) : (T) -> T loc("o")
  %o2 = "vtl.output"(%x) : (T) -> T loc("o")
  return %o1, %o2 : T, T
})"));
  ASSERT_TRUE(model.ok()) << model.status();
  EXPECT_THAT(model->output_layer_names(), ElementsAre("o", "o.1"));
}

// operandSegmentSizes splits the operands: with 1, 2, 2 the first is the layer described, the next
// two are edge targets and the last two edge sources. Edge i then combines target i, source i,
// attribute i and iteration count i. vtl.loop_info makes no layer but is attached to an existing
// one.
TEST_F(TranslatorTest, LoopInformationOfALayer) {
  absl::StatusOr<ModelProto> model = Walk(Form(R"(
func.func @f(%in: T) {
  %x = "vtl.input"(%in) : (T) -> T loc("x")
  %y = "vtl.identity"(%x) : (T) -> T loc("y")
  %n = "vtl.const_none"() : () -> none loc("n")
  "vtl.loop_info"(%x, %y, %x, %y, %n) {edge_attributes = ["FORWARD", "UNDEFINED"], iterations = dense<[4, -1]> : tensor<2xi32>, operandSegmentSizes = array<i32: 1, 2, 2>} : (T, T, T, T, none) -> () loc("info")
  "vtl.loop_info"(%y) {edge_attributes = [], iterations = dense<> : tensor<0xi32>, operandSegmentSizes = array<i32: 1, 0, 0>} : (T) -> () loc("empty")
  return
})"));
  ASSERT_TRUE(model.ok()) << model.status();
  EXPECT_THAT(LayerNames(*model), ElementsAre("x", "y"));
  const korvex::model::LoopInfoProto& info = Layer(*model, "x").loop_info();
  EXPECT_EQ(info.layer_name(), "x");
  ASSERT_EQ(info.edges_size(), 2);
  EXPECT_EQ(info.edges(0).target_layer(), "y");
  EXPECT_EQ(info.edges(0).source_layer(), "y");
  EXPECT_EQ(info.edges(0).direction(), korvex::model::FORWARD);
  EXPECT_EQ(info.edges(0).iterations(), 4);
  EXPECT_EQ(info.edges(1).target_layer(), "x");
  // The second source is a none value. The field is left unset, which differs from an empty layer
  // name.
  EXPECT_FALSE(info.edges(1).has_source_layer());
  // The string UNDEFINED has a counterpart of another name in the model.
  EXPECT_EQ(info.edges(1).direction(), korvex::model::UNSPECIFIED_DIRECTION);
  EXPECT_EQ(info.edges(1).iterations(), -1);
  // Empty lists give the layer its own name and no edge.
  const LayerProto& y = Layer(*model, "y");
  // The message is present even without edges, so a layer with an empty vtl.loop_info can be told
  // from one that has none.
  ASSERT_TRUE(y.has_loop_info());
  EXPECT_EQ(y.loop_info().layer_name(), "y");
  EXPECT_EQ(y.loop_info().edges_size(), 0);
}

// The expected results are written as numbers, so a renumbering of the enum in the model schema
// shows up here.
TEST_F(TranslatorTest, ElementTypes) {
  module_ = context_.Parse(R"(
func.func @f(%f32: tensor<1xf32>, %i32: tensor<1xi32>, %i8: tensor<1xi8>, %f64: tensor<1xf64>, %u32: tensor<1x!quant.uniform<u32:f32, 1.0>>, %bf16: tensor<1xbf16>, %f16: tensor<1xf16>, %u16: tensor<1x!quant.uniform<u16:f32, 1.0>>, %s8: tensor<1x!quant.uniform<i8:f32, 1.0>>, %s16: tensor<1x!quant.uniform<i16:f32, 1.0>>, %s32: tensor<1x!quant.uniform<i32:f32, 1.0>>) {
  return
})");
  ASSERT_TRUE(module_);
  auto arguments = Function("").getArguments();
  // Takes the element type of the tensor at the given argument position, so the indices below
  // follow the order of the parameter list.
  auto element = [&](int index) {
    return llvm::cast<ShapedType>(arguments[index].getType()).getElementType();
  };
  EXPECT_EQ(*ConvertElementType(element(0)), 5);
  EXPECT_EQ(*ConvertElementType(element(1)), 2);
  // A plain i8 is refused, yet i8 as the storage of a quantized type is accepted further down. The
  // error depends on the element type as a whole, not only on its width.
  EXPECT_EQ(ConvertElementType(element(2)).status(),
            absl::InvalidArgumentError("Integer type is not supported: i8"));
  EXPECT_EQ(ConvertElementType(element(3)).status(),
            absl::InvalidArgumentError("Unsupported type: f64"));
  // The message holds the type as MLIR prints it, so the scale written as 1.0 appears in exponent
  // form.
  EXPECT_EQ(ConvertElementType(element(4)).status(),
            absl::InvalidArgumentError(
                "Unsupported type: !quant.uniform<u32:f32, 1.000000e+00>"));
  EXPECT_EQ(*ConvertElementType(element(5)), 3);
  EXPECT_EQ(*ConvertElementType(element(6)), 4);
  EXPECT_EQ(*ConvertElementType(element(7)), 1);
  EXPECT_EQ(*ConvertElementType(element(8)), 8);
  EXPECT_EQ(*ConvertElementType(element(9)), 9);
  // Signed 32-bit quantized storage gives the same value as the plain i32 above.
  EXPECT_EQ(*ConvertElementType(element(10)), 2);
  absl::StatusOr<korvex::model::TensorTypeProto> f32 =
      ConvertTensorType(arguments[0]);
  ASSERT_TRUE(f32.ok());
  EXPECT_EQ(f32->data_type(), 5);
  EXPECT_EQ(f32->quantization_size(), 0);
  // No name is set by the conversion; the field is absent rather than empty.
  EXPECT_FALSE(f32->has_name());
}

// The largest stored value is a zero point the layer model holds.
TEST_F(TranslatorTest, ZeroPointsReachTheTopOfTheStorage) {
  module_ = context_.Parse(R"(
func.func @f(%u8: tensor<1x!quant.uniform<u8:f32, 0.5:255>>, %u16: tensor<1x!quant.uniform<u16:f32, 0.5:65535>>) {
  return
})");
  ASSERT_TRUE(module_);
  auto arguments = Function("").getArguments();
  absl::StatusOr<korvex::model::TensorTypeProto> u8 =
      ConvertTensorType(arguments[0]);
  ASSERT_TRUE(u8.ok()) << u8.status();
  // 255 lies above the signed 8-bit maximum of 127, so it would come back as -1 if it passed
  // through a signed byte. The 16-bit case below tests the same with 65535.
  EXPECT_EQ(u8->quantization(0).zero_point(), 255);
  absl::StatusOr<korvex::model::TensorTypeProto> u16 =
      ConvertTensorType(arguments[1]);
  ASSERT_TRUE(u16.ok()) << u16.status();
  EXPECT_EQ(u16->quantization(0).zero_point(), 65535);
}

// Covers a single quantization for the whole tensor, one per slice of an axis, a dynamic size and
// 16-bit storage.
TEST_F(TranslatorTest, TensorTypesOfQuantizedAndDynamicValues) {
  module_ = context_.Parse(R"(
func.func @f(%q: tensor<1x1x1x2x!quant.uniform<u8:f32, 0.5:128>>, %c: tensor<3x1x1x2x!quant.uniform<u8:f32:0, {0.5:1, 0.25:2, 0.125:3}>>, %d: tensor<1x?x8x3xf32>, %w: tensor<1x!quant.uniform<u16:f32, 2.0:7>>) {
  return
})");
  ASSERT_TRUE(module_);
  auto arguments = Function("").getArguments();
  absl::StatusOr<korvex::model::TensorTypeProto> single =
      ConvertTensorType(arguments[0]);
  ASSERT_TRUE(single.ok()) << single.status();
  EXPECT_EQ(single->data_type(), korvex::model::UFIXED_INT8);
  ASSERT_EQ(single->quantization_size(), 1);
  EXPECT_EQ(single->quantization(0).scale(), 0.5);
  EXPECT_EQ(single->quantization(0).zero_point(), 128);
  // The number of storable values, two to the power of the storage width: 2^8 = 256. It is one
  // more than the largest value, 255.
  EXPECT_EQ(single->quantization(0).num_fxp_values(), 256);

  absl::StatusOr<korvex::model::TensorTypeProto> channels =
      ConvertTensorType(arguments[1]);
  ASSERT_TRUE(channels.ok()) << channels.status();
  // The type is quantized along axis 0, which has size 3, so there is one entry per index in the
  // order written. Entry 1 has scale 0.25, and entry 2 has zero point 3.
  ASSERT_EQ(channels->quantization_size(), 3);
  EXPECT_EQ(channels->quantization(1).scale(), 0.25);
  EXPECT_EQ(channels->quantization(2).zero_point(), 3);
  EXPECT_EQ(channels->quantization(2).num_fxp_values(), 256);

  absl::StatusOr<korvex::model::TensorTypeProto> dynamic =
      ConvertTensorType(arguments[2]);
  ASSERT_TRUE(dynamic.ok()) << dynamic.status();
  // The unknown size is written as -1 and keeps its place, so the rank stays 4.
  EXPECT_THAT(dynamic->shape(), ElementsAre(1, -1, 8, 3));

  absl::StatusOr<korvex::model::TensorTypeProto> wide =
      ConvertTensorType(arguments[3]);
  ASSERT_TRUE(wide.ok()) << wide.status();
  // 2^16 = 65536 does not fit in 16 bits, so the field must be wider than the storage it
  // describes.
  EXPECT_EQ(wide->quantization(0).num_fxp_values(), 65536);
  EXPECT_THAT(wide->shape(), ElementsAre(1));
}

}  // namespace
}  // namespace mlir::veltran_layer
