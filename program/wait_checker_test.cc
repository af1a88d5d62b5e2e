#include "program/wait_checker.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "program/sync_effects.h"
#include "program/testing/tensor_graphs.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::SchedulingServices;

constexpr int kTile = 5;  // tile (1, 1) of the 4 x 4 grid

isa::InstructionProto OnTile(isa::InstructionProto instruction) {
  for (int t = 0; t < 16; ++t) instruction.add_tile_enables(t == kTile);
  return instruction;
}

// A write stream of 4 passes; its one producer entry enabled or not.
isa::TtuConfigProto Stream(bool signals) {
  isa::TtuConfigProto ttu;
  isa::TtuLoopProto& loop = *ttu.add_loops();
  loop.set_limit(12);
  loop.set_step(4);
  ttu.add_sync_producers()->set_enabled(signals);
  return ttu;
}

// A tensor operation writing `stream` that waits for flag `flag` = value.
isa::InstructionProto Operation(const std::string& name, bool signals,
                                int flag = -1, int value = 0) {
  isa::InstructionProto instruction;
  instruction.set_name(name);
  isa::TensorOperationProto& operation =
      *instruction.mutable_tensor_operation();
  *operation.mutable_memory_write() = Stream(signals);
  if (flag >= 0) {
    isa::SyncFlagConfigProto& wait = *operation.add_sync_flags();
    wait.mutable_flag()->set_tile_flag(isa::TileSyncFlag(flag));
    wait.set_initial_value(value);
    wait.set_enabled(true);
  }
  return OnTile(instruction);
}

std::vector<std::string> Found(
    const std::vector<std::vector<isa::InstructionProto>>& programs) {
  SchedulingServices services;
  std::vector<std::string> found;
  for (const UnsatisfiedWait& wait : FindUnsatisfiedWaits(
           programs, services.id_manager, services.sync_flags)) {
    found.push_back(UnsatisfiedWaitToString(wait));
  }
  return found;
}

TEST(WaitCheckerTest, AWaitNeedsAnEarlierAdvance) {
  // The producer's 4 passes release a wait for 4 after it, not one for 5,
  // and nothing before it.
  EXPECT_THAT(
      Found({{Operation("early", false, 0, 1), Operation("producer", true)},
             {Operation("reader", false, 0, 4),
              Operation("greedy", false, 0, 5)}}),
      ElementsAre("early (program 0, instruction 0) waits for flag 0 "
                  "at (1, 1) = 1, reached only 0",
                  "greedy (program 1, instruction 1) waits for flag 0 "
                  "at (1, 1) = 5, reached only 4"));
}

TEST(WaitCheckerTest, AMovementWithoutASyncPointSignalsNothing) {
  // Its producer entry is disabled: neither the scheduler's mirror nor the
  // checker counts its 4 passes.
  SchedulingServices services;
  const isa::InstructionProto silent = Operation("silent", false);
  ApplyInstructionSyncEffects(silent, services.id_manager, services.sync_flags);
  EXPECT_EQ(services.Flag(0, 1, 1), 0);
  ApplyInstructionSyncEffects(Operation("signals", true), services.id_manager,
                              services.sync_flags);
  EXPECT_EQ(services.Flag(0, 1, 1), 4);
  EXPECT_THAT(Found({{silent, Operation("reader", false, 0, 1)}}),
              ElementsAre("reader (program 0, instruction 1) waits for flag 0 "
                          "at (1, 1) = 1, reached only 0"));
  // Without producer entries at all it signals nothing either way.
  isa::InstructionProto bare = silent;
  bare.mutable_tensor_operation()
      ->mutable_memory_write()
      ->clear_sync_producers();
  EXPECT_THAT(Found({{bare, Operation("zero", false, 0, 0)}}), IsEmpty());
}

TEST(WaitCheckerTest, AParameterReadReleasesFlagOne) {
  // An operation whose parameter read signals 4 passes releases a wait on
  // flag 1 for 4 (a receive refilling the half it read), not one for 5;
  // a read without an enabled producer releases nothing. Flag 0 still
  // counts the memory write alone.
  isa::InstructionProto reads = Operation("reads", false);
  *reads.mutable_tensor_operation()->mutable_wide_memory_read_for_parameters() =
      Stream(true);
  isa::InstructionProto quiet = Operation("quiet", false);
  *quiet.mutable_tensor_operation()->mutable_wide_memory_read_for_parameters() =
      Stream(false);
  EXPECT_THAT(
      Found({{quiet, Operation("early", false, 1, 1), reads,
              Operation("refill", false, 1, 4), Operation("more", false, 1, 5),
              Operation("written", false, 0, 1)}}),
      ElementsAre("early (program 0, instruction 1) waits for flag 1 "
                  "at (1, 1) = 1, reached only 0",
                  "more (program 0, instruction 4) waits for flag 1 "
                  "at (1, 1) = 5, reached only 4",
                  "written (program 0, instruction 5) waits for flag 0 "
                  "at (1, 1) = 1, reached only 0"));
}

TEST(WaitCheckerTest, AForwardSendsWhatArrivesThroughItself) {
  // A forward over mesh channel 2: its write side counts arrivals on flag
  // 4, its read side what it sent on flag 10. Its read side waits for the
  // first arrival; the next instruction for both sides.
  isa::InstructionProto forward;
  forward.set_name("forward");
  isa::DmaInstructionProto& dma = *forward.mutable_dma();
  dma.mutable_mesh()->set_channel(isa::MESH_CHANNEL_2);
  *dma.mutable_read() = Stream(true);
  *dma.mutable_write() = Stream(true);
  isa::SyncFlagConfigProto& arrived = *dma.add_read_sync_flags();
  arrived.mutable_flag()->set_tile_flag(isa::TileSyncFlag(4));
  arrived.set_initial_value(1);
  arrived.set_enabled(true);
  forward = OnTile(forward);
  EXPECT_THAT(Found({{forward, Operation("after", false, 4, 4),
                      Operation("sent", false, 10, 4)}}),
              IsEmpty());
  EXPECT_THAT(Found({{forward, Operation("more", false, 10, 5)}}),
              ElementsAre("more (program 0, instruction 1) waits for flag 10 "
                          "at (1, 1) = 5, reached only 4"));
}

TEST(WaitCheckerTest, CountersWrapAtTheirMask) {
  struct Case {
    uint32_t reached, expected, mask;
    bool ok;
  };
  for (const Case& c :
       {Case{4, 4, 0xFF, true}, Case{5, 4, 0xFF, true}, Case{3, 4, 0xFF, false},
        Case{2, 250, 0xFF, true}, Case{250, 2, 0xFF, false},
        Case{0, 0x80, 0xFF, false}, Case{0x7F, 0xFFFFFFFF, 0xFFFFFFFF, true}}) {
    EXPECT_EQ(CounterReached(c.reached, c.expected, c.mask), c.ok)
        << c.reached << " for " << c.expected << " under " << c.mask;
  }
}

TEST(WaitCheckerTest, GlobalTokenConditionsReadTheGlobalCounters) {
  isa::InstructionProto token;
  token.set_name("token");
  isa::GlobalSyncTokenField6Proto& condition =
      *token.mutable_global_sync_token()->add_counter_conditions();
  condition.set_counter(0);
  condition.set_value(8);
  // Rows from the host into the activation memory (queue 1) count on
  // counter 0; into the parameter memory (queue 0) on counter 1.
  isa::InstructionProto watcher;
  *watcher.mutable_sync_watcher()->mutable_traversal() = Stream(true);
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_1);
  EXPECT_THAT(Found({{watcher, token}}),
              ElementsAre("token (program 0, instruction 1) waits for counter "
                          "0 = 8, reached only 4"));
  EXPECT_THAT(Found({{watcher, watcher, token}}), IsEmpty());
  isa::InstructionProto parameters = watcher;
  parameters.mutable_sync_watcher()->set_queue(isa::RANGE2_0);
  condition.set_counter(1);
  EXPECT_THAT(Found({{parameters, parameters, token}}), IsEmpty());
  EXPECT_THAT(Found({{watcher, watcher, token}}),
              ElementsAre("token (program 0, instruction 2) waits for counter "
                          "1 = 8, reached only 0"));
}

// A scalar-core feed of 4 rows that waits for global counter `counter` =
// `value` on its first pass and `increment` more on each further one: an
// infeed onto the ring (signalling counter 2) or an outfeed off it (7).
isa::InstructionProto Feed(const std::string& name, bool infeed, int counter,
                           int value, int increment = 0) {
  isa::InstructionProto instruction;
  instruction.set_name(name);
  isa::SyncFlagConfigProto wait;
  wait.mutable_flag()->set_global_counter(isa::GlobalSyncCounter(counter));
  wait.set_initial_value(value);
  wait.set_increment(increment);
  wait.set_enabled(true);
  if (infeed) {
    *instruction.mutable_infeed()->mutable_traversal() = Stream(true);
    *instruction.mutable_infeed()->add_sync_flag_configs() = wait;
  } else {
    *instruction.mutable_outfeed()->mutable_traversal() = Stream(true);
    *instruction.mutable_outfeed()->add_sync_flag_configs() = wait;
  }
  return instruction;
}

// The scalar core's infeeds and outfeeds run apart: a send may wait for
// the receive that follows it (outfeeds count on counter 7), unless that
// receive waits itself for what nothing signals. Counter 4 = 0 is reached
// from the start; 3 is not.
TEST(WaitCheckerTest, ScalarFeedsWaitForTheOtherQueueLaterOn) {
  const isa::InstructionProto send = Feed("send", true, 7, 4);
  const isa::InstructionProto open_send = Feed("send", true, 7, 5);
  const isa::InstructionProto receive = Feed("receive", false, 4, 0);
  const isa::InstructionProto stuck = Feed("receive", false, 4, 3);
  EXPECT_THAT(Found({{send, receive}}), IsEmpty());
  EXPECT_THAT(Found({{open_send, receive}}),
              ElementsAre("send (program 0, instruction 0) waits for counter "
                          "7 = 5, reached only 0"));
  EXPECT_THAT(
      Found({{send, stuck}}),
      ElementsAre(
          "send (program 0, instruction 0) waits for counter 7 = 4, reached "
          "only 0",
          "receive (program 0, instruction 1) waits for counter 4 = 3, "
          "reached only 0"));
  // A receive behind a stuck one in its queue runs only after it.
  EXPECT_THAT(
      Found({{send, stuck, receive}}),
      ElementsAre(
          "send (program 0, instruction 0) waits for counter 7 = 4, reached "
          "only 0",
          "receive (program 0, instruction 1) waits for counter 4 = 3, "
          "reached only 0"));
  // An infeed never releases another infeed, nor an in-order instruction.
  EXPECT_THAT(Found({{Feed("first", true, 2, 4), Feed("second", true, 4, 0)}}),
              ElementsAre("first (program 0, instruction 0) waits for "
                          "counter 2 = 4, reached only 0"));
  isa::InstructionProto token;
  token.set_name("token");
  isa::GlobalSyncTokenField6Proto& condition =
      *token.mutable_global_sync_token()->add_counter_conditions();
  condition.set_counter(7);
  condition.set_value(4);
  EXPECT_THAT(Found({{token, receive}}),
              ElementsAre("token (program 0, instruction 0) waits for counter "
                          "7 = 4, reached only 0"));
}

// A DMA of `opcode` on `tile` that signals 4 passes (a drain out of a
// receive buffer: 5, signalling flag 11; a ring receive: 2, flag 14; a
// ring send: 1, flag 16; a fill of a staging buffer: 4, flag 13), waiting
// for tile flag `flag` = `value` when `flag` >= 0.
isa::InstructionProto Dma(const std::string& name, int opcode, int flag = -1,
                          int value = 0, int tile = kTile) {
  isa::InstructionProto instruction;
  instruction.set_name(name);
  isa::DmaInstructionProto& dma = *instruction.mutable_dma();
  dma.set_dma_opcode(isa::DmaOpcode(opcode));
  if (opcode == 1) {
    *dma.mutable_read() = Stream(true);
    dma.mutable_to_ring()->mutable_infeed_part6();
  } else {
    *dma.mutable_write() = Stream(true);
  }
  if (opcode == 4 || opcode == 5) dma.mutable_narrow_wide();
  if (flag >= 0) {
    isa::SyncFlagConfigProto& wait =
        opcode == 1 ? *dma.add_read_sync_flags() : *dma.add_write_sync_flags();
    wait.mutable_flag()->set_tile_flag(isa::TileSyncFlag(flag));
    wait.set_initial_value(value);
    wait.set_enabled(true);
  }
  for (int t = 0; t < 16; ++t) instruction.add_tile_enables(t == tile);
  return instruction;
}

// A fence on every tile that waits for every execution pipeline.
isa::InstructionProto Fence() {
  isa::InstructionProto instruction;
  instruction.set_name("fence");
  isa::SyncFlagOperationProto& fence =
      *instruction.mutable_sync_flag_operation();
  for (int p = 0; p < 10; ++p) fence.add_pipeline_mask(true);
  for (int t = 0; t < 16; ++t) instruction.add_tile_enables(true);
  return instruction;
}

// A tile's execution pipelines (one per signal flag's wait group) run apart,
// each in program order: the road between two tiles issues the drain out
// of the receive buffer before the receive it waits for, and the ring send
// before the fill of its staging buffer. A wait is met by a later
// instruction of another pipeline of its tile that can run; not by one of
// its own pipeline, of another tile, behind a fence that waits for it, nor
// by one that waits for it in turn.
TEST(WaitCheckerTest, ATilesPipelinesRunApart) {
  struct Case {
    const char* what;
    std::vector<isa::InstructionProto> program;
    std::vector<std::string> found;
  };
  const std::string drain_open =
      "drain (program 0, instruction 0) waits for flag 14 at (1, 1) = 4, "
      "reached only 0";
  const Case cases[] = {
      {"drain before its receive",
       {Dma("drain", 5, 14, 4), Dma("receive", 2, 11, 65532)},
       {}},
      {"send before its fill",
       {Dma("send", 1, 13, 4), Dma("fill", 4, 16, 65535)},
       {}},
      {"what is issued behind a waiting drain runs after it",
       {Dma("drain", 5, 14, 4), Dma("next", 5, 14, 4), Dma("receive", 2),
        Operation("reads", false, 11, 8)},
       {}},
      {"the receive gives too little",
       {Dma("drain", 5, 14, 5), Dma("receive", 2)},
       {"drain (program 0, instruction 0) waits for flag 14 at (1, 1) = 5, "
        "reached only 0"}},
      {"the receive waits for the drain",
       {Dma("drain", 5, 14, 4), Dma("receive", 2, 11, 4)},
       {drain_open,
        "receive (program 0, instruction 1) waits for flag 11 at (1, 1) = 4, "
        "reached only 0"}},
      {"a receive of its own pipeline",
       {Dma("first", 2, 14, 4), Dma("receive", 2)},
       {"first (program 0, instruction 0) waits for flag 14 at (1, 1) = 4, "
        "reached only 0"}},
      {"a receive on another tile",
       {Dma("drain", 5, 14, 4), Dma("receive", 2, -1, 0, 6)},
       {drain_open}},
      {"a fence between",
       {Dma("drain", 5, 14, 4), Fence(), Dma("receive", 2)},
       {drain_open}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Found({c.program}), ::testing::ElementsAreArray(c.found))
        << c.what;
  }
}

// A global sync token that increments the ring token (the scalar core's
// handshake after it has taken a tile's send).
isa::InstructionProto Handshake() {
  isa::InstructionProto instruction;
  instruction.set_name("handshake");
  instruction.mutable_global_sync_token()->set_increment_global_token_a(true);
  return instruction;
}

// A tile's send to the scalar core waits for the ring token to count the
// handshakes of the sends before it; the scalar core answers them after
// every send is issued, so the send is held until they come, not reported
// at once. A token that never comes, one too few, or one behind a fence
// that waits for the send still leaves it open (reported with the value it
// first found).
TEST(WaitCheckerTest, RingTokensComeFromTheScalarCoresHandshakes) {
  const std::string open =
      "send (program 0, instruction 0) waits for flag 17 at (1, 1) = 2, "
      "reached only 0";
  const struct {
    const char* what;
    std::vector<isa::InstructionProto> program;
    std::vector<std::string> found;
  } cases[] = {
      {"two handshakes after it",
       {Dma("send", 1, 17, 2), Handshake(), Handshake()},
       {}},
      {"and what its queue issues behind it",
       {Dma("send", 1, 17, 2), Dma("next", 1, 17, 2), Handshake(), Handshake()},
       {}},
      {"no handshake", {Dma("send", 1, 17, 2)}, {open}},
      {"one too few", {Dma("send", 1, 17, 2), Handshake()}, {open}},
      {"a fence between",
       {Dma("send", 1, 17, 2), Fence(), Handshake(), Handshake()},
       {open}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Found({c.program}), ElementsAreArray(c.found)) << c.what;
  }
}

// An instruction the replay cannot take (effects it does not model, a wait
// on a counter the mirror does not hold) is reported and passed over, where
// replaying it would end the process; a wait that needed it is reported in
// turn.
TEST(WaitCheckerTest, WhatTheReplayDoesNotModelIsAFinding) {
  isa::InstructionProto token_on_tiles = OnTile(Handshake());
  isa::InstructionProto wide_value;
  wide_value.set_name("set");
  isa::SyncFlagOperationProto& set = *wide_value.mutable_sync_flag_operation();
  for (int f = 0; f < 19; ++f) set.add_flag_mask(f == 3);
  set.set_flag_value(1 << 20);
  wide_value = OnTile(wide_value);
  isa::InstructionProto no_tile = Operation("compute", true);
  no_tile.clear_tile_enables();
  isa::InstructionProto far_counter;
  far_counter.set_name("token");
  far_counter.mutable_global_sync_token()
      ->add_counter_conditions()
      ->set_counter(30);
  isa::InstructionProto far_flag = wide_value;
  far_flag.mutable_sync_flag_operation()->set_flag_value(1);
  for (int f = 19; f < 40; ++f) {
    far_flag.mutable_sync_flag_operation()->add_flag_mask(f == 39);
  }
  const struct {
    isa::InstructionProto instruction;
    const char* what;
  } cases[] = {
      {token_on_tiles, "a global sync token enabling tiles"},
      {wide_value, "flag value 1048576"},
      {no_tile, "a tile movement enabling no tile"},
      {far_flag, "tile flag 39"},
      {Operation("waits", true, 21, 1), "a wait on tile flag 21"},
      {far_counter, "a wait on global counter 30"},
  };
  for (const auto& c : cases) {
    const std::string name = c.instruction.name();
    EXPECT_THAT(Found({{c.instruction, Operation("reader", false, 17, 1)}}),
                ElementsAre(absl::StrCat(name,
                                         " (program 0, instruction 0) is not "
                                         "replayed: ",
                                         c.what),
                            "reader (program 0, instruction 1) waits for flag "
                            "17 at (1, 1) = 1, reached only 0"));
  }
}

// The two queues step each other on, a pass at a time: a send's later
// passes wait for rows the receive brings in, the receive's for rows the
// send has taken, so each wait must be reached on its last pass too (first
// value + 3 increments over the 4 passes), not only on its first.
TEST(WaitCheckerTest, ScalarFeedsWaitOnTheirLastPassToo) {
  const isa::InstructionProto send = Feed("send", true, 7, 1, 1);
  const isa::InstructionProto receive = Feed("receive", false, 2, 0, 1);
  EXPECT_THAT(Found({{send, receive}}), IsEmpty());
  // A receive waiting on a counter nothing signals passes its first pass
  // and stops on the second, holding up the send behind it.
  EXPECT_THAT(Found({{send, Feed("receive", false, 4, 0, 1)}}),
              ElementsAre("send (program 0, instruction 0) waits for counter "
                          "7 = 1, reached only 0",
                          "receive (program 0, instruction 1) waits for "
                          "counter 4 = 3, reached only 0"));
  // A send that needs one row more than the receive brings in.
  EXPECT_THAT(Found({{Feed("send", true, 7, 2, 1), receive}}),
              ElementsAre("send (program 0, instruction 0) waits for counter "
                          "7 = 5, reached only 4"));
}

// A stream of `rows` passes, one signal each.
isa::TtuConfigProto Rows(int rows) {
  isa::TtuConfigProto ttu;
  isa::TtuLoopProto& loop = *ttu.add_loops();
  loop.set_limit(4 * (rows - 1));
  loop.set_step(4);
  ttu.add_sync_producers()->set_enabled(true);
  return ttu;
}

isa::SyncFlagConfigProto RowWait(int counter, int value) {
  isa::SyncFlagConfigProto wait;
  wait.mutable_flag()->set_global_counter(isa::GlobalSyncCounter(counter));
  wait.set_initial_value(value);
  wait.set_increment(1);
  wait.set_enabled(true);
  return wait;
}

// A host stream of parameter rows into the scalar core (counter 1),
// waiting for the rows sent on (3) to leave it `credit` rows ahead; and
// the infeed sending them on, waiting for row `first` on its first pass.
isa::InstructionProto Watcher(int rows, int credit, uint32_t mask) {
  isa::InstructionProto instruction;
  instruction.set_name("watcher");
  isa::SyncWatcherProto& watcher = *instruction.mutable_sync_watcher();
  watcher.set_queue(isa::RANGE2_0);
  *watcher.mutable_traversal() = Rows(rows);
  *watcher.add_watch_sync_flags() =
      RowWait(3, static_cast<int>((1u - credit) & mask));
  return instruction;
}
isa::InstructionProto RowInfeed(int rows, int first) {
  isa::InstructionProto instruction;
  instruction.set_name("infeed");
  isa::InfeedProto& infeed = *instruction.mutable_infeed();
  infeed.mutable_infeed_type()->mutable_wide_memory();
  *infeed.mutable_traversal() = Rows(rows);
  *infeed.add_sync_flag_configs() = RowWait(1, first);
  return instruction;
}

// The host stream and its reader step each other a row at a time, the
// stream at most its credit ahead: a stream longer than half the counters'
// range is met all the same, in either program order, while a reader
// wanting a row more, or a stream without credit, stops both.
TEST(WaitCheckerTest, HostStreamsStepWithTheirReaders) {
  SchedulingServices services;
  const uint32_t mask = services.sync_flags.global_mask();
  const int rows = static_cast<int>(std::min<uint32_t>(mask, 1u << 20)) / 2 +
                   1000;  // beyond half the range
  const std::string last = absl::StrCat(rows & mask);
  struct Case {
    std::vector<isa::InstructionProto> program;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {{Watcher(rows, 2032, mask), RowInfeed(rows, 1)}, {}},
      {{RowInfeed(rows, 1), Watcher(rows, 1, mask)}, {}},
      {{Watcher(rows, 2032, mask), RowInfeed(rows, 2)},
       {absl::StrCat("infeed (program 0, instruction 1) waits for counter 1 "
                     "= ",
                     (rows + 1) & mask, ", reached only ", last)}},
      {{Watcher(rows, 0, mask), RowInfeed(rows, 1)},
       {"watcher (program 0, instruction 0) waits for counter 3 = 1, "
        "reached only 0",
        "infeed (program 0, instruction 1) waits for counter 1 = 1, reached "
        "only 0"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Found({c.program}), ElementsAreArray(c.found));
  }
}

// A feed as Feed, over `rows` passes.
isa::InstructionProto LongFeed(const std::string& name, bool infeed,
                               int counter, int value, int rows) {
  isa::InstructionProto instruction = Feed(name, infeed, counter, value, 1);
  isa::TtuConfigProto& traversal =
      infeed ? *instruction.mutable_infeed()->mutable_traversal()
             : *instruction.mutable_outfeed()->mutable_traversal();
  traversal = Rows(rows);
  return instruction;
}

// The replay takes an instruction's signals at once, where the chip moves
// the counter a signal at a time: a counter carried past half its range in
// one go still meets the waits on its way, the waiting tile operation's as
// the relay's own pair of feeds; a wait beyond the road stays open.
TEST(WaitCheckerTest, ACounterCarriedFarAtOnceMeetsTheWaitsOnItsWay) {
  SchedulingServices services;
  const auto beyond_half = [](uint32_t mask) {
    return static_cast<int>(std::min<uint32_t>(mask, 1u << 20)) / 2 + 1000;
  };
  // 1632 and 1000 lie more than half the range behind the drain's end.
  const int rows = beyond_half(services.sync_flags.tile_mask());
  const auto drain = [](int passes) {
    isa::InstructionProto drain = Dma("drain", 5);
    *drain.mutable_dma()->mutable_write() = Rows(passes);
    return drain;
  };
  const std::string open =
      "reads (program 0, instruction 2) waits for flag 11 at (1, 1) = 1632, "
      "reached only 0";
  isa::InstructionProto set = Fence();
  for (int f = 0; f < 22; ++f) {
    set.mutable_sync_flag_operation()->add_flag_mask(f == 11);
  }
  struct Case {
    const char* what;
    std::vector<isa::InstructionProto> program;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"the wait before the drain",
       {Operation("reads", false, 11, 1632), drain(rows + 2000)},
       {}},
      {"the wait after it",
       {drain(rows + 2000), Operation("reads", false, 11, 1000)},
       {}},
      {"the drain falls short",
       {Operation("reads", false, 11, 1632), drain(1000)},
       {"reads (program 0, instruction 0) waits for flag 11 at (1, 1) = "
        "1632, reached only 0"}},
      {"a set between starts the road anew",
       {drain(rows + 2000), set, Operation("reads", false, 11, 1632)},
       {open}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Found({c.program}), ElementsAreArray(c.found)) << c.what;
  }
  const int relayed = beyond_half(services.sync_flags.global_mask());
  EXPECT_THAT(Found({{LongFeed("send", true, 7, 1, relayed),
                      LongFeed("receive", false, 2, 0, relayed)}}),
              IsEmpty());
}

}  // namespace
}  // namespace korvex::program
