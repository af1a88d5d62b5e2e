// Hand-written placed modules through the translation, read back with the
// generated reader.

#include "mlir/vts/graph_translator.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/vts/graph_tensors.h"
#include "mlir/vts/vts_test_support.h"

namespace mlir::veltran_graph {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Copies a flatbuffer vector of integers into a standard one so that the gmock matchers can
// compare it element by element. The pointer is dereferenced unchecked, so the field must be
// present in the buffer; an empty vector gives an empty result.
std::vector<int32_t> Ints(const flatbuffers::Vector<int32_t>* values) {
  return std::vector<int32_t>(values->begin(), values->end());
}

// Reduces each tensor reference to its index, which counts into the tensors of the same graph.
// Order and repeats are kept, so an operation that reads one buffer twice gives the same index
// twice. As in Ints, the vector must be present.
std::vector<uint32_t> Refs(
    const flatbuffers::Vector<flatbuffers::Offset<vts::VtsTensorRef>>* refs) {
  std::vector<uint32_t> indices;
  for (const vts::VtsTensorRef* ref : *refs) indices.push_back(ref->index());
  return indices;
}

// Gives the position of data counted from the start of bytes, and data must point into that same
// string. The alignment checks use this offset rather than the address, because a std::string
// promises no 32-byte alignment for its own storage.
size_t OffsetIn(const std::string& bytes, const uint8_t* data) {
  return static_cast<size_t>(reinterpret_cast<const char*>(data) -
                             bytes.data());
}

// Quantized types reach the translation through the metadata, never as a
// memref's element type.
TEST(ConvertElementTypeTest, QuantizedTypesTakeTheirStorageCode) {
  // This test works without the fixture, so it needs a context of its own. The quantization
  // dialect has to be loaded before parseType meets a !quant type, or the parse gives a null type
  // and the ASSERT below stops the test.
  MLIRContext context;
  context.loadDialect<quant::QuantizationDialect>();
  struct Case {
    const char* type;
    std::string expected;
  };
  // The expected text is either the name of the code or the whole error message. The storage type
  // alone decides: i32 has a code while u32 and i4 are refused, and neither the scale nor the zero
  // point matters. The refused types appear in their printed form, so a scale written as 0.5 comes
  // back as 5.000000e-01.
  for (const Case& c : std::vector<Case>{
           {"!quant.uniform<i8:f32, 0.5:3>", "INT8"},
           {"!quant.uniform<i16:f32, 0.5>", "INT16"},
           {"!quant.uniform<i32:f32, 0.5>", "INT32"},
           {"!quant.uniform<u8:f32, 0.5>", "UINT8"},
           {"!quant.uniform<u16:f32, 0.5>", "UINT16"},
           {"!quant.uniform<u32:f32, 0.5>",
            "Unsupported type: !quant.uniform<u32:f32, 5.000000e-01>"},
           {"!quant.uniform<i4:f32, 0.5>",
            "Unsupported type: !quant.uniform<i4:f32, 5.000000e-01>"}}) {
    Type type = parseType(c.type, &context);
    ASSERT_TRUE(type) << c.type;
    absl::StatusOr<vts::VtsElementType> code = ConvertElementType(type);
    // Both branches compare with the same string, so a wrong outcome fails either way: an
    // unexpected success compares a code name with an error message, and an unexpected error
    // compares its status with one whose message is a code name.
    if (code.ok())
      EXPECT_EQ(vts::EnumNameVtsElementType(*code), c.expected) << c.type;
    else
      EXPECT_EQ(code.status(), absl::InvalidArgumentError(c.expected))
          << c.type;
  }
}

TEST_F(VtsTest, RefusesAModuleWithoutAMainFunction) {
  // The first module has no symbol called main at all. The second has one, but it names a
  // vtg.const_bytes, so finding the symbol is not enough: it must also be a function. Both end in
  // the same message.
  for (const char* text :
       {"func.func @other() { return }",
        "\"vtg.const_bytes\"() {sym_name = \"main\", value = "
        "dense_resource<b> : tensor<1xi8>} : () -> ()\n"
        "{-#\n dialect_resources: { builtin: { b: \"0x0100000001\" } }\n#-}"}) {
    absl::StatusOr<std::string> bytes = Translate(text);
    EXPECT_EQ(bytes.status(),
              absl::InvalidArgumentError("MLIR Module has no main function."))
        << text;
  }
}

TEST_F(VtsTest, EachFunctionIsOneGraphHoweverOftenItIsReached) {
  // Main reaches @f four times, by two calls and by both branches of the if, and @self once.
  // Indices follow the first time a function is reached: main is 0, f is 1, self is 2.
  const vts::VtsModel* model = TranslateAndRead(R"(
func.func @main(%p: memref<i1> {vtg.buffer_meta = #caller}) {
  "vtg.call"() {func = @f, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  "vtg.if"(%p) {then_branch = @f, else_branch = @f, operandSegmentSizes = array<i32: 1, 0, 0>} : (memref<i1>) -> ()
  "vtg.call"() {func = @f, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  "vtg.call"() {func = @self, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  return
}
func.func @f() { return }
func.func @self() {
  "vtg.call"() {func = @self, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  return
}
)");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->name()->str(), "graph_main");
  ASSERT_EQ(model->graphs()->size(), 3u);
  EXPECT_EQ(model->graphs()->Get(0)->name()->str(), "main");
  EXPECT_EQ(model->graphs()->Get(1)->name()->str(), "f");
  EXPECT_EQ(model->graphs()->Get(2)->name()->str(), "self");
  const auto* ops = model->graphs()->Get(0)->ops();
  ASSERT_EQ(ops->size(), 4u);
  EXPECT_EQ(ops->Get(0)->options_as_VtsCallOptions()->graph_index(), 1u);
  EXPECT_EQ(ops->Get(1)->options_as_VtsIfOptions()->then_graph_index(), 1u);
  EXPECT_EQ(ops->Get(1)->options_as_VtsIfOptions()->else_graph_index(), 1u);
  // The predicate is the only input of the if, and as the first argument of main it is tensor 0.
  EXPECT_THAT(Refs(ops->Get(1)->inputs()), ElementsAre(0u));
  EXPECT_EQ(ops->Get(2)->options_as_VtsCallOptions()->graph_index(), 1u);
  EXPECT_EQ(ops->Get(3)->options_as_VtsCallOptions()->graph_index(), 2u);
  // A function that calls itself refers to its own graph, here index 2. The index must therefore
  // be settled before the body is finished, since otherwise translating the body would never come
  // to an end.
  const auto* self_ops = model->graphs()->Get(2)->ops();
  EXPECT_EQ(self_ops->Get(0)->options_as_VtsCallOptions()->graph_index(), 2u);
  // A function with nothing but a return still gets a graph, and its list of operations is present
  // with length 0 rather than null.
  EXPECT_EQ(model->graphs()->Get(1)->ops()->size(), 0u);
}

TEST_F(VtsTest, EachWhileHoldsItsConditionInATensorOfItsOwn) {
  // Main has no arguments and no variables, so both tensors counted below come from the loops
  // themselves. The two loops share the graphs of @c and @b, which leaves three graphs in all.
  const vts::VtsModel* model = TranslateAndRead(R"(
func.func @main() {
  "vtg.while"() {cond = @c, body = @b, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  "vtg.while"() {cond = @c, body = @b, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  return
}
func.func @c(%r: memref<i1> {vtg.buffer_meta = #caller, vtg.is_output}) { return }
func.func @b() { return }
)");
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->graphs()->size(), 3u);
  const vts::VtsGraph* main = model->graphs()->Get(0);
  ASSERT_EQ(main->tensors()->size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const vts::VtsTensor* cond = main->tensors()->Get(i);
    // Both tensors take their name from the condition function, so the name does not tell them
    // apart; only the index does.
    EXPECT_EQ(cond->name()->str(), "cond_c");
    EXPECT_EQ(cond->type(), vts::VtsElementType::BOOL);
    EXPECT_EQ(cond->shape()->size(), 0u);
    // A buffer of -1 means that no constant data stands behind the tensor. The empty shape checked
    // above matches the memref<i1> that @c writes its result to.
    EXPECT_EQ(cond->buffer(), -1);
    EXPECT_EQ(cond->buffer_type(), 3);
    EXPECT_TRUE(cond->controller_addressable());
    const auto* options = main->ops()->Get(i)->options_as_VtsWhileOptions();
    EXPECT_EQ(options->cond_graph_index(), 1u);
    EXPECT_EQ(options->body_graph_index(), 2u);
    // The first loop must point at tensor 0 and the second at tensor 1. Sharing one tensor would
    // still give valid graph indices, so this line and the tensor count are what keep the two
    // conditions apart.
    EXPECT_EQ(options->cond_tensor()->index(), i);
  }
}

TEST_F(VtsTest, AModelWithoutLaunchesRunsOnDieZeroOfTheGivenChip) {
  for (const std::string chip : {"", "korvex-a"}) {
    const vts::VtsModel* model =
        TranslateAndRead("func.func @main() { return }", chip);
    ASSERT_NE(model, nullptr);
    // The chip information is a union, and the typed accessor gives null when it holds another
    // member. The null check therefore also proves that a module without launches takes the
    // single-chip form.
    const auto* info = model->chip_info_as_VtsSingleChipInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->chip()->str(), chip);
    EXPECT_EQ(info->die_id(), 0u);
    EXPECT_EQ(model->num_offloads(), 0);
  }
}

// The then branch and the else branch keep their graphs apart, and the
// die count is that of the highest die, whatever order the launches run in.
TEST_F(VtsTest, BranchesKeepTheirGraphsAndTheHighestDieCounts) {
  // The launches run on die 2 first and then on die 1, and nothing runs on die 0. The count is the
  // highest die plus one, so max(2, 1) + 1 = 3, although there are only two launches.
  const vts::VtsModel* model = TranslateAndRead(R"(
func.func @main(%p: memref<i1> {vtg.buffer_meta = #caller}) {
  "vtg.if"(%p) {then_branch = @yes, else_branch = @no, operandSegmentSizes = array<i32: 1, 0, 0>} : (memref<i1>) -> ()
  "vtg.single_chip_offload"() {die_id = 2 : i32, func = @device, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  "vtg.single_chip_offload"() {die_id = 1 : i32, func = @device, operandSegmentSizes = array<i32: 0, 0>} : () -> ()
  return
}
func.func @yes() { return }
func.func @no() { return }
func.func @device() { return }
)");
  ASSERT_NE(model, nullptr);
  // The three graphs are main, yes and no. The launched function @device is not among them,
  // because it goes into a nested model instead of the graphs of the outer one.
  ASSERT_EQ(model->graphs()->size(), 3u);
  EXPECT_EQ(model->graphs()->Get(1)->name()->str(), "yes");
  EXPECT_EQ(model->graphs()->Get(2)->name()->str(), "no");
  const auto* branch =
      model->graphs()->Get(0)->ops()->Get(0)->options_as_VtsIfOptions();
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(branch->then_graph_index(), 1u);
  EXPECT_EQ(branch->else_graph_index(), 2u);
  const auto* info = model->chip_info_as_VtsMultiChipInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->num_dies(), 3u);
}

// Die 0 names the traffic value among its outputs, which makes it the producer; dies 1 and 2 take
// it as an input and are the consumers. The last two numbers of each launch, operandSegmentSizes,
// draw that line: 1, 1 splits (%a, %t) into one input and one output. Function @d1 is launched
// twice, so launches and launched functions differ in number.
constexpr char kTwoDies[] = R"(
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}) {
  %t = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{}>} : () -> !vtg.virtual_traffic<7>
  "vtg.single_chip_offload"(%a, %t) {die_id = 0 : i32, func = @d0, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xf32>, !vtg.virtual_traffic<7>) -> ()
  "vtg.single_chip_offload"(%t) {die_id = 1 : i32, func = @d1, operandSegmentSizes = array<i32: 1, 0>} : (!vtg.virtual_traffic<7>) -> ()
  "vtg.single_chip_offload"(%t) {die_id = 2 : i32, func = @d1, operandSegmentSizes = array<i32: 1, 0>} : (!vtg.virtual_traffic<7>) -> ()
  return
}
func.func @d0(%x: memref<4xf32> {vtg.buffer_meta = #caller}, %t: !vtg.virtual_traffic<7> {vtg.is_output}) {
  %v = "vtg.variable"() {buffer_meta = #dram} : () -> memref<4xf32>
  "vtg.add"(%x, %x, %v) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
func.func @d1(%t: !vtg.virtual_traffic<7>) { return }
)";

TEST_F(VtsTest, LaunchesOnDiesNestModelsAndListTheirTraffic) {
  const vts::VtsModel* model = TranslateAndRead(kTwoDies, "korvex");
  ASSERT_NE(model, nullptr);
  const auto* info = model->chip_info_as_VtsMultiChipInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->chip()->str(), "korvex");
  EXPECT_EQ(info->num_dies(), 3u);
  // One traffic value gives one entry, however many launches use it. The id 7 comes from the
  // value's type, and the producer is the die of the launch that lists the value as an output.
  ASSERT_EQ(info->virtual_traffic()->size(), 1u);
  const vts::VtsVirtualTraffic* traffic = info->virtual_traffic()->Get(0);
  EXPECT_EQ(traffic->traffic_id(), 7u);
  EXPECT_EQ(traffic->producer_die_id(), 0u);
  // In the order the value's use list gives.
  std::vector<uint32_t> expected;
  auto main = module_->lookupSymbol<func::FuncOp>("main");
  // The fixture still holds the module it translated, so the expected order can be read from the
  // value itself. An MLIR use list need not follow the order of the program text, which is why the
  // order is not written out as numbers here.
  Value produced = (*main.getOps<VariableOp>().begin()).getResult();
  // Die 0 is skipped because it produces the traffic and must not appear among the consumers.
  for (OpOperand& use : produced.getUses())
    if (auto offload = llvm::dyn_cast<SingleChipOffloadOp>(use.getOwner());
        offload && offload.getDieId() != 0)
      expected.push_back(offload.getDieId());
  // This check fixes which dies are listed, whatever their order, and the next one fixes the
  // order. Both are needed: with the second alone, two lists that were wrong in the same way, such
  // as two empty ones, would still agree.
  EXPECT_THAT(std::vector<uint32_t>(traffic->consumer_die_ids()->begin(),
                                    traffic->consumer_die_ids()->end()),
              ::testing::UnorderedElementsAre(1u, 2u));
  EXPECT_EQ(std::vector<uint32_t>(traffic->consumer_die_ids()->begin(),
                                  traffic->consumer_die_ids()->end()),
            expected);

  const vts::VtsGraph* graph = model->graphs()->Get(0);
  ASSERT_EQ(graph->ops()->size(), 3u);
  // Launches are counted, not launched functions: @d1 runs on two dies and counts twice, so two
  // functions give 3.
  EXPECT_EQ(model->num_offloads(), 3);
  // One counter serves as operation position, launch index and die at once. That holds only
  // because kTwoDies lists its launches in the order of dies 0, 1, 2; reordering them there would
  // break the checks below.
  for (uint32_t die = 0; die < 3; ++die) {
    const auto* options =
        graph->ops()->Get(die)->options_as_VtsSingleChipOffloadOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->offload_index(), static_cast<int32_t>(die));
    // The traffic operands take no references.
    EXPECT_EQ(graph->ops()->Get(die)->outputs()->size(), 0u);
    // The payload is copied so that it can be read as a file of its own. The nested model points
    // into this copy and is valid only until the end of the iteration.
    std::string payload(options->payload()->begin(), options->payload()->end());
    // Alignment has to be measured on the bytes inside the outer file, not on the copy, which has
    // lost its position there.
    EXPECT_EQ(OffsetIn(bytes_, options->payload()->data()) % 32, 0u);
    EXPECT_TRUE(flatbuffers::BufferHasIdentifier(payload.data(), "VTS0"));
    const vts::VtsModel* nested = Read(payload);
    ASSERT_NE(nested, nullptr);
    const auto* nested_info = nested->chip_info_as_VtsSingleChipInfo();
    ASSERT_NE(nested_info, nullptr);
    // The same function is written once for each launch, and the die is what differs: @d1 gives
    // one model for die 1 and another for die 2. Each nested model has the single-chip form, while
    // the outer one has the multi-chip form.
    EXPECT_EQ(nested_info->die_id(), die);
    EXPECT_EQ(nested_info->chip()->str(), "korvex");
    EXPECT_EQ(nested->name()->str(), die == 0 ? "graph_d0" : "graph_d1");
  }
  // A flatbuffer is built from its end towards its start, so alignment is counted from the end.
  // Offsets from the start are multiples of 32 only when the whole length is one too.
  EXPECT_EQ(bytes_.size() % 32, 0u);
  // A virtual-traffic argument takes no tensor: the buffer after it is 0.
  const auto* first =
      graph->ops()->Get(0)->options_as_VtsSingleChipOffloadOptions();
  // Here the nested model is read in place, without a copy, so it depends on the bytes of the
  // outer one.
  const vts::VtsModel* d0 = vts::GetVtsModel(first->payload()->data());
  EXPECT_THAT(Refs(d0->graphs()->Get(0)->inputs()), ElementsAre(0u));
  // The two tensors are the argument %x and the variable %v. The traffic argument %t adds none,
  // even though it is marked as an output.
  EXPECT_EQ(d0->graphs()->Get(0)->tensors()->size(), 2u);
}

TEST_F(VtsTest, TrafficReadByAnotherOperationIsRefused) {
  // The launch on die 0 produces the traffic as usual, but the second user is a vtg.xelo_offload,
  // which has no die to list as a consumer. The translation fails instead of leaving that user
  // out, and the message names the operation.
  absl::StatusOr<std::string> bytes = Translate(R"(
func.func @main() {
  %t = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{}>} : () -> !vtg.virtual_traffic<1>
  "vtg.single_chip_offload"(%t) {die_id = 0 : i32, func = @d, operandSegmentSizes = array<i32: 0, 1>} : (!vtg.virtual_traffic<1>) -> ()
  "vtg.xelo_offload"(%t) {stand_alone = {instructions = [@code], input_link_address_array = [], output_link_address_array = []}, operandSegmentSizes = array<i32: 1, 0>} : (!vtg.virtual_traffic<1>) -> ()
  return
}
func.func @d(%t: !vtg.virtual_traffic<1> {vtg.is_output}) { return }
"vtg.const_bytes"() {sym_name = "code", value = dense_resource<b> : tensor<1xi8>} : () -> ()
{-#
  dialect_resources: { builtin: { b: "0x0100000001" } }
#-}
)");
  EXPECT_EQ(bytes.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(bytes.status().message(), HasSubstr("vtg.xelo_offload"));
}

TEST_F(VtsTest, ArgumentsSplitIntoInputsAndOutputsAndMustBeTheCallers) {
  // Outputs and inputs alternate on purpose. Tensors are numbered by argument position, %o 0, %a
  // 1, %p 2, %b 3, and the marker vtg.is_output then sorts the indices into the two lists without
  // renumbering them.
  const vts::VtsModel* model = TranslateAndRead(R"(
func.func @main(%o: memref<4xf32> {vtg.buffer_meta = #caller, vtg.is_output}, %a: memref<4xf32> {vtg.buffer_meta = #caller}, %p: memref<4xf32> {vtg.buffer_meta = #caller, vtg.is_output}, %b: memref<4xf32> {vtg.buffer_meta = #caller}) {
  return
}
)");
  ASSERT_NE(model, nullptr);
  const vts::VtsGraph* graph = model->graphs()->Get(0);
  EXPECT_THAT(Refs(graph->inputs()), ElementsAre(1u, 3u));
  EXPECT_THAT(Refs(graph->outputs()), ElementsAre(0u, 2u));
  // Code 1 stands for CALLER_SPECIFIED, the one placement that arguments of main may have.
  EXPECT_EQ(graph->tensors()->Get(0)->buffer_type(), 1);

  // The first argument is valid, so the error must come from the second, which the message calls
  // arg 1 because it counts from 0. The explicit location at the end makes the whole message
  // predictable.
  absl::StatusOr<std::string> host = Translate(R"(
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}, %b: memref<4xf32> {vtg.buffer_meta = #vtg.buffer_meta<{type = "HOST_DRAM"}>}) {
  return
} loc("m.mlir":3:1)
)");
  EXPECT_EQ(host.status(),
            absl::InvalidArgumentError("Expected buffer type CALLER_SPECIFIED "
                                       "for arg 1 at loc(\"m.mlir\":3:1)."));
  // No metadata at all is a different error from the wrong placement. The text gives no location
  // here, so only the part of the message before it is compared.
  absl::StatusOr<std::string> bare =
      Translate("func.func @main(%a: memref<4xf32>) { return }");
  EXPECT_THAT(bare.status().message(),
              HasSubstr("Expected buffer meta attribute for arg 0 at"));
}

// As legalization leaves it: every edge an argument, "outputs" empty.
TEST_F(VtsTest, EntryFunctionNamesNameTheArgumentTensors) {
  // The names are split at the commas and handed out by argument position. %o is an output, yet it
  // takes the second name of inputs, y:0.
  const vts::VtsModel* model = TranslateAndRead(R"(
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}, %o: memref<4xf32> {vtg.buffer_meta = #caller, vtg.is_output}) attributes {tf.entry_function = {inputs = "x:0,y:0", outputs = ""}} {
  return
}
)");
  ASSERT_NE(model, nullptr);
  const auto* tensors = model->graphs()->Get(0)->tensors();
  EXPECT_EQ(tensors->Get(0)->name()->str(), "x:0");
  EXPECT_EQ(tensors->Get(1)->name()->str(), "y:0");
}

TEST_F(VtsTest, ElementTypesMapToTheirCodesOrAreRefused) {
  struct Case {
    std::string type;
    std::string error;  // Empty when the code is `code`.
    // Rows that expect an error leave this default in place; the loop moves on before reading it.
    vts::VtsElementType code = vts::VtsElementType::BOOL;
  };
  // Signless integers count as signed: i16 and i32 give INT16 and INT32, and only the ui types
  // give the unsigned codes. A refused integer width has a message of its own, while f64 and index
  // share the general one.
  const std::vector<Case> cases = {
      {"i1", "", vts::VtsElementType::BOOL},
      {"si8", "", vts::VtsElementType::INT8},
      {"ui8", "", vts::VtsElementType::UINT8},
      {"i16", "", vts::VtsElementType::INT16},
      {"ui16", "", vts::VtsElementType::UINT16},
      {"i32", "", vts::VtsElementType::INT32},
      {"ui32", "", vts::VtsElementType::UINT32},
      {"f16", "", vts::VtsElementType::FLOAT16},
      {"bf16", "", vts::VtsElementType::BFLOAT16},
      {"f32", "", vts::VtsElementType::FLOAT32},
      {"i64", "Unsupported integer type: i64"},
      {"f64", "Unsupported type: f64"},
      {"index", "Unsupported type: index"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::string> bytes =
        Translate("func.func @main(%a: memref<2x" + c.type +
                  "> {vtg.buffer_meta = #caller}) { return }");
    if (!c.error.empty()) {
      EXPECT_EQ(bytes.status(), absl::InvalidArgumentError(c.error)) << c.type;
      continue;
    }
    ASSERT_TRUE(bytes.ok()) << c.type << ": " << bytes.status();
    // The reader works on the bytes in place, so bytes must outlive model; both last for one
    // iteration.
    const vts::VtsModel* model = Read(*bytes);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->graphs()->Get(0)->tensors()->Get(0)->type(), c.code)
        << c.type;
  }
}

TEST_F(VtsTest, TensorsCarryShapesPlacementQuantizationAndConstants) {
  const vts::VtsModel* model = TranslateAndRead(R"(
func.func @main(%a: memref<?x8xf32> {vtg.buffer_meta = #vtg.buffer_meta<{type = "CALLER_SPECIFIED", max_shape = [4 : i32, 8 : i32], controller_addressable = false, die_index = 2 : i32}>}) {
  %v = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{}>} : () -> memref<3xf32>
  %c = "vtg.const"() {value = dense<[1, 2, 3]> : tensor<3xi16>, buffer_meta = #vtg.buffer_meta<{type = "EMBEDDED", quant_element_type = !quant.uniform<i16:f32, 0.25:-2>}>} : () -> memref<3xi16>
  %d = "vtg.const"() {value = dense<7> : tensor<2xi8>, buffer_meta = #vtg.buffer_meta<{type = "EMBEDDED", quant_element_type = !quant.uniform<i8:f32:0, {0.5:1, 2.0:3}>}>} : () -> memref<2xi8>
  "vtg.barrier"() : () -> ()
  return
}
)");
  ASSERT_NE(model, nullptr);
  const vts::VtsGraph* graph = model->graphs()->Get(0);
  // The argument, the variable and the two constants each give one tensor, numbered in the order
  // they appear. The barrier has no result and adds none.
  ASSERT_EQ(graph->tensors()->size(), 4u);
  const vts::VtsTensor* argument = graph->tensors()->Get(0);
  // The dynamic dimension is written as -1, and its bound of 4 is found only in max_shape, which
  // repeats the static 8 as well.
  EXPECT_THAT(Ints(argument->shape()), ElementsAre(-1, 8));
  EXPECT_THAT(Ints(argument->max_shape()), ElementsAre(4, 8));
  EXPECT_FALSE(argument->controller_addressable());
  EXPECT_EQ(argument->die_index(), 2);
  EXPECT_EQ(argument->buffer(), -1);
  // Metadata without entries: addressable, in device DRAM.
  const vts::VtsTensor* variable = graph->tensors()->Get(1);
  EXPECT_TRUE(variable->controller_addressable());
  EXPECT_EQ(variable->buffer_type(), 3);
  EXPECT_EQ(variable->max_shape()->size(), 0u);
  // A tensor without a quantized type has no quantization table at all, so a reader must check for
  // null before asking for scales.
  EXPECT_EQ(variable->quantization(), nullptr);
  const vts::VtsTensor* constant = graph->tensors()->Get(2);
  // This index counts into the buffers of the whole model, not into tensors: constant %c is tensor
  // 2 but buffer 0, and %d is tensor 3 and buffer 1.
  EXPECT_EQ(constant->buffer(), 0);
  EXPECT_EQ(constant->buffer_type(), 0);
  ASSERT_NE(constant->quantization(), nullptr);
  EXPECT_THAT(std::vector<float>(constant->quantization()->scale()->begin(),
                                 constant->quantization()->scale()->end()),
              ElementsAre(0.25f));
  EXPECT_EQ(constant->quantization()->zero_point()->Get(0), -2);
  // With one scale per slice along an axis, scales and zero points are parallel lists: {0.5:1,
  // 2.0:3} gives two scales, and the second zero point is 3.
  const vts::VtsTensor* per_axis = graph->tensors()->Get(3);
  EXPECT_EQ(per_axis->buffer(), 1);
  EXPECT_EQ(per_axis->quantization()->scale()->size(), 2u);
  EXPECT_EQ(per_axis->quantization()->zero_point()->Get(1), 3);
  ASSERT_EQ(model->buffers()->size(), 2u);
  // Three 16-bit values take six bytes, the low byte first, so 1, 2, 3 becomes 1 0 2 0 3 0.
  EXPECT_THAT(std::vector<uint8_t>(model->buffers()->Get(0)->data()->begin(),
                                   model->buffers()->Get(0)->data()->end()),
              ElementsAre(1, 0, 2, 0, 3, 0));
  EXPECT_EQ(OffsetIn(bytes_, model->buffers()->Get(1)->data()->data()) % 32,
            0u);
  // The barrier: its kind, an empty options table, no references.
  ASSERT_EQ(graph->ops()->size(), 1u);
  const vts::VtsOp* barrier = graph->ops()->Get(0);
  EXPECT_EQ(barrier->options_type(), vts::VtsOpOptions::VtsBarrierOptions);
  EXPECT_NE(barrier->options(), nullptr);
  EXPECT_EQ(barrier->inputs()->size(), 0u);
  EXPECT_EQ(barrier->outputs()->size(), 0u);
}

TEST_F(VtsTest, OperationsOnBuffersWithoutTensorsAreRefused) {
  // The result of foreign.buffer is a memref like the others, but it is neither an argument, a
  // variable nor a constant, so no tensor was made for it. The add then finds no index for its
  // second operand and the translation fails.
  absl::StatusOr<std::string> bytes = Translate(R"(
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}) {
  %f = "foreign.buffer"() : () -> memref<4xf32>
  "vtg.add"(%a, %f, %a) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
)");
  EXPECT_EQ(bytes.status(),
            absl::InvalidArgumentError("cannot find tensor reference."));
}

TEST_F(VtsTest, KindsAndAttributeOptionsOfPlainOperations) {
  const vts::VtsModel* model = TranslateAndRead(R"(
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}, %i: memref<4xi32> {vtg.buffer_meta = #caller}, %o: memref<4xf32> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.sub"(%a, %a, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.gather"(%a, %i, %o) {axis = 0 : i32} : (memref<4xf32>, memref<4xi32>, memref<4xf32>) -> ()
  "vtg.reduction"(%a, %o) {dimensions = dense<[0]> : tensor<1xi32>, op_type = "SUM"} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.relayout"(%a, %o) {sub_tensor_layouts = [{offset = 2 : i32, strides = [1 : i32], dimensions = [#vtg.range<0,4>]}]} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.memory_copy"(%a, %o) {size_bytes = 16 : i32} : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.minimum"(%a, %a, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
)");
  ASSERT_NE(model, nullptr);
  const auto* ops = model->graphs()->Get(0)->ops();
  ASSERT_EQ(ops->size(), 6u);
  EXPECT_EQ(ops->Get(0)->options_type(), vts::VtsOpOptions::VtsSubOptions);
  // A buffer read twice is referenced twice, so the operand positions survive. The last operand is
  // the output, and its index is 2 because %i takes 1.
  EXPECT_THAT(Refs(ops->Get(0)->inputs()), ElementsAre(0u, 0u));
  EXPECT_THAT(Refs(ops->Get(0)->outputs()), ElementsAre(2u));
  EXPECT_EQ(ops->Get(1)->options_as_VtsGatherOptions()->axis(), 0);
  const auto* reduction = ops->Get(2)->options_as_VtsReductionOptions();
  // The operation type arrives as a number, and "SUM" is 1.
  EXPECT_EQ(reduction->reduction_type(), 1);
  EXPECT_THAT(Ints(reduction->dimensions()), ElementsAre(0));
  const auto* layout =
      ops->Get(3)->options_as_VtsRelayoutOptions()->sub_tensor_layouts()->Get(
          0);
  EXPECT_EQ(layout->offset(), 2);
  EXPECT_EQ(layout->dimensions()->Get(0)->second(), 4);
  // The one size_bytes attribute becomes the first entry in a list of regions. Its value covers
  // the whole buffer: four f32 values of 4 bytes each are 16.
  EXPECT_EQ(ops->Get(4)
                ->options_as_VtsMemoryCopyOptions()
                ->regions()
                ->Get(0)
                ->size_bytes(),
            16u);
  EXPECT_EQ(ops->Get(5)->options_type(), vts::VtsOpOptions::VtsMinimumOptions);
  // Each operation has a name of its own.
  EXPECT_NE(ops->Get(0)->name()->str(), ops->Get(5)->name()->str());
}

// Each kind of operation names its own options, and the attributes of
// those that have some arrive field by field.
TEST_F(VtsTest, EveryKindHasItsOwnOptions) {
  // All buffers are arguments, so each operation can refer to them without any variables. The
  // operations stand in the same order as the list of kinds below, and positions 16 to 19 are also
  // used directly, so a new operation in the middle shifts all of them.
  const vts::VtsModel* model = TranslateAndRead(R"(
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}, %b: memref<4xf32> {vtg.buffer_meta = #caller}, %i: memref<4xi32> {vtg.buffer_meta = #caller}, %p: memref<4xi1> {vtg.buffer_meta = #caller}, %s: memref<i32> {vtg.buffer_meta = #caller}, %r: memref<2x4xf32> {vtg.buffer_meta = #caller}, %l: memref<1x468x3xf32> {vtg.buffer_meta = #caller}, %m: memref<1x4x4xf32> {vtg.buffer_meta = #caller}, %n: memref<1x3x3xf32> {vtg.buffer_meta = #caller},
    %o: memref<4xf32> {vtg.buffer_meta = #caller, vtg.is_output}, %q: memref<4xi1> {vtg.buffer_meta = #caller, vtg.is_output}, %j: memref<4xi32> {vtg.buffer_meta = #caller, vtg.is_output}, %h: memref<2xf32> {vtg.buffer_meta = #caller, vtg.is_output}, %k: memref<4x3xi32> {vtg.buffer_meta = #caller, vtg.is_output}, %t: memref<2x3x3xf32> {vtg.buffer_meta = #caller, vtg.is_output}, %w: memref<1x3x2x3xf32> {vtg.buffer_meta = #caller, vtg.is_output}, %x: memref<1x468x3xf32> {vtg.buffer_meta = #caller, vtg.is_output}, %u: memref<4xui8> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.add"(%a, %b, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.mul"(%a, %b, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.lt"(%a, %b, %q) : (memref<4xf32>, memref<4xf32>, memref<4xi1>) -> ()
  "vtg.le"(%a, %b, %q) : (memref<4xf32>, memref<4xf32>, memref<4xi1>) -> ()
  "vtg.eq"(%a, %b, %q) : (memref<4xf32>, memref<4xf32>, memref<4xi1>) -> ()
  "vtg.ne"(%a, %b, %q) : (memref<4xf32>, memref<4xf32>, memref<4xi1>) -> ()
  "vtg.gt"(%a, %b, %q) : (memref<4xf32>, memref<4xf32>, memref<4xi1>) -> ()
  "vtg.ge"(%a, %b, %q) : (memref<4xf32>, memref<4xf32>, memref<4xi1>) -> ()
  "vtg.maximum"(%a, %b, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.pow"(%a, %b, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.bitwise_and"(%i, %i, %j) : (memref<4xi32>, memref<4xi32>, memref<4xi32>) -> ()
  "vtg.arithmetic_right_shift"(%i, %i, %j) : (memref<4xi32>, memref<4xi32>, memref<4xi32>) -> ()
  "vtg.logical_and"(%p, %p, %q) : (memref<4xi1>, memref<4xi1>, memref<4xi1>) -> ()
  "vtg.select"(%p, %a, %b, %o) : (memref<4xi1>, memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  "vtg.assign"(%a, %o) : (memref<4xf32>, memref<4xf32>) -> ()
  "vtg.cast"(%i, %o) : (memref<4xi32>, memref<4xf32>) -> ()
  "vtg.slice"(%a, %h) {mode = 0 : i32, in_begin = 1 : i32, in_size = 2 : i32} : (memref<4xf32>, memref<2xf32>) -> ()
  "vtg.one_hot"(%i, %s, %i, %i, %k) {axis = -1 : i32} : (memref<4xi32>, memref<i32>, memref<4xi32>, memref<4xi32>, memref<4x3xi32>) -> ()
  "vtg.roi_to_transform_matrix"(%r, %t) {output_width = 5 : i32, output_height = 3 : i32} : (memref<2x4xf32>, memref<2x3x3xf32>) -> ()
  "vtg.transform_tensor_bilinear"(%l, %n, %w) {output_width = 2 : i32, output_height = 3 : i32} : (memref<1x468x3xf32>, memref<1x3x3xf32>, memref<1x3x2x3xf32>) -> ()
  "vtg.transform_landmarks"(%l, %m, %x) : (memref<1x468x3xf32>, memref<1x4x4xf32>, memref<1x468x3xf32>) -> ()
  "vtg.uniform_random_number_generation"(%i, %u) : (memref<4xi32>, memref<4xui8>) -> ()
  "vtg.dimension_length"(%a, %s, %s) : (memref<4xf32>, memref<i32>, memref<i32>) -> ()
  "vtg.set_dimension_length"(%s, %s, %a) : (memref<i32>, memref<i32>, memref<4xf32>) -> ()
  "vtg.copy_outer_slice"(%a, %s, %s, %s, %o) : (memref<4xf32>, memref<i32>, memref<i32>, memref<i32>, memref<4xf32>) -> ()
  "vtg.barrier"() : () -> ()
  return
}
)");
  ASSERT_NE(model, nullptr);
  const auto* ops = model->graphs()->Get(0)->ops();
  using O = vts::VtsOpOptions;
  const std::vector<O> kinds = {O::VtsAddOptions,
                                O::VtsMulOptions,
                                O::VtsLtOptions,
                                O::VtsLeOptions,
                                O::VtsEqOptions,
                                O::VtsNeOptions,
                                O::VtsGtOptions,
                                O::VtsGeOptions,
                                O::VtsMaximumOptions,
                                O::VtsPowOptions,
                                O::VtsBitwiseAndOptions,
                                O::VtsArithmeticRightShiftOptions,
                                O::VtsLogicalAndOptions,
                                O::VtsSelectOptions,
                                O::VtsAssignOptions,
                                O::VtsCastOptions,
                                O::VtsSliceOptions,
                                O::VtsOneHotOptions,
                                O::VtsRoiToTransformMatrixOptions,
                                O::VtsTransformTensorBilinearOptions,
                                O::VtsTransformLandmarksOptions,
                                O::VtsUniformRandomNumberGenerationOptions,
                                O::VtsDimensionLengthOptions,
                                O::VtsSetDimensionLengthOptions,
                                O::VtsCopyOuterSliceOptions,
                                O::VtsBarrierOptions};
  // The sizes are compared first because the loop reads both lists by the same position.
  ASSERT_EQ(ops->size(), kinds.size());
  for (size_t k = 0; k < kinds.size(); ++k) {
    EXPECT_EQ(ops->Get(k)->options_type(), kinds[k])
        << "operation " << k << ": " << vts::EnumNameVtsOpOptions(kinds[k]);
  }
  const auto* slice = ops->Get(16)->options_as_VtsSliceOptions();
  ASSERT_NE(slice, nullptr);
  EXPECT_EQ(slice->mode(), 0);
  // Begin 1 and size 2 pick the elements 1 and 2 of four, which fits the two-element output %h.
  EXPECT_EQ(slice->in_begin(), 1);
  EXPECT_EQ(slice->in_size(), 2);
  const auto* one_hot = ops->Get(17)->options_as_VtsOneHotOptions();
  ASSERT_NE(one_hot, nullptr);
  // The negative axis is passed on as written. It is not turned into 1, the last axis of the 4x3
  // output.
  EXPECT_EQ(one_hot->axis(), -1);
  const auto* roi = ops->Get(18)->options_as_VtsRoiToTransformMatrixOptions();
  ASSERT_NE(roi, nullptr);
  // Width and height differ here and in the bilinear case below, so swapping the two fields would
  // show.
  EXPECT_EQ(roi->output_width(), 5);
  EXPECT_EQ(roi->output_height(), 3);
  const auto* bilinear =
      ops->Get(19)->options_as_VtsTransformTensorBilinearOptions();
  ASSERT_NE(bilinear, nullptr);
  EXPECT_EQ(bilinear->output_width(), 2);
  EXPECT_EQ(bilinear->output_height(), 3);
}

TEST_F(VtsTest, ARelayoutPieceWithoutAFieldIsRefused) {
  // This piece has an offset and dimensions but no strides. The missing field is not filled with a
  // default; the translation stops and names vtg.relayout in the message.
  absl::StatusOr<std::string> bytes = Translate(R"(
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}, %o: memref<4xf32> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.relayout"(%a, %o) {sub_tensor_layouts = [{offset = 2 : i32, dimensions = [#vtg.range<0,4>]}]} : (memref<4xf32>, memref<4xf32>) -> ()
  return
}
)");
  EXPECT_EQ(bytes.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(bytes.status().message(), HasSubstr("vtg.relayout"));
}

}  // namespace
}  // namespace mlir::veltran_graph
