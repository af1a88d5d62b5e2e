#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/logging.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/lowering/testing/lowering_graphs.h"
#include "tiles/tensor_graph/object_helpers.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::Located;
using testing::MoveWith;
using testing::Nest;
using testing::Plain;

// The "TG ..." titles a run logs at `level`.
template <typename Run>
std::vector<std::string> TitlesLogged(int level, Run run) {
  SetVerboseLevel(level);
  ::testing::internal::CaptureStderr();
  run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  std::vector<std::string> titles;
  for (absl::string_view line : absl::StrSplit(log, '\n')) {
    if (absl::StartsWith(line, "TG ")) titles.emplace_back(line);
  }
  return titles;
}

class LoweringPipelineTest : public ::testing::Test {
 protected:
  TensorGraphObject* Object(int32_t type, int32_t address,
                            std::optional<TileCoord> tile = TileCoord{0, 0}) {
    return graph_.AddObject(
        1, Boxed(1, 2, 4, 16),
        MemoryLocation{tile, std::nullopt, type, address, 128});
  }
  TensorGraphMove* Copy(TensorGraphObject* from, TensorGraphObject* to) {
    AddRegionMove(graph_, from->id(), to->id(), Plain(1, 2, 4, 16),
                  Plain(1, 2, 4, 16), false);
    return graph_.nodes().back()->AsMove();
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  TensorGraph graph_{"g"};
};

TEST_F(LoweringPipelineTest, DumpTitlesInOrder) {
  TensorGraphObject* b = Object(10, 128);
  Copy(Object(10, 0), b);
  Copy(b, Object(10, 256));
  const std::vector<std::string> titles =
      TitlesLogged(4, [&] { LowerTensorGraph(config_, &graph_); });
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "TG Lowering: ",
                        "TG After throughput tiling:",
                        "TG After first compute lowering: ",
                        "TG After object synchronization with shape: ",
                        "TG After second compute lowering: ",
                        "TG After buffer addressing conversion:",
                        "TG After flattening:",
                        "TG After normalizing loop begins:",
                        "TG After aligning memory accesses:",
                        "TG After access width tiling:",
                        "TG After discarding preceding unused elements:",
                        "TG After inserting dummy outer loop:",
                        "TG After object synchronization with buffer address: ",
                        "TG After sync producer selection:",
                        "TG After converting partial row to full row:",
                    }));
  EXPECT_TRUE(graph_.lowered);
  // Without moves nothing is tiled, but the dump is there.
  TensorGraph empty("g");
  EXPECT_EQ(TitlesLogged(4, [&] { LowerTensorGraph(config_, &empty); })[1],
            "TG After throughput tiling:");
  // Nothing is logged below the levels.
  TensorGraph quiet("g");
  EXPECT_TRUE(
      TitlesLogged(2, [&] { LowerTensorGraph(config_, &quiet); }).empty());
}

TEST_F(LoweringPipelineTest, NarrowChainMarks) {
  TensorGraphObject* b = Object(10, 128);
  TensorGraphMove* in = Copy(Object(10, 0), b);
  TensorGraphMove* out = Copy(b, Object(10, 256));
  LowerTensorGraph(config_, &graph_);
  // B is a two-entry FIFO of x rows (16 bytes, synchronised by shape); the
  // 4-byte narrow accesses are the innermost level of the traversal unit.
  const TensorTraversalLoops& written = in->outputs[0].loops;
  const std::optional<int> sync = written.FindLoopWithAttribute(kSyncSlot);
  ASSERT_TRUE(sync.has_value());
  EXPECT_EQ(written.At(*sync).step, 16);
  EXPECT_TRUE(written.At(*sync).Has(kFifoEntrySlot));
  EXPECT_TRUE(written.At(*sync).Has(kProduceSlot));
  EXPECT_TRUE(written.At(0).Has(kInnermostTtuSlot));
  EXPECT_EQ(written.At(0).Trip(), 4);
  EXPECT_EQ(written.base, 128);
  const TensorTraversalLoops& read = out->inputs[0].loops;
  EXPECT_EQ(read.FindLoopWithAttribute(kSyncSlot), sync);
  EXPECT_FALSE(read.FindLoopWithAttribute(kProduceSlot).has_value());
  // The reader of B signals on its own destination, one row of 4 bytes at
  // a time inside each 16-byte FIFO entry.
  EXPECT_EQ(out->outputs[0].loops.FindLoopWithAttribute(kProduceSlot), 1);
  // The graph's source is read in one flat walk of 4-byte accesses.
  EXPECT_EQ(in->inputs[0].loops.size(), 2);
  EXPECT_EQ(in->inputs[0].loops.At(1).step, 4);
}

TEST_F(LoweringPipelineTest, WideRoundTrip) {
  TensorGraphObject* wide = Object(8, 0);
  TensorGraphMove* in = Copy(Object(10, 0), wide);
  TensorGraphMove* out = Copy(wide, Object(10, 256));
  LowerTensorGraph(config_, &graph_);
  // Both narrow sides reach 128 bytes: the shared wide width; the wide side
  // keeps its 128 bytes and is laid out at the 256-byte row pitch.
  const TensorTraversalLoops& narrow = in->inputs[0].loops;
  ASSERT_TRUE(narrow.FindLoopWithAttribute(kWideMemoryLoadStoreSlot));
  const TensorTraversalLoops& written = in->outputs[0].loops;
  EXPECT_EQ(written.At(0).Trip(), 128);
  EXPECT_EQ(written.At(1).step, 256);
  EXPECT_TRUE(written.At(1).Has(kSyncSlot));
  EXPECT_TRUE(written.At(1).Has(kProduceSlot));
  EXPECT_EQ(out->inputs[0].loops.At(1).step, 256);
  EXPECT_TRUE(
      out->outputs[0].loops.FindLoopWithAttribute(kWideMemoryLoadStoreSlot));
}

TEST_F(LoweringPipelineTest, ShortWideRelayEndsInAPartialRow) {
  // 300 bytes (150 2-byte elements) relayed through wide memory, as a
  // redistribution copies a piece: a wide access takes at most one row of
  // 256 bytes, so each wide side moves 256 bytes, then the last 44.
  const auto object = [&](int32_t type, int32_t address) {
    return graph_.AddObject(
        2, Boxed(1, 1, 1, 150),
        MemoryLocation{TileCoord{0, 0}, std::nullopt, type, address, 300});
  };
  const auto copy = [&](TensorGraphObject* from, TensorGraphObject* to) {
    AddRegionMove(graph_, from->id(), to->id(), Plain(1, 1, 1, 150),
                  Plain(1, 1, 1, 150), false);
    return graph_.nodes().back()->AsMove();
  };
  TensorGraphObject* relay = object(8, 0);
  TensorGraphMove* in = copy(object(10, 0), relay);
  TensorGraphMove* out = copy(relay, object(10, 512));
  LowerTensorGraph(config_, &graph_);
  ASSERT_TRUE(graph_.lowered);
  // On the wide side every access starts a 256-byte row; the second row
  // holds the last 8 bytes.
  for (const TensorTraversalLoops* wide :
       {&in->outputs[0].loops, &out->inputs[0].loops}) {
    ASSERT_EQ(wide->size(), 2) << wide->ToString();
    EXPECT_EQ(wide->At(0).Trip(), 256);
    ASSERT_TRUE(wide->At(0).alternate_end.has_value());
    EXPECT_EQ(wide->At(0).LastTrip(), 44);
    EXPECT_EQ(wide->At(1).step, 256);
    EXPECT_EQ(wide->At(1).Trip(), 2);
  }
  // The narrow sides walk their 300 bytes in 4-byte words.
  EXPECT_EQ(in->inputs[0].loops.At(0).Trip(), 4);
  EXPECT_EQ(out->outputs[0].loops.At(0).Trip(), 4);
}

TEST_F(LoweringPipelineTest, ImmediateFillsWholeWordsOfBytes) {
  // A pad value written into z [8:11] of a 4x4x12 byte tensor, as padding
  // graphs write it: the immediate does not advance, so each of its
  // elements is one byte read again and again.
  model::Region padding = Boxed(1, 4, 4, 12);
  padding.z = model::IndexRange{{{false, 8, 11}}};
  const int32_t value = graph_.AddImmediateObject(0, 1, padding)->id();
  CloneObject(graph_, value, padding.box,
              MemoryLocation{TileCoord{0, 0}, std::nullopt, 10, 0, 192});
  LowerTensorGraph(config_, &graph_);
  ASSERT_TRUE(graph_.lowered);
  const TensorGraphMove& fill = *graph_.nodes().back()->AsMove();
  // Read a byte at a time, written a word (4 bytes) per y and x.
  EXPECT_EQ(fill.inputs[0].loops.At(0).Trip(), 1);
  EXPECT_EQ(fill.outputs[0].loops.At(0).Trip(), 4);
  EXPECT_EQ(fill.outputs[0].loops.base, 8);
}

TEST_F(LoweringPipelineTest, FirstPhaseSkipsShapeSynchronisation) {
  // Data-path memory (no tile), any of types 2 to 6 in the graph: the phase
  // ends after compute lowering.
  for (const auto& [from, to] : {std::pair{3, 5}, std::pair{6, 11}}) {
    TensorGraph path("g");
    auto object = [&](int32_t type) {
      return path
          .AddObject(1, Boxed(1, 2, 4, 16),
                     MemoryLocation{std::nullopt, std::nullopt, type, 0, 128})
          ->id();
    };
    AddRegionMove(path, object(from), object(to), Plain(1, 2, 4, 16),
                  Plain(1, 2, 4, 16), false);
    const std::vector<std::string> titles =
        TitlesLogged(3, [&] { LowerTensorGraphFirstPhase(config_, &path); });
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), "TG After first compute lowering: ") << from;
  }

  // A link memory blocks it unless the tiles forward (tile field 115).
  for (bool forwarding : {false, true}) {
    TensorGraph linked("g");
    auto make = [&](int32_t type, int32_t address) {
      return linked.AddObject(1, Boxed(1, 2, 4, 16), Located(type, address));
    };
    TensorGraphObject* link = make(13, 0);
    AddRegionMove(linked, make(10, 0)->id(), link->id(), Plain(1, 2, 4, 16),
                  Plain(1, 2, 4, 16), false);
    AddRegionMove(linked, link->id(), make(10, 128)->id(), Plain(1, 2, 4, 16),
                  Plain(1, 2, 4, 16), false);
    config_.mutable_tile_config()->set_tile_mesh(forwarding);
    const std::vector<std::string> linked_titles =
        TitlesLogged(3, [&] { LowerTensorGraphFirstPhase(config_, &linked); });
    EXPECT_EQ(
        linked_titles.back() == "TG After object synchronization with shape: ",
        forwarding);
  }
}

TEST_F(LoweringPipelineTest, BeginsMoveIntoBasesOfOneToOneObjects) {
  TensorGraphObject* single = Object(10, 0);
  TensorGraphObject* shared = Object(10, 512);
  MoveWith(graph_, Object(10, 1024), single, Nest({{"x", 0, 64, 1}}),
           Nest({{"x", 16, 80, 1}}));
  TensorGraphMove* one =
      MoveWith(graph_, single, shared, Nest({{"x", 16, 80, 1}}),
               Nest({{"x", 0, 64, 1}}));
  TensorGraphMove* a =
      MoveWith(graph_, shared, Object(10, 2048), Nest({{"x", 8, 72, 1}}),
               Nest({{"x", 0, 64, 1}}));
  MoveWith(graph_, shared, Object(10, 4096), Nest({{"x", 8, 72, 1}}),
           Nest({{"x", 0, 64, 1}}));
  TensorGraphLowering lowering(config_, &graph_);
  lowering.EnsureDependencyAnalysis();
  lowering.NormalizeLoopBegins();
  EXPECT_EQ(one->inputs[0].loops.base, 16);
  EXPECT_EQ(one->inputs[0].loops.At(0).begin, 0);
  // Read by two moves: kept.
  EXPECT_EQ(a->inputs[0].loops.base, 0);
  EXPECT_EQ(a->inputs[0].loops.At(0).begin, 8);
}

// A padded destination takes the source one z row (16 elements of 2
// bytes) at a time, so its padding can be stepped over between rows.
TEST_F(LoweringPipelineTest, PaddedDestinationsTakeOneSourceRowAtATime) {
  TensorGraphObject* source =
      graph_.AddObject(2, Boxed(1, 2, 4, 16), Located(10, 0));
  model::Region padded = Boxed(1, 2, 4, 16);
  model::RangeAppend(&padded.z, /*padding=*/true, 4);
  TensorGraphObject* into_padding =
      graph_.AddObject(2, padded, Located(10, 4096));
  TensorGraphMove* split =
      MoveWith(graph_, source, into_padding, Nest({{"b", 0, 256, 1}}),
               Nest({{"b", 0, 256, 1}}));
  TensorGraphMove* whole =
      MoveWith(graph_, source,
               graph_.AddObject(2, Boxed(1, 2, 4, 16), Located(10, 8192)),
               Nest({{"b", 0, 256, 1}}), Nest({{"b", 0, 256, 1}}));
  TensorGraphLowering lowering(config_, &graph_);
  lowering.Flatten();
  const TensorTraversalLoops& rows = split->inputs[0].loops;
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows.At(0).end, 32);
  EXPECT_EQ(rows.At(1).name, "b.tiled");
  EXPECT_EQ(rows.At(1).step, 32);
  EXPECT_EQ(whole->inputs[0].loops.size(), 1);
}

TEST_F(LoweringPipelineTest, DummyOuterLoopsOnRingMoves) {
  TensorGraphMove* move =
      MoveWith(graph_, Object(10, 0), Object(11, 0, std::nullopt),
               Nest({{"x", 0, 16, 1}, {"r", 0, 128, 16}}),
               Nest({{"x", 0, 128, 1}, {"once", 0, 1, 1, true}}));
  // Out of the ring as well as into it.
  TensorGraphMove* out =
      MoveWith(graph_, Object(11, 0, std::nullopt), Object(10, 512),
               Nest({{"x", 0, 128, 1}}), Nest({{"x", 0, 128, 1}}));
  TensorGraphLowering lowering(config_, &graph_);
  lowering.InsertDummyOuterLoops();
  EXPECT_EQ(move->outputs[0].loops.size(), 2);
  ASSERT_EQ(move->inputs[0].loops.size(), 3);
  EXPECT_EQ(move->inputs[0].loops.At(2).name, "r.dummy_outermost");
  EXPECT_EQ(move->inputs[0].loops.At(2).Trip(), 1);
  EXPECT_EQ(out->inputs[0].loops.size(), 2);
  EXPECT_EQ(out->outputs[0].loops.size(), 2);
}

TEST(LoweringPipelineDeathTest, PhasesRunOnce) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  TensorGraph graph("g");
  LowerTensorGraphSecondPhase(config, &graph);
  EXPECT_TRUE(graph.lowered);
  EXPECT_EXIT(LowerTensorGraphSecondPhase(config, &graph),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(LowerTensorGraphFirstPhase(config, &graph),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(LowerTensorGraph(config, nullptr), ::testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex::tiles
