#include "debug/instruction_decoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "config/default_compiler_options.h"
#include "debug/decode_fault.h"
#include "debug/testing/encoder_records.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_factory.h"
#include "isa/instruction_format.h"
#include "isa/instruction_text.h"
#include "isa/isa_config_from_chip.h"
#include "isa/log2_ceiling.h"
#include "isa/program_encoder.h"
#include "isa/testing/dma_launch_program.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/instructions.h"
#include "isa/testing/mixed_program.h"

namespace korvex::debug {
namespace {

using ::korvex::isa::InstructionProto;
using ::korvex::isa::testing::FirstGenerationChip;

ChipConfig WithOption112() {
  ChipConfig chip = FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  // Wide enough transfers for the factory's operations of types 4, 7, 9
  // and 10, which only this option allows.
  chip.mutable_tile_config()->set_narrow_transfer_bytes(64);
  return chip;
}

// A chip whose narrow-to-wide transfers hold the block values that only
// byte addressing adds.
ChipConfig WithByteNarrowAddressing() {
  ChipConfig chip = FirstGenerationChip();
  chip.mutable_tile_config()->set_byte_narrow_addressing(true);
  return chip;
}

// The instruction's encoding, padded to whole instruction widths.
std::vector<uint8_t> Encode(const ChipConfig& chip,
                            const InstructionProto& instruction) {
  isa::InstructionEncoder encoder(chip);
  const absl::Status status = encoder.EncodeAndPad(instruction);
  EXPECT_TRUE(status.ok()) << status << " "
                           << isa::InstructionText(instruction);
  return encoder.TakeBytes();
}

// One chunk decoded with DecodeInstructionStream.
DecodedProgram DecodeChunk(const ChipConfig& chip,
                           const std::vector<uint8_t>& bytes) {
  InstructionDecoder decoder(chip);
  DecodedProgram program;
  DecodeInstructionStream(bytes, decoder, *program.arena,
                          program.chunks.emplace_back());
  return program;
}

void ExpectSame(const InstructionProto& decoded,
                const InstructionProto& expected) {
  EXPECT_EQ(decoded.SerializeAsString(), expected.SerializeAsString())
      << "decoded:  " << isa::InstructionText(decoded)
      << "\nexpected: " << isa::InstructionText(expected);
}

// The factory's default of `opcode` as the encoder can carry it: the
// factory gives instruction kind 25 one enable per bank even on a chip of
// one bank, where the encoding holds no enables.
InstructionProto EncodableDefault(const ChipConfig& chip, int32_t opcode) {
  InstructionProto instruction = *isa::InstructionFactory(chip).Create(opcode);
  if (instruction.has_kind_25() && chip.tile_config().threads_per_tile() < 2) {
    instruction.mutable_kind_25()->clear_enables();
  }
  return instruction;
}

TEST(InstructionDecoderTest, SizeTableHoldsWhatTheVerifierAccepts) {
  // Tensor operations 4, 7, 9 and 10 need option 112; 8 and 12 do not.
  const InstructionDecoder plain(FirstGenerationChip());
  const InstructionDecoder extended(WithOption112());
  for (int32_t opcode : {4, 7, 9, 10}) {
    EXPECT_EQ(plain.EncodedBytes(opcode), -1) << opcode;
    EXPECT_GT(extended.EncodedBytes(opcode), 0) << opcode;
  }
  for (int32_t opcode : {1, 8, 12, 15, 32, 62, 63}) {
    EXPECT_GT(plain.EncodedBytes(opcode), 0) << opcode;
  }
  for (int32_t opcode : {13, 14, 29, 41, 61}) {
    EXPECT_EQ(plain.EncodedBytes(opcode), -1) << opcode;
  }
  EXPECT_EQ(plain.EncodedBytes(32), 16);
}

TEST(InstructionDecoderTest, FactoryDefaultsOfEveryOpcodeDecodeToThemselves) {
  for (const ChipConfig& chip :
       {FirstGenerationChip(), WithOption112(), WithByteNarrowAddressing()}) {
    const bool option_112 = chip.tile_config().tensor_op_option_112();
    SCOPED_TRACE(absl::StrCat("byte narrow addressing ",
                              chip.tile_config().byte_narrow_addressing()));
    InstructionDecoder decoder(chip);
    for (int32_t opcode = 0; opcode < 64; ++opcode) {
      SCOPED_TRACE(absl::StrCat("opcode ", opcode, " option 112 ", option_112));
      if (decoder.EncodedBytes(opcode) < 0) continue;
      const InstructionProto instruction = EncodableDefault(chip, opcode);
      const std::vector<uint8_t> bytes = Encode(chip, instruction);
      EXPECT_EQ(static_cast<int32_t>(bytes.size()),
                decoder.EncodedBytes(opcode));
      const DecodedProgram program = DecodeChunk(chip, bytes);
      const std::vector<DecodedInstruction>& decoded = program.chunks[0];
      ASSERT_EQ(decoded.size(), 1u);
      ExpectSame(*decoded[0].instruction, instruction);
      EXPECT_THAT(decoded[0].bytes, ::testing::ElementsAreArray(bytes));
    }
  }
}

// Encodes `program` in chunks with the encoder's records and checks that
// the chunks decode to the recorded instructions and bytes, one by one.
void ExpectProgramDecodesToRecords(
    const std::vector<InstructionProto>& program) {
  const ChipConfig& chip = FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(chip);
  options.mutable_extension()->set_enabled(true);
  isa::ProgramEncoder encoder(chip, options);
  ASSERT_TRUE(encoder.Encode(program).ok());
  std::vector<InstructionChunk> chunks;
  for (int32_t c = 0; c < encoder.chunk_count(); ++c) {
    chunks.push_back(encoder.ChunkBytes(c));
  }
  EXPECT_GT(chunks.size(), 1u);
  const absl::Status status = testing::CheckChunksDecodeToRecords(
      chip, chunks, encoder.encoded_program());
  EXPECT_TRUE(status.ok()) << status;
}

TEST(InstructionDecoderTest, EncodedProgramsDecodeToTheEncoderRecords) {
  ExpectProgramDecodesToRecords(isa::testing::DmaLaunchProgram(100000));
  ExpectProgramDecodesToRecords(
      isa::testing::MixedProgram(FirstGenerationChip(), 100000));
}

// The instructions encoded one after the other, as one chunk.
std::vector<uint8_t> ChunkOf(const std::vector<InstructionProto>& program) {
  isa::InstructionEncoder encoder(FirstGenerationChip());
  for (const InstructionProto& instruction : program) {
    const absl::Status status = encoder.EncodeAndPad(instruction);
    EXPECT_TRUE(status.ok())
        << status << " " << isa::InstructionText(instruction);
  }
  return encoder.TakeBytes();
}

// The instruction encoded without the verifier: the bits of one the
// compiler does not make.
std::vector<uint8_t> UnverifiedChunkOf(const InstructionProto& instruction) {
  isa::InstructionEncoder encoder(FirstGenerationChip());
  const absl::Status status = encoder.EncodeVerifiedAndPad(instruction);
  EXPECT_TRUE(status.ok()) << status;
  return encoder.TakeBytes();
}

InstructionProto Default(int32_t opcode) {
  return *isa::InstructionFactory(FirstGenerationChip()).Create(opcode);
}

InstructionProto Bundle() { return isa::testing::MoveRegister(1, 2); }
// Two instruction widths with the embedded configuration.
InstructionProto TwoPieces() { return Default(37); }

InstructionProto RelativeJump(int32_t target) {
  InstructionProto jump = isa::testing::JumpInstruction(target);
  jump.mutable_jump()->set_mode(isa::JUMP_MODE_0);
  jump.mutable_jump()->set_extra_flag(false);
  return jump;
}

InstructionProto AbsoluteJump(int32_t target) {
  InstructionProto jump = RelativeJump(target);
  jump.mutable_jump()->set_relative(false);
  return jump;
}

InstructionProto Loop(int32_t body_length) {
  InstructionProto loop = isa::testing::LoopInstruction(body_length);
  loop.mutable_loop()->set_iterations(2);
  return loop;
}

// The program encoded as one chunk and decoded.
DecodedProgram Decoded(const std::vector<InstructionProto>& program) {
  const std::vector<uint8_t> bytes = ChunkOf(program);
  const std::vector<InstructionChunk> chunks = {bytes};
  return DecodeProgram(DecoderContext(FirstGenerationChip()), chunks, {});
}

TEST(InstructionDecoderTest, PositionsCountInstructionWidths) {
  EXPECT_TRUE(Decoded({}).chunks[0].empty());
  // Load-program and execute take no position; a six-piece DMA moves the
  // next position on by six.
  const InstructionProto dma = Default(15);
  const DecodedProgram program =
      Decoded({Default(62), dma, Bundle(), Default(63)});
  const std::vector<DecodedInstruction>& decoded = program.chunks[0];
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_FALSE(decoded[0].position.has_value());
  EXPECT_EQ(decoded[1].position, 0);
  EXPECT_EQ(decoded[1].bytes.size(), 96u);
  EXPECT_THAT(decoded[1].bytes, ::testing::ElementsAreArray(ChunkOf({dma})));
  ExpectSame(testing::Encodable(*decoded[1].instruction),
             testing::Encodable(dma));
  EXPECT_EQ(decoded[2].position, 6);
  EXPECT_FALSE(decoded[3].position.has_value());
  EXPECT_TRUE(decoded[3].instruction->has_execute());
}

TEST(InstructionDecoderTest, ControlTargetsCountDecodedInstructions) {
  struct Case {
    const char* name;
    std::vector<InstructionProto> program;
    size_t control;    // record of the jump or loop
    int32_t resolved;  // its target or body length after resolution
  };
  const InstructionProto lp = Default(62);
  const std::vector<Case> cases = {
      {"back over single pieces",
       {lp, Bundle(), Bundle(), Bundle(), RelativeJump(-2)},
       4,
       -2},
      {"back over two pieces",
       {lp, Bundle(), TwoPieces(), RelativeJump(-2)},
       3,
       -1},
      {"forward over two pieces",
       {lp, RelativeJump(3), TwoPieces(), Bundle()},
       1,
       2},
      {"absolute to the first",
       {lp, Bundle(), Bundle(), AbsoluteJump(0)},
       3,
       1},
      {"absolute past the chunk", {lp, Bundle(), AbsoluteJump(9)}, 2, 9},
      // The encoder counts a loop's body in widths after the loop.
      {"loop body", {lp, Loop(3), TwoPieces(), Bundle(), Bundle()}, 1, 2},
      {"loop to the chunk's end",
       {lp, Loop(3), TwoPieces(), Bundle(), Default(63)},
       1,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedProgram program = Decoded(c.program);
    const std::vector<DecodedInstruction>& decoded = program.chunks[0];
    ASSERT_EQ(decoded.size(), c.program.size());
    const InstructionProto& control = *decoded[c.control].instruction;
    EXPECT_EQ(control.has_jump() ? control.jump().target()
                                 : control.loop().body_length(),
              c.resolved);
  }
}

TEST(InstructionDecoderDeathTest, TargetsInsideAnInstructionAreFatal) {
  const InstructionProto lp = Default(62);
  EXPECT_EXIT(Decoded({lp, TwoPieces(), RelativeJump(-1)}),
              ::testing::ExitedWithCode(1), "inside the instruction");
  EXPECT_EXIT(Decoded({lp, TwoPieces(), AbsoluteJump(1)}),
              ::testing::ExitedWithCode(1), "inside the instruction");
  EXPECT_EXIT(Decoded({lp, Loop(1), TwoPieces(), Bundle()}),
              ::testing::ExitedWithCode(1), "inside the instruction");
  // Cut after a whole piece, and inside the first piece of the last
  // instruction: nothing is read past the chunk.
  std::vector<uint8_t> cut = ChunkOf({lp, TwoPieces()});
  cut.resize(cut.size() - 16);
  std::vector<uint8_t> short_piece = ChunkOf({lp, Bundle()});
  short_piece.resize(short_piece.size() - 11);
  for (const std::vector<uint8_t>* bytes : {&cut, &short_piece}) {
    const std::vector<InstructionChunk> chunks = {*bytes};
    EXPECT_EXIT(
        DecodeProgram(DecoderContext(FirstGenerationChip()), chunks, {}),
        ::testing::ExitedWithCode(1), "ends inside an instruction");
  }
}

// Bit `bit` of the encoding, set or cleared.
void SetBit(std::vector<uint8_t>& bytes, int64_t bit, bool value) {
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  bytes[bit / 8] = value ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask;
}

InstructionProto DecodeOne(const std::vector<uint8_t>& bytes) {
  const DecodedProgram program = DecodeChunk(FirstGenerationChip(), bytes);
  const std::vector<DecodedInstruction>& decoded = program.chunks[0];
  EXPECT_EQ(decoded.size(), 1u);
  return decoded.empty() ? InstructionProto() : *decoded[0].instruction;
}

TEST(InstructionDecoderTest, ReadsHeaderBitsAndSkipsPadding) {
  // With the embedded configuration: predicate present bit 0, register bits
  // 1-3, polarity bit 4, flag bit 5; a no-op ends at bit 12.
  InstructionProto nop;
  nop.mutable_nop();
  std::vector<uint8_t> bytes = ChunkOf({nop});
  SetBit(bytes, 2, true);
  SetBit(bytes, 4, true);
  SetBit(bytes, 100, true);
  SetBit(bytes, 127, true);
  const InstructionProto decoded = DecodeOne(bytes);
  EXPECT_TRUE(decoded.has_nop());
  EXPECT_FALSE(decoded.has_predicate());
  EXPECT_FALSE(decoded.has_header_bit());
  SetBit(bytes, 0, true);
  SetBit(bytes, 5, true);
  const InstructionProto predicated = DecodeOne(bytes);
  EXPECT_EQ(predicated.predicate().register_(), 2);
  EXPECT_TRUE(predicated.predicate().polarity());
  EXPECT_TRUE(predicated.header_bit());
}

TEST(InstructionDecoderTest, RelativeTargetsAreSigned) {
  // The target's 15 bits start at bit 17, the relative flag is bit 33.
  std::vector<uint8_t> bytes = ChunkOf({RelativeJump(-1)});
  EXPECT_EQ(DecodeOne(bytes).jump().target(), -1);
  SetBit(bytes, 33, false);
  EXPECT_EQ(DecodeOne(bytes).jump().target(), (1 << 15) - 1);
}

TEST(InstructionDecoderTest, TraversalStepsAndLimitsComeBack) {
  // Steps 4 and 24 over 3 and 2 iterations are written as increments 4 and
  // 12 (24 less the 12 the inner loop covers); a loop that computes no
  // address steps by 1 and adds nothing to the outer increments.
  InstructionProto watcher = Default(37);
  isa::TtuConfigProto& traversal =
      *watcher.mutable_sync_watcher()->mutable_traversal();
  traversal.clear_loops();
  traversal.set_last_iteration_loop_index(0);
  traversal.clear_last_iteration_inner_limit();
  for (const auto& [limit, step, computes] :
       std::vector<std::tuple<int32_t, int32_t, bool>>{
           {12, 4, true}, {5, 1, false}, {48, 24, true}}) {
    isa::TtuLoopProto& loop = *traversal.add_loops();
    loop.set_limit(limit);
    loop.set_step(step);
    loop.set_computes_address(computes);
  }
  const InstructionProto decoded = DecodeOne(ChunkOf({watcher}));
  ExpectSame(testing::Encodable(decoded), testing::Encodable(watcher));
}

// The watcher of TraversalStepsAndLimitsComeBack: steps 4 and 24 over 3 and
// 2 iterations, a loop between them that computes no address, and a last
// pass shortened to `last_passes` passes of the first loop when
// `last_passes` is not 0.
InstructionProto SteppingWatcher(int32_t last_passes = 0) {
  InstructionProto watcher = Default(37);
  isa::TtuConfigProto& traversal =
      *watcher.mutable_sync_watcher()->mutable_traversal();
  traversal.clear_loops();
  traversal.set_last_iteration_loop_index(last_passes == 0 ? 0 : 1);
  traversal.set_last_iteration_inner_limit(4 * last_passes);
  for (const auto& [limit, step, computes] :
       std::vector<std::tuple<int32_t, int32_t, bool>>{
           {12, 4, true}, {5, 1, false}, {48, 24, true}}) {
    isa::TtuLoopProto& loop = *traversal.add_loops();
    loop.set_limit(limit);
    loop.set_step(step);
    loop.set_computes_address(computes);
  }
  return watcher;
}

// Where the fields of a sync watcher's stream lie: it follows the opcode
// (bits 6 to 11) and the queue bit.
class WatcherStreamBits {
 public:
  WatcherStreamBits() {
    const isa::InstructionFormat format(
        isa::IsaConfigFromChipConfig(FirstGenerationChip()));
    w_ = format.OperandWidth(isa::kPopInput);
    loops_ = format.TraversalLoopCount(isa::kPopInput);
  }
  int32_t width() const { return w_; }
  // Loop i's address increment, w + 1 bits.
  int64_t Increment(int32_t i) const { return 13 + w_ + i * (2 * w_ + 1); }
  // What the shortened loop's limit exceeds the last pass by, w bits:
  // after the enable bits, the offset (loop, magnitude, sign), the last
  // pass's iterations and its loop.
  int64_t Remainder() const {
    const int32_t index = isa::FieldWidth(loops_);
    return Increment(loops_) + loops_ + index + w_ + 1 + w_ + index;
  }

 private:
  int32_t w_ = 0;
  int32_t loops_ = 0;
};

TEST(InstructionDecoderDeathTest, StreamsThatContradictTheirLoopsAreFatal) {
  const WatcherStreamBits bits;
  // The watcher's shortened pass of 2 steps leaves 12 - 8 = 4 of loop 0.
  EXPECT_EQ(DecodeOne(ChunkOf({SteppingWatcher(2)}))
                .sync_watcher()
                .traversal()
                .last_iteration_inner_limit(),
            8);
  std::vector<uint8_t> no_increment = ChunkOf({SteppingWatcher()});
  for (int32_t b = 0; b <= bits.width(); ++b) {
    SetBit(no_increment, bits.Increment(0) + b, false);
  }
  std::vector<uint8_t> other_remainder = ChunkOf({SteppingWatcher(2)});
  SetBit(other_remainder, bits.Remainder(), true);
  // A narrow-to-wide copy counts its last pass in a loop of its read
  // stream, which it must have.
  InstructionProto unread = Default(19);
  unread.mutable_dma()->clear_read();
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"first loop without an increment", no_increment,
       "first loop computes addresses without an increment"},
      {"remainder of the last pass", other_remainder,
       "A shortened last pass of 8 leaves 5 of loop 0's limit 12"},
      {"selected loop of an absent stream", UnverifiedChunkOf(unread),
       "A stream without loops has its loop 0 selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(DecodeOne(c.bytes), ::testing::ExitedWithCode(1), c.error);
  }
}

TEST(InstructionDecoderTest, SyncFlagListsKeepWhatTheirKindKeeps) {
  // Global-counter configurations are kept when enabled, whatever their
  // other bits.
  InstructionProto infeed = Default(38);
  auto& configs = *infeed.mutable_infeed()->mutable_sync_flag_configs();
  ASSERT_EQ(configs.size(), 1);
  isa::SyncFlagConfigProto disabled = configs[0];
  disabled.set_enabled(false);
  disabled.set_initial_value(3);
  *configs.Add() = disabled;
  configs.SwapElements(0, 1);
  const InstructionProto read_infeed = DecodeOne(ChunkOf({infeed}));
  ASSERT_EQ(read_infeed.infeed().sync_flag_configs_size(), 1);
  EXPECT_EQ(read_infeed.infeed().sync_flag_configs(0).SerializeAsString(),
            configs[1].SerializeAsString());

  // Tile-flag configurations keep every slot, the unused ones empty.
  InstructionProto op = Default(1);
  op.mutable_tensor_operation()->mutable_sync_flags()->DeleteSubrange(
      1, op.tensor_operation().sync_flags_size() - 1);
  const isa::TensorOperationProto read_op =
      DecodeOne(ChunkOf({op})).tensor_operation();
  const int32_t slots = isa::IsaConfigFromChipConfig(FirstGenerationChip())
                            .tensor_op_sync_update_slots;
  ASSERT_GT(slots, 1);
  ASSERT_EQ(read_op.sync_flags_size(), slots);
  EXPECT_EQ(read_op.sync_flags(0).SerializeAsString(),
            op.tensor_operation().sync_flags(0).SerializeAsString());
  EXPECT_FALSE(read_op.sync_flags(slots - 1).enabled());
  EXPECT_EQ(read_op.sync_flags(slots - 1).increment(), 0u);
}

TEST(InstructionDecoderTest, StreamsComeBackWhenTheirFirstLoopSteps) {
  // A base without loops is no stream.
  InstructionProto copy = Default(15);
  copy.mutable_dma()->clear_write();
  copy.mutable_dma()->mutable_write()->set_base_address(40);
  EXPECT_FALSE(DecodeOne(UnverifiedChunkOf(copy)).dma().has_write());

  // The memory write of a tensor operation is created for its producer;
  // the parameter read's producer goes with its stream.
  InstructionProto op = Default(1);
  isa::TensorOperationProto& operation = *op.mutable_tensor_operation();
  operation.clear_memory_write();
  operation.clear_wide_memory_read_for_parameters();
  isa::TtuConfigPart6Proto& producer =
      *operation.mutable_wide_memory_read_for_parameters()
           ->add_sync_producers();
  producer.set_enabled(true);
  producer.set_producer_loop_index(1);
  const isa::TensorOperationProto read_op =
      DecodeOne(UnverifiedChunkOf(op)).tensor_operation();
  ASSERT_TRUE(read_op.has_memory_write());
  EXPECT_TRUE(read_op.memory_write().loops().empty());
  EXPECT_EQ(read_op.memory_write().sync_producers_size(), 1);
  EXPECT_FALSE(read_op.has_wide_memory_read_for_parameters());

  // Of an infeed's stream that does not step, its outer rows and producers
  // are left.
  InstructionProto infeed = Default(38);
  isa::TtuConfigProto& rows = *infeed.mutable_infeed()->mutable_traversal();
  ASSERT_TRUE(rows.has_outer_rows());
  rows.clear_loops();
  rows.set_base_address(7);
  rows.set_last_iteration_loop_index(0);
  const isa::TtuConfigProto read_rows =
      DecodeOne(ChunkOf({infeed})).infeed().traversal();
  EXPECT_FALSE(read_rows.has_base_address());
  EXPECT_TRUE(read_rows.loops().empty());
  EXPECT_EQ(read_rows.outer_rows().SerializeAsString(),
            rows.outer_rows().SerializeAsString());
  EXPECT_EQ(read_rows.sync_producers_size(), 2);
}

TEST(InstructionDecoderTest, SplineRowsKeepTheValuesOfTheirDegree) {
  // Every row is written whole; degree 1 keeps three values of each.
  InstructionProto spline = Default(25);
  spline.mutable_spline_coefficients()->set_coefficient_count_minus_two(1);
  const InstructionProto decoded = DecodeOne(ChunkOf({spline}));
  const isa::SplineCoefficientsProto& original = spline.spline_coefficients();
  const isa::SplineCoefficientsProto& read = decoded.spline_coefficients();
  ASSERT_EQ(read.rows_size(), original.rows_size());
  for (int i = 0; i < read.rows_size(); ++i) {
    EXPECT_THAT(read.rows(i).coefficients(),
                ::testing::ElementsAre(original.rows(i).coefficients(0),
                                       original.rows(i).coefficients(1),
                                       original.rows(i).coefficients(2)));
  }
  EXPECT_EQ(read.breakpoints_size(), original.breakpoints_size());
  EXPECT_EQ(read.coefficient_count_minus_two(), 1);
}

TensorDescription Description(const std::string& name, int32_t row,
                              int32_t rows, int32_t kind, int32_t value) {
  TensorDescription description;
  description.buffer = model::RowMemoryBuffer(4, rows);
  description.buffer.byte_address = row * 4;
  description.name = name;
  description.kind = kind;
  description.value = value;
  return description;
}

TEST(InstructionDecoderTest, LoadsOfTensorDescriptionsAreMarked) {
  using isa::testing::LoadInstruction;
  const std::vector<InstructionProto> program = {
      LoadInstruction(1, isa::LOAD_ABSOLUTE, 10),
      LoadInstruction(2, isa::LOAD_ABSOLUTE, 11),
      LoadInstruction(3, isa::LOAD_ABSOLUTE, 20),
      LoadInstruction(4, isa::LOAD_ABSOLUTE, 12)};
  const std::vector<TensorDescription> descriptions = {
      Description("input", 10, 2, 1, 7), Description("output", 20, 2, 2, 3),
      Description("special", 20, 4, 3, 0)};
  const std::vector<uint8_t> bytes = ChunkOf(program);
  const std::vector<InstructionChunk> chunks = {bytes};
  const DecodedProgram decoded = DecodeProgram(
      DecoderContext(FirstGenerationChip()), chunks, descriptions);
  const std::vector<DecodedInstruction>& chunk = decoded.chunks[0];
  ASSERT_EQ(chunk.size(), 4u);
  const isa::InstructionField200Proto& first = chunk[0].instruction->patch();
  EXPECT_EQ(first.name(), "input");
  EXPECT_EQ(first.kind(), 1);
  EXPECT_EQ(first.value(), 7);
  EXPECT_EQ(first.part(), 1);
  EXPECT_EQ(chunk[1].instruction->patch().part(), 2);
  // Both later descriptions start at row 20: the last one's mark stands.
  EXPECT_EQ(chunk[2].instruction->patch().name(), "special");
  EXPECT_EQ(chunk[2].instruction->patch().kind(), 3);
  EXPECT_FALSE(chunk[3].instruction->has_patch());
}

TEST(InstructionDecoderTest, InstructionsThatFillTheirWidthsHaveNoPadding) {
  // With 192-bit instructions the default of opcode 28 takes exactly three
  // widths: the next instruction starts right after it.
  ChipConfig chip = FirstGenerationChip();
  chip.mutable_scalar_core()->set_instruction_bits(192);
  const InstructionDecoder decoder(chip);
  ASSERT_EQ(decoder.EncodedBytes(28), 3 * 192 / 8);
  const InstructionProto filled = EncodableDefault(chip, 28);
  InstructionProto nop;
  nop.mutable_nop();
  std::vector<uint8_t> bytes = Encode(chip, filled);
  const std::vector<uint8_t> tail = Encode(chip, nop);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const DecodedProgram program = DecodeChunk(chip, bytes);
  ASSERT_EQ(program.chunks[0].size(), 2u);
  ExpectSame(*program.chunks[0][0].instruction, filled);
  ExpectSame(*program.chunks[0][1].instruction, nop);
}

// A stream damaged after its compile: inside a fault scope it is refused
// with what is wrong and decoded up to the damaged instruction; outside
// one (the compiler's own programs) it ends the process.
TEST(InstructionDecoderDeathTest, DamagedStreamsAreRefusedInsideAFaultScope) {
  InstructionProto nop;
  nop.mutable_nop();
  const ChipConfig chip = FirstGenerationChip();
  // The second instruction's opcode (bits 6-11 of its first piece) made 53,
  // which no instruction has.
  std::vector<uint8_t> bad_opcode = ChunkOf({nop, nop, nop});
  const int64_t second = 8 * 16;
  for (int bit = 0; bit < 6; ++bit) {
    SetBit(bad_opcode, second + 6 + bit, ((53 >> bit) & 1) != 0);
  }
  // A six-piece DMA cut after its third piece.
  std::vector<uint8_t> cut = ChunkOf({nop, Default(15)});
  cut.resize(16 + 48);
  const struct {
    std::vector<uint8_t> bytes;
    const char* fault;
  } cases[] = {
      {bad_opcode, "No instruction of opcode 53"},
      {cut, "A chunk ends inside an instruction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    {
      const DecodeFaultScope scope;
      const DecodedProgram program = DecodeChunk(chip, c.bytes);
      EXPECT_EQ(scope.status().code(), absl::StatusCode::kDataLoss);
      EXPECT_THAT(std::string(scope.status().message()),
                  ::testing::HasSubstr(c.fault));
      ASSERT_EQ(program.chunks[0].size(), 1u);
      EXPECT_TRUE(program.chunks[0][0].instruction->has_nop());
    }
    EXPECT_DEATH(DecodeChunk(chip, c.bytes), c.fault);
  }
  // The scope keeps nothing from a stream that decodes.
  const DecodeFaultScope scope;
  EXPECT_EQ(DecodeChunk(chip, ChunkOf({nop, nop})).chunks[0].size(), 2u);
  EXPECT_TRUE(scope.status().ok());
}

}  // namespace
}  // namespace korvex::debug
