/*
 * Runs the compression on small hand-built graphs and checks the regions, boxes and fill loops it
 * leaves. The fixture makes a two-layer model with one output buffer per layer. Fifo() records the
 * graph to compress under "in", Fill() records one under "other" that holds the same buffer, and
 * Compress() works on the graph that compressed_graph_ names last. Each Compress() builds a new
 * compression, so ownership and allocations changed between two calls take effect.
 */
#include "tiles/stages/layout_compression.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/traversal_regions.h"
#include "tiles/tensor_graph/testing/regions.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::NarrowAt;
using testing::Plain;

// The x [0:1] half of a 1 x 1 x 4 x 16 object.
model::Region Half() {
  // Bounds are inclusive and in the order batch, y, x, z: {0, 1} is two of the four x positions.
  return model::RegionFromIntervals({0, 0}, {0, 0}, {0, 1}, {0, 15});
}

class LayoutCompressionTest : public ::testing::Test {
 protected:
  LayoutCompressionTest() {
    graph_ = testing::BuildGraph({testing::InputLayer("in", 1, 4, 16),
                                  testing::InputLayer("other", 1, 4, 16)});
    state_ = std::make_unique<ModelCompileState>(graph_->layers(), config_,
                                                 &options_);
    for (Layer* layer : graph_->layers()) {
      // Each layer owns itself, so each buffer starts with a single owner. SingleOwnerBuffers also
      // insists on an owner for every layer and an output buffer for that owner.
      ownership_[layer] = layer;
      const int32_t id = state_->IssueAllocationId();
      state_->MapNarrowAllocationId(id, *layer,
                                    NarrowMemoryBufferKind::kLayerOutputBuffer);
      ids_[layer->name()] = id;
    }
  }
  const Layer& L(const std::string& name) { return graph_->LayerByName(name); }

  // "in"'s graph: a FIFO writer and a reader of half the object.
  TensorGraphObject* Fifo(bool double_loop = true) {
    auto graph = std::make_unique<TensorGraph>("g");
    // Source and sink are added without an allocation id, which leaves o as the object that can be
    // compressed.
    TensorGraphObject* source =
        graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(0, 0, 512));
    TensorGraphObject* o =
        graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(0, 0), ids_.at("in"));
    TensorGraphObject* sink =
        graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(0, 0, 1024));
    AddRegionMove(*graph, source->id(), o->id(), Half(), Half(), false);
    AddRegionMove(*graph, o->id(), sink->id(), Half(), Half(), false);
    // Node 0 is the move into o, as moves are added in that order. Its output loops are the ones
    // AccessedHull searches for the two marks.
    TensorTraversalLoops& written = graph->nodes()[0]->outputs[0].loops;
    written.AtDepth(1).SetIntAttribute(kSyncSlot);
    if (double_loop) written.AtDepth(2).SetIntAttribute(kDoubleSlot);
    // Taken before the move below empties the pointer; the graph itself stays at its address. A
    // second Fifo() redirects Compress() to the new graph.
    compressed_graph_ = graph.get();
    state_->AddLayerGraph(L("in"), std::move(graph));
    return o;
  }
  // "other"'s graph: a constant fill of the same buffer, at `type` and
  // `row` (optionally read afterwards).
  TensorGraphObject* Fill(int32_t type = kNarrowMemoryType, int32_t row = 0,
                          bool read = false) {
    auto graph = std::make_unique<TensorGraph>("g");
    // Propagate accepts only moves out of an immediate as writers of a copy.
    TensorGraphObject* zero =
        graph->AddImmediateObject(0, 1, Boxed(1, 1, 4, 16));
    MemoryLocation location = NarrowAt(row, 0);
    location.memory_type = type;
    TensorGraphObject* d =
        graph->AddObject(1, Boxed(1, 1, 4, 16), location, ids_.at("in"));
    AddRegionMove(*graph, zero->id(), d->id(), Plain(1, 1, 4, 16),
                  Plain(1, 1, 4, 16), false);
    // A reader of the copy breaks the rule that other graphs only fill the buffer.
    if (read) {
      TensorGraphObject* sink =
          graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(row, 0, 1024));
      AddRegionMove(*graph, d->id(), sink->id(), Plain(1, 1, 4, 16),
                    Plain(1, 1, 4, 16), false);
    }
    fill_graph_ = graph.get();
    state_->AddLayerGraph(L("other"), std::move(graph));
    return d;
  }
  void Compress() {
    CompressObjectLayouts(*state_, ownership_, *compressed_graph_);
  }

  // Members are destroyed in reverse order, so the state goes before the graph, options and
  // configuration it was built from.
  ChipConfig config_ = isa::testing::FirstGenerationChip();
  CompilerOptions options_;
  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ModelCompileState> state_;
  MemoryOwnership ownership_;
  std::map<std::string, int32_t> ids_;
  TensorGraph* compressed_graph_ = nullptr;
  TensorGraph* fill_graph_ = nullptr;
};

TEST_F(LayoutCompressionTest, AFifoShrinksToWhatItsNodesReach) {
  TensorGraphObject* o = Fifo();
  TensorGraphObject* d = Fill();
  Compress();
  // Writer and reader both walk x [0:1] of [0:3], so the hull is that half.
  EXPECT_TRUE(model::RegionSameBounds(o->region, Half()));
  EXPECT_EQ(o->region.box, model::MakeStridedBox(Half()));
  // The constant fill of the same buffer elsewhere takes the layout and
  // fills only that part.
  EXPECT_EQ(d->region.box, o->region.box);
  // The copy started with x [0:3]; intersected with the source's [0:1] it keeps [0:1].
  EXPECT_TRUE(model::RegionSameBounds(d->region, Half()));
  const TensorGraphNode& fill = *fill_graph_->nodes()[0];
  EXPECT_TRUE(model::RegionSameBounds(
      RegionOf(fill.outputs[0].loops, kGenericSlot), Half()));
  // A second run finds the hull equal to the box.
  const std::string before = o->ToString() + d->ToString();
  Compress();
  EXPECT_EQ(o->ToString() + d->ToString(), before);
}

// The hull spans what every writer and every reader reaches: the first
// writer x 1, a second x 0, a reader x 2, of x 0..4.
TEST_F(LayoutCompressionTest, TheHullSpansEveryWriterAndReader) {
  auto x = [](int32_t first, int32_t last) {
    return model::RegionFromIntervals({0, 0}, {0, 0}, {first, last}, {0, 15});
  };
  auto graph = std::make_unique<TensorGraph>("g");
  TensorGraphObject* source =
      graph->AddObject(1, Boxed(1, 1, 5, 16), NarrowAt(0, 0, 512));
  TensorGraphObject* o =
      graph->AddObject(1, Boxed(1, 1, 5, 16), NarrowAt(0, 0), ids_.at("in"));
  TensorGraphObject* sink =
      graph->AddObject(1, Boxed(1, 1, 5, 16), NarrowAt(0, 0, 1024));
  AddRegionMove(*graph, source->id(), o->id(), x(1, 1), x(1, 1), false);
  AddRegionMove(*graph, source->id(), o->id(), x(0, 0), x(0, 0), false);
  AddRegionMove(*graph, o->id(), sink->id(), x(2, 2), x(2, 2), false);
  // Marking the first writer is enough, since AccessedHull looks for the loops there and then
  // widens by the second writer regardless.
  TensorTraversalLoops& written = graph->nodes()[0]->outputs[0].loops;
  written.AtDepth(1).SetIntAttribute(kSyncSlot);
  written.AtDepth(2).SetIntAttribute(kDoubleSlot);
  compressed_graph_ = graph.get();
  state_->AddLayerGraph(L("in"), std::move(graph));
  Compress();
  // The hull of x 1, 0 and 2 is [0:2], so positions 3 and 4 drop out of the layout.
  EXPECT_TRUE(model::RegionSameBounds(o->region, x(0, 2))) << o->ToString();

  // A layer's output buffer issued again goes by its latest id.
  const int32_t latest = state_->IssueAllocationId();
  state_->MapNarrowAllocationId(latest, L("in"),
                                NarrowMemoryBufferKind::kLayerOutputBuffer);
  TensorGraphObject* again = Fifo();
  // Fifo() used the first id, which the layer's newer buffer has displaced from the single-owner
  // set. Under that id the object would keep its full box.
  again->allocation_id = latest;
  Compress();
  EXPECT_TRUE(model::RegionSameBounds(again->region, Half()));
}

TEST_F(LayoutCompressionTest, WhatIsNeverCompressed) {
  // Without a "double" loop.
  TensorGraphObject* single = Fifo(/*double_loop=*/false);
  Compress();
  EXPECT_EQ(single->region, Boxed(1, 1, 4, 16));
  // A buffer two layers share.
  TensorGraphObject* shared = Fifo();
  // Both layers now lead to the buffer of "in", which is counted twice and is no longer
  // single-owner. The FIFO itself has both marks, so sharing is what stops it.
  ownership_[&L("other")] = const_cast<Layer*>(&L("in"));
  Compress();
  EXPECT_EQ(shared->region, Boxed(1, 1, 4, 16));
}

TEST_F(LayoutCompressionTest, CopiesElsewhere) {
  TensorGraphObject* o = Fifo();
  // On another tile, or in another memory: left alone.
  TensorGraphObject* far = Fill(kNarrowMemoryType, /*row=*/1);
  TensorGraphObject* wide = Fill(kWideMoveMemoryType);
  Compress();
  EXPECT_TRUE(model::RegionSameBounds(o->region, Half()));
  EXPECT_EQ(far->region, Boxed(1, 1, 4, 16));
  EXPECT_EQ(wide->region, Boxed(1, 1, 4, 16));
}

TEST_F(LayoutCompressionTest, ACopyThatIsReadElsewhereIsFatal) {
  Fifo();
  Fill(kNarrowMemoryType, 0, /*read=*/true);
  // The compressed box fits inside the copy's, so the run gets as far as the check for readers,
  // which ends the process. EXPECT_EXIT runs the statement in a child process.
  EXPECT_EXIT(Compress(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
