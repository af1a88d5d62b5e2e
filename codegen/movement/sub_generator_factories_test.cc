/*
 * Builds sub-generators from a model's services and checks which variant each position gets, which
 * DMA limits the hib generator carries and which absent service a fatal check names. ModelServices
 * owns the framework objects and hands out pointers to them; BuildSubGenerators or a single Make
 * function consumes those pointers, and SubGeneratorVariants turns a built set into a list of
 * names whose order the tests rely on. Chip and option edits have to come before the model is
 * constructed, because its members are built from them. The death tests run the failing call in a
 * child process and match what it prints.
 */
#include "codegen/movement/sub_generator_factories.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/testing/variant_chips.h"
#include "config/default_compiler_options.h"
#include "emit/virtual_channel_manager.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/chip_config_value.h"
#include "isa/testing/first_generation.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// A model's framework objects over a chip and options, as model code
// generation builds them before the factories run.
struct ModelServices {
  // Most members receive pointers or references into `config` and into one another, so a model has
  // to stay where it was constructed for as long as anything built from it is in use.
  ModelServices(const ChipConfig& chip, const CompilerOptions& options)
      : config(chip, options),
        parallelism(config.config, config.options.parallelism()),
        ids(config.config),
        emitter(&config.config, &config.options),
        sync_flags(&config.config, &config.config.interconnect(), &parallelism,
                   &ids),
        registers(config.config),
        scalar_memory(config.config),
        geometry(config.config),
        spill(&config.config, &config.options),
        channels(&config.config, &config.options, &parallelism, &emitter,
                 &sync_flags, &ids) {}

  // Returns a new bundle on each call, so a test can null one of its pointers without disturbing
  // the model.
  GeneratorBaseArguments Base() {
    return {&config, &parallelism, &emitter, &sync_flags, &ids};
  }
  // The bundle holds addresses of this object's members and owns none of them. A test changes one
  // service by overwriting a field of the returned value.
  SubGeneratorServices Services() {
    SubGeneratorServices services;
    services.base = Base();
    services.register_allocator = &registers;
    services.scalar_memory_allocator = &scalar_memory;
    services.memory_geometry = &geometry;
    services.spill = &spill;
    services.parameter_stream_info = &streams;
    services.vc_manager = &channels;
    return services;
  }

  // Declared first because members are initialised in declaration order and the ones below read
  // `config.config` and `config.options` in their initialisers.
  CodeGenerationConfig config;
  Parallelism parallelism;
  isa::IdManager ids;
  emit::InstructionEmitter emitter;
  tiles::SyncFlags sync_flags;
  emit::RegisterAllocator registers;
  emit::ScalarMemoryAllocator scalar_memory;
  tiles::MemoryGeometry geometry;
  emit::SpillMemoryLayout spill;
  emit::ParameterStreamInfo streams;
  // Takes the addresses of the emitter, the sync flags and the ids, and so stays below them.
  emit::VirtualChannelManager channels;
};

const ChipConfig& Chip() { return isa::testing::FirstGenerationChip(); }

// The list is compared in full and in order. Its positions, 0 for the unsigned generator up to 9
// for tensor movement, are the `member` numbers of the next test.
TEST(SubGeneratorFactoriesTest, TheFirstGenerationChipGetsTheFirstVariants) {
  ModelServices model(Chip(), DefaultCompilerOptionsForChip(Chip()));
  const SubGenerators set = BuildSubGenerators(model.Services());
  EXPECT_THAT(
      SubGeneratorVariants(set),
      ElementsAre("SignTestUnsignedCodeGenerator",
                  "FloatIntegerMultiplyCodeGenerator", "LoadStoreCodeGenerator",
                  "ImmediateAddressHibCodeGenerator", "ScalarCoreCodeGenerator",
                  "TileCodeGenerator", "NarrowWideCodeGeneratorV1",
                  "MeshCodeGeneratorV1", "NarrowToNarrowCodeGenerator",
                  "TensorMovementCodeGeneratorV1"));
  // Checks the object's real type as well as its reported name; a pointer dynamic_cast yields null
  // on a mismatch.
  EXPECT_NE(dynamic_cast<const TensorMovementCodeGeneratorV1*>(
                set.tensor_movement_code_generator.get()),
            nullptr);
  // The embedded chip's own DMA limits.
  EXPECT_EQ(set.hib_code_generator->general_limit(), 32505856);
  // The two limits differ (31 MiB and 16 MiB), so swapping them would fail here.
  EXPECT_EQ(set.hib_code_generator->kind3_limit(), 16777216);
}

// Each selection field flipped on its own, and a configuration without the
// tile message, which reads its defaults.
TEST(SubGeneratorFactoriesTest, SelectionsByConfiguration) {
  // `member` is a position in the SubGeneratorVariants list, `variant` the name expected there,
  // and `what` only labels a failure.
  struct Case {
    const char* what;
    std::function<void(ChipConfig&, CompilerOptions&)> edit;
    int member;
    std::string variant;
  };
  const Case cases[] = {
      {"native arithmetic",
       [](ChipConfig& chip, CompilerOptions&) {
         // Replaces the whole chip instead of one field. This changes two positions, hence two
         // cases with the same edit.
         chip = testing::NativeArithmeticChip();
       },
       0, "NativeCarryUnsignedCodeGenerator"},
      {"native arithmetic",
       [](ChipConfig& chip, CompilerOptions&) {
         chip = testing::NativeArithmeticChip();
       },
       1, "NativeIntegerMultiplyCodeGenerator"},
      {"hib mode 1",
       [](ChipConfig&, CompilerOptions& options) {
         // The one case that is selected by a compiler option; the others edit the chip.
         options.set_hib_mode(HIB_MODE_1);
       },
       3, "ScalarMemoryAddressHibCodeGenerator"},
      {"tile mesh",
       [](ChipConfig& chip, CompilerOptions&) {
         chip.mutable_tile_config()->set_tile_mesh(true);
       },
       7, "MeshCodeGeneratorV2"},
      {"no tile message",
       [](ChipConfig& chip, CompilerOptions&) { chip.clear_tile_config(); }, 6,
       "NarrowWideCodeGeneratorV1"},
      {"high-bandwidth narrow path",
       [](ChipConfig& chip, CompilerOptions&) {
         chip.mutable_tile_config()->set_narrow_wide_parallelism(2);
       },
       6, "NarrowWideCodeGeneratorV2"},
      {"narrow-to-narrow DMA",
       [](ChipConfig& chip, CompilerOptions&) {
         chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
       },
       8, "NarrowToNarrowCodeGeneratorV2"},
      {"virtual channels",
       [](ChipConfig& chip, CompilerOptions&) {
         chip.mutable_interconnect()->set_mesh_enabled(true);
       },
       9, "MeshTensorMovementCodeGenerator"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one edit from reaching the next. The default options are derived
    // before the edit, so they are those of the unedited chip.
    ChipConfig chip = Chip();
    CompilerOptions options = DefaultCompilerOptionsForChip(chip);
    c.edit(chip, options);
    ModelServices model(chip, options);
    const SubGenerators set = BuildSubGenerators(model.Services());
    // Looks at the one position the case names; a change elsewhere in the list goes unnoticed.
    EXPECT_EQ(SubGeneratorVariants(set)[c.member], c.variant) << c.what;
  }
}

// Feature 3 bounds every DMA but the parameters'; without feature 5 those
// take the chip's computed limit.
TEST(SubGeneratorFactoriesTest, TransferLimitsWithoutTheParameterOne) {
  ChipConfig chip = Chip();
  chip.mutable_features()->clear_max_output_dma_transfer_bytes();
  chip.mutable_features()->set_max_dma_transfer_bytes(4096);
  ModelServices model(chip, CompilerOptions());
  const SubGenerators set = BuildSubGenerators(model.Services());
  EXPECT_EQ(set.hib_code_generator->general_limit(), 4096);
  // The expected value is computed from the same edited chip, so 4096 must not show up here unless
  // the chip's own computation gives it.
  EXPECT_EQ(set.hib_code_generator->kind3_limit(), isa::ChipConfigValue(chip));
}

// Prints the message of the fatal check that ends a death test, on the line
// after the one the check itself prints.
void PrintFatalMessages() {
  // Writes no newline after the message, which lets the pattern below end in `$` directly behind
  // it.
  SetFatalObserver(
      [](const char* message) { std::fprintf(stderr, "fatal: %s", message); });
}

TEST(SubGeneratorFactoriesDeathTest, RequiredServicesAreNamed) {
  PrintFatalMessages();
  ModelServices model(Chip(), CompilerOptions());
  CompilerOptions scalar_memory_addresses;
  scalar_memory_addresses.set_hib_mode(HIB_MODE_1);
  // A real generator, needed so that the load-store case gets past the unsigned generator's check
  // and reaches its own.
  std::unique_ptr<emit::UnsignedCodeGenerator> add =
      MakeUnsignedCodeGenerator(model.config, &model.emitter, &model.registers);
  struct Case {
    std::function<void()> make;
    const char* name;
  };
  const Case cases[] = {
      {[&] {
         MakeUnsignedCodeGenerator(model.config, nullptr, &model.registers);
       },
       "instruction_emitter"},
      {[&] {
         MakeIntegerMultiplyCodeGenerator(model.config, &model.emitter,
                                          nullptr);
       },
       "register_allocator"},
      {[&] {
         // Three services are null, but the process ends at the first failed check, so the
         // unsigned generator is the one named.
         MakeHibCodeGenerator(model.config, model.config.options,
                              &model.emitter, &model.registers, nullptr,
                              nullptr, nullptr);
       },
       "unsigned_code_generator"},
      {[&] {
         MakeHibCodeGenerator(model.config, scalar_memory_addresses,
                              &model.emitter, &model.registers, add.get(),
                              nullptr, &model.scalar_memory);
       },
       "load_store_code_generator"},
      {[&] {
         // Nulls the pointer in a local copy; the model keeps its config for the remaining cases.
         GeneratorBaseArguments base = model.Base();
         base.config = nullptr;
         MakeMeshCodeGenerator(base);
       },
       "config"},
      {[&] {
         MakeNarrowToNarrowCodeGenerator(model.Base(), nullptr, nullptr,
                                         nullptr);
       },
       "tile_code_generator"},
  };
  for (const Case& c : cases) {
    // Each call dies in a child process, so the loop carries on with the next case. The leading
    // newline in the pattern ties the match to the observer's line, which follows the check's own.
    EXPECT_EXIT(c.make(), ExitedWithCode(1),
                std::string("\nfatal: '") + c.name + "' Must be non-null$");
  }
  // The observer is shared by the process and would otherwise stay installed for later tests.
  SetFatalObserver(nullptr);
}

// Until it is built, the mesh movement generator ends a compile that
// selects it.
TEST(SubGeneratorFactoriesDeathTest, MeshMovementsNeedTheChannelManager) {
  // Enabling the mesh selects the mesh movement variant, the one expected to ask for the channel
  // manager. No observer is installed here, so the pattern is not anchored to a line.
  ChipConfig chip = Chip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  EXPECT_EXIT(
      {
        ModelServices model(chip, CompilerOptions());
        SubGeneratorServices services = model.Services();
        services.vc_manager = nullptr;
        BuildSubGenerators(services);
      },
      ExitedWithCode(1), "'vc_manager' Must be non-null");
}

}  // namespace
}  // namespace korvex::codegen
