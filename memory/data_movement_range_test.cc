#include "memory/data_movement_range.h"

#include "gtest/gtest.h"
#include "memory/testing/graph_builders.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::L;

TEST(DataMovementRangeTest, OneLayerOutsideLoops) {
  const auto graph =
      GraphOf({L("a", k::kInput), L("b", k::kPooling, {"a"}),
               L("r", k::kReshape, {"b"}), L("c", k::kPooling, {"r"})});
  EXPECT_EQ(ProcessLayerList(ChipConfig(), graph->layers()), LayerRange(2, 2));
  EXPECT_EQ(ProcessLayerList(ChipConfig(), {}), std::nullopt);
}

TEST(DataMovementRangeTest, LoopsAroundAnEndWidenTheRange) {
  // The loop headed by h holds positions 3 to 7; the RESCALING at 5 is the
  // only layer that moves data.
  model::LayerProto h = L("h", k::kPooling, {"c2"});
  model::LoopInfoProto* info = h.mutable_loop_info();
  info->set_layer_name("h");
  model::LoopEdgeProto* edge = info->add_edges();
  edge->set_target_layer("h");
  edge->set_source_layer("c2");
  edge->set_direction(model::LoopEdgeDirection(1));
  edge->set_iterations(4);
  const auto graph =
      GraphOf({L("in", k::kInput), L("c1", k::kPooling, {"in"}),
               L("c2", k::kPooling, {"c1"}), h, L("a", k::kPooling, {"h"}),
               L("r", k::kRescaling, {"a"}), L("b", k::kPooling, {"r"}),
               L("e", k::kPooling, {"b"}), L("x", k::kInput),
               L("y", k::kPooling, {"x"})});
  ChipConfig config;
  EXPECT_EQ(ProcessLayerList(config, graph->layers()), LayerRange(3, 7));
  // With high-bandwidth identities a RESCALING moves nothing.
  config.mutable_tile_config()->set_tensor_op_option_112(true);
  EXPECT_EQ(ProcessLayerList(config, graph->layers()), std::nullopt);
}

TEST(DataMovementRangeTest, NarrowMovesLeaveMovementsOut) {
  const auto graph =
      GraphOf({L("a", k::kInput), L("m", k::kTensorMovement, {"a"}),
               L("b", k::kPooling, {"m"})});
  ChipConfig config;
  EXPECT_EQ(ProcessLayerList(config, graph->layers()), LayerRange(1, 1));
  config.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  EXPECT_EQ(ProcessLayerList(config, graph->layers()), std::nullopt);
}

// The sources that cut their windows with the activation slicing: images
// whose channels fill whole narrow rows, while inputs come over the ring.
TEST(DataMovementRangeTest, SourcesOfWholeWordsSliceTheirActivations) {
  namespace t = ::korvex::testing;
  const struct {
    const char* name;
    model::LayerProto layer;
    bool mesh;
    bool slices;
  } cases[] = {
      {"4x4x8 image", t::MakeInputLayer("a", 4, 4, 8), false, true},
      {"packed z bytes", t::MakeInputLayer("b", 4, 4, 3), false, false},
      {"one pixel", t::MakeInputLayer("c", 1, 1, 8), false, false},
      {"over the mesh", t::MakeInputLayer("d", 4, 4, 8), true, false},
      {"not a source", L("p", k::kPooling, {"a"}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto graph = c.layer.name() == "p"
                           ? GraphOf({t::MakeInputLayer("a", 4, 4, 8), c.layer})
                           : GraphOf({c.layer});
    ChipConfig config;
    config.mutable_interconnect()->set_mesh_enabled(c.mesh);
    const Layer& layer = *graph->layers().back();
    EXPECT_EQ(SlicesSourceActivations(layer, config), c.slices);
    // The range of the layers that move data leaves them out.
    EXPECT_EQ(ProcessLayerList(config, {graph->layers().back()}), std::nullopt);
  }
}

}  // namespace
}  // namespace korvex
