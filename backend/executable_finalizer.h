#ifndef KORVEX_BACKEND_EXECUTABLE_FINALIZER_H_
#define KORVEX_BACKEND_EXECUTABLE_FINALIZER_H_

// The builder kind of the MLIR path's device functions. It prepares a
// model as the layer path's builder does, then writes each executable
// (the parameter-caching one first) as the graph runtime's VtsExecutable
// and verifies it. The encoded chunks, the parameter bytes and the
// executables stay here for the caller; Build returns one statistics
// record per executable. Given a trace configuration, it instruments the
// main program with trace code.
//
// Its inputs and outputs are linked through scalar memory, so the
// finalizer needs addresses there (option 35 = 1); a model whose code is
// not generated is refused, so that its partition stays on the CPU.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "backend/compiler.h"
#include "backend/executable_builder.h"
#include "backend/model_compilation_stages.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "debug/tensor_description.h"
#include "debug/trace_config.pb.h"
#include "debug/trace_setup.h"
#include "executable/compile_statistics.pb.h"
#include "executable/compiled_model_info.pb.h"
#include "executable/executable_records.h"
#include "executable/parameter_caching_info.h"
#include "isa/encoded_program.pb.h"
#include "model/graph/layer_graph.h"

namespace korvex::backend {

class ExecutableFinalizer : public ExecutableBuilder {
 public:
  // Traces when `trace_config` is given.
  ExecutableFinalizer(
      const ChipConfig& config, const LayerGraph* model,
      const CompilerOptions& options,
      std::optional<debug::trace::TraceConfigProto> trace_config,
      ModelCompilationStages stages = BuiltModelCompilationStages());
  ~ExecutableFinalizer() override;

  // INVALID_ARGUMENT before anything is compiled when the options load
  // addresses otherwise than from scalar memory; UNIMPLEMENTED with the
  // refusal when the model's code is not generated. Then Prepare, the
  // parameter-caching executable (when caching is on and there is a
  // caching program), the trace set-up and the main executable; the first
  // failure is returned and no record survives it.
  absl::StatusOr<std::vector<ExecutableStatisticsProto>> Build(
      const executable::ParameterCachingInfo* caching_plan) override;

  // The steps of Build over a prepared model: the parameter-caching
  // executable and its record, the trace set-up (given a trace
  // configuration), then the main executable and its record.
  absl::StatusOr<ExecutableStatisticsProto>
  FinalizeParameterCachingExecutable();
  absl::Status SetUpTracing();
  absl::StatusOr<ExecutableStatisticsProto> FinalizeExecutable();

  // The layer path's description of the model, with one entry per output:
  // its dims, its element size and, when some output is not dense, its
  // layout bytes.
  CompiledModelInfoProto BuildCompiledModelInfo() const;

  const std::vector<std::string>& main_chunk_bytes() const {
    return main_chunk_bytes_;
  }
  const std::vector<std::string>& caching_chunk_bytes() const {
    return caching_chunk_bytes_;
  }
  const std::string& main_parameter_bytes() const {
    return main_parameter_bytes_;
  }
  const std::string& caching_parameter_bytes() const {
    return caching_parameter_bytes_;
  }
  // The records of the model's output layers, in output order, once the
  // main executable is written.
  const std::vector<const executable::ExecutableLayerRecord*>& output_records()
      const {
    return output_records_;
  }
  // The code generator's output descriptions and, when tracing, the trace
  // buffers the instrumentation added.
  const std::vector<debug::TensorDescription>& output_descriptions() const {
    return output_descriptions_;
  }
  const std::vector<isa::DebugLocationProto>& main_debug_locations() const {
    return main_debug_locations_;
  }
  const std::vector<isa::DebugLocationProto>& caching_debug_locations() const {
    return caching_debug_locations_;
  }
  // Null unless tracing was set up.
  const debug::TraceSetup* trace_setup() const { return trace_setup_.get(); }

 private:
  std::vector<std::string> main_chunk_bytes_;
  std::vector<std::string> caching_chunk_bytes_;
  std::string main_parameter_bytes_;
  std::string caching_parameter_bytes_;
  std::vector<const executable::ExecutableLayerRecord*> output_records_;
  std::vector<debug::TensorDescription> output_descriptions_;
  std::vector<isa::DebugLocationProto> main_debug_locations_;
  std::vector<isa::DebugLocationProto> caching_debug_locations_;
  const std::optional<debug::trace::TraceConfigProto> trace_config_;
  std::unique_ptr<debug::TraceSetup> trace_setup_;
};

// OK when `bytes` hold a valid VtsExecutable, else INTERNAL "failed to
// verify executable." or, for the parameter-caching one, "failed to verify
// parameter caching executable.".
absl::Status VerifyFinalizedExecutable(absl::string_view bytes,
                                       bool parameter_caching);

// The program's host buffers: the code generator's input descriptions,
// the finalizer's output descriptions, then the parameter region (kind 3)
// and the scratch region (kind 4) when the code generator has them.
std::vector<debug::TensorDescription> TensorDescriptionsOfProgram(
    const ExecutableFinalizer& finalizer);

// Whether some output of the model is laid out otherwise than densely:
// in more than one part, at an offset, or with strides that are not dense.
bool HasNonDenseOutput(const ExecutableFinalizer& finalizer);

// Finalizers for the Compiler, each tracing under `trace_config` when
// given.
ExecutableBuilderFactory MakeExecutableFinalizerFactory(
    std::optional<debug::trace::TraceConfigProto> trace_config);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_EXECUTABLE_FINALIZER_H_
