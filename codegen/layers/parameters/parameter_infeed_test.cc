#include "codegen/layers/parameters/parameter_infeed.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/testing/context_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/ordering_checker.h"

namespace korvex::codegen {
namespace {

using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;
using ::testing::IsEmpty;

model::IndexRange Entries(int32_t n) {
  model::IndexRange range;
  range.segments.push_back({false, 0, n - 1});
  return range;
}

// A layer over 32 input channels whose packed parameters take
// `blocks` z-out blocks of 4 parameter rows of `row_bytes` entries each,
// in sync blocks of `sync_rows` rows, loaded `loads` times.
class ParameterInfeedTest : public ::testing::Test {
 protected:
  void Build(int32_t row_bytes, int32_t blocks, int32_t prolog_rows = 0,
             int32_t sync_rows = 4, int32_t loads = 1) {
    graph_ = GraphOf({MakeInputLayer("in", 4, 4, 32),
                      MakeLayer("conv", layer_kind::kIdentity, {"in"})});
    f_ = std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                          CompilerOptions(), graph_->layers());
    (*f_)->programs().resize(1);
    tiles::PackedParameterLayout layout;
    layout.z_out_block.z_out_elements = 4;
    layout.z_out_block.parameter_rows = 4;
    layout.z_out_block.prolog_rows = prolog_rows;
    layout.z_out_block.loading_count = loads;
    layout.z_out_block.row_region.y = Entries(sync_rows);
    layout.z_out_block.row_region.x = Entries(row_bytes);
    layout.shape = model::DenseRegion(4 * blocks, 1, 1, 1);
    f_->state().SetParameterLayout(conv(), layout);
  }

  const Layer& conv() const { return *graph_->FindLayer("conv"); }
  int64_t Global(int counter) const {
    return (*f_)->sync_flags().global_counters().at(counter);
  }
  // The one infeed the routine emitted.
  const isa::InfeedProto& Infeed() const {
    const Program& program = (*f_)->programs().back();
    EXPECT_EQ(program.size(), 1u);
    return program.back().infeed();
  }
  // (global counter, value waited for) of the infeed's conditions.
  std::vector<std::pair<int, int>> Waits() const {
    std::vector<std::pair<int, int>> waits;
    for (const isa::SyncFlagConfigProto& c : Infeed().sync_flag_configs()) {
      waits.push_back({c.flag().global_counter(), c.initial_value()});
    }
    return waits;
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
};

TEST_F(ParameterInfeedTest, WholeBlockAdvancesByTheStepsOfItsNest) {
  // Half a parameter row per access; the nest steps by parameter rows.
  Build(32, 4);
  const int32_t rows = LayerParameterRows(f_->context(), conv());
  ASSERT_TRUE(
      InfeedParametersWhole(f_->context(), conv(), emit::TileSet(17, true))
          .ok());
  EXPECT_EQ(Waits(), (std::vector<std::pair<int, int>>{{1, 1}, {5, 0}}));
  EXPECT_EQ(Infeed().channel(), 1);
  const int64_t steps = Global(1);
  EXPECT_GT(steps, 0);
  EXPECT_EQ(Global(3), steps);
  EXPECT_EQ(steps, rows);
  EXPECT_EQ(Infeed().valid_line_size() > 0, true);
}

TEST_F(ParameterInfeedTest, ZInBlocksWaitForOneBlockOfRowsAndRepeat) {
  // One layout row per parameter row: 4 blocks of 4 rows.
  Build(ContextFixture().context().parameter_row_bytes(), 4);
  ASSERT_EQ(LayerParameterRows(f_->context(), conv()), 16);
  tiles::ZInTilingInfo decision;
  decision.kind = 2;
  decision.zin_dim = 16;
  decision.loading_count = 3;
  f_->state().SetZInTiling(conv(), decision);
  ASSERT_TRUE(
      InfeedParametersByZInBlock(f_->context(), conv(), emit::TileSet(17, true))
          .ok());
  EXPECT_EQ(Waits(), (std::vector<std::pair<int, int>>{{1, 4}, {5, 0}}));
  EXPECT_EQ(Infeed().channel(), 4);
  EXPECT_GT(Global(1), 0);
  EXPECT_EQ(Global(1) % 4, 0);
  EXPECT_EQ(Global(3), Global(1));
}

// Parameter rows of two sync blocks each, the layout loaded three times:
// the nest walks the z-in blocks, and the rows' signal and wait sit on
// its z-out loop, so that each z-out block's rows are counted once per
// pass, all 16 of them, and the row wait moves on a block's rows a step.
TEST_F(ParameterInfeedTest, ZInBlocksOfSeveralSyncBlocksCountPerZOutBlock) {
  Build(ContextFixture().context().parameter_row_bytes(), 4, 0,
        /*sync_rows=*/2, /*loads=*/3);
  tiles::ZInTilingInfo decision;
  decision.kind = 2;
  decision.zin_dim = 16;
  decision.loading_count = 3;
  f_->state().SetZInTiling(conv(), decision);
  ASSERT_TRUE(
      InfeedParametersByZInBlock(f_->context(), conv(), emit::TileSet(17, true))
          .ok());
  EXPECT_EQ(Waits(), (std::vector<std::pair<int, int>>{{1, 4}, {5, 0}}));
  EXPECT_EQ(Infeed().sync_flag_configs(0).increment(), 4u);
  EXPECT_EQ(Global(1), 16);
  EXPECT_EQ(Global(3), 16);
}

TEST_F(ParameterInfeedTest, BlockwiseRefillWaitsRowByRowAndLeavesTheCounters) {
  Build(ContextFixture().context().parameter_row_bytes(), 4);
  tiles::ZInTilingInfo decision;
  decision.kind = 2;
  decision.zin_dim = 16;
  decision.loading_count = 3;
  decision.restream_from_host = true;
  f_->state().SetZInTiling(conv(), decision);
  ASSERT_TRUE(
      InfeedParametersByZInBlock(f_->context(), conv(), emit::TileSet(17, true))
          .ok());
  EXPECT_EQ(Waits(), (std::vector<std::pair<int, int>>{{1, 1}, {5, 0}}));
  EXPECT_EQ(Infeed().channel(), 1);
  EXPECT_EQ(Global(1), 0);
  EXPECT_EQ(Global(3), 0);
}

TEST_F(ParameterInfeedTest, TheCountedCursorMovesByTheLayersRows) {
  Build(ContextFixture().context().parameter_row_bytes(), 4);
  (*f_)->counting_enabled() = true;
  (*f_)->counted_increments() = 7;
  ASSERT_TRUE(
      InfeedParametersFromCursor(f_->context(), conv(), emit::TileSet(17, true))
          .ok());
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ((*f_)->counted_increments(), 7 + 16);
  EXPECT_EQ(Global(1), 0);
}

TEST_F(ParameterInfeedTest, InfeedsOfTheWrongCountingModeAreFatal) {
  Build(ContextFixture().context().parameter_row_bytes(), 4);
  const emit::TileSet tiles(17, true);
  EXPECT_EXIT(
      InfeedParametersFromCursor(f_->context(), conv(), tiles).IgnoreError(),
      ::testing::ExitedWithCode(1), "");
  tiles::ZInTilingInfo decision;
  decision.zin_dim = 16;
  decision.loading_count = 3;
  f_->state().SetZInTiling(conv(), decision);
  (*f_)->counting_enabled() = true;
  EXPECT_EXIT(
      InfeedParametersByZInBlock(f_->context(), conv(), tiles).IgnoreError(),
      ::testing::ExitedWithCode(1), "");
}

// Loaded three times over two z-out blocks of a prologue row and four
// parameter rows: per block one DMA of the whole block and a loop that
// repeats the DMA of its parameter rows twice, the parameter rows starting
// one row into the block.
TEST_F(ParameterInfeedTest, BlockwiseRefillRepeatsEachBlocksRows) {
  const int32_t row = ContextFixture().context().parameter_row_bytes();
  Build(row, 2, 1);
  tiles::ZInTilingInfo decision;
  decision.kind = 2;
  decision.zin_dim = 16;
  decision.loading_count = 3;
  decision.restream_from_host = true;
  f_->state().SetZInTiling(conv(), decision);
  emit::RegisterAllocator& registers = (*f_)->register_allocator();
  (*f_)->parameter_registers()[1] = registers.AllocateScalar();
  (*f_)->parameter_registers()[0] = registers.AllocateScalar();
  const int32_t free_before = registers.FreeScalarCount();
  ASSERT_TRUE(EmitBlockwiseParameterDma(f_->context(), conv()).ok());
  EXPECT_EQ(registers.FreeScalarCount(), free_before);

  int loops = 0;
  for (const isa::InstructionProto& instruction : (*f_)->current_program()) {
    loops += instruction.has_loop();
  }
  EXPECT_EQ(loops, 2);
  isa::testing::ScalarCoreInterpreter core;
  core.scalar((*f_)->parameter_registers()[0]) = 0;
  core.scalar((*f_)->parameter_registers()[1]) = 0x40000;
  ASSERT_TRUE(core.Run((*f_)->current_program()).ok());
  const auto& dmas = core.issued_descriptors();
  ASSERT_EQ(dmas.size(), 6u);
  for (int b = 0; b < 2; ++b) {
    const uint32_t block = 0x40000u + b * 5 * row;
    EXPECT_EQ(dmas[3 * b].address_low, block);
    EXPECT_EQ(dmas[3 * b].length, 5u * row);
    for (int r = 1; r <= 2; ++r) {
      EXPECT_EQ(dmas[3 * b + r].address_low, block + row);
      EXPECT_EQ(dmas[3 * b + r].length, 4u * row);
      EXPECT_EQ(dmas[3 * b + r].kind, 2u);
    }
  }
  // The stream: ten rows of packed parameters and eight more per reload.
  EXPECT_EQ(Global(1), 26);
  EXPECT_EQ(Global(3), 26);
}

TEST_F(ParameterInfeedTest, ABlockwiseLayerWhoseDmaWasEmittedAddsNothing) {
  Build(ContextFixture().context().parameter_row_bytes(), 2, 1);
  tiles::ZInTilingInfo decision;
  decision.loading_count = 3;
  decision.restream_from_host = true;
  f_->state().SetZInTiling(conv(), decision);
  (*f_)->parameter_stream_names().MarkDmaEmitted("conv");
  ASSERT_TRUE(EmitBlockwiseParameterDma(f_->context(), conv()).ok());
  EXPECT_TRUE((*f_)->current_program().empty());
  EXPECT_EQ(Global(1), 0);
}

TEST_F(ParameterInfeedTest,
       TheLayerBarrierZeroesTheSpaceCounterOnceEveryRowIsSent) {
  // Three ring tokens counted on the space counter before the layer; the
  // host brought the layer's rows before it runs.
  Build(32, 4);
  (*f_)->sync_flags().AdvanceGlobal(5, 3);
  tiles::SyncFlags start = (*f_)->sync_flags();
  ASSERT_TRUE(
      InfeedParametersWhole(f_->context(), conv(), emit::TileSet(17, true))
          .ok());
  start.AdvanceGlobal(1, static_cast<int32_t>(Global(1)));
  ASSERT_TRUE(EmitLayerBarrier(f_->context()).ok());
  std::vector<std::string> found;
  for (const program::OrderingFinding& finding : program::FindUnorderedAccesses(
           {(*f_)->current_program()}, f_->context().config(), &start)) {
    found.push_back(program::OrderingFindingText(finding));
  }
  EXPECT_THAT(found, IsEmpty());
}

}  // namespace
}  // namespace korvex::codegen
