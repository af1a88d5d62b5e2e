// Functions that pass the translatability checks yet break what the layer
// model can hold: each must give a status that names the operation, never
// end the process, and leave no model behind.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/translate/translation_test_fixture.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// One row of the table: a function and the status its translation must end with. `what` also
// becomes the test's name, so no two rows may share one, even after punctuation is replaced.
struct BadFunction {
  const char* what;
  // Owned by the row because `Function` builds it at run time; the other texts are literals that
  // outlive the tests.
  std::string text;
  absl::StatusCode code;
  const char* status;      // A part of the status message.
  const char* diagnostic;  // A part of one diagnostic; "" for none.
};

// Wraps `body` in a function whose host input `%x` is already read from `%in`. Only the closing
// brace is added after it, so the body must end with its own `return`. Rows that need another
// argument, another input operation or a resource section write out the whole function instead.
std::string Function(const std::string& body,
                     const std::string& attributes = "") {
  return "func.func @f(%in: tensor<1x2x2x3xf32>) " + attributes +
         "{\n"
         "  %x = \"vtl.input\"(%in) : (tensor<1x2x2x3xf32>) -> "
         "tensor<1x2x2x3xf32> loc(\"x\")\n" +
         body + "\n}";
}

// Joins the translation fixture, which gives `Translate` and `messages`, with one table row per
// test.
class BadInputTest : public TranslationTest,
                     public ::testing::WithParamInterface<BadFunction> {};

// A row passes when translation gives no model, the code is exactly the expected one, and the
// message contains the expected part. Only parts are matched, so a row need not repeat details
// such as a full type.
TEST_P(BadInputTest, GivesAStatusNamingTheOperation) {
  const BadFunction& bad = GetParam();
  absl::StatusOr<korvex::model::ModelProto> model = Translate(bad.text);
  // Stops here if a model came back, as the checks below describe an error that would not exist;
  // `what` tells which row it was.
  ASSERT_FALSE(model.ok()) << bad.what;
  // The streamed status shows the whole message when only the code differs.
  EXPECT_EQ(model.status().code(), bad.code) << model.status();
  EXPECT_THAT(std::string(model.status().message()), HasSubstr(bad.status));
  // The condition is needed because `Contains` wants at least one message, and some failures
  // report none: when a blob's length is wrong, `TranslateConstantValue` returns its status
  // without an error on the operation.
  if (*bad.diagnostic != '\0')
    EXPECT_THAT(messages(), Contains(HasSubstr(bad.diagnostic)));
}

// Two rows expect `kInternal`: a weight produced by an input rather than a constant, and a
// resource whose length does not match. In the latter the leading `04000000` is the blob's
// alignment, leaving 2 bytes, while 1x1x1x4 elements of 8 bits need 4. The others expect
// `kInvalidArgument`. An axis of 7 is past rank 4, which admits -4 to 3, and argument numbers
// count from 0, so argument 1 is `%unused`. The short resource and the 32-bit constant feed no
// other operation, yet must still make the translation fail.
INSTANTIATE_TEST_SUITE_P(
    Contracts, BadInputTest,
    ::testing::Values(
        BadFunction{"weight that no constant operation produced", Function(R"(
  %w = "vtl.input"(%in) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("w")
  %n = "vtl.const_none"() : () -> none loc("n")
  %fc = "vtl.fully_connected"(%x, %w, %n) {activation_function = "NONE", cell_operation = "MAC"} : (tensor<1x2x2x3xf32>, tensor<1x2x2x3xf32>, none) -> tensor<1x1x1x1xf32> loc("fc")
  %o = "vtl.output"(%fc) : (tensor<1x1x1x1xf32>) -> tensor<1x1x1x1xf32> loc("o")
  return %o : tensor<1x1x1x1xf32>)"),
                    absl::StatusCode::kInternal,
                    "Operand 1 of vtl.fully_connected is not a recorded "
                    "constant",
                    "'vtl.fully_connected' op Operand 1"},
        BadFunction{"biased normalization without alpha", Function(R"(
  %n = "vtl.normalization"(%x) {activation_function = "RECIPROCAL_SQRT", normalization_type = "BIASED"} : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("n")
  %o = "vtl.output"(%n) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("o")
  return %o : tensor<1x2x2x3xf32>)"),
                    absl::StatusCode::kInvalidArgument,
                    "Missing attribute alpha", "'vtl.normalization' op"},
        BadFunction{"layer normalization without its maximum", Function(R"(
  %n = "vtl.normalization"(%x) {activation_function = "RECIPROCAL_SQRT", normalization_type = "LAYER"} : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("n")
  %o = "vtl.output"(%n) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("o")
  return %o : tensor<1x2x2x3xf32>)"),
                    absl::StatusCode::kInvalidArgument,
                    "Missing attribute stddev_inv_max",
                    "'vtl.normalization' op"},
        BadFunction{"resource shorter than its tensor", R"(
func.func @f(%in: tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> {
  %x = "vtl.input"(%in) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("x")
  %w = "vtl.parameter"() {value = dense_resource<short> : tensor<1x1x1x4xi8>} : () -> tensor<1x1x1x4x!quant.uniform<u8:f32, 0.5:128>> loc("w")
  %o = "vtl.output"(%x) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("o")
  return %o : tensor<1x2x2x3xf32>
}
{-# dialect_resources: { builtin: { short: "0x040000000102" } } #-})",
                    absl::StatusCode::kInternal,
                    "Constant data was not packed correctly.", ""},
        BadFunction{"dynamic slice along an axis past the rank", Function(R"(
  %b = "vtl.const"() {value = dense<0> : tensor<1x1x1x1xi32>} : () -> tensor<1x1x1x1xi32> loc("b")
  %s = "vtl.dynamic_slice"(%x, %b) {mode = 7 : i32, slice_size = 1 : i32} : (tensor<1x2x2x3xf32>, tensor<1x1x1x1xi32>) -> tensor<1x2x2x3xf32> loc("s")
  %o = "vtl.output"(%s) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("o")
  return %o : tensor<1x2x2x3xf32>)"),
                    absl::StatusCode::kInvalidArgument,
                    "'vtl.dynamic_slice' op axis 7 is outside [-4, 4)",
                    "'vtl.dynamic_slice' op axis 7"},
        BadFunction{"output shard of rank 3", Function(R"(
  %s = "vtl.output_shard"(%x) {sharded_y_out_begin = 0 : i32, sharded_y_out_dim = 1 : i32, y_out_dim = 2 : i32, output_layer_name = "o"} : (tensor<1x2x2x3xf32>) -> tensor<1x2x3xf32> loc("s")
  return %s : tensor<1x2x3xf32>)"),
                    absl::StatusCode::kInvalidArgument,
                    "'vtl.output_shard' op value of type tensor<1x2x3xf32> "
                    "has a shape of neither rank 1 nor rank 4",
                    "'vtl.output_shard' op value"},
        BadFunction{"output of a one-dimensional value", Function(R"(
  %b = "vtl.bias_parameter"() {value = dense<1.0> : tensor<3xf32>} : () -> tensor<3xf32> loc("b")
  %o = "vtl.output"(%b) : (tensor<3xf32>) -> tensor<3xf32> loc("o")
  return %o : tensor<3xf32>)"),
                    absl::StatusCode::kInvalidArgument,
                    "'vtl.output' op shape [3] is not four static extents",
                    "'vtl.output' op shape [3]"},
        BadFunction{"32-bit quantization with a zero point", Function(R"(
  %k = "vtl.const"() {value = dense<1> : tensor<1x1x1x1xi32>} : () -> tensor<1x1x1x1x!quant.uniform<i32:f32, 0.5:3>> loc("k")
  %o = "vtl.output"(%x) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("o")
  return %o : tensor<1x2x2x3xf32>)"),
                    absl::StatusCode::kInvalidArgument,
                    "'vtl.const' op element type "
                    "!quant.uniform<i32:f32, 5.000000e-01:3> has zero point 3 "
                    "outside its storage range",
                    "'vtl.const' op element type"},
        BadFunction{"output of signed 8-bit storage", Function(R"(
  %o = "vtl.output_shard"(%x) {sharded_y_out_begin = 0 : i32, sharded_y_out_dim = 1 : i32, y_out_dim = 2 : i32, output_layer_name = "o"} : (tensor<1x2x2x3xf32>) -> tensor<1x1x2x3x!quant.uniform<i8:f32, 0.5>> loc("o")
  return %o : tensor<1x1x2x3x!quant.uniform<i8:f32, 0.5>>)"),
                    absl::StatusCode::kInvalidArgument, "has signed storage",
                    "'vtl.output_shard' op element type"},
        BadFunction{"host data type the layer model has not",
                    R"(
func.func @f(%in: tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> {
  %x = "vtl.input"(%in) {host_data_type = i8} : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("x")
  %o = "vtl.output"(%x) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("o")
  return %o : tensor<1x2x2x3xf32>
})",
                    absl::StatusCode::kInvalidArgument,
                    "'vtl.input' op host_data_type: Integer type is not "
                    "supported: i8",
                    "'vtl.input' op host_data_type"},
        BadFunction{"argument that no host input reads", R"(
func.func @f(%in: tensor<1x2x2x3xf32>, %unused: tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> {
  %x = "vtl.input"(%in) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("x")
  %o = "vtl.output"(%x) : (tensor<1x2x2x3xf32>) -> tensor<1x2x2x3xf32> loc("o")
  return %o : tensor<1x2x2x3xf32>
})",
                    absl::StatusCode::kInvalidArgument,
                    "'func.func' op argument 1 reaches no host input",
                    "argument 1 reaches no host input"}),
    [](const ::testing::TestParamInfo<BadFunction>& info) {
      // Test names may hold only letters, digits and underscores, so "32-bit quantization with a
      // zero point" becomes "32_bit_quantization_with_a_zero_point".
      std::string name;
      // The cast matters because `isalnum` is undefined for negative values, which a plain `char`
      // may hold. The temporary string lives until the loop ends.
      for (char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace mlir::veltran_layer
