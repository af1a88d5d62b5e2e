// The scalar-core transfer generators, run on the scalar-core interpreter.

#include <vector>

#include "emit/scalar_core_code_generator.h"
#include "emit/testing/generator_services.h"
#include "emit/testing/scalar_code.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;
using isa::testing::ScalarCoreInterpreter;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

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
      "in", 100, buffer, /*attribute=*/2, {}, code.program);
  ASSERT_TRUE(in.ok()) << in.status();
  EXPECT_EQ(in->bytes, 104);
  // The stream starts at the buffer's row (byte 64 in rows of 4), not at
  // its byte address, which the unit would take for row 64.
  EXPECT_EQ(code.program.back().sync_watcher().traversal().base_address(), 16u);
  // 25 rows through halves of 4 rows: 7 passes of the double buffer loop.
  EXPECT_EQ(in->delta.global_counters()[0], 7);
  // Every row counts at the row loop.
  EXPECT_EQ(generator.TransferToBuffer("in", 100, buffer, 1, {}, code.program)
                ->delta.global_counters()[0],
            25);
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
