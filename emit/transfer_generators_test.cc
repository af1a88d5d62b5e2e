// The scalar-core transfer generators, run on the scalar-core interpreter.

#include <utility>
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

// The (counter, value) waits of each token of the program.
std::vector<std::vector<std::pair<int32_t, int32_t>>> TokenWaits(
    const std::vector<InstructionProto>& program) {
  std::vector<std::vector<std::pair<int32_t, int32_t>>> tokens;
  for (const InstructionProto& instruction : program) {
    auto& waits = tokens.emplace_back();
    for (const auto& c : instruction.global_sync_token().counter_conditions()) {
      waits.push_back({c.counter(), c.value()});
    }
  }
  return tokens;
}

// Counters compare within half their range (16 bits here): a token waiting
// for more than that beyond what the scalar core last waited for would pass
// on a count still behind, so it first waits half the range short.
TEST(ScalarCoreCodeGeneratorTest, FarWaitsOfATokenAreStaged) {
  testing::ScalarCode code;
  testing::GeneratorServices services;
  tiles::SyncFlags& flags = services.sync_flags;
  ASSERT_EQ(flags.global_half_mask(), 32767u);
  ScalarCoreCodeGenerator generator(isa::testing::FirstGenerationChip(),
                                    &code.emitter, &code.allocator, &flags);
  const auto wait = [](int32_t counter, int32_t value) {
    SyncFlagAccess access;
    access.counter = counter;
    access.kind = 0;
    access.first_value = value;
    return access;
  };
  const auto tokens = [&](std::vector<SyncFlagAccess> waits) {
    code.program.clear();
    EXPECT_TRUE(generator.SyncToken("t", 16, waits, code.program).ok());
    return TokenWaits(code.program);
  };
  using Waits = std::vector<std::pair<int32_t, int32_t>>;
  // Only the far one is staged; the near one waits once.
  EXPECT_THAT(
      tokens({wait(4, 41668), wait(7, 300)}),
      ElementsAre(Waits{{4, 41668 - 32767}}, Waits{{4, 41668}, {7, 300}}));
  // What the token waited for is seen: nearer waits beyond it need no stage.
  EXPECT_THAT(tokens({wait(4, 50508), wait(7, 33067)}),
              ElementsAre(Waits{{4, 50508}, {7, 33067}}));
  // Waits that wrap: from 50508 to 5000 is 20028 on.
  EXPECT_THAT(tokens({wait(4, 5000)}), ElementsAre(Waits{{4, 5000}}));
  EXPECT_THAT(tokens({wait(4, 40000)}),
              ElementsAre(Waits{{4, 7233}}, Waits{{4, 40000}}));
  // Zeroed counters start again from 0.
  flags.ZeroGlobalCounters(1u << 7);
  EXPECT_THAT(tokens({wait(7, 32767)}), ElementsAre(Waits{{7, 32767}}));
  flags.ZeroGlobalCounters(1u << 7);
  EXPECT_THAT(tokens({wait(7, 32768)}),
              ElementsAre(Waits{{7, 1}}, Waits{{7, 32768}}));
  flags.ResetCounters();
  EXPECT_THAT(tokens({wait(4, 40000)}),
              ElementsAre(Waits{{4, 7233}}, Waits{{4, 40000}}));
  // A token that sets a counter: the core has seen the value it set.
  flags.NoteScalarCoreSet(1u << 2, 32764);
  EXPECT_THAT(tokens({wait(2, 34812)}), ElementsAre(Waits{{2, 34812}}));
  EXPECT_TRUE(code.Encode().ok()) << code.Encode();
}

}  // namespace
}  // namespace korvex::emit
