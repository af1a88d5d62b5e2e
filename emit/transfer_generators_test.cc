// The DMA and scalar-core transfer generators, run on the scalar-core
// interpreter.

#include <vector>

#include "emit/hib_code_generator.h"
#include "emit/scalar_core_code_generator.h"
#include "emit/testing/generator_services.h"
#include "emit/testing/scalar_code.h"
#include "emit/testing/unsigned_add.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;
using isa::testing::ScalarCoreInterpreter;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

using Descriptor = ScalarCoreInterpreter::IssuedDescriptor;

constexpr int64_t kGeneralLimit = 32505856;
constexpr int64_t kKind3Limit = 16777216;

class HibTest : public ::testing::Test {
 protected:
  HibTest()
      : add_(&code_.emitter),
        hib_(isa::testing::FirstGenerationChip(), kGeneralLimit, kKind3Limit,
             &code_.emitter, &code_.allocator, &add_) {
    address_ = {code_.allocator.AllocateScalar(),
                code_.allocator.AllocateScalar()};
  }

  // Runs the program with the address pair at (high, low).
  ScalarCoreInterpreter Run(uint32_t high = 0, uint32_t low = 0x1000) {
    ScalarCoreInterpreter core;
    core.scalar(address_[0]) = high;
    core.scalar(address_[1]) = low;
    const absl::Status ran = core.Run(code_.program);
    EXPECT_TRUE(ran.ok()) << ran;
    return core;
  }

  static std::vector<std::pair<uint32_t, uint32_t>> LowsAndLengths(
      const ScalarCoreInterpreter& core) {
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    for (const Descriptor& d : core.issued_descriptors()) {
      chunks.push_back({d.address_low, d.length});
    }
    return chunks;
  }

  testing::ScalarCode code_;
  testing::WordwiseAdd add_;
  testing::PlainHib hib_;
  RegisterPair address_;
};

TEST_F(HibTest, OneChunkWritesTheFourDescriptorWords) {
  EXPECT_EQ(hib_.word_bytes(), 4);
  EXPECT_EQ(hib_.granularity(), 8);
  ASSERT_TRUE(hib_.Dma("load", 1, address_, 100, code_.program).ok());
  // The address add, then five bundles.
  ASSERT_EQ(code_.program.size(), 7u);
  std::vector<int> stores;
  for (size_t i = 2; i < code_.program.size(); ++i) {
    stores.push_back(code_.program[i].scalar_bundle().store().opcode());
  }
  EXPECT_THAT(stores, ElementsAre(5, 5, 5, 5, 6));
  EXPECT_EQ(code_.program[0].name(), "load::dma");
  ScalarCoreInterpreter core = Run(7, 0x1000);
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  const Descriptor& d = core.issued_descriptors()[0];
  EXPECT_EQ(d.address_low, 0x1000u);
  EXPECT_EQ(d.address_high, 7u);
  EXPECT_EQ(d.length, 100u);
  EXPECT_EQ(d.kind, 1u);
  EXPECT_EQ(code_.allocator.FreeScalarCount(), 30);
  EXPECT_TRUE(code_.Encode().ok());
}

TEST_F(HibTest, LongTransfersSplitOneGranuleBelowTheLimit) {
  ASSERT_TRUE(hib_.Dma("d", 3, address_, kKind3Limit, code_.program).ok());
  EXPECT_THAT(
      LowsAndLengths(Run()),
      ElementsAre(std::pair<uint32_t, uint32_t>{0x1000, kKind3Limit - 8},
                  std::pair<uint32_t, uint32_t>{0x1000 + kKind3Limit - 8, 8}));
  code_.program.clear();
  ASSERT_TRUE(hib_.Dma("d", 3, address_, kKind3Limit - 1, code_.program).ok());
  EXPECT_THAT(LowsAndLengths(Run()), ElementsAre(std::pair<uint32_t, uint32_t>{
                                         0x1000, kKind3Limit - 1}));
  // Other kinds have the general limit.
  code_.program.clear();
  ASSERT_TRUE(hib_.Dma("d", 2, address_, kKind3Limit, code_.program).ok());
  EXPECT_EQ(Run().issued_descriptors().size(), 1u);
  // Kinds without length: one chunk of 0 bytes; a length is fatal.
  code_.program.clear();
  ASSERT_TRUE(hib_.Dma("d", 4, address_, 0, code_.program).ok());
  EXPECT_THAT(LowsAndLengths(Run()),
              ElementsAre(std::pair<uint32_t, uint32_t>{0x1000, 0}));
  EXPECT_EXIT((void)hib_.Dma("d", 5, address_, 8, code_.program),
              ExitedWithCode(1), "");
  code_.program.clear();
  ASSERT_TRUE(hib_.Dma("d", 1, address_, 0, code_.program).ok());
  EXPECT_TRUE(code_.program.empty());
}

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
    for (int32_t row = 0; row < 20; ++row) core.memory(row) = 100 + row;
    ASSERT_TRUE(core.Run(code_.program).ok());
    std::vector<uint32_t> expected;
    for (int32_t row = 0; row < c.rows; ++row) expected.push_back(110 + row);
    for (int32_t zero = 0; zero < c.zeros; ++zero) expected.push_back(0);
    EXPECT_EQ(core.streamed_words(), expected) << c.rows << " " << c.zeros;
    EXPECT_TRUE(code_.Encode().ok());
  }
}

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

TEST(ScalarCoreCodeGeneratorTest, CopyRowsForwardOnly) {
  testing::ScalarCode code;
  testing::GeneratorServices services;
  ScalarCoreCodeGenerator generator(isa::testing::FirstGenerationChip(),
                                    &code.emitter, &code.allocator,
                                    &services.sync_flags);
  ASSERT_TRUE(generator.CopyRows(80, 90, 20, code.program).ok());
  ScalarCoreInterpreter core;
  for (int32_t row = 90; row < 110; ++row) core.memory(row) = row;
  ASSERT_TRUE(core.Run(code.program).ok());
  for (int32_t row = 80; row < 100; ++row) {
    EXPECT_EQ(core.memory(row), static_cast<uint32_t>(row + 10)) << row;
  }
  EXPECT_TRUE(code.Encode().ok());
  const size_t size = code.program.size();
  ASSERT_TRUE(generator.CopyRows(5, 5, 20, code.program).ok());
  ASSERT_TRUE(generator.CopyRows(5, 9, 0, code.program).ok());
  EXPECT_EQ(code.program.size(), size);
  EXPECT_EXIT((void)generator.CopyRows(100, 90, 20, code.program),
              ExitedWithCode(1), "");
}

TEST(ScalarCoreCodeGeneratorTest, TokensAndHostTransfers) {
  testing::ScalarCode code;
  testing::GeneratorServices services;
  ScalarCoreCodeGenerator generator(isa::testing::FirstGenerationChip(),
                                    &code.emitter, &code.allocator,
                                    &services.sync_flags);
  ASSERT_TRUE(generator.SyncToken("ignored", 8, code.program).ok());
  ASSERT_EQ(code.program.size(), 1u);
  EXPECT_EQ(code.program[0].name(), "");
  EXPECT_THAT(code.program[0].global_sync_token().mode_mask(),
              ElementsAre(false, false, false, true, false));
  EXPECT_THAT(code.program[0].global_sync_token().tile_mask_a(),
              ::testing::Each(false));

  model::ScalarMemoryBuffer buffer(4, 8);
  buffer.byte_address = 64;
  const absl::StatusOr<HostTransfer> in = generator.TransferToBuffer(
      "in", 100, buffer, tiles::kDoubleBufferKind, {}, code.program);
  ASSERT_TRUE(in.ok()) << in.status();
  EXPECT_EQ(in->bytes, 104);
  // 25 rows through halves of 4 rows: 7 passes of the double buffer loop.
  EXPECT_EQ(in->delta.global_counters()[0], 7);
  EXPECT_EQ(code.program.back().name(), "in::HostToScalarCore");
  EXPECT_EQ(code.program.back().sync_watcher().queue(), 1);
  ASSERT_TRUE(
      generator.TransferFromBuffer("out", 32, buffer, 0, {}, code.program)
          .ok());
  EXPECT_EQ(code.program.back().sync_watcher().queue(), 0);
  EXPECT_TRUE(code.Encode().ok()) << code.Encode();
  model::ScalarMemoryBuffer odd(4, 5);
  odd.byte_address = 0;
  EXPECT_EXIT(
      (void)generator.TransferToBuffer("in", 8, odd, 0, {}, code.program),
      ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::emit
