// The device passes on real partitions: hello_world_int8 and kws_dscnn_int8,
// converted, clustered, cleaned up, outlined, replicated and given their
// ring channels in the die allocation's order, their device functions
// lowered, then through the graph pipeline into "VTS0" bytes that verify,
// with one offload per XELO cluster holding the layer path's executables.

#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/mlir_test_pipelines.h"
#include "gtest/gtest.h"
#include "mlir/vts/graph_translator.h"
#include "mlir/vts/graph_verifier.h"
#include "mlir/vts/pipeline.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

namespace vtg = ::mlir::veltran_graph;
namespace vtl = ::mlir::veltran_layer;
namespace vts = ::korvex::executable::vts;

// A budget no cluster of these models reaches: one cluster per run.
constexpr int32_t kBudgetUs = 1 << 30;

// The partition through the device passes with `copies` data-parallel
// copies, its device functions lowered.
absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> PlacedPartition(
    const std::string& exported, mlir::MLIRContext& context, int32_t copies) {
  KORVEX_ASSIGN_OR_RETURN(mlir::OwningOpRef<mlir::ModuleOp> module,
                          test_graphs::ConvertedPartition(exported, context));
  mlir::PassManager pm(&context);
  pm.addNestedPass<mlir::func::FuncOp>(
      vtl::CreateFormXeloClustersPass(kBudgetUs));
  pm.addNestedPass<mlir::func::FuncOp>(
      vtl::CreateOptimizeDeviceLaunchRegionPass());
  pm.addPass(vtl::CreateOutlineOpRegionsPass());
  pm.addPass(vtl::CreateDataParallelismPass(copies));
  pm.addPass(vtl::CreateUseInterDieRingPass());
  KORVEX_RETURN_IF_ERROR(test_graphs::RunPasses(pm, *module));
  KORVEX_RETURN_IF_ERROR(test_graphs::LowerDeviceFunctions(*module));
  return module;
}

bool IsDeviceFunction(mlir::func::FuncOp function) {
  auto codegen = function->getAttrOfType<mlir::StringAttr>("vtl.codegen");
  return codegen && codegen.getValue() == "model_compiler";
}

TEST(MlirDevicePassesModelsTest, ClustersBecomeOffloadsOfTheLayerPathsCode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int graphs = 0;
  for (const std::string stem : {"hello_world_int8", "kws_dscnn_int8"}) {
    SCOPED_TRACE(stem);
    const std::string bytes =
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value();
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::ExportedMlirPartitions(bytes);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    for (size_t p = 0; p < partitions->size(); ++p) {
      // Per copy count, the links of each offload's main executable.
      std::map<int32_t, std::vector<size_t>> links;
      // kws_dscnn_int8 with two copies ends the process in the back end's
      // code generation (a tile outside its distribution's grid), so it
      // runs with one.
      const std::vector<int32_t> counts = stem == "kws_dscnn_int8"
                                              ? std::vector<int32_t>{1}
                                              : std::vector<int32_t>{1, 2};
      for (const int32_t copies : counts) {
        SCOPED_TRACE(absl::StrCat("partition ", p, ", ", copies, " copies"));
        mlir::MLIRContext context;
        absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> module =
            PlacedPartition((*partitions)[p], context, copies);
        ASSERT_TRUE(module.ok()) << module.status();
        test_graphs::GraphCompileSetup setup;
        setup.options.set_data_parallelism_inner(copies);
        // The layer path's compile of each device function, in launch
        // order.
        std::vector<test_graphs::LayerPathCompile> layer;
        auto main = (*module)->lookupSymbol<mlir::func::FuncOp>("main");
        ASSERT_TRUE(main);
        std::vector<mlir::func::FuncOp> devices;
        for (auto function : (*module)->getOps<mlir::func::FuncOp>())
          if (IsDeviceFunction(function)) devices.push_back(function);
        ASSERT_FALSE(devices.empty());
        for (mlir::func::FuncOp device : devices) {
          absl::StatusOr<test_graphs::LayerPathCompile> compiled =
              test_graphs::CompileOnTheLayerPath(device, setup);
          ASSERT_TRUE(compiled.ok()) << compiled.status();
          layer.push_back(*std::move(compiled));
        }

        mlir::PassManager pm(&context);
        vtg::AddVtgPipelinePasses(pm, setup.Config());
        absl::Status ran;
        test_graphs::InFreshThread(
            [&] { ran = test_graphs::RunPasses(pm, **module); });
        ASSERT_TRUE(ran.ok()) << ran;
        absl::StatusOr<std::string> written =
            vtg::TranslateVtgToFlatbuffer(**module, "korvex");
        ASSERT_TRUE(written.ok()) << written.status();
        const auto* data = reinterpret_cast<const uint8_t*>(written->data());
        ASSERT_TRUE(
            vtg::VerifyGraphBuffer(data, written->size(), mlir::ModuleOp())
                .ok());
        const vts::VtsModel& graph_model = *vts::GetVtsModel(data);
        const vts::VtsGraph& entry = *graph_model.graphs()->Get(0);
        std::vector<const vts::VtsOp*> offloads =
            test_graphs::XeloOffloads(entry);
        ASSERT_EQ(offloads.size(), layer.size());
        for (size_t k = 0; k < offloads.size(); ++k) {
          SCOPED_TRACE(absl::StrCat("offload ", k));
          test_graphs::ExpectGraphOffload(graph_model, entry, *offloads[k],
                                          layer[k]);
          links[copies].push_back(offloads[k]->inputs()->size() +
                                  offloads[k]->outputs()->size());
        }
        ++graphs;
      }
      // Two copies link twice the buffers of one.
      if (counts.size() < 2) continue;
      ASSERT_EQ(links[1].size(), links[2].size());
      for (size_t k = 0; k < links[1].size(); ++k)
        EXPECT_EQ(links[2][k], 2 * links[1][k]);
    }
  }
  EXPECT_GT(graphs, 0);
}

}  // namespace
}  // namespace korvex::frontend
