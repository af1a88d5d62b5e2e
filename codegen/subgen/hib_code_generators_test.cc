// The host-address loads of both hib generators, and the DMA transfers of
// their base with the real 64-bit add, on the interpreter.

#include "codegen/subgen/hib_code_generators.h"

#include <optional>
#include <utility>
#include <vector>

#include "codegen/subgen/unsigned_code_generators.h"
#include "emit/load_store_code_generator.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/testing/scalar_code.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using isa::testing::ScalarCoreInterpreter;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

using Descriptor = ScalarCoreInterpreter::IssuedDescriptor;

// Larger than kKind3Limit, so the same length can split for kind 3 and stay whole for kind 2.
constexpr int64_t kGeneralLimit = 32505856;
constexpr int64_t kKind3Limit = 16777216;

// Shares one emitter, register allocator and program among the tests' calls. The generator holds
// pointers to code_ and add_, so those two must stay declared before hib_. The immediate variant
// stands in for the base class here: Dma, Transfer and ScalarLoopTransfer are called through it.
class HibTest : public ::testing::Test {
 protected:
  HibTest()
      : add_(&code_.emitter, &code_.allocator),
        hib_(isa::testing::FirstGenerationChip(), kGeneralLimit, kKind3Limit,
             &code_.emitter, &code_.allocator, &add_) {
    // Index 0 is the high word and index 1 the low word, the order in which Run fills them.
    address_ = {code_.allocator.AllocateScalar(),
                code_.allocator.AllocateScalar()};
  }

  // Runs the program with the address pair at (high, low).
  ScalarCoreInterpreter Run(uint32_t high = 0, uint32_t low = 0x1000) {
    // A new core for each run, so descriptors and streamed words of an earlier run do not add up.
    // The program is not new: it runs whole, with everything appended since the last clear.
    ScalarCoreInterpreter core;
    core.scalar(address_[0]) = high;
    core.scalar(address_[1]) = low;
    const absl::Status ran = core.Run(code_.program);
    EXPECT_TRUE(ran.ok()) << ran;
    return core;
  }

  // Reduces each descriptor to what the splitting tests compare, in issue order; the high word and
  // the kind are left out and checked separately.
  static std::vector<std::pair<uint32_t, uint32_t>> LowsAndLengths(
      const ScalarCoreInterpreter& core) {
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    for (const Descriptor& d : core.issued_descriptors()) {
      chunks.push_back({d.address_low, d.length});
    }
    return chunks;
  }

  emit::testing::ScalarCode code_;
  SignTestUnsignedCodeGenerator add_;
  ImmediateAddressHibCodeGenerator hib_;
  RegisterPair address_;
};

// Pins the exact shape of the shortest transfer: 13 bundles, of which the last 5 hold the stores.
// The run then shows that those stores give one descriptor with the address, length and kind that
// were asked for.
TEST_F(HibTest, OneChunkWritesTheFourDescriptorWords) {
  EXPECT_EQ(hib_.word_bytes(), 4);
  EXPECT_EQ(hib_.granularity(), 8);
  ASSERT_TRUE(hib_.Dma("load", 1, address_, 100, code_.program).ok());
  // The address add (eight bundles), then five bundles.
  ASSERT_EQ(code_.program.size(), 13u);
  std::vector<int> stores;
  // Starts at 8 to skip the bundles of the address add. The fifth store must have another opcode
  // than the four before it.
  for (size_t i = 8; i < code_.program.size(); ++i) {
    stores.push_back(code_.program[i].scalar_bundle().store().opcode());
  }
  EXPECT_THAT(stores, ElementsAre(5, 5, 5, 5, 6));
  ScalarCoreInterpreter core = Run(7, 0x1000);
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  const Descriptor& d = core.issued_descriptors()[0];
  EXPECT_EQ(d.address_low, 0x1000u);
  EXPECT_EQ(d.address_high, 7u);
  EXPECT_EQ(d.length, 100u);
  EXPECT_EQ(d.kind, 1u);
  // The count with just the fixture's two address registers taken: Dma has given back its
  // temporaries.
  EXPECT_EQ(code_.allocator.FreeScalarCount(), 30);
  EXPECT_TRUE(code_.Encode().ok());
}

// Checks on which side of the limit a transfer splits. A length of 16777216 becomes 16777208 and
// 8, the second chunk starting 16777208 bytes further on, while 16777215 still goes in one piece
// although it is no multiple of the granule of 8.
TEST_F(HibTest, LongTransfersSplitOneGranuleBelowTheLimit) {
  ASSERT_TRUE(hib_.Dma("d", 3, address_, kKind3Limit, code_.program).ok());
  EXPECT_THAT(
      LowsAndLengths(Run()),
      ElementsAre(std::pair<uint32_t, uint32_t>{0x1000, kKind3Limit - 8},
                  std::pair<uint32_t, uint32_t>{0x1000 + kKind3Limit - 8, 8}));
  // Dma appends, so without the clear the next run would issue the earlier descriptors again.
  code_.program.clear();
  ASSERT_TRUE(hib_.Dma("d", 3, address_, kKind3Limit - 1, code_.program).ok());
  EXPECT_THAT(LowsAndLengths(Run()), ElementsAre(std::pair<uint32_t, uint32_t>{
                                         0x1000, kKind3Limit - 1}));
  // Other kinds have the general limit.
  code_.program.clear();
  // The very length that split for kind 3 stays one descriptor here.
  ASSERT_TRUE(hib_.Dma("d", 2, address_, kKind3Limit, code_.program).ok());
  EXPECT_EQ(Run().issued_descriptors().size(), 1u);
  // Kinds without length: one chunk of 0 bytes; a length is fatal.
  code_.program.clear();
  ASSERT_TRUE(hib_.Dma("d", 4, address_, 0, code_.program).ok());
  EXPECT_THAT(LowsAndLengths(Run()),
              ElementsAre(std::pair<uint32_t, uint32_t>{0x1000, 0}));
  // The call exits in a child process, so the program in this process still holds the kind 4 code
  // until the next clear.
  EXPECT_EXIT((void)hib_.Dma("d", 5, address_, 8, code_.program),
              ExitedWithCode(1), "");
  code_.program.clear();
  // For a kind with a length, 0 bytes emit no instruction at all, unlike the single empty chunk of
  // kind 4.
  ASSERT_TRUE(hib_.Dma("d", 1, address_, 0, code_.program).ok());
  EXPECT_TRUE(code_.program.empty());
}

// Checks both the code size and the words that come out, since a wrong unrolling could still
// stream the right data. The rows cover the straight code and the loop; {5, 3} is 10 instructions
// for the rows plus 3 for the zeros, and {0, 2} has zeros alone.
TEST_F(HibTest, BufferWordsStreamInAddressOrder) {
  struct Case {
    int32_t rows;
    int32_t zeros;
    size_t instructions;
  };
  // 1 row: move, load, push. 5 rows: move, two loads, a loop over two
  // bundles, two pushes, a load and a push. Zeros: a move, a loop, a push.
  for (const Case& c : std::vector<Case>{{1, 0, 3},
                                         {2, 0, 5},
                                         {4, 0, 8},
                                         {5, 0, 10},
                                         {5, 3, 13},
                                         {0, 2, 3}}) {
    code_.program.clear();
    model::ScalarMemoryBuffer buffer(4, c.rows);
    buffer.byte_address = 40;  // row 10
    ASSERT_TRUE(hib_.ScalarLoopTransfer(buffer, c.zeros, code_.program).ok());
    EXPECT_EQ(code_.program.size(), c.instructions) << c.rows;
    ScalarCoreInterpreter core;
    // Every row gets its own value, so a wrong start, a skipped row or an exchanged pair shows up.
    // Rows on both sides of the buffer are filled too.
    for (int32_t row = 0; row < 20; ++row) core.memory(row) = 100 + row;
    ASSERT_TRUE(core.Run(code_.program).ok());
    std::vector<uint32_t> expected;
    // The buffer begins at row 10, which holds 100 + 10 = 110; five rows give 110 to 114.
    for (int32_t row = 0; row < c.rows; ++row) expected.push_back(110 + row);
    for (int32_t zero = 0; zero < c.zeros; ++zero) expected.push_back(0);
    EXPECT_EQ(core.streamed_words(), expected) << c.rows << " " << c.zeros;
    EXPECT_TRUE(code_.Encode().ok());
  }
}

// Ten rows of 4 bytes and 2 zero words make 12 words, so the descriptor must say 48 bytes and the
// stream must deliver exactly 12 words. A length that left out the zeros would be 40.
TEST_F(HibTest, TransferProgramsOneKind3DmaOfBufferAndZeros) {
  model::ScalarMemoryBuffer buffer(4, 10);
  buffer.byte_address = 0;
  ASSERT_TRUE(hib_.Transfer("t", buffer, 2, address_, code_.program).ok());
  ScalarCoreInterpreter core = Run();
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  EXPECT_EQ(core.issued_descriptors()[0].length, 48u);
  EXPECT_EQ(core.issued_descriptors()[0].kind, 3u);
  EXPECT_EQ(core.streamed_words().size(), 12u);
  EXPECT_TRUE(code_.Encode().ok());
}

// The second chunk starts at 0xFFFFFFF8 + 16777208, which passes 2^32. The low word wraps to
// 16777216 - 16 and the carry turns the high word from 2 into 3, so this fails if only the low
// words are added.
TEST_F(HibTest, ChunkAddressesCarryIntoTheHighWord) {
  ASSERT_TRUE(hib_.Dma("d", 3, address_, kKind3Limit, code_.program).ok());
  ScalarCoreInterpreter core = Run(2, 0xFFFFFFF8);
  ASSERT_EQ(core.issued_descriptors().size(), 2u);
  EXPECT_EQ(core.issued_descriptors()[0].address_high, 2u);
  EXPECT_EQ(core.issued_descriptors()[1].address_high, 3u);
  EXPECT_EQ(core.issued_descriptors()[1].address_low, kKind3Limit - 16);
}

// Value and name are passed for every kind, and the record must keep just those that belong to the
// kind: kind 3 drops both and kind 4 drops the name. The null slot is fine for this generator,
// which does not touch it.
TEST_F(HibTest, ImmediateAddressMovesCarryThePatchRecords) {
  struct Case {
    int32_t kind;
    bool value;
    bool name;
  };
  for (const Case& c : {Case{1, true, true}, Case{2, true, true},
                        Case{3, false, false}, Case{4, true, false}}) {
    code_.program.clear();
    ASSERT_TRUE(hib_.LoadAddress("parameter", address_, c.kind, 12, "weights",
                                 code_.program, nullptr)
                    .ok());
    ASSERT_EQ(code_.program.size(), 2u);
    // Part 1 is the first instruction and targets the low register, address_[1]; part 2 targets
    // address_[0].
    for (int part : {1, 2}) {
      const InstructionProto& move = code_.program[part - 1];
      EXPECT_EQ(move.scalar_bundle().alu().destination(),
                address_[part == 1 ? 1 : 0]);
      EXPECT_EQ(move.scalar_bundle().alu().opcode(), isa::ALU_MOVE);
      // The move itself carries 0; the address is known only through the patch record.
      EXPECT_EQ(move.scalar_bundle().alu().y_immediate(), 0);
      EXPECT_EQ(move.patch().kind(), c.kind);
      EXPECT_EQ(move.patch().part(), part);
      EXPECT_EQ(move.patch().has_value(), c.value) << c.kind;
      if (c.value) EXPECT_EQ(move.patch().value(), 12);
      EXPECT_EQ(move.patch().has_name(), c.name) << c.kind;
      if (c.name) EXPECT_EQ(move.patch().name(), "weights");
    }
    EXPECT_TRUE(code_.Encode().ok());
  }
}

// Follows one buffer from allocation to registers: the slot reports the rows, the loads must
// address those rows, and the test writes the two words there in the loader's place before
// running.
TEST(ScalarMemoryAddressHibTest, LoadsBothWordsFromOneNamedBuffer) {
  emit::testing::ScalarCode code;
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  SignTestUnsignedCodeGenerator add(&code.emitter, &code.allocator);
  emit::ScalarMemoryAllocator memory(chip);
  std::unique_ptr<emit::LoadStoreCodeGenerator> load_store =
      emit::MakeLoadStoreCodeGenerator(chip, &code.emitter, &code.allocator);
  ScalarMemoryAddressHibCodeGenerator hib(chip, kGeneralLimit, kKind3Limit,
                                          &code.emitter, &code.allocator, &add,
                                          load_store.get(), &memory);
  const RegisterPair pair = {code.allocator.AllocateScalar(),
                             code.allocator.AllocateScalar()};
  std::optional<model::ScalarMemoryBuffer> slot;
  ASSERT_TRUE(
      hib.LoadAddress("scratch", pair, 4, 0, "ignored", code.program, &slot)
          .ok());
  ASSERT_TRUE(slot.has_value());
  // 8 bytes take two rows on this chip, one for each half.
  EXPECT_EQ(slot->Capacity(), 2);
  const int32_t base = slot->StartRow();
  ASSERT_EQ(code.program.size(), 2u);
  EXPECT_EQ(code.program[0].scalar_bundle().load().absolute_address(),
            static_cast<uint32_t>(base));
  EXPECT_EQ(code.program[1].scalar_bundle().load().absolute_address(),
            static_cast<uint32_t>(base + 1));
  EXPECT_EQ(code.program[0].patch().part(), 1);
  EXPECT_EQ(code.program[1].patch().part(), 2);
  // A value of 0 is still recorded for kind 4, while the name that was passed must not appear.
  EXPECT_EQ(code.program[0].patch().value(), 0);
  EXPECT_FALSE(code.program[0].patch().has_name());
  EXPECT_TRUE(code.Encode().ok());
  ScalarCoreInterpreter core;
  // The halves differ, so loading them into the wrong registers would be seen: the first row is
  // the low word and belongs in pair[1].
  core.memory(base) = 0x89abcdef;
  core.memory(base + 1) = 0x01234567;
  ASSERT_TRUE(core.Run(code.program).ok());
  EXPECT_EQ(core.scalar(pair[1]), 0x89abcdefu);
  EXPECT_EQ(core.scalar(pair[0]), 0x01234567u);

  // The same name finds the same rows; kind 3 records no value.
  std::optional<model::ScalarMemoryBuffer> again;
  ASSERT_TRUE(
      hib.LoadAddress("scratch", pair, 3, -1, "", code.program, &again).ok());
  EXPECT_EQ(again->StartRow(), base);
  // The program was not cleared, so index 2 is the first load of the second call.
  EXPECT_FALSE(code.program[2].patch().has_value());

  // The slot is required by this generator, and the check comes before the allocator is asked for
  // a buffer.
  EXPECT_EXIT((void)hib.LoadAddress("x", pair, 4, 0, "", code.program, nullptr),
              ExitedWithCode(1), "");
}

// With 3 rows, buffer a takes 2 and leaves 1, too few for the 2 rows of b. The failure must come
// back as a status the caller can handle, not as a fatal check.
TEST(ScalarMemoryAddressHibTest, FullScalarMemoryIsTheAllocatorsStatus) {
  emit::testing::ScalarCode code;
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Set before the allocator is constructed from this chip.
  chip.mutable_scalar_core()->set_scalar_memory_rows(3);
  SignTestUnsignedCodeGenerator add(&code.emitter, &code.allocator);
  emit::ScalarMemoryAllocator memory(chip);
  std::unique_ptr<emit::LoadStoreCodeGenerator> load_store =
      emit::MakeLoadStoreCodeGenerator(chip, &code.emitter, &code.allocator);
  ScalarMemoryAddressHibCodeGenerator hib(chip, kGeneralLimit, kKind3Limit,
                                          &code.emitter, &code.allocator, &add,
                                          load_store.get(), &memory);
  std::optional<model::ScalarMemoryBuffer> slot;
  // The register numbers are written out instead of allocated, since this program is never run.
  ASSERT_TRUE(hib.LoadAddress("a", {0, 1}, 4, 0, "", code.program, &slot).ok());
  const absl::Status full =
      hib.LoadAddress("b", {0, 1}, 4, 0, "", code.program, &slot);
  EXPECT_EQ(full.code(), absl::StatusCode::kResourceExhausted);
  // The message must name the buffer that did not fit, not the one that filled the memory.
  EXPECT_THAT(
      std::string(full.message()),
      ::testing::HasSubstr("Scalar memory overflows when allocating b"));
}

}  // namespace
}  // namespace korvex::codegen
