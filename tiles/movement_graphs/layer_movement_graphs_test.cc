#include "tiles/movement_graphs/layer_movement_graphs.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/builders/data_layer_builders.h"
#include "model/testing/model_maker.h"
#include "redistribution/testing/tile_distributions.h"

namespace korvex::tiles {
namespace {

using model::DenseRegion;
using model::Region;
using model::TensorDistribution;
using testing::EmbeddedChip;
using ::testing::ExitedWithCode;

constexpr int kY = 2, kX = 1;

Region PaddedInZ(int32_t valid, int32_t padding) {
  Region r = DenseRegion(1, 4, 4, valid + padding);
  r.z.segments = {{false, 0, valid - 1}, {true, valid, valid + padding - 1}};
  return r;
}

// An input of z 8 (zero point 128) padded to 8 + `padding` by an
// INTERNAL_PADDING layer "pad" that an average pooling reads.
struct PaddingModel {
  explicit PaddingModel(int32_t padding, int32_t data_type = 0) {
    graph = korvex::testing::ModelMaker()
                .Input("in", 4, 4, 8)
                .Add(model::MakeInternalPaddingLayer(
                    "pad", DenseRegion(1, 4, 4, 8), PaddedInZ(8, padding),
                    model::PADDING_TYPE_ZERO, "in"))
                .Add(model::MakeInternalPaddingLayer(
                    "pad2", DenseRegion(1, 4, 4, 8), PaddedInZ(8, padding),
                    model::PADDING_TYPE_ZERO, "in"))
                .AveragePool("read", "pad", 1, 1)
                .Build();
    for (const char* name : {"in", "pad", "pad2"}) {
      Layer& layer = graph->LayerByName(name);
      layer.mutable_layer_proto().mutable_output_type()->set_data_type(
          static_cast<model::DataType>(data_type));
      layers.push_back(&layer);
    }
    state =
        std::make_unique<ModelCompileState>(layers, EmbeddedChip(), &options);
    TensorDistribution source =
        testing::SplitOverRowsAndColumns(DenseRegion(1, 4, 4, 8), kY, kX);
    TensorDistribution target = testing::SplitOverRowsAndColumns(
        DenseRegion(1, 4, 4, 8 + padding), kY, kX);
    source.allocation_id = 0;
    target.allocation_id = 0;
    state->SetOutputDistribution(*layers[0], source);
    state->SetOutputDistribution(*layers[1], target);
    state->SetOutputDistribution(*layers[2], target);
  }

  std::vector<std::unique_ptr<TensorGraph>> Build(
      const std::string& name, std::vector<int32_t> input_ids = {0},
      int32_t layer_id = 0) {
    return BuildInternalPaddingGraphs(
        graph->LayerByName(name), input_ids, layer_id, *state,
        [this](int32_t s, int32_t t, std::optional<int32_t>, TensorGraph&) {
          assigned.emplace_back(s, t);
        });
  }

  std::unique_ptr<LayerGraph> graph;
  std::vector<Layer*> layers;
  CompilerOptions options;
  std::unique_ptr<ModelCompileState> state;
  std::vector<std::pair<int32_t, int32_t>> assigned;
};

std::string BaseName(const TensorGraph& graph) {
  return graph.name().substr(0, graph.name().rfind("::tg"));
}

TEST(InternalPaddingGraphsTest, StoreImmediateOnlyForUnalignedPadding) {
  // Padding z [8, 11] is whole words of 1-byte data: the pad graph alone.
  PaddingModel aligned(4);
  auto graphs = aligned.Build("pad");
  ASSERT_EQ(graphs.size(), 1);
  EXPECT_EQ(BaseName(*graphs[0]), "pad");
  EXPECT_EQ(aligned.assigned.size(), 1);
  // One scratch id per call, mapped to the layer, taken in turn.
  const int32_t first = aligned.state->allocation_id_count() - 1;
  EXPECT_EQ(aligned.state->EntryById(first).kind,
            NarrowMemoryBufferKind::kInternalPaddingScratch);
  aligned.Build("pad2");
  EXPECT_EQ(aligned.state->allocation_id_count() - 1, first + 1);

  // z [8, 10]: not whole words, the scratch word is filled first.
  PaddingModel unaligned(3);
  graphs = unaligned.Build("pad");
  ASSERT_EQ(graphs.size(), 2);
  EXPECT_EQ(BaseName(*graphs[0]), "pad::StoreImmediate");
  EXPECT_EQ(BaseName(*graphs[1]), "pad");

  EXPECT_EXIT(unaligned.Build("pad", {}), ExitedWithCode(1), "^Internal error");

  // The pad graph reads the input's allocation and writes the layer's.
  PaddingModel ids(4);
  ids.Build("pad", {5}, 7);
  EXPECT_EQ(ids.assigned, (std::vector<std::pair<int32_t, int32_t>>{{5, 7}}));
}

TEST(InternalPaddingGraphsTest, PadsWithTheZeroPointOfWhatIsRead) {
  // "pad" is read by an average pooling: its padding is the zero point of
  // the data, in the pad graph of whole words and in the scratch word.
  for (const int32_t padding : {4, 3}) {
    PaddingModel model(padding);
    int immediates = 0;
    for (const auto& graph : model.Build("pad")) {
      for (const auto& object : graph->objects()) {
        if (!object->IsImmediate()) continue;
        ++immediates;
        EXPECT_EQ(object->ImmediateValue(), 128) << graph->name();
      }
    }
    EXPECT_GE(immediates, 1) << padding;
  }
}

TEST(InternalPaddingGraphsTest, SixteenBitDataHasTwoElementWords) {
  // 16-bit data: n = 2, so padding of 2 elements is word-aligned, of 3 not,
  // and the scratch word holds two elements.
  PaddingModel even(2, /*data_type=*/1);
  EXPECT_EQ(even.Build("pad").size(), 1);
  PaddingModel odd(3, /*data_type=*/1);
  auto graphs = odd.Build("pad");
  ASSERT_EQ(graphs.size(), 2);
  const auto& scratch = graphs[0]->objects().back();
  EXPECT_EQ(model::RangeSize(scratch->region.batch), 2);
  EXPECT_EQ(scratch->element_size, 2);
}

TEST(TensorMovementGraphsTest, MapsItsIdsToTheLayer) {
  model::TensorTransformProto identity;
  identity.mutable_identity();
  auto graph =
      korvex::testing::ModelMaker()
          .Input("in", 4, 4, 8)
          .Add(model::MakeTensorMovementLayer("move", {identity}, "in"))
          .Build();
  std::vector<Layer*> layers = {&graph->LayerByName("in"),
                                &graph->LayerByName("move")};
  CompilerOptions options;
  ModelCompileState state(layers, EmbeddedChip(), &options);
  const Region cube = DenseRegion(1, 4, 4, 8);
  state.SetOutputDistribution(*layers[0],
                              testing::SplitOverRowsAndColumns(cube, kY, kX));
  state.SetOutputDistribution(*layers[1], testing::SplitOverAllTiles(cube, 0));
  const int32_t input = state.IssueAllocationId();
  const int32_t output = state.IssueAllocationId();
  int calls = 0;
  const auto graphs = BuildTensorMovementGraphs(
      *layers[1], {input}, output, state,
      [&calls](int32_t, int32_t, std::optional<int32_t>, TensorGraph&) {
        ++calls;
      });
  EXPECT_FALSE(graphs.empty());
  EXPECT_GE(calls, 1);
  // Relay temporary, two ring buffers, the wide relay, then the stages.
  EXPECT_EQ(state.EntryById(output + 1).kind,
            NarrowMemoryBufferKind::kRelayTemporary);
  EXPECT_EQ(state.WideEntryById(output + 4).kind,
            WideMemoryBufferKind::kRelayBuffer);
}

}  // namespace
}  // namespace korvex::tiles
