// Every partition the MLIR converter selects, exported as a standalone
// model the way its kernel exports it, imports into the tfl dialect and
// verifies, then passes through vtl-legalize-tfl and verifies again.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/compile_delegate.h"
#include "frontend/delegated_compile.h"
#include "frontend/lstm_test_models.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/legalize_tfl/passes.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/test_util.h"
#include "tflite/testing/hundred_operator_model.h"

namespace korvex::frontend {
namespace {

// Turns variable inputs into plain ones and rewrites the imported module
// into vtl as far as the rules go; the pass manager verifies the result.
bool LegalizesAndVerifies(mlir::ModuleOp module) {
  mlir::PassManager passes(module.getContext());
  passes.addPass(
      mlir::veltran_layer::CreateLegalizeTflVariableTensorsPass("main"));
  passes.addNestedPass<mlir::func::FuncOp>(
      mlir::veltran_layer::CreateLegalizeTflPass());
  return mlir::succeeded(passes.run(module));
}

// The names of the tfl operations left in `module`.
std::set<std::string> TflOperationsLeft(mlir::ModuleOp module) {
  std::set<std::string> names;
  module.walk([&](mlir::Operation* op) {
    if (op->getName().getDialectNamespace() == "tfl")
      names.insert(op->getName().getStringRef().str());
  });
  return names;
}

// Exports, imports and legalizes each selected partition of `bytes`; the
// number of partitions.
int ImportEveryPartition(const std::string& bytes) {
  absl::StatusOr<std::vector<std::string>> partitions =
      test_graphs::ExportedMlirPartitions(bytes);
  EXPECT_TRUE(partitions.ok()) << partitions.status();
  if (!partitions.ok()) return 0;
  for (const std::string& exported : *partitions) {
    mlir::MLIRContext context;
    auto module = mlir_tfl::ImportTfliteFlatbuffer(exported, &context);
    EXPECT_TRUE(module.ok()) << module.status();
    if (!module.ok()) continue;
    EXPECT_TRUE(mlir::succeeded(mlir::verify(**module)));
    EXPECT_TRUE(LegalizesAndVerifies(**module));
    // Only a custom operator no pattern knows stays tfl.
    std::set<std::string> left = TflOperationsLeft(**module);
    left.erase("tfl.custom");
    EXPECT_THAT(left, ::testing::IsEmpty());
  }
  return static_cast<int>(partitions->size());
}

TEST(MlirImportWiringTest, PartitionsOfTheSharedQuantizedModelsImport) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* stem : {"add_int8", "anomaly_fc_float_io", "anomaly_fc_int8",
                           "foreign_custom_op_int8", "hello_world_int8",
                           "kws_dscnn_int8", "micro_speech_int8"}) {
    SCOPED_TRACE(stem);
    const std::string bytes =
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value();
    const int partitions = ImportEveryPartition(bytes);
    if (std::string(stem) != "foreign_custom_op_int8") {
      EXPECT_GE(partitions, 1);
    }
  }
}

TEST(MlirImportWiringTest, PartitionsOfTheLstmModelsImport) {
  namespace models = lstm_test_models;
  models::FullLstm layer_norm;
  layer_norm.layer_norm = true;
  models::FullLstm consumer;
  consumer.consumer = true;
  models::BasicLstm constant_state;
  constant_state.constant_state = true;
  const std::string cases[] = {
      models::BasicLstm().Build(), constant_state.Build(),
      models::FullLstm().Build(), layer_norm.Build(), consumer.Build()};
  for (const std::string& bytes : cases) {
    EXPECT_EQ(ImportEveryPartition(bytes), 1);
  }
}

TEST(MlirImportWiringTest, TheHundredOperatorModelImports) {
  EXPECT_EQ(ImportEveryPartition(tflite::HundredOperatorModel()), 1);
}

}  // namespace
}  // namespace korvex::frontend
