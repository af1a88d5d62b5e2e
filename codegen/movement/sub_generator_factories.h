#ifndef KORVEX_CODEGEN_MOVEMENT_SUB_GENERATOR_FACTORIES_H_
#define KORVEX_CODEGEN_MOVEMENT_SUB_GENERATOR_FACTORIES_H_

// A model's code generation works through ten sub-generators, each in the
// variant its chip needs: one factory per sub-generator reads the chip
// configuration (the HIB generator's, the compiler options) and builds the
// variant. The embedded first-generation chip with the command line's
// options gets the first-generation variant of each. BuildSubGenerators
// builds the whole set in its fixed order, later generators borrowing the
// earlier ones.
//
// Every pointer argument is borrowed and must outlive what is built; a null
// one is fatal ("'<name>' Must be non-null"); the channel manager is
// required only by the mesh tensor-movement generator.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/subgen/integer_multiply_code_generator.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "emit/code_generator.h"
#include "emit/hib_code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/load_store_code_generator.h"
#include "emit/parameter_stream_info.h"
#include "emit/register_allocator.h"
#include "emit/scalar_core_code_generator.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/spill_memory_layout.h"
#include "emit/system_config.h"
#include "emit/unsigned_code_generator.h"
#include "isa/id_manager.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"

// Declared only, to keep this header light; whoever builds the set over a
// channel manager includes its header.
namespace korvex::emit {
class TensorMovementCodeGenerator;
class VirtualChannelManager;
}  // namespace korvex::emit

namespace korvex::codegen {

// The configuration every factory and generator of a model reads: copies
// of the chip configuration and the compiler options, and the system view
// over them (compiler option 107 when positive, else the tile's narrow
// memory). It points into itself, so it is neither copied nor moved.
struct CodeGenerationConfig {
  CodeGenerationConfig(const ChipConfig& chip_config,
                       const CompilerOptions& compiler_options);
  CodeGenerationConfig(const CodeGenerationConfig&) = delete;
  CodeGenerationConfig& operator=(const CodeGenerationConfig&) = delete;

  const ChipConfig config;
  const CompilerOptions options;
  const emit::SystemConfig system;
};

// The services of every tile-side generator (the code-generator base).
struct GeneratorBaseArguments {
  const CodeGenerationConfig* config = nullptr;
  const Parallelism* parallelism = nullptr;
  const emit::InstructionEmitter* instruction_emitter = nullptr;
  tiles::SyncFlags* sync_flags = nullptr;
  const isa::IdManager* id_manager = nullptr;
};

// Native carry when the scalar core compares unsigned (scalar-core option
// 120), else sign tests.
std::unique_ptr<emit::UnsignedCodeGenerator> MakeUnsignedCodeGenerator(
    const CodeGenerationConfig& config,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator);
// Native when the scalar core multiplies integers (scalar-core option 121),
// else through floats.
std::unique_ptr<IntegerMultiplyCodeGenerator> MakeIntegerMultiplyCodeGenerator(
    const CodeGenerationConfig& config,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator);
// Host addresses from scalar memory when the compiler options' HIB mode is
// not 0 (`compiler_options`, which the set takes from the configuration),
// else as patched immediates. DMAs stay below the chip's transfer limits:
// feature 3 (feature 5 for parameters) when set, else ChipConfigValue.
std::unique_ptr<emit::HibCodeGenerator> MakeHibCodeGenerator(
    const CodeGenerationConfig& config, const CompilerOptions& compiler_options,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator,
    emit::UnsignedCodeGenerator* unsigned_code_generator,
    emit::LoadStoreCodeGenerator* load_store_code_generator,
    emit::ScalarMemoryAllocator* scalar_memory_allocator);
std::unique_ptr<emit::ScalarCoreCodeGenerator> MakeScalarCoreCodeGenerator(
    const CodeGenerationConfig& config,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator, tiles::SyncFlags* sync_flags);
std::unique_ptr<emit::TileCodeGenerator> MakeTileCodeGenerator(
    const GeneratorBaseArguments& base);
// The first variant unless the tile's narrow-wide parallelism (tile option
// 129) is 2 or more; the second steps by tile option 22 over 20 rows
// normally (which must divide, fatal otherwise) and by option 129 rows in
// high-bandwidth mode.
std::unique_ptr<NarrowWideCodeGenerator> MakeNarrowWideCodeGenerator(
    const GeneratorBaseArguments& base);
// Hardware forwarding through the tiles between when the tiles form a mesh
// (tile option 115), else relays.
std::unique_ptr<MeshCodeGenerator> MakeMeshCodeGenerator(
    const GeneratorBaseArguments& base);
// The compute-based copies unless the tiles have a narrow-to-narrow DMA
// (tile option 116).
std::unique_ptr<NarrowToNarrowCodeGeneratorInterface>
MakeNarrowToNarrowCodeGenerator(
    const GeneratorBaseArguments& base,
    emit::CodeGenerator* tile_code_generator,
    MeshCodeGenerator* mesh_code_generator,
    NarrowWideCodeGenerator* narrow_wide_code_generator);
// The first generation's movements unless the chip's interconnect is a mesh
// (interconnect option 70). The narrow-to-narrow generator and the channel
// manager serve the mesh variant only.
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
    emit::VirtualChannelManager* vc_manager);

// What the set is built over, besides the base services.
struct SubGeneratorServices {
  GeneratorBaseArguments base;
  emit::RegisterAllocator* register_allocator = nullptr;
  emit::ScalarMemoryAllocator* scalar_memory_allocator = nullptr;
  const tiles::MemoryGeometry* memory_geometry = nullptr;
  emit::VirtualChannelManager* vc_manager = nullptr;
  const emit::SpillMemoryLayout* spill = nullptr;
  emit::ParameterStreamInfo* parameter_stream_info = nullptr;
};

// A model's sub-generators in the order they are built. Later ones point
// at earlier ones, which the members' reverse order of destruction
// respects; all of them must go before the services they point at.
struct SubGenerators {
  SubGenerators();
  SubGenerators(SubGenerators&&);
  SubGenerators& operator=(SubGenerators&&);
  ~SubGenerators();

  std::unique_ptr<emit::UnsignedCodeGenerator> unsigned_code_generator;
  std::unique_ptr<IntegerMultiplyCodeGenerator> integer_multiply_code_generator;
  std::unique_ptr<emit::LoadStoreCodeGenerator> load_store_code_generator;
  std::unique_ptr<emit::HibCodeGenerator> hib_code_generator;
  std::unique_ptr<emit::ScalarCoreCodeGenerator> scalar_core_code_generator;
  std::unique_ptr<emit::TileCodeGenerator> tile_code_generator;
  std::unique_ptr<NarrowWideCodeGenerator> narrow_wide_code_generator;
  std::unique_ptr<MeshCodeGenerator> mesh_code_generator;
  std::unique_ptr<NarrowToNarrowCodeGeneratorInterface>
      narrow_to_narrow_code_generator;
  std::unique_ptr<emit::TensorMovementCodeGenerator>
      tensor_movement_code_generator;
};

// The ten factories in order, each given the generators built before it.
SubGenerators BuildSubGenerators(const SubGeneratorServices& services);

// The variant of each member, in member order; the only variant built yet
// of the tensor-movement generator needs no test.
std::vector<std::string> SubGeneratorVariants(const SubGenerators& set);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_SUB_GENERATOR_FACTORIES_H_
