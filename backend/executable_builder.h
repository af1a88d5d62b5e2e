#ifndef KORVEX_BACKEND_EXECUTABLE_BUILDER_H_
#define KORVEX_BACKEND_EXECUTABLE_BUILDER_H_

// Turns one transformed model into the bytes of its executables. The
// builder owns the model's compilation, its caching figures and the
// finished executables; the Compiler makes one per model. A build prepares
// the model (its compilation, the caching plan of a model compiled alone,
// its code), then writes the main executable and, when the code has a
// parameter-caching program, the parameter-caching executable.
//
// While a layer of the model waits for its generator, model code
// generation refuses the model and the interim code stage runs instead:
// the build then writes nothing, and the model's partitions stay on the
// CPU.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "backend/model_compilation.h"
#include "backend/model_compilation_stages.h"
#include "backend/parameter_caching_plan.h"
#include "backend/parameter_packer.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "executable/compile_statistics.pb.h"
#include "executable/executable_records.h"
#include "isa/encoded_program.pb.h"
#include "isa/instruction.pb.h"
#include "isa/program_encoder.h"
#include "model/graph/layer_graph.h"

namespace korvex::backend {

// The spill region, then each tile group's share of what the model's loop
// passes leave in scratch memory; OUT_OF_RANGE past int32.
absl::StatusOr<int32_t> ScratchRegionBytes(codegen::ModelCodeGenerator& context,
                                           int32_t tile_groups);

class ExecutableBuilder {
 public:
  // Copies the configuration and the options; a null model is fatal. Seeds
  // the program of the regions-only mode: a load-program, a sync-flag
  // operation and an execute.
  ExecutableBuilder(
      const ChipConfig& config, const LayerGraph* model,
      const CompilerOptions& options,
      ModelCompilationStages stages = BuiltModelCompilationStages());
  ExecutableBuilder(const ExecutableBuilder&) = delete;
  ExecutableBuilder& operator=(const ExecutableBuilder&) = delete;
  virtual ~ExecutableBuilder();

  // Creates and runs the model's compilation the first time; later calls
  // reuse it. A failed creation leaves the builder without one.
  absl::Status EnsureModelCompilation();

  // The model's input to the caching plan of all models (its admission
  // asks the model's code generation), and the row range it can give to
  // cached parameters. INTERNAL when the model's options do not enable
  // caching.
  virtual absl::StatusOr<ModelCompileEntry> ParameterCachingEntry();
  virtual absl::StatusOr<CachingRange> ParameterCachingAddressRange();

  // Compiles the model, computes the plan of a model compiled alone (when
  // caching is on and `caching_plan` is null), records the model's cache
  // figures and the plan's token (unless the plan is made loop by loop)
  // and generates the model's code; with option 29 only the regions are
  // prepared. A plan given while caching is off is INVALID_ARGUMENT.
  absl::Status Prepare(const executable::ParameterCachingInfo* caching_plan);

  // Prepare, then the main executable and, when caching is on and the code
  // has a caching program, the parameter-caching executable. Returns their
  // statistics; this builder reports none.
  virtual absl::StatusOr<std::vector<ExecutableStatisticsProto>> Build(
      const executable::ParameterCachingInfo* caching_plan);

  // The main executable of the prepared model. A multiple-batch input
  // under a minimum runtime version below 11 is FAILED_PRECONDITION.
  absl::Status BuildExecutable();
  // The parameter-caching executable of the prepared model;
  // INVALID_ARGUMENT "Parameter caching program is empty." when the code
  // has none, before anything is encoded.
  absl::Status BuildParameterCachingExecutable();

  // The program the main executable is encoded from: the seeded program in
  // the regions-only mode, else the code generator's main program.
  const std::vector<isa::InstructionProto>& ProgramInstructions() const;

  // Once the executables are built: frees what only building them read
  // (their chunks, every layer's tensor graphs and the parameter images of
  // the code), so that the rest of the compile does not carry them. The
  // executables, the programs, the figures and the caching plan stay.
  void ReleaseBuildState();
  // Once the executables are packed: frees their bytes.
  void ReleaseExecutables();

  bool ParameterCachingEnabled() const;

  // The compile's count of preemption points, shared by every model it
  // builds; borrowed, it must outlive the builder.
  void set_preemption_count(int32_t* count) { preemption_count_ = count; }

  const ChipConfig& config() const { return config_; }
  const LayerGraph& model() const { return *model_; }
  const CompilerOptions& options() const { return options_; }
  // Null until the first successful EnsureModelCompilation.
  const ModelCompilation* compilation() const { return compilation_.get(); }
  ModelCompilation* mutable_compilation() { return compilation_.get(); }
  // The plan Prepare computed for the model alone; null otherwise.
  const executable::ParameterCachingInfo* own_caching_plan() const {
    return own_caching_plan_.get();
  }
  // The model's entry in the caching plan; zero when none was recorded.
  const executable::ModelCachingEntry& cache_figures() const {
    return cache_figures_;
  }
  // Bytes of the parameters carried in the main executable.
  int32_t streamed_bytes() const { return streamed_bytes_; }
  uint64_t caching_token() const { return caching_token_; }
  const std::string& executable_bytes() const { return executable_bytes_; }
  const std::string& caching_executable_bytes() const {
    return caching_executable_bytes_;
  }
  // The encoded chunks of each executable, as written.
  const std::vector<isa::EncodedChunk>& main_chunks() const {
    return main_chunks_;
  }
  const std::vector<isa::EncodedChunk>& caching_chunks() const {
    return caching_chunks_;
  }
  // The encoder's records of each executable's instructions (option
  // 200.1), made by the finalizer, which exports them; empty otherwise and
  // in this builder's own executables, which nothing reads them from.
  const isa::EncodedProgramProto& main_instruction_records() const {
    return main_instruction_records_;
  }
  const isa::EncodedProgramProto& caching_instruction_records() const {
    return caching_instruction_records_;
  }

 protected:
  absl::Status CheckCachingEnabled() const;
  // The code generator's parameter-caching program; empty without one.
  const std::vector<isa::InstructionProto>& CachingProgram() const;
  // How often per run the host exchanges the layer's tensor: the code
  // generator's loop count of the layer, else its execution count in the
  // generated layers' loops, else 1.
  int32_t ExchangeCount(const Layer& layer) const;
  std::vector<executable::ExecutableLayerRecord> OutputRecords() const;
  std::vector<uint8_t> PackParameters(PackingMode mode) const;
  int64_t CycleEstimate() const;

  const ChipConfig config_;
  const LayerGraph* const model_;
  const CompilerOptions options_;
  const ModelCompilationStages stages_;
  std::unique_ptr<executable::ParameterCachingInfo> own_caching_plan_;
  std::unique_ptr<ModelCompilation> compilation_;
  int32_t* preemption_count_ = nullptr;
  std::vector<isa::EncodedChunk> main_chunks_;
  std::vector<isa::EncodedChunk> caching_chunks_;
  isa::EncodedProgramProto main_instruction_records_;
  isa::EncodedProgramProto caching_instruction_records_;
  executable::ModelCachingEntry cache_figures_;
  int32_t streamed_bytes_ = 0;
  uint64_t caching_token_ = 0;
  std::string executable_bytes_;
  std::string caching_executable_bytes_;
  std::vector<isa::InstructionProto> stub_program_;
};

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_EXECUTABLE_BUILDER_H_
