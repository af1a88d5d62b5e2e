// The device passes on real partitions: hello_world_int8 and kws_dscnn_int8,
// converted, clustered, cleaned up, outlined, replicated and given their
// ring channels in the die allocation's order, their device functions
// lowered, then through the graph pipeline into "VTS0" bytes that verify,
// with one offload per XELO cluster holding the layer path's executables,
// with one data-parallel copy and with two (by tile columns or by rows).

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/mlir_test_pipelines.h"
#include "gtest/gtest.h"
#include "mlir/IR/Verifier.h"
#include "mlir/layer/ir/device_launch_ops.h"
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

// How many data-parallel copies, and whether their tile groups are stacked
// along the tile rows rather than side by side along the columns.
struct Copies {
  int32_t count;
  bool stacked;
};

bool IsDeviceFunction(mlir::func::FuncOp function) {
  auto codegen = function->getAttrOfType<mlir::StringAttr>("vtl.codegen");
  return codegen && codegen.getValue() == "model_compiler";
}

TEST(MlirDevicePassesModelsTest, ClustersBecomeOffloadsOfTheLayerPathsCode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int graphs = 0;
  for (const std::string stem : {"hello_world_int8", "kws_dscnn_int8"}) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    for (size_t p = 0; p < partitions->size(); ++p) {
      // Per run, the links of each offload's main executable.
      std::vector<std::vector<size_t>> links;
      // One copy, then two side by side (tile columns), then two stacked
      // (tile rows).
      for (const Copies run :
           {Copies{1, false}, Copies{2, false}, Copies{2, true}}) {
        const int32_t copies = run.count;
        SCOPED_TRACE(absl::StrCat("partition ", p, ", ", copies, " copies",
                                  run.stacked ? " stacked" : ""));
        mlir::MLIRContext context;
        absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> module =
            PlacedPartition((*partitions)[p], context, copies);
        ASSERT_TRUE(module.ok()) << module.status();
        test_graphs::GraphCompileSetup setup;
        if (run.stacked) {
          setup.options.set_data_parallelism_outer(copies);
        } else {
          setup.options.set_data_parallelism_inner(copies);
        }
        // The layer path's compile of each device function, in launch
        // order.
        std::vector<test_graphs::LayerPathCompile> layer;
        links.emplace_back();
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
          links.back().push_back(offloads[k]->inputs()->size() +
                                 offloads[k]->outputs()->size());
        }
        ++graphs;
      }
      // Two copies link twice the buffers of one.
      ASSERT_EQ(links.size(), 3u);
      for (size_t r = 1; r < links.size(); ++r) {
        ASSERT_EQ(links[r].size(), links[0].size());
        for (size_t k = 0; k < links[0].size(); ++k)
          EXPECT_EQ(links[r][k], 2 * links[0][k]);
      }
    }
  }
  EXPECT_GT(graphs, 0);
}

// The trace pass after lowering: every launch gains its two byte-typed
// trace results, and "main" returns them last under their names.
TEST(MlirDevicePassesModelsTest, EveryLaunchGetsItsTraceOutputs) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const std::string stem : {"hello_world_int8", "kws_dscnn_int8"}) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    for (size_t p = 0; p < partitions->size(); ++p) {
      SCOPED_TRACE(absl::StrCat("partition ", p));
      mlir::MLIRContext context;
      absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> module =
          PlacedPartition((*partitions)[p], context, 1);
      ASSERT_TRUE(module.ok()) << module.status();
      auto main = (*module)->lookupSymbol<mlir::func::FuncOp>("main");
      ASSERT_TRUE(main);
      const unsigned results = main.getNumResults();
      mlir::PassManager pm(&context);
      pm.addPass(vtl::CreateAddTraceOutputPass(8, 64));
      const absl::Status traced = test_graphs::RunPasses(pm, **module);
      ASSERT_TRUE(traced.ok()) << traced;
      EXPECT_TRUE(mlir::succeeded(mlir::verify(**module)));

      int launches = 0;
      main.walk([&](vtl::DeviceLaunchFuncOp launch) {
        ++launches;
        EXPECT_TRUE(launch.getHasExtraTraceOutput());
        ASSERT_GE(launch->getNumResults(), 2u);
        for (mlir::Value trace : launch->getResults().take_back(2)) {
          auto type = llvm::cast<mlir::ShapedType>(trace.getType());
          EXPECT_TRUE(type.getElementType().isUnsignedInteger(8));
        }
      });
      EXPECT_GT(launches, 0);
      ASSERT_EQ(main.getNumResults(), results + 2);
      auto names =
          main->getAttrOfType<mlir::DictionaryAttr>("tf.entry_function");
      ASSERT_TRUE(names);
      auto outputs = names.getAs<mlir::StringAttr>("outputs");
      ASSERT_TRUE(outputs);
      EXPECT_TRUE(outputs.getValue().ends_with(
          ",scalar_trace_output,tile_trace_output"))
          << outputs.getValue().str();
    }
  }
}

// Dies by hand: the first half of "main"'s computing operations on die 0,
// the rest on die 1, each die's operations one XELO cluster. Every value die 0
// hands to die 1 travels on the ring, and the module still verifies.
TEST(MlirDevicePassesModelsTest, ValuesCrossingDiesTakeTheRing) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/kws_dscnn_int8.tflite")
          .value();
  absl::StatusOr<std::vector<std::string>> partitions =
      test_graphs::ExportedMlirPartitions(bytes);
  ASSERT_TRUE(partitions.ok()) << partitions.status();
  ASSERT_FALSE(partitions->empty());
  mlir::MLIRContext context;
  absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> module =
      test_graphs::ConvertedPartition(partitions->front(), context);
  ASSERT_TRUE(module.ok()) << module.status();
  auto main = (*module)->lookupSymbol<mlir::func::FuncOp>("main");
  ASSERT_TRUE(main);
  std::vector<vtl::DieCluster> clusters(2);
  clusters[1].die_id = 1;
  std::vector<mlir::Operation*> ops;
  // The computing operations; the constants stay with "main" and move into
  // the launches that use them.
  for (mlir::Operation& op : main.getBody().front().without_terminator())
    if (op.getNumOperands() > 0) ops.push_back(&op);
  ASSERT_GE(ops.size(), 2u);
  for (size_t i = 0; i < ops.size(); ++i)
    clusters[i < ops.size() / 2 ? 0 : 1].ops.push_back(ops[i]);
  mlir::OpBuilder builder(&context);
  vtl::CreateLaunchOpsForClusters(**module, clusters, vtl::DeviceType::DIE,
                                  builder);

  mlir::PassManager pm(&context);
  pm.addNestedPass<mlir::func::FuncOp>(
      vtl::CreateFormXeloClustersPass(kBudgetUs));
  pm.addNestedPass<mlir::func::FuncOp>(
      vtl::CreateOptimizeDeviceLaunchRegionPass());
  pm.addPass(vtl::CreateOutlineOpRegionsPass());
  pm.addPass(vtl::CreateUseInterDieRingPass());
  const absl::Status placed = test_graphs::RunPasses(pm, **module);
  ASSERT_TRUE(placed.ok()) << placed;
  EXPECT_TRUE(mlir::succeeded(mlir::verify(**module)));

  // The values die 0's launch hands to die 1's.
  std::vector<vtl::DeviceLaunchFuncOp> dies;
  main.walk([&](vtl::DeviceLaunchFuncOp launch) { dies.push_back(launch); });
  ASSERT_EQ(dies.size(), 2u);
  ASSERT_EQ(dies[0].getInstanceId(), 0u);
  size_t crossing = 0;
  for (mlir::Value result : dies[0]->getResults())
    for (mlir::Operation* user : result.getUsers())
      if (user == dies[1].getOperation()) ++crossing;
  ASSERT_GT(crossing, 0u);

  // One channel from die 0 to die 1, and an id on each crossing value at
  // both ends.
  auto map = main->getAttrOfType<mlir::ArrayAttr>("vtid_map");
  ASSERT_TRUE(map);
  ASSERT_EQ(map.size(), 2u);
  auto count_ids = [](mlir::Operation* function, llvm::StringRef name) {
    auto ids = function->getAttrOfType<mlir::ArrayAttr>(name);
    size_t found = 0;
    if (ids)
      for (mlir::Attribute id : ids)
        if (llvm::cast<mlir::IntegerAttr>(id).getInt() >= 0) ++found;
    return found;
  };
  auto sender = (*module)->lookupSymbol<mlir::func::FuncOp>(dies[0].getFunc());
  auto receiver =
      (*module)->lookupSymbol<mlir::func::FuncOp>(dies[1].getFunc());
  ASSERT_TRUE(sender && receiver);
  EXPECT_EQ(count_ids(sender, "output_vtids"), crossing);
  EXPECT_EQ(count_ids(receiver, "input_vtids"), crossing);
}

}  // namespace
}  // namespace korvex::frontend
