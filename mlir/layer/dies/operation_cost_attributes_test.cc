/*
 * Parses a one-operation module, writes the cost attributes onto that operation and reads them
 * back through the getters: first within range, then past the 32-bit bound, and last with
 * attributes of the wrong kind.
 */
#include "mlir/layer/dies/operation_cost_attributes.h"

#include <cstdint>
#include <limits>

#include "gtest/gtest.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

// The result points into the module, so the caller keeps the owning reference alive. The module
// needs a function whose entry block is not empty.
Operation* FirstOp(ModuleOp module) {
  auto function = *module.getOps<func::FuncOp>().begin();
  return &function.front().front();
}

TEST(OperationCostAttributesTest, CountsSaturateInsteadOfWrapping) {
  VtlTestContext context;
  OwningOpRef<ModuleOp> module = context.Parse(R"mlir(
    func.func @main(%a: tensor<1x4xi8>) -> tensor<1x4xi8> {
      %0 = "vtl.identity"(%a) : (tensor<1x4xi8>) -> tensor<1x4xi8>
      return %0 : tensor<1x4xi8>
    })mlir");
  ASSERT_TRUE(module);
  Operation* op = FirstOp(*module);
  EXPECT_EQ(GetOpRuntimeInUs(op), 0);
  EXPECT_EQ(GetOpNumMacs(op), 0);
  EXPECT_EQ(GetOpParameterSizeBytes(op), 0);

  SetOpCostAttributes(op, 2.5f, 1000, 64);
  EXPECT_FLOAT_EQ(GetOpRuntimeInUs(op), 2.5f);
  EXPECT_EQ(GetOpNumMacs(op), 1000);
  EXPECT_EQ(GetOpParameterSizeBytes(op), 64);
  auto macs = op->getAttrOfType<IntegerAttr>(kNumMacsAttr);
  ASSERT_TRUE(macs);
  EXPECT_TRUE(macs.getType().isSignlessInteger(32));
  EXPECT_TRUE(op->getAttrOfType<FloatAttr>(kRuntimeAttr).getType().isF32());

  // 2^32 + 5 would wrap to 5, 2^31 to a negative count.
  SetOpCostAttributes(op, 1, (int64_t{1} << 32) + 5, int64_t{1} << 31);
  // 4294967301 and 2147483648 both read back as 2147483647; the second is just one past the bound.
  EXPECT_EQ(GetOpNumMacs(op), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(GetOpParameterSizeBytes(op), std::numeric_limits<int32_t>::max());

  // Attributes of another kind read as 0.
  Builder builder(op->getContext());
  op->setAttr(kNumMacsAttr, builder.getStringAttr("many"));
  // An integer attribute is not a FloatAttr, so the 3 is not converted and the runtime reads as 0.
  op->setAttr(kRuntimeAttr, builder.getI32IntegerAttr(3));
  EXPECT_EQ(GetOpNumMacs(op), 0);
  EXPECT_EQ(GetOpRuntimeInUs(op), 0);
}

}  // namespace
}  // namespace mlir::veltran_layer
