#include "executable/parameter_layout_decision.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/generic_layer.h"
#include "model/layers/image_interpolation_layer.h"
#include "model/testing/layer_protos.h"

namespace korvex::executable {
namespace {

namespace k = layer_kind;
using ::korvex::isa::testing::FirstGenerationChip;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;
using ::testing::UnorderedElementsAre;

// The embedded chip with the base value of the divisor rule set.
ChipConfig ChipWithBase(int32_t base) {
  ChipConfig chip = FirstGenerationChip();
  chip.mutable_tile_config()->set_option_53(base);
  return chip;
}

// An input of data type `input_type` feeding a layer of `kind` whose
// parameters (or second input) have data type `other_type`.
class TwoOperandLayer {
 public:
  TwoOperandLayer(LayerType kind, int input_type, int other_type)
      : store_(std::make_shared<ParameterStore>()),
        input_(MakeInputLayer("in", 1, 1, 8, input_type), store_),
        second_(MakeInputLayer("second", 1, 1, 8, other_type), store_) {
    model::LayerProto proto = MakeLayer("layer", kind, {"in"});
    if (kind == k::kMatrixMultiply) {
      proto.add_input_layers("second");
      proto.mutable_matrix_multiply();
    }
    proto.mutable_parameter_type()->set_data_type(
        static_cast<model::DataType>(other_type));
    layer_ = std::make_unique<GenericLayer>(proto, store_);
    layer_->AddInput(&input_);
    if (kind == k::kMatrixMultiply) layer_->AddInput(&second_);
    input_.set_output_region(model::DenseRegion(1, 1, 1, 8));
    layer_->set_output_region(model::DenseRegion(1, 1, 1, 8));
  }
  Layer& layer() { return *layer_; }

 private:
  std::shared_ptr<ParameterStore> store_;
  GenericLayer input_;
  GenericLayer second_;
  std::unique_ptr<GenericLayer> layer_;
};

TEST(DepthDivisorTest, OperandTypesPickTheDivisor) {
  const ChipConfig chip = ChipWithBase(16);
  struct Case {
    LayerType kind;
    int a, b;
    int32_t divisor;
  };
  for (const Case& c : std::vector<Case>{
           {k::kFullyConnected, 1, 1, 4},
           {k::kFullyConnected, 1, 0, 8},
           {k::kConvolution, 0, 1, 8},
           {k::kSfc, 0, 0, 16},
           {k::kFullyConnected, 3, 0, 8},
           // The float rule comes first: 16-bit with float is L / 2.
           {k::kFullyConnected, 1, 5, 8},
           {k::kMatrixMultiply, 1, 1, 4},
           {k::kMatrixMultiply, 0, 4, 8},
           {k::kDepthwiseConvolution, 1, 1, 1},
       }) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.a << " " << c.b);
    TwoOperandLayer operands(c.kind, c.a, c.b);
    EXPECT_EQ(DepthDivisorForLayer(chip, operands.layer()), c.divisor);
  }
}

TEST(DepthDivisorDeathTest, UnknownTypesAndInexactDivisionsAreFatal) {
  TwoOperandLayer signed_input(k::kFullyConnected, 8, 0);
  EXPECT_EXIT(DepthDivisorForLayer(ChipWithBase(16), signed_input.layer()),
              ExitedWithCode(1), "");
  // The embedded chip's base value 1 cannot be halved.
  TwoOperandLayer wide(k::kFullyConnected, 1, 0);
  EXPECT_EXIT(DepthDivisorForLayer(FirstGenerationChip(), wide.layer()),
              ExitedWithCode(1), "");
}

TEST(ParameterLayoutDecisionTest, PaddingCellPackingAndNoDecision) {
  const ChipConfig chip = ChipWithBase(4);
  CompilerOptions options;
  TwoOperandLayer narrow(k::kFullyConnected, 0, 0);
  TwoOperandLayer wide(k::kFullyConnected, 1, 0);
  TwoOperandLayer plain(k::kFullyConnected, 1, 1);
  tiles::ModelCompileState state(
      {&narrow.layer(), &wide.layer(), &plain.layer()}, chip, &options);
  // 8-bit data: no decision whatever the state says.
  state.SetZInTiling(narrow.layer(), {2, 16});
  EXPECT_FALSE(DecideLayerParameterLayout(chip, narrow.layer(), state));

  // Tiled and in cell-group mode: 4-byte cells of 2-byte elements, divisor
  // L / 2 = 2.
  state.SetZInTiling(wide.layer(), {2, 16});
  state.SelectForCellGroups(wide.layer());
  const auto decision = DecideLayerParameterLayout(chip, wide.layer(), state);
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(decision->padded_depth, 16);
  ASSERT_TRUE(decision->cell_packing.has_value());
  EXPECT_EQ(decision->cell_packing->cells_per_group,
            chip.tile_config().cells_per_group());
  EXPECT_EQ(decision->cell_packing->elements_per_cell, 2);
  EXPECT_EQ(decision->depth_divisor, 2);
  EXPECT_FALSE(decision->exact_positions.has_value());

  // Untiled kind 1 pads nothing; both operands 16-bit give L / 4 = 1.
  state.SetZInTiling(plain.layer(), {1, 16});
  EXPECT_FALSE(DecideLayerParameterLayout(chip, plain.layer(), state));
  // Padding alone is enough for a decision.
  state.SetZInTiling(plain.layer(), {2, 24});
  const auto padded = DecideLayerParameterLayout(chip, plain.layer(), state);
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->padded_depth, 24);
  EXPECT_EQ(padded->depth_divisor, 1);
  EXPECT_FALSE(padded->cell_packing.has_value());

  LayerGraph empty(model::ModelProto(), std::make_shared<ParameterStore>());
  EXPECT_TRUE(DecideParameterLayout(chip, empty, state).empty());
}

// An interpolation of a 4 x 4 float16 image to 16 x 16 whose custom
// source positions step by a quarter, on one tile whose output box ends
// at (last_y, last_x).
class Interpolation {
 public:
  Interpolation(int fraction_bits, int mode, int32_t last_y, int32_t last_x)
      : store_(std::make_shared<ParameterStore>()),
        input_(MakeInputLayer("in", 4, 4, 1, /*data_type=*/3), store_) {
    chip_ = FirstGenerationChip();
    chip_.mutable_fixed_point()->set_fraction_bits(fraction_bits);
    model::LayerProto proto =
        MakeLayer("resize", k::kImageInterpolation, {"in"}, /*data_type=*/3);
    model::ImageInterpolationLayerParameters* parameters =
        proto.mutable_image_interpolation();
    parameters->set_mode(
        static_cast<
            model::ImageInterpolationLayerParameters::InterpolationMode>(mode));
    parameters->set_y_out_dim(16);
    parameters->set_x_out_dim(16);
    parameters->set_stride_mode(
        model::ImageInterpolationLayerParameters::CUSTOM);
    for (auto* axis : {parameters->mutable_y(), parameters->mutable_x()}) {
      axis->set_stride(1u << (fraction_bits - 2));
      axis->set_fractional_bits(fraction_bits);
    }
    layer_ = std::make_unique<ImageInterpolationLayer>(proto, store_);
    layer_->AddInput(&input_);
    layer_->set_output_region(model::DenseRegion(1, 16, 16, 1));
    state_ = std::make_unique<tiles::ModelCompileState>(
        std::vector<Layer*>{layer_.get()}, chip_, &options_);
    LayerTileInfo info;
    TileInfo& tile = info.rows.emplace_back().emplace_back();
    tile.output_buffer.mutable_slice().box.y = {0, last_y};
    tile.output_buffer.mutable_slice().box.x = {0, last_x};
    state_->set_layer_tile_infos({{layer_.get(), info}});
  }

  std::optional<ParameterLayoutDecision> Decide() {
    return DecideLayerParameterLayout(chip_, *layer_, *state_);
  }

 private:
  std::shared_ptr<ParameterStore> store_;
  GenericLayer input_;
  ChipConfig chip_;
  CompilerOptions options_;
  std::unique_ptr<ImageInterpolationLayer> layer_;
  std::unique_ptr<tiles::ModelCompileState> state_;
};

TEST(ParameterLayoutDecisionTest, InterpolationBoundariesOnExactPositions) {
  constexpr int kBilinear = 2;
  for (int bits : {16, 7}) {
    SCOPED_TRACE(bits);
    // Last y 12 reads source row 3.0; last x 13 reads 3.25.
    auto decision = Interpolation(bits, kBilinear, 12, 13).Decide();
    ASSERT_TRUE(decision.has_value());
    ASSERT_TRUE(decision->exact_positions.has_value());
    EXPECT_THAT(decision->exact_positions->y, UnorderedElementsAre(12));
    EXPECT_TRUE(decision->exact_positions->x.empty());
    EXPECT_FALSE(decision->padded_depth.has_value());
    // The same boundary on x alone.
    decision = Interpolation(bits, kBilinear, 13, 12).Decide();
    ASSERT_TRUE(decision.has_value());
    ASSERT_TRUE(decision->exact_positions.has_value());
    EXPECT_THAT(decision->exact_positions->x, UnorderedElementsAre(12));
    EXPECT_TRUE(decision->exact_positions->y.empty());
  }
  EXPECT_FALSE(Interpolation(16, kBilinear, 13, 13).Decide().has_value());
  EXPECT_FALSE(Interpolation(16, /*linear=*/1, 12, 12).Decide().has_value());
}

TEST(ParameterLayoutDecisionDeathTest, OtherFractionWidthsAreFatal) {
  EXPECT_EXIT(Interpolation(8, 2, 12, 12).Decide(), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::executable
