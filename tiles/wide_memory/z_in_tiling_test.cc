#include "tiles/wide_memory/z_in_tiling.h"

#include <memory>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/parameter_window_sizes.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/graph/layer_size_queries.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using testing::BuildGraph;
using testing::ConvolutionLayer;
using testing::InputLayer;

// A 3x3 convolution over 16x16x`zin` with `zout` outputs, one-byte weights:
// t = 4 input channels fill a parameter word, and n of them take 9n rows
// per output channel plus the operand rows.
class ZInTilingTest : public ::testing::Test {
 protected:
  const Layer& Convolution(int zin, int zout = 16, int output_type = 0) {
    model::LayerProto conv = ConvolutionLayer("conv", "in", zout);
    conv.mutable_output_type()->set_data_type(
        static_cast<model::DataType>(output_type));
    graph_ = BuildGraph({InputLayer("in", 16, 16, zin), conv});
    state_ = std::make_unique<ModelCompileState>(graph_->layers(), config_,
                                                 &options_);
    return graph_->LayerByName("conv");
  }
  // Parameter rows of `zin` input channels.
  int32_t Rows(const Layer& conv, int zin) {
    return ParameterRowCount(conv, config_, zin, false);
  }
  absl::StatusOr<ZInTilingInfo> Search(const Layer& conv, int32_t d,
                                       int32_t e) {
    return SearchZInTiling(conv, *state_, 1, 16, 16, d, e);
  }

  ChipConfig config_ = FirstGenerationChip();
  CompilerOptions options_;
  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ModelCompileState> state_;
};

TEST_F(ZInTilingTest, ParametersThatFitAreNotTiled) {
  const Layer& conv = Convolution(8);
  const int32_t all = Rows(conv, 8);
  EXPECT_EQ(all, 18 + ParameterOperandCount(conv));
  // Option 37 without a tensor-movement input skips the blocked path.
  options_.set_use_flexible_partitioner(true);
  for (const auto& [d, double_buffer] :
       {std::pair{2 * all, true}, std::pair{all + 1, false}}) {
    absl::StatusOr<ZInTilingInfo> info = Search(conv, d, 0);
    ASSERT_TRUE(info.ok()) << info.status();
    EXPECT_EQ(ZInTilingInfoToString(*info),
              absl::StrFormat("ZInTilingInfo: 1, zin dim 8, loading count 1, "
                              "partial sum rows 0, double buffer %d, restream "
                              "from host 0",
                              double_buffer));
  }
}

TEST_F(ZInTilingTest, KindChoiceAndTheOption) {
  const Layer& conv = Convolution(64);
  const int32_t smallest = Rows(conv, 4);
  struct Case {
    int option;
    int32_t d, e;
    int32_t kind, loading_count, partial_sum_rows;
  };
  // x 16, y 16, batch 1: 256 rows keep the whole tile, 16 one row, 0 one
  // position.
  for (const Case& c :
       {Case{0, 50, 300, 4, 1, 256}, Case{3, 50, 300, 3, 16, 16},
        Case{0, smallest + 20, 0, 3, 16, 16},
        Case{2, smallest, 0, 2, 256, 0}}) {
    options_.mutable_z_in_tiling()->set_tiling_kind(
        static_cast<ZInTilingKind>(c.option));
    absl::StatusOr<ZInTilingInfo> info = Search(conv, c.d, c.e);
    ASSERT_TRUE(info.ok()) << c.option << ": " << info.status();
    EXPECT_EQ(info->kind, c.kind) << c.option;
    EXPECT_EQ(info->loading_count, c.loading_count);
    EXPECT_EQ(info->partial_sum_rows, c.partial_sum_rows);
  }
  // Kind 3 forced where its row does not fit.
  options_.mutable_z_in_tiling()->set_tiling_kind(Z_IN_TILING_KIND_3);
  absl::StatusOr<ZInTilingInfo> none = Search(conv, smallest + 10, 0);
  EXPECT_EQ(none.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(none.status().message(), "Memory cannot fit parameters");
  // Below the smallest block.
  EXPECT_EQ(Search(conv, smallest - 1, 300).status().code(),
            absl::StatusCode::kResourceExhausted);
}

TEST_F(ZInTilingTest, BlockSizes) {
  // zin = 12t: 6t does not fit double-buffered, 4t does; 5 does not divide
  // 12 and is never tried.
  const Layer& wide = Convolution(48);
  const int32_t d = 2 * Rows(wide, 16) + 10;
  ASSERT_LT(d, 2 * Rows(wide, 20));
  absl::StatusOr<ZInTilingInfo> info = Search(wide, d, 300);
  ASSERT_TRUE(info.ok()) << info.status();
  EXPECT_TRUE(info->double_buffer);
  EXPECT_EQ(info->zin_dim, 16);

  // zin = 2t: the one candidate n = 1, a block of t.
  const Layer& conv = Convolution(8);
  info = Search(conv, Rows(conv, 4) + 1, 300);
  ASSERT_TRUE(info.ok()) << info.status();
  EXPECT_EQ(info->zin_dim, 4);
}

TEST_F(ZInTilingTest, ThirtyTwoBitOutputsAccumulatePerPosition) {
  // Tiled as kind 4 by the choice, it ends as kind 2 with a row of 32-bit
  // partial sums per row of cells.
  const Layer& conv = Convolution(64, 16, /*output_type=*/2);
  absl::StatusOr<ZInTilingInfo> info = Search(conv, 50, 300);
  ASSERT_TRUE(info.ok()) << info.status();
  EXPECT_EQ(info->kind, 2);
  EXPECT_EQ(info->loading_count, 256);
  EXPECT_EQ(info->partial_sum_rows, 1);
  EXPECT_EQ(ZInTilingPartialSumRows(*state_, conv), 1);
  // With exactly the smallest block's rows, that extra row leaves no block.
  info = Search(conv, Rows(conv, 4), 0);
  EXPECT_EQ(info.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(info.status().message(), "Memory cannot fit parameters");
}

TEST_F(ZInTilingTest, UnequalExtentsAndTwoImages) {
  // Batch 2, x 8, y 4 per thread: a row of partial sums is x by batch, and
  // kind 3 loads once per row.
  const Layer& conv = Convolution(64);
  options_.mutable_z_in_tiling()->set_tiling_kind(Z_IN_TILING_KIND_3);
  absl::StatusOr<ZInTilingInfo> rows =
      SearchZInTiling(conv, *state_, 2, 4, 8, 50, 300);
  ASSERT_TRUE(rows.ok()) << rows.status();
  EXPECT_EQ(rows->kind, 3);
  EXPECT_EQ(rows->loading_count, 4);
  EXPECT_EQ(rows->partial_sum_rows, 16);

  // 32-bit outputs: a row of partial sums per image beside the two per
  // position.
  const Layer& wide = Convolution(64, 16, /*output_type=*/2);
  options_.mutable_z_in_tiling()->set_tiling_kind(Z_IN_TILING_KIND_0);
  absl::StatusOr<ZInTilingInfo> positions =
      SearchZInTiling(wide, *state_, 2, 4, 8, 50, 300);
  ASSERT_TRUE(positions.ok()) << positions.status();
  EXPECT_EQ(positions->kind, 2);
  EXPECT_EQ(positions->loading_count, 32);
  EXPECT_EQ(positions->partial_sum_rows, 2 + 2);
}

TEST_F(ZInTilingTest, AttemptsAndCaching) {
  const Layer& conv = Convolution(64);
  // Enough primary rows for the partial sums: the secondary 32 rows hold
  // the parameters, kind 4.
  absl::StatusOr<std::optional<ZInTilingInfo>> info =
      ComputeZInTilingInfo(conv, *state_, 1, 16, 16, 2048 - 300);
  ASSERT_TRUE(info.ok() && info->has_value());
  EXPECT_EQ((*info)->kind, 4);
  // A full primary region: the second attempt gets what is left of both.
  info = ComputeZInTilingInfo(conv, *state_, 1, 16, 16, 2048 + 4);
  ASSERT_TRUE(info.ok() && info->has_value()) << info.status();
  EXPECT_EQ((*info)->kind, 3);
  // Nothing left at all.
  info = ComputeZInTilingInfo(conv, *state_, 1, 16, 16, 2080);
  EXPECT_EQ(info.status().code(), absl::StatusCode::kResourceExhausted);

  // With caching, tiling whose block and partial sums (32 x 32 positions)
  // cost more rows than twice the whole parameters is not worth a decision;
  // with 16 x 16 positions it is.
  options_.mutable_parameter_caching()->set_enabled(true);
  info = ComputeZInTilingInfo(conv, *state_, 1, 32, 32, 0);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->has_value());
  info = ComputeZInTilingInfo(conv, *state_, 1, 16, 16, 0);
  ASSERT_TRUE(info.ok() && info->has_value());
  EXPECT_EQ((*info)->kind, 4);

  const std::unique_ptr<LayerGraph> shaped = testing::BuildShapedLayers().graph;
  info = ComputeZInTilingInfo(shaped->LayerByName("pooling"), *state_, 1, 16,
                              16, 0);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->has_value());
}

TEST_F(ZInTilingTest, StreamBytesAndHostCapacity) {
  const Layer& conv = Convolution(8);
  // 16 output channels in one row of 16 cells; each channel streams its
  // 72 weight bytes and four bytes per operand.
  const int32_t operands = ParameterOperandCount(conv);
  const int32_t bytes = (72 + 4 * operands) * 16;
  EXPECT_EQ(LayerParameterStreamBytes(conv, *state_, 16),
            (bytes + 63) / 64 * 64);
  EXPECT_EQ(HostStreamCapacity(config_), 16 * 128 * 2048 / 32);
}

}  // namespace
}  // namespace korvex::tiles
