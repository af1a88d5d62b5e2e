/*
 * Runs canonicalize and then cse through CreatePassManager under different flag values and
 * compares what reaches standard output. The flags are process-wide and are read when a pass
 * manager is made, so they are set before that and restored after each test. Threading is checked
 * on the context itself. Forwarding to MLIR's printer options happens once per process, so it is
 * tested in child processes that report the result as an exit code.
 */
#include "mlir/driver/pass_manager.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Arith/IR/Arith.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Transforms/Passes.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Two equal sums: cse merges them, canonicalize leaves them.
constexpr char kDuplicates[] = R"mlir(
func.func @main(%a: i32, %b: i32) -> (i32, i32) {
  %0 = arith.addi %a, %b : i32
  %1 = arith.addi %a, %b : i32
  return %0, %1 : i32, i32
}
)mlir";

// Nothing for cse to do.
constexpr char kSingle[] = R"mlir(
func.func @main() -> i32 {
  %0 = arith.constant 1 : i32
  return %0 : i32
}
)mlir";

// Each test gets a new fixture and with it a new context. That matters because threads turned off
// by CreatePassManager stay off for the context's later pass managers.
class PassManagerTest : public ::testing::Test {
 protected:
  PassManagerTest() {
    context_.loadDialect<func::FuncDialect, arith::ArithDialect>();
  }

  // What running canonicalize, then cse on "main" prints to standard output.
  std::string Printed(const char* source) {
    OwningOpRef<ModuleOp> module =
        parseSourceString<ModuleOp>(source, &context_);
    EXPECT_TRUE(module);
    ::testing::internal::CaptureStdout();
    // A new pass manager is made on each call, so a test can change the flags between two calls
    // and see the new values take effect.
    std::unique_ptr<PassManager> pm = CreatePassManager(&context_);
    // The passes are nested on functions, so without module scope a dump shows the function alone.
    pm->addNestedPass<func::FuncOp>(createCanonicalizerPass());
    pm->addNestedPass<func::FuncOp>(createCSEPass());
    EXPECT_TRUE(succeeded(pm->run(*module)));
    // llvm::outs() may still hold text in its buffer; unflushed, it would be missing from this
    // capture and could turn up in a later one.
    llvm::outs().flush();
    return ::testing::internal::GetCapturedStdout();
  }

  // The pass names of the printed "IR Dump" headers, in order.
  static std::vector<std::string> Headers(const std::string& printed) {
    std::vector<std::string> headers;
    size_t at = 0;
    while ((at = printed.find("// -----// IR Dump ", at)) !=
           std::string::npos) {
      const size_t end = printed.find(" //----- //", at);
      // 19 is the length of the searched prefix, its last space included. From "// -----// IR Dump
      // After CSE (cse) //----- //" this keeps "After CSE (cse)".
      headers.push_back(printed.substr(at + 19, end - at - 19));
      at = end;
    }
    return headers;
  }

  absl::FlagSaver flags_;
  MLIRContext context_;
};

TEST_F(PassManagerTest, PrintsNothingByDefault) {
  EXPECT_THAT(Printed(kDuplicates), IsEmpty());
}

TEST_F(PassManagerTest, AllSelectsEveryPassButOnlyInLowerCase) {
  // "ALL" and "All" are compared as ordinary pass arguments, and no pass has such an argument.
  absl::SetFlag(&FLAGS_print_ir_before, {"ALL"});
  absl::SetFlag(&FLAGS_print_ir_after, {"All"});
  EXPECT_THAT(Printed(kDuplicates), IsEmpty());

  absl::SetFlag(&FLAGS_print_ir_before, {"all"});
  absl::SetFlag(&FLAGS_print_ir_after, {"all"});
  // Canonicalize gets an "After" dump although it changes nothing, because print_ir_after_change
  // is off.
  EXPECT_THAT(Headers(Printed(kDuplicates)),
              ElementsAre("Before Canonicalizer (canonicalize)",
                          "After Canonicalizer (canonicalize)",
                          "Before CSE (cse)", "After CSE (cse)"));
}

TEST_F(PassManagerTest, APassArgumentSelectsOnlyThatPass) {
  absl::SetFlag(&FLAGS_print_ir_after, {"cse"});
  const std::string printed = Printed(kDuplicates);
  EXPECT_THAT(Headers(printed), ElementsAre("After CSE (cse)"));
  // The function is printed, not the module around it.
  EXPECT_THAT(printed, Not(HasSubstr("module")));

  // The earlier "cse" selection has to be emptied, or its dump would appear among the headers
  // below.
  absl::SetFlag(&FLAGS_print_ir_after, std::vector<std::string>{});
  // Arguments are compared whole, so "cs" does not select cse.
  absl::SetFlag(&FLAGS_print_ir_before, {"canonicalize", "cs"});
  EXPECT_THAT(Headers(Printed(kDuplicates)),
              ElementsAre("Before Canonicalizer (canonicalize)"));
}

TEST_F(PassManagerTest, AfterChangePrintsOnlyWhatAPassChanged) {
  absl::SetFlag(&FLAGS_print_ir_after, {"cse"});
  absl::SetFlag(&FLAGS_print_ir_after_change, true);
  EXPECT_THAT(Printed(kSingle), IsEmpty());
  EXPECT_THAT(Headers(Printed(kDuplicates)), ElementsAre("After CSE (cse)"));
}

TEST_F(PassManagerTest, ModuleScopeOnAThreadedContextPrintsTheModule) {
  // A context that was already without threads would make the last check of this test meaningless.
  ASSERT_TRUE(context_.isMultithreadingEnabled());
  absl::SetFlag(&FLAGS_print_ir_after, {"cse"});
  absl::SetFlag(&FLAGS_print_ir_module_scope, true);
  const std::string printed = Printed(kDuplicates);
  // With the whole module printed, the header also names the operation the pass ran on.
  EXPECT_THAT(Headers(printed),
              ElementsAre("After CSE (cse) ('func.func' operation: @main)"));
  EXPECT_THAT(printed, HasSubstr("module {"));
  EXPECT_FALSE(context_.isMultithreadingEnabled());
}

TEST_F(PassManagerTest, DisableThreadingTurnsTheContextsThreadsOff) {
  // The returned pass manager is dropped at once; only its effect on the context counts. This
  // first call shows that making one leaves the threads on by default.
  CreatePassManager(&context_);
  EXPECT_TRUE(context_.isMultithreadingEnabled());
  absl::SetFlag(&FLAGS_disable_mlir_threading, true);
  CreatePassManager(&context_);
  EXPECT_FALSE(context_.isMultithreadingEnabled());
}

TEST(ForwardedMlirFlagArgumentsTest, ForwardsOnlyActiveSettings) {
  absl::FlagSaver flags;
  EXPECT_THAT(ForwardedMlirFlagArguments(), ElementsAre(""));
  // 0 is a real limit and is forwarded; only negative values mean that nothing is elided.
  absl::SetFlag(&FLAGS_elide_elements_attrs_if_larger, 0);
  EXPECT_THAT(ForwardedMlirFlagArguments(),
              ElementsAre("", "-mlir-elide-elementsattrs-if-larger=0"));
  absl::SetFlag(&FLAGS_print_debug_info, true);
  absl::SetFlag(&FLAGS_elide_elements_attrs_if_larger, 16);
  EXPECT_THAT(ForwardedMlirFlagArguments(),
              ElementsAre("", "-mlir-print-debuginfo",
                          "-mlir-elide-elementsattrs-if-larger=16"));
  absl::SetFlag(&FLAGS_print_debug_info, false);
  absl::SetFlag(&FLAGS_elide_elements_attrs_if_larger, -1);
  EXPECT_THAT(ForwardedMlirFlagArguments(), ElementsAre(""));
}

// The printer options after the first pass manager of a fresh process
// (the death test re-runs this binary) made under `elide` and
// `debug_info`, as an exit code: 1 when the limit is `limit`, plus 2 when
// locations print. A later change of the flags is not forwarded again.
void ExitWithForwardedOptions(int32_t elide, bool debug_info,
                              std::optional<int64_t> limit) {
  absl::SetFlag(&FLAGS_elide_elements_attrs_if_larger, elide);
  absl::SetFlag(&FLAGS_print_debug_info, debug_info);
  MLIRContext context;
  CreatePassManager(&context);
  // Both flags now differ from the first round, so a second forwarding would show: with -1 and
  // false at first, the limit would become 7 and locations would print, giving exit code 2 instead
  // of 1.
  absl::SetFlag(&FLAGS_elide_elements_attrs_if_larger, 7);
  absl::SetFlag(&FLAGS_print_debug_info, !debug_info);
  CreatePassManager(&context);
  // A default-made OpPrintingFlags takes its values from the registered command line options,
  // which makes the forwarded settings readable here.
  const OpPrintingFlags flags;
  std::exit((flags.getLargeElementsAttrLimit() == limit ? 1 : 0) +
            (flags.shouldPrintDebugInfo() ? 2 : 0));
}

TEST(ForwardMlirFlagsTest, TheFirstPassManagerForwardsTheSettingsOnce) {
  // The threadsafe style starts the binary anew for each child. A plain fork would inherit a once
  // flag already used up by earlier tests, and nothing would be forwarded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithForwardedOptions(0, false, 0),
              ::testing::ExitedWithCode(1), "");
  // The limit stays unset as expected, which gives 1, and locations print, which adds 2.
  EXPECT_EXIT(ExitWithForwardedOptions(-1, true, std::nullopt),
              ::testing::ExitedWithCode(3), "");
  // Nothing to forward first: the later settings stay unforwarded too.
  EXPECT_EXIT(ExitWithForwardedOptions(-1, false, std::nullopt),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace mlir::veltran_layer
