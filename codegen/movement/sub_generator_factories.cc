/*
 * Turns the chip configuration and compiler options into a wired set of sub-generators. Each
 * choice of variant is made once, in a factory, and callers then work through the common
 * interface. BuildSubGenerators calls the factories in dependency order and hands raw pointers of
 * finished generators to later ones, while the set owns them all. Tile-side generators share the
 * base services through MakeOverBase; the scalar-side ones take the instruction emitter and
 * register allocator directly. SubGeneratorVariants goes the other way and reads the choices back
 * from the built objects by their dynamic type.
 */
#include "codegen/movement/sub_generator_factories.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/narrow_to_narrow_code_generator.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/hib_code_generators.h"
#include "codegen/subgen/narrow_to_narrow_code_generator_v2.h"
#include "codegen/subgen/narrow_wide_code_generator_v2.h"
#include "codegen/subgen/unsigned_code_generators.h"
#include "isa/chip_config_value.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

// Goes through the null check because the factories read the configuration to pick a variant
// before any generator constructor runs.
const CodeGenerationConfig& Config(const GeneratorBaseArguments& base) {
  return *CheckNotNull(base.config, "config");
}

// A generator of type G over the base services.
template <typename G, typename... More>
std::unique_ptr<G> MakeOverBase(const GeneratorBaseArguments& base,
                                More&&... more) {
  const CodeGenerationConfig& config = Config(base);
  // The generator gets the addresses of the chip configuration and options held inside the
  // CodeGenerationConfig, so that object must stay in place for as long as the generator lives.
  // Extra arguments follow the id manager, in the order the variant's constructor takes them.
  return std::make_unique<G>(&config.config, &config.options, base.parallelism,
                             base.instruction_emitter, base.sync_flags,
                             base.id_manager, std::forward<More>(more)...);
}

// Whether a built generator is of the variant (fatal when none is built).
template <typename Variant, typename Interface>
bool Is(const std::unique_ptr<Interface>& generator) {
  // The null check has to come before the cast: dynamic_cast turns a null pointer into null, which
  // would read as "the other variant" instead of as a missing generator.
  return dynamic_cast<const Variant*>(
             CheckNotNull(generator.get(), "generator")) != nullptr;
}

void CheckScalarServices(const emit::InstructionEmitter* instruction_emitter,
                         emit::RegisterAllocator* register_allocator) {
  CheckNotNull(instruction_emitter, "instruction_emitter");
  CheckNotNull(register_allocator, "register_allocator");
}

}  // namespace

// The system view is made from the members config and options, not from the parameters, because it
// must not refer to the caller's objects. This relies on system being declared last, since members
// are initialized in declaration order.
CodeGenerationConfig::CodeGenerationConfig(
    const ChipConfig& chip_config, const CompilerOptions& compiler_options)
    : config(chip_config),
      options(compiler_options),
      system(emit::MakeSystemConfig(config, options)) {}

std::unique_ptr<emit::UnsignedCodeGenerator> MakeUnsignedCodeGenerator(
    const CodeGenerationConfig& config,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator) {
  CheckScalarServices(instruction_emitter, register_allocator);
  // The check above runs whichever variant is chosen, so a null service stops here on every chip.
  if (config.config.scalar_core().unsigned_generator_variant()) {
    return std::make_unique<NativeCarryUnsignedCodeGenerator>(
        instruction_emitter, register_allocator);
  }
  return std::make_unique<SignTestUnsignedCodeGenerator>(instruction_emitter,
                                                         register_allocator);
}

std::unique_ptr<IntegerMultiplyCodeGenerator> MakeIntegerMultiplyCodeGenerator(
    const CodeGenerationConfig& config,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator) {
  CheckScalarServices(instruction_emitter, register_allocator);
  // This choice reads its own option, separate from the unsigned one, so a chip can have one
  // native variant and not the other.
  if (config.config.scalar_core().aux_generator_variant()) {
    return std::make_unique<NativeIntegerMultiplyCodeGenerator>(
        instruction_emitter, register_allocator);
  }
  return std::make_unique<FloatIntegerMultiplyCodeGenerator>(
      instruction_emitter, register_allocator);
}

std::unique_ptr<emit::HibCodeGenerator> MakeHibCodeGenerator(
    const CodeGenerationConfig& config, const CompilerOptions& compiler_options,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator,
    emit::UnsignedCodeGenerator* unsigned_code_generator,
    emit::LoadStoreCodeGenerator* load_store_code_generator,
    emit::ScalarMemoryAllocator* scalar_memory_allocator) {
  const ChipConfig& chip = config.config;
  const ChipFeatureConfig& features = chip.features();
  // What counts is whether the field is set, not its value, so an explicit 0 is used as 0. The two
  // limits fall back separately: with only the general limit set to 4096, general transfers get
  // 4096 and parameter transfers get ChipConfigValue.
  const int64_t general_limit = features.has_max_dma_transfer_bytes()
                                    ? features.max_dma_transfer_bytes()
                                    : isa::ChipConfigValue(chip);
  const int64_t parameter_limit = features.has_max_output_dma_transfer_bytes()
                                      ? features.max_output_dma_transfer_bytes()
                                      : isa::ChipConfigValue(chip);
  // The mode comes from the compiler_options argument, not from config.options, so a direct caller
  // can choose a mode that differs from the configuration's. BuildSubGenerators passes the
  // configuration's own options.
  if (compiler_options.hib_mode() != HIB_MODE_0) {
    return std::make_unique<ScalarMemoryAddressHibCodeGenerator>(
        chip, general_limit, parameter_limit, instruction_emitter,
        register_allocator, unsigned_code_generator, load_store_code_generator,
        scalar_memory_allocator);
  }
  // This variant takes neither the load-store generator nor the scalar memory allocator; those two
  // arguments serve only the scalar-memory variant.
  return std::make_unique<ImmediateAddressHibCodeGenerator>(
      chip, general_limit, parameter_limit, instruction_emitter,
      register_allocator, unsigned_code_generator);
}

std::unique_ptr<emit::ScalarCoreCodeGenerator> MakeScalarCoreCodeGenerator(
    const CodeGenerationConfig& config,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator, tiles::SyncFlags* sync_flags) {
  return std::make_unique<emit::ScalarCoreCodeGenerator>(
      config.config, instruction_emitter, register_allocator, sync_flags);
}

std::unique_ptr<emit::TileCodeGenerator> MakeTileCodeGenerator(
    const GeneratorBaseArguments& base) {
  return MakeOverBase<emit::TileCodeGenerator>(base);
}

std::unique_ptr<NarrowWideCodeGenerator> MakeNarrowWideCodeGenerator(
    const GeneratorBaseArguments& base) {
  // A parallelism of 1 gives the first variant, 2 or more the second.
  if (Config(base).config.tile_config().narrow_wide_parallelism() >= 2) {
    return MakeOverBase<NarrowWideCodeGeneratorV2>(base);
  }
  return MakeOverBase<NarrowWideCodeGeneratorV1>(base);
}

std::unique_ptr<MeshCodeGenerator> MakeMeshCodeGenerator(
    const GeneratorBaseArguments& base) {
  if (Config(base).config.tile_config().tile_mesh()) {
    return MakeOverBase<MeshCodeGeneratorV2>(base);
  }
  return MakeOverBase<MeshCodeGeneratorV1>(base);
}

std::unique_ptr<NarrowToNarrowCodeGeneratorInterface>
MakeNarrowToNarrowCodeGenerator(
    const GeneratorBaseArguments& base,
    emit::CodeGenerator* tile_code_generator,
    MeshCodeGenerator* mesh_code_generator,
    NarrowWideCodeGenerator* narrow_wide_code_generator) {
  // The second variant works from the base services alone and ignores the three generator
  // arguments. The first one below borrows them, so they must outlive it.
  if (Config(base).config.tile_config().narrow_to_narrow_variant()) {
    return MakeOverBase<NarrowToNarrowCodeGeneratorV2>(base);
  }
  return MakeOverBase<NarrowToNarrowCodeGenerator>(base, tile_code_generator,
                                                   mesh_code_generator,
                                                   narrow_wide_code_generator);
}

std::unique_ptr<emit::TensorMovementCodeGenerator>
MakeTensorMovementCodeGenerator(
    const GeneratorBaseArguments& base, const emit::SpillMemoryLayout& spill,
    emit::ParameterStreamInfo* parameter_stream_info,
    emit::HibCodeGenerator* hib_code_generator,
    emit::ScalarCoreCodeGenerator* scalar_core_code_generator,
    emit::UnsignedCodeGenerator* unsigned_code_generator,
    NarrowWideCodeGenerator* narrow_wide_code_generator,
    NarrowToNarrowCodeGeneratorInterface* narrow_to_narrow_code_generator,
    const tiles::MemoryGeometry* memory_buffer_converter,
    emit::VirtualChannelManager* vc_manager) {
  // The two constructors take their arguments in different orders: the mesh variant has the
  // channel manager right after the stream info, and the narrow-to-narrow generator before the
  // narrow-wide one. The first-generation variant receives neither the channel manager nor the
  // narrow-to-narrow generator.
  if (Config(base).config.interconnect().mesh_enabled()) {
    return MakeOverBase<MeshTensorMovementCodeGenerator>(
        base, spill, parameter_stream_info, vc_manager, hib_code_generator,
        scalar_core_code_generator, unsigned_code_generator,
        narrow_to_narrow_code_generator, narrow_wide_code_generator,
        memory_buffer_converter);
  }
  return MakeOverBase<TensorMovementCodeGeneratorV1>(
      base, spill, parameter_stream_info, hib_code_generator,
      scalar_core_code_generator, unsigned_code_generator,
      narrow_wide_code_generator, memory_buffer_converter);
}

// The special members are defaulted here because the header only declares
// TensorMovementCodeGenerator, and destroying a unique_ptr to it needs the complete type, which
// this file's includes provide.
SubGenerators::SubGenerators() = default;
SubGenerators::SubGenerators(SubGenerators&&) = default;
SubGenerators& SubGenerators::operator=(SubGenerators&&) = default;
SubGenerators::~SubGenerators() = default;

// The order of the steps is a dependency order. The HIB generator needs the unsigned and
// load-store ones, the narrow-to-narrow generator needs the tile, mesh and narrow-wide ones, and
// the tensor-movement generator comes last because it borrows from both groups. Moving a step
// ahead of one it uses would hand over a null pointer from a member not yet filled.
SubGenerators BuildSubGenerators(const SubGeneratorServices& services) {
  const GeneratorBaseArguments& base = services.base;
  const CodeGenerationConfig& config = Config(base);
  SubGenerators set;
  set.unsigned_code_generator = MakeUnsignedCodeGenerator(
      config, base.instruction_emitter, services.register_allocator);
  set.integer_multiply_code_generator = MakeIntegerMultiplyCodeGenerator(
      config, base.instruction_emitter, services.register_allocator);
  // The load-store factory belongs to emit, so its two services are checked here, as the factories
  // above do for themselves.
  CheckScalarServices(base.instruction_emitter, services.register_allocator);
  set.load_store_code_generator = emit::MakeLoadStoreCodeGenerator(
      config.config, base.instruction_emitter, services.register_allocator);
  set.hib_code_generator = MakeHibCodeGenerator(
      config, config.options, base.instruction_emitter,
      services.register_allocator, set.unsigned_code_generator.get(),
      set.load_store_code_generator.get(), services.scalar_memory_allocator);
  set.scalar_core_code_generator =
      MakeScalarCoreCodeGenerator(config, base.instruction_emitter,
                                  services.register_allocator, base.sync_flags);
  set.tile_code_generator = MakeTileCodeGenerator(base);
  set.narrow_wide_code_generator = MakeNarrowWideCodeGenerator(base);
  set.mesh_code_generator = MakeMeshCodeGenerator(base);
  set.narrow_to_narrow_code_generator = MakeNarrowToNarrowCodeGenerator(
      base, set.tile_code_generator.get(), set.mesh_code_generator.get(),
      set.narrow_wide_code_generator.get());
  // The spill layout is passed by reference, so its pointer must be checked before it is
  // dereferenced. The channel manager is passed on as it is and may be null when the interconnect
  // is not a mesh.
  set.tensor_movement_code_generator = MakeTensorMovementCodeGenerator(
      base, *CheckNotNull(services.spill, "spill"),
      services.parameter_stream_info, set.hib_code_generator.get(),
      set.scalar_core_code_generator.get(), set.unsigned_code_generator.get(),
      set.narrow_wide_code_generator.get(),
      set.narrow_to_narrow_code_generator.get(), services.memory_geometry,
      services.vc_manager);
  // Returning or moving the set keeps the borrowed pointers valid, since a moved unique_ptr hands
  // over the same heap object.
  return set;
}

// Expects a fully built set: a tested member that is null, as in a default-constructed or
// moved-from set, is fatal in Is.
std::vector<std::string> SubGeneratorVariants(const SubGenerators& set) {
  // The second name is reported whenever the test for the first fails, so a third variant added to
  // a factory would appear under the wrong name until its pick is extended.
  const auto pick = [](bool first, const char* name, const char* other) {
    return std::string(first ? name : other);
  };
  // The entries must stay in member order. The load-store, scalar-core and tile entries are fixed
  // names, written without looking at their members.
  return {
      pick(Is<NativeCarryUnsignedCodeGenerator>(set.unsigned_code_generator),
           "NativeCarryUnsignedCodeGenerator", "SignTestUnsignedCodeGenerator"),
      pick(Is<NativeIntegerMultiplyCodeGenerator>(
               set.integer_multiply_code_generator),
           "NativeIntegerMultiplyCodeGenerator",
           "FloatIntegerMultiplyCodeGenerator"),
      "LoadStoreCodeGenerator",
      pick(Is<ScalarMemoryAddressHibCodeGenerator>(set.hib_code_generator),
           "ScalarMemoryAddressHibCodeGenerator",
           "ImmediateAddressHibCodeGenerator"),
      "ScalarCoreCodeGenerator",
      "TileCodeGenerator",
      pick(Is<NarrowWideCodeGeneratorV2>(set.narrow_wide_code_generator),
           "NarrowWideCodeGeneratorV2", "NarrowWideCodeGeneratorV1"),
      pick(Is<MeshCodeGeneratorV2>(set.mesh_code_generator),
           "MeshCodeGeneratorV2", "MeshCodeGeneratorV1"),
      pick(Is<NarrowToNarrowCodeGeneratorV2>(
               set.narrow_to_narrow_code_generator),
           "NarrowToNarrowCodeGeneratorV2", "NarrowToNarrowCodeGenerator"),
      pick(Is<MeshTensorMovementCodeGenerator>(
               set.tensor_movement_code_generator),
           "MeshTensorMovementCodeGenerator", "TensorMovementCodeGeneratorV1"),
  };
}

}  // namespace korvex::codegen
