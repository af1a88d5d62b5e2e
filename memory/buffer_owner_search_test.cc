#include "memory/buffer_owner_search.h"

#include "gtest/gtest.h"
#include "memory/owner_lifetimes.h"
#include "memory/testing/graph_builders.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::L;

class Owners {
 public:
  Owners(const std::vector<model::LayerProto>& layers, bool method_b = false)
      : graph_(GraphOf(layers)),
        owners_(
            FindLoopCarriedLayers(std::nullopt, method_b, graph_->layers())) {}
  std::string operator[](const std::string& name) const {
    return owners_.at(&graph_->LayerByName(name))->name();
  }

 private:
  std::unique_ptr<LayerGraph> graph_;
  LayerOwners owners_;
};

TEST(BufferOwnerSearchTest, UnreadLayerOwnsItself) {
  const Owners owners({L("a", k::kInput), L("b", k::kPooling, {"a"})});
  EXPECT_EQ(owners["a"], "a");
  EXPECT_EQ(owners["b"], "b");
}

TEST(BufferOwnerSearchTest, PaddingOwnsWhatItPads) {
  const Owners owners({L("a", k::kInput), L("l", k::kPooling, {"a"}),
                       L("z", k::kZeroPadding, {"l"})});
  EXPECT_EQ(owners["z"], "z");
  EXPECT_EQ(owners["l"], "z");
}

TEST(BufferOwnerSearchTest, InPlaceAtTheLastReader) {
  // A RESCALING reading a last overwrites it, whatever the method; a VECTOR
  // only without method B.
  const std::vector<model::LayerProto> rescaled = {
      L("in", k::kInput), L("a", k::kPooling, {"in"}),
      L("r", k::kRescaling, {"a"})};
  EXPECT_EQ(Owners(rescaled)["a"], "r");
  EXPECT_EQ(Owners(rescaled, /*method_b=*/true)["a"], "r");
  const std::vector<model::LayerProto> added = {
      L("in", k::kInput), L("a", k::kPooling, {"in"}),
      L("v", k::kVector, {"a", "in"})};
  EXPECT_EQ(Owners(added)["a"], "v");
  EXPECT_EQ(Owners(added, /*method_b=*/true)["a"], "a");
}

TEST(BufferOwnerSearchTest, APaddedOneByOneReaderKeepsTheBufferApart) {
  // c, a 1x1 convolution, reads a beside r, its last reader. Padded (a PAD
  // made a convolution), c reads a's buffer around its own piece, a halo
  // that r's buffer does not hold: r may not overwrite a in place, nor a's
  // producer write into r's buffer through a.
  const auto owners = [](bool padded) {
    model::LayerProto c = L("c", k::kConvolution, {"a"});
    if (padded) {
      model::WindowProto* window = model::MutableWindowOf(&c);
      window->set_padding(model::CUSTOM);
      window->mutable_custom_padding()->set_y_before(2);
      window->mutable_custom_padding()->set_y_after(3);
    }
    const std::unique_ptr<LayerGraph> graph = GraphOf(
        {L("in", k::kInput), L("p", k::kPooling, {"in"}),
         L("a", k::kRescaling, {"p"}), c, L("r", k::kRescaling, {"a"})});
    EXPECT_TRUE(graph->LayerByName("c").UpdatePadding().ok());
    const LayerOwners found =
        FindLoopCarriedLayers(std::nullopt, false, graph->layers());
    return std::make_pair(found.at(&graph->LayerByName("a"))->name(),
                          found.at(&graph->LayerByName("p"))->name());
  };
  EXPECT_EQ(owners(false), std::make_pair(std::string("r"), std::string("r")));
  EXPECT_EQ(owners(true), std::make_pair(std::string("a"), std::string("p")));
}

TEST(BufferOwnerSearchTest, AWindowedReaderOfAPaddedLayerKeepsThePadding) {
  // a lives in z, the padding of it; m reads a beside z and r reads z last.
  // Windowed, m grows a's boxes around each tile's piece, and z's with
  // them: r's buffer does not hold them, so r may not take z's in place.
  const auto owner = [](int32_t window) {
    model::LayerProto m = L("m", k::kPooling, {"a"});
    m.set_kernel_x_dim(window);
    return Owners({L("in", k::kInput), L("a", k::kRescaling, {"in"}),
                   L("z", k::kZeroPadding, {"a"}), m,
                   L("r", k::kRescaling, {"z"})})["a"];
  };
  EXPECT_EQ(owner(1), "r");
  EXPECT_EQ(owner(3), "z");
}

TEST(BufferOwnerSearchTest,
     ALastReaderOfAnotherWidthOrCarriedOnKeepsItsOwnBuffer) {
  // A rescaling to a 16-bit result cannot overwrite its 8-bit input.
  model::LayerProto wide = L("r", k::kRescaling, {"a"});
  wide.mutable_output_type()->set_data_type(model::DataType(1));
  EXPECT_EQ(
      Owners({L("in", k::kInput), L("a", k::kPooling, {"in"}), wide})["a"],
      "a");
  // Nor can one whose result the next iteration reads in another layer.
  model::LayerProto u = L("u", k::kPooling, {"in"});
  u.mutable_loop_info()->set_layer_name("u");
  model::LoopEdgeProto* edge = u.mutable_loop_info()->add_edges();
  edge->set_target_layer("u");
  edge->set_source_layer("r");
  edge->set_direction(model::LoopEdgeDirection(2));
  const Owners carried({L("in", k::kInput), u, L("t", k::kPooling, {"u"}),
                        L("r", k::kRescaling, {"t"})});
  EXPECT_EQ(carried["t"], "t");
  EXPECT_EQ(carried["r"], "u");
}

// b's result feeds t at the next iteration.
std::vector<model::LayerProto> LoopThroughT() {
  model::LayerProto t = L("t", k::kPooling, {"in"});
  model::LoopInfoProto* info = t.mutable_loop_info();
  info->set_layer_name("t");
  model::LoopEdgeProto* edge = info->add_edges();
  edge->set_target_layer("t");
  edge->set_source_layer("b");
  edge->set_direction(model::LoopEdgeDirection(2));
  return {L("in", k::kInput), t, L("b", k::kPooling, {"t"})};
}

TEST(BufferOwnerSearchTest, APaddingOfAJoinedLayerJoinsItsOwner) {
  // a lives in the concatenation c; z, a padding of a searched after a,
  // takes the owner a found.
  model::LayerProto c = L("c", k::kConcatenation, {"a", "b"});
  c.mutable_concatenation()->set_mode(model::ConcatenationLayerParameters::Z);
  const Owners owners({L("in", k::kInput), L("a", k::kPooling, {"in"}),
                       L("b", k::kPooling, {"in"}), c,
                       L("z", k::kZeroPadding, {"a"})});
  EXPECT_EQ(owners["a"], "c");
  EXPECT_EQ(owners["z"], "c");
}

TEST(BufferOwnerSearchTest, LoopResultLivesInItsTarget) {
  const Owners owners(LoopThroughT());
  EXPECT_EQ(owners["b"], "t");
  EXPECT_EQ(owners["t"], "t");
}

TEST(BufferOwnerSearchTest, EmptyListsAndRepeatedSearches) {
  EXPECT_TRUE(FindLoopCarriedLayers(std::nullopt, false, {}).empty());
  // The loop above, searched twice and at any verbose level.
  const std::unique_ptr<LayerGraph> graph = GraphOf(LoopThroughT());
  const LayerOwners quiet =
      FindLoopCarriedLayers(std::nullopt, false, graph->layers());
  SetVerboseLevel(10);
  const LayerOwners loud =
      FindLoopCarriedLayers(std::nullopt, false, graph->layers());
  SetVerboseLevel(0);
  EXPECT_EQ(quiet, loud);
  EXPECT_EQ(quiet.size(), 3u);
}

TEST(OwnerLifetimeAnalysisTest, OwnersLiveFromFirstStepToLastUse) {
  const auto graph = GraphOf({L("a", k::kInput), L("b", k::kPooling, {"a"}),
                              L("c", k::kPooling, {"b"})});
  const std::vector<Layer*> order = graph->layers();
  Layer* a = order[0];
  Layer* b = order[1];
  Layer* c = order[2];
  const LayerOwners own = {{a, a}, {b, b}, {c, c}};
  const OwnerLifetimeAnalysis separate(&order, &own);
  EXPECT_EQ(separate.TimeOf(*c), (model::Interval{2, 2}));
  EXPECT_EQ(separate.lifetimes().at(a), (model::Interval{0, 1}));
  EXPECT_EQ(separate.lifetimes().at(b), (model::Interval{1, 2}));
  EXPECT_EQ(separate.lifetimes().at(c), (model::Interval{2, 2}));
  const LayerOwners shared = {{a, a}, {b, a}, {c, a}};
  const OwnerLifetimeAnalysis in_a(&order, &shared);
  EXPECT_EQ(in_a.lifetimes().at(a), (model::Interval{0, 2}));
  EXPECT_FALSE(in_a.lifetimes().contains(b));
}

TEST(OwnerLifetimeAnalysisTest, SliceOwnerOutsideLoopsAddsNoLoopEnd) {
  const auto graph =
      GraphOf({L("a", k::kInput), L("b", k::kPooling, {"a"}),
               L("s", k::kIndexedSlice, {"b"}), L("c", k::kPooling, {"s"})});
  const std::vector<Layer*> order = graph->layers();
  LayerOwners own;
  for (Layer* layer : order) own[layer] = layer;
  const OwnerLifetimeAnalysis analysis(&order, &own);
  EXPECT_EQ(analysis.lifetimes().at(order[1]), (model::Interval{1, 2}));
}

std::vector<Layer*> InOrder(const LayerGraph& graph,
                            const std::vector<std::string>& names) {
  std::vector<Layer*> order;
  for (const std::string& name : names) {
    order.push_back(&graph.LayerByName(name));
  }
  return order;
}

// Loop 1 is a, b, c (a read only by b); loop 2, headed by d, carries e back
// into a. a's buffer stays to c, the end of its own loop.
TEST(OwnerLifetimeAnalysisTest, CarriedValueLivesToTheEndOfItsLoop) {
  model::LayerProto a = L("a", k::kPooling, {"in"});
  testing::AddLoopEdge(a, "a", "in", 1, 2);
  model::LayerProto d = L("d", k::kPooling, {"in2"});
  testing::AddLoopEdge(d, "d", "in2", 1, 2);
  testing::AddLoopEdge(d, "a", "e", 2, 2);
  const auto graph = GraphOf({L("in", k::kInput), a, L("b", k::kPooling, {"a"}),
                              L("c", k::kPooling, {"b"}), L("in2", k::kInput),
                              d, L("e", k::kPooling, {"d"})});
  const std::vector<Layer*> order =
      InOrder(*graph, {"in", "a", "b", "c", "in2", "d", "e"});
  LayerOwners own;
  for (Layer* layer : order) own[layer] = layer;
  const OwnerLifetimeAnalysis analysis(&order, &own);
  EXPECT_EQ(analysis.lifetimes().at(order[1]), (model::Interval{1, 3}));
  EXPECT_EQ(analysis.lifetimes().at(order[2]), (model::Interval{2, 3}));
}

// c lies in no loop; its only reader, the INDEXED_SLICE s, writes into the
// buffer of m, a member of the loop headed by h that ends with f. c's
// buffer stays to f, the end of the loop of the slice's owner.
TEST(OwnerLifetimeAnalysisTest, SlicedLayerLivesToTheLoopOfTheSlicesOwner) {
  model::LayerProto h = L("h", k::kPooling, {"in"});
  testing::AddLoopEdge(h, "h", "in", 1, 3);
  const auto graph =
      GraphOf({L("in", k::kInput), L("c", k::kPooling, {"in"}),
               L("s", k::kIndexedSlice, {"c"}), h, L("m", k::kPooling, {"h"}),
               L("f", k::kPooling, {"m"})});
  const std::vector<Layer*> order =
      InOrder(*graph, {"in", "c", "s", "h", "m", "f"});
  LayerOwners own;
  for (Layer* layer : order) own[layer] = layer;
  own[order[2]] = order[4];
  const OwnerLifetimeAnalysis analysis(&order, &own);
  EXPECT_EQ(analysis.lifetimes().at(order[1]), (model::Interval{1, 5}));
}

TEST(OwnerLifetimeAnalysisDeathTest, RequiredArguments) {
  const std::vector<Layer*> order;
  const LayerOwners own;
  EXPECT_EXIT(OwnerLifetimeAnalysis(nullptr, &own),
              ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(OwnerLifetimeAnalysis(&order, nullptr),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex
