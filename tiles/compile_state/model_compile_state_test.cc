/*
 * Checks the compile state of a model through small graphs of one input and one convolution. Each
 * test builds a graph, hands its layers and a pointer to the compiler options to a state, and then
 * drives that state through its setters before reading it back. Graph and options are declared
 * ahead of the state because it keeps pointers to both. Broken contracts are checked with
 * EXPECT_EXIT, which runs the statement in a child process, so the state in the parent goes on
 * unchanged.
 */
#include "tiles/compile_state/model_compile_state.h"

#include <memory>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using testing::BuildGraph;
using testing::ConvolutionLayer;
using testing::InputLayer;

// A convolution over an input of `depth` channels of `data_type`.
std::unique_ptr<LayerGraph> ConvolutionOver(int depth, int data_type = 0) {
  // The tests find the layers by these names, and the listing test expects them in this order.
  return BuildGraph({InputLayer("in", 4, 4, depth, data_type),
                     ConvolutionLayer("conv", "in", 8)});
}

TEST(ModelCompileStateTest, PaddedInputDepth) {
  const CompilerOptions options;
  struct Case {
    int depth;
    int data_type;
    bool selected;
    int32_t value;
  };
  // Four bytes per parameter word, sixteen for cell groups; 32-bit data
  // fills a word with one element.
  for (const Case& c : {Case{3, 0, false, 4}, Case{8, 0, false, 8},
                        Case{20, 0, true, 32}, Case{3, 2, false, 3}}) {
    // Graph and state are new for each case, so neither a selection nor a z-in decision carries
    // over to the next.
    std::unique_ptr<LayerGraph> graph = ConvolutionOver(c.depth, c.data_type);
    ModelCompileState state(graph->layers(), FirstGenerationChip(), &options);
    const Layer& conv = graph->LayerByName("conv");
    if (c.selected) state.SelectForCellGroups(conv);
    EXPECT_EQ(state.ValueForLayer(conv), c.value) << c.depth;
    // A z-in decision wins whatever the shape.
    ZInTilingInfo info;
    // The kind stays at 1, no z-in tiling, yet 12 is expected: the presence of an entry decides,
    // not its kind. For depth 20 the result is even below the real depth.
    info.zin_dim = 12;
    state.SetZInTiling(conv, info);
    EXPECT_EQ(state.ValueForLayer(conv), 12);
  }
}

TEST(ModelCompileStateTest, RecordsListingAndNarrowMemory) {
  std::unique_ptr<LayerGraph> graph = ConvolutionOver(8);
  CompilerOptions options;
  ModelCompileState state(graph->layers(), FirstGenerationChip(), &options);
  EXPECT_EQ(state.narrow_memory_size(), 196608);
  const Layer& conv = graph->LayerByName("conv");
  // A fresh record's distribution covers one empty tile.
  EXPECT_EQ(state.Record(conv).output_distribution.pieces.Positions().size(),
            1u);
  state.AddLayerGraph(conv, std::make_unique<TensorGraph>("ComputeGraph"));
  const std::string name = state.Record(conv).graphs[0]->name();
  // The input layer has no graphs, so its heading is followed directly by the next one. The last
  // newline closes the whole listing.
  EXPECT_EQ(PrintLayerList(state),
            "  Layer in: \n  Layer conv: \n    " + name + "\n\n");
  // The counter is returned before it is raised, so ids start at 0 and the count is also the next
  // id.
  EXPECT_EQ(state.IssueAllocationId(), 0);
  EXPECT_EQ(state.IssueAllocationId(), 1);
  EXPECT_EQ(state.allocation_id_count(), 2);

  // The size is a member without a setter, so each option value needs a new state. Zero and
  // negative values both fall back to the tile's own memory.
  for (int32_t bytes : {0, -4}) {
    options.set_narrow_memory_bytes(bytes);
    EXPECT_EQ(
        ModelCompileState(graph->layers(), FirstGenerationChip(), &options)
            .narrow_memory_size(),
        196608);
  }
  options.set_narrow_memory_bytes(4096);
  EXPECT_EQ(ModelCompileState(graph->layers(), FirstGenerationChip(), &options)
                .narrow_memory_size(),
            4096);

  const ModelCompileState empty({}, FirstGenerationChip(), &options);
  EXPECT_EQ(PrintLayerList(empty), "\n");
  // This layer has the same name and shape but belongs to another graph. Records are keyed by
  // layer address, so the lookup must fail.
  std::unique_ptr<LayerGraph> other = ConvolutionOver(8);
  EXPECT_EXIT(state.Record(other->LayerByName("conv")),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      ModelCompileState(graph->layers(), FirstGenerationChip(), nullptr),
      ::testing::ExitedWithCode(1), "");
}

TEST(ModelCompileStateTest, AllocationIdsAndTheirTileBuffers) {
  std::unique_ptr<LayerGraph> graph = ConvolutionOver(8);
  const CompilerOptions options;
  ModelCompileState state(graph->layers(), FirstGenerationChip(), &options);
  const Layer& conv = graph->LayerByName("conv");
  // No id has been issued yet, so even 0 is refused.
  EXPECT_EXIT(state.MapNarrowAllocationId(
                  0, conv, NarrowMemoryBufferKind::kLayerOutputBuffer),
              ::testing::ExitedWithCode(1), "");
  // The ids are 0, 1 and 2: narrow and wide ones come from the same counter.
  const int32_t output = state.IssueAllocationId();
  const int32_t scratch = state.IssueAllocationId();
  const int32_t wide = state.IssueAllocationId();
  state.MapNarrowAllocationId(output, conv,
                              NarrowMemoryBufferKind::kLayerOutputBuffer);
  state.MapNarrowAllocationId(scratch, conv, NarrowMemoryBufferKind::kOneHot);
  state.MapWideAllocationId(wide, conv, WideMemoryBufferKind::kParameter);
  EXPECT_EXIT(state.MapNarrowAllocationId(
                  output, conv, NarrowMemoryBufferKind::kLayerOutputBuffer),
              ::testing::ExitedWithCode(1), "");
  // The id is issued and mapped, but as a wide one, and the two kinds are kept in separate maps.
  EXPECT_EXIT(state.EntryById(wide), ::testing::ExitedWithCode(1), "");

  LayerTiles tiles;
  tiles.layer = &conv;
  // One row of two tiles; just column 1 receives an output buffer, so the lookup has to use the
  // column it is given.
  tiles.info.rows.assign(1, std::vector<TileInfo>(2));
  model::TensorLayout box;
  box.box.z = {0, 7};
  tiles.info.rows[0][1].output_buffer = model::MemoryBuffer(4, 0, box);
  state.set_layer_tile_infos({tiles});
  // A layer's output never looks at the narrow-buffer map, which is empty.
  EXPECT_EQ(state.NarrowBufferForTile(output, 0, 1).allocated().box.z,
            (model::Interval{0, 7}));
  // The kind of this id is not the layer output, so the lookup goes to the tile's narrow-buffer
  // map and finds nothing there.
  EXPECT_EXIT(state.NarrowBufferForTile(scratch, 0, 1),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(state.WideBufferForTile(wide, 0, 1), ::testing::ExitedWithCode(1),
              "");
  // The input is a layer of the model, but the tile records set above cover the convolution alone.
  EXPECT_EXIT(state.TileInfoOf(graph->LayerByName("in")),
              ::testing::ExitedWithCode(1), "");
}

TEST(ModelCompileStateTest, ZInTilingText) {
  // The values follow the field order of the struct, so reordering its fields changes what this
  // line means. The two flags are printed as 1 and 0.
  ZInTilingInfo info{3, 12, 4, 16, true, false};
  EXPECT_EQ(ZInTilingInfoToString(info),
            "ZInTilingInfo: 3, zin dim 12, loading count 4, partial sum rows "
            "16, double buffer 1, restream from host 0");
}

}  // namespace
}  // namespace korvex::tiles
