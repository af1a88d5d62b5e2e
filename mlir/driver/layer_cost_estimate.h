#ifndef KORVEX_MLIR_DRIVER_LAYER_COST_ESTIMATE_H_
#define KORVEX_MLIR_DRIVER_LAYER_COST_ESTIMATE_H_

// An analytical estimate of what one layer of the back end costs on the
// chip: bytes in and out, parameter bytes and microseconds. Die allocation
// balances operations by these figures, so they need to rank layers
// sensibly, not to match a measured runtime.

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "mlir/layer/options/layer_cost.pb.h"
#include "model/layers/layer.h"

namespace mlir::veltran_layer {

// The chip's rates and counts, derived once per costed operation.
struct ChipCostParams {
  float clock_mhz = 0;
  // Multiply-accumulates per microsecond at the peak rate, over 1e6.
  float peak_tops = 0;
  float parameter_bandwidth = 0;
  float host_bandwidth = 0;
  int32_t tiles_x = 0;
  int32_t tiles_y = 0;
  int32_t cores = 0;
  int32_t cores_x = 0;
  int32_t cores_y = 0;
  int32_t lanes = 0;
  float lane_ratio = 0;
  int32_t lane_depth = 0;
  int32_t channel_group = 0;
  int32_t parameter_limit = 0;
  int32_t parameter_slack = 0;
  int32_t scalar_width = 0;
  bool split_parameters = false;
  int32_t split_factor = 0;
};

// The configuration's threads per tile must be positive and its wide-memory
// cell width non-zero (fatal checks: the configuration is the program's
// own).
ChipCostParams MakeChipCostParams(const korvex::ChipConfig& config);

// How the operation cost asks the layers to be estimated.
struct LayerCostOptions {
  bool parameter_caching = false;
  // With flag_2: parameters that stay cached cost no reload time.
  bool flag_1 = false;
  bool flag_2 = false;
  // With flag_4: overlapped times take the larger, not the sum.
  bool flag_3 = false;
  // Combine the two times even when the settings do not ask it.
  bool flag_4 = false;
  // Both: convolutions split their channel groups by the split factor.
  bool flag_5 = false;
  bool flag_6 = false;
  // When given, elements 1 and 2 replace the cores' grid (at least three
  // elements).
  std::optional<std::vector<int32_t>> tile_grid;
};

// Fills `cost` (expected empty) with the layer's description and estimate.
// NOT_FOUND "Layer not set." for a layer without a kind; INVALID_ARGUMENT
// "Insufficient number of tiles ..." when the data parallelism leaves a
// dimension without a tile; INVALID_ARGUMENT when the chip's figures give
// a zero integer divisor; OUT_OF_RANGE for a tile grid of fewer than three
// elements. On failure `cost` is incomplete.
absl::Status EstimateLayerCost(const ChipCostParams& chip,
                               const korvex::Layer& layer,
                               const LayerCostSettings& settings,
                               const LayerCostOptions& options,
                               LayerCost& cost);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_LAYER_COST_ESTIMATE_H_
