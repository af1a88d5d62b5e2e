/*
 * Tests the dialect's hooks on small modules, some built by hand and some parsed from text. Each
 * test makes its own VtlTestContext, which loads the dialect and must outlive the module made in
 * it. Parsing there does not verify, so the tests check for a null module before using it.
 */
#include "mlir/layer/ir/vtl_dialect.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/IRMapping.h"
#include "mlir/Transforms/InliningUtils.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

TEST(VtlDialectTest, MaterializesOnlyElementsAttributes) {
  VtlTestContext test;
  MLIRContext* context = test.context();
  OpBuilder builder(context);
  auto module = ModuleOp::create(builder.getUnknownLoc());
  // Both calls below insert at this point, which lets the block's length show how many operations
  // they created.
  builder.setInsertionPointToEnd(module.getBody());
  auto* dialect = context->getLoadedDialect<VtlDialect>();
  auto type = RankedTensorType::get({2}, builder.getI32Type());

  // A scalar integer is no ElementsAttr, so the hook must refuse it.
  EXPECT_EQ(dialect->materializeConstant(builder, builder.getI32IntegerAttr(1),
                                         builder.getI32Type(),
                                         builder.getUnknownLoc()),
            nullptr);
  Operation* constant = dialect->materializeConstant(
      builder, DenseIntElementsAttr::get(type, llvm::ArrayRef<int32_t>{1, 2}),
      type, builder.getUnknownLoc());
  ASSERT_TRUE(constant);
  EXPECT_TRUE(llvm::isa<GenericConstantOp>(constant));
  EXPECT_EQ(constant->getResult(0).getType(), type);
  // One operation, not two: the refused call above inserted nothing.
  EXPECT_EQ(std::distance(module.getBody()->begin(), module.getBody()->end()),
            1);
  // ModuleOp::create returns a plain handle that owns nothing, unlike the OwningOpRef of the
  // parsed tests, so the module is erased by hand.
  module->erase();
}

TEST(VtlDialectTest, MarkForCodegenLeavesOneMarker) {
  VtlTestContext test;
  // The function starts with another value under the same name, to show that it is replaced.
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f() attributes {vtl.codegen = "other"} { return })");
  ASSERT_TRUE(module);
  auto function = *module->getOps<func::FuncOp>().begin();
  MarkForCodegen(function);
  int markers = 0;
  for (NamedAttribute attr : function->getAttrs())
    if (attr.getName() == "vtl.codegen") ++markers;
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(function->getAttrOfType<StringAttr>("vtl.codegen").getValue(),
            "model_compiler");
}

TEST(VtlDialectTest, EverythingMayBeInlined) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(R"(
    func.func @f(%a: tensor<2xf32>) -> tensor<2xf32> {
      %0 = "vtl.identity"(%a) : (tensor<2xf32>) -> tensor<2xf32>
      return %0 : tensor<2xf32>
    })");
  ASSERT_TRUE(module);
  auto* inliner = test.context()
                      ->getLoadedDialect<VtlDialect>()
                      ->getRegisteredInterface<DialectInlinerInterface>();
  ASSERT_TRUE(inliner);
  auto function = *module->getOps<func::FuncOp>().begin();
  // The first operation of the entry block is vtl.identity; the return follows it.
  Operation* identity = &function.front().front();
  IRMapping mapping;
  // The three calls cover the three overloads: operation into region, region into region, and call
  // to callable.
  EXPECT_TRUE(
      inliner->isLegalToInline(identity, &function.getBody(), false, mapping));
  EXPECT_TRUE(inliner->isLegalToInline(&function.getBody(), &function.getBody(),
                                       true, mapping));
  EXPECT_TRUE(inliner->isLegalToInline(identity, identity, false));
}

}  // namespace
}  // namespace mlir::veltran_layer
