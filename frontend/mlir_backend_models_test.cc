// The MLIR back end on real chip code: each partition of the shared int8
// models, converted, goes through RunMlirBackend on the first-generation
// chip and leaves "VTS0" bytes that verify, whose offloads carry the
// executables the layer path makes of the device functions die allocation
// launched.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "absl/strings/str_cat.h"
#include "debug/testing/trace_configs.h"
#include "executable/executable_records.h"
#include "executable/tensor_layout.h"
#include "flatbuffers/flatbuffers.h"
#include "frontend/mlir_test_partitions.h"
#include "frontend/mlir_test_pipelines.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/driver/die_allocation.h"
#include "mlir/driver/mlir_backend.h"
#include "mlir/driver/operation_cost.h"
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
  // Several dies are filled by cost, as the back end does.
  if (setup.options.max_num_dies() > 1) {
    KORVEX_RETURN_IF_ERROR(vtl::ComputeOpCosts(*module, *info, setup.chip,
                                               setup.options, mapper));
  }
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

// An element of an output by its (batch, y, x, z) point, the output's
// dimensions right-aligned on those four; and where each element sits in
// a raw buffer, in elements.
using Point = std::array<int32_t, 4>;
using Placement = std::map<Point, int64_t>;

// Where the program writes each data-parallel copy of an output, from the
// back end's own record: its slices in order, each a (batch, y, x, z) box
// whose elements lie at the slice's offset plus the strides times the
// distance from the box's first point. Every copy writes the whole output,
// so the k-th slice to hold a point holds copy k's element.
std::vector<Placement> WrittenPlacements(
    const executable::ExecutableLayerRecord& record) {
  std::vector<Placement> copies;
  const auto& layout = std::get<executable::OutputLayoutRecord>(record.layout);
  const executable::SliceLayoutsRecord& slices = *layout.slices;
  const int32_t element_bytes = executable::BytesPerElement(record.data_type);
  for (size_t s = 0; s < slices.layouts.size(); ++s) {
    const executable::TensorLayoutRecord& slice = slices.layouts[s];
    const auto& r = slice.shape;
    for (int32_t b = r[0].start(); b <= r[0].end(); ++b) {
      for (int32_t y = r[1].start(); y <= r[1].end(); ++y) {
        for (int32_t x = r[2].start(); x <= r[2].end(); ++x) {
          for (int32_t z = r[3].start(); z <= r[3].end(); ++z) {
            const Point point{b, y, x, z};
            int64_t at = slices.byte_offsets[s] / element_bytes;
            for (int d = 0; d < 4; ++d) {
              at += int64_t{point[d] - r[d].start()} * slice.stride[d];
            }
            size_t copy = 0;
            while (copy < copies.size() && copies[copy].count(point) != 0) {
              ++copy;
            }
            if (copy == copies.size()) copies.emplace_back();
            copies[copy][point] = at;
          }
        }
      }
    }
  }
  return copies;
}

// Where the host reads each element of a relayout's result: a layout's
// dimensions are the result's from its last one inwards (z, x, y, batch),
// a point of the layout lies at its offset plus the strides times the
// distance from the ranges' first indices. An element read twice, or one
// outside the result's `shape`, is an error.
absl::StatusOr<Placement> ReadPlacement(const vts::VtsRelayoutOptions& options,
                                        const std::vector<int32_t>& shape) {
  Point extent{1, 1, 1, 1};
  for (size_t d = 0; d < shape.size() && d < 4; ++d) {
    extent[3 - d] = shape[shape.size() - 1 - d];
  }
  Placement read;
  for (const vts::VtsSubTensorLayout* layout : *options.sub_tensor_layouts()) {
    const auto& dims = *layout->dimensions();
    const auto& strides = *layout->strides();
    if (dims.size() > 4 || strides.size() != dims.size()) {
      return absl::InvalidArgumentError(
          "a layout of more than four dimensions");
    }
    std::array<int32_t, 4> index{};
    for (uint32_t k = 0; k < dims.size(); ++k) index[k] = dims.Get(k)->first();
    while (true) {
      Point point{0, 0, 0, 0};
      int64_t at = layout->offset();
      for (uint32_t k = 0; k < dims.size(); ++k) {
        point[3 - k] = index[k];
        at += int64_t{index[k] - dims.Get(k)->first()} * strides.Get(k);
      }
      for (int d = 0; d < 4; ++d) {
        if (point[d] < 0 || point[d] >= extent[d]) {
          return absl::OutOfRangeError("a point outside the result");
        }
      }
      if (!read.emplace(point, at).second) {
        return absl::InvalidArgumentError("a point read twice");
      }
      uint32_t k = 0;
      while (k < dims.size() && ++index[k] == dims.Get(k)->second()) {
        index[k] = dims.Get(k)->first();
        ++k;
      }
      if (k == dims.size()) break;
    }
  }
  return read;
}

// What the host reads of every output of `graph`'s offloads (and of the
// graphs their dies run) that the program writes in pieces, checked
// against where the program wrote it; counts the relayouts checked.
void ExpectOutputsReadWhole(
    const vts::VtsModel& model, const vts::VtsGraph& graph,
    const std::vector<test_graphs::LayerPathCompile>& compiles, int32_t copies,
    int& offloads, int& checked) {
  for (const vts::VtsOp* op : *graph.ops()) {
    if (const auto* die = op->options_as_VtsSingleChipOffloadOptions()) {
      const vts::VtsModel& nested = *vts::GetVtsModel(die->payload()->data());
      ExpectOutputsReadWhole(nested, *nested.graphs()->Get(0), compiles, copies,
                             offloads, checked);
      continue;
    }
    if (op->options_as_VtsXeloOffloadOptions() == nullptr) continue;
    // Offloads come in the order of the device functions.
    ASSERT_LT(static_cast<size_t>(offloads), compiles.size());
    const test_graphs::LayerPathCompile* compile = &compiles[offloads++];
    for (uint32_t i = 0; i < op->outputs()->size(); ++i) {
      const uint32_t layer = i / copies;
      if (layer >= compile->outputs.size()) continue;
      const executable::ExecutableLayerRecord& record = compile->outputs[layer];
      const auto& layout =
          std::get<executable::OutputLayoutRecord>(record.layout);
      if (!layout.slices.has_value() || layout.slices->layouts.size() < 2) {
        continue;
      }
      SCOPED_TRACE(absl::StrCat("output ", i));
      const vts::VtsTensor& pieces =
          *graph.tensors()->Get(op->outputs()->Get(i)->index());
      ASSERT_EQ(pieces.shape()->size(), 1u);
      EXPECT_EQ(pieces.shape()->Get(0), record.size_bytes);
      const vts::VtsOp* relayout = nullptr;
      for (const vts::VtsOp* user : *graph.ops()) {
        if (user->options_as_VtsRelayoutOptions() != nullptr &&
            user->inputs()->Get(0)->index() == op->outputs()->Get(i)->index()) {
          relayout = user;
        }
      }
      // Several pieces: the host needs a relayout to read them.
      ASSERT_NE(relayout, nullptr);
      const vts::VtsTensor& result =
          *graph.tensors()->Get(relayout->outputs()->Get(0)->index());
      const std::vector<int32_t> shape(result.shape()->begin(),
                                       result.shape()->end());
      const std::vector<Placement> written = WrittenPlacements(record);
      ASSERT_EQ(written.size(), static_cast<size_t>(copies));
      absl::StatusOr<Placement> read =
          ReadPlacement(*relayout->options_as_VtsRelayoutOptions(), shape);
      ASSERT_TRUE(read.ok()) << read.status();
      EXPECT_TRUE(*read == written[i % copies]);
      int64_t elements = 1;
      for (int32_t d : shape) elements *= d;
      EXPECT_EQ(static_cast<int64_t>(read->size()), elements);
      ++checked;
    }
  }
}

// The outputs the chip writes in pieces (add_int8's in sixteen, kws_dscnn's
// between its two dies in sixteen, with data-parallel copies each copy's
// pieces) reach the host whole: every element of every copy is read from
// where the program wrote it.
TEST(MlirBackendModelsTest, OutputsWrittenInPiecesReachTheHostWhole) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  struct Case {
    const char* stem;
    int32_t dies;
    int32_t outer;
    int32_t inner;
    int relayouts;
  };
  for (const Case& c :
       {Case{"add_int8", 1, 1, 1, 1}, Case{"add_int8", 1, 2, 1, 2},
        Case{"kws_dscnn_int8", 1, 2, 1, 2}, Case{"kws_dscnn_int8", 2, 1, 1, 1},
        Case{"kws_dscnn_int8", 2, 2, 1, 4},
        Case{"kws_dscnn_int8", 2, 1, 2, 4}}) {
    SCOPED_TRACE(absl::StrCat(c.stem, " on ", c.dies, " dies, ", c.outer, "x",
                              c.inner, " copies"));
    absl::StatusOr<std::vector<std::string>> partitions =
        test_graphs::SharedModelMlirPartitions(c.stem);
    ASSERT_TRUE(partitions.ok()) << partitions.status();
    ASSERT_EQ(partitions->size(), 1u);
    test_graphs::GraphCompileSetup setup = KernelSetup();
    if (c.dies > 1) {
      setup.chip.mutable_chip_field14()->set_value_2(c.dies);
      setup.options.set_max_num_dies(c.dies);
    }
    setup.options.set_data_parallelism_outer(c.outer);
    setup.options.set_data_parallelism_inner(c.inner);
    setup.options.set_prefix("");
    absl::StatusOr<std::vector<test_graphs::LayerPathCompile>> compiles =
        LayerPathCompiles((*partitions)[0], setup);
    ASSERT_TRUE(compiles.ok()) << compiles.status();

    mlir::MLIRContext context;
    mlir::OwningOpRef<mlir::ModuleOp> module;
    vtl::MlirBackendContext backend;
    const absl::Status ran = CompileThroughBackend((*partitions)[0], setup,
                                                   context, module, backend);
    ASSERT_TRUE(ran.ok()) << ran;
    const vts::VtsModel& model = *vts::GetVtsModel(backend.output.data());
    int offloads = 0;
    int checked = 0;
    ExpectOutputsReadWhole(model, *model.graphs()->Get(0), *compiles,
                           c.outer * c.inner, offloads, checked);
    EXPECT_EQ(offloads, static_cast<int>(compiles->size()));
    EXPECT_EQ(checked, c.relayouts);
  }
}

}  // namespace
}  // namespace korvex::frontend
