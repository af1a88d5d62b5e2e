// The graph pipeline on real chip code: the partitions of hello_world_int8
// and kws_dscnn_int8, each launched whole on the accelerator, are compiled
// by legalize-vtl, placed by the buffer passes and written as "VTS0" bytes
// that verify, whose one offload carries the layer path's executables, and
// that the import pass reads back.

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "flatbuffers/flatbuffers.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/mlir_test_pipelines.h"
#include "gtest/gtest.h"
#include "mlir/Pass/PassRegistry.h"
#include "mlir/vts/file_passes.h"
#include "mlir/vts/graph_verifier.h"
#include "mlir/vts/pipeline.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

namespace vtg = ::mlir::veltran_graph;
namespace vts = ::korvex::executable::vts;

// Whether "vtg-fbs-import" accepts the file at `path`.
absl::Status Import(const std::string& path) {
  // The static initialiser registers the pass once, however many files are imported. It has to
  // come before the parse below, which finds the pass by its name.
  static const bool registered = [] {
    vtg::RegisterFbsImportPass();
    return true;
  }();
  (void)registered;
  mlir::MLIRContext context;
  // The module starts empty because the file to read reaches the pass through its option, not
  // through the module.
  mlir::OwningOpRef<mlir::ModuleOp> module =
      mlir::ModuleOp::create(mlir::UnknownLoc::get(&context));
  mlir::PassManager pm(&context);
  std::string errors;
  // What the pipeline parser complains about is collected here and becomes the returned message. A
  // failure while the pass runs comes back as the status of RunPasses instead.
  llvm::raw_string_ostream stream(errors);
  if (mlir::failed(mlir::parsePassPipeline(
          absl::StrCat("builtin.module(vtg-fbs-import{input-file-name=", path,
                       "})"),
          pm, stream)))
    return absl::InternalError(errors);
  return test_graphs::RunPasses(pm, *module);
}

TEST(MlirVtgPipelineModelsTest, LaunchedPartitionsBecomeVerifiedGraphs) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int graphs = 0;
  for (const std::string stem : {"hello_world_int8", "kws_dscnn_int8"}) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    // One counter walks both dimensions: p / 2 picks the partition and p % 2 the caching mode, so
    // p = 3 is partition 1 with its parameters cached.
    for (size_t p = 0; p < partitions->size() * 2; ++p) {
      // Each partition stand-alone, then with its parameters cached.
      const bool caching = p % 2 == 1;
      SCOPED_TRACE(
          absl::StrCat("partition ", p / 2, caching ? ", cached" : ""));
      // Context and module are made anew for each p, since the passes rewrite the module. The
      // context is declared first so that it outlives the module.
      mlir::MLIRContext context;
      absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> module =
          test_graphs::LaunchedPartition((*partitions)[p / 2], context);
      ASSERT_TRUE(module.ok()) << module.status();
      auto device =
          (*module)->lookupSymbol<mlir::func::FuncOp>("XELO0OffloadFunc");
      ASSERT_TRUE(device);
      test_graphs::GraphCompileSetup setup;
      setup.options.set_enable_parameter_caching(caching);
      // The layer path compiles the device function before the graph passes run, as they change
      // the module it lives in. Its result is what the offload is compared with further down, and
      // both compiles take their options from the same setup.
      absl::StatusOr<test_graphs::LayerPathCompile> layer =
          test_graphs::CompileOnTheLayerPath(device, setup);
      ASSERT_TRUE(layer.ok()) << layer.status();

      // The name carries p and not p / 2, so the cached and stand-alone runs of one partition
      // write separate files.
      const std::string path =
          absl::StrCat(::testing::TempDir(), "/", stem, "_", p, ".vts");
      mlir::PassManager pm(&context);
      vtg::AddVtgPipelinePasses(pm, setup.Config());
      pm.addPass(vtg::CreateFbsTranslateToFilePass(path, "korvex"));
      absl::Status ran;
      // The lambda returns nothing, so the status comes out through ran.
      test_graphs::InFreshThread(
          [&] { ran = test_graphs::RunPasses(pm, **module); });
      ASSERT_TRUE(ran.ok()) << ran;

      absl::StatusOr<std::string> written = ReadWholeFile(path);
      ASSERT_TRUE(written.ok()) << written.status();
      const auto* data = reinterpret_cast<const uint8_t*>(written->data());
      // Verification comes before GetVtsModel because the flatbuffer accessors follow offsets
      // without checking them against the size.
      ASSERT_TRUE(
          vtg::VerifyGraphBuffer(data, written->size(), mlir::ModuleOp()).ok());
      EXPECT_TRUE(flatbuffers::BufferHasIdentifier(data, "VTS0"));
      const vts::VtsModel& graph_model = *vts::GetVtsModel(data);
      ASSERT_NE(graph_model.graphs(), nullptr);
      // "graph_main", whose entry graph comes first.
      ASSERT_NE(graph_model.name(), nullptr);
      EXPECT_EQ(graph_model.name()->str(), "graph_main");
      ASSERT_GT(graph_model.graphs()->size(), 0u);
      const vts::VtsGraph* main = graph_model.graphs()->Get(0);
      std::vector<const vts::VtsOp*> offloads =
          test_graphs::XeloOffloads(*main);
      // This stops the test before front() is called on an empty list.
      ASSERT_EQ(offloads.size(), 1u);
      test_graphs::ExpectGraphOffload(graph_model, *main, *offloads.front(),
                                      *layer);
      const absl::Status imported = Import(path);
      EXPECT_TRUE(imported.ok()) << imported;
      ++graphs;
    }
  }
  // If no partition were found the loops would check nothing, and this count keeps that from
  // passing.
  EXPECT_GT(graphs, 0);
}

}  // namespace
}  // namespace korvex::frontend
