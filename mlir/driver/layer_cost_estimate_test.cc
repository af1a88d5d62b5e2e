#include "mlir/driver/layer_cost_estimate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config_loader.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/graph/layer_graph.h"
#include "model/graph/parameter_store.h"
#include "model/layers/generic_layer.h"
#include "model/testing/model_maker.h"

namespace mlir::veltran_layer {
namespace {

using korvex::Layer;
using korvex::LayerGraph;
using korvex::testing::ModelMaker;
namespace model = korvex::model;

// First-generation figures: 500 MHz; 4 x 4 tiles of one core; 64 cells of
// 4 multiply-accumulates, so a peak of 4.096; parameters over a 64-bit path
// at 3.90625 bytes per ns-unit and host uploads at 125; 4 lanes, a lane
// ratio of 2; a parameter limit of 8192 and a slack of 524288.
TEST(ChipCostParamsTest, FirstGenerationFigures) {
  const ChipCostParams chip = MakeChipCostParams(korvex::LoadChipConfig(0));
  EXPECT_FLOAT_EQ(chip.clock_mhz, 500);
  EXPECT_FLOAT_EQ(chip.peak_tops, 4.096f);
  EXPECT_FLOAT_EQ(chip.parameter_bandwidth, 3.90625f);
  EXPECT_FLOAT_EQ(chip.host_bandwidth, 125);
  EXPECT_EQ(chip.tiles_x, 4);
  EXPECT_EQ(chip.tiles_y, 4);
  EXPECT_EQ(chip.cores, 1);
  EXPECT_EQ(chip.cores_x, 1);
  EXPECT_EQ(chip.cores_y, 1);
  EXPECT_EQ(chip.lanes, 4);
  EXPECT_FLOAT_EQ(chip.lane_ratio, 2);
  EXPECT_EQ(chip.lane_depth, 4);
  EXPECT_EQ(chip.channel_group, 64);
  EXPECT_EQ(chip.parameter_limit, 8192);
  EXPECT_EQ(chip.parameter_slack, 524288);
  EXPECT_EQ(chip.scalar_width, 32);
  EXPECT_FALSE(chip.split_parameters);
  EXPECT_EQ(chip.split_factor, 4);
}

TEST(ChipCostParamsTest, CoresSplitIntoTheGridNearestTheSquare) {
  korvex::ChipConfig config = korvex::LoadChipConfig(0);
  config.mutable_tile_config()->set_threads_per_tile(6);
  const ChipCostParams chip = MakeChipCostParams(config);
  EXPECT_EQ(chip.cores_x, 2);
  EXPECT_EQ(chip.cores_y, 3);
  EXPECT_FLOAT_EQ(chip.peak_tops, 6 * 4.096f);
}

model::TensorTypeProto Bytes() {
  return model::MakeQuantizedTensorType(0, 128, 256, 0.05);
}

model::TensorTransformProto IdentityTransform() {
  model::TensorTransformProto transform;
  transform.mutable_identity();
  return transform;
}

// One graph of 8-bit layers of every estimated kind.
std::unique_ptr<LayerGraph> EveryKind() {
  ModelMaker m;
  m.Input("in", 8, 8, 16)
      .Input("in8", 8, 8, 8)
      .Input("in4", 8, 8, 4)
      .Input("b", 8, 8, 16)
      .Input("vec", 1, 1, 64)
      .Input("vec8", 1, 1, 8)
      .Input("flat", 1, 1, 1960)
      .Conv("conv", "in", 64, 3, 3)
      .Conv("conv80", "in", 80, 3, 3)
      .Conv("conv8", "in8", 64, 3, 3)
      .Conv("pointwise", "in4", 64, 1, 1)
      .Depthwise("dw", "in", 3)
      .AveragePool("pool", "in", 2, 2)
      .FullyConnected("fc", "vec", 100)
      .FullyConnected("fc128", "vec", 128)
      .AddLayers("add", "in", "b")
      .AddLayers("add_vec8", "vec8", "vec8")
      .Add(model::MakeRescalingLayerForActivationKind(
          "rescale", std::vector<float>(16, 0.5f), Bytes(), model::NONE, "in"))
      .Add(model::MakeRescalingLayerForActivationKind("unscaled", {}, Bytes(),
                                                      model::NONE, "in"))
      .Add(model::MakeClassifierLayer("softmax", Bytes(), model::SOFTMAX, "vec",
                                      1.0f))
      .Add(model::MakeClassifierLayer("tile_softmax", Bytes(),
                                      model::SOFTMAX_ON_TILE, "vec", 1.0f))
      .Add(model::MakeSliceLayer("slice", model::DimensionMode(1), 0, 8, "in"))
      .Reshape("reshape", "flat", 49, 40, 1)
      .Reshape("same_reshape", "in", 8, 8, 16)
      .Add(model::MakeIdentityLayer("identity", "in"))
      .Add(model::MakeTensorMovementLayer("move", {IdentityTransform()}, "in"))
      .Add(model::MakeTensorMovementLayer(
          "two_moves", {IdentityTransform(), IdentityTransform()}, "in"))
      .Output("out", "conv", 1, 8, 8, 64);
  return m.Build();
}

class LayerCostEstimateTest : public ::testing::Test {
 protected:
  const Layer& L(const std::string& name) {
    const Layer* layer = graph_->FindLayer(name);
    EXPECT_NE(layer, nullptr) << name;
    return *layer;
  }

  LayerCost Estimate(const std::string& name) {
    LayerCost cost;
    const absl::Status status =
        EstimateLayerCost(chip_, L(name), settings_, options_, cost);
    EXPECT_TRUE(status.ok()) << name << ": " << status;
    return cost;
  }

  absl::Status EstimateStatus(const std::string& name) {
    LayerCost cost;
    return EstimateLayerCost(chip_, L(name), settings_, options_, cost);
  }

  std::unique_ptr<LayerGraph> graph_ = EveryKind();
  ChipCostParams chip_ = MakeChipCostParams(korvex::LoadChipConfig(0));
  LayerCostSettings settings_;
  LayerCostOptions options_;
};

struct KindCase {
  std::string layer;
  float runtime;
  float time_a;  // Parameter time.
  float time_b;  // Compute time.
  float work;
  int bound;
  std::optional<bool> overlapped;
  // The scalar-core and movement estimates write a utilization of 0.
  bool no_utilization = false;
};

// Worked by hand on the first-generation figures; the comments give the
// deciding steps.
TEST_F(LayerCostEstimateTest, EachKindFollowsItsFormula) {
  const KindCase cases[] = {
      // 64 channels fill one group: rest 0, only the full-group term.
      // compute 589824 macs * 2 / 4.096e6 = 0.288; params 9216 / 3.90625
      // / 1000 = 2.359296; x = 9216 is no fit: max + min / 1.
      {"conv", 2.647296f, 2.359296f, 0.288f, 0.288f, 4, true},
      // 80 = 64 + rest 16: the part term adds 0.072 / (16 / 64); params
      // over 80 / 128; min / 2 groups.
      {"conv80", 5.006592f, 4.718592f, 0.576f, 0.36f, 4, true},
      // x = 4608 fits (2x >= 8192 > x): the times add; full = 18 / 32.
      {"conv8", 1.435648f, 1.179648f, 0.256f, 0.144f, 4, false},
      // k = 1 fills 1/32 of a group: bound 3.
      {"pointwise", 0.321536f, 0.065536f, 0.256f, 0.008f, 3, true},
      // lf = 4 / 256; params 144 bytes over 4 / 64 of a group.
      {"dw", 0.589824f, 0.589824f, 0.288f, 0.0045f, 4, true},
      // No parameters; kf = 2 fills the window, lf < 1: bound 2.
      {"pool", 0.032f, 0.0f, 0.032f, 0.0005f, 2, true},
      // b = 64 / 4 / 32 = 0.5; h = 100 / 128.
      {"fc", 2.097152f, 2.097152f, 0.008f, 0.003125f, 4, true},
      // D = 4 / 256 * 0.5; B = 1; no parameter time; overlapped unwritten.
      {"add", 0.064f, 0.0f, 0.064f, 0.0005f, 2, std::nullopt},
      // 8 elements of unit spatial size on 16 tiles: one per tile (a = 1),
      // so the tiles are half filled (sf = 0.5) and the lanes a quarter (cf
      // = 1 / 4): 0.0005 / 0.125.
      {"add_vec8", 0.004f, 0.0f, 0.004f, 3.90625e-6f, 2, std::nullopt},
      // 1024 elements / 16 tiles / 500; params 64 bytes of scales.
      {"rescale", 0.128f, 0.016384f, 0.128f, 0.001f, 3, true},
      {"unscaled", 0.128f, 0.0f, 0.128f, 0.001f, 3, std::nullopt},
      // (1 * 64 * 8 div 32 + 64 * 64) / 500 on the scalar core.
      {"softmax", 8.224f, 0.0f, 8.224f, 8.224f, 6, std::nullopt, true},
      // A reordering reshape passes its bytes twice: 2 * ceil(1960 / 16)
      // / (1960 / 2080) / 500.
      {"reshape", 0.52212244f, 0.0f, 0.52212244f, 0.52212244f, 2, std::nullopt,
       true},
      // Same region: once, 64 bytes per tile / 500.
      {"same_reshape", 0.128f, 0.0f, 0.128f, 0.128f, 2, std::nullopt, true},
      {"identity", 0.128f, 0.0f, 0.128f, 0.128f, 2, std::nullopt, true},
      {"move", 0.128f, 0.0f, 0.128f, 0.128f, 2, std::nullopt, true},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.layer);
    const LayerCost cost = Estimate(c.layer);
    const RuntimeBreakdown& breakdown = cost.breakdown();
    EXPECT_FLOAT_EQ(cost.runtime_us(), c.runtime);
    EXPECT_FLOAT_EQ(breakdown.time_a_us(), c.time_a);
    EXPECT_FLOAT_EQ(breakdown.time_b_us(), c.time_b);
    EXPECT_FLOAT_EQ(breakdown.work(), c.work);
    EXPECT_EQ(breakdown.bound(), c.bound);
    EXPECT_EQ(breakdown.has_overlapped(), c.overlapped.has_value());
    if (c.overlapped.has_value()) {
      EXPECT_EQ(breakdown.overlapped(), *c.overlapped);
    }
    if (c.no_utilization) {
      EXPECT_EQ(cost.utilization(), 0);
    } else {
      EXPECT_FLOAT_EQ(cost.utilization(), c.work / c.runtime);
    }
  }
}

TEST_F(LayerCostEstimateTest, InputsAndOutputsCostTheirTransferOnly) {
  // 1024 bytes over min(4 lanes * 500 / 1000, 3.90625) / 1000.
  const LayerCost input = Estimate("in");
  EXPECT_FLOAT_EQ(input.runtime_us(), 0.512f);
  EXPECT_FALSE(input.has_breakdown());
  EXPECT_FALSE(input.has_utilization());
  EXPECT_FLOAT_EQ(Estimate("out").runtime_us(), 2.048f);

  settings_.set_data_parallelism_inner(2);
  settings_.set_data_parallelism_outer(2);
  EXPECT_FLOAT_EQ(Estimate("in").runtime_us(), 4 * 0.512f);
}

TEST_F(LayerCostEstimateTest, KindsWithoutAnEstimateKeepTheirByteCounts) {
  for (const std::string name : {"slice", "tile_softmax", "two_moves"}) {
    SCOPED_TRACE(name);
    const LayerCost cost = Estimate(name);
    EXPECT_TRUE(cost.has_runtime_us());
    EXPECT_EQ(cost.runtime_us(), 0);
    ASSERT_TRUE(cost.breakdown().has_bound());
    EXPECT_EQ(cost.breakdown().bound(), 0);
    EXPECT_FALSE(cost.has_utilization());
  }
  const LayerCost slice = Estimate("slice");
  EXPECT_EQ(slice.input_size_bytes(), 1024);
  EXPECT_EQ(slice.output_size_bytes(), 512);
  EXPECT_EQ(slice.layer_type(), "SLICE");
}

TEST_F(LayerCostEstimateTest, TheDescriptionCopiesTheLayerAndItsSizes) {
  const LayerCost conv = Estimate("conv");
  EXPECT_EQ(conv.layer().name(), "conv");
  EXPECT_TRUE(conv.layer().has_convolution());
  EXPECT_EQ(conv.layer_type(), "CONVOLUTION");
  EXPECT_EQ(conv.num_macs(), 589824);
  ASSERT_EQ(conv.geometry().input_dims_size(), 1);
  const LayerDims& in = conv.geometry().input_dims(0);
  EXPECT_EQ(in.depth(), 16);
  EXPECT_EQ(in.height(), 8);
  EXPECT_EQ(in.width(), 8);
  EXPECT_EQ(in.batch(), 1);
  EXPECT_EQ(conv.geometry().output_dims().depth(), 64);
  const KernelDims& kernel = conv.geometry().kernel();
  EXPECT_EQ(kernel.kernel_height(), 3);
  EXPECT_EQ(kernel.kernel_width(), 3);
  EXPECT_EQ(kernel.input_depth(), 16);
  EXPECT_EQ(kernel.output_depth(), 64);
  EXPECT_EQ(conv.parameter_size_bytes(), 9216);
  EXPECT_EQ(conv.input_size_bytes(), 1024);
  EXPECT_EQ(conv.output_size_bytes(), 4096);

  // Two inputs, counted each.
  const LayerCost add = Estimate("add");
  EXPECT_EQ(add.geometry().input_dims_size(), 2);
  EXPECT_EQ(add.input_size_bytes(), 2048);
  EXPECT_FALSE(add.geometry().has_kernel());

  // Depthwise: one input channel per kernel whatever the input depth.
  EXPECT_EQ(Estimate("dw").geometry().kernel().input_depth(), 1);
  EXPECT_EQ(Estimate("dw").parameter_size_bytes(), 144);
  // Rescaling: 4 bytes per scale, one scale per listed channel.
  EXPECT_EQ(Estimate("rescale").geometry().kernel().output_depth(), 16);
  EXPECT_EQ(Estimate("rescale").parameter_size_bytes(), 64);
  // No scales: a kernel product of 0 stores no kernel and no parameters.
  EXPECT_FALSE(Estimate("unscaled").geometry().has_kernel());
  EXPECT_EQ(Estimate("unscaled").parameter_size_bytes(), 0);
  // Pooling keeps its window without depths.
  const auto pool = Estimate("pool");
  const KernelDims& window = pool.geometry().kernel();
  EXPECT_EQ(window.kernel_height(), 2);
  EXPECT_EQ(window.kernel_width(), 2);
  EXPECT_FALSE(window.has_input_depth());
  EXPECT_EQ(Estimate("pool").parameter_size_bytes(), 0);
}

TEST_F(LayerCostEstimateTest, FullyConnectedScalesBothTimesByTheFilledGroup) {
  // 100 outputs fill 100 / 128 of two 64-channel groups: both times grow
  // by 128 / 100, to exactly those of 128 outputs.
  const LayerCost fc = Estimate("fc");
  const float h = 100.0f / 128;
  EXPECT_FLOAT_EQ(fc.breakdown().time_a_us(), 6400 / 3.90625f / 1000 / h);
  EXPECT_FLOAT_EQ(fc.breakdown().time_b_us(), 6400 * 2 / 4.096e6f / 0.5f / h);
  const LayerCost full = Estimate("fc128");
  EXPECT_FLOAT_EQ(full.breakdown().time_a_us(), fc.breakdown().time_a_us());
  EXPECT_FLOAT_EQ(full.breakdown().time_b_us(), fc.breakdown().time_b_us());
  EXPECT_FLOAT_EQ(full.breakdown().work(), 128 * 64 * 2 / 4.096e6f);
}

TEST_F(LayerCostEstimateTest, DataParallelismScalesComputeAndNeedsTiles) {
  // Two copies side by side: each gets 2 x 4 tiles, compute doubles.
  settings_.set_data_parallelism_inner(2);
  const LayerCost conv = Estimate("conv");
  EXPECT_FLOAT_EQ(conv.breakdown().time_b_us(), 0.576f);
  EXPECT_FLOAT_EQ(conv.breakdown().work(), 0.576f);
  EXPECT_FLOAT_EQ(conv.runtime_us(), 2.359296f + 0.576f);

  settings_.set_data_parallelism_inner(8);
  for (const std::string name : {"reshape", "conv", "dw", "add", "rescale"}) {
    const absl::Status status = EstimateStatus(name);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << name;
    EXPECT_EQ(status.message(),
              "Insufficient number of tiles 4-4 for the data parallelism 8-1.")
        << name;
  }
  // No parallelism at all divides by nothing: the same message.
  settings_.set_data_parallelism_inner(1);
  settings_.set_data_parallelism_outer(0);
  EXPECT_EQ(EstimateStatus("reshape").message(),
            "Insufficient number of tiles 4-4 for the data parallelism 1-0.");
  EXPECT_EQ(EstimateStatus("pool").message(),
            "Insufficient number of tiles 4-4 for the data parallelism 1-0.");
}

TEST_F(LayerCostEstimateTest, OverlapSettingsCombineTheTwoTimes) {
  settings_.set_overlapped_runtime(true);
  LayerCost conv8 = Estimate("conv8");
  EXPECT_FLOAT_EQ(conv8.runtime_us(), 1.179648f);
  EXPECT_TRUE(conv8.breakdown().overlapped());
  EXPECT_FLOAT_EQ(conv8.utilization(), 0.144f / 1.179648f);

  settings_.set_overlapped_runtime(false);
  options_.flag_4 = true;
  LayerCost conv80 = Estimate("conv80");
  EXPECT_FLOAT_EQ(conv80.runtime_us(), 4.718592f + 0.576f);
  EXPECT_FALSE(conv80.breakdown().overlapped());
  options_.flag_3 = true;
  conv80 = Estimate("conv80");
  EXPECT_FLOAT_EQ(conv80.runtime_us(), 4.718592f);
  EXPECT_TRUE(conv80.breakdown().overlapped());
  // Inputs have no breakdown to combine.
  EXPECT_FLOAT_EQ(Estimate("in").runtime_us(), 0.512f);
}

TEST_F(LayerCostEstimateTest, CachedParametersLeaveTheRuntime) {
  options_.parameter_caching = true;
  // Overlapped and parameter-bound: the compute time, or the host reload
  // of 6400 / 125 / 1000 when it is longer.
  LayerCost fc = Estimate("fc");
  EXPECT_TRUE(fc.parameter_caching());
  EXPECT_FLOAT_EQ(fc.runtime_us(), 0.0512f);
  EXPECT_FLOAT_EQ(fc.utilization(), 0.003125f / 0.0512f);
  // Not overlapped: what is left without the parameter time.
  EXPECT_FLOAT_EQ(Estimate("conv8").runtime_us(), 0.256f);
  // No parameters, nothing changes.
  EXPECT_FLOAT_EQ(Estimate("pool").runtime_us(), 0.032f);

  // Parameters that stay cached need no reload: runtime - a + b.
  options_.flag_1 = true;
  options_.flag_2 = true;
  EXPECT_FLOAT_EQ(Estimate("fc").runtime_us(), 0.008f);
  const LayerCost conv = Estimate("conv");
  EXPECT_FLOAT_EQ(conv.runtime_us(), 2.647296f - 2.359296f + 0.288f);
  EXPECT_FLOAT_EQ(conv.utilization(), 0.5f);

  options_.parameter_caching = false;
  EXPECT_FALSE(Estimate("fc").parameter_caching());
  EXPECT_TRUE(Estimate("fc").has_parameter_caching());
}

TEST_F(LayerCostEstimateTest, TileGridReplacesTheCoresGrid) {
  // A 16-wide copy grid over an 8-wide output fills half its tiles.
  options_.tile_grid = std::vector<int32_t>{0, 4, 1};
  EXPECT_FLOAT_EQ(Estimate("conv").breakdown().time_b_us(), 2 * 0.288f);
  options_.tile_grid = std::vector<int32_t>{0, 4};
  EXPECT_EQ(EstimateStatus("conv").code(), absl::StatusCode::kOutOfRange);
}

TEST_F(LayerCostEstimateTest, FailuresAreStatuses) {
  // A chip without channel groups divides by zero: a status, no crash.
  korvex::ChipConfig config = korvex::LoadChipConfig(0);
  config.mutable_tile_config()->set_cells_per_tile(0);
  chip_ = MakeChipCostParams(config);
  const absl::Status zero = EstimateStatus("conv");
  EXPECT_EQ(zero.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(zero.message(),
            "The chip configuration gives the cost estimate of layer \"conv\" "
            "a zero divisor.");

  const model::LayerProto unset;
  const korvex::GenericLayer layer(unset,
                                   std::make_shared<korvex::ParameterStore>());
  LayerCost cost;
  const absl::Status status =
      EstimateLayerCost(chip_, layer, settings_, options_, cost);
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(status.message(), "Layer not set.");
}

}  // namespace
}  // namespace mlir::veltran_layer
