/*
 * Parses a fixed function signature with varying attributes and reads the vtids back, both as
 * lists and by index. The cases cover missing arrays, arrays of another length than the signature,
 * and elements that are negative, too wide or no integers.
 */
#include "mlir/layer/utils/vtid_attributes.h"

#include <optional>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// A function of three inputs and two results with `attributes`.
std::string Function(const std::string& attributes) {
  return "func.func @f(%a: tensor<1xf32>, %b: tensor<1xf32>, "
         "%c: tensor<1xf32>) -> (tensor<1xf32>, tensor<1xf32>) attributes {" +
         attributes + "} { return %a, %b : tensor<1xf32>, tensor<1xf32> }";
}

class VtidAttributesTest : public ::testing::Test {
 protected:
  // The result points into module_, so it is valid only until the next call.
  func::FuncOp Parse(const std::string& attributes) {
    module_ = context_.Parse(Function(attributes));
    return *module_->getOps<func::FuncOp>().begin();
  }

  VtlTestContext context_;
  OwningOpRef<ModuleOp> module_;
};

// The only attribute is an unrelated one, so the lengths 3 and 2 come from the function type.
TEST_F(VtidAttributesTest, AbsentListsHoldOneNoVtidPerValue) {
  func::FuncOp function = Parse("vtl.codegen = \"model_compiler\"");
  EXPECT_THAT(GetInputVtids(function), ElementsAre(-1, -1, -1));
  EXPECT_THAT(GetOutputVtids(function), ElementsAre(-1, -1));
  EXPECT_EQ(GetOutputVtidAt(function, 0), std::nullopt);
}

TEST_F(VtidAttributesTest, PresentListsAreTakenWhateverTheirLength) {
  func::FuncOp function =
      Parse("input_vtids = [5], output_vtids = [-1, 0, 4294967303, -2]");
  // One entry for three inputs: the list is not padded. Below, 4294967303 is 2^32 + 7, which
  // leaves 7.
  EXPECT_THAT(GetInputVtids(function), ElementsAre(5));
  // Elements are truncated to 32 bits.
  EXPECT_THAT(GetOutputVtids(function), ElementsAre(-1, 0, 7, -2));
}

TEST_F(VtidAttributesTest, OnlyNonNegativeElementsAreVtids) {
  func::FuncOp function =
      Parse("input_vtids = [3, \"x\"], output_vtids = [-1, 0, -2]");
  EXPECT_EQ(GetOutputVtidAt(function, 0), std::nullopt);
  // Zero is the smallest vtid, so it must not be taken for a missing one.
  EXPECT_THAT(GetOutputVtidAt(function, 1), Optional(0));
  EXPECT_EQ(GetOutputVtidAt(function, 2), std::nullopt);
  EXPECT_THAT(GetVtidAt(function, 0, kInputVtidsAttr), Optional(3));
  // An element that is no integer carries no vtid.
  EXPECT_EQ(GetVtidAt(function, 1, kInputVtidsAttr), std::nullopt);
  EXPECT_THAT(GetInputVtids(function), ElementsAre(3, -1));
}

// Index 1 equals the list's size and is the first one past its end.
TEST_F(VtidAttributesTest, AnIndexPastTheListHasNoVtid) {
  func::FuncOp function = Parse("output_vtids = [4]");
  EXPECT_EQ(GetOutputVtidAt(function, 1), std::nullopt);
  EXPECT_EQ(GetOutputVtidAt(function, -1), std::nullopt);
  EXPECT_EQ(GetVtidAt(function, 0, "no_such_list"), std::nullopt);
}

}  // namespace
}  // namespace mlir::veltran_layer
