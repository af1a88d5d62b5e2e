#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/lowering/testing/lowering_graphs.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::L;
using testing::Located;
using testing::MoveWith;
using testing::Nest;

class AccessWidthSelectionTest : public ::testing::Test {
 protected:
  absl::flat_hash_map<int32_t, AccessWidths> Select() {
    return SelectAccessWidths(
        config_, table_, graph_,
        BuildTensorGraphDependencyGraph(graph_, /*flow_only=*/true));
  }
  TensorGraphObject* Object(int32_t memory_type, int32_t address = 0) {
    return graph_.AddObject(1, Boxed(1, 1, 8, 16),
                            Located(memory_type, address, 128));
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  AccessWidthTable table_{config_};
  TensorGraph graph_{"g"};
};

// 16 bytes in each of 8 rows.
TensorTraversalLoops Rows() {
  return Nest({{"x", 0, 16, 1}, {"r", 0, 128, 16}});
}

TEST_F(AccessWidthSelectionTest, WideWidthOfAWriterWithoutReaders) {
  // The narrow side cuts into 128 bytes at most (its two loops hold 16 x 8).
  TensorGraphMove* write =
      MoveWith(graph_, Object(10), Object(8), Rows(), Rows());
  const auto widths = Select();
  EXPECT_EQ(widths.at(write->id()).write_width, 128);
  // Narrow memory takes its largest width without tile field 116.
  EXPECT_EQ(widths.at(write->id()).read_width, 4);
}

TEST_F(AccessWidthSelectionTest, ReadersShareTheWideWidth) {
  TensorGraphObject* wide = Object(8);
  TensorGraphMove* write = MoveWith(graph_, Object(10), wide, Rows(), Rows());
  // The reader's narrow side holds 32 bytes in one loop and 2 outside.
  const TensorTraversalLoops reader_side =
      Nest({{"x", 0, 32, 1}, {"r", 0, 64, 32}});
  TensorGraphMove* read =
      MoveWith(graph_, wide, Object(10, 512), Rows(), reader_side);
  const auto widths = Select();
  EXPECT_EQ(widths.at(write->id()).write_width, 64);
  EXPECT_EQ(widths.at(read->id()).read_width, 64);
}

TEST_F(AccessWidthSelectionTest, OnlyNarrowReadersShareTheWideWidth) {
  testing::SetWidths(table_, 6, {16, 64});
  TensorGraphObject* wide = Object(8);
  TensorGraphMove* write = MoveWith(graph_, Object(10), wide, Rows(), Rows());
  // A reader into activation memory, whose side holds only 32 bytes, does
  // not narrow the wide width.
  MoveWith(graph_, wide, Object(6, 512), Rows(),
           Nest({{"x", 0, 16, 1}, {"r", 0, 32, 16}}));
  EXPECT_EQ(Select().at(write->id()).write_width, 128);
}

TEST_F(AccessWidthSelectionTest, ARelayObjectLeavesWideWidthsToEachMove) {
  MoveWith(graph_, Object(7), Object(7, 256), Nest({{"x", 0, 128, 1}}),
           Nest({{"x", 0, 128, 1}}));
  TensorGraphMove* write =
      MoveWith(graph_, Object(10), Object(8), Rows(), Rows());
  // ChooseAccessWidth: the largest width the innermost 16 bytes reach.
  EXPECT_EQ(Select().at(write->id()).write_width, 16);
}

TEST_F(AccessWidthSelectionTest, NarrowWideLanes) {
  // Tile field 129 above 1: the narrow width shrinks from field 22 until it
  // divides both sides.
  config_.mutable_tile_config()->set_narrow_wide_parallelism(2);
  config_.mutable_tile_config()->set_narrow_transfer_bytes(64);
  table_ = AccessWidthTable(config_);
  TensorGraphMove* write = MoveWith(graph_, Object(10), Object(8),
                                    Nest({{"x", 0, 24, 1}, {"r", 0, 96, 24}}),
                                    Nest({{"x", 0, 64, 1}, {"r", 0, 128, 64}}));
  graph_.AddObject(1, Boxed(1, 1, 1, 1), Located(7));
  const auto widths = Select();
  EXPECT_EQ(widths.at(write->id()).write_width, 64);
  EXPECT_EQ(widths.at(write->id()).read_width, 8);

  TensorGraph three("g");
  TensorGraphObject* from = three.AddObject(1, Boxed(1, 1, 8, 16), Located(10));
  TensorGraphObject* to = three.AddObject(1, Boxed(1, 1, 8, 16), Located(8));
  MoveWith(three, from, to, Nest({{"x", 0, 3, 1}, {"r", 0, 96, 3}}),
           Nest({{"x", 0, 64, 1}, {"r", 0, 128, 64}}));
  EXPECT_EXIT(SelectAccessWidths(config_, table_, three,
                                 BuildTensorGraphDependencyGraph(three, true)),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(AccessWidthSelectionTest, RingObjectsShareOneWidth) {
  testing::SetWidths(table_, 11, {16, 64, 256});
  TensorGraphObject* ring = Object(11);
  TensorGraphMove* write =
      MoveWith(graph_, Object(6), ring, Nest({{"x", 0, 128, 1}}),
               Nest({{"x", 0, 128, 1}}));
  TensorGraphMove* read =
      MoveWith(graph_, ring, Object(5, 1024), Nest({{"x", 0, 128, 1}}),
               Nest({{"x", 0, 128, 1}}));
  const auto widths = Select();
  // Parameter and activation memory fit any width at their minimum or
  // above: the largest ring width for both moves.
  EXPECT_EQ(widths.at(write->id()).write_width, 256);
  EXPECT_EQ(widths.at(write->id()).read_width, 64);
  EXPECT_EQ(widths.at(read->id()).read_width, 256);
  EXPECT_EQ(widths.at(read->id()).write_width, 8);
}

TEST_F(AccessWidthSelectionTest, RingReadersTakeTheSmallestFit) {
  testing::SetWidths(table_, 11, {16, 64, 256});
  TensorGraphObject* ring = Object(11);
  TensorGraphMove* write =
      MoveWith(graph_, Object(6), ring, Nest({{"x", 0, 128, 1}}),
               Nest({{"x", 0, 128, 1}}));
  MoveWith(graph_, ring, Object(5, 1024), Nest({{"x", 0, 128, 1}}),
           Nest({{"x", 0, 128, 1}}));
  // Narrow rows of 64 bytes fit no ring width above 64.
  TensorGraphMove* narrow =
      MoveWith(graph_, ring, Object(10, 2048), Nest({{"x", 0, 128, 1}}),
               Nest({{"x", 0, 64, 1}, {"r", 0, 128, 64}}));
  const auto widths = Select();
  EXPECT_EQ(widths.at(write->id()).write_width, 64);
  EXPECT_EQ(widths.at(narrow->id()).read_width, 64);
  EXPECT_EQ(widths.at(narrow->id()).write_width, 64);
}

TEST_F(AccessWidthSelectionTest, NarrowWideLanesDivideTheWideRemainder) {
  config_.mutable_tile_config()->set_narrow_wide_parallelism(2);
  config_.mutable_tile_config()->set_narrow_transfer_bytes(64);
  table_ = AccessWidthTable(config_);
  testing::SetWidths(table_, 8, {16, 32, 64});
  // The wide side's 72 bytes leave 8 beyond its 64-byte accesses.
  TensorGraphMove* write = MoveWith(graph_, Object(10), Object(8),
                                    Nest({{"x", 0, 64, 1}, {"r", 0, 128, 64}}),
                                    Nest({{"x", 0, 72, 1}, {"r", 0, 144, 72}}));
  graph_.AddObject(1, Boxed(1, 1, 1, 1), Located(7));
  const auto widths = Select();
  EXPECT_EQ(widths.at(write->id()).write_width, 64);
  EXPECT_EQ(widths.at(write->id()).read_width, 8);
}

TEST(ChooseAccessWidthTest, LargestWidthTheLoopsAllow) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  AccessWidthTable table(config);
  testing::SetWidths(table, 10, {4, 8, 16});
  // Without field 116 narrow memory takes its largest width.
  EXPECT_EQ(ChooseAccessWidth(config, table, Rows(), 10), 16);
  config.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  EXPECT_EQ(ChooseAccessWidth(config, table,
                              Nest({{"x", 0, 8, 1}, {"r", 0, 32, 8}}), 10),
            8);
  TensorTraversalLoops discarding = Rows();
  discarding.discard = 4;
  EXPECT_EQ(ChooseAccessWidth(config, table, discarding, 10), 4);
  // A single loop takes the largest width whatever its length.
  EXPECT_EQ(ChooseAccessWidth(config, table, Nest({{"x", 0, 3, 1}}), 10), 16);
  EXPECT_EXIT(ChooseAccessWidth(config, table,
                                Nest({{"x", 0, 3, 1}, {"r", 0, 9, 3}}), 10),
              ::testing::ExitedWithCode(1), "");
  // An innermost loop that does not address counts as one byte.
  testing::SetWidths(table, 10, {1, 4, 8});
  EXPECT_EQ(
      ChooseAccessWidth(
          config, table,
          Nest({{"c", 0, 16, 1, /*counting=*/true}, {"r", 0, 128, 16}}), 10),
      1);
}

TEST(AccessWidthFitsTest, Rules) {
  AccessWidthTable table(isa::testing::FirstGenerationChip());
  testing::SetWidths(table, 10, {4, 8, 16});
  testing::SetWidths(table, 11, {32});
  EXPECT_TRUE(AccessWidthFits(table, 1, 2, /*is_read=*/false, Rows()));
  EXPECT_FALSE(AccessWidthFits(table, 4, 6, true, Rows()));
  EXPECT_TRUE(AccessWidthFits(table, 64, 6, true, Rows()));
  // Narrow memory: the outer loops (begins moved into the base) must be
  // aligned and the innermost count a multiple of the width.
  EXPECT_TRUE(AccessWidthFits(table, 16, 10, true, Rows()));
  EXPECT_FALSE(AccessWidthFits(table, 16, 10, true,
                               Nest({{"x", 0, 8, 1}, {"r", 0, 64, 8}})));
  TensorTraversalLoops shifted = Rows();
  shifted.base = 4;
  EXPECT_FALSE(AccessWidthFits(table, 8, 10, true, shifted));
  // A single loop fits up to half the ring's minimum width unaligned.
  const TensorTraversalLoops single = Nest({{"x", 0, 5, 1}}, /*base=*/2);
  EXPECT_TRUE(AccessWidthFits(table, 16, 10, true, single));
  EXPECT_FALSE(AccessWidthFits(table, 32, 10, true, single));
  EXPECT_EXIT(AccessWidthFits(table, 32, 11, true, Rows()),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
