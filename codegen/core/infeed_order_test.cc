#include "codegen/core/infeed_order.h"

#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/nests/ttu_config_loops.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

constexpr int32_t kTiles = 16;

std::vector<bool> OneTile(int32_t tile) {
  std::vector<bool> tiles(kTiles + 1, false);
  tiles[tile] = true;
  return tiles;
}

// An infeed of five signalled rows onto `channel` of `tile`; from the
// parameter memory (counter 3) or the activation memory (counter 2).
isa::InstructionProto Infeed(int32_t tile, int32_t channel,
                             bool parameters = false, int32_t row_count = 5) {
  isa::InstructionProto instruction;
  isa::InfeedProto& infeed = *instruction.mutable_infeed();
  if (parameters) {
    infeed.mutable_infeed_type()->mutable_wide_memory();
  } else {
    infeed.mutable_infeed_type()->mutable_narrow_memory();
  }
  isa::TtuLoopProto& rows = *infeed.mutable_traversal()->add_loops();
  rows.set_limit(row_count - 1);
  rows.set_step(1);
  tiles::SetTtuConfigPart6Entry(0, 0, *infeed.mutable_traversal());
  for (bool enabled : OneTile(tile)) {
    infeed.mutable_ring_targets()->add_tile_enables(enabled);
  }
  infeed.set_ring_flag(static_cast<isa::Range2>(channel));
  return instruction;
}

// A tile's send onto `channel` towards `tile`.
isa::InstructionProto Send(int32_t tile, int32_t channel) {
  isa::InstructionProto instruction;
  isa::DmaInstructionProto& dma = *instruction.mutable_dma();
  dma.set_dma_opcode(static_cast<isa::DmaOpcode>(1));
  for (bool enabled : OneTile(tile)) {
    dma.mutable_to_ring()->mutable_infeed_part6()->add_tile_enables(enabled);
  }
  dma.mutable_to_ring()->set_ring_option(static_cast<isa::Range2>(channel));
  return instruction;
}

isa::InstructionProto Token(int32_t counter, int32_t value, bool reset) {
  isa::InstructionProto instruction;
  isa::GlobalSyncTokenProto& token = *instruction.mutable_global_sync_token();
  if (reset) {
    for (int32_t c = 0; c <= counter; ++c) {
      token.add_counter_reset_mask(c == counter);
    }
    token.set_counter_reset_value(value);
  } else {
    isa::GlobalSyncTokenField6Proto& condition =
        *token.add_counter_conditions();
    condition.set_counter(counter);
    condition.set_value(value);
  }
  return instruction;
}

// The counters and values the token at `program`[`index`] waits for.
std::vector<std::pair<int32_t, int32_t>> Waits(const Program& program,
                                               size_t index) {
  std::vector<std::pair<int32_t, int32_t>> waits;
  if (index >= program.size() || !program[index].has_global_sync_token()) {
    return waits;
  }
  for (const isa::GlobalSyncTokenField6Proto& condition :
       program[index].global_sync_token().counter_conditions()) {
    waits.push_back({condition.counter(), condition.value()});
  }
  return waits;
}

using WaitList = std::vector<std::pair<int32_t, int32_t>>;

// The layer's program follows one that infed tile 5 on channel 0: a send
// into that queue waits for the infeed's last row; one into another queue,
// or after a token that waited for the rows or reset their counter, does
// not.
TEST(InfeedOrderTest, ASendIntoAQueueAnInfeedFedWaitsForItsLastRow) {
  struct Case {
    const char* what;
    std::vector<isa::InstructionProto> before;
    isa::InstructionProto send;
    WaitList waits;
  };
  const Case cases[] = {
      {"same queue", {Infeed(5, 0)}, Send(5, 0), {{2, 5}}},
      {"other channel", {Infeed(5, 0)}, Send(5, 1), {}},
      {"other tile", {Infeed(5, 0)}, Send(6, 0), {}},
      {"parameter rows", {Infeed(5, 0, true)}, Send(5, 0), {{3, 5}}},
      {"after two infeeds",
       {Infeed(5, 0), Infeed(6, 0)},
       Send(5, 0),
       {{2, 10}}},
      {"rows waited for", {Infeed(5, 0), Token(2, 5, false)}, Send(5, 0), {}},
      {"too few rows waited for",
       {Infeed(5, 0), Token(2, 4, false)},
       Send(5, 0),
       {{2, 5}}},
      {"counter reset", {Infeed(5, 0), Token(2, 0, true)}, Send(5, 0), {}},
      {"counted from a reset",
       {Token(2, 7, true), Infeed(5, 0)},
       Send(5, 0),
       {{2, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContextFixture f(isa::testing::FirstGenerationChip());
    AppendEmptyProgram(f.context());
    f->current_program() = c.before;
    AppendEmptyProgram(f.context());
    f->current_program().push_back(c.send);
    ASSERT_TRUE(WaitForInfeedsBeforeRingSends(f.context(), 1).ok());
    const Program& layer = f->programs()[1];
    ASSERT_EQ(layer.size(), c.waits.empty() ? 1u : 2u);
    EXPECT_TRUE(layer.back().has_dma());
    EXPECT_EQ(Waits(layer, 0), c.waits);
  }
}

// Within the layer the token goes right before the first send into the
// queue, and a second send after it needs none.
TEST(InfeedOrderTest, TheTokenGoesBeforeTheFirstSendAfterTheInfeed) {
  ContextFixture f(isa::testing::FirstGenerationChip());
  AppendEmptyProgram(f.context());
  f->current_program() = {Send(5, 0), Infeed(5, 0), Send(6, 0), Send(5, 0),
                          Send(5, 0)};
  ASSERT_TRUE(WaitForInfeedsBeforeRingSends(f.context(), 0).ok());
  const Program& layer = f->programs()[0];
  ASSERT_EQ(layer.size(), 6u);
  EXPECT_EQ(Waits(layer, 3), (WaitList{{2, 5}}));
  for (size_t i : {0u, 2u, 4u, 5u}) EXPECT_TRUE(layer[i].has_dma()) << i;
  EXPECT_TRUE(layer[1].has_infeed());
}

// The chip compares a wait with its counter within half the counter's
// range: an infeed of more rows than that before the layer cannot be waited
// for by a token, so the layer starts with a fence on every tile and a
// token that waits for every tile, after which its sends wait for nothing
// before them.
TEST(InfeedOrderTest, InfeedsCountedPastHalfTheRangeAreTakenBeforeTheLayer) {
  ContextFixture probe(isa::testing::FirstGenerationChip());
  const int32_t half =
      static_cast<int32_t>(probe->sync_flags().global_mask() >> 1);
  struct Case {
    const char* what;
    int32_t rows;
    std::vector<isa::InstructionProto> layer;
    bool barrier;
    WaitList waits;
  };
  const Case cases[] = {
      {"half the range", half, {Send(5, 0)}, false, {{2, half}}},
      {"past half the range", half + 1, {Send(5, 0)}, true, {}},
      {"past half, another queue", half + 1, {Send(6, 0)}, false, {}},
      {"past half, then the layer's own infeed",
       half + 1,
       {Infeed(5, 0), Send(5, 0)},
       true,
       {{2, half + 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContextFixture f(isa::testing::FirstGenerationChip());
    AppendEmptyProgram(f.context());
    f->current_program() = {Infeed(5, 0, false, c.rows)};
    AppendEmptyProgram(f.context());
    f->current_program() = c.layer;
    ASSERT_TRUE(WaitForInfeedsBeforeRingSends(f.context(), 1).ok());
    const Program& layer = f->programs()[1];
    ASSERT_EQ(layer.size(), c.layer.size() + (c.barrier ? 2u : 0u) +
                                (c.waits.empty() ? 0u : 1u));
    if (c.barrier) {
      const isa::InstructionProto& fence = layer[0];
      ASSERT_TRUE(fence.has_sync_flag_operation());
      EXPECT_EQ(fence.tile_enables_size(), f->grid_tile_count());
      for (bool on : fence.tile_enables()) EXPECT_TRUE(on);
      for (bool on : fence.sync_flag_operation().pipeline_mask()) {
        EXPECT_TRUE(on);
      }
      for (bool zeroed : fence.sync_flag_operation().flag_mask()) {
        EXPECT_FALSE(zeroed);
      }
      ASSERT_TRUE(layer[1].has_global_sync_token());
      const isa::GlobalSyncTokenProto& token = layer[1].global_sync_token();
      EXPECT_EQ(token.counter_conditions_size(), 0);
      for (int32_t t = 0; t < f->grid_tile_count(); ++t) {
        EXPECT_TRUE(token.tile_mask_a(t)) << t;
      }
    } else {
      EXPECT_FALSE(layer[0].has_sync_flag_operation());
    }
    EXPECT_EQ(Waits(layer, layer.size() - 2), c.waits);
    EXPECT_TRUE(layer.back().has_dma());
  }
}

}  // namespace
}  // namespace korvex::codegen
