/*
 * Checks the helpers of the per-thread input road one at a time. The token tests emit into a
 * fixture context and inspect the instructions, while the transfer test runs the emitted program
 * on a scalar-core interpreter and reads the DMA descriptor it issues. Plain arithmetic is checked
 * against small worked cases.
 */
#include "codegen/layers/io/input_layer_code.h"

#include <cstdint>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/layers/io/input_tile_infeed.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

// Changes only the row limit that InputTokenCount reads, leaving the rest of the chip as it is.
ChipConfig ChipWithTokenLimit(int32_t limit) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_scalar_core()->set_activation_memory_rows(limit);
  return chip;
}

TEST(InputTokenCountTest, TokenLimitLessTileRowsCappedAtTheGlobalLimit) {
  // The limits below are set relative to the chip's own tile rows, so the expected counts hold
  // whatever that number is.
  const int32_t rows =
      isa::testing::FirstGenerationChip().tile_config().tile_rows();
  ContextFixture equal(ChipWithTokenLimit(rows));
  // rows - rows + 1 = 1, the smallest count the function accepts.
  EXPECT_EQ(InputTokenCount(equal.context()), 1);
  ContextFixture ahead(ChipWithTokenLimit(rows + 5));
  EXPECT_EQ(InputTokenCount(ahead.context()), 6);
  // Far more rows than a global counter can reach ahead, so the cap decides the result.
  ContextFixture large(ChipWithTokenLimit(1 << 30));
  EXPECT_EQ(InputTokenCount(large.context()),
            static_cast<int32_t>(large->sync_flags().global_half_mask()));
}

TEST(InputSyncTokensTest, RowsTakenGetCountLessOneThenRowsArrivedZero) {
  const int32_t rows =
      isa::testing::FirstGenerationChip().tile_config().tile_rows();
  // A limit equal to the tile rows makes the first count 1, and so its token value 0.
  ContextFixture fixture(ChipWithTokenLimit(rows));
  // The tokens are appended to the current program, so one has to exist.
  fixture->programs().emplace_back();
  ASSERT_TRUE(
      EmitInputSyncTokens(fixture.context(), InputTokenCount(fixture.context()))
          .ok());
  ASSERT_TRUE(EmitInputSyncTokens(fixture.context(), 7).ok());
  const Program& program = fixture->current_program();
  // Two tokens per call and nothing else: with no host rows staged, the wait that opens each call
  // adds no instruction.
  ASSERT_EQ(program.size(), 4u);
  // (counter reset, value) of each token.
  const struct {
    int counter;
    int value;
  } expected[] = {{2, 0}, {0, 0}, {2, 6}, {0, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(program[i].has_global_sync_token());
    const isa::GlobalSyncTokenProto& token = program[i].global_sync_token();
    // Exactly one counter is reset by each token; the others must keep their values.
    for (int c = 0; c < token.counter_reset_mask_size(); ++c) {
      EXPECT_EQ(token.counter_reset_mask(c), c == expected[i].counter) << c;
    }
    EXPECT_EQ(token.counter_reset_value(), expected[i].value);
    // The tokens only reset and wait for nothing themselves.
    EXPECT_EQ(token.counter_conditions_size(), 0);
  }
  EXPECT_TRUE(fixture.Encode().ok());
}

// The lead-in is (y0 x line + shard) modulo the row width: in the third case 3 x 10 + 4 = 34, and
// 34 modulo 8 is 2.
TEST(InfeedLeadInBytesTest, FirstLineStartsInsideAScalarMemoryRow) {
  const struct {
    int32_t y0, line, shard, row, lead_in;
  } cases[] = {
      {0, 40, 0, 8, 0},   // the first line starts a row
      {1, 10, 0, 8, 2},   // 10 bytes in: 2 into the second row
      {3, 10, 4, 8, 2},   // 34 bytes in
      {2, 64, 0, 64, 0},  // whole rows per line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InfeedLeadInBytes(c.y0, c.line, c.shard, c.row), c.lead_in)
        << c.y0 << " " << c.line << " " << c.shard << " " << c.row;
  }
}

// An INPUT_SHARD of 2 x 4 one-byte elements from row 23 of the 26 x 4
// tensor "whole": its host offset 92 rounds down to 88 (8-byte host
// words), so the thread's transfer reads 4 lead-in bytes before its 8:
// 16 bytes in whole 8-byte scalar-memory rows. Inside a loop each pass
// reads the next 16.
TEST(ThreadInputTransferTest, AShardReadsItsLeadInAndALoopPassTheNextRows) {
  model::LayerProto shard =
      korvex::testing::MakeLayer("shard", layer_kind::kInputShard);
  model::InputShardLayerParameters& p = *shard.mutable_input_shard();
  p.set_input_layer_name("whole");
  p.set_sharded_y_in_begin(23);
  p.set_sharded_y_in_dim(2);
  p.set_sharded_x_in_dim(4);
  p.set_batch_in_dim(1);
  p.set_y_in_dim(26);
  p.set_x_in_dim(4);
  p.set_z_in_dim(1);
  p.set_z_out_dim(1);
  const std::unique_ptr<LayerGraph> graph = korvex::testing::GraphOf({shard});
  const Layer& layer = *graph->FindLayer("shard");
  for (const bool looped : {false, true}) {
    SCOPED_TRACE(looped);
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    f->programs().resize(1);
    emit::RegisterAllocator& registers = f->register_allocator();
    const RegisterPair whole = AllocateRegisterPair(registers);
    // The DMA looks its address up by the input tensor's name, so the register pair is filed under
    // the whole tensor and not the shard.
    f->input_registers()["whole"] = {whole};
    // InputShardOffset stops the compile unless this base is recorded under the shard's name.
    f->named_offsets()["shard"] = InputOffset(layer, f.chip());
    ASSERT_EQ(f->named_offsets()["shard"], 88);
    // Setting this register is what makes the transfer add a per-pass offset.
    if (looped) f->loop_iteration_register() = registers.AllocateScalar();
    tiles::SyncFlagDelta arrivals(f->config());
    ASSERT_TRUE(EmitThreadInputTransfer(f.context(), layer, 0, arrivals).ok());
    isa::testing::ScalarCoreInterpreter core;
    for (const int32_t reg : whole) core.scalar(reg) = 0;
    // The second register of the pair holds the low address word, and the first stays 0.
    core.scalar(whole[1]) = 0x1000;
    if (looped) core.scalar(*f->loop_iteration_register()) = 2;
    ASSERT_TRUE(core.Run(f->current_program()).ok());
    // The lead-in and the shard's rows travel in a single DMA.
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    EXPECT_EQ(core.issued_descriptors()[0].length, 16u);
    // 0x1000 + 88 is 0x1058; pass 2 adds 32, giving 0x1078.
    EXPECT_EQ(core.issued_descriptors()[0].address_low,
              0x1000u + 88 + (looped ? 2 * 16 : 0));
  }
}

TEST(IsParameterDmaEmittedTest, OnlyNamesTheCachedRoadMarked) {
  ContextFixture fixture;
  emit::ParameterStreamInfo& names = fixture->parameter_stream_names();
  // Only this name is marked, so the second lookup shows that an unmarked name is not reported.
  names.MarkDmaEmitted("weights");
  EXPECT_TRUE(IsParameterDmaEmitted(names, "weights"));
  EXPECT_FALSE(IsParameterDmaEmitted(names, "other"));
}

}  // namespace
}  // namespace korvex::codegen
