#include "program/move_lowering.h"

#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "loops/buffers/memory_geometry.h"
#include "program/testing/tensor_graphs.h"

namespace korvex::program {
namespace {

using testing::MoveBetween;
using testing::ObjectIn;
using testing::SchedulingServices;
using testing::WideToNarrowMove;

const TileBaseGrid kNoBases;

TEST(MoveLoweringTest, OneInstructionPerMemoryPair) {
  struct Case {
    int32_t source, destination;
    int kind;            // instruction kind
    int32_t dma_opcode;  // -1 for other kinds
  };
  const std::vector<Case> cases = {
      {10, 8, isa::InstructionProto::kDma, 4},
      {8, 10, isa::InstructionProto::kDma, 5},
      {12, 10, isa::InstructionProto::kDma, 0},
      {10, 13, isa::InstructionProto::kDma, 0},
      {7, 8, isa::InstructionProto::kDma, 2},
      {10, 10, isa::InstructionProto::kTensorOperation, -1},
      {2, 5, isa::InstructionProto::kSyncWatcher, -1},
      {6, 7, isa::InstructionProto::kInfeed, -1},
      {7, 4, isa::InstructionProto::kOutfeed, -1},
  };
  for (const Case& c : cases) {
    SchedulingServices services;
    tiles::TensorGraph graph("layer");
    const bool tile_source = c.source >= 7 && c.source != 7;
    const bool tile_destination = c.destination >= 8;
    tiles::TensorGraphMove* move = MoveBetween(
        services.chip, graph,
        ObjectIn(graph, c.source, 1, 2, 0, tile_source || c.source == 10),
        ObjectIn(graph, c.destination, 1, 2, 0, tile_destination));
    TileBaseGrid bases(model::DenseRegion2D({0, 3}, {0, 3}), 8);
    const std::vector<isa::InstructionProto> lowered =
        LowerMove(graph, bases, services.sync_flags, services.channels, *move);
    const std::string pair = absl::StrCat(c.source, " to ", c.destination);
    ASSERT_EQ(lowered.size(), 1u) << pair;
    const isa::InstructionProto& instruction = lowered[0];
    EXPECT_EQ(instruction.kind_case(), c.kind) << pair;
    if (c.dma_opcode >= 0) {
      EXPECT_EQ(instruction.dma().dma_opcode(), c.dma_opcode) << pair;
    }
    EXPECT_EQ(instruction.name(),
              absl::StrCat(graph.name(), "::", move->Name(), "::MT", c.source,
                           "toMT", c.destination))
        << pair;
  }
}

// A constant's rows land in the scalar core's parameter memory from its
// first row, which the layers' parameter streams fill too: the watcher
// waits until every row filled so far has been sent on (global counter 3,
// at the count the code has reached), whatever its graph waits for. An
// input's rows into activation memory wait for no such count.
TEST(MoveLoweringTest, ConstantRowsWaitForTheParameterRowsSentBefore) {
  const auto sent_waits = [](int32_t source, int32_t destination) {
    SchedulingServices services;
    tiles::SyncFlagDelta streamed(services.chip);
    streamed.global_counters().at(1) = 131;
    streamed.global_counters().at(3) = 130;
    services.sync_flags.Apply(streamed);
    tiles::TensorGraph graph("layer");
    tiles::TensorGraphMove* move = MoveBetween(
        services.chip, graph, ObjectIn(graph, source, 0, 0, 0, false),
        ObjectIn(graph, destination, 0, 0, 0, false));
    const std::vector<isa::InstructionProto> lowered = LowerMove(
        graph, kNoBases, services.sync_flags, services.channels, *move);
    EXPECT_EQ(lowered.size(), 1u);
    std::vector<std::pair<uint32_t, int32_t>> waits;
    for (const isa::SyncFlagConfigProto& config :
         lowered.at(0).sync_watcher().watch_sync_flags()) {
      if (config.flag().has_global_counter() &&
          config.flag().global_counter() == 3) {
        waits.emplace_back(config.increment(), config.initial_value());
      }
    }
    return waits;
  };
  EXPECT_EQ(sent_waits(3, 6),
            (std::vector<std::pair<uint32_t, int32_t>>{{0u, 130}}));
  EXPECT_TRUE(sent_waits(2, 5).empty());
}

// A watcher whose one entry its readers' wait takes cannot hold the wait
// for the rows sent on beside it: the readers' wait on the same counter
// waits from that count where its own lies behind (counts are 16 bits).
TEST(MoveLoweringTest, AOnceWaitJoinsAFullWatchersWaitOnItsCounter) {
  const auto config = [](int32_t counter, int32_t initial, uint32_t increment) {
    isa::SyncFlagConfigProto c;
    c.mutable_flag()->set_global_counter(isa::GlobalSyncCounter(counter));
    c.set_enabled(true);
    c.set_initial_value(initial);
    c.set_increment(increment);
    return c;
  };
  struct Case {
    std::string name;
    int32_t limit;
    std::vector<isa::SyncFlagConfigProto> syncs;
    bool added;
    // (counter, first count, increment) of each entry after.
    std::vector<std::tuple<int32_t, int32_t, uint32_t>> after;
  };
  const std::vector<Case> cases = {
      {"a free entry takes it",
       2,
       {config(3, 0, 1)},
       true,
       {{3, 0, 1}, {3, 130, 0}}},
      {"a readers' wait behind it is raised",
       1,
       {config(3, 129, 1)},
       true,
       {{3, 130, 1}}},
      {"a readers' wait ahead of it stays",
       1,
       {config(3, 131, 1)},
       true,
       {{3, 131, 1}}},
      {"behind across the wrap", 1, {config(3, 65530, 1)}, true, {{3, 130, 1}}},
      {"no entry on its counter", 1, {config(5, 7, 1)}, false, {{5, 7, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<isa::SyncFlagConfigProto> syncs = c.syncs;
    EXPECT_EQ(AddOnceWait(config(3, 130, 0), c.limit, 0xFFFF, 0x7FFF, syncs),
              c.added)
        << c.name;
    std::vector<std::tuple<int32_t, int32_t, uint32_t>> after;
    for (const isa::SyncFlagConfigProto& s : syncs) {
      after.emplace_back(s.flag().global_counter(), s.initial_value(),
                         s.increment());
    }
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(MoveLoweringTest, RingSidesConstantsAndDiscards) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  // A constant of one byte, 0x1ff, filling narrow memory from ring 13.
  tiles::TensorGraphObject* constant =
      graph.AddImmediateObject(0x1ff, 1, tiles::testing::Boxed(1, 1, 1, 64));
  constant->location.memory_type = 13;
  tiles::TensorGraphMove* fill =
      MoveBetween(services.chip, graph, constant, ObjectIn(graph, 10, 0, 1), 4);
  // Ring 13 to ring 14: only the write side, unaddressed.
  tiles::TensorGraphMove* ring =
      MoveBetween(services.chip, graph, ObjectIn(graph, 13, 0, 1),
                  ObjectIn(graph, 14, 0, 1), 4);
  // Narrow to wide memory whose destination drops 512 bytes at the end.
  tiles::TensorGraphMove* dropping =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1),
                  ObjectIn(graph, 8, 0, 1), 4);
  dropping->outputs[0].loops.discard = 512;

  const MoveLowering lowering(graph, kNoBases, services.sync_flags,
                              services.channels);
  const isa::DmaInstructionProto filled = lowering.Lower(*fill)[0].dma();
  EXPECT_TRUE(filled.mesh().has_byte_list());
  EXPECT_EQ(static_cast<uint32_t>(filled.mesh().byte_list_value()),
            0xffffffffu);
  EXPECT_TRUE(filled.has_write());
  EXPECT_FALSE(filled.has_read());

  const isa::DmaInstructionProto between = lowering.Lower(*ring)[0].dma();
  EXPECT_TRUE(between.mesh().forward());
  EXPECT_FALSE(between.has_read());
  ASSERT_TRUE(between.has_write());
  for (const isa::TtuLoopProto& loop : between.write().loops()) {
    EXPECT_FALSE(loop.computes_address());
  }

  // Four 256-byte rows written, two rows dropped after them.
  const isa::TtuConfigPart12Proto window =
      lowering.Lower(*dropping)[0].dma().write().outer_rows();
  EXPECT_EQ(window.outer_loop_index(), 0u);
  EXPECT_EQ(window.outer_start_row(), 4u);
  EXPECT_EQ(window.outer_row_count_minus_one(), 1u);
  EXPECT_EQ(window.outer_limit_row_address(), 5u);
}

// A two-byte constant repeats twice over the narrow row's four bytes.
TEST(MoveLoweringTest, TwoByteConstantsRepeatOverTheRow) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphObject* constant =
      graph.AddImmediateObject(0x11234, 2, tiles::testing::Boxed(1, 1, 1, 32));
  constant->location.memory_type = 13;
  tiles::TensorGraphMove* fill =
      MoveBetween(services.chip, graph, constant, ObjectIn(graph, 10, 0, 1), 4);
  const MoveLowering lowering(graph, kNoBases, services.sync_flags,
                              services.channels);
  EXPECT_EQ(static_cast<uint32_t>(
                lowering.Lower(*fill)[0].dma().mesh().byte_list_value()),
            0x12341234u);
}

// Walks of two loops, signalling on the outer one: the ring send waits on
// its tile's token flag and counts its tokens on that loop, the infeed into
// the ring's local memory likewise; an outfeed from the interconnect counts
// its lines in wide-memory cells.
TEST(MoveLoweringTest, FeedsCountOnTheirOuterLoop) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  SchedulingServices services(chip);
  const auto two_loops = [](tiles::TensorTraversalLoops& loops) {
    loops.AddLoop("outer", 0, 2 * loops.At(0).end, loops.At(0).end, true);
  };
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphObject* local = ObjectIn(graph, 11, 0, 0, 0, false);
  tiles::TensorGraphMove* send =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0), local);
  send->inputs[0].loops.At(0).SetIntAttribute(tiles::kProduceSlot);
  two_loops(send->inputs[0].loops);
  // The last pass of the outer loop ends the inner one after 10 of its 16
  // steps.
  tiles::Loop& inner = send->inputs[0].loops.At(0);
  ASSERT_EQ(inner.end / inner.step, 16);
  inner.alternate_end = tiles::AlternateEnd{10 * inner.step, {1}};
  MoveBetween(services.chip, graph, local, ObjectIn(graph, 10, 1, 1));
  services.Flag(17, 0, 0) = 3;
  const MoveLowering lowering(graph, kNoBases, services.sync_flags,
                              services.channels);
  const isa::DmaInstructionProto ring = lowering.Lower(*send)[0].dma();
  EXPECT_EQ(ring.dma_opcode(), 1);
  ASSERT_GE(ring.read_sync_flags_size(), 1);
  const isa::SyncFlagConfigProto& token = ring.read_sync_flags(0);
  EXPECT_EQ(token.flag().tile_flag(), 17);
  EXPECT_EQ(token.loop_index(), 1u);
  EXPECT_EQ(token.initial_value(), 3);
  EXPECT_EQ(token.increment(), 1u);
  // Lines of 4 rows: 16 steps are 4 lines, the last pass's 10 are 3; the
  // outer loop triggers the short pass.
  const isa::InfeedPart5Proto& lines = ring.to_ring().infeed_part5();
  EXPECT_EQ(lines.line_size(), 4u);
  EXPECT_EQ(lines.alternate_line_size(), 3u);
  EXPECT_EQ(lines.line_loop_mask(), 1u);
  ASSERT_GE(ring.read().sync_producers_size(), 2);
  EXPECT_TRUE(ring.read().sync_producers(1).enabled());
  EXPECT_EQ(ring.read().sync_producers(1).producer_loop_index(), 1);

  tiles::TensorGraph fed("fed");
  tiles::TensorGraphObject* staged = ObjectIn(fed, 11, 0, 0, 0, false);
  tiles::TensorGraphMove* infeed =
      MoveBetween(services.chip, fed, ObjectIn(fed, 6, 0, 0, 0, false), staged);
  two_loops(infeed->inputs[0].loops);
  MoveBetween(services.chip, fed, staged, ObjectIn(fed, 10, 1, 1));
  const MoveLowering fed_lowering(fed, kNoBases, services.sync_flags,
                                  services.channels);
  const isa::InfeedProto infed = fed_lowering.Lower(*infeed)[0].infeed();
  ASSERT_GE(infed.traversal().sync_producers_size(), 1);
  EXPECT_TRUE(infed.traversal().sync_producers(0).enabled());
  EXPECT_EQ(infed.traversal().sync_producers(0).producer_loop_index(), 1);

  SchedulingServices plain;
  tiles::TensorGraph out("out");
  tiles::TensorGraphMove* outfeed =
      MoveBetween(plain.chip, out, ObjectIn(out, 7, 0, 0, 0, false),
                  ObjectIn(out, 4, 0, 0, 0, false));
  const tiles::MemoryGeometry geometry(plain.chip);
  ASSERT_GT(geometry.RowBytes(9), 1);
  const MoveLowering out_lowering(out, kNoBases, plain.sync_flags,
                                  plain.channels);
  EXPECT_EQ(out_lowering.Lower(*outfeed)[0].outfeed().valid_line_size(),
            geometry.RowBytes(7) / geometry.RowBytes(9));
}

// An outfeed from the ring's local memory names the channel of its
// producer, the ring send: the channel that carries the send's consumer, the
// outfeed's host pipeline (endpoint 16 of the 4 x 4 grid). It counts every
// step of its walk.
TEST(MoveLoweringTest, OutfeedFromTheRingNamesItsProducersChannel) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  SchedulingServices services(chip);
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphObject* local = ObjectIn(graph, 11, 0, 0, 0, false);
  MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 0), local);
  tiles::TensorGraphMove* outfeed = MoveBetween(
      services.chip, graph, local, ObjectIn(graph, 4, 0, 0, 0, false), 6);
  tiles::TensorTraversalLoops& walk = outfeed->inputs[0].loops;
  walk.AddLoop("outer", 0, 3 * walk.At(0).end, walk.At(0).end, true);
  ASSERT_EQ(walk.TotalIterations(0), 18);
  // Channel 0 goes to a pair of tiles, channel 6 to the host alone.
  emit::EndpointSet pair = services.channels.EmptyEndpointSet();
  pair.Set(3);
  pair.Set(5);
  emit::EndpointSet host = services.channels.EmptyEndpointSet();
  host.Set(16);
  std::vector<isa::InstructionProto> subscriptions;
  ASSERT_TRUE(services.channels.AssignChannel(0, pair, subscriptions).ok());
  ASSERT_TRUE(services.channels.AssignChannel(6, host, subscriptions).ok());
  const MoveLowering lowering(graph, kNoBases, services.sync_flags,
                              services.channels);
  const isa::OutfeedProto out = lowering.Lower(*outfeed)[0].outfeed();
  EXPECT_EQ(out.global_word_address(), 18u);
  const auto& enables = out.channel_sources().virtual_channel_enables();
  ASSERT_GT(enables.size(), 6);
  for (int c = 0; c < enables.size(); ++c) EXPECT_EQ(enables[c], c == 6) << c;
}

TEST(MoveLoweringTest, NarrowCopyFollowsTheChip) {
  for (bool by_dma : {false, true}) {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_tile_config()->set_narrow_to_narrow_variant(by_dma);
    SchedulingServices services(chip);
    tiles::TensorGraph graph("layer");
    tiles::TensorGraphMove* copy =
        MoveBetween(services.chip, graph, ObjectIn(graph, 10, 1, 1),
                    ObjectIn(graph, 10, 1, 1, 256), 8);
    TileBaseGrid bases(model::DenseRegion2D({0, 3}, {0, 3}), 12);
    const isa::InstructionProto instruction = LowerMove(
        graph, bases, services.sync_flags, services.channels, *copy)[0];
    if (by_dma) {
      EXPECT_EQ(instruction.dma().dma_opcode(), 6);
    } else {
      const isa::TensorOperationProto& operation =
          instruction.tensor_operation();
      EXPECT_EQ(operation.last_z_out_block_valid_count(), 4);
      EXPECT_EQ(operation.default_z_out_block_valid_count(), 4);
      EXPECT_EQ(operation.wide_memory_read_for_parameters().base_address(),
                12u);
      // The operation counts the eight words one step at a time; the read
      // stream walks their addresses.
      ASSERT_GT(operation.main_operation().loops_size(), 0);
      EXPECT_EQ(operation.main_operation().loops(0).step(), 1);
      EXPECT_EQ(operation.main_operation().loops(0).limit(), 7);
      EXPECT_EQ(operation.read().loops(0).step(), 4);
      // The sums step a word apart on the second loop; the parameters walk
      // their first loop by address.
      EXPECT_EQ(operation.wide_memory_read_for_sums().offset_loop_index(), 1u);
      EXPECT_EQ(operation.wide_memory_read_for_sums().offset_magnitude(), 4u);
      EXPECT_TRUE(operation.wide_memory_read_for_parameters()
                      .loops(0)
                      .computes_address());
      // Tile (1, 1) of a 4-column grid.
      EXPECT_TRUE(instruction.tile_enables(5));
    }
  }
}

// A copy of two batches lying high in narrow memory, 30624 bytes apart:
// the narrow streams walk those addresses, but the wide parameter and sum
// streams have 14-bit fields and no business following them. They count the
// same steps, the parameters on the tile's one-hot row, the sums from 0.
TEST(MoveLoweringTest, NarrowCopyKeepsItsWideStreamsInPlace) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphMove* copy =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 1, 1),
                  ObjectIn(graph, 10, 1, 1, 256));
  tiles::TensorTraversalLoops& source = copy->inputs[0].loops;
  source = tiles::TensorTraversalLoops();
  source.base = 45864;
  source.AddLoop("z", 0, 4, 4, true);
  source.AddLoop("row", 0, 8352, 4, true);
  source.AddLoop("b", 0, 61248, 30624, true);
  source.At(0).SetIntAttribute(tiles::kInnermostTtuSlot);
  source.At(2).SetIntAttribute(tiles::kSyncSlot);
  TileBaseGrid bases(model::DenseRegion2D({0, 3}, {0, 3}), 8180);
  const isa::TensorOperationProto operation =
      LowerMove(graph, bases, services.sync_flags, services.channels, *copy)[0]
          .tensor_operation();
  EXPECT_EQ(operation.read().base_address(), 45864u);
  ASSERT_EQ(operation.read().loops_size(), 3);
  EXPECT_EQ(operation.read().loops(2).step(), 30624);
  const isa::TtuConfigProto& parameters =
      operation.wide_memory_read_for_parameters();
  const isa::TtuConfigProto& sums = operation.wide_memory_read_for_sums();
  EXPECT_EQ(parameters.base_address(), 8180u);
  EXPECT_EQ(sums.base_address(), 0u);
  EXPECT_EQ(sums.offset_loop_index(), 1);
  EXPECT_EQ(sums.offset_magnitude(), 4);
  for (const isa::TtuConfigProto* stream : {&parameters, &sums}) {
    ASSERT_EQ(stream->loops_size(), 3);
    // One word, 2088 words, two batches, one step at a time.
    const std::vector<int32_t> limits = {0, 2087, 1};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(stream->loops(i).step(), 1) << i;
      EXPECT_EQ(stream->loops(i).limit(), limits[i]) << i;
      EXPECT_EQ(stream->loops(i).computes_address(),
                stream == &parameters && i == 0)
          << i;
    }
  }
}

// A wide-to-narrow DMA whose destination drops 8352 bytes past two batches
// of 30624 bytes, written a 4-byte word at a time (the bytes of each word
// an inner loop of the unit's own): its window counts words, on the last
// loop of the write stream as the stream counts them.
TEST(MoveLoweringTest, DiscardWindowCountsTheWriteStreamsAccesses) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphMove* move = WideToNarrowMove(services.chip, graph);
  tiles::TensorTraversalLoops& write = move->outputs[0].loops;
  write.base = 16704;
  write.discard = 8352;
  write.AddLoop("byte", 0, 4, 1, true);
  write.AddLoop("word", 0, 30624, 4, true);
  write.AddLoop("batch", 0, 61248, 30624, true);
  write.At(1).SetIntAttribute(tiles::kInnermostTtuSlot);
  write.At(1).SetIntAttribute(tiles::kProduceSlot);
  write.At(2).SetIntAttribute(tiles::kSyncSlot);

  const isa::DmaInstructionProto dma =
      MoveLowering(graph, kNoBases, services.sync_flags, services.channels)
          .Lower(*move)[0]
          .dma();
  EXPECT_EQ(dma.dma_opcode(), 5);
  ASSERT_EQ(dma.write().loops_size(), 2);
  const isa::TtuConfigPart12Proto& window = dma.write().outer_rows();
  EXPECT_EQ(window.outer_loop_index(), 1u);
  // The first word past the batches, (16704 + 61248) / 4, and 2088 more.
  EXPECT_EQ(window.outer_start_row(), 19488u);
  EXPECT_EQ(window.outer_row_count_minus_one(), 2087u);
  EXPECT_EQ(window.outer_limit_row_address(), 21575u);
}

// A narrow-to-wide redistribution gathering 4-byte rows byte by byte,
// 6 rows to one 24-byte wide row: its read counts the rows in units of 4
// bytes and leaves the bytes of each row to the unit.
TEST(MoveLoweringTest, AUnitCountsTheAccessesNotTheBytesInsideThem) {
  SchedulingServices services;
  tiles::TensorGraph graph("layer");
  tiles::TensorGraphMove* move =
      MoveBetween(services.chip, graph, ObjectIn(graph, 10, 0, 1),
                  ObjectIn(graph, 8, 0, 1), 1);
  tiles::TensorTraversalLoops& read = move->inputs[0].loops;
  read = tiles::TensorTraversalLoops();
  read.AddLoop("z.x.y.b", 0, 4, 1, true);
  read.AddLoop("z.x.y.b.row", 0, 24, 4, true);
  read.AddLoop("wide_row", 0, 24, 24, true);
  read.At(0).SetIntAttribute(tiles::kSyncSlot);
  read.At(1).SetIntAttribute(tiles::kInnermostTtuSlot);

  const MoveLowering lowering(graph, kNoBases, services.sync_flags,
                              services.channels);
  const isa::DmaInstructionProto dma = lowering.Lower(*move)[0].dma();
  EXPECT_EQ(dma.dma_opcode(), 4);
  ASSERT_GE(dma.read().loops_size(), 2);
  EXPECT_EQ(dma.read().loops(0).name(), "z.x.y.b.row");
  EXPECT_EQ(dma.read().loops(0).step(), 1);
  EXPECT_EQ(dma.read().loops(0).limit(), 5);
  EXPECT_EQ(dma.read().loops(1).step(), 6);
  EXPECT_EQ(dma.read().loops(1).limit(), 0);
}

}  // namespace
}  // namespace korvex::program
