/*
 * Builds the code-generation context of one model and supplies its small shared helpers.
 * Construction checks the pointers, copies the configuration and options, and then wires the
 * services together, so that the sub-generators share the same emitter, allocators, sync counters
 * and parameter streams through pointers into the context. Chip constants are worked out once from
 * the copied configuration. Between program sequences ResetProgramState clears the shared state in
 * place, which leaves those pointers valid.
 */
#include "codegen/core/model_code_generator.h"

#include <algorithm>

#include "codegen/core/sub_generator_reset.h"
#include "emit/virtual_channel_manager.h"
#include "executable/input_layer_records.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"

namespace korvex::codegen {

// Turns the two pointers into references before the delegated constructor runs, because its first
// member initializer already copies both objects. The references are needed only until that copy
// is made.
ModelCodeGenerator::RequiredConfig ModelCodeGenerator::Require(
    const ChipConfig* config, const CompilerOptions* compiler_options) {
  CheckNotNull(config, "config");
  CheckNotNull(compiler_options, "compiler_options");
  return {*config, *compiler_options};
}

ModelCodeGenerator::ModelCodeGenerator(
    const ChipConfig* config, const CompilerOptions* compiler_options,
    const tiles::TensorGraphCompiler* partitioner,
    tiles::ModelCompileState* layer_info,
    tiles::ModelCompileState* compile_target)
    : ModelCodeGenerator(Require(config, compiler_options), partitioner,
                         layer_info, compile_target) {}

// Initializers run in the order the header declares the members, and many depend on earlier ones:
// config() and compiler_options() read the copies in codegen_config_, the virtual channel manager
// takes the address of the emitter and sync flags, and wide_row_units_ multiplies by unit_width_.
// Moving a declaration in the header can therefore make a member read another that is not built
// yet.
ModelCodeGenerator::ModelCodeGenerator(
    RequiredConfig required, const tiles::TensorGraphCompiler* partitioner,
    tiles::ModelCompileState* layer_info,
    tiles::ModelCompileState* compile_target)
    : codegen_config_(required.config, required.options),
      partitioner_(CheckNotNull(partitioner, "partitioner")),
      layer_info_(CheckNotNull(layer_info, "layer_info")),
      compile_target_(CheckNotNull(compile_target, "compile_target")),
      parallelism_(config(), compiler_options().parallelism()),
      id_manager_(config()),
      instruction_emitter_(&config(), &compiler_options()),
      sync_flags_(&config(), &config().interconnect(), &parallelism_,
                  &id_manager_),
      register_allocator_(config()),
      scalar_memory_allocator_(config()),
      program_optimizer_(compiler_options(), config()),
      nop_load_rule_(!config().scalar_core().unified_memory()),
      memory_geometry_(config()),
      chip_access_widths_(config()),
      fully_connected_graphs_(&config(), &chip_access_widths_),
      vc_manager_(std::make_unique<emit::VirtualChannelManager>(
          &config(), &compiler_options(), &parallelism_, &instruction_emitter_,
          &sync_flags_, &id_manager_)),
      spill_memory_layout_(&config(), &compiler_options()),
      sub_generators_(BuildSubGenerators(
          {{&codegen_config_, &parallelism_, &instruction_emitter_,
            &sync_flags_, &id_manager_},
           &register_allocator_,
           &scalar_memory_allocator_,
           &memory_geometry_,
           vc_manager_.get(),
           &spill_memory_layout_,
           &parameter_stream_names_})),
      unit_width_(config().tile_config().wide_memory_bytes_per_cell()),
      wide_row_units_(config().tile_config().cells_per_tile() * unit_width_),
      lane_count_(config().tile_config().narrow_memory_row_bytes()),
      tile_count_(config().tile_config().tile_columns() *
                  config().tile_config().tile_rows()),
      grid_tile_count_(id_manager_.rows() * id_manager_.columns()),
      word_bytes_a_(config().scalar_core().streamed_parameter_transfer_bits() /
                    8),
      word_bytes_b_(config().scalar_core().activation_memory_row_bits() / 8),
      parameter_row_bytes_(config().scalar_core().parameter_memory_row_bits() /
                           8),
      parameter_caching_enabled_(
          compiler_options().parameter_caching().enabled()),
      group_generator_(&config(), &compiler_options(), &parallelism_,
                       &instruction_emitter_, &sync_flags_, &id_manager_),
      // No chip of ours has per-tile base registers.
      instruction_groups_(&group_generator_, /*base_registers=*/false) {}

// Defined here because the header only forward-declares VirtualChannelManager, and destroying the
// unique_ptr to it needs the complete type.
ModelCodeGenerator::~ModelCodeGenerator() = default;

// Resets the services in place instead of rebuilding them, since the sub-generators keep pointers
// to them. The register allocator, the flattened instructions and the address-register tables are
// not touched by this body.
void ModelCodeGenerator::ResetProgramState() {
  programs_.clear();
  scalar_memory_allocator_.Reset();
  ResetSubGenerators(sub_generators_);
  vc_manager_->Reset();
  named_offsets_.clear();
  parameter_stream_names_.Reset();
}

TileBitmap ModelCodeGenerator::MakeTileBitmap(const TileCoord& tile) const {
  const int32_t columns = id_manager_.columns();
  // The extra one is the scalar core's bit, which follows the tiles: a 4 x 4 grid needs 17 bits.
  KORVEX_CHECK(id_manager_.rows() * columns + 1 <= kTileBitmapBits);
  TileBitmap bitmap;
  for (int32_t i = 0; i < parallelism_.groups_y(); ++i) {
    for (int32_t j = 0; j < parallelism_.groups_x(); ++j) {
      const int32_t row = i * parallelism_.group_tile_rows() + tile.first;
      const int32_t column =
          j * parallelism_.group_tile_columns() + tile.second;
      // Bits are row-major over the whole grid. With 2 x 2 threads of 2 x 2 tiles on a 4 x 4 grid,
      // tile (1, 0) lands in rows 1 and 3 and columns 0 and 2, giving bits 4, 6, 12 and 14.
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

std::string ModelCodeGenerator::LayerOfInstruction(int32_t index) const {
  std::string layer;
  for (const auto& [first, name] : instruction_layers_) {
    // Relies on entries sorted by first instruction. With starts 0 and 10, index 9 gives the first
    // name and 10 the second; an index before the first start leaves the name empty.
    if (first > index) break;
    layer = name;
  }
  return layer;
}

tiles::AccessWidthTable MemoryAccessTable(const ModelCodeGenerator& context) {
  return tiles::AccessWidthTable(context.config(),
                                 context.system().configured_size);
}

int32_t ExactDivide(int32_t a, int32_t b) {
  // The zero test must come first, as it keeps a % b from being evaluated with b = 0.
  KORVEX_CHECK(b != 0 && a % b == 0);
  return a / b;
}

absl::Status OkOrInternalError(bool ok) {
  return ok ? absl::OkStatus() : CompilerInternalError();
}

absl::Status InternalErrorUnlessOk(const absl::Status& status) {
  return OkOrInternalError(status.ok());
}

absl::Status RefusalOrInternalError(const absl::Status& status) {
  if (IsLayerRefusal(status)) return status;
  return InternalErrorUnlessOk(status);
}

}  // namespace korvex::codegen
