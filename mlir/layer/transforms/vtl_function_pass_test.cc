// The hash that lets a filtered pass that changed nothing skip the pass
// manager's verification: every change the verifier would check moves it.

#include "mlir/layer/transforms/vtl_function_pass.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

constexpr char kFunction[] = R"mlir(
  func.func @f(%a: tensor<6x4xi8>) -> tensor<2x4xi8> {
    %d = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
    %e = "vtl.generic_constant"() {value = dense<0> : tensor<i32>} : () -> tensor<i32>
    %0:3 = "vtl.pseudo_split"(%d, %a) {num_splits = 3 : i32} : (tensor<i32>, tensor<6x4xi8>) -> (tensor<2x4xi8>, tensor<2x4xi8>, tensor<2x4xi8>)
    return %0#2 : tensor<2x4xi8>
  })mlir";

struct Change {
  std::string name;
  std::function<void(func::FuncOp)> apply;
};

Operation* Nth(func::FuncOp function, int n) {
  auto it = function.getBody().front().begin();
  std::advance(it, n);
  return &*it;
}

TEST(VerifiedIrHashTest, EachChangeTheVerifierChecksMovesTheHash) {
  const std::vector<Change> changes = {
      {"an inherent attribute (vtl keeps them among the attributes)",
       [](func::FuncOp f) {
         auto split = llvm::cast<PseudoSplitOp>(Nth(f, 2));
         split.setNumSplits(2);
       }},
      {"a property (func.func keeps its type as one)",
       [](func::FuncOp f) {
         f.setFunctionType(FunctionType::get(f.getContext(), {}, {}));
       }},
      {"a discardable attribute",
       [](func::FuncOp f) {
         Nth(f, 2)->setAttr("note", UnitAttr::get(f.getContext()));
       }},
      {"an operand",
       [](func::FuncOp f) {
         Nth(f, 2)->setOperand(0, Nth(f, 1)->getResult(0));
       }},
      {"a result type",
       [](func::FuncOp f) {
         Nth(f, 2)->getResult(0).setType(RankedTensorType::get(
             {3, 4}, IntegerType::get(f.getContext(), 8)));
       }},
      {"an erased operation", [](func::FuncOp f) { Nth(f, 1)->erase(); }},
      {"a moved operation",
       [](func::FuncOp f) { Nth(f, 1)->moveBefore(Nth(f, 0)); }},
      {"an added operation",
       [](func::FuncOp f) {
         OpBuilder builder(Nth(f, 0));
         builder.clone(*Nth(f, 0));
       }},
      {"a block argument type",
       [](func::FuncOp f) {
         f.getArgument(0).setType(RankedTensorType::get(
             {6, 4}, IntegerType::get(f.getContext(), 16)));
       }},
      {"an added block",
       [](func::FuncOp f) { f.getBody().push_back(new Block); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    VtlTestContext test;
    OwningOpRef<ModuleOp> module = test.Parse(kFunction);
    ASSERT_TRUE(module);
    auto function = *module->getOps<func::FuncOp>().begin();
    const llvm::hash_code before = VerifiedIrHash(function);
    EXPECT_EQ(VerifiedIrHash(function), before);
    change.apply(function);
    EXPECT_NE(VerifiedIrHash(function), before);
  }
}

}  // namespace
}  // namespace mlir::veltran_layer
