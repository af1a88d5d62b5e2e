// The layer-dialect translator against the direct translation: lowered
// functions of the shapes the MLIR path's lowering produces (4-D native
// types, host inputs and outputs, parameters and biases), written from the
// direct translation of a partition of a real model, translate into the
// same layers, and compile through the back end into valid executables.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "backend/compiler.h"
#include "config/default_compiler_options.h"
#include "executable/executable_writer.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/translate/layer_name_mapper.h"
#include "mlir/translate/translator.h"
#include "model/shapes/index_range.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using model::LayerProto;
using model::ModelProto;
using model::TensorTypeProto;

// Produces the hex form that MLIR accepts for the raw data of a dense attribute. Each byte takes
// exactly two digits, so the bytes 5 and 255 become 0x05FF; without the leading zero all later
// digits would shift.
std::string Hex(const std::string& bytes) {
  std::string text = "0x";
  for (unsigned char byte : bytes) absl::StrAppendFormat(&text, "%02X", byte);
  return text;
}

// Callers append another "x" and the element type, so {1, 4, 4, 2} becomes 1x4x4x2 and then
// 1x4x4x2xi8. The list must not be empty, or the type would start with a bare "x".
std::string Dims(const std::vector<int64_t>& dims) {
  return absl::StrJoin(dims, "x");
}

// The MLIR element type of a layer-model tensor type: u8 quantized types
// per tensor or per output channel, i32.
std::string ElementType(const TensorTypeProto& type) {
  // Returns before any quantization is read, so bias types are written as plain integers even if
  // they carry scales.
  if (type.data_type() == model::SFIXED_INT32) return "i32";
  // Seventeen significant digits bring a double back unchanged from text. ExpectSameLayer compares
  // serialized quantization, so a rounded scale would fail there.
  auto entry = [](const model::QuantizationProto& q) {
    return absl::StrFormat("%.17g:%d", q.scale(), q.zero_point());
  };
  if (type.quantization_size() == 1)
    return absl::StrCat("!quant.uniform<u8:f32, ", entry(type.quantization(0)),
                        ">");
  // The 0 after f32 is the quantized axis, the output channels. Scales 0.5 and 0.25 with zero
  // point 128 give !quant.uniform<u8:f32:0, {0.5:128, 0.25:128}>.
  std::vector<std::string> entries;
  for (const model::QuantizationProto& q : type.quantization())
    entries.push_back(entry(q));
  return absl::StrCat("!quant.uniform<u8:f32:0, {",
                      absl::StrJoin(entries, ", "), "}>");
}

// The int8 form the host exchanges.
std::string HostElementType(const TensorTypeProto& type) {
  // Moving from u8 to i8 shifts stored values and zero point alike by 128, so real values stay the
  // same: 200 with zero point 128 equals 72 with zero point 0. Only the first entry is read, so
  // the tensor must be quantized as a whole.
  const model::QuantizationProto& q = type.quantization(0);
  return absl::StrFormat("!quant.uniform<i8:f32, %.17g:%d>", q.scale(),
                         q.zero_point() - 128);
}

// Writes the lowered function of a chain of the direct translation's
// layers.
class FunctionWriter {
 public:
  // Keeps a reference, so the graph must outlive the writer.
  explicit FunctionWriter(const LayerGraph& direct) : direct_(direct) {}

  // The 4-D type of a layer's result.
  std::string TypeOf(const LayerProto& layer) const {
    // The extents come from the built layer's output region, which names batch, y, x and z and so
    // yields four dimensions for each layer; the element type comes from the proto.
    const Layer& built = direct_.LayerByName(layer.name());
    const model::Region& region = built.output_region();
    return absl::StrCat("tensor<",
                        Dims({RangeSize(region.batch), RangeSize(region.y),
                              RangeSize(region.x), RangeSize(region.z)}),
                        "x", ElementType(layer.output_type()), ">");
  }

  // `layers` are positions in the direct model: its inputs first.
  std::string Write(const std::vector<int>& layers, int inputs) {
    // Fills body_ first and wraps it in the function header at the end, once argument types and
    // names are known. body_ is not cleared, so one writer serves one call.
    const ModelProto& model = direct_.model();
    std::vector<std::string> arguments, input_names;
    // Arguments are numbered by their order, while values take the layer's position in the direct
    // model. For layers {4, 5} with one input, %arg0 feeds %v4 and the next layer defines %v5.
    for (int i = 0; i < inputs; ++i) {
      const LayerProto& input = model.layers(layers[i]);
      arguments.push_back(absl::StrCat("%arg", i, ": ", TypeOf(input)));
      input_names.push_back(input.name());
      absl::StrAppend(
          &body_, "  %v", layers[i], " = \"vtl.input\"(%arg", i,
          ") {host_data_type = ", HostElementType(input.output_type()), "} : (",
          TypeOf(input), ") -> ", TypeOf(input), " loc(\"", input.name(),
          "\")\n");
      // Later layers name their inputs by layer name, and this map turns that name into the value
      // to use as operand.
      values_[input.name()] = absl::StrCat("%v", layers[i]);
    }
    // The layers must come with producers before consumers, because WriteLayer looks up each
    // operand among the values already written. With {0, 1, 2} and two inputs, only position 2 is
    // written here.
    for (size_t i = inputs; i < layers.size(); ++i)
      WriteLayer(layers[i], model.layers(layers[i]));
    // The function has a single result, the value of the last listed layer, so that layer has to
    // be the partition's only output.
    const LayerProto& last = model.layers(layers.back());
    const std::string type = TypeOf(last);
    absl::StrAppend(&body_, "  %out = \"vtl.output\"(%v", layers.back(),
                    ") {host_data_type = ", HostElementType(last.output_type()),
                    "} : (", type, ") -> ", type, " loc(\"output\")\n",
                    "  return %out : ", type, "\n");
    // The entry-function attribute carries the direct model's layer names. The test later expects
    // them as the translated model's input and output names, not the "output" location of the
    // vtl.output operation.
    return absl::StrCat("func.func @partition(", absl::StrJoin(arguments, ", "),
                        ") -> ", type,
                        " attributes {tf.entry_function = {inputs = \"",
                        absl::StrJoin(input_names, ","), "\", outputs = \"",
                        last.name(), "\"}} {\n", body_, "}\n");
  }

 private:
  // Appends the constant's definition to body_ and returns its value name, so it has to run before
  // the text of the layer that uses it is appended. The name comes from the constant's index, so a
  // constant may serve only one layer of a partition.
  std::string Constant(const char* kind, int index, const char* name) {
    const model::ConstantTensorProto& constant =
        direct_.model().constant_tensors(index);
    const TensorTypeProto& type = constant.tensor_type();
    std::vector<int64_t> dims(type.shape().begin(), type.shape().end());
    // Quantized data is written as raw i8 although its result type is stored as u8. Both take one
    // byte, so the bits and the length of the hex text are unaffected.
    const char* storage =
        type.data_type() == model::SFIXED_INT32 ? "i32" : "i8";
    const std::string value = absl::StrCat("%c", index);
    absl::StrAppend(&body_, "  ", value, " = \"vtl.", kind,
                    "\"() {value = dense<\"", Hex(constant.data()),
                    "\"> : tensor<", Dims(dims), "x", storage,
                    ">} : () -> tensor<", Dims(dims), "x", ElementType(type),
                    "> loc(\"", name, "\")\n");
    return value;
  }

  // Has to spell the type exactly as Constant does for its result, since the MLIR parser rejects
  // an operand whose stated type differs from its definition.
  std::string ConstantType(int index) const {
    const TensorTypeProto& type =
        direct_.model().constant_tensors(index).tensor_type();
    std::vector<int64_t> dims(type.shape().begin(), type.shape().end());
    return absl::StrCat("tensor<", Dims(dims), "x", ElementType(type), ">");
  }

  // Collects operands and their types in step, data inputs first, then weights, then bias, because
  // the operation's text lists the two separately and matches them by position.
  void WriteLayer(int position, const LayerProto& layer) {
    const std::string result = absl::StrCat("%v", position);
    const std::string type = TypeOf(layer);
    std::vector<std::string> operands, operand_types;
    for (const std::string& input : layer.input_layers()) {
      // at() throws for an input that no earlier step has written, for instance one outside the
      // partition.
      operands.push_back(values_.at(input));
      operand_types.push_back(TypeOf(direct_.LayerByName(input).layer_proto()));
    }
    std::string op, attributes;
    // One test covers weights and bias together, so a layer with parameters is taken to have both.
    if (layer.has_parameter_index()) {
      operands.push_back(
          Constant("parameter", layer.parameter_index(), "weights"));
      operand_types.push_back(ConstantType(layer.parameter_index()));
      operands.push_back(
          Constant("bias_parameter", layer.bias_index(), "bias"));
      operand_types.push_back(ConstantType(layer.bias_index()));
    }
    // Shared by both convolution kinds. The kernel size is not among these attributes, yet
    // ExpectSameLayer compares it. The activation is fixed to RELU, so this text fits only layers
    // that have it, and padding other than SAME is written as VALID.
    auto window = [&](const model::WindowProto& window) {
      return absl::StrFormat(
          "x_stride = %d : i32, y_stride = %d : i32, x_dilation_rate = %d : "
          "i32, y_dilation_rate = %d : i32, pad = \"%s\", cell_operation = "
          "\"MAC\", activation_function = "
          "#vtl.activation_function<{name = \"RELU\"}>",
          layer.x_stride(), layer.y_stride(), window.x_dilation_rate(),
          window.y_dilation_rate(),
          window.padding() == model::SAME ? "SAME" : "VALID");
    };
    if (layer.has_fully_connected()) {
      op = "vtl.fully_connected";
      // Activations other than RELU are written as NONE, so only these two carry over faithfully.
      attributes = absl::StrFormat(
          "activation_function = \"%s\", cell_operation = \"MAC\"",
          layer.actv_function() == model::RELU ? "RELU" : "NONE");
    } else if (layer.has_vector()) {
      op = "vtl.cwise";
      // Fixed to an ADD without activation, which limits the vector layers a partition may
      // contain.
      attributes =
          "op_type = \"ADD\", activation_function = "
          "#vtl.activation_function<{name = \"NONE\"}>";
    } else if (layer.has_convolution()) {
      op = "vtl.convolution";
      attributes = window(layer.convolution().window());
    } else if (layer.has_depthwise_convolution()) {
      op = "vtl.depthwise_convolution";
      attributes = absl::StrCat(
          window(layer.depthwise_convolution().window()),
          ", depth_multiplier = ",
          layer.depthwise_convolution().depth_multiplier(), " : i32");
    } else {
      // Records the failure without leaving the function, so text with an empty operation name
      // still follows and the failure message tells which layer caused it.
      ADD_FAILURE() << "no form for " << layer.name();
    }
    absl::StrAppend(&body_, "  ", result, " = \"", op, "\"(",
                    absl::StrJoin(operands, ", "), ") {", attributes, "} : (",
                    absl::StrJoin(operand_types, ", "), ") -> ", type,
                    " loc(\"", layer.name(), "\")\n");
    // Stored after the operands are resolved, making this result available to the layers that
    // follow.
    values_[layer.name()] = result;
  }

  const LayerGraph& direct_;
  // The operations written so far, appended to by Write, WriteLayer and Constant; text order is
  // definition order.
  std::string body_;
  // Maps a layer's name to the value that holds its result, such as "%v2".
  std::map<std::string, std::string> values_;
};

// The direct layer and the translated one agree in kind, inputs' count,
// output quantization, constants and parameters.
void ExpectSameLayer(const ModelProto& direct_model, const LayerProto& direct,
                     const ModelProto& model, const LayerProto& translated) {
  // Names the direct layer in each failure below. Layer names and the names of its inputs are not
  // themselves compared.
  SCOPED_TRACE(direct.name());
  // The case of the parameters' oneof is the layer's kind, so this check tells a convolution from
  // a depthwise one before their contents are compared.
  EXPECT_EQ(translated.layer_parameters_case(), direct.layer_parameters_case());
  EXPECT_EQ(translated.input_layers_size(), direct.input_layers_size());
  EXPECT_EQ(translated.output_type().data_type(),
            direct.output_type().data_type());
  EXPECT_EQ(translated.output_type().quantization_size(),
            direct.output_type().quantization_size());
  for (int i = 0; i < direct.output_type().quantization_size(); ++i)
    EXPECT_EQ(translated.output_type().quantization(i).SerializeAsString(),
              direct.output_type().quantization(i).SerializeAsString());
  EXPECT_EQ(translated.actv_function(), direct.actv_function());
  EXPECT_EQ(translated.kernel_y_dim(), direct.kernel_y_dim());
  EXPECT_EQ(translated.kernel_x_dim(), direct.kernel_x_dim());
  EXPECT_EQ(translated.y_stride(), direct.y_stride());
  EXPECT_EQ(translated.x_stride(), direct.x_stride());
  // A partition holds only part of the model's constants, so the two indices may differ. Each pair
  // is used to fetch a constant from its own model, and contents are compared instead of indices.
  for (auto [index, direct_index] :
       {std::pair{translated.parameter_index(), direct.parameter_index()},
        std::pair{translated.bias_index(), direct.bias_index()}}) {
    // Without parameters the indices are only the proto's default, and following them would
    // compare unrelated constants.
    if (!direct.has_parameter_index()) break;
    // The direct translation names its constants' types; the layer
    // dialect's have no names.
    model::ConstantTensorProto expected =
        direct_model.constant_tensors(direct_index);
    expected.mutable_tensor_type()->clear_name();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole weight tensors.
    EXPECT_TRUE(model.constant_tensors(index).SerializeAsString() ==
                expected.SerializeAsString())
        << "constant " << index;
  }
  if (direct.has_fully_connected())
    EXPECT_EQ(translated.fully_connected().SerializeAsString(),
              direct.fully_connected().SerializeAsString());
  if (direct.has_vector())
    EXPECT_EQ(translated.vector().SerializeAsString(),
              direct.vector().SerializeAsString());
  if (direct.has_convolution())
    EXPECT_EQ(translated.convolution().SerializeAsString(),
              direct.convolution().SerializeAsString());
  if (direct.has_depthwise_convolution())
    EXPECT_EQ(translated.depthwise_convolution().SerializeAsString(),
              direct.depthwise_convolution().SerializeAsString());
  if (direct.has_input())
    EXPECT_EQ(translated.input().SerializeAsString(),
              direct.input().SerializeAsString());
}

// Transforms and compiles the graph for the command line's chip; the
// executable's bytes.
std::string CompiledExecutable(const LayerGraph& graph) {
  const ChipConfig config = test_graphs::CommandLineSettings().chip_config();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  // Lives outside the thread since the compiler takes a raw pointer to it and the same pointer is
  // the key for fetching the result.
  std::unique_ptr<LayerGraph> transformed =
      ModelTransformer(&config, options)
          .Transform(graph, graph.model().name())
          .value();
  std::string bytes;
  // A fresh thread numbers the graphs from 0, as the compile does.
  std::thread([&] {
    backend::Compiler compiler;
    // Models and options are parallel lists, with one entry each here.
    const LayerGraph* models[] = {transformed.get()};
    const CompilerOptions per_model[] = {options};
    const absl::Status compiled =
        compiler.Compile(config, per_model, models, nullptr);
    // A failure returns from the lambda alone. `bytes` then stays empty and the caller receives an
    // empty string.
    ASSERT_TRUE(compiled.ok()) << compiled;
    // Copied out here because the compiler is destroyed at the end of the lambda.
    bytes = compiler.GetCompiledModel(transformed.get())
                .value()
                ->executable_bytes();
  }).join();
  return bytes;
}

// One test case: a run of layers cut from a model and rebuilt as a function of its own.
struct Partition {
  // File stem below the models directory and also the test's name, so it may hold only letters,
  // digits and underscores.
  const char* model;
  std::vector<int> layers;  // Positions in the direct model.
  // How many entries at the front of `layers` become function arguments; the others are written as
  // operations.
  int inputs;
};

class VtlTranslationSharedModelsTest
    : public ::testing::TestWithParam<Partition> {};

// Runs a round trip: direct translation, text written from it, parsed module, translated layers,
// executable. The direct model is the reference at each comparison, so no expected values are
// stored here.
TEST_P(VtlTranslationSharedModelsTest, MatchesTheDirectTranslationAndCompiles) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const Partition& partition = GetParam();
  const std::string bytes = ReadWholeFile(testing::SharedDir() + "/models/" +
                                          partition.model + ".tflite")
                                .value();
  // Owns the graph that direct_graph and direct_model refer to until the end of the test.
  test_graphs::Translation direct =
      test_graphs::TranslateAll(bytes, test_graphs::CommandLineSettings());
  ASSERT_EQ(direct.graphs.size(), 1u);
  const LayerGraph& direct_graph = *direct.graphs.front();
  const ModelProto& direct_model = direct_graph.model();
  const std::string text =
      FunctionWriter(direct_graph).Write(partition.layers, partition.inputs);

  mlir::MLIRContext context;
  // The parser rejects operations and types of dialects the context does not know: the layer
  // operations, func.func and the quantized element types each need theirs.
  context.loadDialect<mlir::veltran_layer::VtlDialect, mlir::func::FuncDialect,
                      mlir::quant::QuantizationDialect>();
  // The text holds a bare function, which the parser wraps in a module. The result is null if
  // parsing or verification fails. Declared after the context, the module is destroyed before it,
  // as MLIR requires.
  mlir::OwningOpRef<mlir::ModuleOp> module =
      mlir::parseSourceString<mlir::ModuleOp>(text, &context);
  ASSERT_TRUE(module) << text;
  mlir::veltran_layer::LayerNameMapper mapper;
  // The text defines exactly one function, so the first one found is the partition.
  absl::StatusOr<std::unique_ptr<LayerGraph>> graph =
      mlir::veltran_layer::TranslateVtlToLayerModel(
          *module->getOps<mlir::func::FuncOp>().begin(), direct_model.name(),
          mapper);
  ASSERT_TRUE(graph.ok()) << graph.status() << "\n" << text;
  const ModelProto& model = (*graph)->model();

  // The host's names and types.
  std::vector<std::string> direct_inputs;
  // Collected in argument order, which is also the order the translated model must keep.
  for (int i = 0; i < partition.inputs; ++i)
    direct_inputs.push_back(direct_model.layers(partition.layers[i]).name());
  EXPECT_THAT(model.input_layer_names(),
              ::testing::ElementsAreArray(direct_inputs));
  const LayerProto& last = direct_model.layers(partition.layers.back());
  EXPECT_THAT(model.output_layer_names(), ::testing::ElementsAre(last.name()));
  // Every layer in order; the translation adds one OUTPUT layer, the host
  // output of the function.
  ASSERT_EQ(model.layers_size(), static_cast<int>(partition.layers.size()) + 1);
  // Entry i of the partition is layer i of the translated model, whatever its position in the
  // direct model.
  for (size_t i = 0; i < partition.layers.size(); ++i)
    ExpectSameLayer(direct_model, direct_model.layers(partition.layers[i]),
                    model, model.layers(i));
  const LayerProto& output = model.layers(model.layers_size() - 1);
  EXPECT_TRUE(output.has_output());
  // The host output takes its name from the entry-function attribute, which Write filled with the
  // last layer's name.
  EXPECT_EQ(output.name(), last.name());
  // A partition cut inside the model hands the host what the last layer
  // computes; a model output keeps the model's host type.
  if (last.has_host_data_type())
    EXPECT_EQ(output.host_data_type(), last.host_data_type());
  // ExpectSameLayer leaves the host type out, so it is checked separately for the inputs.
  for (int i = 0; i < partition.inputs; ++i)
    EXPECT_EQ(model.layers(i).host_data_type(),
              direct_model.layers(partition.layers[i]).host_data_type());

  // Goes on from the translated graph, not the direct one, so the back end is tested on layers
  // that came through the dialect.
  const std::string executable = CompiledExecutable(**graph);
  // The span only views the string's bytes, so `executable` must stay alive during the call.
  EXPECT_TRUE(executable::VerifyExecutable(absl::Span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(executable.data()), executable.size())));
}

// The counts differ on purpose of coverage: {0, 1, 2} with 2 inputs leaves one layer to write, the
// ADD, while {0, 1, 2, 3} with 1 input leaves three.
INSTANTIATE_TEST_SUITE_P(Partitions, VtlTranslationSharedModelsTest,
                         ::testing::Values(
                             // The three fully connected layers.
                             Partition{"hello_world_int8", {0, 1, 2, 3}, 1},
                             // The ADD of two inputs.
                             Partition{"add_int8", {0, 1, 2}, 2},
                             // The first convolution and its depthwise layer.
                             Partition{"kws_dscnn_int8", {0, 1, 2}, 1}),
                         [](const ::testing::TestParamInfo<Partition>& info) {
                           return std::string(info.param.model);
                         });

}  // namespace
}  // namespace korvex::frontend
