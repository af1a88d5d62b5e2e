/*
 * The tests build a small net with LayerNet, link it, hand its layers to Allocate in generation
 * order and then read the blocks back through ForLayer. That order matters, because entries are
 * found by layer address and exist only after Allocate has run. Two layers share a block exactly
 * when ForLayer returns the same address for both, so the tests compare addresses as well as
 * sizes. The alignment and fetch size cases build a layout directly and need no net. The first
 * test stands apart and checks how ParameterStreamInfo hands out offsets by name.
 */
#include "emit/spill_memory_layout.h"

#include <string>
#include <vector>

#include "emit/parameter_stream_info.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::emit {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;
using tiles::testing::Box;
using tiles::testing::Placed;

// A new name is placed at the current total and a known name gets its old offset back. Here a
// takes [0, 100) and b takes [100, 150). Asking for a again with 7 bytes fits its 100, so the
// total stays at 150.
TEST(ParameterStreamInfoTest, NamesKeepTheirFirstOffset) {
  ParameterStreamInfo info;
  EXPECT_EQ(info.Offset("a", 100), 0);
  EXPECT_EQ(info.Offset("b", 50), 100);
  EXPECT_EQ(info.Offset("a", 7), 0);
  EXPECT_EQ(info.total(), 150);
  // Asking for more than the block holds would overlap b.
  EXPECT_EXIT(info.Offset("a", 101), ExitedWithCode(1), "");
  // Reset drops the names together with the total: b, which was at 100, now starts at 0.
  info.Reset();
  EXPECT_EQ(info.Offset("b", 50), 0);
  EXPECT_EQ(info.total(), 50);
}

// A tile entry whose buffer holds `bytes` one-byte elements.
TileBufferEntry Entry(int32_t bytes, int32_t further_bytes = 0) {
  // Box intervals include both ends, so 13 bytes are the interval {0, 12}.
  TileBufferEntry entry{Placed(Box({0, bytes - 1})), {}};
  // Zero leaves the list of further buffers empty. RegionBytes is fatal for such an entry, so an
  // entry for a dynamic slice that reads the region needs a non-zero second size.
  if (further_bytes > 0)
    entry.further.push_back(Placed(Box({0, further_bytes - 1})));
  return entry;
}

model::LayerProto Spill(const std::string& name, const std::string& input) {
  model::LayerProto layer = MakeLayer(name, k::kSpill, {input});
  // Only a spill to DRAM takes part in the layout, so the location has to be set explicitly.
  layer.mutable_spill()->set_spill_location(model::DRAM);
  return layer;
}

model::LayerProto Fetch(const std::string& name, const std::string& input) {
  model::LayerProto layer = MakeLayer(name, k::kFetch, {input});
  layer.mutable_fetch()->set_spill_location(model::DRAM);
  return layer;
}

class SpillMemoryLayoutTest : public ::testing::Test {
 protected:
  SpillMemoryLayoutTest()
      : layout_(&isa::testing::FirstGenerationChip(), &options_) {}

  // The index in the returned list is the position used for lifetimes, so callers list layers in
  // generation order, whatever order they were added to the net.
  std::vector<SpillLayoutLayer> InOrder(
      const std::vector<std::pair<std::string, std::vector<TileBufferEntry>>>&
          layers) {
    std::vector<SpillLayoutLayer> result;
    for (const auto& [name, entries] : layers) {
      result.push_back({&net_[name], entries});
    }
    return result;
  }

  // The layout takes the address of these options in the constructor, so they are declared, and
  // therefore built, before it.
  CompilerOptions options_;
  SpillMemoryLayout layout_;
  // Blocks are looked up by layer address, so a test must query with the same elements of this net
  // that InOrder pointed at.
  LayerNet net_;
};

TEST_F(SpillMemoryLayoutTest, FetchedBlocksLiveFromSpillToLastFetch) {
  net_.Add(MakeInputLayer("in"));
  net_.Add(MakeLayer("a", k::kConvolution, {"in"}));
  net_.Add(MakeLayer("b", k::kConvolution, {"a"}));
  // The numbers beside the layers are their positions in the list given to Allocate below, which
  // bound the lifetimes.
  net_.Add(Spill("s1", "a"));      // 3
  net_.Add(Spill("s2", "b"));      // 4
  net_.Add(Fetch("f1", "s1"));     // 5
  net_.Add(Fetch("f2", "s2"));     // 6
  net_.Add(Spill("unread", "b"));  // 7
  net_.Add(MakeLayer("c", k::kConvolution, {"f1"}));
  net_.Add(Fetch("f3", "s1"));  // 9
  net_.Link();
  EXPECT_EQ(layout_.alignment(), 8);
  EXPECT_EQ(layout_.split_factor().minimum, 1);
  EXPECT_EQ(layout_.split_factor().maximum, 64);
  ASSERT_TRUE(layout_
                  .Allocate(InOrder({{"in", {}},
                                     {"a", {}},
                                     {"b", {}},
                                     {"s1", {}},
                                     {"s2", {}},
                                     {"f1", {Entry(100)}},
                                     {"f2", {Entry(13), Entry(13)}},
                                     {"unread", {}},
                                     {"c", {}},
                                     {"f3", {Entry(40), Entry(16)}}}))
                  .ok());
  // s1 lives [3, 9] with the last fetch's 40 + 16 bytes; s2 [4, 6] with
  // 13 -> 16 bytes per tile.
  const SpillMemoryEntry& s1 = layout_.ForLayer(net_["s1"]);
  // The last fetch alone sets the size. The 100 bytes of f1, which reads the same spill earlier,
  // do not count.
  EXPECT_EQ(s1.bytes, 56);
  // With uniform at 0 the tiles' bytes add up to 40 + 16 = 56. Uniform blocks would have given 2 *
  // 40 = 80.
  EXPECT_EQ(s1.uniform, 0);
  EXPECT_EQ(&layout_.ForLayer(net_["f3"]), &s1);
  EXPECT_EQ(&layout_.ForLayer(net_["f1"]), &s1);
  const SpillMemoryEntry& s2 = layout_.ForLayer(net_["s2"]);
  EXPECT_EQ(s2.bytes, 32);
  // Overlapping lifetimes never share bytes.
  EXPECT_TRUE(s1.offset + 56 <= s2.offset || s2.offset + 32 <= s1.offset);
  // Both blocks are live at positions 4 to 6, so neither can reuse the other's bytes and the
  // region needs 56 + 32 = 88.
  EXPECT_EQ(layout_.total(), 88);
  // A spill that nothing fetches still owns an entry of zero bytes, so looking it up is not fatal.
  EXPECT_EQ(layout_.ForLayer(net_["unread"]).bytes, 0);
  EXPECT_EXIT(layout_.ForLayer(net_["c"]), ExitedWithCode(1), "");
}

TEST_F(SpillMemoryLayoutTest, DynamicSliceSharesTheUpdatedTensorsBlock) {
  net_.Add(MakeInputLayer("in"));
  net_.Add(MakeInputLayer("update"));
  net_.Add(MakeInputLayer("index"));
  net_.Add(MakeLayer("t", k::kConvolution, {"in"}));
  model::LayerProto write =
      MakeLayer("write", k::kDynamicUpdateSlice, {"t", "update", "index"});
  write.mutable_dynamic_update_slice()->set_mode(model::DIMENSION_MODE_Z);
  // The write location decides whether the update takes part: only one that writes the secondary
  // location keeps data in the region.
  write.mutable_dynamic_update_slice()->set_write_location(
      model::SECONDARY_LOCATION);
  net_.Add(write);
  model::LayerProto read =
      MakeLayer("read", k::kDynamicSlice, {"write", "index"});
  read.mutable_dynamic_slice()->set_mode(model::DIMENSION_MODE_Z);
  read.mutable_dynamic_slice()->set_read_location(model::SECONDARY_LOCATION);
  net_.Add(read);
  net_.Link();
  ASSERT_TRUE(layout_
                  .Allocate(InOrder({{"in", {}},
                                     {"update", {}},
                                     {"index", {}},
                                     {"t", {}},
                                     {"write", {}},
                                     {"read", {Entry(4, 20), Entry(4, 30)}}}))
                  .ok());
  const SpillMemoryEntry& block = layout_.ForLayer(net_["read"]);
  EXPECT_EQ(&layout_.ForLayer(net_["write"]), &block);
  // The size comes from the further buffers, the tensor being read, and not from the 4-byte
  // results: 20 rounds up to 24 and 30 to 32.
  EXPECT_EQ(block.bytes, 24 + 32);
  EXPECT_EQ(layout_.total(), 56);
}

// A second update of the tensor after its read keeps the block the first
// update opened and the read sized.
TEST_F(SpillMemoryLayoutTest, ALaterUpdateKeepsTheOpenBlock) {
  net_.Add(MakeInputLayer("in"));
  net_.Add(MakeInputLayer("update"));
  net_.Add(MakeInputLayer("index"));
  net_.Add(MakeLayer("t", k::kConvolution, {"in"}));
  // The first update writes into t and the second into the result of the first, so both belong to
  // one chain of the same tensor.
  for (const char* name : {"write", "again"}) {
    model::LayerProto write = MakeLayer(
        name, k::kDynamicUpdateSlice,
        {std::string(name) == "write" ? "t" : "write", "update", "index"});
    write.mutable_dynamic_update_slice()->set_mode(model::DIMENSION_MODE_Z);
    write.mutable_dynamic_update_slice()->set_write_location(
        model::SECONDARY_LOCATION);
    net_.Add(write);
  }
  model::LayerProto read =
      MakeLayer("read", k::kDynamicSlice, {"write", "index"});
  read.mutable_dynamic_slice()->set_mode(model::DIMENSION_MODE_Z);
  read.mutable_dynamic_slice()->set_read_location(model::SECONDARY_LOCATION);
  net_.Add(read);
  net_.Link();
  // The read comes before the second update here, although it was added to the net after it. This
  // puts the update after the block has been sized.
  ASSERT_TRUE(layout_
                  .Allocate(InOrder({{"in", {}},
                                     {"update", {}},
                                     {"index", {}},
                                     {"t", {}},
                                     {"write", {}},
                                     {"read", {Entry(4, 20)}},
                                     {"again", {}}}))
                  .ok());
  EXPECT_EQ(&layout_.ForLayer(net_["again"]), &layout_.ForLayer(net_["read"]));
  // One block of 20 bytes rounded up to 24. A block opened anew by the second update would have a
  // different entry.
  EXPECT_EQ(layout_.total(), 24);
}

// The alignment is the widest of the three transfer widths.
TEST(SpillMemoryLayoutAlignmentTest, WidestTransferWidth) {
  using Setter = void (ScalarCoreConfig::*)(int32_t);
  // Each pass raises one width to 128 bits, 16 bytes, on a fresh copy of the chip. The other two
  // keep their values, so a width left out of the maximum would fail its own pass.
  for (const Setter set :
       {&ScalarCoreConfig::set_activation_memory_row_bits,
        &ScalarCoreConfig::set_activation_transfer_bits,
        &ScalarCoreConfig::set_streamed_parameter_transfer_bits}) {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    (chip.mutable_scalar_core()->*set)(128);
    CompilerOptions options;
    EXPECT_EQ(SpillMemoryLayout(&chip, &options).alignment(), 16);
  }
}

TEST(SpillMemoryLayoutFetchTest, MeshChipsMoveUniformBlocks) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  CompilerOptions options;
  SpillMemoryLayout layout(&chip, &options);
  // Buffers starting at row 1 cannot split 64 ways: every tile moves the
  // largest block.
  auto at_row_1 = [](int32_t bytes) {
    // Rows are 4 bytes wide and the address is 4, which puts the buffer at row 1.
    return TileBufferEntry{Placed(Box({0, bytes - 1}), 4, 0, 4), {}};
  };
  const SpillMemoryEntry fetch =
      layout.FetchBytes({at_row_1(13), at_row_1(40)});
  EXPECT_EQ(fetch.uniform, 1);
  // The aligned sizes are 16 and 40. Each of the two tiles moves the larger one, giving 80 where a
  // sum would give 56.
  EXPECT_EQ(fetch.bytes, 2 * 40);
  // A tile without a block takes no share.
  const TileBufferEntry none{Placed(Box(model::kEmptyInterval), 4, 0, 4), {}};
  // The empty buffer is left out of the tile count: the result is 2 * 40, not 3 * 40.
  EXPECT_EQ(layout.FetchBytes({at_row_1(13), none, at_row_1(40)}).bytes,
            2 * 40);
  // A buffer that reaches the maximum makes the blocks add up.
  EXPECT_EQ(layout.FetchBytes({at_row_1(13), Entry(40)}).uniform, 0);
  // One such tile is enough to switch all of them to the sum, 16 + 40.
  EXPECT_EQ(layout.FetchBytes({at_row_1(13), Entry(40)}).bytes, 56);
}

}  // namespace
}  // namespace korvex::emit
