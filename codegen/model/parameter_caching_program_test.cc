#include "codegen/model/parameter_caching_program.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "emit/instruction_list.h"
#include "emit/virtual_channel_manager.h"
#include "executable/parameter_caching_info.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/model_maker.h"
#include "program/sync_effects.h"
#include "program/testing/ordering_expectations.h"

namespace korvex::codegen {
namespace {

using executable::ParameterCachingInfo;
using executable::TileCachingRegion;
using testing::ContextFixture;
using testing::MeshChip;

model::IndexRange Entries(int32_t n) {
  model::IndexRange range;
  range.segments.push_back({false, 0, n - 1});
  return range;
}

// A packed layout of `bytes` bytes: one z-out block of one row.
tiles::PackedParameterLayout LayoutOf(int32_t bytes) {
  tiles::PackedParameterLayout layout;
  layout.z_out_block.z_out_elements = 4;
  layout.z_out_block.parameter_rows = 1;
  layout.z_out_block.loading_count = 1;
  layout.z_out_block.row_region.y = Entries(1);
  layout.z_out_block.row_region.x = Entries(bytes);
  layout.shape = model::DenseRegion(4, 1, 1, 1);
  return layout;
}

TileCachingRegion Region(int32_t row, int32_t column, int32_t first,
                         int32_t last, bool in_place = false,
                         int32_t dynamic = 0) {
  TileCachingRegion region;
  region.tile = {row, column};
  region.rows = {first, last};
  region.in_place = in_place;
  region.dynamic = dynamic;
  return region;
}

// Two convolutions "a" and "b" with parameters and a pooling "r" without,
// a context with caching on and a wide-memory caching plan to fill.
class ParameterCachingProgramTest : public ::testing::Test {
 protected:
  ParameterCachingProgramTest()
      : graph_(::korvex::testing::ModelMaker()
                   .Input("in", 4, 4, 8)
                   .Conv("a", "in", 16, 3, 3)
                   .Conv("b", "a", 16, 3, 3)
                   .MaxPool("r", "b", 2)
                   .Build()) {
    options_.mutable_parameter_caching()->set_enabled(true);
    f_ = std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                          options_, graph_->layers());
    info_ = std::make_unique<ParameterCachingInfo>((*f_)->id_manager(), true);
    // One parameter row each.
    for (const char* name : {"a", "b"}) {
      f_->state().SetParameterLayout(layer(name),
                                     LayoutOf((*f_)->parameter_row_bytes()));
    }
    (*f_)->set_parameter_caching_info(info_.get());
  }

  // The context again with `row_groups` threads along y, on `chip` (a
  // chip with the tile mesh caches in narrow memory).
  void SplitRows(int32_t row_groups,
                 const ChipConfig& chip = isa::testing::FirstGenerationChip()) {
    options_.mutable_parallelism()->set_row_groups(row_groups);
    f_ = std::make_unique<ContextFixture>(chip, options_, graph_->layers());
    info_ = std::make_unique<ParameterCachingInfo>(
        (*f_)->id_manager(), !chip.interconnect().mesh_enabled());
    for (const char* name : {"a", "b"}) {
      f_->state().SetParameterLayout(layer(name),
                                     LayoutOf((*f_)->parameter_row_bytes()));
    }
    (*f_)->set_parameter_caching_info(info_.get());
  }

  const Layer& layer(const std::string& name) const {
    return *graph_->FindLayer(name);
  }
  Layer& mutable_layer(const std::string& name) {
    return *graph_->FindLayer(name);
  }
  void Cache(const std::string& name, std::vector<TileCachingRegion> regions) {
    executable::LayerCachingEntry entry;
    entry.tile_regions = std::move(regions);
    ASSERT_TRUE(info_->AddLayer(layer(name), entry).ok());
  }
  // The names of the caching instructions that end with `suffix`.
  int CountEndingWith(const std::string& suffix) const {
    int count = 0;
    for (const isa::InstructionProto& instruction :
         (*f_)->caching_instructions()) {
      count += absl::EndsWith(instruction.name(), suffix);
    }
    return count;
  }
  absl::Status Plan() {
    OrderCachedLayers(f_->context());
    return PlanParameterCaching(f_->context());
  }

  CompilerOptions options_;
  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
  std::unique_ptr<ParameterCachingInfo> info_;
};

TEST_F(ParameterCachingProgramTest, NothingWithoutAStaticallyCachedLayer) {
  ASSERT_TRUE(Plan().ok());
  EXPECT_TRUE((*f_)->caching_instructions().empty());
  // A dynamic region is loaded by the main program.
  Cache("a", {Region(0, 0, 0, 1, false, 1)});
  ASSERT_TRUE(Plan().ok());
  EXPECT_TRUE((*f_)->caching_instructions().empty());
  EXPECT_TRUE((*f_)->programs().empty());
}

TEST_F(ParameterCachingProgramTest, StaticLayersOrderFirst) {
  Cache("b", {Region(0, 0, 0, 1)});
  OrderCachedLayers(f_->context());
  std::vector<std::string> order;
  for (const Layer* l : (*f_)->cached_layers()) order.push_back(l->name());
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "b");
  EXPECT_EQ(order[1], "in");
  EXPECT_EQ(order[2], "a");
}

TEST_F(ParameterCachingProgramTest, RowsRoundUpToTheParameterRow) {
  const int32_t row = (*f_)->parameter_row_bytes();
  ASSERT_EQ(row, 64);
  f_->state().SetParameterLayout(layer("a"), LayoutOf(100));
  const CachedRows rows = CachedParameterRows(f_->context(), layer("a"));
  EXPECT_EQ(rows.rows, 2);
  EXPECT_TRUE(rows.partial);
  EXPECT_FALSE(CachedParameterRows(f_->context(), layer("b")).partial);
  // 100 bytes take 128 of the DMA, in a program of its own.
  (*f_)->programs().resize(1);
  emit::RegisterAllocator& registers = (*f_)->register_allocator();
  (*f_)->parameter_registers()[1] = registers.AllocateScalar();
  (*f_)->parameter_registers()[0] = registers.AllocateScalar();
  ASSERT_TRUE(EmitCachedParameterDma(f_->context(), {&layer("a")}).ok());
  ASSERT_EQ((*f_)->programs().size(), 2u);
  isa::testing::ScalarCoreInterpreter core;
  ASSERT_TRUE(core.Run((*f_)->programs()[1]).ok());
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  EXPECT_EQ(core.issued_descriptors()[0].length, 128u);
  EXPECT_EQ(core.issued_descriptors()[0].kind, 2u);
  EXPECT_EQ((*f_)->parameter_stream_names().dma_done().count("a"), 1u);
  EXPECT_EQ((*f_)->parameter_stream_names().transfer_done().count("a"), 1u);
  // A layer without parameters adds nothing: no program, no DMA.
  ASSERT_TRUE(EmitCachedParameterDma(f_->context(), {&layer("r")}).ok());
  EXPECT_EQ((*f_)->programs().size(), 2u);
}

TEST_F(ParameterCachingProgramTest, TheSequenceLoadsEachOwnerOnce) {
  // "b" shares the parameters of "a": only the owner is loaded.
  mutable_layer("b").set_parameter_owner(&mutable_layer("a"));
  Cache("a", {Region(0, 0, 0, 1), Region(0, 1, 4, 5)});
  Cache("b", {Region(1, 0, 0, 1)});
  const absl::Status planned = Plan();
  ASSERT_TRUE(planned.ok()) << planned;
  ASSERT_FALSE((*f_)->caching_instructions().empty());
  // One receive and one fill per region of the owner, none for "b", and
  // one stream of the owner's rows into the parameter memory.
  EXPECT_EQ(CountEndingWith("::RingToWide"), 2);
  EXPECT_EQ(CountEndingWith("::ScalarCoreToRing"), 2);
  EXPECT_EQ(CountEndingWith("::HostToScalarCore"), 1);
  EXPECT_EQ((*f_)->parameter_stream_names().dma_done().count("a"), 1u);
  EXPECT_EQ((*f_)->parameter_stream_names().dma_done().count("b"), 0u);
  // It verifies and encodes as a finished program.
  const absl::Status encoded =
      testing::EncodeFinishedProgram(f_->chip(), (*f_)->caching_instructions());
  EXPECT_TRUE(encoded.ok()) << encoded;
}

TEST_F(ParameterCachingProgramTest,
       AnInPlaceRegionOutsideTheFirstThreadGetsNoFill) {
  Cache("a", {Region(0, 0, 0, 1, true)});
  (*f_)->programs().resize(1);
  const int32_t columns = (*f_)->parallelism().group_tile_columns();
  ASSERT_TRUE(
      EmitCachingFill(f_->context(), layer("a"), Region(0, columns, 0, 1, true))
          .ok());
  EXPECT_TRUE((*f_)->current_program().empty());
  const absl::Status filled =
      EmitCachingFill(f_->context(), layer("a"), Region(0, 0, 0, 1, true));
  ASSERT_TRUE(filled.ok()) << filled;
  EXPECT_FALSE((*f_)->current_program().empty());
}

// A fill goes to its region's tile; one used in place goes to that tile of
// every thread, and waits for the next row the scalar core fills.
TEST_F(ParameterCachingProgramTest, AnInPlaceFillReachesTheTileOfEveryThread) {
  SplitRows(2);
  Cache("a", {Region(1, 2, 0, 1, true)});
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place);
    (*f_)->programs().clear();
    (*f_)->programs().resize(1);
    (*f_)->sync_flags().ZeroGlobalCounters(~0u);
    (*f_)->sync_flags().AdvanceGlobal(1, 5);
    const absl::Status filled = EmitCachingFill(f_->context(), layer("a"),
                                                Region(1, 2, 0, 1, in_place));
    ASSERT_TRUE(filled.ok()) << filled;
    ASSERT_EQ((*f_)->current_program().size(), 1u);
    const isa::InfeedProto& fill = (*f_)->current_program()[0].infeed();
    std::vector<int> tiles;
    for (int t = 0; t < fill.ring_targets().tile_enables_size(); ++t) {
      if (fill.ring_targets().tile_enables(t)) tiles.push_back(t);
    }
    const std::vector<int> expected =
        in_place ? std::vector<int>{6, 14} : std::vector<int>{6};
    EXPECT_EQ(tiles, expected);
    ASSERT_EQ(fill.sync_flag_configs_size(), 1);
    EXPECT_EQ(fill.sync_flag_configs(0).initial_value(), 6);
  }
}

// The tile's receive advances its counter on the hardware; the mirror
// follows it at once.
TEST_F(ParameterCachingProgramTest, TheMirrorFollowsTheRingReceive) {
  Cache("a", {Region(1, 2, 4, 7)});
  (*f_)->programs().resize(1);
  const int32_t before =
      (*f_)->sync_flags().tile_counters().At(ring_flags::kReceiveA, 1, 2, 0);
  ASSERT_TRUE(
      EmitRingToNarrowTransfers(f_->context(), layer("a"), Region(1, 2, 4, 7))
          .ok());
  ASSERT_EQ((*f_)->current_program().size(), 1u);
  EXPECT_GT(
      (*f_)->sync_flags().tile_counters().At(ring_flags::kReceiveA, 1, 2, 0),
      before);
  // Only the region's tile receives.
  EXPECT_EQ(
      (*f_)->sync_flags().tile_counters().At(ring_flags::kReceiveA, 0, 0, 0),
      0);
}

std::vector<int> Enabled(const google::protobuf::RepeatedField<bool>& bits) {
  std::vector<int> enabled;
  for (int i = 0; i < bits.size(); ++i) {
    if (bits[i]) enabled.push_back(i);
  }
  return enabled;
}

// With the tile mesh the rows go into narrow memory: each region's tile
// takes its rows off the ring from its first row on, on a channel bound to
// it; the regions of a layer used in place on tile (0, 1) of both threads
// (tiles 1 and 9) take them on the channel bound to the pair, the one the
// scalar core fills them on once. The caching program verifies, encodes
// and orders its accesses.
TEST_F(ParameterCachingProgramTest,
       MeshChipsReceiveCachedRowsIntoNarrowMemory) {
  SplitRows(2, MeshChip());
  Cache("a", {Region(1, 2, 4, 7)});
  Cache("b", {Region(0, 1, 8, 9, true), Region(2, 1, 8, 9, true)});
  // "b" computes on tile (0, 1) of each thread.
  LayerTileInfo b;
  const int32_t rows = (*f_)->config().tile_config().tile_rows();
  const int32_t columns = (*f_)->config().tile_config().tile_columns();
  b.rows.assign(rows, std::vector<TileInfo>(columns));
  model::TensorLayout one;
  one.box.z = one.box.x = one.box.y = one.box.batch = one.box.thread = {0, 0};
  b.rows[0][1].output_buffer = model::MemoryBuffer(1, 0, one);
  f_->state().mutable_layer_tile_infos().push_back({&layer("b"), b});
  const absl::Status planned = Plan();
  ASSERT_TRUE(planned.ok()) << planned;
  struct Receive {
    std::vector<int> tiles;
    std::vector<int> channels;
    uint64_t first_row;
  };
  std::vector<Receive> receives;
  std::vector<std::vector<int>> fill_channels;
  for (const isa::InstructionProto& instruction :
       (*f_)->caching_instructions()) {
    if (instruction.has_infeed()) {
      fill_channels.push_back(Enabled(
          instruction.infeed().channel_targets().virtual_channel_enables()));
    }
    if (!absl::EndsWith(instruction.name(), "::RingToNarrow")) continue;
    receives.push_back({Enabled(instruction.tile_enables()),
                        Enabled(instruction.dma()
                                    .from_ring()
                                    .outfeed_part6()
                                    .virtual_channel_enables()),
                        instruction.dma().write().base_address()});
  }
  ASSERT_EQ(receives.size(), 3u);
  EXPECT_EQ(receives[0].tiles, std::vector<int>{6});
  EXPECT_EQ(receives[0].first_row, 4u);
  EXPECT_FALSE(receives[0].channels.empty());
  EXPECT_EQ(receives[1].tiles, std::vector<int>{1});
  EXPECT_EQ(receives[2].tiles, std::vector<int>{9});
  ASSERT_EQ(fill_channels.size(), 2u);
  for (int i : {1, 2}) {
    EXPECT_EQ(receives[i].first_row, 8u);
    EXPECT_EQ(receives[i].channels.size(), 1u);
    EXPECT_EQ(receives[i].channels, fill_channels[1]);
  }
  // The mirror holds what the receives signal.
  tiles::SyncFlags replay(&(*f_)->config(), &(*f_)->config().interconnect(),
                          &(*f_)->parallelism(), &(*f_)->id_manager());
  for (const isa::InstructionProto& instruction :
       (*f_)->caching_instructions()) {
    if (instruction.has_dma()) {
      program::ApplyInstructionSyncEffects(instruction, (*f_)->id_manager(),
                                           replay);
    }
  }
  for (const auto& [row, column] : {std::pair{1, 2}, {0, 1}, {2, 1}}) {
    EXPECT_EQ((*f_)->sync_flags().tile_counters().At(ring_flags::kReceiveA, row,
                                                     column, 0),
              replay.tile_counters().At(ring_flags::kReceiveA, row, column, 0))
        << row << column;
  }
  const absl::Status encoded =
      testing::EncodeFinishedProgram(f_->chip(), (*f_)->caching_instructions());
  EXPECT_TRUE(encoded.ok()) << encoded;
  program::testing::ExpectAccessesOrdered({(*f_)->caching_instructions()},
                                          f_->chip());
}

// With the tile mesh a send of cached rows goes out of narrow memory from
// the holding tile, from the piece's first row, to the consumers on the
// channel bound to them, waiting for the holder's ring tokens of its
// channel, and those infeeds gave it, to stand where the model has them,
// and gives one ring token; without a channel bound to the consumers it
// sends nothing.
TEST_F(ParameterCachingProgramTest, MeshChipsSendCachedRowsFromNarrowMemory) {
  SplitRows(1, MeshChip());
  const TileCachingRegion rows = Region(1, 2, 4, 7);
  TileBitmap consumers;
  consumers.set(5);
  consumers.set(10);
  isa::InstructionProto unbound;
  EXPECT_EQ(EmitToRingTransfers(f_->context(), 1, rows, consumers, unbound)
                .status()
                .code(),
            absl::StatusCode::kFailedPrecondition);
  emit::VirtualChannelManager& channels = (*f_)->vc_manager();
  emit::EndpointSet pair = channels.EmptyEndpointSet();
  pair.Set(5);
  pair.Set(10);
  std::vector<isa::InstructionProto> bindings;
  ASSERT_TRUE(channels.Allocate({pair}, bindings, 0).ok());
  const std::vector<int32_t> bound = channels.FindChannels(pair, 0);
  ASSERT_EQ(bound.size(), 1u);
  // Channel 1's ring tokens, three sent before.
  constexpr int32_t kChannelOneTokens = 18;
  (*f_)->sync_flags().Advance(kChannelOneTokens, 3);
  isa::InstructionProto send;
  const absl::StatusOr<int32_t> tokens =
      EmitToRingTransfers(f_->context(), 1, rows, consumers, send);
  ASSERT_TRUE(tokens.ok()) << tokens.status();
  EXPECT_EQ(*tokens, 1);
  EXPECT_EQ(send.name(), "::NarrowToRing");
  EXPECT_EQ(send.dma().read().base_address(), 4u);
  const isa::InfeedPart5Proto& ring = send.dma().to_ring().infeed_part5();
  EXPECT_EQ(Enabled(ring.tile_enables()), (std::vector<int>{5, 10}));
  EXPECT_EQ(Enabled(ring.virtual_channel_enables()),
            std::vector<int>(bound.begin(), bound.end()));
  ASSERT_EQ(send.dma().read_sync_flags_size(), 2);
  const isa::SyncFlagConfigProto& paced = send.dma().read_sync_flags(0);
  EXPECT_EQ(paced.flag().tile_flag(), kChannelOneTokens);
  EXPECT_EQ(paced.initial_value(), 3);
  // Also after the infeeds that named the holder: none yet.
  const isa::SyncFlagConfigProto& infed = send.dma().read_sync_flags(1);
  EXPECT_EQ(infed.flag().tile_flag(), 17);
  EXPECT_EQ(infed.initial_value(), 0);
  // Placed on the holding tile, it verifies and encodes.
  emit::SetInstructionId(1, send);
  (*f_)->instruction_groups().Add(0, {{1, 2}, 0}, send);
  (*f_)->programs().resize(1);
  FlushInstructionGroups(f_->context());
  ASSERT_EQ((*f_)->current_program().size(), 1u);
  EXPECT_EQ(Enabled((*f_)->current_program()[0].tile_enables()),
            std::vector<int>{6});
  const absl::Status encoded =
      testing::EncodePrograms(f_->chip(), (*f_)->programs());
  EXPECT_TRUE(encoded.ok()) << encoded;
}

TEST(CachedParameterTransfersTest,
     InPlaceRowsSplitIntoOperandAndComputeBlocks) {
  const InPlaceRowSplit split = SplitInPlaceRows(12, 2, 1);
  EXPECT_EQ(split.blocks, 4);
  EXPECT_EQ(split.operands * split.blocks, 8);
  EXPECT_EQ(SplitInPlaceRows(12, 3, 0).blocks, 4);
  EXPECT_EXIT(SplitInPlaceRows(13, 2, 1), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
