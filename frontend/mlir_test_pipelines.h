#ifndef KORVEX_FRONTEND_MLIR_TEST_PIPELINES_H_
#define KORVEX_FRONTEND_MLIR_TEST_PIPELINES_H_

// For the MLIR road's real-model tests: a partition converted, or turned
// into a host "main" that launches its lowered device function on the
// accelerator, the first-generation set-up the
// graph pipeline compiles with, and the layer path's compile of one device
// function to compare with, and the comparison of a "VTS0" offload with
// it.

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "backend/compiler.h"
#include "backend/executable_finalizer.h"
#include "config/chip_config_loader.h"
#include "debug/trace_config.pb.h"
#include "executable/vts_executable_generated.h"
#include "executable/vts_executable_set_generated.h"
#include "executable/vts_graph_generated.h"
#include "gtest/gtest.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/driver/pass_manager.h"
#include "mlir/driver/vtl_pipelines.h"
#include "mlir/layer/device_passes/passes.h"
#include "mlir/layer/dies/device_launch.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/options/compile_option_defaults.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "mlir/translate/launch_compile_options.h"
#include "mlir/translate/layer_name_mapper.h"
#include "mlir/translate/legalize_vtl_pass.h"
#include "mlir/translate/translator.h"
#include "support/status_macros.h"
#include "transform/converter_pipeline.h"
#include "transform/model_transformer.h"

namespace korvex::frontend::test_graphs {

namespace vtl = ::mlir::veltran_layer;

// Runs `pm` on `module`; the diagnostics of a failure in the status.
inline absl::Status RunPasses(mlir::PassManager& pm, mlir::ModuleOp module) {
  std::string errors;
  mlir::ScopedDiagnosticHandler handler(
      module.getContext(), [&](mlir::Diagnostic& diagnostic) {
        if (diagnostic.getSeverity() == mlir::DiagnosticSeverity::Error)
          errors += diagnostic.str() + "\n";
        return mlir::success();
      });
  if (mlir::failed(pm.run(module))) return absl::InternalError(errors);
  return absl::OkStatus();
}

// The partition imported and converted into vtl by the conversion
// pipeline.
inline absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> ConvertedPartition(
    const std::string& exported, mlir::MLIRContext& context) {
  KORVEX_ASSIGN_OR_RETURN(mlir::OwningOpRef<mlir::ModuleOp> module,
                          mlir_tfl::ImportTfliteFlatbuffer(exported, &context));
  vtl::VtlPipelineOptions options;
  options.entry_function_name = "main";
  std::unique_ptr<mlir::PassManager> pm = vtl::CreatePassManager(&context);
  KORVEX_RETURN_IF_ERROR(vtl::AddTflToVtlConversionPasses(options, *pm));
  KORVEX_RETURN_IF_ERROR(RunPasses(*pm, *module));
  return module;
}

// The lowering pipeline on every function marked for code generation (the
// device functions).
inline absl::Status LowerDeviceFunctions(mlir::ModuleOp module) {
  vtl::VtlPipelineOptions options;
  std::unique_ptr<mlir::PassManager> pm =
      vtl::CreatePassManager(module.getContext());
  options.AddVtlXeloLoweringPasses(*pm);
  return RunPasses(*pm, module);
}

// "main"'s operations but its return wrapped into one accelerator launch on
// die 0, which outlining turns into a device function and its launch.
inline absl::Status LaunchMainOnTheAccelerator(mlir::ModuleOp module) {
  auto main = module.lookupSymbol<mlir::func::FuncOp>("main");
  if (!main) return absl::NotFoundError("no main");
  llvm::SmallVector<mlir::Operation*> ops;
  for (mlir::Operation& op : main.getBody().front().without_terminator())
    ops.push_back(&op);
  if (ops.empty()) return absl::FailedPreconditionError("main is empty");
  mlir::OpBuilder builder(module.getContext());
  vtl::CreateLaunchOpForCluster(ops, vtl::DeviceType::XELO, 0, builder);
  mlir::PassManager outlining(module.getContext());
  outlining.addPass(vtl::CreateOutlineOpRegionsPass());
  return RunPasses(outlining, module);
}

// The partition as legalize-vtl takes it: converted, launched whole on
// the accelerator, its device function lowered.
inline absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> LaunchedPartition(
    const std::string& exported, mlir::MLIRContext& context) {
  KORVEX_ASSIGN_OR_RETURN(mlir::OwningOpRef<mlir::ModuleOp> module,
                          ConvertedPartition(exported, context));
  KORVEX_RETURN_IF_ERROR(LaunchMainOnTheAccelerator(*module));
  KORVEX_RETURN_IF_ERROR(LowerDeviceFunctions(*module));
  return module;
}

// The first-generation chip and the compile options the graph pipeline's
// device compile takes (no debug files); the config borrows from here.
struct GraphCompileSetup {
  GraphCompileSetup() {
    options.set_compiler_option_1(true);
    options.set_prefix("");
  }
  mlir::veltran_graph::LegalizeVtlConfig Config() {
    mlir::veltran_graph::LegalizeVtlConfig config;
    config.entry_function = "main";
    config.settings.options = &options;
    config.settings.chip = &chip;
    config.settings.mapper = &mapper;
    return config;
  }
  vtl::MlirCompileOptions options = vtl::MakeDefaultMlirCompileOptions();
  ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  vtl::LayerNameMapper mapper;
};

// Runs `run` in a fresh thread, which numbers the compiled graphs from 0
// as a compile of its own does.
template <typename Run>
void InFreshThread(Run run) {
  std::thread(std::move(run)).join();
}

// What the layer path's finalizer makes of one device function.
struct LayerPathCompile {
  std::vector<std::string> main_chunks;
  std::string main_parameters;
  std::string executable;
  std::vector<std::string> caching_chunks;
  std::string caching_parameters;
  std::string caching_executable;
  // The back end's records of the program's outputs, in order: sizes and
  // the slices each output is written in.
  std::vector<executable::ExecutableLayerRecord> outputs = {};
};

// The device function translated, converted, transformed and compiled
// alone by the layer back end with the launch's compiler options (die 0,
// the first launch's name). Layer names are made unique by `names` when
// given (as the compile's own mapper, which holds the entry's names, does),
// and the program traced as `trace` asks when given.
inline absl::StatusOr<LayerPathCompile> CompileOnTheLayerPath(
    mlir::func::FuncOp device, const GraphCompileSetup& setup,
    const vtl::LayerNameMapper* names = nullptr,
    const debug::trace::TraceConfigProto* trace = nullptr) {
  mlir::veltran_graph::OffloadCounter counter;
  const std::string name =
      mlir::veltran_graph::NextLaunchModelName(setup.options, 0, counter);
  vtl::LayerNameMapper mapper;
  if (names != nullptr) mapper = *names;
  KORVEX_ASSIGN_OR_RETURN(std::unique_ptr<LayerGraph> translated,
                          vtl::TranslateVtlToLayerModel(device, name, mapper));
  std::unique_ptr<LayerGraph> converted =
      RunConverterTransformations(*translated, /*fold_batch=*/false);
  KORVEX_ASSIGN_OR_RETURN(
      CompilerOptions options,
      mlir::veltran_graph::LaunchCompilerOptions(setup.options, setup.chip, 0));
  KORVEX_ASSIGN_OR_RETURN(
      std::unique_ptr<LayerGraph> transformed,
      ModelTransformer(&setup.chip, options)
          .Transform(*converted, converted->model().name()));
  absl::StatusOr<LayerPathCompile> result;
  InFreshThread([&] {
    backend::Compiler compiler(backend::MakeExecutableFinalizerFactory(
        trace != nullptr ? std::optional<debug::trace::TraceConfigProto>(*trace)
                         : std::nullopt));
    const LayerGraph* models[] = {transformed.get()};
    const CompilerOptions per_model[] = {options};
    if (absl::Status status =
            compiler.Compile(setup.chip, per_model, models, nullptr);
        !status.ok()) {
      result = status;
      return;
    }
    absl::StatusOr<backend::ExecutableBuilder*> builder =
        compiler.GetCompiledModel(transformed.get());
    if (!builder.ok()) {
      result = builder.status();
      return;
    }
    const auto& finalizer =
        static_cast<const backend::ExecutableFinalizer&>(**builder);
    result = LayerPathCompile{finalizer.main_chunk_bytes(),
                              finalizer.main_parameter_bytes(),
                              finalizer.executable_bytes(),
                              finalizer.caching_chunk_bytes(),
                              finalizer.caching_parameter_bytes(),
                              finalizer.caching_executable_bytes()};
    for (const executable::ExecutableLayerRecord* output :
         finalizer.output_records()) {
      result->outputs.push_back(*output);
    }
  });
  return result;
}

namespace vts = ::korvex::executable::vts;

// The operations of `graph` that offload to the accelerator, in order.
inline std::vector<const vts::VtsOp*> XeloOffloads(const vts::VtsGraph& graph) {
  std::vector<const vts::VtsOp*> found;
  if (graph.ops() == nullptr) return found;
  for (const vts::VtsOp* op : *graph.ops())
    if (op->options_as_VtsXeloOffloadOptions() != nullptr) found.push_back(op);
  return found;
}

// The bytes of the buffer behind tensor `ref` of `graph`.
inline std::string TensorBytes(const vts::VtsModel& model,
                               const vts::VtsGraph& graph,
                               const vts::VtsTensorRef* ref) {
  if (ref == nullptr || graph.tensors() == nullptr ||
      ref->index() >= graph.tensors()->size() || model.buffers() == nullptr)
    return "";
  const int buffer = graph.tensors()->Get(ref->index())->buffer();
  if (buffer < 0 || static_cast<uint32_t>(buffer) >= model.buffers()->size())
    return "";
  const auto* data = model.buffers()->Get(buffer)->data();
  return data == nullptr ? "" : std::string(data->begin(), data->end());
}

// Addresses and sizes of link entries, in order.
inline std::vector<std::pair<int32_t, int32_t>> Links(
    const flatbuffers::Vector<flatbuffers::Offset<vts::VtsLinkEntry>>*
        entries) {
  std::vector<std::pair<int32_t, int32_t>> links;
  if (entries == nullptr) return links;
  for (const vts::VtsLinkEntry* entry : *entries)
    links.emplace_back(entry->link_address(), entry->size_bytes());
  return links;
}

// The bytes a tensor of `graph` holds, by its shape and element type.
inline int64_t TensorSize(const vts::VtsGraph& graph,
                          const vts::VtsTensorRef* ref) {
  const vts::VtsTensor* tensor = graph.tensors()->Get(ref->index());
  int64_t size = 1;
  if (tensor->shape() != nullptr)
    for (int32_t extent : *tensor->shape()) size *= extent;
  switch (tensor->type()) {
    case vts::VtsElementType::INT16:
    case vts::VtsElementType::UINT16:
    case vts::VtsElementType::FLOAT16:
    case vts::VtsElementType::BFLOAT16:
      return size * 2;
    case vts::VtsElementType::INT32:
    case vts::VtsElementType::UINT32:
    case vts::VtsElementType::FLOAT32:
      return size * 4;
    default:
      return size;
  }
}

// A link entry as (address, size); one of size 0 is as good as none, which
// is how the graph leaves it.
inline std::pair<int32_t, int32_t> Link(const vts::VtsLinkEntry* entry) {
  if (entry == nullptr || entry->size_bytes() == 0) return {0, 0};
  return {entry->link_address(), entry->size_bytes()};
}

// One executable of a graph offload `op` against the layer path's: its
// chunks and parameters bound as tensors, and every field the graph carries
// of it but the caching token, which each compile draws anew (the graph
// names its executables after the offload). The graph links each buffer
// with its tensor's size: an input as large as the executable's (the
// tensor as the host holds it, whatever padding the tiles add), an output
// never smaller than what the executable writes (a data-parallel piece
// takes its layer's whole record).
inline void ExpectGraphExecutable(const vts::VtsModel& model,
                                  const vts::VtsGraph& graph,
                                  const vts::VtsOp& op,
                                  const vts::VtsExecutable& held,
                                  const vts::VtsExecutableBinding& binding,
                                  const std::vector<std::string>& chunks,
                                  const std::string& parameters,
                                  const std::string& executable) {
  const vts::VtsExecutable& layer = *vts::GetVtsExecutable(executable.data());
  std::vector<std::string> bound;
  if (binding.instructions() != nullptr)
    for (const vts::VtsTensorRef* ref : *binding.instructions())
      bound.push_back(TensorBytes(model, graph, ref));
  EXPECT_EQ(bound, chunks);
  EXPECT_EQ(held.num_instruction_chunks(), static_cast<int>(chunks.size()));
  EXPECT_EQ(TensorBytes(model, graph, binding.parameters()), parameters);
  EXPECT_EQ(held.type(), layer.type());
  EXPECT_EQ(held.type(), binding.type());
  const auto outputs = Links(held.outputs());
  const auto layer_outputs = Links(layer.outputs());
  ASSERT_EQ(outputs.size(), layer_outputs.size());
  // The parameter-caching executable links no activations.
  if (!outputs.empty()) {
    ASSERT_NE(op.outputs(), nullptr);
    ASSERT_EQ(op.outputs()->size(), outputs.size());
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(absl::StrCat("output ", i));
    EXPECT_EQ(outputs[i].first, layer_outputs[i].first);
    EXPECT_EQ(outputs[i].second, TensorSize(graph, op.outputs()->Get(i)));
    EXPECT_GE(outputs[i].second, layer_outputs[i].second);
  }
  const auto inputs = Links(held.inputs());
  const auto layer_inputs = Links(layer.inputs());
  ASSERT_EQ(inputs.size(), layer_inputs.size());
  if (!inputs.empty()) {
    ASSERT_NE(op.inputs(), nullptr);
    ASSERT_EQ(op.inputs()->size(), inputs.size());
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(absl::StrCat("input ", i));
    EXPECT_EQ(inputs[i].first, layer_inputs[i].first);
    EXPECT_EQ(inputs[i].second, TensorSize(graph, op.inputs()->Get(i)));
    EXPECT_EQ(inputs[i].second, layer_inputs[i].second);
  }
  EXPECT_EQ(Link(held.parameters()), Link(layer.parameters()));
  EXPECT_EQ(Link(held.scratch()), Link(layer.scratch()));
  const auto bytes = [](const flatbuffers::Vector<uint8_t>* data) {
    return data == nullptr ? std::string()
                           : std::string(data->begin(), data->end());
  };
  EXPECT_EQ(bytes(held.serialized_model()), bytes(layer.serialized_model()));
  EXPECT_EQ(held.instruction_memory_requirement_bytes(),
            layer.instruction_memory_requirement_bytes());
  EXPECT_EQ(held.activation_memory_requirement_bytes(),
            layer.activation_memory_requirement_bytes());
  EXPECT_EQ(held.parameter_memory_requirement_bytes(),
            layer.parameter_memory_requirement_bytes());
  EXPECT_EQ(held.scalar_memory_requirement_bytes(),
            layer.scalar_memory_requirement_bytes());
}

// A graph offload against the layer path's compile of its device
// function: one stand-alone executable, or the main (execution-only) one
// and the parameter-caching one.
inline void ExpectGraphOffload(const vts::VtsModel& model,
                               const vts::VtsGraph& graph, const vts::VtsOp& op,
                               const LayerPathCompile& layer) {
  const vts::VtsXeloOffloadOptions* options =
      op.options_as_VtsXeloOffloadOptions();
  ASSERT_NE(options, nullptr);
  ASSERT_NE(options->payload(), nullptr);
  ASSERT_NE(options->executables(), nullptr);
  const vts::VtsExecutableSet* set =
      flatbuffers::GetRoot<vts::VtsExecutableSet>(options->payload()->data());
  ASSERT_NE(set->executables(), nullptr);
  const bool cached = !layer.caching_chunks.empty();
  ASSERT_EQ(set->executables()->size(), cached ? 2u : 1u);
  ASSERT_EQ(options->executables()->size(), set->executables()->size());
  for (uint32_t e = 0; e < set->executables()->size(); ++e) {
    const vts::VtsExecutable& held = *set->executables()->Get(e);
    const bool caching = held.type() == vts::ExecutableType::PARAMETER_CACHING;
    SCOPED_TRACE(vts::EnumNameExecutableType(held.type()));
    EXPECT_EQ(held.type(), !cached   ? vts::ExecutableType::STAND_ALONE
                           : caching ? vts::ExecutableType::PARAMETER_CACHING
                                     : vts::ExecutableType::EXECUTION_ONLY);
    ExpectGraphExecutable(
        model, graph, op, held, *options->executables()->Get(e),
        caching ? layer.caching_chunks : layer.main_chunks,
        caching ? layer.caching_parameters : layer.main_parameters,
        caching ? layer.caching_executable : layer.executable);
  }
}

}  // namespace korvex::frontend::test_graphs

#endif  // KORVEX_FRONTEND_MLIR_TEST_PIPELINES_H_
