#include "codegen/core/model_code_generator.h"

#include <algorithm>

#include "codegen/subgen/hib_code_generators.h"
#include "codegen/subgen/unsigned_code_generators.h"
#include "executable/input_layer_records.h"
#include "isa/chip_config_value.h"
#include "support/check.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

const ChipConfig& Required(const ChipConfig* config) {
  return *CheckNotNull(config, "config");
}

const CompilerOptions& Required(const CompilerOptions* options) {
  return *CheckNotNull(options, "compiler_options");
}

// The limit of one DMA: the chip's own when it sets one, else the limit
// derived from its data path.
int64_t DmaLimit(const ChipConfig& config, bool has_limit, int64_t limit) {
  return has_limit ? limit : isa::ChipConfigValue(config);
}

}  // namespace

CodeGenerationConfig::CodeGenerationConfig(
    const ChipConfig* config, const CompilerOptions* compiler_options)
    : config_(Required(config)),
      compiler_options_(Required(compiler_options)),
      system_(emit::MakeSystemConfig(config_, compiler_options_)) {}

ModelCodeGenerator::ModelCodeGenerator(
    const ChipConfig* config, const CompilerOptions* compiler_options,
    const tiles::TensorGraphCompiler* partitioner,
    tiles::ModelCompileState* layer_info,
    tiles::ModelCompileState* compile_target)
    : CodeGenerationConfig(config, compiler_options),
      partitioner_(CheckNotNull(partitioner, "partitioner")),
      layer_info_(CheckNotNull(layer_info, "layer_info")),
      compile_target_(CheckNotNull(compile_target, "compile_target")),
      parallelism_(this->config(), this->compiler_options().parallelism()),
      id_manager_(this->config()),
      instruction_emitter_(&this->config(), &this->compiler_options()),
      sync_flags_(&this->config(), &this->config().interconnect(),
                  &parallelism_, &id_manager_),
      register_allocator_(this->config()),
      scalar_memory_allocator_(this->config()),
      program_optimizer_(this->compiler_options(), this->config()),
      nop_load_rule_(!this->config().scalar_core().unified_memory()),
      memory_geometry_(this->config()),
      vc_manager_(&this->config(), &this->compiler_options(), &parallelism_,
                  &instruction_emitter_, &sync_flags_, &id_manager_),
      spill_memory_layout_(&this->config(), &this->compiler_options()),
      unit_width_(this->config().tile_config().wide_memory_bytes_per_cell()),
      wide_row_units_(this->config().tile_config().cells_per_tile() *
                      unit_width_),
      lane_count_(this->config().tile_config().narrow_memory_row_bytes()),
      tile_count_(this->config().tile_config().tile_columns() *
                  this->config().tile_config().tile_rows()),
      grid_tile_count_(id_manager_.rows() * id_manager_.columns()),
      word_bytes_a_(
          this->config().scalar_core().streamed_parameter_transfer_bits() / 8),
      word_bytes_b_(this->config().scalar_core().activation_memory_row_bits() /
                    8),
      parameter_row_bytes_(
          this->config().scalar_core().parameter_memory_row_bits() / 8),
      parameter_caching_enabled_(
          this->compiler_options().parameter_caching().enabled()),
      group_generator_(&this->config(), &this->compiler_options(),
                       &parallelism_, &instruction_emitter_, &sync_flags_,
                       &id_manager_),
      // No chip of ours has per-tile base registers.
      instruction_groups_(&group_generator_, /*base_registers=*/false) {
  MakeSubGenerators();
}

ModelCodeGenerator::~ModelCodeGenerator() = default;

// The sub-generators of the chip, each later one given the ones before it.
// The narrow-to-narrow and tensor-movement generators join when they are
// built.
void ModelCodeGenerator::MakeSubGenerators() {
  const ChipConfig& chip = config();
  const CompilerOptions& options = compiler_options();
  const emit::InstructionEmitter* emitter = &instruction_emitter_;
  emit::RegisterAllocator* registers = &register_allocator_;
  if (chip.scalar_core().unsigned_generator_variant()) {
    unsigned_code_generator_ =
        std::make_unique<NativeCarryUnsignedCodeGenerator>(emitter, registers);
  } else {
    unsigned_code_generator_ =
        std::make_unique<SignTestUnsignedCodeGenerator>(emitter, registers);
  }
  if (chip.scalar_core().aux_generator_variant()) {
    integer_multiply_code_generator_ =
        std::make_unique<NativeIntegerMultiplyCodeGenerator>(emitter,
                                                             registers);
  } else {
    integer_multiply_code_generator_ =
        std::make_unique<FloatIntegerMultiplyCodeGenerator>(emitter, registers);
  }
  load_store_code_generator_ =
      emit::MakeLoadStoreCodeGenerator(chip, emitter, registers);
  const int64_t general_limit =
      DmaLimit(chip, chip.features().has_max_dma_transfer_bytes(),
               chip.features().max_dma_transfer_bytes());
  const int64_t kind3_limit =
      DmaLimit(chip, chip.features().has_max_output_dma_transfer_bytes(),
               chip.features().max_output_dma_transfer_bytes());
  if (options.hib_mode() != 0) {
    hib_code_generator_ = std::make_unique<ScalarMemoryAddressHibCodeGenerator>(
        chip, general_limit, kind3_limit, emitter, registers,
        unsigned_code_generator_.get(), load_store_code_generator_.get(),
        &scalar_memory_allocator_);
  } else {
    hib_code_generator_ = std::make_unique<ImmediateAddressHibCodeGenerator>(
        chip, general_limit, kind3_limit, emitter, registers,
        unsigned_code_generator_.get());
  }
  scalar_core_code_generator_ = std::make_unique<emit::ScalarCoreCodeGenerator>(
      chip, emitter, registers, &sync_flags_);
  tile_code_generator_ = std::make_unique<emit::TileCodeGenerator>(
      &chip, &options, &parallelism_, emitter, &sync_flags_, &id_manager_);
  narrow_wide_code_generator_ = std::make_unique<NarrowWideCodeGeneratorV1>(
      &chip, &options, &parallelism_, emitter, &sync_flags_, &id_manager_);
  if (chip.tile_config().tile_mesh()) {
    mesh_code_generator_ = std::make_unique<MeshCodeGeneratorV2>(
        &chip, &options, &parallelism_, emitter, &sync_flags_, &id_manager_);
  } else {
    mesh_code_generator_ = std::make_unique<MeshCodeGeneratorV1>(
        &chip, &options, &parallelism_, emitter, &sync_flags_, &id_manager_);
  }
}

void ModelCodeGenerator::ResetProgramState() {
  programs_.clear();
  scalar_memory_allocator_.Reset();
  for (emit::CodeGenerator* generator :
       {tile_code_generator(),
        static_cast<emit::CodeGenerator*>(mesh_code_generator()),
        narrow_to_narrow_code_generator(),
        static_cast<emit::CodeGenerator*>(tensor_movement_code_generator()),
        static_cast<emit::CodeGenerator*>(narrow_wide_code_generator())}) {
    if (generator != nullptr) generator->Reset();
  }
  vc_manager_.Reset();
  named_offsets_.clear();
  parameter_stream_names_.Reset();
}

TileBitmap ModelCodeGenerator::MakeTileBitmap(const TileCoord& tile) const {
  const int32_t columns = id_manager_.columns();
  KORVEX_CHECK(id_manager_.rows() * columns + 1 <= kTileBitmapBits);
  TileBitmap bitmap;
  for (int32_t i = 0; i < parallelism_.groups_y(); ++i) {
    for (int32_t j = 0; j < parallelism_.groups_x(); ++j) {
      const int32_t row = i * parallelism_.group_tile_rows() + tile.first;
      const int32_t column =
          j * parallelism_.group_tile_columns() + tile.second;
      bitmap.set(row * columns + column);
    }
  }
  return bitmap;
}

bool ModelCodeGenerator::IsTensorNameSelected(const std::string& name) const {
  return executable::LayerOptionFlag(compiler_options(), name);
}

Program& ModelCodeGenerator::current_program() {
  KORVEX_CHECK(!programs_.empty());
  return programs_.back();
}

int32_t ExactDivide(int32_t a, int32_t b) {
  KORVEX_CHECK(b != 0 && a % b == 0);
  return a / b;
}

absl::Status OkOrInternalError(bool ok) {
  return ok ? absl::OkStatus() : CompilerInternalError();
}

absl::Status InternalErrorUnlessOk(const absl::Status& status) {
  return OkOrInternalError(status.ok());
}

}  // namespace korvex::codegen
