// The pipelines' canonicalize, loop-invariant code motion and symbol DCE
// rewrite as MLIR's own passes do, and only a run that changed the IR is
// verified; a converged canonicalize spares a later layer rewrite that
// could change nothing.

#include "mlir/driver/change_reporting_passes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Transforms/Passes.h"
#include "mlir/layer/ir/vtl_test_context.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/utils/testing/add_dead_constant.h"

namespace mlir::veltran_layer {
namespace {

using PassMaker = std::function<std::unique_ptr<Pass>()>;

// A dead constant canonicalize erases, and a live one it keeps.
constexpr char kDeadConstant[] = R"mlir(
  func.func @f(%a: tensor<4xi8>) -> tensor<i32> {
    %d = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    %e = "vtl.generic_constant"() {value = dense<2> : tensor<i32>} : () -> tensor<i32>
    return %e : tensor<i32>
  })mlir";

// Nothing to canonicalize.
constexpr char kNothingToCanonicalize[] = R"mlir(
  func.func @f(%a: tensor<4xi8>) -> tensor<4xi8> {
    return %a : tensor<4xi8>
  })mlir";

// Nothing to canonicalize, and a return the verifier refuses: it returns
// nothing from a function declared to return a value.
constexpr char kUnchangedButInvalid[] = R"mlir(
  func.func @f(%a: tensor<4xi8>) -> tensor<4xi8> {
    return
  })mlir";

// The same refused return behind a constant canonicalize erases.
constexpr char kChangedAndInvalid[] = R"mlir(
  func.func @f(%a: tensor<4xi8>) -> tensor<4xi8> {
    %d = "vtl.generic_constant"() {value = dense<1> : tensor<i32>} : () -> tensor<i32>
    return
  })mlir";

// Runs the passes `add` puts on a pass manager nested on functions over
// `text`, with the verifier after each as the pipelines have it; the module
// as printed, or "unparsed" or "failed".
std::string RunFunctionPasses(const char* text,
                              const std::function<void(OpPassManager&)>& add) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(text);
  if (!module) return "unparsed";
  PassManager pm(test.context());
  pm.enableVerifier(true);
  add(pm.nest<func::FuncOp>());
  if (failed(pm.run(*module))) return "failed";
  std::string printed;
  llvm::raw_string_ostream os(printed);
  module->print(os);
  return printed;
}

// Runs `make()` on every function of `text`.
std::string RunOnFunctions(const PassMaker& make, const char* text) {
  return RunFunctionPasses(text, [&](OpPassManager& f) { f.addPass(make()); });
}

TEST(ChangeReportingPassesTest, RewriteAsMlirsOwnPasses) {
  const std::vector<std::pair<PassMaker, PassMaker>> passes = {
      {CreateCanonicalizePass, [] { return createCanonicalizerPass(); }},
      {CreateLoopInvariantCodeMotionPass,
       [] { return createLoopInvariantCodeMotionPass(); }},
  };
  for (const auto& [ours, mlirs] : passes) {
    SCOPED_TRACE(ours()->getArgument().str());
    EXPECT_EQ(ours()->getArgument(), mlirs()->getArgument());
    const std::string rewritten = RunOnFunctions(ours, kDeadConstant);
    EXPECT_EQ(rewritten, RunOnFunctions(mlirs, kDeadConstant));
    EXPECT_NE(rewritten, "failed");
  }
  EXPECT_EQ(
      RunOnFunctions(CreateCanonicalizePass, kDeadConstant).find("dense<1>"),
      std::string::npos);
}

TEST(ChangeReportingPassesTest, OnlyARunThatChangedTheIrIsVerified) {
  for (const PassMaker& make : {PassMaker(CreateCanonicalizePass),
                                PassMaker(CreateLoopInvariantCodeMotionPass)}) {
    SCOPED_TRACE(make()->getArgument().str());
    EXPECT_NE(RunOnFunctions(make, kUnchangedButInvalid), "failed");
  }
  EXPECT_EQ(RunOnFunctions(CreateCanonicalizePass, kChangedAndInvalid),
            "failed");
  // MLIR's own canonicalize verifies after every run.
  EXPECT_EQ(RunOnFunctions([] { return createCanonicalizerPass(); },
                           kUnchangedButInvalid),
            "failed");
}

using testing::AddDeadConstant;

// A canonicalize is left out after one that converged when no pass has
// reported a change since; so a constant added by a pass that claims it
// changed nothing survives, and one added by a pass that says so is erased.
TEST(ChangeReportingPassesTest,
     ACanonicalizeAfterAConvergedOneRunsOnlyOnChange) {
  struct Case {
    const char* name;
    const char* text;
    bool reports_change;
    bool kept;
  };
  const Case cases[] = {
      {"unchanged first run, honest pass", kNothingToCanonicalize, true, false},
      {"unchanged first run, silent pass", kNothingToCanonicalize, false, true},
      {"changing first run, honest pass", kDeadConstant, true, false},
      {"changing first run, silent pass", kDeadConstant, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string printed =
        RunFunctionPasses(c.text, [&](OpPassManager& f) {
          f.addPass(CreateCanonicalizePass());
          f.addPass(std::make_unique<AddDeadConstant>(c.reports_change));
          f.addPass(CreateCanonicalizePass());
        });
    ASSERT_THAT(printed,
                ::testing::Not(::testing::AnyOf("failed", "unparsed")));
    EXPECT_EQ(printed.find("dense<7>") != std::string::npos, c.kept);
    EXPECT_EQ(printed.find("dense<1>"), std::string::npos);
  }
}

// Two blocks alike, which only a driver run that merges blocks joins.
constexpr char kBlocksAlike[] = R"mlir(
  func.func @f(%c: tensor<i1>, %a: tensor<4xi8>) -> tensor<4xi8> {
    vtl.branch %c : tensor<i1>, ^bb1, ^bb2
  ^bb1:
    return %a : tensor<4xi8>
  ^bb2:
    return %a : tensor<4xi8>
  })mlir";

// A layer pass whose patterns have no root in the function leaves its
// driver run out only where that run could change nothing: after a
// converged run of the driver, a canonicalize's or another layer pass's,
// with no change reported since, and where the run merges blocks, only
// after a run that merged them too or on a function without blocks to
// merge. A pass that claims it changed nothing shows which runs were left
// out: the dead constant it added survives them.
TEST(ChangeReportingPassesTest,
     ALayerRewriteAfterAConvergedRewriteRunsOnlyWhereItMayChange) {
  struct Case {
    const char* name;
    PassMaker first;
    const char* text;
    bool reports_change;
    bool kept;
  };
  const PassMaker canonicalize = CreateCanonicalizePass;
  const PassMaker layer_rewrite = CreateLowerPseudoOpsPass;
  const Case cases[] = {
      {"canonicalize, honest pass", canonicalize, kNothingToCanonicalize, true,
       false},
      {"canonicalize, silent pass", canonicalize, kNothingToCanonicalize, false,
       true},
      {"canonicalize, blocks to merge, silent pass", canonicalize, kBlocksAlike,
       false, false},
      {"layer rewrite, honest pass", layer_rewrite, kNothingToCanonicalize,
       true, false},
      {"layer rewrite, silent pass", layer_rewrite, kNothingToCanonicalize,
       false, true},
      {"layer rewrite, blocks merged, silent pass", layer_rewrite, kBlocksAlike,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string printed =
        RunFunctionPasses(c.text, [&](OpPassManager& f) {
          f.addPass(c.first());
          f.addPass(std::make_unique<AddDeadConstant>(c.reports_change));
          f.addPass(CreateOptimizePass());
        });
    ASSERT_THAT(printed,
                ::testing::Not(::testing::AnyOf("failed", "unparsed")));
    EXPECT_EQ(printed.find("dense<7>") != std::string::npos, c.kept) << printed;
    // The blocks alike are merged.
    EXPECT_EQ(printed.find("^bb2"), std::string::npos) << printed;
  }
}

// One-element integer arithmetic, and nothing at all, in functions the
// lowering passes take.
constexpr char kScalarAdd[] = R"mlir(
  func.func @f(%a: tensor<1xi32>, %b: tensor<1xi32>) -> tensor<1xi32>
      attributes {vtl.codegen = "model_compiler"} {
    %0 = "vtl.cwise"(%a, %b) {op_type = "ADD", activation_function = #vtl.activation_function<{name = "NONE"}>} : (tensor<1xi32>, tensor<1xi32>) -> tensor<1xi32>
    return %0 : tensor<1xi32>
  })mlir";
constexpr char kNothingToLower[] = R"mlir(
  func.func @f(%a: tensor<4xi8>) -> tensor<4xi8>
      attributes {vtl.codegen = "model_compiler"} {
    return %a : tensor<4xi8>
  })mlir";

// After a converged run, a layer pass whose patterns fail on each of their
// roots in the function leaves its run out, and a root they may rewrite
// keeps it: the one-element cwise for the scalar lowering, the dead
// one-element constant a pass that claims no change adds for it and for
// the constant compression, which may shrink a constant without users.
TEST(ChangeReportingPassesTest,
     ALayerRewriteAfterAConvergedRewriteRunsWhereItsPatternsMayRewrite) {
  struct Case {
    const char* name;
    PassMaker pass;
    const char* text;
    bool adds_constant;
    const char* rewritten;
  };
  const Case cases[] = {
      {"scalar lowering, one-element cwise", CreateLowerScalarOpsPass,
       kScalarAdd, false, "vtl.scalar"},
      {"scalar lowering, one-element constant", CreateLowerScalarOpsPass,
       kNothingToLower, true, nullptr},
      {"constant compression, constant without users",
       CreateCompressConstantsPass, kNothingToLower, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string printed =
        RunFunctionPasses(c.text, [&](OpPassManager& f) {
          f.addPass(CreateCanonicalizePass());
          if (c.adds_constant)
            f.addPass(std::make_unique<AddDeadConstant>(
                /*reports_change=*/false));
          f.addPass(c.pass());
        });
    ASSERT_THAT(printed,
                ::testing::Not(::testing::AnyOf("failed", "unparsed")));
    EXPECT_EQ(printed.find("dense<7>"), std::string::npos) << printed;
    if (c.rewritten != nullptr)
      EXPECT_THAT(printed, ::testing::HasSubstr(c.rewritten));
  }
}

// Returns a new vtl.const, which canonicalize rewrites into a generic
// constant, in place of the function's first result.
class ReturnNewConst
    : public PassWrapper<ReturnNewConst, OperationPass<func::FuncOp>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(ReturnNewConst)

  void runOnOperation() final {
    func::FuncOp function = getOperation();
    Operation* terminator = function.getBody().front().getTerminator();
    auto type =
        llvm::cast<RankedTensorType>(terminator->getOperand(0).getType());
    OperationState state(function.getLoc(), "vtl.const");
    state.addAttribute("value", DenseElementsAttr::get(type, int8_t{3}));
    state.addTypes(type);
    OpBuilder builder(terminator);
    terminator->setOperand(0, builder.create(state)->getResult(0));
  }
};

// Canonicalize passes sharing one pattern set rewrite with the whole set,
// the later ones included.
TEST(ChangeReportingPassesTest, CanonicalizePassesSharingPatternsRewriteAlike) {
  const std::shared_ptr<CanonicalizePatterns> shared =
      MakeCanonicalizePatterns();
  const std::string printed =
      RunFunctionPasses(kNothingToCanonicalize, [&](OpPassManager& f) {
        f.addPass(CreateCanonicalizePassSharing(shared));
        f.addPass(std::make_unique<ReturnNewConst>());
        f.addPass(CreateCanonicalizePassSharing(shared));
        f.addPass(std::make_unique<ReturnNewConst>());
        f.addPass(CreateCanonicalizePassSharing(shared));
      });
  ASSERT_THAT(printed, ::testing::Not(::testing::AnyOf("failed", "unparsed")));
  EXPECT_EQ(printed.find("vtl.const"), std::string::npos) << printed;
  EXPECT_NE(printed.find("vtl.generic_constant"), std::string::npos);
}

// Runs `make()` on the module of `text` with the verifier after it; the
// module as printed, or "failed".
std::string RunOnModule(const PassMaker& make, const char* text) {
  VtlTestContext test;
  OwningOpRef<ModuleOp> module = test.Parse(text);
  if (!module) return "unparsed";
  PassManager pm(test.context());
  pm.enableVerifier(true);
  pm.addPass(make());
  if (failed(pm.run(*module))) return "failed";
  std::string printed;
  llvm::raw_string_ostream os(printed);
  module->print(os);
  return printed;
}

// Symbols symbol DCE erases: an unused private function, one only it
// calls, and an unused private function of a nested module.
constexpr char kDeadSymbols[] = R"mlir(
  func.func @main(%a: tensor<4xi8>) -> tensor<4xi8> {
    %r = call @used(%a) : (tensor<4xi8>) -> tensor<4xi8>
    return %r : tensor<4xi8>
  }
  func.func private @used(%a: tensor<4xi8>) -> tensor<4xi8> {
    return %a : tensor<4xi8>
  }
  func.func private @dead(%a: tensor<4xi8>) -> tensor<4xi8> {
    %r = call @dead_callee(%a) : (tensor<4xi8>) -> tensor<4xi8>
    return %r : tensor<4xi8>
  }
  func.func private @dead_callee(%a: tensor<4xi8>) -> tensor<4xi8> {
    return %a : tensor<4xi8>
  }
  module @inner {
    func.func private @nested_dead() {
      return
    }
  })mlir";

// The only symbol that may go lies in a nested module.
constexpr char kNestedDeadSymbol[] = R"mlir(
  func.func @main() {
    return
  }
  module @inner {
    func.func private @nested_dead() {
      return
    }
  })mlir";

// Only public symbols, and a return the verifier refuses.
constexpr char kPublicButInvalid[] = R"mlir(
  func.func @main(%a: tensor<4xi8>) -> tensor<4xi8> {
    return
  })mlir";

// The same refused return beside an unused private function.
constexpr char kDeadAndInvalid[] = R"mlir(
  func.func @main(%a: tensor<4xi8>) -> tensor<4xi8> {
    return
  }
  func.func private @dead() {
    return
  })mlir";

TEST(ChangeReportingPassesTest, SymbolDceErasesAsMlirsOwnPass) {
  const PassMaker mlirs = [] { return createSymbolDCEPass(); };
  EXPECT_EQ(CreateSymbolDcePass()->getArgument(), mlirs()->getArgument());
  for (const char* text : {kDeadSymbols, kNestedDeadSymbol}) {
    const std::string erased = RunOnModule(CreateSymbolDcePass, text);
    EXPECT_EQ(erased, RunOnModule(mlirs, text));
    for (const char* name : {"@dead", "@dead_callee", "@nested_dead"})
      EXPECT_EQ(erased.find(name), std::string::npos) << name;
  }
  EXPECT_NE(RunOnModule(CreateSymbolDcePass, kDeadSymbols).find("@used"),
            std::string::npos);
}

TEST(ChangeReportingPassesTest, SymbolDceIsVerifiedOnlyWhenItMayErase) {
  EXPECT_NE(RunOnModule(CreateSymbolDcePass, kPublicButInvalid), "failed");
  EXPECT_EQ(RunOnModule(CreateSymbolDcePass, kDeadAndInvalid), "failed");
  // MLIR's own symbol DCE verifies after every run.
  EXPECT_EQ(
      RunOnModule([] { return createSymbolDCEPass(); }, kPublicButInvalid),
      "failed");
}

}  // namespace
}  // namespace mlir::veltran_layer
