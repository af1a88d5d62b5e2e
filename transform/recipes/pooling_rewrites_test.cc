/*
 * Checks the pooling decisions and rewrites on small graphs of one input and one pooling. A
 * Pooling value describes the layer, PoolingGraph turns it into a graph with the layers "in" and
 * "pool", and the tests look up the rewritten layers by name to compare windows, types and
 * extents. The expected numbers rest on the defaults of these helpers, above all the 0.5 scale and
 * zero point 3 that TypeOf gives to integer inputs.
 */
#include "transform/recipes/pooling_rewrites.h"

#include <array>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;
using Mode = model::PoolingLayerParameters;

// The tests fill this by position, so reordering the fields would change their meaning.
// {Mode::MAX, 3, 100} is a 3 x 100 maximum over a 3 x 100 x 4 input of type 0 with strides 3 and
// 100, hence a single output position per channel.
struct Pooling {
  Mode::PoolingMode mode = Mode::MAX;
  int ky = 1, kx = 1;
  int input_type = 0;
  model::PaddingType padding = model::VALID;
  int y = 0, x = 0, z = 4;  // Input extents; 0 takes the window's.
  int sy = 0, sx = 0;       // Strides; 0 takes the window's.
  int output_type = -1;     // -1 takes the input's.
};

// Numbers 0 and 1 give quantized integers; other numbers go to FloatType unchanged.
model::TensorTypeProto TypeOf(int data_type) {
  return data_type == 0   ? testing::U8(0.5, 3)
         : data_type == 1 ? testing::U16(0.5, 3)
                          : testing::FloatType(data_type);
}

// Resolves the 0 and -1 defaults of Pooling. The tests depend on the fixed layer names, and the
// batch extent is 1.
std::unique_ptr<LayerGraph> PoolingGraph(const Pooling& p) {
  const model::TensorTypeProto type = TypeOf(p.input_type);
  return BuildGraph(
      {Input("in", 1, p.y == 0 ? p.ky : p.y, p.x == 0 ? p.kx : p.x, p.z, type),
       model::MakePoolingLayerForMode(
           "pool", p.output_type < 0 ? type : TypeOf(p.output_type), p.mode,
           p.padding,
           {p.ky, p.kx, p.sy == 0 ? p.ky : p.sy, p.sx == 0 ? p.kx : p.sx},
           "in")});
}

TEST(SeparablePoolingSplitDimensionTest, Decisions) {
  struct Case {
    Pooling pooling;
    int expected;
  };
  // Each window here goes through the Layer overload, which works out the 8-bit and VALID flags
  // from the graph. The limit of 150 is met from both sides: 12 x 12 = 144 is left whole, and 3 x
  // 50 = 150 is split. The 2 x 100 average has 200 elements, so its 16-bit input alone rules it
  // out.
  const Case cases[] = {
      {{Mode::MAX, 10, 10}, 0},  // 100 elements
      {{Mode::MAX, 12, 12}, 0},  // 144
      {{Mode::MAX, 13, 12}, 1},  // 156
      {{Mode::MAX, 3, 50}, 1},   // 150
      {{Mode::MAX, 3, 100}, 1},
      {{Mode::POOL_MODE_3, 3, 100}, 0},
      {{Mode::AVERAGE, 2, 200}, 2},
      {{Mode::AVERAGE, 2, 200, 0, model::SAME}, 0},
      {{Mode::AVERAGE, 2, 100, 1}, 0},  // 16-bit input
      {{Mode::AVERAGE, 200, 200}, 0},
      // A first pass never spans more than 127: the other dimension goes
      // first when it fits, else nothing is split.
      {{Mode::AVERAGE, 2, 128}, 2},
      {{Mode::MAX, 2, 128}, 2},
      {{Mode::MAX, 128, 128}, 0},
      // One-dimensional windows, such as a split's own second pass.
      {{Mode::MAX, 1, 1000}, 0},
      {{Mode::MAX, 200, 1}, 0},
      {{Mode::AVERAGE, 1, 200}, 0},
  };
  for (const Case& c : cases) {
    auto graph = PoolingGraph(c.pooling);
    EXPECT_EQ(SeparablePoolingSplitDimension(graph->LayerByName("pool")),
              c.expected)
        << c.pooling.mode << " " << c.pooling.ky << "x" << c.pooling.kx;
  }
  EXPECT_EQ(SplitDimensionName(0), "None");
  EXPECT_EQ(SplitDimensionName(1), "X");
  EXPECT_EQ(SplitDimensionName(2), "Y");
}

TEST(SplitPoolingSeparableTest, MaximumXFirst) {
  auto graph = PoolingGraph({Mode::MAX, 3, 100});
  const Layer& pool = graph->LayerByName("pool");
  auto result = SplitPoolingSeparable(*graph, pool, 1);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "pool.first_pass_x", "pool"));
  const model::LayerProto& first =
      result->LayerByName("pool.first_pass_x").layer_proto();
  EXPECT_EQ(first.kernel_y_dim(), 1);
  EXPECT_EQ(first.kernel_x_dim(), 100);
  // A maximum keeps the output's type in its first pass; the 16-bit intermediate is for other
  // modes.
  EXPECT_EQ(first.output_type().data_type(), 0);
  const model::LayerProto& second = result->LayerByName("pool").layer_proto();
  EXPECT_EQ(second.kernel_y_dim(), 3);
  EXPECT_EQ(second.kernel_x_dim(), 1);
  EXPECT_THAT(InputNames(*result, "pool"), ElementsAre("pool.first_pass_x"));
  // Extents are in the order batch, y, x, z, so one position with the four input channels is left.
  EXPECT_EQ(Extents(*result, "pool"), (std::array<int64_t, 4>{1, 1, 1, 4}));
}

TEST(SplitPoolingSeparableTest, AverageTakesA16BitFirstPass) {
  auto graph = PoolingGraph({Mode::AVERAGE, 3, 100});
  auto result = SplitPoolingSeparable(*graph, graph->LayerByName("pool"), 1);
  const model::TensorTypeProto& type =
      result->LayerByName("pool.first_pass_x").layer_proto().output_type();
  EXPECT_EQ(type.data_type(), model::UFIXED_INT16);
  // The input's zero point 3 and scale 0.5 over an extent of 100: 3 * 100 = 300 and 0.5 / 100 =
  // 0.005.
  EXPECT_EQ(type.quantization(0).zero_point(), 300);
  EXPECT_DOUBLE_EQ(type.quantization(0).scale(), 0.5 / 100);

  // The same source graph serves both orders, since the rewrite returns a new graph and leaves the
  // old one as it was.
  auto y_first = SplitPoolingSeparable(*graph, graph->LayerByName("pool"), 2);
  EXPECT_EQ(
      y_first->LayerByName("pool.first_pass_y").layer_proto().kernel_y_dim(),
      3);
}

// {ky, kx, sy, sx} of a pooling layer.
std::array<int, 4> WindowOf(const LayerGraph& graph, const std::string& name) {
  const model::LayerProto& layer = graph.LayerByName(name).layer_proto();
  return {layer.kernel_y_dim(), layer.kernel_x_dim(), layer.y_stride(),
          layer.x_stride()};
}

// Each pass takes its own dimension's window and stride, and the 16-bit
// intermediate the first pass's extent.
TEST(SplitPoolingSeparableTest, EachPassKeepsItsDimension) {
  // The window is 3 x 100 with strides 2 and 50 over a 7 x 200 x 4 input. All four window numbers
  // differ, so a kernel or stride given to the wrong pass shows up.
  auto graph =
      PoolingGraph({Mode::AVERAGE, 3, 100, 0, model::VALID, 7, 200, 4, 2, 50});
  const Layer& pool = graph->LayerByName("pool");
  const struct {
    int dimension;
    const char* first;
    std::array<int, 4> first_window, second_window;
    int zero_point;
    double scale;
  } cases[] = {
      {1, "pool.first_pass_x", {1, 100, 1, 50}, {3, 1, 2, 1}, 300, 0.5 / 100},
      {2, "pool.first_pass_y", {3, 1, 2, 1}, {1, 100, 1, 50}, 9, 0.5 / 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto result = SplitPoolingSeparable(*graph, pool, c.dimension);
    EXPECT_EQ(WindowOf(*result, c.first), c.first_window);
    EXPECT_EQ(WindowOf(*result, "pool"), c.second_window);
    const model::QuantizationProto& entry =
        result->LayerByName(c.first).layer_proto().output_type().quantization(
            0);
    EXPECT_EQ(entry.zero_point(), c.zero_point);
    EXPECT_DOUBLE_EQ(entry.scale(), c.scale);
    // Both orders must reach the extents of the unsplit pooling: (7 - 3) / 2 + 1 = 3 in y and (200
    // - 100) / 50 + 1 = 3 in x.
    EXPECT_EQ(Extents(*result, "pool"), (std::array<int64_t, 4>{1, 3, 3, 4}));
  }
}

// A failed KORVEX_CHECK is expected to end the process with status 1. EXPECT_EXIT runs the call in
// a child process, so the later cases still execute.
TEST(SplitPoolingSeparableDeathTest, Refusals) {
  auto sum = PoolingGraph({Mode::POOL_MODE_3, 3, 100});
  EXPECT_EXIT(SplitPoolingSeparable(*sum, sum->LayerByName("pool"), 1),
              ::testing::ExitedWithCode(1), "");
  auto wide = PoolingGraph({Mode::MAX, 3, 128});
  // An extent of 128 is one past kMaxSeparablePassExtent. The same window is accepted with y
  // first, where the first extent is 3.
  EXPECT_EXIT(SplitPoolingSeparable(*wide, wide->LayerByName("pool"), 1),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(SplitPoolingSeparable(*wide, wide->LayerByName("pool"), 0),
              ::testing::ExitedWithCode(1), "");
}

TEST(FirstPassPoolingTest, WholeInputAverageOverFloats) {
  auto graph = PoolingGraph({Mode::AVERAGE, 32, 32, 3, model::VALID, 0, 0, 64});
  const Layer& pool = graph->LayerByName("pool");
  // The window has 32 * 32 * 64 = 65536 elements, well over 1024, and 32 divides evenly by 4,
  // giving 8 x 8 tiles on a 4 x 4 grid.
  EXPECT_TRUE(NeedsFirstPassPooling(pool, 4, 4));
  EXPECT_FALSE(NeedsFirstPassPooling(pool, 1, 1));
  EXPECT_FALSE(NeedsFirstPassPooling(pool, 3, 4));  // 32 is no multiple of 3

  auto result = SplitPoolingFirstPass(*graph, pool, 4, 4);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "pool.first_pass", "pool"));
  const model::LayerProto& first =
      result->LayerByName("pool.first_pass").layer_proto();
  EXPECT_EQ(first.kernel_y_dim(), 8);
  EXPECT_EQ(first.y_stride(), 8);
  EXPECT_EQ(first.pooling().window().padding(), model::SAME);
  EXPECT_EQ(first.output_type().data_type(), model::FLOAT32);
  EXPECT_EQ(Extents(*result, "pool.first_pass"),
            (std::array<int64_t, 4>{1, 4, 4, 64}));
  EXPECT_EQ(result->LayerByName("pool").layer_proto().kernel_x_dim(), 4);
}

// A maximum over 32 x 64 floats with factors 8 (x) and 2 (y): a first pass
// of 16 x 8 to a 2 x 8 grid in the output's own type.
TEST(FirstPassPoolingTest, UnequalFactorsOverAWideInput) {
  auto graph = PoolingGraph({Mode::MAX, 32, 64, 3, model::VALID, 0, 0, 4});
  const Layer& pool = graph->LayerByName("pool");
  // The factors are passed x first while WindowOf lists y first. Swapped factors would still
  // divide evenly but would give 4 x 32 tiles instead of 16 x 8.
  ASSERT_TRUE(NeedsFirstPassPooling(pool, 8, 2));
  auto result = SplitPoolingFirstPass(*graph, pool, 8, 2);
  EXPECT_EQ(WindowOf(*result, "pool.first_pass"),
            (std::array<int, 4>{16, 8, 16, 8}));
  EXPECT_EQ(Extents(*result, "pool.first_pass"),
            (std::array<int64_t, 4>{1, 2, 8, 4}));
  EXPECT_EQ(result->LayerByName("pool.first_pass")
                .layer_proto()
                .output_type()
                .data_type(),
            3);
  // The second window equals the grid, so it covers every tile result in one step.
  EXPECT_EQ(WindowOf(*result, "pool"), (std::array<int, 4>{2, 8, 2, 8}));
  EXPECT_EQ(Extents(*result, "pool"), (std::array<int64_t, 4>{1, 1, 1, 4}));
}

TEST(FirstPassPoolingTest, EveryConditionMustHold) {
  // Each row breaks one condition while the others hold, so a failure points to the check named in
  // its text. In the last row fy = 4 equals ky = 4, although 4 * 64 * 64 elements are plenty and
  // both factors divide evenly.
  const struct {
    const char* what;
    Pooling pooling;
    int fx, fy;
  } cases[] = {
      {"window narrower than the input",
       {Mode::AVERAGE, 32, 32, 3, model::VALID, 32, 40, 64},
       4,
       4},
      {"integer input",
       {Mode::AVERAGE, 32, 32, 0, model::VALID, 0, 0, 64, 0, 0, 3},
       4,
       4},
      {"integer output",
       {Mode::AVERAGE, 32, 32, 3, model::VALID, 0, 0, 64, 0, 0, 1},
       4,
       4},
      {"factor as large as the window",
       {Mode::AVERAGE, 4, 64, 3, model::VALID, 0, 0, 64},
       4,
       4},
  };
  for (const auto& c : cases) {
    auto graph = PoolingGraph(c.pooling);
    EXPECT_FALSE(NeedsFirstPassPooling(graph->LayerByName("pool"), c.fx, c.fy))
        << c.what;
  }
}

TEST(FirstPassPoolingTest, NotForPartialWindowsSmallInputsOrIntegers) {
  auto partial =
      PoolingGraph({Mode::AVERAGE, 32, 32, 3, model::VALID, 40, 32, 64});
  EXPECT_FALSE(NeedsFirstPassPooling(partial->LayerByName("pool"), 4, 4));
  // 16 * 16 * 4 is exactly 1024, the largest size still refused; a depth of 5 would be accepted.
  auto small = PoolingGraph({Mode::AVERAGE, 16, 16, 3, model::VALID, 0, 0, 4});
  EXPECT_FALSE(NeedsFirstPassPooling(small->LayerByName("pool"), 4, 4));
  auto integer =
      PoolingGraph({Mode::AVERAGE, 32, 32, 0, model::VALID, 0, 0, 64});
  EXPECT_FALSE(NeedsFirstPassPooling(integer->LayerByName("pool"), 4, 4));
}

TEST(SplitMaxPoolingActivationTest, ActivationMovesIntoARescaling) {
  // Built directly because PoolingGraph has no way to set an activation. The window 3 x 2 with
  // strides 2 and 1 again uses unequal numbers to expose a swap.
  model::LayerProto pool =
      model::MakePoolingLayer("pool", testing::FloatType(3), Mode::MAX,
                              model::RELU, model::VALID, {3, 2, 2, 1}, "in");
  auto graph =
      BuildGraph({Input("in", 1, 5, 4, 8, testing::FloatType(3)), pool});
  auto result = SplitMaxPoolingActivation(*graph, graph->LayerByName("pool"));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "pool.no_activation", "pool"));
  EXPECT_EQ(
      result->LayerByName("pool.no_activation").layer_proto().actv_function(),
      model::NONE);
  EXPECT_EQ(WindowOf(*result, "pool.no_activation"),
            (std::array<int, 4>{3, 2, 2, 1}));
  // The layer found under the old name is now of another kind, and the RELU sits in its clamp
  // instead of in the pooling.
  EXPECT_EQ(result->LayerByName("pool").kind(), layer_kind::kRescaling);
  EXPECT_EQ(result->LayerByName("pool")
                .layer_proto()
                .rescaling()
                .activation_function()
                .clamp()
                .function_name(),
            "RELU");
}

}  // namespace
}  // namespace korvex
