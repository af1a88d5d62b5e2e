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
  for (const std::string stem :
       {"hello_world_int8", "micro_speech_int8", "add_int8", "kws_dscnn_int8",
        "anomaly_fc_int8", "anomaly_fc_float_io"}) {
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
