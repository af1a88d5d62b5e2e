#include "program/ring_balance.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::program {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The first generation: 4 x 4 tiles, the scalar core at position 16; lines
// of valid-line-size units of 4 bytes; parameter rows of 64 bytes,
// activation rows of 8 and scalar rows of 4.
constexpr int kTiles = 16;
constexpr int kScalarCore = 16;

// A traversal of `passes` rows walked `loads` times, with a window of
// `window` rows where the loop of the loads starts.
isa::TtuConfigProto Rows(int passes, int window = 0, int loads = 1) {
  isa::TtuConfigProto ttu;
  isa::TtuLoopProto& row = *ttu.add_loops();
  row.set_limit(passes - 1);
  row.set_step(1);
  row.set_computes_address(true);
  isa::TtuLoopProto& outer = *ttu.add_loops();
  outer.set_limit(loads - 1);
  outer.set_step(1);
  if (window > 0) {
    ttu.mutable_outer_rows()->set_outer_loop_index(1);
    ttu.mutable_outer_rows()->set_outer_row_count_minus_one(window - 1);
  }
  return ttu;
}

void Enable(std::vector<int> positions, int count,
            google::protobuf::RepeatedField<bool>& enables) {
  for (int p = 0; p < count; ++p) {
    enables.Add(std::find(positions.begin(), positions.end(), p) !=
                positions.end());
  }
}

isa::InstructionProto Send(int tile, int channel, std::vector<int> targets,
                           const isa::TtuConfigProto& rows) {
  isa::InstructionProto send;
  send.set_name("::WideToRing");
  Enable({tile}, kTiles, *send.mutable_tile_enables());
  isa::DmaInstructionProto& dma = *send.mutable_dma();
  dma.set_dma_opcode(isa::DMA_OPCODE_1);
  *dma.mutable_read() = rows;
  dma.mutable_to_ring()->set_ring_option(static_cast<isa::Range2>(channel));
  Enable(
      targets, kTiles + 1,
      *dma.mutable_to_ring()->mutable_infeed_part6()->mutable_tile_enables());
  return send;
}

isa::InstructionProto Receive(std::vector<int> tiles, int channel,
                              const isa::TtuConfigProto& rows) {
  isa::InstructionProto receive;
  receive.set_name("::RingToWide");
  Enable(tiles, kTiles, *receive.mutable_tile_enables());
  isa::DmaInstructionProto& dma = *receive.mutable_dma();
  dma.set_dma_opcode(channel == 0 ? isa::DMA_OPCODE_2 : isa::DMA_OPCODE_3);
  *dma.mutable_write() = rows;
  dma.mutable_from_ring();
  return receive;
}

// An infeed of parameter rows (64 bytes) in lines of `units` x 4 bytes.
isa::InstructionProto Infeed(int channel, std::vector<int> targets, int units,
                             const isa::TtuConfigProto& rows) {
  isa::InstructionProto infeed;
  infeed.set_name("::ScalarCoreToRing");
  isa::InfeedProto& feed = *infeed.mutable_infeed();
  feed.mutable_infeed_type()->mutable_wide_memory();
  *feed.mutable_traversal() = rows;
  feed.set_ring_flag(static_cast<isa::Range2>(channel));
  feed.set_channel(1);
  feed.set_valid_line_size(units);
  Enable(targets, kTiles + 1,
         *feed.mutable_ring_targets()->mutable_tile_enables());
  return infeed;
}

// An outfeed into scalar memory (4-byte rows) in lines of 256 bytes.
isa::InstructionProto Outfeed(const isa::TtuConfigProto& rows) {
  isa::InstructionProto outfeed;
  outfeed.set_name("::RingToScalarCore");
  isa::OutfeedProto& feed = *outfeed.mutable_outfeed();
  *feed.mutable_traversal() = rows;
  feed.set_valid_line_size(64);
  feed.mutable_outfeed_type()->mutable_first_type();
  return outfeed;
}

std::vector<std::string> Found(
    const std::vector<isa::InstructionProto>& program,
    const ChipConfig& chip = isa::testing::FirstGenerationChip()) {
  std::vector<std::string> found;
  for (const RingMismatch& mismatch :
       FindRingMismatches({program}, isa::IdManager(chip), chip)) {
    found.push_back(RingMismatchToString(mismatch));
  }
  return found;
}

// A broadcast balances when every receiving tile takes what was sent to
// it, its window rows counted once where their loop starts; a receive that
// walks the rows more often than they were sent is named with the lines it
// waits for, and so is a send nobody takes, on its own channel.
TEST(RingBalanceTest, BroadcastsBalancePerChannelAndTile) {
  // 3 window rows and 2 x 8 rows: 19 lines each way, sent from two tiles.
  EXPECT_THAT(
      Found({Receive({0, 5}, 1, Rows(8, 3, 2)), Send(12, 1, {0, 5}, Rows(11)),
             Send(3, 1, {0, 5}, Rows(8))}),
      IsEmpty());
  // The receive walks its 18 rows four times where they went out once.
  EXPECT_THAT(
      Found(
          {Receive({0, 5}, 1, Rows(18, 1, 4)), Send(12, 1, {0, 5}, Rows(19))}),
      ElementsAre(
          "::RingToWide (program 0, instruction 0) receives 73 ring lines on "
          "channel 1 at (0, 0), 19 sent",
          "::RingToWide (program 0, instruction 0) receives 73 ring lines on "
          "channel 1 at (1, 1), 19 sent"));
  // Sent on one channel, received on the other.
  EXPECT_THAT(Found({Receive({3}, 0, Rows(4)), Send(0, 1, {3}, Rows(4))}),
              ElementsAre("::RingToWide (program 0, instruction 0) receives 4 "
                          "ring lines on channel 0 at (0, 3), 0 sent",
                          "::WideToRing (program 0, instruction 1) receives 0 "
                          "ring lines on channel 1 at (0, 3), 4 sent"));
}

// The scalar core packs its memory's rows into lines of its valid line
// size, on the channel of its ring flag; it takes lines off either
// channel.
TEST(RingBalanceTest, ScalarCoreFeedsPackRowsIntoLines) {
  // 76 parameter rows of 64 bytes in lines of 256: 19 lines; in lines of
  // 64 bytes, 76.
  EXPECT_THAT(
      Found({Receive({1}, 0, Rows(16, 3)), Infeed(0, {1}, 64, Rows(76))}),
      IsEmpty());
  EXPECT_THAT(Found({Receive({1}, 0, Rows(76)), Infeed(0, {1}, 16, Rows(76))}),
              IsEmpty());
  EXPECT_THAT(
      Found({Receive({1}, 0, Rows(19)), Infeed(1, {1}, 64, Rows(76))}),
      ElementsAre("::RingToWide (program 0, instruction 0) receives 19 ring "
                  "lines on channel 0 at (0, 1), 0 sent",
                  "::ScalarCoreToRing (program 0, instruction 1) receives 0 "
                  "ring lines on channel 1 at (0, 1), 19 sent"));
  // 768 scalar rows are 12 lines, pulled off a tile on either channel.
  EXPECT_THAT(Found({Outfeed(Rows(768)), Send(4, 0, {kScalarCore}, Rows(5)),
                     Send(6, 1, {kScalarCore}, Rows(7))}),
              IsEmpty());
  EXPECT_THAT(Found({Outfeed(Rows(768)), Send(4, 0, {kScalarCore}, Rows(5))}),
              ElementsAre("::RingToScalarCore (program 0, instruction 0) "
                          "receives 12 ring lines at the scalar core, 5 sent"));
}

ChipConfig MeshChip() {
  ChipConfig mesh = isa::testing::FirstGenerationChip();
  mesh.mutable_interconnect()->set_mesh_enabled(true);
  return mesh;
}

void EnableChannel(int channel,
                   google::protobuf::RepeatedField<bool>& enables) {
  for (int c = 0; c < 8; ++c) enables.Add(c == channel);
}

// A tile's narrow-to-ring send over virtual channel `channel`: one line a
// pass of `rows`.
isa::InstructionProto ChannelSend(int tile, int channel,
                                  std::vector<int> targets,
                                  const isa::TtuConfigProto& rows) {
  isa::InstructionProto send;
  send.set_name("::NarrowToRing");
  Enable({tile}, kTiles, *send.mutable_tile_enables());
  isa::DmaInstructionProto& dma = *send.mutable_dma();
  dma.set_dma_opcode(isa::DMA_OPCODE_1);
  *dma.mutable_read() = rows;
  isa::InfeedPart5Proto& part = *dma.mutable_to_ring()->mutable_infeed_part5();
  EnableChannel(channel, *part.mutable_virtual_channel_enables());
  Enable(targets, kTiles + 1, *part.mutable_tile_enables());
  part.set_line_size(16);
  part.set_alternate_line_size(16);
  return send;
}

// A receive into wide memory over `channel`, `lines` lines a row.
isa::InstructionProto ChannelReceive(std::vector<int> tiles, int channel,
                                     int lines,
                                     const isa::TtuConfigProto& rows) {
  isa::InstructionProto receive = Receive(tiles, 0, rows);
  isa::OutfeedPart6Proto& sources =
      *receive.mutable_dma()->mutable_from_ring()->mutable_outfeed_part6();
  EnableChannel(channel, *sources.mutable_virtual_channel_enables());
  sources.set_target_mode(isa::RANGE2_1);
  sources.set_target_count(lines);
  return receive;
}

// Parameter rows (64 bytes) fed over `channel` in lines of `units` x 4
// bytes.
isa::InstructionProto ChannelInfeed(int channel, std::vector<int> targets,
                                    int units,
                                    const isa::TtuConfigProto& rows) {
  isa::InstructionProto infeed = Infeed(0, targets, units, rows);
  isa::InfeedProto& feed = *infeed.mutable_infeed();
  feed.clear_valid_line_size();
  feed.clear_ring_flag();
  feed.clear_ring_targets();
  isa::InfeedPart5Proto& part = *feed.mutable_channel_targets();
  EnableChannel(channel, *part.mutable_virtual_channel_enables());
  Enable(targets, kTiles + 1, *part.mutable_tile_enables());
  part.set_line_size(units);
  part.set_alternate_line_size(units);
  return infeed;
}

// On a mesh chip each virtual channel balances per receiving tile in the
// lines the sends give (a tile's a pass each, the scalar core's rows packed
// into lines) and the receives take (their target count a row).
TEST(RingBalanceTest, MeshChipsBalanceEachVirtualChannel) {
  const ChipConfig mesh = MeshChip();
  // 3 rows of 2 lines each from the 6 passes of two senders; 5 parameter
  // rows packed two to a line are 3 lines.
  EXPECT_THAT(Found({ChannelReceive({0, 5}, 2, 2, Rows(3)),
                     ChannelSend(9, 2, {0, 5}, Rows(4)),
                     ChannelSend(3, 2, {0, 5}, Rows(2))},
                    mesh),
              IsEmpty());
  EXPECT_THAT(Found({ChannelReceive({7}, 1, 1, Rows(3)),
                     ChannelInfeed(1, {7}, 32, Rows(5))},
                    mesh),
              IsEmpty());
  // A row more than was sent, and lines on a channel nobody takes them
  // from.
  EXPECT_THAT(
      Found({ChannelReceive({0}, 2, 2, Rows(4)),
             ChannelSend(9, 2, {0}, Rows(6)), ChannelSend(9, 3, {0}, Rows(1))},
            mesh),
      ElementsAre("::RingToWide (program 0, instruction 0) receives 8 ring "
                  "lines on channel 2 at (0, 0), 6 sent",
                  "::NarrowToRing (program 0, instruction 2) receives 0 ring "
                  "lines on channel 3 at (0, 0), 1 sent"));
}

}  // namespace
}  // namespace korvex::program
