#include "program/instruction_scheduler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "loops/nests/loop.h"
#include "program/sync_effects.h"
#include "program/testing/tensor_graphs.h"
#include "support/error_context.h"

namespace korvex::program {
namespace {

using testing::MoveBetween;
using testing::ObjectIn;
using testing::SchedulingServices;
using testing::WideToNarrowMove;

const TileBaseGrid kNoBases;

std::vector<isa::InstructionProto> Schedule(SchedulingServices& services,
                                            const tiles::TensorGraph& graph,
                                            bool moves_only = false) {
  absl::StatusOr<std::vector<isa::InstructionProto>> scheduled =
      ScheduleInstructions(graph, moves_only, kNoBases, &services.sync_flags,
                           &services.channels);
  EXPECT_TRUE(scheduled.ok()) << scheduled.status();
  return scheduled.ok() ? *scheduled : std::vector<isa::InstructionProto>{};
}

std::vector<std::string> Names(const std::vector<isa::InstructionProto>& list) {
  std::vector<std::string> names;
  for (const isa::InstructionProto& instruction : list) {
    names.push_back(instruction.name());
  }
  return names;
}

// A chip whose feed parts take their list form (virtual channels), which
// moves through the ring's local memory need.
ChipConfig ChannelChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  return chip;
}

TEST(InstructionSchedulerTest, MovesInCreationOrderComputesLeftOut) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  // Two unrelated moves on two tiles, and a compute node left out.
  tiles::TensorGraphMove* first =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0),
                  ObjectIn(graph, 8, 0, 0));
  tiles::TensorGraphMove* second =
      MoveBetween(services.chip, graph, ObjectIn(graph, 8, 1, 0),
                  ObjectIn(graph, 10, 1, 0));
  graph.AddCompute(1, false, false);
  const std::vector<isa::InstructionProto> list =
      Schedule(services, graph, /*moves_only=*/true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(absl::StrContains(list[0].name(), first->Name() + "::MT10toMT8"));
  EXPECT_TRUE(
      absl::StrContains(list[1].name(), second->Name() + "::MT8toMT10"));
}

// A dummy move, by its transform or as an in-place move of a migration
// (the bytes it would copy are where they belong), contributes nothing.
TEST(InstructionSchedulerTest, DummyMoveContributesNothing) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "dummy transform");
    SchedulingServices services;
    tiles::TensorGraph graph("layer");
    tiles::TensorGraphMove* dummy =
        MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0),
                    ObjectIn(graph, 8, 0, 0));
    if (in_place) {
      dummy->SetInPlace();
    } else {
      dummy->transform.kind = tiles::kDummyTransform;
    }
    MoveBetween(services.chip, graph, ObjectIn(graph, 8, 1, 0),
                ObjectIn(graph, 10, 1, 0));
    const std::vector<isa::InstructionProto> list = Schedule(services, graph);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(absl::StrContains(list[0].name(), "MT8toMT10"));
  }
}

TEST(InstructionSchedulerTest, EquivalentWorkOfThreeTilesSharesOneInstruction) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  // The same move on tiles 0, 1 and 2, then a second move on tile 0 (same
  // executor as the first: the search stops there).
  std::vector<tiles::TensorGraphMove*> moves;
  for (int column : {0, 1, 2, 0}) {
    moves.push_back(MoveBetween(services.chip, graph,
                                ObjectIn(graph, 10, 0, column, 0),
                                ObjectIn(graph, 8, 0, column, 0)));
  }
  const std::vector<isa::InstructionProto> list = Schedule(services, graph);
  ASSERT_EQ(list.size(), 2u) << absl::StrJoin(Names(list), ", ");
  const isa::InstructionProto& shared = list[0];
  EXPECT_TRUE(absl::EndsWith(shared.name(),
                             "::" + moves[1]->Name() + "::" + moves[2]->Name()))
      << shared.name();
  EXPECT_TRUE(shared.tile_enables(0) && shared.tile_enables(1) &&
              shared.tile_enables(2));
  EXPECT_FALSE(shared.tile_enables(3));
  // The fourth move runs on the first move's executor: not shared.
  EXPECT_TRUE(absl::StrContains(list[1].name(), moves[3]->Name()));
  EXPECT_TRUE(list[1].tile_enables(0));
}

TEST(InstructionSchedulerTest, AnEarlierNodeOnTheSameExecutorStopsTheSearch) {
  // The third move matches the first, but the second runs on its tile.
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1),
              ObjectIn(graph, 8, 0, 1));
  MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0, 128),
              ObjectIn(graph, 8, 0, 0, 128), 8);
  MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0),
              ObjectIn(graph, 8, 0, 0));
  EXPECT_EQ(Schedule(services, graph).size(), 3u);
}

// Wide -> narrow readers of moves into wide memory on tiles 0 and 1.
// With `blocked`, a move of its own on tile 1 sits between the two
// writers, so the second writer is not shared and keeps its own position.
std::vector<isa::InstructionProto> TwoWritersTwoReaders(bool blocked) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphObject* w0 = ObjectIn(graph, 8, 0, 0);
  tiles::TensorGraphObject* w1 = ObjectIn(graph, 8, 0, 1);
  MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0), w0);
  if (blocked) {
    // It signals nothing, so the readers' waits stay alike.
    tiles::TensorGraphMove* between =
        MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1, 256),
                    ObjectIn(graph, 8, 0, 1, 256), 8);
    between->outputs[0].loops =
        testing::Walk(8, testing::StepFor(services.chip, 8));
  }
  MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1), w1);
  MoveBetween(services.chip, graph, w0, ObjectIn(graph, 10, 0, 0, 64));
  MoveBetween(services.chip, graph, w1, ObjectIn(graph, 10, 0, 1, 64));
  return Schedule(services, graph);
}

TEST(InstructionSchedulerTest,
     ReadersAreSharedOnlyWhenTheirWritersShareAPosition) {
  // The shared second writer takes the first one's position, so the
  // readers match too.
  const std::vector<isa::InstructionProto> shared = TwoWritersTwoReaders(false);
  ASSERT_EQ(shared.size(), 2u) << absl::StrJoin(Names(shared), ", ");
  EXPECT_TRUE(shared[1].tile_enables(0) && shared[1].tile_enables(1));
  // Writers at different positions: every reader keeps its instruction.
  const std::vector<isa::InstructionProto> apart = TwoWritersTwoReaders(true);
  EXPECT_EQ(apart.size(), 5u) << absl::StrJoin(Names(apart), ", ");
}

TEST(InstructionSchedulerTest, NoSharingAheadOfAnEarlierWriteOfTheSameMemory) {
  // The third move matches the first, but a ring move (another executor)
  // writes the same wide memory of tile 1 before it: sharing the first
  // instruction would move the write ahead of that one.
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0),
              ObjectIn(graph, 8, 0, 0));
  tiles::TensorGraphMove* ring =
      MoveBetween(services.chip, graph, ObjectIn(graph, 7, 0, 1, 0, false),
                  ObjectIn(graph, 8, 0, 1));
  ring->outputs[0].loops =
      testing::Walk(16, testing::StepFor(services.chip, 8));
  tiles::TensorGraphMove* last =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1),
                  ObjectIn(graph, 8, 0, 1));
  const std::vector<isa::InstructionProto> list = Schedule(services, graph);
  ASSERT_EQ(list.size(), 3u) << absl::StrJoin(Names(list), ", ");
  EXPECT_TRUE(absl::StrContains(list[1].name(), ring->Name()));
  EXPECT_TRUE(absl::StrContains(list[2].name(), last->Name()));
}

TEST(InstructionSchedulerTest, SharingComparesTheChainsBelow) {
  // Tile 0 moves in and back out; tile 1 does the same (both pairs are
  // shared), or moves back out only half as far, or moves on once more (a
  // deeper chain): then nothing is shared. Nor when both tiles move back
  // out twice: only single chains are compared.
  enum Chain { kSame, kShorter, kDeeper, kForked };
  for (Chain chain : {kSame, kShorter, kDeeper, kForked}) {
    SCOPED_TRACE(chain);
    SchedulingServices services;
    tiles::TensorGraph graph("layer");
    tiles::TensorGraphObject* w0 = ObjectIn(graph, 8, 0, 0);
    tiles::TensorGraphObject* w1 = ObjectIn(graph, 8, 0, 1);
    tiles::TensorGraphObject* n1 = ObjectIn(graph, 10, 0, 1, 64);
    MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0), w0);
    MoveBetween(services.chip, graph, w0, ObjectIn(graph, 10, 0, 0, 64));
    if (chain == kForked) {
      MoveBetween(services.chip, graph, w0, ObjectIn(graph, 10, 0, 0, 128));
    }
    MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1), w1);
    MoveBetween(services.chip, graph, w1, n1, chain == kShorter ? 8 : 16);
    if (chain == kDeeper) {
      MoveBetween(services.chip, graph, n1, ObjectIn(graph, 8, 0, 1, 128));
    }
    if (chain == kForked) {
      MoveBetween(services.chip, graph, w1, ObjectIn(graph, 10, 0, 1, 128));
    }
    const std::vector<isa::InstructionProto> list = Schedule(services, graph);
    const size_t expected[] = {2, 4, 5, 6};
    EXPECT_EQ(list.size(), expected[chain]) << absl::StrJoin(Names(list), ", ");
  }
}

TEST(InstructionSchedulerTest, RingReceiveWaitsOnEarlierSendsOfItsPlace) {
  // Sends from narrow memory into the ring, then a receive from the ring
  // staging its lines in tile (0, 0)'s narrow memory at 32: it waits on the
  // earlier sends whose reads overlap there, once per distinct wait.
  struct Send {
    int32_t row, column, address;
  };
  struct Case {
    std::string name;
    std::vector<Send> before;
    std::vector<Send> after;
    int32_t added_waits;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, 0},
      {"overlapping", {{0, 0, 0}}, {}, 1},
      {"two overlapping, one wait", {{0, 0, 0}, {0, 0, 64}}, {}, 1},
      {"apart", {{0, 0, 128}}, {}, 0},
      {"another tile", {{1, 1, 0}}, {}, 0},
      {"issued after", {}, {{0, 0, 0}}, 0},
      {"one of each", {{1, 1, 0}, {0, 0, 128}, {0, 0, 16}}, {{0, 0, 0}}, 1},
  };
  int base = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulingServices services;
    tiles::TensorGraph graph("layer");
    auto add_sends = [&](const std::vector<Send>& sends) {
      for (const Send& send : sends) {
        MoveBetween(services.chip, graph,
                    ObjectIn(graph, 10, send.row, send.column, send.address),
                    ObjectIn(graph, 12, send.row, send.column, 512));
      }
    };
    add_sends(c.before);
    tiles::TensorGraphMove* receive =
        MoveBetween(services.chip, graph, ObjectIn(graph, 12, 0, 0, 1024),
                    ObjectIn(graph, 10, 0, 0, 32));
    add_sends(c.after);
    const std::vector<isa::InstructionProto> list = Schedule(services, graph);
    const auto it = std::find_if(
        list.begin(), list.end(), [&](const isa::InstructionProto& i) {
          return absl::StrContains(i.name(), receive->Name());
        });
    ASSERT_NE(it, list.end()) << absl::StrJoin(Names(list), ", ");
    const int waits = it->dma().write_sync_flags_size();
    if (base < 0) base = waits;
    EXPECT_EQ(waits, base + c.added_waits);
  }
}

TEST(InstructionSchedulerTest, ThereAndBackBecomesOneDma) {
  // Ring -> narrow -> the same ring: the second move's read side, with its
  // wait on the first, joins the first move's DMA; for every ring memory.
  for (int32_t ring_type : {12, 15}) {
    SCOPED_TRACE(ring_type);
    SchedulingServices services;
    tiles::TensorGraph graph("layer");
    tiles::TensorGraphObject* ring = ObjectIn(graph, ring_type, 0, 0);
    tiles::TensorGraphObject* narrow = ObjectIn(graph, 10, 0, 0);
    tiles::TensorGraphMove* there =
        MoveBetween(services.chip, graph, ring, narrow);
    tiles::TensorGraphMove* back = MoveBetween(
        services.chip, graph, narrow, ObjectIn(graph, ring_type, 0, 0, 64));
    const std::vector<isa::InstructionProto> list = Schedule(services, graph);
    ASSERT_EQ(list.size(), 1u) << absl::StrJoin(Names(list), ", ");
    EXPECT_TRUE(absl::EndsWith(list[0].name(), "&" + back->Name()));
    EXPECT_TRUE(absl::StrContains(list[0].name(), there->Name()));
    EXPECT_TRUE(list[0].dma().has_read());
    EXPECT_TRUE(list[0].dma().has_write());
    ASSERT_EQ(list[0].dma().read_sync_flags_size(), 1);
    EXPECT_EQ(list[0].dma().read_sync_flags(0).stream_side(), 0u);
  }
  // Back into another ring memory: two instructions.
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphObject* narrow = ObjectIn(graph, 10, 0, 0);
  MoveBetween(services.chip, graph, ObjectIn(graph, 12, 0, 0), narrow);
  MoveBetween(services.chip, graph, narrow, ObjectIn(graph, 13, 0, 0));
  EXPECT_EQ(Schedule(services, graph).size(), 2u);
}

TEST(InstructionSchedulerTest, RingLocalMemoryMovesIncrementGlobalTokens) {
  struct Case {
    int32_t consumer_output;  // memory type the consumer writes
    std::string name_end;
    bool entry_3;
  };
  for (const Case& c : {Case{10, "::increment_global_token_tile", false},
                        Case{2, "::increment_global_token_scalar", true},
                        Case{4, "::increment_global_token_scalar", false}}) {
    SchedulingServices services(ChannelChip());
    tiles::TensorGraph graph("layer");
    tiles::TensorGraphObject* local = ObjectIn(graph, 11, 0, 0, 0, false);
    tiles::TensorGraphMove* producer =
        MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0), local);
    producer->inputs[0].loops.At(0).SetIntAttribute(tiles::kProduceSlot);
    tiles::TensorGraphMove* consumer = MoveBetween(
        services.chip, graph, local,
        ObjectIn(graph, c.consumer_output, 1, 1, 0, c.consumer_output >= 8));
    const std::vector<isa::InstructionProto> list = Schedule(services, graph);
    ASSERT_EQ(list.size(), 3u) << c.consumer_output;
    // The increment ends the consumer's instructions.
    const isa::InstructionProto& increment = list[2];
    EXPECT_TRUE(absl::EndsWith(increment.name(), consumer->Name() + c.name_end))
        << increment.name();
    if (c.consumer_output == 10) {
      const isa::SyncFlagOperationProto& operation =
          increment.sync_flag_operation();
      EXPECT_TRUE(operation.token_flags(0));
      EXPECT_EQ(operation.token_flag_value(), 1);
      EXPECT_TRUE(operation.fence_bit_a());
      EXPECT_TRUE(operation.increment_global_token_a());
      // Tile (1, 1) only.
      for (int t = 0; t < increment.tile_enables_size(); ++t) {
        EXPECT_EQ(increment.tile_enables(t), t == 5) << t;
      }
    } else {
      const isa::GlobalSyncTokenProto& token = increment.global_sync_token();
      EXPECT_EQ(token.mode_mask(3), c.entry_3) << c.consumer_output;
      ASSERT_EQ(token.counter_conditions_size(), 1);
      EXPECT_EQ(token.counter_conditions(0).counter(), 5);
      EXPECT_EQ(token.counter_conditions(0).value(), 1);
      EXPECT_TRUE(token.increment_global_token_a());
    }
  }
}

TEST(InstructionSchedulerTest, TileIncrementFollowsTheLastWaiterOnItsConsumer) {
  // local -> narrow (1, 1) -> wide (1, 1), the narrow buffer double-buffered:
  // the wide move waits on the consumer and comes later, so it carries the
  // increment.
  SchedulingServices services(ChannelChip());
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphObject* local = ObjectIn(graph, 11, 0, 0, 0, false);
  tiles::TensorGraphMove* producer =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0), local);
  producer->inputs[0].loops.At(0).SetIntAttribute(tiles::kProduceSlot);
  tiles::TensorGraphObject* narrow = ObjectIn(graph, 10, 1, 1);
  tiles::TensorGraphMove* consumer =
      MoveBetween(services.chip, graph, local, narrow);
  consumer->outputs[0].loops.At(0).SetIntAttribute(tiles::kDoubleSlot);
  tiles::TensorGraphMove* waiter =
      MoveBetween(services.chip, graph, narrow, ObjectIn(graph, 8, 1, 1));
  const std::vector<isa::InstructionProto> list = Schedule(services, graph);
  ASSERT_EQ(list.size(), 4u) << absl::StrJoin(Names(list), ", ");
  EXPECT_TRUE(absl::StrContains(list[1].name(), consumer->Name()));
  EXPECT_TRUE(absl::StrContains(list[2].name(), waiter->Name()));
  EXPECT_TRUE(absl::EndsWith(
      list[3].name(), consumer->Name() + "::increment_global_token_tile"))
      << list[3].name();
}

TEST(InstructionSchedulerTest,
     ProducerCountsAdvanceOnlyOnceAllItsReadersAreLowered) {
  // Two readers of one wide buffer wait on its writer's 16 steps from the
  // same count: the writer's effects reach the mirror after the second.
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphObject* wide = ObjectIn(graph, 8, 0, 0);
  MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0), wide);
  MoveBetween(services.chip, graph, wide, ObjectIn(graph, 10, 0, 0, 64));
  MoveBetween(services.chip, graph, wide, ObjectIn(graph, 10, 0, 0, 128));
  const std::vector<isa::InstructionProto> list = Schedule(services, graph);
  ASSERT_EQ(list.size(), 3u);
  for (int reader : {1, 2}) {
    ASSERT_EQ(list[reader].dma().read_sync_flags_size(), 1) << reader;
    EXPECT_EQ(list[reader].dma().read_sync_flags(0).initial_value(), 1)
        << reader;
  }
}

// A wide-to-narrow move on tile (0, 1) whose produce loop z walks `bytes`
// in steps of 4, twice by loop r, the last pass of r only `last_pass_bytes`.
tiles::TensorGraphMove* MoveWithShortLastPass(const ChipConfig& chip,
                                              tiles::TensorGraph& graph,
                                              int32_t bytes,
                                              int32_t last_pass_bytes) {
  tiles::TensorGraphMove* move = WideToNarrowMove(chip, graph);
  tiles::TensorTraversalLoops& out = move->outputs[0].loops;
  out.AddLoop("z", 0, bytes, 4, true);
  out.AddLoop("r", 0, 2, 1, false);
  out.At(0).SetIntAttribute(tiles::kProduceSlot);
  out.At(0).alternate_end = tiles::AlternateEnd{last_pass_bytes, {1}};
  return move;
}

TEST(InstructionSchedulerTest, PartiallyValidWideToNarrowMoveBumpsItsFlag) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  // Produce loop z of 16 steps, 8 valid on the last pass of loop r.
  tiles::TensorGraphMove* move =
      MoveWithShortLastPass(services.chip, graph, 64, 32);
  const std::vector<isa::InstructionProto> list = Schedule(services, graph);
  ASSERT_EQ(list.size(), 2u);
  const isa::InstructionProto& bump = list[1];
  EXPECT_TRUE(absl::EndsWith(bump.name(), move->Name() + "::bump_up"));
  const isa::SyncFlagOperationProto& operation = bump.sync_flag_operation();
  EXPECT_TRUE(operation.pipeline_mask(4));
  // 24 produced iterations, plus 16 trips, minus 8 valid ones.
  EXPECT_EQ(operation.flag_value(), 32);
  EXPECT_TRUE(bump.tile_enables(1));
}

TEST(InstructionSchedulerTest, BumpUpBeyondAFlagsRangeRefusesTheLayer) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  // 40000 trips of the produce loop, 20000 valid on the last pass: the
  // flag would have to jump past what its counter holds apart.
  MoveWithShortLastPass(services.chip, graph, 160000, 80000);
  ScopedErrorLayer in_layer("big");
  const absl::StatusOr<std::vector<isa::InstructionProto>> scheduled =
      ScheduleInstructions(graph, false, kNoBases, &services.sync_flags,
                           &services.channels);
  ASSERT_FALSE(scheduled.ok());
  EXPECT_EQ(scheduled.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_TRUE(IsLayerRefusal(scheduled.status()));
  EXPECT_EQ(ErrorLayerOf(scheduled.status()), "big");
}

}  // namespace
}  // namespace korvex::program
