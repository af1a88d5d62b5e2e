#include "tiles/tensor_graph/graph_validation.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::NarrowAt;
using testing::Plain;

MemoryLocation Narrow(int32_t address, int32_t size) {
  MemoryLocation location = NarrowAt(0, 0, address);
  location.size = size;
  return location;
}

// A move of the whole `from` into `to`.
void MoveAll(TensorGraph& graph, TensorGraphObject* from,
             TensorGraphObject* to) {
  const model::Region whole = Plain(1, 1, 4, 8);
  AddRegionMove(graph, from->id(), to->id(), whole, whole, false);
}

TEST(ValidateTensorGraphTest, AWellFormedChainPasses) {
  TensorGraph graph("g");
  TensorGraphObject* a = graph.AddObject(1, Boxed(1, 1, 4, 8), Narrow(0, 32));
  TensorGraphObject* b = graph.AddObject(1, Boxed(1, 1, 4, 8), Narrow(32, 32));
  TensorGraphObject* c = graph.AddObject(1, Boxed(1, 1, 4, 8), Narrow(64, 32));
  MoveAll(graph, a, b);
  MoveAll(graph, b, c);
  ValidateTensorGraph(graph);
}

// Objects a and b of 1 x 1 x 4 x 8 bytes at 0 and 32 of narrow memory,
// and c at 64 when asked.
struct Objects {
  TensorGraphObject* a;
  TensorGraphObject* b;
  TensorGraphObject* c = nullptr;
};
Objects AddObjects(TensorGraph& graph, bool with_c = false) {
  Objects objects{graph.AddObject(1, Boxed(1, 1, 4, 8), Narrow(0, 32)),
                  graph.AddObject(1, Boxed(1, 1, 4, 8), Narrow(32, 32))};
  if (with_c) {
    objects.c = graph.AddObject(1, Boxed(1, 1, 4, 8), Narrow(64, 32));
  }
  return objects;
}

// A move of the x interval of z [first, 7] from a to b.
void MovePart(TensorGraph& graph, const Objects& o, model::Interval x,
              int32_t z_first = 0) {
  const model::Region part =
      model::RegionFromIntervals({0, 0}, {0, 0}, x, {z_first, 7});
  AddRegionMove(graph, o.a->id(), o.b->id(), part, part, false);
}

TEST(ValidateTensorGraphDeathTest, BrokenGraphs) {
  {
    // An object no slot refers to.
    TensorGraph graph("g");
    const Objects o = AddObjects(graph, /*with_c=*/true);
    MoveAll(graph, o.a, o.b);
    EXPECT_EXIT(ValidateTensorGraph(graph), ::testing::ExitedWithCode(1),
                "referenced.count");
  }
  {
    // A slot holding an object that is not the one the graph registered
    // under its id: made on a fresh thread, whose ids start again from 0,
    // like the graph's own.
    auto validate_with_stranger = [] {
      TensorGraph graph("g");
      const Objects o = AddObjects(graph);
      MoveAll(graph, o.a, o.b);
      std::unique_ptr<TensorGraphObject> stranger;
      std::thread([&] {
        stranger = std::make_unique<TensorGraphObject>(
            1, Boxed(1, 1, 4, 8), Narrow(96, 32), std::nullopt);
      }).join();
      if (stranger->id() != o.a->id()) return;
      graph.nodes()[0]->inputs.at(0).object = stranger.get();
      ValidateTensorGraph(graph);
    };
    EXPECT_EXIT(std::thread(validate_with_stranger).join(),
                ::testing::ExitedWithCode(1),
                "ObjectsEqual.graph.ObjectById.operand");
  }
  {
    // A compute node before the move that writes its input.
    TensorGraph graph("g");
    const Objects o = AddObjects(graph, /*with_c=*/true);
    TensorGraphCompute* compute = graph.AddCompute(1, false, false);
    compute->inputs[kComputeInputSlot].object = o.b;
    compute->outputs[0].object = o.c;
    MoveAll(graph, o.a, o.b);
    EXPECT_EXIT(ValidateTensorGraph(graph), ::testing::ExitedWithCode(1), "");
  }
  {
    // Two writers whose regions do not unite into one: x [0:1] and z
    // [4:7] of x [2:3].
    TensorGraph graph("g");
    const Objects o = AddObjects(graph);
    MovePart(graph, o, {0, 1});
    MovePart(graph, o, {2, 3}, 4);
    EXPECT_EXIT(ValidateTensorGraph(graph), ::testing::ExitedWithCode(1), "");
  }
  {
    // One writer covering x [0:2] of an object four wide.
    TensorGraph graph("g");
    MovePart(graph, AddObjects(graph), {0, 2});
    EXPECT_EXIT(ValidateTensorGraph(graph), ::testing::ExitedWithCode(1), "");
  }
  {
    // One writer covering z [4:7] of eight channels.
    TensorGraph graph("g");
    MovePart(graph, AddObjects(graph), {0, 3}, 4);
    EXPECT_EXIT(ValidateTensorGraph(graph), ::testing::ExitedWithCode(1), "");
  }
  {
    // One writer covering the first of two images.
    TensorGraph graph("g");
    TensorGraphObject* a = graph.AddObject(1, Boxed(2, 1, 4, 8), Narrow(0, 64));
    TensorGraphObject* b =
        graph.AddObject(1, Boxed(2, 1, 4, 8), Narrow(64, 64));
    const model::Region first = Plain(1, 1, 4, 8);
    AddRegionMove(graph, a->id(), b->id(), first, first, false);
    EXPECT_EXIT(ValidateTensorGraph(graph), ::testing::ExitedWithCode(1), "");
  }
  {
    // A second writer whose loops reach no region of the object.
    TensorGraph graph("g");
    const Objects o = AddObjects(graph);
    MoveAll(graph, o.a, o.b);
    TensorGraphMove* blind = graph.AddMove(TensorTransform(), o.a, o.b);
    blind->inputs[0].loops.AddLoop("x", 0, 32, 1, true);
    blind->outputs[0].loops.AddLoop("x", 0, 32, 1, true);
    EXPECT_EXIT(ValidateTensorGraph(graph), ::testing::ExitedWithCode(1), "");
  }
}

class MergeTest : public ::testing::Test {
 protected:
  // first: a -> out (allocation 4); second: in (allocation 4, placed like
  // out) -> d.
  void Build(const model::Region& in_region, int32_t in_bytes) {
    a_ = first_.AddObject(1, Boxed(1, 1, 4, 8), Narrow(0, 32), 1);
    out_ = first_.AddObject(1, Boxed(1, 1, 4, 8), Narrow(32, 32), 4);
    MoveAll(first_, a_, out_);
    in_ = second_.AddObject(in_bytes, in_region, Narrow(32, 32), 4);
    d_ = second_.AddObject(1, Boxed(1, 1, 4, 8), Narrow(64, 32), 5);
    MoveAll(second_, in_, d_);
  }

  TensorGraph first_{"ComputeGraph"};
  TensorGraph second_{"ComputeGraph"};
  TensorGraphObject* a_ = nullptr;
  TensorGraphObject* out_ = nullptr;
  TensorGraphObject* in_ = nullptr;
  TensorGraphObject* d_ = nullptr;
};

TEST_F(MergeTest, TheSecondGraphReadsTheFirstGraphsOutput) {
  Build(Boxed(1, 1, 4, 8), 1);
  const std::string name = first_.name() + ".tg" + std::to_string(second_.id());
  MergeTensorGraphs(first_, second_);
  EXPECT_EQ(first_.name(), name);
  ASSERT_EQ(first_.nodes().size(), 2u);
  EXPECT_EQ(first_.nodes()[1]->inputs[0].object, out_);
  std::vector<int32_t> ids;
  for (const auto& object : first_.objects()) ids.push_back(object->id());
  EXPECT_EQ(ids, (std::vector<int32_t>{a_->id(), out_->id(), d_->id()}));
  EXPECT_TRUE(second_.objects().empty());
  EXPECT_TRUE(second_.nodes().empty());
}

TEST_F(MergeTest, DifferentLayoutsStayApart) {
  model::Region shifted = Boxed(1, 1, 4, 8);
  shifted.box.offset = 8;
  Build(shifted, 1);
  MergeTensorGraphs(first_, second_);
  EXPECT_EQ(first_.objects().size(), 4u);
  EXPECT_EQ(first_.nodes()[1]->inputs[0].object, in_);
}

// Only an input of the second graph placed exactly like an output of the
// first, of the same allocation, takes its place.
TEST(MergePartnerTest, OutputsAndInputsPlacedAlike) {
  enum Change { kAllocation, kAddress, kSize, kWrittenInput, kReadOutput };
  for (Change change :
       {kAllocation, kAddress, kSize, kWrittenInput, kReadOutput}) {
    SCOPED_TRACE(change);
    TensorGraph first("ComputeGraph"), second("ComputeGraph");
    TensorGraphObject* out =
        first.AddObject(1, Boxed(1, 1, 4, 8), Narrow(32, 32), 4);
    MoveAll(first, first.AddObject(1, Boxed(1, 1, 4, 8), Narrow(0, 32), 1),
            out);
    if (change == kReadOutput) {
      MoveAll(first, out,
              first.AddObject(1, Boxed(1, 1, 4, 8), Narrow(128, 32)));
    }
    MemoryLocation placed =
        Narrow(change == kAddress ? 0 : 32, change == kSize ? 16 : 32);
    TensorGraphObject* in = second.AddObject(1, Boxed(1, 1, 4, 8), placed,
                                             change == kAllocation ? 6 : 4);
    if (change == kWrittenInput) {
      MoveAll(second, second.AddObject(1, Boxed(1, 1, 4, 8), Narrow(96, 32)),
              in);
    }
    MoveAll(second, in,
            second.AddObject(1, Boxed(1, 1, 4, 8), Narrow(64, 32), 5));
    const TensorGraphNode* reader = second.nodes().back().get();
    MergeTensorGraphs(first, second);
    EXPECT_EQ(reader->inputs[0].object, in);
  }
}

TEST_F(MergeTest, BrokenMerges) {
  Build(Boxed(1, 1, 4, 8), 2);
  EXPECT_EXIT(MergeTensorGraphs(first_, second_), ::testing::ExitedWithCode(1),
              "");
  second_.lowered = true;
  EXPECT_EXIT(MergeTensorGraphs(first_, second_), ::testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex::tiles
