// Every partition of the shared int8 models, exported the way the MLIR
// converter's kernel exports it, imported and converted into vtl, then
// lowered through the lowering pipeline: what remains inside "main" is
// four-dimensional and of native element types, and the int8 host edges
// name their signed type.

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
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/driver/vtl_pipelines.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/native_element_types.h"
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

std::string Printed(mlir::Type type) {
  std::string text;
  llvm::raw_string_ostream(text) << type;
  return text;
}

bool IsFourDimensional(mlir::Type type) {
  auto shaped = llvm::dyn_cast<mlir::ShapedType>(type);
  return !shaped || (shaped.hasRank() && shaped.getRank() == 4);
}

// One line per value inside "main" that is not four-dimensional or not
// native, and per int8 host edge without its signed type. Host outputs'
// results and bias parameters keep the model's ranks.
std::vector<std::string> Findings(mlir::func::FuncOp main) {
  std::vector<std::string> found;
  main.walk([&](mlir::Operation* op) {
    if (llvm::isa<mlir::func::FuncOp, mlir::func::ReturnOp>(op)) return;
    std::string name = op->getName().getStringRef().str();
    bool host_output = vtl::IsHostOutputOp(op);
    if (!host_output && !llvm::isa<vtl::BiasParameterOp>(op)) {
      for (mlir::Type type : op->getResultTypes())
        if (!IsFourDimensional(type) || !vtl::IsXeloNativeElementType(type))
          found.push_back(name + " gives " + Printed(type));
    }
    for (mlir::Value operand : op->getOperands()) {
      mlir::Type type = operand.getType();
      if (!vtl::IsXeloNativeElementType(type) && !vtl::IsHostInputOp(op))
        found.push_back(name + " reads " + Printed(type));
    }
    if (llvm::isa<vtl::InputOp, vtl::OutputOp>(op)) {
      mlir::Type host = host_output ? op->getResult(0).getType()
                                    : op->getOperand(0).getType();
      if (mlir::getElementTypeOrSelf(host).isSignlessInteger(8) &&
          !op->hasAttr("host_data_type"))
        found.push_back(name + " without host_data_type");
    }
  });
  return found;
}

TEST(MlirShapeTypePassesModelsTest, PartitionsOfTheSharedInt8ModelsComeOut4D) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::vector<std::string> kModels = {
      "add_int8", "anomaly_fc_int8", "hello_world_int8", "kws_dscnn_int8",
      "micro_speech_int8"};
  for (const std::string& stem : kModels) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    for (const std::string& exported : *partitions) {
      mlir::MLIRContext context;
      auto module = mlir_tfl::ImportTfliteFlatbuffer(exported, &context);
      ASSERT_TRUE(module.ok()) << module.status();
      for (auto function : (*module)->getOps<mlir::func::FuncOp>())
        vtl::MarkForCodegen(function);

      std::vector<std::string> diagnostics;
      mlir::ScopedDiagnosticHandler handler(
          &context, [&](mlir::Diagnostic& diagnostic) {
            if (diagnostic.getSeverity() != mlir::DiagnosticSeverity::Remark)
              diagnostics.push_back(diagnostic.str());
            return mlir::success();
          });
      mlir::PassManager conversion(&context);
      ASSERT_NO_FATAL_FAILURE(AddConversionPasses(conversion));
      ASSERT_TRUE(mlir::succeeded(conversion.run(**module)));
      EXPECT_THAT(diagnostics, ::testing::IsEmpty());

      mlir::PassManager lowering(&context);
      AddLoweringPasses(lowering);
      EXPECT_TRUE(mlir::succeeded(lowering.run(**module)));
      EXPECT_THAT(diagnostics, ::testing::IsEmpty());
      auto main = (*module)->lookupSymbol<mlir::func::FuncOp>("main");
      ASSERT_TRUE(main);
      EXPECT_THAT(Findings(main), ::testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
