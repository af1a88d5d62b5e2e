// Accelerator calls: their executable sets and the tensors that hold their
// instructions, parameters and scratch memory.

#include "mlir/vts/xelo_offload_translation.h"

#include <string>
#include <vector>

#include "executable/vts_executable_set_generated.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/vts/vts_test_support.h"

namespace mlir::veltran_graph {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Three instruction blobs, parameters and a serialized model.
constexpr char kBlobs[] = R"(
"vtg.const_bytes"() {sym_name = "i0", value = dense_resource<b3> : tensor<3xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "i1", value = dense_resource<b1> : tensor<1xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "i2", value = dense_resource<b1> : tensor<1xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "params", value = dense_resource<b5> : tensor<5xi8>} : () -> ()
"vtg.const_bytes"() {sym_name = "model", value = dense_resource<b3> : tensor<3xi8>} : () -> ()
{-#
  dialect_resources: { builtin: {
    b1: "0x0100000009", b3: "0x01000000010203", b5: "0x010000000a0b0c0d0e" } }
#-}
)";

// Verifies the nested payload before reading it, and gives null if it is malformed. The result
// points into the payload bytes, so it is valid only as long as the fixture's `bytes_` is left
// unchanged; a second TranslateAndRead would replace them.
const vts::VtsExecutableSet* SetOf(const vts::VtsXeloOffloadOptions* options) {
  flatbuffers::Verifier verifier(options->payload()->data(),
                                 options->payload()->size());
  if (!vts::VerifyVtsExecutableSetBuffer(verifier)) return nullptr;
  return vts::GetVtsExecutableSet(options->payload()->data());
}

// Names come in tensor index order, so a position in the result is also the index a binding would
// use.
std::vector<std::string> Names(const vts::VtsGraph* graph) {
  std::vector<std::string> names;
  for (const vts::VtsTensor* tensor : *graph->tensors())
    names.push_back(tensor->name()->str());
  return names;
}

// Follows one call with a single instruction blob from the graph op through the nested set and
// back to the graph's tensors and buffers. The optional parts are left out, which shows what their
// absence looks like.
TEST_F(VtsTest, AStandAloneExecutableLinksEveryBuffer) {
  const vts::VtsModel* model = TranslateAndRead(std::string(R"(
func.func @main(%a: memref<1x16x16x8xi8> {vtg.buffer_meta = #caller}, %o: memref<f32> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.xelo_offload"(%a, %o) {stand_alone = {instructions = [@i0], input_link_address_array = [64 : i32], output_link_address_array = [128 : i32]}, operandSegmentSizes = array<i32: 1, 1>} : (memref<1x16x16x8xi8>, memref<f32>) -> () loc("conv")
  return
}
)") + kBlobs,
                                                "korvex");
  // An assertion rather than an expectation, because the lines after it dereference the model.
  ASSERT_NE(model, nullptr);
  const vts::VtsGraph* graph = model->graphs()->Get(0);
  const vts::VtsOp* op = graph->ops()->Get(0);
  // The op's name comes from its location, and the executable's name below is built from it.
  EXPECT_EQ(op->name()->str(), "conv");
  const auto* options = op->options_as_VtsXeloOffloadOptions();
  ASSERT_NE(options, nullptr);
  // Numbering starts at 0, so a single call has index 0 while the model's count is 1.
  EXPECT_EQ(options->offload_index(), 0);
  EXPECT_EQ(model->num_offloads(), 1);
  EXPECT_THAT(op->inputs()->size(), 1u);
  // The set has no identifier; bytes 4 to 7 are ordinary contents.
  EXPECT_FALSE(
      flatbuffers::BufferHasIdentifier(options->payload()->data(), "VTS0"));
  const vts::VtsExecutableSet* set = SetOf(options);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->executables()->size(), 1u);
  const vts::VtsExecutable* executable = set->executables()->Get(0);
  EXPECT_EQ(executable->name()->str(), "conv_STAND_ALONE");
  EXPECT_EQ(executable->chip()->str(), "korvex");
  EXPECT_EQ(executable->num_instruction_chunks(), 1);
  // With no serialized model the vector is present but empty, so its size can be read without a
  // null check.
  EXPECT_EQ(executable->serialized_model()->size(), 0u);
  ASSERT_EQ(executable->inputs()->size(), 1u);
  EXPECT_EQ(executable->inputs()->Get(0)->link_address(), 64);
  // 1 * 16 * 16 * 8 elements of one byte each.
  EXPECT_EQ(executable->inputs()->Get(0)->size_bytes(), 2048);
  // The link entry and the graph tensor of the same argument carry one name, which ties the
  // payload to the graph.
  EXPECT_EQ(executable->inputs()->Get(0)->name()->str(),
            graph->tensors()->Get(0)->name()->str());
  ASSERT_EQ(executable->outputs()->size(), 1u);
  EXPECT_EQ(executable->outputs()->Get(0)->link_address(), 128);
  // A rank-0 memref has no extents to multiply, which leaves the four bytes of one f32.
  EXPECT_EQ(executable->outputs()->Get(0)->size_bytes(), 4);
  // Absent parameters and scratch are null tables, not entries with zero size.
  EXPECT_EQ(executable->parameters(), nullptr);
  EXPECT_EQ(executable->scratch(), nullptr);
  // Defaults are not stored.
  auto stored = [&](flatbuffers::voffset_t field) {
    // The generated accessors return the default for a missing field, so they cannot show whether
    // it was stored. The vtable offset can: it is 0 when the field is absent. The cast is needed
    // because generated tables inherit from flatbuffers::Table privately.
    return reinterpret_cast<const flatbuffers::Table*>(executable)
               ->GetOptionalFieldOffset(field) != 0;
  };
  // The type belongs in this list because STAND_ALONE is the schema's default value; the other
  // fields are left at 0.
  for (flatbuffers::voffset_t field :
       {vts::VtsExecutable::VT_TYPE,
        vts::VtsExecutable::VT_PARAMETER_CACHING_TOKEN,
        vts::VtsExecutable::VT_INSTRUCTION_MEMORY_REQUIREMENT_BYTES,
        vts::VtsExecutable::VT_SCALAR_MEMORY_REQUIREMENT_BYTES})
    EXPECT_FALSE(stored(field)) << field;
  // The instruction bitstream is an embedded uint8 tensor of its own bytes.
  ASSERT_EQ(options->executables()->size(), 1u);
  const vts::VtsExecutableBinding* binding = options->executables()->Get(0);
  EXPECT_EQ(binding->type(), vts::ExecutableType::STAND_ALONE);
  ASSERT_EQ(binding->instructions()->size(), 1u);
  // Goes from the binding's index to the tensor, and below from the tensor's buffer index to the
  // bytes.
  const vts::VtsTensor* code =
      graph->tensors()->Get(binding->instructions()->Get(0)->index());
  EXPECT_EQ(code->name()->str(), "i0");
  // The blob is declared as i8 in the module, but const-bytes tensors are written as uint8
  // regardless.
  EXPECT_EQ(code->type(), vts::VtsElementType::UINT8);
  EXPECT_EQ(code->buffer_type(), 0);
  EXPECT_FALSE(code->controller_addressable());
  EXPECT_THAT(std::vector<uint8_t>(
                  model->buffers()->Get(code->buffer())->data()->begin(),
                  model->buffers()->Get(code->buffer())->data()->end()),
              ElementsAre(1, 2, 3));
}

// Both executables name @i1 and @params, so this shows that each gets copies of its own. Every
// memory requirement has a different value, so that two swapped fields would be noticed.
TEST_F(VtsTest, ParameterCachingAddsASecondExecutableWithoutLinks) {
  const vts::VtsModel* model = TranslateAndRead(std::string(R"(
func.func @main(%a: memref<4xi8> {vtg.buffer_meta = #caller}, %o: memref<4xi8> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.xelo_offload"(%a, %o) {execute_only = {instructions = [@i0, @i1, @i2], parameters = @params, parameter_link_address = 8 : i32, scratch_size_bytes = 4096 : i32, scratch_link_address = 16 : i32, serialized_model = @model, parameter_caching_token = 77 : ui64, instruction_memory_requirement_bytes = 101 : i32, activation_memory_requirement_bytes = 100 : i32, parameter_memory_requirement_bytes = 102 : i32, scalar_memory_requirement_bytes = 103 : i32, input_link_address_array = [0 : i32], output_link_address_array = [4 : i32]}, parameter_caching = {instructions = [@i1], parameters = @params, parameter_link_address = 8 : i32, scratch_size_bytes = 0 : i32, scratch_link_address = 0 : i32}, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xi8>, memref<4xi8>) -> () loc("fc")
  return
}
)") + kBlobs);
  ASSERT_NE(model, nullptr);
  const vts::VtsGraph* graph = model->graphs()->Get(0);
  // Arguments, then per executable its instructions, parameters, scratch;
  // nothing is shared.
  EXPECT_THAT(Names(graph),
              ElementsAre(::testing::_, ::testing::_, "i0", "i1", "i2",
                          "params", "scratch_4096", "i1", "params"));
  // Four for the main executable (three instruction blobs and the parameters) and two for the
  // caching one. Arguments and scratch have no buffer, and the serialized model is kept in the
  // descriptor.
  EXPECT_EQ(model->buffers()->size(), 6u);
  const auto* options =
      graph->ops()->Get(0)->options_as_VtsXeloOffloadOptions();
  const vts::VtsExecutableSet* set = SetOf(options);
  ASSERT_NE(set, nullptr);
  // The main executable comes first and the caching one second, in the set as well as in the
  // bindings checked further down.
  ASSERT_EQ(set->executables()->size(), 2u);
  const vts::VtsExecutable* main = set->executables()->Get(0);
  const vts::VtsExecutable* caching = set->executables()->Get(1);
  EXPECT_EQ(main->name()->str(), "fc_EXECUTION_ONLY");
  EXPECT_EQ(main->type(), vts::ExecutableType::EXECUTION_ONLY);
  EXPECT_EQ(main->num_instruction_chunks(), 3);
  EXPECT_EQ(main->parameter_caching_token(), 77u);
  EXPECT_EQ(main->activation_memory_requirement_bytes(), 100);
  EXPECT_EQ(main->instruction_memory_requirement_bytes(), 101);
  EXPECT_EQ(main->parameter_memory_requirement_bytes(), 102);
  EXPECT_EQ(main->scalar_memory_requirement_bytes(), 103);
  EXPECT_THAT(std::vector<uint8_t>(main->serialized_model()->begin(),
                                   main->serialized_model()->end()),
              ElementsAre(1, 2, 3));
  EXPECT_EQ(main->parameters()->link_address(), 8);
  // The byte length of the @params blob, taken from its contents rather than from an attribute.
  EXPECT_EQ(main->parameters()->size_bytes(), 5);
  EXPECT_EQ(main->parameters()->name()->str(), "params");
  EXPECT_EQ(main->scratch()->link_address(), 16);
  EXPECT_EQ(main->scratch()->size_bytes(), 4096);
  EXPECT_EQ(main->scratch()->name()->str(), "scratch_4096");
  EXPECT_EQ(main->inputs()->size(), 1u);
  EXPECT_EQ(caching->name()->str(), "fc_PARAMETER_CACHING");
  EXPECT_EQ(caching->type(), vts::ExecutableType::PARAMETER_CACHING);
  // The caching executable is given no link arrays and gets no link entries, though it belongs to
  // a call with an operand and a result.
  EXPECT_EQ(caching->inputs()->size(), 0u);
  EXPECT_EQ(caching->outputs()->size(), 0u);
  // Its scratch size is an explicit 0, which is treated like a missing one.
  EXPECT_EQ(caching->scratch(), nullptr);

  ASSERT_EQ(options->executables()->size(), 2u);
  const vts::VtsExecutableBinding* first = options->executables()->Get(0);
  const vts::VtsExecutableBinding* second = options->executables()->Get(1);
  EXPECT_EQ(first->type(), vts::ExecutableType::EXECUTION_ONLY);
  EXPECT_EQ(first->instructions()->size(), 3u);
  // Arguments take indices 0 and 1 and the instructions 2 to 4, so the parameters are tensor 5.
  EXPECT_EQ(first->parameters()->index(), 5u);
  const vts::VtsTensor* scratch =
      graph->tensors()->Get(first->scratch()->index());
  // Scratch memory has a shape but nothing stored for it in the model.
  EXPECT_EQ(scratch->buffer(), -1);
  EXPECT_EQ(scratch->buffer_type(), 3);
  EXPECT_FALSE(scratch->controller_addressable());
  EXPECT_EQ(
      std::vector<int32_t>(scratch->shape()->begin(), scratch->shape()->end()),
      std::vector<int32_t>{4096});
  EXPECT_EQ(second->type(), vts::ExecutableType::PARAMETER_CACHING);
  // After the main executable's scratch at 6, the caching executable adds @i1 at 7 and its own
  // copy of the parameters at 8.
  EXPECT_EQ(second->parameters()->index(), 8u);
  EXPECT_EQ(second->scratch(), nullptr);
}

// The traffic value sits between two buffers on purpose: if it used up an address, those after it
// would be linked one place too late.
TEST_F(VtsTest, LinkAddressesSkipTrafficAndMustMatchTheBuffers) {
  const std::string offload = R"(
func.func @main(%a: memref<4xi8> {vtg.buffer_meta = #caller}, %b: memref<4xi8> {vtg.buffer_meta = #caller}, %c: memref<2xi32> {vtg.buffer_meta = #caller}, %o: memref<4xi8> {vtg.buffer_meta = #caller, vtg.is_output}) {
  %t = "vtg.variable"() {buffer_meta = #vtg.buffer_meta<{}>} : () -> !vtg.virtual_traffic<3>
  "vtg.xelo_offload"(%a, %t, %b, %c, %o) {stand_alone = {instructions = [@i0], input_link_address_array = ADDRESSES, output_link_address_array = [0 : i32]}, operandSegmentSizes = array<i32: 4, 1>} : (memref<4xi8>, !vtg.virtual_traffic<3>, memref<4xi8>, memref<2xi32>, memref<4xi8>) -> ()
  return
}
)";
  // Works on a copy, so the template can be filled in again; 9 is the length of the placeholder.
  auto with = [&](const std::string& addresses) {
    std::string text = offload;
    text.replace(text.find("ADDRESSES"), 9, addresses);
    return text + kBlobs;
  };
  const vts::VtsModel* model =
      TranslateAndRead(with("[1 : i32, 2 : i32, 3 : i32]"));
  ASSERT_NE(model, nullptr);
  const auto* options = model->graphs()
                            ->Get(0)
                            ->ops()
                            ->Get(0)
                            ->options_as_VtsXeloOffloadOptions();
  const auto* inputs = SetOf(options)->executables()->Get(0)->inputs();
  ASSERT_EQ(inputs->size(), 3u);
  // %c is the fourth operand but the third buffer, so it takes the third address.
  EXPECT_EQ(inputs->Get(2)->link_address(), 3);
  // Two i32 elements of four bytes.
  EXPECT_EQ(inputs->Get(2)->size_bytes(), 8);
  // The op's own input list leaves the traffic value out as well.
  EXPECT_EQ(model->graphs()->Get(0)->ops()->Get(0)->inputs()->size(), 3u);

  // What the verifiers exclude, refused without reading past the array.
  const absl::Status mismatch = absl::InternalError(
      "Size of link address array expected to match operand/result range.");
  // Two addresses run out at the third buffer, inside the loop; four leave one unused, which is
  // noticed after it. Both paths must give the same status.
  for (const char* addresses :
       {"[1 : i32, 2 : i32]", "[1 : i32, 2 : i32, 3 : i32, 4 : i32]"})
    EXPECT_EQ(TranslateUnverified(with(addresses)).status(), mismatch)
        << addresses;
}

// The verifiers exclude the last two; a module built in code may not be
// verified.
TEST_F(VtsTest, ExecutablesThatNameTooLittleAreRefused) {
  // The executable's attribute dictionary is left open here. Each case adds its remaining fields,
  // and the tail closes it.
  const std::string head = R"(
func.func @main(%a: memref<4xi8> {vtg.buffer_meta = #caller}, %o: memref<4xi8> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.xelo_offload"(%a, %o) {stand_alone = {instructions = [@i0], )";
  const std::string tail =
      R"(}, operandSegmentSizes = array<i32: 1, 1>} : (memref<4xi8>, memref<4xi8>) -> ()
  return
}
)";
  // The first case has both link arrays but a serialized model that resolves to nothing; the
  // second lacks the input array and the third the output array.
  for (const char* fields :
       {"serialized_model = @nothing, input_link_address_array = [0 : i32], "
        "output_link_address_array = [0 : i32]",
        "output_link_address_array = [0 : i32]",
        "input_link_address_array = [0 : i32]"}) {
    absl::StatusOr<std::string> bytes =
        TranslateUnverified(head + fields + tail + kBlobs);
    // The exact code matters: a module that fails to parse comes back as UNKNOWN, so a typo in the
    // text cannot pass for a refusal.
    EXPECT_EQ(bytes.status().code(), absl::StatusCode::kInvalidArgument)
        << fields << ": " << bytes.status();
    // Each message has to name the op concerned, be it the missing vtg.const_bytes or the
    // vtg.xelo_offload that lacks an array.
    EXPECT_THAT(bytes.status().message(), HasSubstr("vtg.")) << fields;
  }
}

}  // namespace
}  // namespace mlir::veltran_graph
