#include "backend/executable_builder.h"

#include <limits>
#include <type_traits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "backend/caching_ranges.h"
#include "backend/compiled_model_info.h"
#include "backend/cost_model_cycles.h"
#include "backend/layer_iterations.h"
#include "backend/program_encoding.h"
#include "codegen/core/model_code_generator.h"
#include "emit/spill_memory_layout.h"
#include "executable/executable_writer.h"
#include "executable/input_layer_records.h"
#include "isa/instruction_factory.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::backend {
namespace {

constexpr int32_t kLoadProgramOpcode = 62;
constexpr int32_t kSyncFlagOperationOpcode = 26;
constexpr int32_t kExecuteOpcode = 63;

const std::vector<isa::InstructionProto>& NoInstructions() {
  static const auto* const empty = new std::vector<isa::InstructionProto>();
  return *empty;
}

void LogLayerSizes(const char* direction,
                   const std::vector<executable::ExecutableLayerRecord>& list) {
  for (const executable::ExecutableLayerRecord& record : list) {
    std::string line = absl::StrFormat("%s \"%s\" size : %d bytes.", direction,
                                       record.name, record.size_bytes);
    if (record.iterations > 1) {
      absl::StrAppendFormat(&line, " %d iterations", record.iterations);
    }
    KORVEX_VLOG(1) << line;
  }
}

}  // namespace

absl::StatusOr<int32_t> ScratchRegionBytes(codegen::ModelCodeGenerator& context,
                                           int32_t tile_groups) {
  const int64_t bytes =
      int64_t{context.spill_memory_layout().total()} +
      int64_t{tile_groups} * context.loop_output_size().value_or(0);
  if (bytes > std::numeric_limits<int32_t>::max()) {
    return absl::OutOfRangeError(absl::StrCat(
        "Scratch memory of ", bytes, " bytes exceeds the executable's limit"));
  }
  return static_cast<int32_t>(bytes);
}

ExecutableBuilder::ExecutableBuilder(const ChipConfig& config,
                                     const LayerGraph* model,
                                     const CompilerOptions& options,
                                     ModelCompilationStages stages)
    : config_(config),
      model_(CheckNotNull(model, "model")),
      options_(options),
      stages_(std::move(stages)) {
  const isa::InstructionFactory factory(config_);
  for (const int32_t opcode :
       {kLoadProgramOpcode, kSyncFlagOperationOpcode, kExecuteOpcode}) {
    stub_program_.push_back(*factory.Create(opcode));
  }
}

ExecutableBuilder::~ExecutableBuilder() = default;

bool ExecutableBuilder::ParameterCachingEnabled() const {
  return options_.parameter_caching().enabled();
}

absl::Status ExecutableBuilder::CheckCachingEnabled() const {
  if (!ParameterCachingEnabled()) {
    return absl::InternalError("Parameter caching is not enabled");
  }
  return absl::OkStatus();
}

absl::Status ExecutableBuilder::EnsureModelCompilation() {
  if (compilation_ != nullptr) return absl::OkStatus();
  KORVEX_ASSIGN_OR_RETURN(
      compilation_,
      ModelCompilation::Create(config_, options_, model_, stages_));
  return absl::OkStatus();
}

absl::StatusOr<ModelCompileEntry> ExecutableBuilder::ParameterCachingEntry() {
  KORVEX_RETURN_IF_ERROR(CheckCachingEnabled());
  KORVEX_RETURN_IF_ERROR(EnsureModelCompilation());
  ModelCompilation* compilation = compilation_.get();
  return ModelCompileEntry(
      &compilation_->options(), model_, compilation_->compile_state(),
      model_->layers(),
      [compilation](const Layer& layer,
                    const executable::ParameterCachingInfo& plan) {
        return compilation->ReadsCachedLayer(layer, plan);
      });
}

absl::StatusOr<CachingRange> ExecutableBuilder::ParameterCachingAddressRange() {
  KORVEX_RETURN_IF_ERROR(CheckCachingEnabled());
  KORVEX_RETURN_IF_ERROR(EnsureModelCompilation());
  const tiles::TensorGraphCompiler* compiler =
      CheckNotNull(compilation_->tensor_graph_compiler(), "compiler");
  return CachingRowRange(compilation_->config(), *compiler);
}

absl::Status ExecutableBuilder::Prepare(
    const executable::ParameterCachingInfo* caching_plan) {
  const bool caching = ParameterCachingEnabled();
  if (caching_plan != nullptr && !caching) {
    return absl::InvalidArgumentError(
        "ParameterCachingInfo object is provided, but caching is not enabled");
  }
  KORVEX_RETURN_IF_ERROR(EnsureModelCompilation());
  compilation_->set_preemption_count(preemption_count_);
  if (options_.prepare_regions_only()) return compilation_->PrepareRegions();
  if (caching_plan == nullptr && caching) {
    // A model compiled alone gets a plan of its own.
    KORVEX_ASSIGN_OR_RETURN(const ModelCompileEntry entry,
                            ParameterCachingEntry());
    KORVEX_ASSIGN_OR_RETURN(const CachingRange range,
                            ParameterCachingAddressRange());
    KORVEX_ASSIGN_OR_RETURN(
        own_caching_plan_,
        ComputeParameterCachingInfo(config_, range, {&entry, 1}));
    caching_plan = own_caching_plan_.get();
  }
  if (caching && !options_.parameter_caching().plan_by_loop()) {
    KORVEX_ASSIGN_OR_RETURN(const executable::ModelCachingEntry* figures,
                            caching_plan->FindModel(*model_));
    cache_figures_ = *figures;
    caching_token_ = caching_plan->parameter_caching_token();
  }
  return compilation_->GenerateCode(caching_plan);
}

absl::StatusOr<std::vector<ExecutableStatisticsProto>> ExecutableBuilder::Build(
    const executable::ParameterCachingInfo* caching_plan) {
  KORVEX_RETURN_IF_ERROR(Prepare(caching_plan));
  if (!options_.prepare_regions_only() &&
      !compilation_->model_code_generated()) {
    // The interim: a layer waits for its generator, so there is no code to
    // write. The layer's operators stay on the CPU, and the rest of the
    // partition compiles again without them.
    KORVEX_RETURN_IF_ERROR(compilation_->refused_layer());
    return std::vector<ExecutableStatisticsProto>();
  }
  KORVEX_RETURN_IF_ERROR(BuildExecutable());
  if (ParameterCachingEnabled() && !CachingProgram().empty()) {
    KORVEX_RETURN_IF_ERROR(BuildParameterCachingExecutable());
  }
  return std::vector<ExecutableStatisticsProto>();
}

const std::vector<isa::InstructionProto>&
ExecutableBuilder::ProgramInstructions() const {
  if (options_.prepare_regions_only()) return stub_program_;
  const codegen::ModelCodeGenerator* context =
      compilation_ == nullptr ? nullptr : compilation_->code_generator();
  KORVEX_CHECK(context != nullptr);
  return const_cast<codegen::ModelCodeGenerator*>(context)->instructions();
}

const std::vector<isa::InstructionProto>& ExecutableBuilder::CachingProgram()
    const {
  codegen::ModelCodeGenerator* context =
      compilation_ == nullptr ? nullptr : compilation_->code_generator();
  if (context == nullptr) return NoInstructions();
  return context->caching_instructions();
}

int32_t ExecutableBuilder::ExchangeCount(const Layer& layer) const {
  codegen::ModelCodeGenerator* context = compilation_->code_generator();
  if (context == nullptr) return 1;
  return LayerIterations(layer, context->loop_iterations_by_layer_name(),
                         context->graph_loops());
}

std::vector<executable::ExecutableLayerRecord>
ExecutableBuilder::OutputRecords() const {
  codegen::ModelCodeGenerator* context = compilation_->code_generator();
  KORVEX_CHECK(context != nullptr);
  std::vector<executable::ExecutableLayerRecord> records;
  for (const std::string& name : model_->model().output_layer_names()) {
    const auto found = context->slice_layouts().find(name);
    if (found == context->slice_layouts().end()) {
      Fatal(absl::StrCat("No output record of \"", name, "\""));
    }
    records.push_back(found->second);
  }
  return records;
}

std::vector<uint8_t> ExecutableBuilder::PackParameters(PackingMode mode) const {
  // The packer reads the weight images the generators recorded.
  static_assert(std::is_same_v<ParameterPieces, codegen::RelayoutPlans>,
                "the packer's pieces are the code generator's relayout table");
  static const ParameterPieces kNoPieces;
  const tiles::ModelCompileState* state = compilation_->compile_state();
  codegen::ModelCodeGenerator* context = compilation_->code_generator();
  const ParameterPacker packer(
      &config_, &options_, state,
      std::vector<const Layer*>(state->layers().begin(), state->layers().end()),
      context == nullptr ? nullptr : context->parameter_caching_info(),
      context == nullptr ? &kNoPieces : &context->relayout_plans());
  std::vector<uint8_t> bytes;
  // Broken expectations of the packer are fatal; it returns no failure.
  KORVEX_CHECK(packer.Pack(mode, bytes).ok());
  return bytes;
}

int64_t ExecutableBuilder::CycleEstimate() const {
  if (options_.prepare_regions_only()) return 0;
  if (options_.has_run_time_estimate_ms()) {
    return static_cast<int64_t>(config_.clock_frequency_hz() *
                                (options_.run_time_estimate_ms() / 1000.0));
  }
  if (config_.chip_variant() == CHIP_VARIANT_4) {
    return EstimateCyclesByCostModel(*model_, config_.clock_frequency_hz());
  }
  const tiles::TensorGraphCompiler* compiler =
      compilation_->tensor_graph_compiler();
  return compiler == nullptr ? 0 : compiler->tile_info_total();
}

void ExecutableBuilder::ReleaseExecutables() {
  std::string().swap(executable_bytes_);
  std::string().swap(caching_executable_bytes_);
}

void ExecutableBuilder::ReleaseBuildState() {
  std::vector<isa::EncodedChunk>().swap(main_chunks_);
  std::vector<isa::EncodedChunk>().swap(caching_chunks_);
  if (compilation_ == nullptr) return;
  if (tiles::ModelCompileState* state = compilation_->compile_state()) {
    for (const Layer* layer : state->layers()) {
      std::vector<std::unique_ptr<tiles::TensorGraph>>().swap(
          state->Record(*layer).graphs);
    }
  }
  if (codegen::ModelCodeGenerator* context = compilation_->code_generator()) {
    codegen::RelayoutPlans().swap(context->relayout_plans());
  }
}

absl::Status ExecutableBuilder::BuildExecutable() {
  KORVEX_CHECK(compilation_ != nullptr);
  codegen::ModelCodeGenerator* context = compilation_->code_generator();
  executable::ExecutableContents contents;
  contents.name = model_->model().name();
  // Present even when not asked for.
  contents.serialized_model =
      options_.embed_compiled_model_info()
          ? BuildCompiledModelInfo(config_, options_, *model_,
                                   compilation_->compile_state())
                .SerializeAsString()
          : "";
  contents.tile_group_count = executable::TileGroupCount(options_);
  if (context != nullptr) {
    KORVEX_ASSIGN_OR_RETURN(
        contents.scratch_size_bytes,
        ScratchRegionBytes(*context, contents.tile_group_count));
  }
  KORVEX_ASSIGN_OR_RETURN(
      EncodedProgram encoded,
      EncodeProgram(config_, options_, ProgramInstructions(),
                    options_.prepare_regions_only() ? nullptr : context,
                    /*keep_debug_locations=*/false,
                    /*keep_instruction_records=*/false));
  contents.chunks = std::move(encoded.chunks);
  contents.dma_hints = std::move(encoded.dma_hints);
  KORVEX_ASSIGN_OR_RETURN(
      contents.input_layers,
      executable::MakeInputLayerRecords(
          *model_, config_, options_,
          [this](const Layer& layer) { return ExchangeCount(layer); }));
  contents.output_layers = OutputRecords();
  contents.parameters = PackParameters(PackingMode::kStreamed);
  contents.chip_name = config_.chip_code_name();
  const tiles::TensorGraphCompiler* compiler =
      compilation_->tensor_graph_compiler();
  if (!options_.prepare_regions_only() && compiler != nullptr) {
    contents.allocated_memory_bytes =
        compilation_->narrow_row_bytes() * compiler->narrow_rows_used();
  }
  contents.executable_type =
      CachingProgram().empty()
          ? executable::format::ExecutableType::STAND_ALONE
          : executable::format::ExecutableType::EXECUTE_ONLY;
  contents.parameter_caching_token = caching_token_;
  streamed_bytes_ = static_cast<int32_t>(contents.parameters.size());
  contents.parameter_size_flag =
      executable::ParameterSizeFlag(options_, streamed_bytes_);
  contents.estimated_cycles = CycleEstimate();
  executable_bytes_ = executable::WriteExecutableTakingParameters(contents);
  main_chunks_ = std::move(contents.chunks);
  LogLayerSizes("Input", *contents.input_layers);
  LogLayerSizes("Output", *contents.output_layers);
  return absl::OkStatus();
}

absl::Status ExecutableBuilder::BuildParameterCachingExecutable() {
  KORVEX_CHECK(compilation_ != nullptr);
  // Checked first, so that an empty program never reaches the encoder.
  const std::vector<isa::InstructionProto>& program = CachingProgram();
  if (program.empty()) {
    return absl::InvalidArgumentError("Parameter caching program is empty.");
  }
  executable::ExecutableContents contents;
  contents.name = "Unknown";
  contents.tile_group_count = 1;
  absl::StatusOr<EncodedProgram> encoded =
      EncodeProgram(config_, options_, program, /*context=*/nullptr,
                    /*keep_debug_locations=*/false,
                    /*keep_instruction_records=*/false);
  if (!encoded.ok()) {
    Fatal(absl::StrCat("Parameter caching program does not encode: ",
                       encoded.status().message()));
  }
  contents.chunks = std::move(encoded->chunks);
  contents.dma_hints = std::move(encoded->dma_hints);
  contents.parameters = PackParameters(PackingMode::kCached);
  contents.chip_name = config_.chip_code_name();
  contents.executable_type =
      executable::format::ExecutableType::PARAMETER_CACHING;
  contents.parameter_caching_token = caching_token_;
  caching_executable_bytes_ =
      executable::WriteExecutableTakingParameters(contents);
  caching_chunks_ = std::move(contents.chunks);
  return absl::OkStatus();
}

}  // namespace korvex::backend
