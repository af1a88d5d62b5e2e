// Every partition of the shared int8 models, exported the way the MLIR
// converter's kernel exports it, takes the conversion pipeline: the
// legality check names no tfl operation. Then the lowering pipeline leaves
// no functional control flow, region control flow, pseudo-op or generic
// constant, and every argument and result passes through a host edge.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/compile_delegate.h"
#include "frontend/delegated_compile.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/driver/vtl_pipelines.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/test_util.h"

namespace korvex::frontend {
namespace {

namespace vtl = mlir::veltran_layer;

// The conversion pipeline on "main".
void AddConversionPasses(mlir::PassManager& pm) {
  vtl::VtlPipelineOptions options;
  options.entry_function_name = "main";
  ASSERT_TRUE(vtl::AddTflToVtlConversionPasses(options, pm).ok());
}

// The lowering pipeline, without float truncation.
void AddLoweringPasses(mlir::PassManager& pm) {
  vtl::VtlPipelineOptions().AddVtlXeloLoweringPasses(pm);
}

// What the translator could not take, one line per finding.
std::vector<std::string> Leftovers(mlir::ModuleOp module) {
  std::vector<std::string> found;
  module.walk([&](mlir::Operation* op) {
    llvm::StringRef name = op->getName().getStringRef();
    if (name.starts_with("vtl.pseudo_") ||
        name.starts_with("vtl.functional_") ||
        llvm::isa<vtl::IfOp, vtl::WhileOp, vtl::YieldOp,
                  vtl::GenericConstantOp>(op))
      found.push_back(name.str());
  });
  for (auto function : module.getOps<mlir::func::FuncOp>()) {
    for (mlir::BlockArgument argument : function.getArguments()) {
      for (mlir::Operation* user : argument.getUsers())
        if (!vtl::IsHostInputOp(user))
          found.push_back("argument read by " +
                          user->getName().getStringRef().str());
    }
    function.walk([&](mlir::func::ReturnOp ret) {
      for (mlir::Value value : ret.getOperands())
        if (!value.getDefiningOp() ||
            !vtl::IsHostOutputOp(value.getDefiningOp()))
          found.push_back("result without a host output");
    });
  }
  return found;
}

// The operations the legality check names, from its per-operation errors;
// any other message is kept whole.
std::set<std::string> IllegalOps(const std::vector<std::string>& messages) {
  constexpr llvm::StringLiteral kSuffix =
      "' op is not supported on Veltran. See current operation:";
  std::set<std::string> names;
  for (llvm::StringRef message : messages) {
    if (message.starts_with("vtl-check-illegal-ops failed")) continue;
    size_t end = message.find(kSuffix);
    if (message.starts_with("'") && end != llvm::StringRef::npos)
      names.insert(message.substr(1, end - 1).str());
    else
      names.insert(message.str());
  }
  return names;
}

TEST(MlirLayerPassesModelsTest, PartitionsOfTheSharedInt8ModelsLowerCleanly) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::vector<std::string> kModels = {
      "add_int8", "anomaly_fc_int8", "hello_world_int8", "kws_dscnn_int8",
      "micro_speech_int8"};
  for (const std::string& stem : kModels) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    EXPECT_GE(partitions->size(), 1u);
    for (const std::string& exported : *partitions) {
      mlir::MLIRContext context;
      auto module = mlir_tfl::ImportTfliteFlatbuffer(exported, &context);
      ASSERT_TRUE(module.ok()) << module.status();
      for (auto function : (*module)->getOps<mlir::func::FuncOp>())
        vtl::MarkForCodegen(function);

      std::vector<std::string> diagnostics;
      mlir::ScopedDiagnosticHandler handler(
          &context, [&](mlir::Diagnostic& diagnostic) {
            diagnostics.push_back(diagnostic.str());
            return mlir::success();
          });
      mlir::PassManager conversion(&context);
      ASSERT_NO_FATAL_FAILURE(AddConversionPasses(conversion));
      // Every partition is legalized whole: the check names nothing.
      EXPECT_TRUE(mlir::succeeded(conversion.run(**module)));
      EXPECT_THAT(IllegalOps(diagnostics), ::testing::IsEmpty());

      diagnostics.clear();
      mlir::PassManager lowering(&context);
      AddLoweringPasses(lowering);
      EXPECT_TRUE(mlir::succeeded(lowering.run(**module)));
      EXPECT_THAT(diagnostics, ::testing::IsEmpty());
      EXPECT_THAT(Leftovers(**module), ::testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
