#include "transform/padding/activation_padding.h"

#include <memory>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/activation.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region_proto.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::CountingArray;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::Runs;
using ::korvex::testing::StoreWeights;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using model::LayerProto;
using model::Region;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const TileArrayConfig& EmbeddedTile() {
  static const ChipConfig* config =
      new ChipConfig(LoadChipConfig(kFirstGenerationChipKind));
  return config->tile_config();
}

// The embedded tile with a z alignment width of 8 bytes.
const TileArrayConfig& WideTile() {
  static const TileArrayConfig* tile = [] {
    auto* copy = new TileArrayConfig(EmbeddedTile());
    copy->set_narrow_memory_row_bytes(8);
    return copy;
  }();
  return *tile;
}

LayerProto Convolution(const std::string& name, const std::string& input,
                       int outputs, int activation = model::NONE) {
  return model::MakeConvolutionLayerDefault(
      name, U8(), U8(), model::LayerActivationFunction(activation),
      model::VALID, outputs, model::KernelAndStrides{1, 1, 1, 1}, input);
}

LayerProto ZSlice(const std::string& name, const std::string& input, int start,
                  int size) {
  return model::MakeSliceLayer(name, model::DIMENSION_MODE_Z, start, size,
                               input);
}

Region RegionOfProto(const model::RegionProto& proto) {
  return model::RegionFromProto(proto);
}

// Runs the phase and its check; the rebuilt graph.
std::unique_ptr<LayerGraph> RunPhase(ActivationPadding& pass) {
  EXPECT_TRUE(pass.Run().ok());
  return pass.Finalize();
}

TEST(ActivationPaddingTest, ConvolutionOutputsArePaddedToTheAlignment) {
  struct Case {
    int activation;
    int32_t fill;
  };
  for (const Case& c :
       {Case{model::NONE, 0}, Case{model::RECIPROCAL, 0x7fffffff}}) {
    SCOPED_TRACE(c.activation);
    auto graph = BuildGraph({Input("in", ZRegion(2, 2, Runs({8}))),
                             Convolution("conv", "in", 30, c.activation),
                             model::MakeOutputLayer("out", 30, "conv")});
    std::vector<int32_t> biases(30);
    for (int i = 0; i < 30; ++i) biases[i] = 100 + i;
    StoreWeights(*graph, "conv", CountingArray(0, {30, 1, 1, 8}), biases);
    ActivationPadding pass(*graph, &EmbeddedTile(), false);
    auto rebuilt = RunPhase(pass);

    EXPECT_EQ(pass.RegionOf("conv").z, Runs({30, -2}));
    const Layer& conv = rebuilt->LayerByName("conv");
    EXPECT_EQ(conv.layer_proto().convolution().z_out_dim(), 32);
    const TypedArray& weights =
        *rebuilt->store()->FindArray(conv.parameter_key());
    EXPECT_THAT(weights.dims(), ElementsAre(32, 1, 1, 8));
    for (int i = 0; i < 32 * 8; ++i) {
      EXPECT_EQ(weights.GetBits(i), i < 30 * 8 ? (i + 1) & 0xff : 0u) << i;
    }
    std::vector<int32_t> expected = biases;
    expected.push_back(c.fill);
    expected.push_back(c.fill);
    EXPECT_THAT(*rebuilt->store()->FindValueList(conv.int_values_key()),
                ElementsAreArray(expected));
  }
}

}  // namespace
}  // namespace korvex
