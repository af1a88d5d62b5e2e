// The hash that lets a filtered pass that changed nothing skip the pass
// manager's verification: every change the verifier would check moves it;
// and a pass that reports its changes is verified only when it made one.

#include "mlir/layer/transforms/vtl_function_pass.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/options/truncation_target.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace {

// Nth picks operations here by position: 0 is %d, 1 is %e, 2 the split, 3 the return. %d and %e
// are equal but separate constants, and nothing uses %e, so a change can swap the one for the
// other or erase %e without leaving a dangling use.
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
         // The block keeps its argument, so the type held in the properties is all that differs;
         // this covers the hashProperties word.
         f.setFunctionType(FunctionType::get(f.getContext(), {}, {}));
       }},
      {"a discardable attribute",
       [](func::FuncOp f) {
         Nth(f, 2)->setAttr("note", UnitAttr::get(f.getContext()));
       }},
      {"an operand",
       [](func::FuncOp f) {
         // From %d to %e, both tensor<i32> with the same value: the hash has to tell operands
         // apart by identity, not by type or content.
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
         // i8 becomes i16 in the block alone, as the function type is left as it was; the
         // argument's address does not move, just its type's.
         f.getArgument(0).setType(RankedTensorType::get(
             {6, 4}, IntegerType::get(f.getContext(), 16)));
       }},
      {"an added block",
       [](func::FuncOp f) { f.getBody().push_back(new Block); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // A fresh module for each change keeps the changes from adding up. Both hashes are taken from
    // the same module, since they are built from addresses, which may differ between two parses.
    VtlTestContext test;
    OwningOpRef<ModuleOp> module = test.Parse(kFunction);
    ASSERT_TRUE(module);
    auto function = *module->getOps<func::FuncOp>().begin();
    const llvm::hash_code before = VerifiedIrHash(function);
    // Without a repeatable hash the inequality below could hold even if the change went unseen.
    EXPECT_EQ(VerifiedIrHash(function), before);
    change.apply(function);
    EXPECT_NE(VerifiedIrHash(function), before);
  }
}

// A function the verifier refuses (it returns `result` where it declares
// another shape) around `body`, marked for the layer compiler. Nothing in it
// is dead but the constant when `body` does not read it.
std::string RefusedFunction(const std::string& body,
                            const std::string& result) {
  // `result` has to name a 1x2x2x4 value, since the return's type is fixed below; against the
  // declared 1x2x2x8 the last dimension, 4 for 8, is what the verifier refuses.
  return R"mlir(
  func.func @f(%x: tensor<1x2x2x4xf32>) -> tensor<1x2x2x8xf32>
      attributes {vtl.codegen = "model_compiler"} {
    %c = "vtl.const"() {value = dense<6.0> : tensor<1x1x1x1xf32>} : () -> tensor<1x1x1x1xf32>
)mlir" + body +
         "\n    return " + result + R"mlir( : tensor<1x2x2x4xf32>
  })mlir";
}

TEST(VtlFunctionPassTest, AGreedyPassIsVerifiedOnlyWhenItChangedTheFunction) {
  struct Case {
    std::string name;
    std::string body;
    std::string result;
    // Whether verification is expected, which shows as a failed run, because the function is
    // refused whenever the verifier looks at it.
    bool verified;
  };
  // In the first case %c has no use, and its removal alone counts as a change; in the other two
  // the cwise reads %c, so the outcome rests on whether ADD or MINIMUM is rewritten.
  const std::vector<Case> cases = {
      {"no operation its patterns start from, and a constant the driver "
       "erases",
       "", "%x", true},
      {"operations its patterns start from but do not rewrite",
       R"mlir(%0 = "vtl.cwise"(%x, %c) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x2x2x4xf32>)mlir",
       "%0", false},
      {"an operation it rewrites",
       R"mlir(%0 = "vtl.cwise"(%x, %c) {op_type = "MINIMUM", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1x2x2x4xf32>, tensor<1x1x1x1xf32>) -> tensor<1x2x2x4xf32>)mlir",
       "%0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtlTestContext test;
    OwningOpRef<ModuleOp> module =
        test.Parse(RefusedFunction(c.body, c.result));
    ASSERT_TRUE(module);
    PassManager pm(test.context());
    // The wrong return goes unnoticed unless the verifier runs, so a successful run means that the
    // pass preserved the analyses.
    pm.enableVerifier(true);
    pm.addNestedPass<func::FuncOp>(CreateLowerCwiseMinMaxPass());
    EXPECT_EQ(failed(pm.run(*module)), c.verified);
  }
}

// Functions the verifier refuses, as RefusedFunction, with the blocks,
// control flow or host edges the passes below look for.
constexpr char kRefusedWithEdges[] = R"mlir(
  func.func @f(%x: tensor<4xi8>) -> tensor<8xi8>
      attributes {vtl.codegen = "model_compiler"} {
    %i = "vtl.input"(%x) : (tensor<4xi8>) -> tensor<4xi8>
    %o = "vtl.output"(%i) : (tensor<4xi8>) -> tensor<4xi8>
    return %o : tensor<4xi8>
  })mlir";
// One block, no host edges and no control flow: this input forces a change on the edges pass, yet
// leaves the copy and lowering passes nothing to do.
constexpr char kRefusedWithoutEdges[] = R"mlir(
  func.func @f(%x: tensor<4xi8>) -> tensor<8xi8>
      attributes {vtl.codegen = "model_compiler"} {
    return %x : tensor<4xi8>
  })mlir";
// %a belongs to a block other than the entry block; an entry argument such as %x is not one to
// copy, as the case on kRefusedWithoutEdges expects no change.
constexpr char kRefusedWithBlockArguments[] = R"mlir(
  func.func @f(%x: tensor<4xi8>) -> tensor<8xi8>
      attributes {vtl.codegen = "model_compiler"} {
    vtl.jump ^bb1(%x : tensor<4xi8>)
  ^bb1(%a: tensor<4xi8>):
    return %a : tensor<4xi8>
  })mlir";
constexpr char kRefusedWithIf[] = R"mlir(
  func.func @f(%c: tensor<i1>, %a: tensor<4xi8>, %b: tensor<4xi8>) -> tensor<8xi8>
      attributes {vtl.codegen = "model_compiler"} {
    %0 = "vtl.if"(%c) ({
      vtl.yield %a : tensor<4xi8>
    }, {
      vtl.yield %b : tensor<4xi8>
    }) : (tensor<i1>) -> tensor<4xi8>
    return %0 : tensor<4xi8>
  })mlir";

constexpr char kRefusedWithFloatInput[] = R"mlir(
  func.func @f(%x: tensor<4xf32>) -> tensor<8xf32>
      attributes {vtl.codegen = "model_compiler"} {
    %i = "vtl.input"(%x) : (tensor<4xf32>) -> tensor<4xf32>
    return %i : tensor<4xf32>
  })mlir";

TEST(VtlFunctionPassTest, APassReportingItsChangesIsVerifiedOnlyAfterOne) {
  using PassMaker = std::function<std::unique_ptr<Pass>()>;
  struct Case {
    std::string name;
    // A maker and not a pass, since each case's pass manager takes ownership of the pass it is
    // given.
    PassMaker make;
    const char* text;
    bool verified;
  };
  const PassMaker edges = CreateAddInputOutputOpsPass;
  const PassMaker copies = CreateInsertArgumentCopyOpsPass;
  const PassMaker lowering = CreateLowerControlFlowPass;
  const PassMaker check = [] { return CreateCheckIllegalOpsPass(true); };
  const PassMaker legalize = [] {
    return CreateLegalizeIntAndQuantTypesPass(false);
  };
  // kNone is the one target with which this pass reports its changes; with another it would be
  // hashed and go through the other branch of runOnOperation.
  const PassMaker no_truncation = [] {
    return CreateTruncateFloatsFunctionPass(TruncationTarget::kNone);
  };
  // kRefusedWithEdges stands here with both outcomes: false for the edge and check passes, true
  // for the legalization, so `verified` follows from what the pass did, not from the text.
  const std::vector<Case> cases = {
      {"host edges there already", edges, kRefusedWithEdges, false},
      {"host edges added", edges, kRefusedWithoutEdges, true},
      {"no block arguments to copy", copies, kRefusedWithoutEdges, false},
      {"block arguments copied", copies, kRefusedWithBlockArguments, true},
      {"no control flow to lower", lowering, kRefusedWithoutEdges, false},
      {"an if lowered", lowering, kRefusedWithIf, true},
      {"a check", check, kRefusedWithEdges, false},
      {"no truncation", no_truncation, kRefusedWithoutEdges, false},
      {"an input type legalized", legalize, kRefusedWithEdges, true},
      {"no type to legalize", legalize, kRefusedWithFloatInput, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtlTestContext test;
    OwningOpRef<ModuleOp> module = test.Parse(c.text);
    ASSERT_TRUE(module);
    PassManager pm(test.context());
    pm.enableVerifier(true);
    pm.addNestedPass<func::FuncOp>(c.make());
    EXPECT_EQ(failed(pm.run(*module)), c.verified);
  }
}

}  // namespace
}  // namespace mlir::veltran_layer
