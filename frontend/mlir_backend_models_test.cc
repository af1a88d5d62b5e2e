// The MLIR back end on real chip code: each partition of the shared int8
// models, converted, goes through RunMlirBackend on the first-generation
// chip and leaves "VTS0" bytes that verify, whose offloads carry the
// executables the layer path makes of the device functions die allocation
// launched.

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "flatbuffers/flatbuffers.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/mlir_test_pipelines.h"
#include "gtest/gtest.h"
#include "mlir/driver/die_allocation.h"
#include "mlir/driver/mlir_backend.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/layer/dies/operation_info.h"
#include "mlir/vts/graph_verifier.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

namespace vtg = ::mlir::veltran_graph;
namespace vtl = ::mlir::veltran_layer;
namespace vts = ::korvex::executable::vts;

// The options the front end's kernel gives the back end.
test_graphs::GraphCompileSetup KernelSetup() {
  test_graphs::GraphCompileSetup setup;
  setup.options.set_float_truncation_type(vtl::FLOAT_TRUNCATION_TYPE_FLOAT16);
  return setup;
}

// The device functions die allocation makes of the converted partition,
// each compiled alone on the layer path, in module order.
absl::StatusOr<std::vector<test_graphs::LayerPathCompile>> LayerPathCompiles(
    const std::string& partition, const test_graphs::GraphCompileSetup& setup) {
  mlir::MLIRContext context;
  KORVEX_ASSIGN_OR_RETURN(mlir::OwningOpRef<mlir::ModuleOp> module,
                          test_graphs::ConvertedPartition(partition, context));
  KORVEX_ASSIGN_OR_RETURN(std::unique_ptr<vtl::OperationInfoMap> info,
                          vtl::CreateOperationInfoMap(*module));
  vtl::LayerNameMapper mapper;
  KORVEX_RETURN_IF_ERROR(vtl::LowerForDieAllocation(
      setup.chip, *info, *module, mapper, setup.options, nullptr, false));
  // The graph pipeline's mapper starts from the entry function's names.
  vtl::LayerNameMapper names;
  KORVEX_RETURN_IF_ERROR(vtl::InitEntryFunctionNames(
      names, module->lookupSymbol<mlir::func::FuncOp>("main")));
  std::vector<test_graphs::LayerPathCompile> compiles;
  for (mlir::func::FuncOp function : module->getOps<mlir::func::FuncOp>()) {
    if (!function->hasAttr("vtl.codegen")) continue;
    KORVEX_ASSIGN_OR_RETURN(
        test_graphs::LayerPathCompile compile,
        test_graphs::CompileOnTheLayerPath(function, setup, &names));
    compiles.push_back(std::move(compile));
  }
  return compiles;
}

TEST(MlirBackendModelsTest, PartitionsBecomeTheLayerPathsOffloads) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int graphs = 0;
  for (const std::string stem :
       {"hello_world_int8", "micro_speech_int8", "add_int8", "kws_dscnn_int8",
        "anomaly_fc_int8"}) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    for (size_t p = 0; p < partitions->size(); ++p) {
      SCOPED_TRACE(absl::StrCat("partition ", p));
      test_graphs::GraphCompileSetup setup = KernelSetup();
      absl::StatusOr<std::vector<test_graphs::LayerPathCompile>> layer =
          LayerPathCompiles((*partitions)[p], setup);
      ASSERT_TRUE(layer.ok()) << layer.status();
      ASSERT_EQ(layer->size(), 1u);

      mlir::MLIRContext context;
      context.loadDialect<vtg::VtgDialect>();
      absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> module =
          test_graphs::ConvertedPartition((*partitions)[p], context);
      ASSERT_TRUE(module.ok()) << module.status();
      vtl::MlirBackendContext backend;
      backend.config = &setup.chip;
      backend.compiler_options = &setup.options;
      backend.module = **module;
      absl::Status ran;
      test_graphs::InFreshThread([&] { ran = vtl::RunMlirBackend(backend); });
      ASSERT_TRUE(ran.ok()) << ran;

      const auto* data =
          reinterpret_cast<const uint8_t*>(backend.output.data());
      ASSERT_TRUE(
          vtg::VerifyGraphBuffer(data, backend.output.size(), **module).ok());
      EXPECT_TRUE(flatbuffers::BufferHasIdentifier(data, "VTS0"));
      const vts::VtsModel& graph_model = *vts::GetVtsModel(data);
      ASSERT_NE(graph_model.name(), nullptr);
      EXPECT_EQ(graph_model.name()->str(), "graph_main");
      ASSERT_NE(graph_model.graphs(), nullptr);
      ASSERT_GT(graph_model.graphs()->size(), 0u);
      const vts::VtsGraph* main = graph_model.graphs()->Get(0);
      const std::vector<const vts::VtsOp*> offloads =
          test_graphs::XeloOffloads(*main);
      ASSERT_EQ(offloads.size(), layer->size());
      for (size_t o = 0; o < offloads.size(); ++o) {
        test_graphs::ExpectGraphOffload(graph_model, *main, *offloads[o],
                                        (*layer)[o]);
      }
      ++graphs;
    }
  }
  EXPECT_GT(graphs, 0);
}

}  // namespace
}  // namespace korvex::frontend
