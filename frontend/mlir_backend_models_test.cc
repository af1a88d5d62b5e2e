// The MLIR back end on real chip code: each partition of the shared int8
// models, converted, goes through RunMlirBackend on the first-generation
// chip and leaves "VTS0" bytes that verify, whose offloads carry the
// executables the layer path makes of the device functions die allocation
// launched.

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "debug/testing/trace_configs.h"
#include "flatbuffers/flatbuffers.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/mlir_test_pipelines.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/Diagnostics.h"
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

// The shared int8 models the back end compiles.
constexpr const char* kSharedModels[] = {
    "hello_world_int8", "micro_speech_int8", "add_int8",
    "kws_dscnn_int8",   "anomaly_fc_int8",   "anomaly_fc_float_io"};

// The kernel's set-up on a copy of the chip that traces: its tiles trace
// through architectural registers and its scalar core stores in the
// opcodes' trace form. The compile sets 16 narrow rows a tile and 64
// scalar words aside for the trace buffers; its narrow memory ends where
// the tile buffer begins.
test_graphs::GraphCompileSetup TracedSetup() {
  constexpr int32_t kTileTraceRows = 16;
  test_graphs::GraphCompileSetup setup = KernelSetup();
  korvex::TileArrayConfig& tiles = *setup.chip.mutable_tile_config();
  tiles.set_architectural_register_tracing(true);
  setup.chip.mutable_scalar_core()->set_store_opcode_variant(true);
  setup.options.set_narrow_memory_rows_reserve_for_tracing(kTileTraceRows);
  setup.options.set_scalar_memory_rows_reserve_for_tracing(64);
  setup.options.set_parameter_capacity_factor(
      tiles.narrow_memory_bytes() -
      kTileTraceRows * tiles.narrow_memory_row_bytes());
  return setup;
}

// The device functions die allocation makes of the converted partition,
// each compiled alone on the layer path (traced as `trace` asks, when
// given), in module order.
absl::StatusOr<std::vector<test_graphs::LayerPathCompile>> LayerPathCompiles(
    const std::string& partition, const test_graphs::GraphCompileSetup& setup,
    const debug::trace::TraceConfigProto* trace = nullptr) {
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
        test_graphs::CompileOnTheLayerPath(function, setup, &names, trace));
    compiles.push_back(std::move(compile));
  }
  return compiles;
}

// The converted partition compiled through RunMlirBackend in a fresh
// thread; `backend` keeps the module and the bytes.
absl::Status CompileThroughBackend(const std::string& partition,
                                   const test_graphs::GraphCompileSetup& setup,
                                   mlir::MLIRContext& context,
                                   mlir::OwningOpRef<mlir::ModuleOp>& module,
                                   vtl::MlirBackendContext& backend) {
  context.loadDialect<vtg::VtgDialect>();
  KORVEX_ASSIGN_OR_RETURN(module,
                          test_graphs::ConvertedPartition(partition, context));
  backend.config = &setup.chip;
  backend.compiler_options = &setup.options;
  backend.module = *module;
  absl::Status ran;
  test_graphs::InFreshThread([&] { ran = vtl::RunMlirBackend(backend); });
  return ran;
}

// Two segments over the entry function's costed operations in block
// order: die 0 walks back from the last operation of the first half, die 1
// forwards from the first of the second. Names are the backend's mapper's.
vtl::DiePartition SplitInTwo(mlir::ModuleOp module,
                             vtl::LayerNameMapper& names) {
  vtl::DiePartition partition;
  absl::StatusOr<std::unique_ptr<vtl::OperationInfoMap>> info =
      vtl::CreateOperationInfoMap(module);
  if (!info.ok()) return partition;
  std::vector<mlir::Operation*> ops;
  auto main = module.lookupSymbol<mlir::func::FuncOp>("main");
  for (mlir::Operation& op : main.getBody().front())
    if ((*info)->count(&op) != 0) ops.push_back(&op);
  if (ops.size() < 2) return partition;
  const size_t half = ops.size() / 2;
  vtl::DieSegment& first = *partition.add_segments();
  first.set_die_id(0);
  first.add_output_ops(names.GetUniqueName(ops[half - 1]).str());
  vtl::DieSegment& second = *partition.add_segments();
  second.set_die_id(1);
  second.add_input_ops(names.GetUniqueName(ops[half]).str());
  return partition;
}

TEST(MlirBackendModelsTest, PartitionsBecomeTheLayerPathsOffloads) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  int graphs = 0;
  for (const std::string stem : kSharedModels) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    // Every model has operations for the chip, anomaly_fc_float_io its FCs
    // between the host's conversions.
    EXPECT_FALSE(partitions->empty());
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
      const auto* chip = graph_model.chip_info_as_VtsSingleChipInfo();
      ASSERT_NE(chip, nullptr);
      ASSERT_NE(chip->chip(), nullptr);
      EXPECT_EQ(chip->chip()->str(), "tessik");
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

// The name of tensor `ref` of `graph`.
std::string TensorName(const vts::VtsGraph& graph,
                       const vts::VtsTensorRef* ref) {
  const vts::VtsTensor* tensor = graph.tensors()->Get(ref->index());
  return tensor->name() == nullptr ? "" : tensor->name()->str();
}

// A traced compile on the tracing chip copy: "main" returns the scalar and
// the tile trace buffer last, and every offload is the layer path's traced
// compile of its device function, whose executable ends its outputs with
// the finalizer's two trace buffers; the offload links them to its own
// last two outputs, which are "main"'s.
TEST(MlirBackendModelsTest, TracedCompileLinksEveryOffloadsTraceBuffers) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const debug::trace::TraceConfigProto trace = debug::testing::TraceChipZero();
  int graphs = 0;
  for (const std::string stem : kSharedModels) {
    SCOPED_TRACE(stem);
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    for (size_t p = 0; p < partitions->size(); ++p) {
      SCOPED_TRACE(absl::StrCat("partition ", p));
      test_graphs::GraphCompileSetup setup = TracedSetup();
      absl::StatusOr<std::vector<test_graphs::LayerPathCompile>> layer =
          LayerPathCompiles((*partitions)[p], setup, &trace);
      ASSERT_TRUE(layer.ok()) << layer.status();

      mlir::MLIRContext context;
      mlir::OwningOpRef<mlir::ModuleOp> module;
      vtl::MlirBackendContext backend;
      backend.trace_config = &trace;
      const absl::Status ran = CompileThroughBackend((*partitions)[p], setup,
                                                     context, module, backend);
      ASSERT_TRUE(ran.ok()) << ran;

      const auto* data =
          reinterpret_cast<const uint8_t*>(backend.output.data());
      ASSERT_TRUE(
          vtg::VerifyGraphBuffer(data, backend.output.size(), *module).ok());
      const vts::VtsModel& graph_model = *vts::GetVtsModel(data);
      EXPECT_EQ(graph_model.name()->str(), "graph_main");
      const vts::VtsGraph& main = *graph_model.graphs()->Get(0);
      ASSERT_NE(main.outputs(), nullptr);
      const uint32_t results = main.outputs()->size();
      ASSERT_GE(results, 2u);
      EXPECT_EQ(TensorName(main, main.outputs()->Get(results - 2)),
                "scalar_trace_output");
      EXPECT_EQ(TensorName(main, main.outputs()->Get(results - 1)),
                "tile_trace_output");

      const std::vector<const vts::VtsOp*> offloads =
          test_graphs::XeloOffloads(main);
      ASSERT_EQ(offloads.size(), layer->size());
      for (size_t o = 0; o < offloads.size(); ++o) {
        SCOPED_TRACE(absl::StrCat("offload ", o));
        const vts::VtsExecutable& traced =
            *vts::GetVtsExecutable((*layer)[o].executable.data());
        ASSERT_NE(traced.outputs(), nullptr);
        const uint32_t outputs = traced.outputs()->size();
        ASSERT_GE(outputs, 2u);
        EXPECT_EQ(traced.outputs()->Get(outputs - 2)->name()->str(),
                  "SCALAR_TRACE");
        // Every program has scalar-core records; the tile buffer of the
        // first generation stays empty (its tensor operations name no
        // instance, and it has no mesh to drain tile records).
        EXPECT_GT(traced.outputs()->Get(outputs - 2)->size_bytes(), 0);
        EXPECT_EQ(traced.outputs()->Get(outputs - 1)->name()->str(),
                  "TILE_TRACE");
        test_graphs::ExpectGraphOffload(graph_model, main, *offloads[o],
                                        (*layer)[o]);
        const vts::VtsOp& op = *offloads[o];
        ASSERT_NE(op.outputs(), nullptr);
        ASSERT_EQ(op.outputs()->size(), outputs);
        for (uint32_t t = 1; t <= 2; ++t) {
          EXPECT_EQ(op.outputs()->Get(outputs - t)->index(),
                    main.outputs()->Get(results - t)->index());
        }
      }
      ++graphs;
    }
  }
  EXPECT_GT(graphs, 0);
}

// Asked for tile records the first generation cannot drain (it has no
// mesh), the traced compile fails saying so instead of ending the process.
TEST(MlirBackendModelsTest, TraceTheChipCannotDrainFailsTheCompile) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  absl::StatusOr<std::vector<std::string>> partitions =
      test_graphs::SharedModelMlirPartitions("hello_world_int8");
  ASSERT_TRUE(partitions.ok()) << partitions.status();
  ASSERT_FALSE(partitions->empty());
  debug::trace::TraceConfigProto trace = debug::testing::TraceChipZero();
  for (const int32_t kind : {3, 4, 5, 10}) {
    *trace.mutable_chip_configs(0)->mutable_tile_configs(0)->add_pipelines() =
        debug::testing::TilePipeline(kind);
  }
  test_graphs::GraphCompileSetup setup = TracedSetup();
  mlir::MLIRContext context;
  std::string errors;
  mlir::ScopedDiagnosticHandler handler(&context,
                                        [&](mlir::Diagnostic& diagnostic) {
                                          errors += diagnostic.str() + "\n";
                                          return mlir::success();
                                        });
  mlir::OwningOpRef<mlir::ModuleOp> module;
  vtl::MlirBackendContext backend;
  backend.trace_config = &trace;
  const absl::Status ran =
      CompileThroughBackend((*partitions)[0], setup, context, module, backend);
  EXPECT_EQ(ran.code(), absl::StatusCode::kUnknown) << ran;
  EXPECT_THAT(errors, ::testing::HasSubstr("Tile trace drains need a chip "
                                           "with a mesh"));
  EXPECT_TRUE(backend.output.empty());
}

// kws_dscnn on a chip of two dies, by cost and by a user partition that
// splits its operations in two: the bytes carry both dies, and each die's
// nested payload is itself verifying graph bytes for that die.
TEST(MlirBackendModelsTest, KwsDscnnOnTwoDies) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  absl::StatusOr<std::vector<std::string>> partitions =
      test_graphs::SharedModelMlirPartitions("kws_dscnn_int8");
  ASSERT_TRUE(partitions.ok()) << partitions.status();
  ASSERT_EQ(partitions->size(), 1u);
  for (const bool by_user : {false, true}) {
    SCOPED_TRACE(by_user ? "user partition" : "by cost");
    test_graphs::GraphCompileSetup setup = KernelSetup();
    setup.chip.mutable_chip_field14()->set_value_2(2);
    setup.options.set_max_num_dies(2);
    setup.options.set_prefix("");

    mlir::MLIRContext context;
    mlir::OwningOpRef<mlir::ModuleOp> module;
    vtl::MlirBackendContext backend;
    absl::Status ran;
    if (by_user) {
      // The partition is named before the compile, by the mapper the
      // compile then goes on with.
      context.loadDialect<vtg::VtgDialect>();
      absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> converted =
          test_graphs::ConvertedPartition((*partitions)[0], context);
      ASSERT_TRUE(converted.ok()) << converted.status();
      module = std::move(*converted);
      *setup.options.mutable_user_die_partition() =
          SplitInTwo(*module, backend.name_mapper);
      ASSERT_EQ(setup.options.user_die_partition().segments_size(), 2);
      backend.config = &setup.chip;
      backend.compiler_options = &setup.options;
      backend.module = *module;
      test_graphs::InFreshThread([&] { ran = vtl::RunMlirBackend(backend); });
    } else {
      ran = CompileThroughBackend((*partitions)[0], setup, context, module,
                                  backend);
    }
    ASSERT_TRUE(ran.ok()) << ran;

    const auto* data = reinterpret_cast<const uint8_t*>(backend.output.data());
    ASSERT_TRUE(
        vtg::VerifyGraphBuffer(data, backend.output.size(), *module).ok());
    const vts::VtsModel& graph_model = *vts::GetVtsModel(data);
    const auto* info = graph_model.chip_info_as_VtsMultiChipInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->num_dies(), 2u);
    ASSERT_NE(info->chip(), nullptr);
    EXPECT_EQ(info->chip()->str(), "tessik");
    ASSERT_NE(graph_model.graphs(), nullptr);
    ASSERT_GT(graph_model.graphs()->size(), 0u);
    const vts::VtsGraph* main = graph_model.graphs()->Get(0);
    ASSERT_NE(main->ops(), nullptr);
    std::vector<uint32_t> dies;
    for (const vts::VtsOp* op : *main->ops()) {
      const auto* offload = op->options_as_VtsSingleChipOffloadOptions();
      if (offload == nullptr) continue;
      ASSERT_NE(offload->payload(), nullptr);
      const uint8_t* payload = offload->payload()->data();
      EXPECT_TRUE(vtg::VerifyGraphBuffer(payload, offload->payload()->size(),
                                         mlir::ModuleOp())
                      .ok());
      EXPECT_TRUE(flatbuffers::BufferHasIdentifier(payload, "VTS0"));
      const auto* nested =
          vts::GetVtsModel(payload)->chip_info_as_VtsSingleChipInfo();
      ASSERT_NE(nested, nullptr);
      dies.push_back(nested->die_id());
    }
    EXPECT_EQ(dies, (std::vector<uint32_t>{0, 1}));
  }
}

}  // namespace
}  // namespace korvex::frontend
