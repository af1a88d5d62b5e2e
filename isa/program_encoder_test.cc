#include "isa/program_encoder.h"

#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_factory.h"
#include "isa/testing/first_generation.h"

namespace korvex::isa {
namespace {

using ::korvex::isa::testing::FirstGenerationFormat;
using ::korvex::isa::testing::ReadBits;
using ::testing::HasSubstr;

constexpr int kSlot = 128;

InstructionProto Bundle() {
  InstructionProto bundle;
  bundle.mutable_scalar_bundle();
  return bundle;
}

InstructionProto Halt() {
  InstructionProto halt;
  halt.mutable_halt()->set_control_bit(false);
  halt.mutable_halt()->set_interrupt(false);
  halt.mutable_halt()->set_interrupt_code(0);
  halt.mutable_halt()->set_program_end(true);
  return halt;
}

InstructionProto Loop(int32_t body) {
  InstructionProto loop;
  loop.set_name("loop");
  loop.mutable_loop()->set_iterations(2);
  loop.mutable_loop()->set_body_length(body);
  return loop;
}

InstructionProto Jump(int32_t target, bool relative) {
  InstructionProto jump;
  jump.set_name("jump");
  jump.mutable_jump()->set_mode(JUMP_MODE_0);
  jump.mutable_jump()->set_target(target);
  jump.mutable_jump()->set_relative(relative);
  jump.mutable_jump()->set_extra_flag(false);
  return jump;
}

// A framed program: load-program placeholder, `body`, execute placeholder.
// The encoder borrows what it encodes, so tests keep the program alive.
std::vector<InstructionProto> Framed(std::vector<InstructionProto> body) {
  std::vector<InstructionProto> program;
  InstructionProto load;
  load.mutable_load_program()->set_address(0);
  load.mutable_load_program()->set_length(0);
  program.push_back(load);
  for (InstructionProto& instruction : body) program.push_back(instruction);
  InstructionProto execute;
  execute.mutable_execute()->set_address(0);
  execute.mutable_execute()->set_use_address(true);
  program.push_back(execute);
  return program;
}

std::vector<InstructionProto> Bundles(int count) {
  return std::vector<InstructionProto>(count, Bundle());
}

// Options that make every chunk hold `slots` instruction slots.
CompilerOptions SmallMemory(int slots) {
  CompilerOptions options;
  options.set_instruction_chunk_bytes(slots * kSlot / 8);
  return options;
}

// Opcode of the instruction in slot `slot` of an encoded chunk.
uint64_t OpcodeAt(const std::vector<uint8_t>& bytes, int slot) {
  return ReadBits(bytes, int64_t{slot} * kSlot + 6, 6);
}

TEST(ProgramEncoderTest, ProgramThatFitsIsOneFramedChunk) {
  ProgramEncoder encoder(FirstGenerationFormat(), CompilerOptions());
  std::vector<InstructionProto> body = Bundles(3);
  body.push_back(Halt());
  const std::vector<InstructionProto> program = Framed(body);
  ASSERT_TRUE(encoder.Encode(program).ok());
  ASSERT_EQ(encoder.chunk_count(), 1);
  const std::vector<uint8_t> bytes = encoder.ChunkWords(0)->bytes;
  // load-program, 3 bundles, the halt, 4 empty tail bundles, execute.
  ASSERT_EQ(bytes.size(), 10u * kSlot / 8);
  EXPECT_EQ(OpcodeAt(bytes, 0), 62u);
  EXPECT_EQ(ReadBits(bytes, 26, 15), 8u);  // load length: slots 1-8
  EXPECT_EQ(OpcodeAt(bytes, 4), 33u);
  EXPECT_EQ(ReadBits(bytes, 4 * kSlot + 16, 1), 1u);  // program end
  for (int slot = 5; slot < 9; ++slot) EXPECT_EQ(OpcodeAt(bytes, slot), 32u);
  EXPECT_EQ(OpcodeAt(bytes, 9), 63u);
  ASSERT_EQ(encoder.debug_locations().size(), 8u);
  EXPECT_EQ(encoder.debug_locations()[4].location().inst_index(), 4u);
  // Records are off without the switch.
  EXPECT_EQ(encoder.encoded_program().instructions_size(), 0);
}

// 31 instructions into 16-slot chunks: 15 and a chunk halt, then 15 and the
// program's own halt, whose lone chunk merges into the one before.
TEST(ProgramEncoderTest, ChunksFillTheMemoryExactly) {
  ProgramEncoder encoder(FirstGenerationFormat(), SmallMemory(16));
  std::vector<InstructionProto> body = Bundles(30);
  body.push_back(Halt());
  const std::vector<InstructionProto> program = Framed(body);
  ASSERT_TRUE(encoder.Encode(program).ok());
  ASSERT_EQ(encoder.chunk_count(), 2);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const std::vector<uint8_t> bytes = encoder.ChunkWords(c)->bytes;
    ASSERT_EQ(bytes.size(), 18u * kSlot / 8);  // load + 16 + execute
    EXPECT_EQ(ReadBits(bytes, 26, 15), 16u);
    EXPECT_EQ(OpcodeAt(bytes, 16), 33u);
    EXPECT_EQ(ReadBits(bytes, 16 * kSlot + 16, 1), c == 1 ? 1u : 0u);
    EXPECT_EQ(OpcodeAt(bytes, 17), 63u);
  }
  EXPECT_EQ(encoder.chunks()[1].back()->halt().program_end(), true);
}

// Stands in for the program optimisation: records what it was given and
// inserts `added` bundles at the start of chunk 0 (or removes some).
class FakeChunkOptimizer : public ChunkOptimizer {
 public:
  explicit FakeChunkOptimizer(int added) : added_(added) {}

  bool ChangesChunks(int32_t /*requested_stage*/) const override {
    return added_ != 0;
  }

  void OptimizePrograms(absl::Span<std::vector<InstructionProto>> chunks,
                        int32_t requested_stage) const override {
    stage_ = requested_stage;
    sizes_.clear();
    for (const std::vector<InstructionProto>& chunk : chunks) {
      sizes_.push_back(static_cast<int>(chunk.size()));
    }
    std::vector<InstructionProto>& first = chunks[0];
    if (added_ >= 0) {
      first.insert(first.begin(), added_, Bundle());
    } else {
      first.erase(first.begin(), first.begin() - added_);
    }
  }

  int added_;
  mutable int32_t stage_ = 0;
  mutable std::vector<int> sizes_;
};

TEST(ProgramEncoderTest, OptimiserSeesTheCutChunks) {
  std::vector<InstructionProto> body = Bundles(30);
  body.push_back(Halt());
  FakeChunkOptimizer removes(-2);
  ProgramEncoder encoder(FirstGenerationFormat(), SmallMemory(16));
  encoder.SetChunkOptimizer(&removes);
  ASSERT_TRUE(encoder.Encode(Framed(body)).ok());
  EXPECT_EQ(removes.stage_, ChunkOptimizer::kProgramEncoding);
  EXPECT_THAT(removes.sizes_, ::testing::ElementsAre(16, 16));
  const std::vector<uint8_t> bytes = encoder.ChunkWords(0)->bytes;
  EXPECT_EQ(OpcodeAt(bytes, 14), 33u);  // the chunk halt moved up

  // An optimiser that changes nothing is not called.
  FakeChunkOptimizer idle(0);
  encoder.SetChunkOptimizer(&idle);
  ASSERT_TRUE(encoder.Encode(Framed(body)).ok());
  EXPECT_EQ(idle.stage_, 0);

  // A chunk that no longer fits is an error, not a cut program.
  FakeChunkOptimizer adds(1);
  encoder.SetChunkOptimizer(&adds);
  const absl::Status status = encoder.Encode(Framed(body));
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(encoder.chunk_count(), 0);
}

// A 17-slot tensor operation and its chunk halt fill an 18-slot memory
// exactly; one slot less and the operation fits nowhere.
TEST(ProgramEncoderTest, LargestInstructionAtTheMemoryLimit) {
  InstructionFactory factory(FirstGenerationFormat());
  const std::vector<InstructionProto> program =
      Framed({*factory.Create(1), Halt()});
  ProgramEncoder fits(FirstGenerationFormat(), SmallMemory(18));
  ASSERT_TRUE(fits.Encode(program).ok());
  // The program's halt, cut off alone, replaces the chunk halt.
  ASSERT_EQ(fits.chunk_count(), 1);
  const std::vector<uint8_t> bytes = fits.ChunkWords(0)->bytes;
  EXPECT_EQ(ReadBits(bytes, 26, 15), 18u);
  EXPECT_EQ(OpcodeAt(bytes, 1), 1u);
  EXPECT_EQ(OpcodeAt(bytes, 18), 33u);
  EXPECT_EQ(ReadBits(bytes, 18 * kSlot + 16, 1), 1u);

  ProgramEncoder too_small(FirstGenerationFormat(), SmallMemory(17));
  EXPECT_EQ(too_small.Encode(program).code(),
            absl::StatusCode::kInvalidArgument);
}

// A loop that does not fit in what is left of a chunk of 16 moves whole to
// the next one, also where the cut would leave only its last body
// instruction behind.
TEST(ProgramEncoderTest, LoopsMoveWholeToTheNextChunk) {
  struct Case {
    const char* what;
    int body;     // the loop's body length
    int bundles;  // bundles after the loop instruction
    std::optional<size_t> first_chunk;
  };
  for (const Case& c : {
           // The first chunk keeps the halt and three tail bundles.
           Case{"loop across the cut", 4, 6, 12u + 1 + 3},
           Case{"loop ending at the cut", 3, 4, std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    ProgramEncoder encoder(FirstGenerationFormat(), SmallMemory(16));
    std::vector<InstructionProto> body = Bundles(12);
    body.push_back(Loop(c.body));
    for (const InstructionProto& b : Bundles(c.bundles)) body.push_back(b);
    body.push_back(Halt());
    const std::vector<InstructionProto> program = Framed(body);
    ASSERT_TRUE(encoder.Encode(program).ok());
    ASSERT_EQ(encoder.chunks().size(), 2u);
    if (c.first_chunk) {
      EXPECT_EQ(encoder.chunks()[0].size(), *c.first_chunk);
    }
    EXPECT_TRUE(encoder.chunks()[1].front()->has_loop());
  }
}

// An outfeed of the second type, and a sync-flag operation, stay in one
// chunk with everything up to the next sync-flag operation.
TEST(ProgramEncoderTest, GroupsUpToTheNextSyncStayWhole) {
  InstructionFactory factory(FirstGenerationFormat());
  const InstructionProto sync = *factory.Create(26);
  for (const bool outfeed : {true, false}) {
    SCOPED_TRACE(outfeed ? "outfeed" : "sync");
    // The outfeed takes two slots, the sync-flag operation one.
    const InstructionProto opener = outfeed ? *factory.Create(39) : sync;
    std::vector<InstructionProto> body = Bundles(outfeed ? 12 : 13);
    body.push_back(opener);
    for (const InstructionProto& b : Bundles(2)) body.push_back(b);
    body.push_back(sync);
    body.push_back(Halt());
    ProgramEncoder encoder(FirstGenerationFormat(), SmallMemory(16));
    const std::vector<InstructionProto> program = Framed(body);
    ASSERT_TRUE(encoder.Encode(program).ok());
    ASSERT_EQ(encoder.chunks().size(), 2u);
    EXPECT_EQ(encoder.chunks()[1].front()->kind_case(), opener.kind_case());
  }
}

// A group no chunk holds (16 bundles after the sync-flag operation, where a
// chunk of 16 holds 15 slots beside its halt) is more than the instruction
// memory takes: a capacity failure that names the first instruction past
// the limit, so that the code generator's layer of it can be told.
TEST(ProgramEncoderTest, GroupLargerThanAChunkNamesItsOverflow) {
  InstructionFactory factory(FirstGenerationFormat());
  const InstructionProto sync = *factory.Create(26);
  for (const bool outfeed : {true, false}) {
    SCOPED_TRACE(outfeed ? "outfeed" : "sync");
    // The outfeed takes two slots: one bundle fewer overflows.
    std::vector<InstructionProto> body = {outfeed ? *factory.Create(39) : sync};
    for (const InstructionProto& b : Bundles(outfeed ? 15 : 16)) {
      body.push_back(b);
    }
    body.push_back(sync);
    body.push_back(Halt());
    ProgramEncoder encoder(FirstGenerationFormat(), SmallMemory(16));
    const std::vector<InstructionProto> program = Framed(body);
    const absl::Status status = encoder.Encode(program);
    EXPECT_EQ(status.code(), absl::StatusCode::kResourceExhausted);
    EXPECT_THAT(std::string(status.message()),
                HasSubstr("is encoded larger than instruction memory."));
    EXPECT_EQ(encoder.chunk_count(), 0);
    // Program index 1 opens the group; its slots 1 to 15 fit, the bundle
    // at program index 15 (outfeed) or 16 (sync) is the first past them.
    EXPECT_EQ(encoder.failed_instruction(), outfeed ? 15 : 16);
  }
  // One bundle fewer fits: the group starts the second chunk whole.
  std::vector<InstructionProto> body = Bundles(2);
  body.push_back(sync);
  for (const InstructionProto& b : Bundles(14)) body.push_back(b);
  body.push_back(sync);
  body.push_back(Halt());
  ProgramEncoder encoder(FirstGenerationFormat(), SmallMemory(16));
  const std::vector<InstructionProto> program = Framed(body);
  ASSERT_TRUE(encoder.Encode(program).ok());
  ASSERT_GE(encoder.chunks().size(), 2u);
  // The group's 15 instructions and the chunk halt.
  EXPECT_EQ(encoder.chunks()[1].size(), 16u);
  EXPECT_TRUE(encoder.chunks()[1].front()->has_sync_flag_operation());
}

// With the chip's tail reserve on, each chunk keeps room for its tail
// bundles: 11 bundles and the halt start a 16-slot chunk, not 15.
TEST(ProgramEncoderTest, ReservedTailShortensTheChunks) {
  ChipConfig chip = ::korvex::isa::testing::FirstGenerationChip();
  chip.mutable_features()->set_reserve_chunk_instructions(true);
  std::vector<InstructionProto> body = Bundles(20);
  body.push_back(Halt());
  const std::vector<InstructionProto> program = Framed(body);
  for (const bool reserved : {true, false}) {
    SCOPED_TRACE(reserved);
    ProgramEncoder encoder(
        reserved ? chip : ::korvex::isa::testing::FirstGenerationChip(),
        SmallMemory(16));
    ASSERT_TRUE(encoder.Encode(program).ok());
    const std::vector<const InstructionProto*>& first = encoder.chunks()[0];
    EXPECT_TRUE(first[reserved ? 11 : 15]->has_halt());
  }
}

// Framing goes only when both switches ask for it; the patch list is made
// only in mode 0.
TEST(ProgramEncoderTest, FramingAndPatchesFollowTheModeSwitches) {
  InstructionProto move;
  AluSlotProto* alu = move.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(ALU_MOVE);
  alu->set_y_is_immediate(true);
  alu->set_destination(1);
  alu->set_y_immediate(0);
  move.mutable_patch()->set_kind(PATCH_KIND_1);
  const std::vector<InstructionProto> program = Framed({move, Halt()});
  struct Case {
    bool skip_framing;
    HibMode mode;
    size_t patches;
  };
  for (const Case& c :
       {Case{true, HIB_MODE_0, 1}, Case{false, HIB_MODE_1, 0}}) {
    SCOPED_TRACE(c.skip_framing);
    CompilerOptions options;
    options.set_skip_program_framing(c.skip_framing);
    options.set_hib_mode(c.mode);
    ProgramEncoder encoder(FirstGenerationFormat(), options);
    ASSERT_TRUE(encoder.Encode(program).ok());
    const std::unique_ptr<EncodedChunk> chunk = encoder.ChunkWords(0);
    EXPECT_EQ(OpcodeAt(chunk->bytes, 0), 62u);
    EXPECT_EQ(chunk->field_offsets.size(), c.patches);
  }
}

// Loop lengths and jump targets reach the bits as slot distances; a jump
// given absolute becomes relative first.
TEST(ProgramEncoderTest, RewritesDistancesIntoSlots) {
  InstructionFactory factory(FirstGenerationFormat());
  const InstructionProto watcher = *factory.Create(37);  // two slots
  std::vector<InstructionProto> body = {Loop(2), watcher, watcher,
                                        Jump(0, false), Halt()};
  ProgramEncoder encoder(FirstGenerationFormat(), CompilerOptions());
  const std::vector<InstructionProto> program = Framed(body);
  ASSERT_TRUE(encoder.Encode(program).ok());
  const std::vector<uint8_t> bytes = encoder.ChunkWords(0)->bytes;
  // Slot 1 is the loop: its body length is 4 slots.
  EXPECT_EQ(OpcodeAt(bytes, 1), 35u);
  EXPECT_EQ(ReadBits(bytes, kSlot + 28, 14), 4u);
  // Slot 6 is the jump back to instruction 0: -5 slots in 15 bits.
  EXPECT_EQ(OpcodeAt(bytes, 6), 34u);
  EXPECT_EQ(ReadBits(bytes, 6 * kSlot + 17, 15), 0x7FFBu);
  EXPECT_EQ(ReadBits(bytes, 6 * kSlot + 33, 1), 1u);
  EXPECT_EQ(encoder.chunks()[0][3]->jump().target(), -3);
}

TEST(ProgramEncoderTest, RecordsPatchPositions) {
  InstructionProto move;
  AluSlotProto* alu = move.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(ALU_MOVE);
  alu->set_y_is_immediate(true);
  alu->set_destination(1);
  alu->set_y_immediate(0);
  move.mutable_patch()->set_kind(PATCH_KIND_1);
  move.mutable_patch()->set_name("weights");
  move.mutable_patch()->set_part(PATCH_PART_2);
  ProgramEncoder encoder(FirstGenerationFormat(), CompilerOptions());
  const std::vector<InstructionProto> program =
      Framed({Bundle(), move, Halt()});
  ASSERT_TRUE(encoder.Encode(program).ok());
  const std::unique_ptr<EncodedChunk> chunk = encoder.ChunkWords(0);
  ASSERT_EQ(chunk->field_offsets.size(), 1u);
  EXPECT_EQ(chunk->field_offsets[0].meta, (FieldMeta{0, 0, "weights", 1}));
  // Slot 1 of the chunk after the load-program, plus the immediate offset.
  EXPECT_EQ(chunk->field_offsets[0].offset_bit, kSlot + kSlot + 70);
}

TEST(ProgramEncoderTest, UnframedChunksRaiseCodeOneAndCarryNoFraming) {
  CompilerOptions options = SmallMemory(16);
  options.set_skip_program_framing(true);
  options.set_hib_mode(HIB_MODE_1);
  ProgramEncoder encoder(FirstGenerationFormat(), options);
  std::vector<InstructionProto> body = Bundles(20);
  body.push_back(Halt());
  ASSERT_TRUE(encoder.Encode(body).ok());
  ASSERT_EQ(encoder.chunk_count(), 2);
  const std::vector<uint8_t> bytes = encoder.ChunkWords(0)->bytes;
  ASSERT_EQ(bytes.size(), 16u * kSlot / 8);
  EXPECT_EQ(OpcodeAt(bytes, 0), 32u);
  EXPECT_EQ(OpcodeAt(bytes, 15), 33u);
  EXPECT_EQ(ReadBits(bytes, 15 * kSlot + 13, 3), 0b011u);  // interrupt, code 1
}

TEST(ProgramEncoderTest, PadsChunksWithNopsToTheAlignment) {
  ChipConfig chip = ::korvex::isa::testing::FirstGenerationChip();
  chip.mutable_scalar_core()->set_instruction_chunk_alignment(256);
  ProgramEncoder encoder(chip, CompilerOptions());
  const std::vector<InstructionProto> program = Framed({Halt()});
  ASSERT_TRUE(encoder.Encode(program).ok());
  // load, halt, 4 tail bundles, execute: 7 slots, padded to 8.
  const std::vector<uint8_t> bytes = encoder.ChunkWords(0)->bytes;
  ASSERT_EQ(bytes.size(), 8u * kSlot / 8);
  EXPECT_EQ(OpcodeAt(bytes, 6), 63u);
  EXPECT_EQ(ReadBits(bytes, 7 * kSlot, 64), 0u);
}

TEST(ProgramEncoderTest, DebugRecordsCoverEveryEncodedInstruction) {
  CompilerOptions options;
  options.mutable_extension()->set_enabled(true);
  InstructionProto tagged = Bundle();
  tagged.mutable_id()->set_kind(INSTRUCTION_ID_KIND_2);
  ProgramEncoder encoder(FirstGenerationFormat(), options);
  const std::vector<InstructionProto> program = Framed({tagged, Halt()});
  ASSERT_TRUE(encoder.Encode(program).ok());
  const EncodedProgramProto& records = encoder.encoded_program();
  // load, the bundle, the halt, 4 empty tail bundles, execute.
  ASSERT_EQ(records.instructions_size(), 8);
  const EncodedInstructionProto& load = records.instructions(0);
  EXPECT_TRUE(load.instruction().has_load_program());
  EXPECT_FALSE(load.debug_location().location().has_inst_index());
  const DebugLocationProto& bundle = records.instructions(1).debug_location();
  EXPECT_EQ(bundle.location().inst_index(), 0u);
  EXPECT_EQ(bundle.instruction_id().kind(), INSTRUCTION_ID_KIND_2);
  EXPECT_EQ(records.instructions(2).debug_location().location().inst_index(),
            1u);
  EXPECT_TRUE(records.instructions(7).instruction().has_execute());
  const std::vector<uint8_t> bytes = encoder.ChunkWords(0)->bytes;
  for (const EncodedInstructionProto& record : records.instructions()) {
    EXPECT_EQ(record.encoded_bytes().size(), 16u);
  }
  EXPECT_EQ(records.instructions(2).encoded_bytes(),
            std::string(bytes.begin() + 32, bytes.begin() + 48));
}

// Locations count slots, not instructions: after a two-slot watcher the
// next instruction stands at slot 2, and the watcher's record holds both of
// its slots' bytes.
TEST(ProgramEncoderTest, DebugRecordsCountSlotsOfWideInstructions) {
  CompilerOptions options;
  options.mutable_extension()->set_enabled(true);
  InstructionFactory factory(FirstGenerationFormat());
  const InstructionProto watcher = *factory.Create(37);
  ProgramEncoder encoder(FirstGenerationFormat(), options);
  // The encoder borrows the program until its locations are read.
  const std::vector<InstructionProto> program =
      Framed({watcher, Bundle(), Halt()});
  ASSERT_TRUE(encoder.Encode(program).ok());
  const std::vector<DebugLocationProto>& locations = encoder.debug_locations();
  // The watcher, the bundle, the halt and four empty tail bundles.
  ASSERT_EQ(locations.size(), 7u);
  EXPECT_EQ(locations[0].location().inst_index(), 0u);
  EXPECT_EQ(locations[1].location().inst_index(), 2u);
  EXPECT_EQ(locations[2].location().inst_index(), 3u);
  const EncodedProgramProto& records = encoder.encoded_program();
  const std::vector<uint8_t> bytes = encoder.ChunkWords(0)->bytes;
  // Slot 0 is the load; the watcher takes slots 1 and 2.
  EXPECT_EQ(records.instructions(1).encoded_bytes(),
            std::string(bytes.begin() + 16, bytes.begin() + 48));
  EXPECT_EQ(records.instructions(2).encoded_bytes(),
            std::string(bytes.begin() + 48, bytes.begin() + 64));
}

// Taken in either order, both lists come out whole, and the encoder is
// left without them.
TEST(ProgramEncoderTest, TakenRecordsAreTheEncodersOwn) {
  CompilerOptions options;
  options.mutable_extension()->set_enabled(true);
  const std::vector<InstructionProto> program = Framed({Bundle(), Halt()});
  ProgramEncoder reference(FirstGenerationFormat(), options);
  ASSERT_TRUE(reference.Encode(program).ok());
  for (const bool locations_first : {false, true}) {
    SCOPED_TRACE(locations_first);
    ProgramEncoder encoder(FirstGenerationFormat(), options);
    ASSERT_TRUE(encoder.Encode(program).ok());
    std::vector<DebugLocationProto> locations;
    EncodedProgramProto records;
    if (locations_first) {
      locations = encoder.TakeDebugLocations();
      records = encoder.TakeEncodedProgram();
    } else {
      records = encoder.TakeEncodedProgram();
      locations = encoder.TakeDebugLocations();
    }
    EXPECT_EQ(records.SerializeAsString(),
              reference.encoded_program().SerializeAsString());
    ASSERT_EQ(locations.size(), reference.debug_locations().size());
    EXPECT_EQ(locations.back().SerializeAsString(),
              reference.debug_locations().back().SerializeAsString());
    EXPECT_TRUE(encoder.debug_locations().empty());
    EXPECT_EQ(encoder.encoded_program().instructions_size(), 0);
  }
}

// Two chunks: the records hold both chunks' framing, and the framing's
// locations carry the chunk alone.
TEST(ProgramEncoderTest, RecordsOfTwoChunksOnTheWire) {
  CompilerOptions options = SmallMemory(16);
  options.mutable_extension()->set_enabled(true);
  std::vector<InstructionProto> body = Bundles(20);
  body.push_back(Halt());
  ProgramEncoder encoder(FirstGenerationFormat(), options);
  const std::vector<InstructionProto> program = Framed(body);
  ASSERT_TRUE(encoder.Encode(program).ok());
  ASSERT_EQ(encoder.chunk_count(), 2);
  const EncodedProgramProto& records = encoder.encoded_program();
  std::vector<uint32_t> chunk_of;
  int framing = 0;
  for (const EncodedInstructionProto& record : records.instructions()) {
    chunk_of.push_back(record.debug_location().location().chunk_index());
    if (record.instruction().has_load_program() ||
        record.instruction().has_execute()) {
      ++framing;
      // Field 1 {field 1: the chunk}, field 2 empty: no inst_index.
      const uint8_t chunk = static_cast<uint8_t>(chunk_of.back());
      EXPECT_EQ(record.debug_location().SerializeAsString(),
                std::string(
                    {0x0A, 0x02, 0x08, static_cast<char>(chunk), 0x12, 0x00}));
    }
  }
  EXPECT_EQ(framing, 4);
  EXPECT_EQ(chunk_of.front(), 0u);
  EXPECT_EQ(chunk_of.back(), 1u);
  // Every chunk entry has one location, in order.
  ASSERT_EQ(encoder.debug_locations().size(),
            encoder.chunks()[0].size() + encoder.chunks()[1].size());
  EXPECT_EQ(encoder.debug_locations().back().location().chunk_index(), 1u);
  // The bytes the records hold are the chunks' bytes, in order.
  std::string joined;
  for (int c = 0; c < 2; ++c) {
    const absl::Span<const uint8_t> chunk = encoder.ChunkBytes(c);
    joined.append(chunk.begin(), chunk.end());
  }
  std::string recorded;
  for (const EncodedInstructionProto& record : records.instructions()) {
    recorded += record.encoded_bytes();
  }
  EXPECT_EQ(recorded, joined);
}

struct FailureCase {
  std::string name;
  std::vector<InstructionProto> program;
  int slots;
  absl::StatusCode code;
  std::string message;
};

TEST(ProgramEncoderTest, RejectsProgramsThatCannotBeChunked) {
  InstructionFactory factory(FirstGenerationFormat());
  InstructionProto load;
  load.mutable_load_program()->set_address(0);
  load.mutable_load_program()->set_length(0);
  InstructionProto execute;
  execute.mutable_execute()->set_address(0);
  execute.mutable_execute()->set_use_address(true);
  std::vector<InstructionProto> long_loop = {Loop(16)};
  for (const InstructionProto& b : Bundles(16)) long_loop.push_back(b);
  std::vector<InstructionProto> long_jump = Bundles(16);
  long_jump.push_back(Jump(-16, true));
  // 16 slots from the first bundle to the jump, one more than a chunk of 16
  // holds beside its halt.
  std::vector<InstructionProto> jump_past = Bundles(15);
  jump_past.push_back(Jump(-15, true));
  jump_past.push_back(Halt());
  // A loop whose body holds the start of a second loop that runs past it:
  // the two spans together exceed a chunk, so no cut keeps both whole.
  std::vector<InstructionProto> crossing = Bundles(3);
  crossing.push_back(Loop(9));
  for (const InstructionProto& b : Bundles(6)) crossing.push_back(b);
  crossing.push_back(Loop(10));
  for (const InstructionProto& b : Bundles(10)) crossing.push_back(b);
  crossing.push_back(Halt());
  const std::vector<FailureCase> cases = {
      {"crossing spans", Framed(crossing), 16, absl::StatusCode::kInternal,
       "Compiler internal error."},
      {"load", Framed({Bundle(), load, Halt()}), 16,
       absl::StatusCode::kInvalidArgument,
       "LoadProgram exists in the middle of program."},
      {"execute", Framed({execute, Halt()}), 16,
       absl::StatusCode::kInvalidArgument,
       "Execute exists in the middle of program."},
      {"instruction", Framed({Bundle(), *factory.Create(1), Halt()}), 16,
       absl::StatusCode::kInvalidArgument,
       "Instruction[1] (predicate { register: 7 polarity: false } "
       "sequence_number: 500 tensor_operation { type: 1 }) is encoded larger "
       "than instruction memory."},
      {"loop", Framed(long_loop), 16, absl::StatusCode::kInvalidArgument,
       "Loop (name: \"loop\" loop { iterations: 2 body_length: 16 }) is "
       "encoded larger than instruction memory."},
      {"jump", Framed(long_jump), 16, absl::StatusCode::kInvalidArgument,
       "branches larger than instruction memory."},
      {"jump one slot past the memory", Framed(jump_past), 16,
       absl::StatusCode::kInvalidArgument,
       "branches larger than instruction memory."},
      {"unframed",
       {Bundle(), Halt()},
       16,
       absl::StatusCode::kInternal,
       "Compiler internal error."},
  };
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.name);
    ProgramEncoder encoder(FirstGenerationFormat(), SmallMemory(test.slots));
    const absl::Status status = encoder.Encode(test.program);
    EXPECT_EQ(status.code(), test.code);
    EXPECT_THAT(std::string(status.message()), HasSubstr(test.message));
    EXPECT_EQ(encoder.chunk_count(), 0);
  }
}

// A failing instruction stops the encoding with the verifier's status.
TEST(ProgramEncoderTest, PassesOnVerifierFailures) {
  InstructionProto bad = Loop(1);
  bad.mutable_loop()->set_iterations(70000);
  ProgramEncoder encoder(FirstGenerationFormat(), CompilerOptions());
  EXPECT_EQ(encoder.Encode(Framed({bad, Bundle(), Halt()})).code(),
            absl::StatusCode::kInternal);
}

}  // namespace
}  // namespace korvex::isa
