#include "emit/virtual_channel_manager.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "emit/testing/generator_services.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;

// The embedded chip with a ring of virtual channels.
ChipConfig ChannelChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  return chip;
}

std::vector<bool> Enables(const InstructionProto& instruction) {
  return {instruction.tile_enables().begin(), instruction.tile_enables().end()};
}

std::vector<int32_t> Channels(const InstructionProto& subscribe) {
  std::vector<int32_t> channels;
  const auto& mask = subscribe.sync_flag_operation().virtual_channel_mask();
  for (int c = 0; c < mask.size(); ++c) {
    if (mask.Get(c)) channels.push_back(c);
  }
  return channels;
}

class VirtualChannelManagerTest : public ::testing::Test {
 protected:
  VirtualChannelManagerTest()
      : services_(ChannelChip()),
        manager_(services_.Make<VirtualChannelManager>()) {}

  EndpointSet Tiles(std::vector<int32_t> tiles) {
    EndpointSet set = manager_.EmptyEndpointSet();
    for (int32_t t : tiles) set.Set(t);
    return set;
  }

  testing::GeneratorServices services_;
  VirtualChannelManager manager_;
  std::vector<InstructionProto> out_;
};

TEST_F(VirtualChannelManagerTest, StandardLayoutSubscribesRowsAndAll) {
  ASSERT_TRUE(manager_.ResetChannels(out_).ok());
  ASSERT_EQ(out_.size(), 5u);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(out_[row].name(), "subscribe_vc");
    EXPECT_THAT(Channels(out_[row]), ElementsAre(row + 1, 5));
    std::vector<bool> tiles(16, false);
    for (int column = 0; column < 4; ++column) tiles[row * 4 + column] = true;
    EXPECT_EQ(Enables(out_[row]), tiles);
  }
  EXPECT_THAT(out_[4].global_sync_token().tile_mask_a(),
              ::testing::Contains(true).Times(16));
  EXPECT_THAT(out_[4].global_sync_token().tile_mask_b(),
              ::testing::Contains(true).Times(16));
  EXPECT_TRUE(manager_.IsEmptyChannel(0));
  EXPECT_FALSE(manager_.channel(6).has_value());
  EXPECT_FALSE(manager_.channel(7).has_value());
  // A single tile finds every empty channel in use.
  EXPECT_THAT(manager_.FindChannels(Tiles({3}), std::nullopt), ElementsAre(0));
  EXPECT_THAT(manager_.FindChannels(Tiles({4, 5, 6, 7}), std::nullopt),
              ElementsAre(2));
  EXPECT_TRUE(services_.Encode(out_).ok());

  // Reset frees every channel.
  manager_.Reset();
  EXPECT_FALSE(manager_.channel(0).has_value());
}

TEST_F(VirtualChannelManagerTest, AssigningReleasesTheOldSubscribers) {
  ASSERT_TRUE(manager_.ResetChannels(out_).ok());
  out_.clear();
  // Channel 5 (all tiles) becomes a single tile's: every tile keeps only
  // its row channel, nothing is subscribed anew.
  ASSERT_TRUE(manager_.AssignChannel(5, Tiles({9}), out_).ok());
  EXPECT_TRUE(manager_.IsEmptyChannel(5));
  ASSERT_EQ(out_.size(), 5u);
  EXPECT_THAT(Channels(out_[0]), ElementsAre(1));
  EXPECT_TRUE(out_[4].has_global_sync_token());
  out_.clear();
  // A pair gets the channel and both tiles learn of it.
  ASSERT_TRUE(manager_.AssignChannel(6, Tiles({0, 15}), out_).ok());
  ASSERT_EQ(out_.size(), 3u);
  EXPECT_THAT(Channels(out_[0]), ElementsAre(1, 6));
  EXPECT_THAT(Channels(out_[1]), ElementsAre(4, 6));
  EXPECT_TRUE(services_.Encode(out_).ok());
  out_.clear();
  ASSERT_TRUE(manager_.EmitPreemptionPoint(out_).ok());
  // Six subscriptions (the pair's tiles differ from their rows), a token.
  EXPECT_EQ(out_.size(), 7u);
  EXPECT_TRUE(services_.Encode(out_).ok());
  out_.clear();
  // Taking the pair's channel for another pair releases the first pair:
  // its two tiles drop channel 6 and pass a token between them alone.
  ASSERT_TRUE(manager_.AssignChannel(6, Tiles({3, 4}), out_).ok());
  ASSERT_EQ(out_.size(), 6u);
  EXPECT_THAT(Channels(out_[0]), ElementsAre(1));
  EXPECT_THAT(Channels(out_[1]), ElementsAre(4));
  std::vector<bool> pair(out_[2].global_sync_token().tile_mask_a_size(), false);
  ASSERT_GE(pair.size(), 16u);
  pair[0] = pair[15] = true;
  EXPECT_THAT(out_[2].global_sync_token().tile_mask_a(),
              ::testing::ElementsAreArray(pair));
  EXPECT_THAT(out_[2].global_sync_token().tile_mask_b(),
              ::testing::ElementsAreArray(pair));
  EXPECT_TRUE(services_.Encode(out_).ok());
}

TEST_F(VirtualChannelManagerTest,
       OwnersNarrowTheSearchAndTransfersTakeTheirCount) {
  ASSERT_TRUE(manager_.ResetChannels(out_).ok());
  ASSERT_TRUE(manager_.AssignChannel(6, Tiles({2, 9}), out_).ok());
  ASSERT_TRUE(manager_.AssignChannel(7, Tiles({2, 9}), out_).ok());
  // Owner tags are 0: a search for owner 3 finds neither channel.
  EXPECT_THAT(manager_.FindChannels(Tiles({2, 9}), std::nullopt),
              ElementsAre(6, 7));
  EXPECT_THAT(manager_.FindChannels(Tiles({2, 9}), 0), ElementsAre(6, 7));
  EXPECT_THAT(manager_.FindChannels(Tiles({2, 9}), 3), ElementsAre());
  // One wanted of the two that carry the set: the first.
  const absl::StatusOr<std::vector<int32_t>> one =
      manager_.AllocateForTransfer(Tiles({2, 9}), 1, 0, out_);
  ASSERT_TRUE(one.ok());
  EXPECT_THAT(*one, ElementsAre(6));
}

TEST_F(VirtualChannelManagerTest, AllocationFailures) {
  ASSERT_TRUE(manager_.ResetChannels(out_).ok());
  out_.clear();
  // Six sets already on six channels (channel 0 serves the single tile),
  // three new ones: nine channels wanted, eight exist.
  std::vector<EndpointSet> sets = {
      Tiles({0, 1, 2, 3}),     Tiles({4, 5, 6, 7}), Tiles({8, 9, 10, 11}),
      Tiles({12, 13, 14, 15}), Tiles({7}),          manager_.channel(5).value(),
      Tiles({0, 5}),           Tiles({1, 6}),       Tiles({2, 7})};
  const absl::Status nine = manager_.Allocate(sets, out_);
  EXPECT_EQ(nine.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(nine.message(), "Not enough virtual channels to allocate 9 VCs");
  EXPECT_TRUE(out_.empty());
  sets.pop_back();
  EXPECT_TRUE(manager_.Allocate(sets, out_).ok());
  EXPECT_THAT(manager_.FindChannels(Tiles({0, 5}), std::nullopt),
              ElementsAre(7));

  const absl::StatusOr<std::vector<int32_t>> too_many =
      manager_.AllocateForTransfer(Tiles({3, 4}), 9, 1, out_);
  EXPECT_EQ(too_many.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(too_many.status().message(), "Ran out of VCs");
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(manager_.channel(c), Tiles({3, 4})) << c;
  }
}

TEST_F(VirtualChannelManagerTest, RoutesPreferMatchingOwners) {
  ASSERT_TRUE(manager_.ResetChannels(out_).ok());
  absl::StatusOr<std::vector<int32_t>> first =
      manager_.RouteTransfer(Tiles({2, 9}), 3, /*match_owner=*/true, out_);
  ASSERT_TRUE(first.ok());
  EXPECT_THAT(*first, ElementsAre(7));
  EXPECT_EQ(manager_.owner_tag(7), 3);
  absl::StatusOr<std::vector<int32_t>> second =
      manager_.RouteTransfer(Tiles({1, 9}), 2, true, out_);
  ASSERT_TRUE(second.ok());
  EXPECT_THAT(*second, ElementsAre(6));
  // Found again by its endpoints.
  EXPECT_THAT(*manager_.RouteTransfer(Tiles({2, 9}), 3, true, out_),
              ElementsAre(7));
  EXPECT_TRUE(services_.Encode(out_).ok());
}

TEST_F(VirtualChannelManagerTest, OwnerTokensOnlyWithSeveralInfeeds) {
  std::vector<InstructionProto> out;
  // The embedded chip neither emits tokens nor records owners.
  ASSERT_TRUE(manager_.WaitTokens({1, 2}, 3, out).ok());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(manager_.owner_tag(1), 0);

  ChipConfig chip = ChannelChip();
  chip.mutable_scalar_core()->set_infeed_pipeline_count(2);
  testing::GeneratorServices services(chip);
  VirtualChannelManager manager = services.Make<VirtualChannelManager>();
  ASSERT_TRUE(manager.WaitTokens({1, 2}, 3, out).ok());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(manager.owner_tag(2), 3);
  ASSERT_TRUE(manager.WaitTokens({2}, 6, out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_THAT(out[0].global_sync_token().mode_mask(),
              ElementsAre(false, false, false, true, false));
  EXPECT_EQ(manager.owner_tag(1), 0);
  EXPECT_EQ(manager.owner_tag(2), 6);
  // Any other owner waits in the other mode.
  ASSERT_TRUE(manager.WaitTokens({2}, 3, out).ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_THAT(out[1].global_sync_token().mode_mask(),
              ElementsAre(false, false, true, false, false));
  EXPECT_TRUE(services.Encode(out).ok());
}

// On a chip that can be preempted, subscription barriers ask for it and
// owner tokens do not.
TEST(VirtualChannelManagerPreemptionTest, BarriersRequestPreemption) {
  ChipConfig chip = ChannelChip();
  chip.mutable_scalar_core()->set_preemption_supported(true);
  chip.mutable_scalar_core()->set_infeed_pipeline_count(2);
  testing::GeneratorServices services(chip);
  VirtualChannelManager manager = services.Make<VirtualChannelManager>();
  std::vector<InstructionProto> out;
  ASSERT_TRUE(manager.ResetChannels(out).ok());
  ASSERT_TRUE(out.back().has_global_sync_token());
  EXPECT_TRUE(out.back().global_sync_token().preempt());
  ASSERT_TRUE(manager.WaitTokens({2}, 3, out).ok());
  ASSERT_TRUE(manager.WaitTokens({2}, 6, out).ok());
  ASSERT_TRUE(out.back().global_sync_token().has_preempt());
  EXPECT_FALSE(out.back().global_sync_token().preempt());
}

// A chip may declare fewer channels than the standard layout needs, or a
// negative count: the manager is made all the same, and installing the
// layout is refused with the counts, emitting nothing. The 4 x 4 grid
// needs 6 (channel 0, four rows, all tiles).
TEST(VirtualChannelManagerShortChipTest, TooFewChannelsRefuseTheLayout) {
  for (const int32_t declared : {5, 0, -3}) {
    SCOPED_TRACE(declared);
    ChipConfig chip = ChannelChip();
    chip.mutable_interconnect()->set_num_virtual_channels(declared);
    testing::GeneratorServices services(chip);
    VirtualChannelManager manager = services.Make<VirtualChannelManager>();
    std::vector<InstructionProto> out;
    const absl::Status status = manager.ResetChannels(out);
    EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_THAT(status.message(),
                ::testing::HasSubstr(absl::StrCat(
                    "The chip has ", declared,
                    " virtual channels; the standard channel layout of its "
                    "4 x 4 tile grid needs 6.")));
    EXPECT_TRUE(out.empty());
  }
  ChipConfig chip = ChannelChip();
  chip.mutable_interconnect()->set_num_virtual_channels(6);
  testing::GeneratorServices services(chip);
  VirtualChannelManager manager = services.Make<VirtualChannelManager>();
  std::vector<InstructionProto> out;
  EXPECT_TRUE(manager.ResetChannels(out).ok());
}

}  // namespace
}  // namespace korvex::emit
