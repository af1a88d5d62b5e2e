/*
 * Encodes one small program twice, with and without instruction records, and checks that the chunk
 * bytes and debug locations match and that the counts of field offsets and transfer hints agree.
 */
#include "backend/program_encoding.h"

#include <vector>

#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "gtest/gtest.h"

namespace korvex::backend {
namespace {

// Builds six instructions: a program load, three empty scalar bundles, a halt that ends the
// program, and an execute.
std::vector<isa::InstructionProto> FramedBundles() {
  std::vector<isa::InstructionProto> program(1);
  program[0].mutable_load_program()->set_address(0);
  program[0].mutable_load_program()->set_length(0);
  for (int i = 0; i < 3; ++i) program.emplace_back().mutable_scalar_bundle();
  // The halt is filled in before the next emplace_back, which may move the vector's elements.
  isa::HaltProto& halt = *program.emplace_back().mutable_halt();
  halt.set_control_bit(false);
  halt.set_interrupt(false);
  halt.set_interrupt_code(0);
  halt.set_program_end(true);
  isa::ExecuteProto& execute = *program.emplace_back().mutable_execute();
  execute.set_address(0);
  execute.set_use_address(true);
  return program;
}

// Leaving the records out changes nothing else of the encoded program, and
// the debug locations still come when asked for.
TEST(ProgramEncodingTest, RecordsLeftOutOnlyLeaveTheRecordsEmpty) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.mutable_extension()->set_enabled(true);
  const std::vector<isa::InstructionProto> program = FramedBundles();

  absl::StatusOr<EncodedProgram> with =
      EncodeProgram(config, options, program, /*context=*/nullptr,
                    /*keep_debug_locations=*/true);
  absl::StatusOr<EncodedProgram> without = EncodeProgram(
      config, options, program, /*context=*/nullptr,
      /*keep_debug_locations=*/true, /*keep_instruction_records=*/false);
  // Both results must be OK before they are read, because access through a failed StatusOr aborts
  // the process.
  ASSERT_TRUE(with.ok()) << with.status();
  ASSERT_TRUE(without.ok()) << without.status();

  // Without records in the first result, the empty records of the second would prove nothing.
  EXPECT_GT(with->instruction_records.instructions_size(), 0);
  EXPECT_EQ(without->instruction_records.instructions_size(), 0);
  // Sizes are asserted first because the loop indexes both chunk vectors with one counter.
  ASSERT_EQ(with->chunks.size(), without->chunks.size());
  for (size_t c = 0; c < with->chunks.size(); ++c) {
    EXPECT_EQ(with->chunks[c].bytes, without->chunks[c].bytes);
    EXPECT_EQ(with->chunks[c].field_offsets.size(),
              without->chunks[c].field_offsets.size());
  }
  EXPECT_EQ(with->dma_hints.hints.size(), without->dma_hints.hints.size());
  ASSERT_EQ(with->debug_locations.size(), without->debug_locations.size());
  // Two empty lists would also have equal sizes, and the loop below would then compare nothing.
  EXPECT_FALSE(without->debug_locations.empty());
  for (size_t i = 0; i < with->debug_locations.size(); ++i) {
    // Protobuf messages have no equality operator, so their serialised bytes are compared.
    EXPECT_EQ(with->debug_locations[i].SerializeAsString(),
              without->debug_locations[i].SerializeAsString());
  }
}

}  // namespace
}  // namespace korvex::backend
