#include "debug/trace_code_context.h"

#include "codegen/subgen/integer_multiply_code_generator.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "emit/hib_code_generator.h"
#include "emit/load_store_code_generator.h"
#include "emit/scalar_core_code_generator.h"
#include "emit/tensor_movement_code_generator.h"
#include "emit/unsigned_code_generator.h"
#include "emit/virtual_channel_manager.h"

namespace korvex::debug {
namespace {

codegen::SubGenerators TraceSubGenerators(
    const codegen::SubGeneratorServices& services) {
  const codegen::GeneratorBaseArguments& base = services.base;
  const codegen::CodeGenerationConfig& config = *base.config;
  codegen::SubGenerators set;
  set.unsigned_code_generator = codegen::MakeUnsignedCodeGenerator(
      config, base.instruction_emitter, services.register_allocator);
  set.load_store_code_generator = emit::MakeLoadStoreCodeGenerator(
      config.config, base.instruction_emitter, services.register_allocator);
  set.hib_code_generator = codegen::MakeHibCodeGenerator(
      config, config.options, base.instruction_emitter,
      services.register_allocator, set.unsigned_code_generator.get(),
      set.load_store_code_generator.get(), services.scalar_memory_allocator);
  set.scalar_core_code_generator = codegen::MakeScalarCoreCodeGenerator(
      config, base.instruction_emitter, services.register_allocator,
      base.sync_flags);
  set.tile_code_generator = codegen::MakeTileCodeGenerator(base);
  set.narrow_wide_code_generator = codegen::MakeNarrowWideCodeGenerator(base);
  set.mesh_code_generator = codegen::MakeMeshCodeGenerator(base);
  set.narrow_to_narrow_code_generator =
      codegen::MakeNarrowToNarrowCodeGenerator(
          base, set.tile_code_generator.get(), set.mesh_code_generator.get(),
          set.narrow_wide_code_generator.get());
  set.tensor_movement_code_generator = codegen::MakeTensorMovementCodeGenerator(
      base, *services.spill, services.parameter_stream_info,
      set.hib_code_generator.get(), set.scalar_core_code_generator.get(),
      set.unsigned_code_generator.get(), set.narrow_wide_code_generator.get(),
      set.narrow_to_narrow_code_generator.get(), services.memory_geometry,
      services.vc_manager);
  return set;
}

}  // namespace

TraceCodeContext::TraceCodeContext(
    const ChipConfig& system_config,
    const CompilerOptions& codegen_compiler_options,
    std::pair<int32_t, int32_t> scalar_rows)
    : codegen_config(system_config, codegen_compiler_options),
      parallelism(config(), options().parallelism()),
      id_manager(config()),
      emitter(&config(), &options()),
      sync_flags(&config(), &config().interconnect(), &parallelism,
                 &id_manager),
      register_allocator(config()),
      scalar_memory_allocator(config(), scalar_rows.first, scalar_rows.second),
      memory_geometry(config()),
      vc_manager(std::make_unique<emit::VirtualChannelManager>(
          &config(), &options(), &parallelism, &emitter, &sync_flags,
          &id_manager)),
      spill_memory_layout(&config(), &options()),
      group_generator(&config(), &options(), &parallelism, &emitter,
                      &sync_flags, &id_manager),
      // No chip of ours has per-tile base registers.
      instruction_groups(&group_generator, /*base_registers=*/false),
      sub_generators(TraceSubGenerators(
          {{&codegen_config, &parallelism, &emitter, &sync_flags, &id_manager},
           &register_allocator,
           &scalar_memory_allocator,
           &memory_geometry,
           vc_manager.get(),
           &spill_memory_layout,
           &parameter_streams})) {}

TraceCodeContext::~TraceCodeContext() = default;

}  // namespace korvex::debug
