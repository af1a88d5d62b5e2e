/*
 * Checks the pipelines in two ways. Some tests run both over a small imported model and read the
 * order of the passes from the IR dumps on standard output; they set the print flag before calling
 * RunBoth. The others only build the conversion pipeline and look at its textual form or its size.
 */
#include "mlir/driver/vtl_pipelines.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/driver/test_models.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/tfl/flatbuffer_import.h"

namespace mlir::veltran_layer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// These follow the 11 conversion steps, so a truncating conversion prints 16 headers.
const std::vector<std::string> kModuleLevelTruncation = {
    "vtl-lower-generic-constants", "vtl-truncate-floats", "canonicalize",
    "vtl-optimize", "cse"};

// Each test gets its own context and a freshly imported module. RunBoth rewrites that module in
// place, so a test can call it only once.
class VtlPipelinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto module = korvex::mlir_tfl::ImportTfliteFlatbuffer(
        testing::ConvolutionAddModel(), &context_);
    ASSERT_TRUE(module.ok()) << module.status();
    module_ = *std::move(module);
    // RunBoth looks up the same name when it marks the function, so the two must agree.
    options_.entry_function_name = "main";
  }

  // Runs the conversion, marks "main" for code generation and runs the
  // lowering; what the two pass managers printed.
  std::pair<std::string, std::string> RunBoth() {
    ::testing::internal::CaptureStdout();
    std::unique_ptr<PassManager> conversion = CreatePassManager(&context_);
    EXPECT_TRUE(AddTflToVtlConversionPasses(options_, *conversion).ok());
    EXPECT_TRUE(succeeded(conversion->run(*module_)));
    // llvm::outs() keeps its own buffer. Without the flush, dumps could miss this capture and turn
    // up in the next one.
    llvm::outs().flush();
    std::string converted = ::testing::internal::GetCapturedStdout();

    // The mark goes on between the two runs because the filtered lowering passes skip unmarked
    // functions.
    MarkForCodegen(module_->lookupSymbol<func::FuncOp>("main"));
    ::testing::internal::CaptureStdout();
    std::unique_ptr<PassManager> lowering = CreatePassManager(&context_);
    options_.AddVtlXeloLoweringPasses(*lowering);
    EXPECT_TRUE(succeeded(lowering->run(*module_)));
    llvm::outs().flush();
    return {converted, ::testing::internal::GetCapturedStdout()};
  }

  // Restores the flags when the test ends, so one test's print filter does not reach the next.
  absl::FlagSaver flags_;
  // Declared before the module so that it is destroyed after it; the module's types and attributes
  // live in the context.
  MLIRContext context_;
  OwningOpRef<ModuleOp> module_;
  VtlPipelineOptions options_;
};

TEST_F(VtlPipelinesTest, TheStepsRunInPipelineOrder) {
  absl::SetFlag(&FLAGS_print_ir_after, {"all"});
  auto [converted, lowered] = RunBoth();
  EXPECT_THAT(testing::PassesPrintedAfter(converted),
              ElementsAreArray(testing::ConversionSteps()));
  EXPECT_THAT(testing::PassesPrintedAfter(lowered),
              ElementsAreArray(testing::LoweringSteps()));
}

TEST_F(VtlPipelinesTest, ModuleLevelTruncationAddsItsTail) {
  absl::SetFlag(&FLAGS_print_ir_after, {"all"});
  options_.truncate_at_module_level = true;
  options_.truncation_target = TruncationTarget::kHalf;
  std::vector<std::string> expected = testing::ConversionSteps();
  expected.insert(expected.end(), kModuleLevelTruncation.begin(),
                  kModuleLevelTruncation.end());
  // Only the conversion's dumps are compared, but RunBoth also expects the lowering to succeed on
  // the truncated module.
  EXPECT_THAT(testing::PassesPrintedAfter(RunBoth().first),
              ElementsAreArray(expected));
}

// The pass occurs once in each default step list, so exactly one header is expected from each run.
// With module-level truncation the conversion would print two.
TEST_F(VtlPipelinesTest, OnePassPrintsOnlyAfterItInBothPipelines) {
  absl::SetFlag(&FLAGS_print_ir_after, {"vtl-optimize"});
  auto [converted, lowered] = RunBoth();
  EXPECT_THAT(testing::PassesPrintedAfter(converted),
              ElementsAre("vtl-optimize"));
  EXPECT_THAT(testing::PassesPrintedAfter(lowered),
              ElementsAre("vtl-optimize"));
}

// The entry function and the module-level truncation reach the passes that
// take them.
TEST_F(VtlPipelinesTest, TheConversionPassesTakeTheirArguments) {
  options_.entry_function_name = "serve";
  options_.truncate_at_module_level = true;
  options_.truncation_target = TruncationTarget::kBfloat;
  // This pipeline is built but never run, so it does not matter that the imported module has no
  // function named "serve".
  PassManager pm(&context_);
  ASSERT_TRUE(AddTflToVtlConversionPasses(options_, pm).ok());
  std::string pipeline;
  llvm::raw_string_ostream stream(pipeline);
  pm.printAsTextualPipeline(stream);
  stream.flush();
  // The second text stops short of the closing brace because further options may be printed after
  // the entry function.
  for (const char* text :
       {"vtl-legalize-tfl-variable-tensors{entry-function=serve}",
        "vtl-shape-inference{entry-function=serve",
        "vtl-truncate-floats{entry-function=serve "
        "truncate-function-inputs-outputs=true truncation-target=BFLOAT}"}) {
    EXPECT_THAT(pipeline, ::testing::HasSubstr(text));
  }
}

TEST_F(VtlPipelinesTest, TheConversionNeedsAnEntryFunction) {
  options_.entry_function_name.reset();
  // Truncation is turned on so that the size check below also covers the tail.
  options_.truncate_at_module_level = true;
  PassManager pm(&context_);
  const absl::Status status = AddTflToVtlConversionPasses(options_, pm);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "entry_function_name option is required");
  EXPECT_EQ(pm.size(), 0u);
}

}  // namespace
}  // namespace mlir::veltran_layer
