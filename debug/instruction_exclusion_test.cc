#include "debug/instruction_exclusion.h"

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "debug/debug_event_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_factory.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/instructions.h"
#include "support/file_io.h"

namespace korvex::debug {
namespace {

using ::korvex::isa::InstructionProto;
using ::korvex::isa::testing::AluInstruction;
using ::korvex::isa::testing::DescriptorWordStore;
using ::korvex::isa::testing::FirstGenerationChip;
using ::korvex::isa::testing::LoadInstruction;
using ::testing::ElementsAre;

std::vector<uint8_t> ChunkOf(const std::vector<InstructionProto>& program) {
  isa::InstructionEncoder encoder(FirstGenerationChip());
  for (const InstructionProto& instruction : program) {
    EXPECT_TRUE(encoder.EncodeAndPad(instruction).ok());
  }
  return encoder.TakeBytes();
}

InstructionProto Framing(int32_t opcode) {
  return *isa::InstructionFactory(FirstGenerationChip()).Create(opcode);
}

// A host address of two rows at scalar-memory row 10.
std::vector<TensorDescription> Input() {
  TensorDescription input;
  input.buffer = model::RowMemoryBuffer(4, 2);
  input.buffer.byte_address = 40;
  input.name = "input";
  input.kind = 2;
  return {input};
}

ExclusionRecord Alu(int32_t position, isa::AluOpcode opcode,
                    int32_t destination, bool class_a = false) {
  return {position, kExcludedAluOperation,
          PackBytes4(2, opcode, destination, class_a ? 1 : 0)};
}
ExclusionRecord Store(int32_t position, int32_t address) {
  return {position, kExcludedStore, PackBytes4(1, 5, address, 3)};
}

// Both rows of the address loaded and added, compared into a predicate,
// stored into descriptor words 0 and 1; register 9 is unrelated.
std::vector<InstructionProto> AddressProgram() {
  return {Framing(62),
          LoadInstruction(1, isa::LOAD_ABSOLUTE, 10),                    // 0
          LoadInstruction(2, isa::LOAD_ABSOLUTE, 11),                    // 1
          AluInstruction(isa::ALU_ADD, 3, 1, 2),                         // 2
          AluInstruction(isa::ALU_ADD, 9, 9, 1, true),                   // 3
          AluInstruction(isa::ALU_LESS, 4, 3, 64, true),                 // 4
          DescriptorWordStore(0, 3),                                     // 5
          AluInstruction(isa::ALU_SHIFT_RIGHT_LOGICAL, 4, 3, 16, true),  // 6
          DescriptorWordStore(1, 4),                                     // 7
          AluInstruction(isa::ALU_ADD, 5, 3, 1, true),                   // 8
          Framing(63)};
}

TEST(InstructionExclusionTest, FollowsLoadsToAluOperationsAndStores) {
  const std::vector<uint8_t> bytes = ChunkOf(AddressProgram());
  const std::vector<InstructionChunk> chunks = {bytes};
  // Wave by wave: the add reached from both loads is recorded once; then
  // every reader of its sum, the store ending its chain; the shifted word
  // is stored last.
  EXPECT_THAT(
      CollectExcludedInstructions(FirstGenerationChip(), chunks, Input()),
      ElementsAre(Alu(2, isa::ALU_ADD, 3), Alu(4, isa::ALU_LESS, 4, true),
                  Store(5, 0), Alu(6, isa::ALU_SHIFT_RIGHT_LOGICAL, 4),
                  Alu(8, isa::ALU_ADD, 5), Store(7, 1)));
  // Without descriptions nothing starts a chain.
  EXPECT_THAT(CollectExcludedInstructions(FirstGenerationChip(), chunks, {}),
              ::testing::IsEmpty());
}

// A bundle that stores a descriptor word ends its chain even when its ALU
// slot writes a register that a later instruction reads.
TEST(InstructionExclusionTest, AStoreBundleEndsItsChain) {
  InstructionProto both = AluInstruction(isa::ALU_ADD, 6, 1, 1, true);
  *both.mutable_scalar_bundle()->mutable_store() =
      DescriptorWordStore(0, 1).scalar_bundle().store();
  const std::vector<uint8_t> bytes =
      ChunkOf({Framing(62), LoadInstruction(1, isa::LOAD_ABSOLUTE, 10), both,
               AluInstruction(isa::ALU_ADD, 7, 6, 1, true), Framing(63)});
  const std::vector<InstructionChunk> chunks = {bytes};
  EXPECT_THAT(
      CollectExcludedInstructions(FirstGenerationChip(), chunks, Input()),
      ElementsAre(Alu(1, isa::ALU_ADD, 6), Store(1, 0)));
}

TEST(InstructionExclusionTest, WritesSortedEventsAndTheirTwins) {
  const std::string path = ::testing::TempDir() + "/x-exclude_logfile.txt";
  ASSERT_TRUE(WriteWholeFile(path, "old\n").ok());
  const std::vector<uint8_t> first = ChunkOf(AddressProgram());
  const std::vector<uint8_t> second =
      ChunkOf({Framing(62), LoadInstruction(1, isa::LOAD_ABSOLUTE, 10),
               AluInstruction(isa::ALU_SUBTRACT, 2, 1, 1, true), Framing(63)});
  const std::vector<InstructionChunk> chunks = {first, second};
  const auto line = [](const ExclusionRecord& record) {
    // The embedded chip logs component 1 of the source, the tile count.
    return absl::StrFormat(
        "EVENT:: 0x00000000,0x00000010,0x%08x,0x%08x,0x%08x,0x00000000\n",
        record.position, record.code, record.value);
  };
  // Position 1 of the second chunk sorts between positions 0 and 2.
  const std::vector<ExclusionRecord> sorted = {
      Alu(1, isa::ALU_SUBTRACT, 2),
      Alu(2, isa::ALU_ADD, 3),
      Alu(4, isa::ALU_LESS, 4, true),
      Store(5, 0),
      Alu(6, isa::ALU_SHIFT_RIGHT_LOGICAL, 4),
      Store(7, 1),
      Alu(8, isa::ALU_ADD, 5)};
  std::string once;
  std::string twice;
  for (const ExclusionRecord& record : sorted) {
    once += line(record);
    twice += line(record) + line(record);
  }
  // Tag 0 truncates the file.
  ExcludeInstructions(path, FirstGenerationChip(), false, 0, chunks, Input());
  EXPECT_EQ(ReadWholeFile(path).value(), once);
  // A negative tag truncates too, and counts as 0 in the source id.
  ExcludeInstructions(path, FirstGenerationChip(), false, -3, chunks, Input());
  EXPECT_EQ(ReadWholeFile(path).value(), once);
  // A positive tag appends; the caching executable doubles every record.
  ExcludeInstructions(path, FirstGenerationChip(), true, 2, chunks, Input());
  EXPECT_EQ(ReadWholeFile(path).value(), once + twice);
}

}  // namespace
}  // namespace korvex::debug
