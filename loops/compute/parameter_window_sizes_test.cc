#include "loops/compute/parameter_window_sizes.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/graph/layer_size_queries.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;

class ParameterWindowSizesTest : public ::testing::Test {
 protected:
  testing::ShapedLayers layers_ = testing::BuildShapedLayers();
  ChipConfig config_ = FirstGenerationChip();
};

TEST_F(ParameterWindowSizesTest, RowsPerOutputChannel) {
  const Layer& conv = *layers_.convolution;
  const int32_t operands = ParameterOperandCount(conv);
  struct Case {
    int32_t z_in;
    bool cell_group;
    int32_t rows;
  };
  // 3x3 kernel, one-byte weights, four per row (sixteen with cell groups).
  for (const Case& c : {Case{8, false, 18}, Case{3, false, 7},
                        Case{16, false, 36}, Case{8, true, 9}}) {
    EXPECT_EQ(ParameterRowCount(conv, config_, c.z_in, c.cell_group),
              c.rows + operands)
        << c.z_in << " " << c.cell_group;
  }
}

TEST_F(ParameterWindowSizesTest, WindowBytes) {
  // 3x3 kernel over n input channels of one-byte weights.
  EXPECT_EQ(WindowParameterBytes(*layers_.convolution, config_, 8), 72);
  // Depthwise: what its window loops reach, a 3x3 window per channel, for
  // whatever n.
  EXPECT_EQ(WindowParameterBytes(*layers_.depthwise, config_, 1), 144);
}

TEST_F(ParameterWindowSizesTest, DepthwiseRows) {
  const DepthwiseRows plain =
      DepthwiseRowCount(*layers_.depthwise, config_, CompilerOptions());
  EXPECT_EQ(plain.first, 1);
  EXPECT_EQ(plain.second, 1);
  EXPECT_FALSE(plain.high_bandwidth);
  ChipConfig high_bandwidth = config_;
  high_bandwidth.mutable_tile_config()->set_tensor_op_option_112(true);
  EXPECT_TRUE(UsesParameterCaching(*layers_.depthwise, high_bandwidth));
  EXPECT_EXIT(
      DepthwiseRowCount(*layers_.convolution, config_, CompilerOptions()),
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
