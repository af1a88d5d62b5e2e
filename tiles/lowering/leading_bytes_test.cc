#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/shapes/region.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/lowering/testing/lowering_graphs.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::Located;
using testing::MoveWith;
using testing::Nest;

class LeadingBytesTest : public ::testing::Test {
 protected:
  LeadingBytesTest() {
    testing::SetWidths(table_, 4, {8});
    testing::SetWidths(table_, 6, {8});
    testing::SetWidths(table_, 9, {4});
    testing::SetWidths(table_, 10, {16});
  }

  TensorGraphObject* Object(int32_t type, int32_t address = 0) {
    return graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(type, address, 64));
  }
  TensorGraphMove* Move(TensorGraphObject* from, TensorGraphObject* to,
                        int32_t source_base = 0) {
    return MoveWith(graph_, from, to, Nest({{"x", 0, 64, 1}}, source_base),
                    Nest({{"x", 0, 64, 1}}));
  }
  TensorGraphLowering& Lowering() {
    lowering_ = std::make_unique<TensorGraphLowering>(config_, table_, &graph_);
    lowering_->EnsureDependencyAnalysis();
    return *lowering_;
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  AccessWidthTable table_{config_};
  TensorGraph graph_{"g"};
  std::unique_ptr<TensorGraphLowering> lowering_;
};

TEST_F(LeadingBytesTest, AReadThatCanStartLater) {
  // Narrow source, smallest width 16, read from 32: 16 + 32 is aligned.
  TensorGraphMove* move = Move(Object(10), Object(9), /*source_base=*/32);
  Lowering().DiscardLeadingBytes(16, *move);
  EXPECT_EQ(move->inputs[0].loops.base, 48);
  EXPECT_EQ(move->inputs[0].loops.At(0).end, 64);
  EXPECT_EQ(move->outputs[0].loops.discard, 0);
}

TEST_F(LeadingBytesTest, ExtraBytesTravelToEverySuccessor) {
  // Scalar to parameter memory: both single loops carry 4 bytes more, and
  // the two readers drop them on their wide writes.
  TensorGraphObject* middle = Object(6);
  TensorGraphMove* move = Move(Object(4), middle);
  TensorGraphMove* first = Move(middle, Object(9));
  TensorGraphMove* second = Move(middle, Object(9, 64));
  Lowering().DiscardLeadingBytes(4, *move);
  EXPECT_EQ(move->inputs[0].loops.At(0).end, 68);
  EXPECT_EQ(move->outputs[0].loops.At(0).end, 68);
  for (const TensorGraphMove* reader : {first, second}) {
    EXPECT_EQ(reader->inputs[0].loops.At(0).end, 68);
    EXPECT_EQ(reader->outputs[0].loops.discard, 4);
  }
}

TEST_F(LeadingBytesTest, UnalignedStartsAndWritesCarryTheBytes) {
  // Read from byte 8: 16 more bytes would start at 24, off the 16-byte
  // grid, so the read carries them.
  TensorGraphMove* read = Move(Object(10), Object(9), /*source_base=*/8);
  Lowering().DiscardLeadingBytes(16, *read);
  EXPECT_EQ(read->inputs[0].loops.base, 8);
  EXPECT_EQ(read->inputs[0].loops.At(0).end, 80);
  EXPECT_EQ(read->outputs[0].loops.discard, 16);

  // 4 bytes are no multiple of narrow memory's 16: written too, and passed
  // on to the reader, which drops them on its write.
  TensorGraph chain("g");
  TensorGraphObject* scalar =
      chain.AddObject(1, Boxed(1, 1, 1, 64), Located(4));
  TensorGraphObject* narrow =
      chain.AddObject(1, Boxed(1, 1, 1, 64), Located(10, 256, 64));
  TensorGraphObject* wide =
      chain.AddObject(1, Boxed(1, 1, 1, 64), Located(9, 0, 64));
  TensorGraphMove* first =
      MoveWith(chain, scalar, narrow, Nest({{"x", 0, 64, 1}}),
               Nest({{"x", 0, 64, 1}}, 256));
  TensorGraphMove* second =
      MoveWith(chain, narrow, wide, Nest({{"x", 0, 64, 1}}, 256),
               Nest({{"x", 0, 64, 1}}));
  TensorGraphLowering lowering(config_, table_, &chain);
  lowering.EnsureDependencyAnalysis();
  lowering.DiscardLeadingBytes(4, *first);
  EXPECT_EQ(first->outputs[0].loops.At(0).end, 68);
  EXPECT_EQ(first->outputs[0].loops.discard, 0);
  EXPECT_EQ(second->inputs[0].loops.At(0).end, 68);
  EXPECT_EQ(second->outputs[0].loops.discard, 4);
}

TEST_F(LeadingBytesTest, BrokenDiscards) {
  // Several loops cannot carry unaligned extra bytes.
  TensorGraphMove* move = MoveWith(graph_, Object(4), Object(6),
                                   Nest({{"x", 0, 32, 1}, {"r", 0, 64, 32}}),
                                   Nest({{"x", 0, 64, 1}}));
  EXPECT_EXIT(Lowering().DiscardLeadingBytes(4, *move),
              ::testing::ExitedWithCode(1), "");
  // Extra bytes written with no one to pass them to.
  TensorGraph alone("g");
  TensorGraphObject* a = alone.AddObject(1, Boxed(1, 1, 1, 64), Located(4));
  TensorGraphObject* b = alone.AddObject(1, Boxed(1, 1, 1, 64), Located(6));
  TensorGraphMove* last =
      MoveWith(alone, a, b, Nest({{"x", 0, 64, 1}}), Nest({{"x", 0, 64, 1}}));
  TensorGraphLowering lowering(config_, table_, &alone);
  lowering.EnsureDependencyAnalysis();
  EXPECT_EXIT(lowering.DiscardLeadingBytes(4, *last),
              ::testing::ExitedWithCode(1), "");
}

// P fills S (10 x 32 bytes); W copies S's x [2:9] into T.
class PrecedingUnusedTest : public LeadingBytesTest {
 protected:
  void Build(int readers_of_t) {
    TensorGraphObject* in =
        graph_.AddObject(1, Boxed(1, 1, 10, 32), Located(10, 0, 320));
    s_ = graph_.AddObject(1, Boxed(1, 1, 10, 32), Located(10, 512, 320));
    model::Region sub =
        model::RegionFromIntervals({0, 0}, {0, 0}, {2, 9}, {0, 31});
    sub.box = model::MakeStridedBox(sub);
    TensorGraphObject* t = graph_.AddObject(1, sub, Located(10, 1024));
    p_ = MoveWith(graph_, in, s_, Nest({{"x", 0, 320, 1}}),
                  Nest({{"x", 0, 32, 1}, {"r", 0, 320, 32}}, 512));
    w_ = MoveWith(graph_, s_, t, Nest({{"x", 0, 256, 1}}, 576),
                  Nest({{"x", 0, 256, 1}}, 1024));
    for (int i = 0; i < readers_of_t; ++i) {
      MoveWith(graph_, t, Object(10, 2048 + 512 * i), Nest({{"x", 0, 256, 1}}),
               Nest({{"x", 0, 256, 1}}));
    }
  }

  TensorGraphObject* s_ = nullptr;
  TensorGraphMove* p_ = nullptr;
  TensorGraphMove* w_ = nullptr;
};

TEST_F(PrecedingUnusedTest, TheProducerDropsTheBytesNobodyReads) {
  Build(1);
  Lowering().DiscardPrecedingUnusedElements();
  // 2 x 32 bytes before x = 2: two iterations of the producer's 32-byte
  // loop.
  const TensorTraversalLoops& written = p_->outputs[0].loops;
  EXPECT_EQ(written.discard, 64);
  EXPECT_EQ(written.At(1).end, 256);
  EXPECT_EQ(w_->inputs[0].loops.base, 512);
}

TEST_F(PrecedingUnusedTest, BytesCountTwoByteElementsAndStopAtThePlacement) {
  // S holds 10 x 16 two-byte elements, so 64 bytes lie before T = x [2:9].
  // A placement of T smaller than that bounds what is dropped.
  const struct {
    int32_t placement;
    int32_t dropped;
  } cases[] = {{0, 64}, {40, 32}};
  for (const auto& c : cases) {
    TensorGraph graph("g");
    TensorGraphObject* in =
        graph.AddObject(2, Boxed(1, 1, 10, 16), Located(10, 0, 320));
    TensorGraphObject* s =
        graph.AddObject(2, Boxed(1, 1, 10, 16), Located(10, 512, 320));
    model::Region sub =
        model::RegionFromIntervals({0, 0}, {0, 0}, {2, 9}, {0, 15});
    sub.box = model::MakeStridedBox(sub);
    TensorGraphObject* t =
        graph.AddObject(2, sub, Located(10, 1024, c.placement));
    TensorGraphMove* p =
        MoveWith(graph, in, s, Nest({{"x", 0, 320, 1}}),
                 Nest({{"x", 0, 32, 1}, {"r", 0, 320, 32}}, 512));
    TensorGraphMove* w = MoveWith(graph, s, t, Nest({{"x", 0, 256, 1}}, 576),
                                  Nest({{"x", 0, 256, 1}}, 1024));
    TensorGraphObject* out =
        graph.AddObject(2, Boxed(1, 1, 8, 16), Located(10, 2048, 256));
    MoveWith(graph, t, out, Nest({{"x", 0, 256, 1}}), Nest({{"x", 0, 256, 1}}));
    TensorGraphLowering lowering(config_, table_, &graph);
    lowering.EnsureDependencyAnalysis();
    lowering.DiscardPrecedingUnusedElements();
    EXPECT_EQ(p->outputs[0].loops.discard, c.dropped) << c.placement;
    EXPECT_EQ(p->outputs[0].loops.At(1).end, 320 - c.dropped) << c.placement;
    EXPECT_EQ(w->inputs[0].loops.base, 576 - c.dropped) << c.placement;
  }
}

TEST_F(PrecedingUnusedTest, AMoveWithTwoSuccessorsIsLeftAlone) {
  Build(2);
  Lowering().DiscardPrecedingUnusedElements();
  EXPECT_EQ(p_->outputs[0].loops.discard, 0);
  EXPECT_EQ(w_->inputs[0].loops.base, 576);
}

// Another move reads S from its start: the producer's first bytes are its,
// and P keeps writing them.
TEST_F(PrecedingUnusedTest, AProducerWithOtherReadersKeepsItsLeadingBytes) {
  Build(1);
  MoveWith(graph_, s_, Object(10, 4096), Nest({{"x", 0, 64, 1}}, 512),
           Nest({{"x", 0, 64, 1}}, 4096));
  Lowering().DiscardPrecedingUnusedElements();
  EXPECT_EQ(p_->outputs[0].loops.discard, 0);
  EXPECT_EQ(p_->outputs[0].loops.At(1).end, 320);
  EXPECT_EQ(w_->inputs[0].loops.base, 576);
}

TEST_F(PrecedingUnusedTest, APieceOfEveryRowIsLeftAlone) {
  // W copies z [8:15] of each of S's ten rows: dropping the first 8 bytes
  // would shift the producer's later rows off W's.
  TensorGraphObject* in =
      graph_.AddObject(1, Boxed(1, 1, 10, 32), Located(10, 0, 320));
  s_ = graph_.AddObject(1, Boxed(1, 1, 10, 32), Located(10, 512, 320));
  model::Region piece =
      model::RegionFromIntervals({0, 0}, {0, 0}, {0, 9}, {8, 15});
  piece.box = model::MakeStridedBox(piece);
  TensorGraphObject* t = graph_.AddObject(1, piece, Located(10, 1024));
  p_ = MoveWith(graph_, in, s_, Nest({{"x", 0, 320, 1}}),
                Nest({{"x", 0, 320, 1}}, 512));
  w_ = MoveWith(graph_, s_, t, Nest({{"z", 0, 8, 1}, {"x", 0, 320, 32}}, 520),
                Nest({{"z", 0, 8, 1}, {"x", 0, 80, 8}}, 1024));
  MoveWith(graph_, t, Object(10, 2048), Nest({{"x", 0, 80, 1}}),
           Nest({{"x", 0, 80, 1}}));
  Lowering().DiscardPrecedingUnusedElements();
  EXPECT_EQ(p_->outputs[0].loops.discard, 0);
  EXPECT_EQ(p_->outputs[0].loops.At(0).end, 320);
  EXPECT_EQ(w_->inputs[0].loops.base, 520);
}

TEST(RegionContainsTest, OuterBoundsOnly) {
  const model::Region a =
      model::RegionFromIntervals({0, 0}, {0, 3}, {0, 3}, {0, 7});
  EXPECT_TRUE(model::RegionContains(a, a));
  model::Region wider_z = a;
  wider_z.SetDimension(0, {0, 15});
  EXPECT_FALSE(model::RegionContains(a, wider_z));
  model::Region no_batch = a;
  no_batch.batch = model::IndexRange();
  EXPECT_TRUE(model::RegionContains(a, no_batch));
}

}  // namespace
}  // namespace korvex::tiles
