/*
 * Checks the bytes that `TranslateConstantValue` makes of a constant's value, and the status and
 * diagnostics when it refuses. `Pack` parses a function around one constant, translates it, and
 * returns the outcome with the messages the context gathered. Each call has its own context, so
 * the messages of one case do not reach another.
 */
#include "mlir/translate/constant_data.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Holds copies, since the context and module of `Pack` are gone when it returns.
struct Packed {
  absl::StatusOr<std::string> bytes;
  std::vector<std::string> messages;
};

// Packs the constant of a function whose first operation is `constant`,
// with `resources` after the module.
Packed Pack(const std::string& constant, const std::string& resources = "") {
  VtlTestContext context;
  // The resource section belongs to the whole source text, not the function, so it follows the
  // closing brace.
  OwningOpRef<ModuleOp> module = context.Parse("func.func @f() {\n" + constant +
                                               "\n  return\n}\n" + resources);
  EXPECT_TRUE(module);
  // Ends here because `FirstOp` needs a module; the status code differs from those the tests
  // expect.
  if (!module) return {absl::UnknownError("parse"), {}};
  Packed packed{TranslateConstantValue(VtlTestContext::FirstOp(*module)), {}};
  // Copied only after translation, which is what adds the messages of a refusal.
  packed.messages = context.messages();
  return packed;
}

TEST(TranslateConstantValueTest, PacksElementsLittleEndianAtTheResultWidth) {
  struct Case {
    const char* constant;
    // Built with an explicit length, since a plain literal would end at its first zero byte. For
    // example 258 is 0x0102 and packs as 02 01 00 00, and the half float 1.0 is 0x3C00, packed as
    // 00 3C.
    std::string bytes;
  } cases[] = {
      {R"(%0 = "vtl.const"() {value = dense<[1.0, 1.0, 1.0, 1.0]> : tensor<4xf32>} : () -> tensor<4xf32>)",
       std::string(
           "\x00\x00\x80\x3F\x00\x00\x80\x3F\x00\x00\x80\x3F\x00\x00\x80\x3F",
           16)},
      // A splat repeats its value for every element.
      {R"(%0 = "vtl.const"() {value = dense<1.0> : tensor<2xf16>} : () -> tensor<2xf16>)",
       std::string("\x00\x3C\x00\x3C", 4)},
      {R"(%0 = "vtl.const"() {value = dense<[true, false]> : tensor<2xi1>} : () -> tensor<2xi1>)",
       std::string("\x01\x00", 2)},
      {R"(%0 = "vtl.parameter"() {value = dense<[-1, 2]> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<i8:f32, 0.5>>)",
       std::string("\xFF\x02", 2)},
      {R"(%0 = "vtl.bias_parameter"() {value = dense<[-2, 258]> : tensor<2xi32>} : () -> tensor<2xi32>)",
       std::string("\xFE\xFF\xFF\xFF\x02\x01\x00\x00", 8)},
      {R"(%0 = "vtl.const"() {value = dense<true> : tensor<3xi1>} : () -> tensor<3xi1>)",
       std::string("\x01\x01\x01", 3)},
  };
  for (const Case& c : cases) {
    Packed packed = Pack(c.constant);
    ASSERT_TRUE(packed.bytes.ok()) << c.constant << packed.bytes.status();
    EXPECT_EQ(*packed.bytes, c.bytes) << c.constant;
  }
}

// The first four bytes of the blob text give its alignment, so only FF 02 is data. Storage and
// result are both 8 bits wide, and the bytes pass unchanged.
TEST(TranslateConstantValueTest, ReadsADenseResourceAsDenseDataOfItsType) {
  Packed packed = Pack(
      R"(%0 = "vtl.parameter"() {value = dense_resource<weights> : tensor<2xi8>} : () -> tensor<2x!quant.uniform<u8:f32, 0.5:128>>)",
      R"({-# dialect_resources: { builtin: { weights: "0x04000000FF02" } } #-})");
  ASSERT_TRUE(packed.bytes.ok()) << packed.bytes.status();
  EXPECT_EQ(*packed.bytes, std::string("\xFF\x02", 2));
}

// Sizes are compared in bytes: 16 against 24, then 8 against 4, then 2 against 6.
TEST(TranslateConstantValueTest, RefusesDataThatDoesNotFitTheResult) {
  const std::string kNotPacked = "Constant data was not packed correctly.";
  struct Case {
    const char* constant;
    const char* resources;
  } cases[] = {
      {R"(%0 = "vtl.const"() {value = dense<[1.0, 2.0, 3.0, 4.0]> : tensor<4xf32>} : () -> tensor<6xf32>)",
       ""},
      // The attribute's elements are wider than the result's.
      {R"(%0 = "vtl.const"() {value = dense<[1.0, 2.0]> : tensor<2xf32>} : () -> tensor<2xf16>)",
       ""},
      // A resource shorter than six bytes is refused before it is read.
      {R"(%0 = "vtl.parameter"() {value = dense_resource<short> : tensor<6xi8>} : () -> tensor<6xi8>)",
       R"({-# dialect_resources: { builtin: { short: "0x04000000FF02" } } #-})"},
  };
  for (const Case& c : cases) {
    Packed packed = Pack(c.constant, c.resources);
    EXPECT_EQ(packed.bytes.status(), absl::InternalError(kNotPacked))
        << c.constant;
  }
}

// Four bits are no whole byte, and `index` is neither an `IntegerType` nor a `FloatType`, so
// `PackedWidth` gives nothing for either.
TEST(TranslateConstantValueTest, RefusesElementTypesWithoutWholeBytes) {
  Packed packed = Pack(
      R"(%0 = "vtl.const"() {value = dense<[1, 2]> : tensor<2xi4>} : () -> tensor<2xi4>)");
  EXPECT_EQ(packed.bytes.status(),
            absl::InvalidArgumentError("bad element type"));
  EXPECT_THAT(
      packed.messages,
      ElementsAre("'vtl.const' op output type tensor<2xi4> is invalid."));
  packed = Pack(
      R"(%0 = "vtl.const"() {value = dense<[1, 2]> : tensor<2xindex>} : () -> tensor<2xindex>)");
  EXPECT_EQ(packed.bytes.status(),
            absl::InvalidArgumentError("bad element type"));
}

TEST(TranslateConstantValueTest, RefusesOtherAttributeKinds) {
  Packed packed =
      Pack(R"(%0 = "vtl.const"() {value = "bytes"} : () -> tensor<2xi8>)");
  EXPECT_EQ(packed.bytes.status(),
            absl::InvalidArgumentError(
                "Only DenseElementsAttr and OpaqueElementsAttr are supported"));
  // The attribute kind is refused before the step that reports on the operation.
  EXPECT_THAT(packed.messages, ::testing::IsEmpty());
}

}  // namespace
}  // namespace mlir::veltran_layer
