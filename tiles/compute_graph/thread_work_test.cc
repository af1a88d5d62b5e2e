#include "tiles/compute_graph/thread_work.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/layers/image_interpolation_layer.h"
#include "model/shapes/tensor_layout.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"
#include "tiles/compute_graph/input_windows.h"
#include "tiles/compute_graph/testing/generic_net.h"
#include "tiles/compute_graph/testing/spread_state.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using korvex::testing::AddQuantization;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;
using model::Interval;
using model::MemoryBuffer;
using testing::Box;
using testing::ChipWithThreads;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using testing::Placed;
using testing::Sliced;

constexpr Interval kEmpty = model::kEmptyInterval;

// "Y[a:b]" of the slices of every record's input 0 (or output), in order.
std::vector<std::string> Slices(const std::vector<TileInputRegion>& records,
                                bool output, int dimension) {
  std::vector<std::string> text;
  for (const TileInputRegion& record : records) {
    const MemoryBuffer* buffer = &record.buffer;
    if (!output) {
      if (record.buffers.empty()) {
        text.push_back("none");
        continue;
      }
      buffer = &record.buffers[0];
    }
    const Interval interval =
        model::BoxInterval(buffer->slice().box, dimension);
    text.push_back(model::IntervalToString(interval));
  }
  return text;
}

// A buffer allocated and sliced as `box`.
MemoryBuffer Whole(const model::TensorLayout& box) {
  return Sliced(Placed(box), box);
}

model::LayerProto Window(const std::string& name, LayerType kind,
                         int32_t kernel, int32_t stride) {
  model::LayerProto layer = MakeLayer(name, kind, {"in"});
  layer.set_kernel_y_dim(kernel);
  layer.set_kernel_x_dim(1);
  layer.set_y_stride(stride);
  layer.set_x_stride(1);
  return layer;
}

class ThreadWorkTest : public ::testing::Test {
 protected:
  ThreadWorkTest() {
    net_.Add(MakeInputLayer("in"));
    net_.Add(Window("conv", k::kConvolution, 3, 1));
    net_.Add(Window("strided", k::kConvolution, 3, 2));
    net_.Add(Window("pooling", k::kPooling, 2, 2));
  }

  std::vector<TileInputRegion> Work(const std::string& layer,
                                    const TileInfo& tile, int32_t threads,
                                    int32_t z_in_tiling = 1) {
    chip_ = ChipWithThreads(threads);
    std::optional<std::vector<TileInputRegion>> work =
        ComputeThreadWork(ConfigRef(&chip_), net_[layer], tile, z_in_tiling);
    EXPECT_TRUE(work.has_value());
    return work.value_or(std::vector<TileInputRegion>());
  }

  ChipConfig chip_;
  testing::GenericNet net_;
};

TEST_F(ThreadWorkTest, ConvolutionThreadsReadTheWindowUnderTheirRows) {
  // Five output rows of a 3-row kernel over seven input rows: two equal,
  // overlapping parts, each at the origin of its own block.
  TileInfo tile;
  tile.input_buffers = {Whole(Box({0, 7}, {0, 0}, {0, 6}))};
  tile.output_buffer = Whole(Box({0, 7}, {0, 0}, {0, 4}));
  const std::vector<TileInputRegion> records = Work("conv", tile, 2);
  EXPECT_THAT(Slices(records, true, 2), ElementsAre("[0:2]", "[2:4]"));
  EXPECT_THAT(Slices(records, false, 2), ElementsAre("[0:4]", "[2:6]"));
  for (const TileInputRegion& record : records) {
    EXPECT_EQ(model::RangeHullInterval(record.region.y), (Interval{0, 2}));
    EXPECT_EQ(model::RangeHullInterval(record.region.z), (Interval{0, 7}));
  }
  // One thread takes the whole tile.
  EXPECT_THAT(Slices(Work("conv", tile, 1), false, 2), ElementsAre("[0:6]"));
}

TEST_F(ThreadWorkTest, WindowsFromTheTilesOwnSlice) {
  chip_ = ChipWithThreads(3);
  const ConfigRef config(&chip_);
  // The tile's output starts at row 1, its input at row 10 (of 10..20).
  const MemoryBuffer input = Whole(Box({0, 3}, {0, 0}, {10, 20}));
  const MemoryBuffer output = Whole(Box({0, 3}, {0, 0}, {1, 6}));
  MemoryBuffer from_row_3 = output;
  from_row_3.SetRange(2, {3, 4});
  MemoryBuffer last_rows = output;
  last_rows.SetRange(2, {5, 6});
  model::TensorLayout nothing = output.slice();
  nothing.box.y = kEmpty;
  nothing.box.tail[2] = 5;
  MemoryBuffer idle = output;
  idle.mutable_slice() = nothing;
  model::TensorLayout tailed = input.slice();
  tailed.box.tail[2] = 7;
  MemoryBuffer input_with_tail = input;
  input_with_tail.SetSlice(tailed);
  const std::vector<TileInputRegion> records =
      WindowThreadWork(config, {from_row_3, last_rows, idle}, net_["strided"],
                       input_with_tail, output);
  // Stride 2: output row 3 is 2 rows past the first, input row 10 + 4;
  // the last window would reach row 22 and stops at the slice's end.
  EXPECT_THAT(Slices(records, false, 2),
              ElementsAre("[14:18]", "[18:20]", "[0:-1]"));
  // A thread without output reads nothing; the slice's extras stay.
  const model::TensorBox& none = records[2].buffers[0].slice().box;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.z, kEmpty);
  EXPECT_EQ(none.tail[2], 7);
  EXPECT_EQ(model::RangeHullInterval(records[1].region.y), (Interval{0, 1}));

  // Columns step by the x stride (1), not the y stride (2).
  const MemoryBuffer wide_input = Whole(Box({0, 3}, {4, 9}, {10, 20}));
  const MemoryBuffer wide_output = Whole(Box({0, 3}, {0, 5}, {1, 6}));
  MemoryBuffer columns_2_3 = wide_output;
  columns_2_3.SetRange(1, {2, 3});
  const std::vector<TileInputRegion> by_columns =
      WindowThreadWork(config, {columns_2_3, columns_2_3, columns_2_3},
                       net_["strided"], wide_input, wide_output);
  EXPECT_THAT(Slices(by_columns, false, 1),
              ElementsAre("[6:7]", "[6:7]", "[6:7]"));
}

TEST_F(ThreadWorkTest, ZInTilingSplitsRowsOfTheLargestTile) {
  // Five rows and four columns, three rows short of the largest tile:
  // tiling 3 cuts the eight rows among 4 threads and leaves x whole; the
  // last thread's rows lie beyond the tile and it has no output.
  TileInfo tile;
  tile.input_buffers = {Whole(Box({0, 7}, {0, 5}, {0, 6}))};
  model::TensorLayout out = Box({0, 7}, {0, 3}, {0, 4});
  tile.output_buffer = Placed(out);
  out.box.tail[2] = 3;
  tile.output_buffer.SetSlice(out);
  const std::vector<TileInputRegion> records = Work("conv", tile, 4, 3);
  EXPECT_THAT(Slices(records, true, 2),
              ElementsAre("[0:1]", "[2:3]", "[4:4]", "[0:-1]"));
  EXPECT_THAT(Slices(records, true, 1),
              ElementsAre("[0:3]", "[0:3]", "[0:3]", "[0:-1]"));
  EXPECT_THAT(Slices(records, false, 2),
              ElementsAre("[0:3]", "[2:5]", "[4:6]", "[0:-1]"));
  for (const TileInputRegion& record : records) {
    EXPECT_EQ(model::RangeHullInterval(record.region.y), (Interval{0, 1}));
    EXPECT_EQ(model::RangeHullInterval(record.region.x), (Interval{0, 3}));
  }
}

TEST_F(ThreadWorkTest, IdleTilesAndTheDefaultRule) {
  chip_ = ChipWithThreads(4);
  LayerTileInfo info;
  info.rows = {std::vector<TileInfo>(2)};
  for (TileInfo& tile : info.rows[0]) {
    tile.input_buffers = {Whole(Box({0, 3}, {0, 3}, {0, 3}))};
    tile.output_buffer = Whole(Box({0, 3}, {0, 1}, {0, 1}));
  }
  info.rows[0][1].output_buffer.SetSlice(Box(kEmpty));
  // Pooling threads share no tile on the first generation.
  ComputeTileInputRegions(ConfigRef(&chip_), net_["pooling"], 1, info);
  const std::vector<TileInputRegion>& busy = *info.rows[0][0].input_regions;
  EXPECT_THAT(Slices(busy, false, 2),
              ElementsAre("[0:3]", "none", "none", "none"));
  EXPECT_THAT(Slices(busy, true, 2),
              ElementsAre("[0:1]", "[0:-1]", "[0:-1]", "[0:-1]"));
  // The first thread's region is its output at the origin.
  EXPECT_EQ(model::RangeHullInterval(busy[0].region.y), (Interval{0, 1}));
  EXPECT_EQ(model::RangeHullInterval(busy[0].region.z), (Interval{0, 3}));
  // An idle tile keeps its buffers in the first record; the others name
  // the layer's one input with a default buffer.
  const std::vector<TileInputRegion>& idle = *info.rows[0][1].input_regions;
  EXPECT_THAT(Slices(idle, false, 2),
              ElementsAre("[0:3]", "[0:-1]", "[0:-1]", "[0:-1]"));
  EXPECT_TRUE(idle[0].buffer.slice().box.empty());
  EXPECT_FALSE(model::RegionIsValid(idle[0].region));
}

TEST_F(ThreadWorkTest, RecordsPerKind) {
  net_.Add(MakeLayer("fc", k::kFullyConnected, {"in"}));
  model::LayerProto wide = MakeLayer("fc32", k::kFullyConnected, {"in"});
  wide.mutable_output_type()->set_data_type(model::SFIXED_INT32);
  net_.Add(wide);
  TileInfo fc;
  fc.input_buffers = {Whole(Box({0, 63}))};
  fc.output_buffer = Whole(Box({0, 63}));
  // Parameter rows of 16 output channels.
  fc.wide_buffers[WideMemoryBufferKind::kParameter] = {
      testing::Parameters(64, 16, 64, 64, 4, 16, 4)};
  // Blocks of 16 channels: one chunk a thread, none reading an input;
  // 32-bit outputs go to one thread.
  std::vector<TileInputRegion> records = Work("fc", fc, 4);
  EXPECT_THAT(Slices(records, true, 0),
              ElementsAre("[0:15]", "[16:31]", "[32:47]", "[48:63]"));
  EXPECT_THAT(Slices(records, false, 0),
              ElementsAre("none", "none", "none", "none"));
  EXPECT_THAT(Slices(Work("fc32", fc, 4), true, 0),
              ElementsAre("[0:63]", "[0:-1]", "[0:-1]", "[0:-1]"));
  // A parameter layout with a hole gives no block: fatal.
  fc.wide_buffers[WideMemoryBufferKind::kParameter][0].layout.memory.buffer =
      kEmpty;
  EXPECT_EXIT(Work("fc", fc, 4), ExitedWithCode(1), "");

  // Matrix multiplies cut z when x is narrow: 8 channels in word-aligned
  // parts of 4 make two records.
  net_.Add(MakeLayer("in2", k::kInput, {}));
  net_.Add(MakeLayer("matmul", k::kMatrixMultiply, {"in", "in2"}));
  TileInfo matmul;
  matmul.input_buffers = {Whole(Box({0, 15}, {0, 59})),
                          Whole(Box({0, 7}, {0, 15}))};
  matmul.output_buffer = Whole(Box({0, 7}, {0, 59}));
  records = Work("matmul", matmul, 4);
  EXPECT_THAT(Slices(records, true, 0), ElementsAre("[0:3]", "[4:7]"));
  EXPECT_THAT(Slices(records, false, 1), ElementsAre("[0:59]", "[0:59]"));
  EXPECT_EQ(model::BoxInterval(records[1].buffers[1].slice().box, 0),
            (Interval{4, 7}));

  // Ranking: three counter parts, each with its part of the input.
  net_.Add(MakeLayer("ranking", k::kRanking, {"in"}));
  TileInfo ranking;
  ranking.input_buffers = {Whole(Box({0, 9}))};
  ranking.output_buffer = Whole(Box({0, 0}));
  ranking.narrow_buffers.emplace(
      NarrowMemoryBufferKind::kRankingLocalCounterValues, Whole(Box({0, 2})));
  records = Work("ranking", ranking, 4);
  EXPECT_THAT(Slices(records, true, 0), ElementsAre("[0:0]", "[1:1]", "[2:2]"));
  EXPECT_THAT(Slices(records, false, 0),
              ElementsAre("[0:2]", "[3:5]", "[6:7]"));
  for (const TileInputRegion& record : records) {
    EXPECT_EQ(record.region, net_["ranking"].output_region());
  }
  // More counter parts than input parts: the input runs out first.
  ranking.input_buffers = {Whole(Box({0, 1}))};
  EXPECT_THAT(Slices(Work("ranking", ranking, 4), false, 0),
              ElementsAre("[0:0]", "[1:1]"));
}

TEST_F(ThreadWorkTest, ElementWiseAndReductionRules) {
  net_.Add(MakeInputLayer("pixel"));
  model::LayerProto spread = MakeLayer("spread", k::kBroadcast, {"pixel"});
  spread.mutable_broadcast()->add_dimensions(model::DIMENSION_Y);
  spread.mutable_broadcast()->add_dimensions(model::DIMENSION_X);
  net_.Add(spread);
  net_.Add(MakeInputLayer("half", 1, 1, 1, 5));
  for (const auto& [name, op, first] :
       {std::tuple{"add", model::VectorLayerParameters::ADD, "in"},
        std::tuple{"mul_float", model::VectorLayerParameters::MULTIPLY, "half"},
        std::tuple{"add_spread", model::VectorLayerParameters::ADD,
                   "spread"}}) {
    model::LayerProto layer = MakeLayer(name, k::kVector, {first, "in"});
    layer.mutable_vector()->set_op(op);
    net_.Add(layer);
  }
  TileInfo tile;
  tile.input_buffers = {Whole(Box({0, 3}, {0, 1}, {0, 7})),
                        Whole(Box({0, 3}, {0, 1}, {0, 7}))};
  tile.output_buffer = Whole(Box({0, 3}, {0, 1}, {0, 7}));
  // Adds split by prime factors, x (2 columns) first, then rows; both
  // operands follow the output.
  std::vector<TileInputRegion> records = Work("add", tile, 4);
  EXPECT_THAT(Slices(records, true, 1),
              ElementsAre("[0:0]", "[1:1]", "[0:0]", "[1:1]"));
  EXPECT_THAT(Slices(records, true, 2),
              ElementsAre("[0:3]", "[0:3]", "[4:7]", "[4:7]"));
  EXPECT_EQ(model::BoxInterval(records[3].buffers[1].slice().box, 2),
            (Interval{4, 7}));
  EXPECT_EQ(model::BoxInterval(records[3].buffers[0].slice().box, 1),
            (Interval{1, 1}));
  // 32-bit floating-point products stay on the first thread.
  EXPECT_THAT(Slices(Work("mul_float", tile, 4), false, 2),
              ElementsAre("[0:7]", "none", "none", "none"));
  // The operand spread from one pixel keeps its own rows and columns.
  tile.input_buffers[0] = Whole(Box({0, 3}));
  records = Work("add_spread", tile, 4);
  EXPECT_THAT(Slices(records, false, 2),
              ElementsAre("[0:0]", "[0:0]", "[0:0]", "[0:0]"));
  EXPECT_THAT(Slices(records, false, 1),
              ElementsAre("[0:0]", "[0:0]", "[0:0]", "[0:0]"));
  EXPECT_EQ(model::BoxInterval(records[3].buffers[1].slice().box, 2),
            (Interval{4, 7}));
  // Spread from a row of two columns: the columns follow the output, the
  // single row stays.
  net_.Add(MakeInputLayer("row"), model::DenseRegion(1, 1, 2, 4));
  model::LayerProto down = MakeLayer("down", k::kBroadcast, {"row"});
  down.mutable_broadcast()->add_dimensions(model::DIMENSION_Y);
  net_.Add(down);
  model::LayerProto add_down =
      MakeLayer("add_down", k::kVector, {"down", "in"});
  add_down.mutable_vector()->set_op(model::VectorLayerParameters::ADD);
  net_.Add(add_down);
  tile.input_buffers[0] = Whole(Box({0, 3}, {0, 1}));
  records = Work("add_down", tile, 4);
  EXPECT_THAT(Slices(records, false, 1),
              ElementsAre("[0:0]", "[1:1]", "[0:0]", "[1:1]"));
  EXPECT_THAT(Slices(records, false, 2),
              ElementsAre("[0:0]", "[0:0]", "[0:0]", "[0:0]"));

  // A reduction reads the tile's whole depth in every thread.
  net_.Add(MakeLayer("reduction", k::kReduction, {"in"}));
  tile.input_buffers = {Whole(Box({0, 15}, {0, 1}, {0, 7}))};
  tile.output_buffer = Whole(Box({0, 0}, {0, 1}, {0, 7}));
  records = Work("reduction", tile, 2);
  EXPECT_THAT(Slices(records, false, 0), ElementsAre("[0:15]", "[0:15]"));
  EXPECT_THAT(Slices(records, false, 2), ElementsAre("[0:3]", "[4:7]"));

  // A pixel duplicated along batch keeps its whole depth while the other
  // operand follows the output's channels.
  model::LayerProto batches = MakeLayer("batches", k::kBroadcast, {"pixel"});
  batches.mutable_broadcast()->add_dimensions(model::DIMENSION_BATCH);
  net_.Add(batches);
  model::LayerProto add_batches =
      MakeLayer("add_batches", k::kVector, {"batches", "in"});
  add_batches.mutable_vector()->set_op(model::VectorLayerParameters::ADD);
  net_.Add(add_batches);
  tile.input_buffers = {Whole(Box({0, 7})), Whole(Box({0, 7}))};
  tile.output_buffer = Whole(Box({0, 7}));
  records = Work("add_batches", tile, 2);
  EXPECT_THAT(Slices(records, true, 0), ElementsAre("[0:3]", "[4:7]"));
  EXPECT_THAT(Slices(records, false, 0), ElementsAre("[0:7]", "[0:7]"));
  EXPECT_EQ(model::BoxInterval(records[1].buffers[1].slice().box, 0),
            (Interval{4, 7}));
}

// A rescaling cuts one pixel's channels among the threads, unless it reads
// per-channel parameters: then z stays whole.
TEST(RescalingThreadWorkTest, PerChannelParametersKeepZWhole) {
  korvex::testing::LayerNet net;
  model::LayerProto in = MakeInputLayer("in", 1, 1, 8);
  AddQuantization(in.mutable_output_type(), 0.5, 0);
  net.Add(in);
  model::LayerProto plain = MakeLayer("rescale", k::kRescaling, {"in"});
  plain.mutable_rescaling()->mutable_activation_function()->mutable_none();
  AddQuantization(plain.mutable_output_type(), 0.25, 3);
  net.Add(plain);
  model::LayerProto per_channel = plain;
  per_channel.set_name("rescale_per_channel");
  for (int c = 0; c < 8; ++c) {
    per_channel.mutable_rescaling()->add_output_activation_per_z_out_scales(
        0.5f / (c + 1));
  }
  net.Add(per_channel);
  net.Link();
  net.SetShapeOfAll(1, 1, 1, 8);
  for (Layer* layer : net.layers()) layer->EnsureEvaluator();
  TileInfo tile;
  tile.input_buffers = {Whole(Box({0, 7}))};
  tile.output_buffer = Whole(Box({0, 7}));
  const ChipConfig chip = ChipWithThreads(2);
  for (const auto& [name, first, second] :
       {std::tuple{"rescale", "[0:3]", "[4:7]"},
        std::tuple{"rescale_per_channel", "[0:7]", "[0:-1]"}}) {
    std::optional<std::vector<TileInputRegion>> work =
        ComputeThreadWork(ConfigRef(&chip), net[name], tile, 1);
    ASSERT_TRUE(work.has_value());
    EXPECT_THAT(Slices(*work, true, 0), ElementsAre(first, second)) << name;
  }
}

// The hand-built layers spread over the 4x4 array, as the compute graphs
// see them: the records of tile [1][2] (rows 4..7, columns 8..11).
TEST(ShapedLayerThreadWorkTest, RecordsOfOneTile) {
  struct Case {
    const char* layer;
    int threads;
    // Per record: the output's slice and input 0's, in one dimension.
    int dimension;
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases = {
      // One thread takes the tile whole; fully connected threads read no
      // input buffer.
      {"conv", 1, 2, {"[4:7]"}, {"[4:9]"}},
      {"fc", 1, 0, {"[64:95]"}, {"none"}},
      // Windowed layers cut rows, each reading its rows and the two below.
      {"conv",
       4,
       2,
       {"[4:4]", "[5:5]", "[6:6]", "[7:7]"},
       {"[4:6]", "[5:7]", "[6:8]", "[7:9]"}},
      {"depthwise",
       4,
       2,
       {"[4:4]", "[5:5]", "[6:6]", "[7:7]"},
       {"[4:6]", "[5:7]", "[6:8]", "[7:9]"}},
      // Blocks of 16 output channels make two chunks.
      {"fc",
       4,
       0,
       {"[64:79]", "[80:95]", "[0:-1]", "[0:-1]"},
       {"none", "none", "none", "none"}},
      // Pooling stays whole on the first thread.
      {"pooling",
       4,
       2,
       {"[2:3]", "[0:-1]", "[0:-1]", "[0:-1]"},
       {"[4:7]", "none", "none", "none"}},
      // 16 channels of one byte in word-aligned quarters.
      {"add",
       4,
       0,
       {"[0:3]", "[4:7]", "[8:11]", "[12:15]"},
       {"[0:3]", "[4:7]", "[8:11]", "[12:15]"}},
  };
  for (const Case& c : cases) {
    const ChipConfig chip = ChipWithThreads(c.threads);
    testing::SpreadState spread(testing::BuildShapedLayers().graph, chip);
    const Layer& layer = spread.graph->LayerByName(c.layer);
    LayerTileInfo info = testing::SpreadTileInfo(spread, layer);
    ComputeTileInputRegions(ConfigRef(&chip), layer, 1, info);
    const int row = layer.kind() == k::kFullyConnected ? 0 : 1;
    const std::vector<TileInputRegion>& records =
        *info.rows[row][2].input_regions;
    EXPECT_THAT(Slices(records, true, c.dimension), ElementsAreArray(c.outputs))
        << c.layer << " " << c.threads;
    EXPECT_THAT(Slices(records, false, c.dimension), ElementsAreArray(c.inputs))
        << c.layer << " " << c.threads;
  }
}

TEST(BuffersForRegionsTest, PartsRelativeToTheSliceAndClipped) {
  MemoryBuffer buffer = Placed(Box({0, 7}, {0, 9}, {0, 9}));
  buffer.SetSlice(Box({0, 7}, {2, 5}, {4, 9}));
  const model::Region inside =
      model::RegionFromIntervals({0, 0}, {1, 2}, {0, 1}, {0, 7});
  const model::Region past =
      model::RegionFromIntervals({0, 0}, {4, 9}, {2, 5}, {0, 7});
  const std::vector<MemoryBuffer> parts =
      BuffersForRegions(buffer, {inside, model::Region(), past});
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].slice().box.y, (Interval{5, 6}));
  EXPECT_EQ(parts[0].slice().box.x, (Interval{2, 3}));
  EXPECT_TRUE(parts[1].slice().box.empty());
  EXPECT_EQ(parts[2].slice().box.y, (Interval{8, 9}));
  EXPECT_EQ(parts[2].slice().box.x, (Interval{4, 5}));
}

TEST(InterpolationThreadWorkTest, SourcesUnderEachThread) {
  // 4x4 upsampled to 8x8: output row i samples source row i / 2.
  testing::GenericNet net;
  net.Add(MakeInputLayer("in"), model::DenseRegion(1, 4, 4, 4));
  model::LayerProto proto = MakeLayer("resize", k::kImageInterpolation, {"in"});
  proto.mutable_image_interpolation()->set_mode(
      model::ImageInterpolationLayerParameters::BILINEAR);
  auto layer = std::make_unique<ImageInterpolationLayer>(proto, net.store());
  layer->set_output_region(model::DenseRegion(1, 8, 8, 4));
  Layer& resize = net.Add(std::move(layer));
  TileInfo tile;
  // The planner keeps a row and a column past the source for the last
  // samples' neighbours.
  tile.input_buffers = {
      Sliced(Placed(Box({0, 3}, {0, 4}, {0, 4})), Box({0, 3}, {0, 3}, {0, 3}))};
  tile.output_buffer = Whole(Box({0, 3}, {0, 7}, {0, 7}));
  ChipConfig chip = ChipWithThreads(2);
  std::vector<TileInputRegion> records =
      *ComputeThreadWork(ConfigRef(&chip), resize, tile, 1);
  // Rows 0..3 end between source rows 1 and 2; rows 4..7 between 3 and 4.
  EXPECT_THAT(Slices(records, false, 2), ElementsAre("[0:2]", "[2:4]"));
  EXPECT_THAT(Slices(records, false, 1), ElementsAre("[0:4]", "[0:4]"));
  EXPECT_THAT(Slices(records, true, 2), ElementsAre("[0:3]", "[4:7]"));
  chip.mutable_fixed_point()->set_fraction_bits(8);
  EXPECT_EXIT(ComputeThreadWork(ConfigRef(&chip), resize, tile, 1),
              ExitedWithCode(1), "");
}

TEST(InterpolationThreadWorkTest, WindowsEndAtTheInputSliceEdge) {
  // A tile whose input buffer ends at the source's last row and column: the
  // last samples' neighbours past the edge are not read.
  testing::GenericNet net;
  net.Add(MakeInputLayer("in"), model::DenseRegion(2, 3, 3, 4));
  model::LayerProto proto = MakeLayer("resize", k::kImageInterpolation, {"in"});
  proto.mutable_image_interpolation()->set_mode(
      model::ImageInterpolationLayerParameters::BILINEAR);
  auto layer = std::make_unique<ImageInterpolationLayer>(proto, net.store());
  layer->set_output_region(model::DenseRegion(2, 6, 6, 4));
  Layer& resize = net.Add(std::move(layer));
  TileInfo tile;
  tile.input_buffers = {Whole(Box({0, 3}, {0, 2}, {0, 2}, {0, 1}))};
  tile.output_buffer = Whole(Box({0, 3}, {0, 5}, {0, 5}, {0, 1}));
  const ChipConfig chip = ChipWithThreads(2);
  std::vector<TileInputRegion> records =
      *ComputeThreadWork(ConfigRef(&chip), resize, tile, 1);
  EXPECT_THAT(Slices(records, false, 2), ElementsAre("[0:2]", "[0:2]"));
  EXPECT_THAT(Slices(records, false, 1), ElementsAre("[0:2]", "[0:2]"));
}

}  // namespace
}  // namespace korvex::tiles
