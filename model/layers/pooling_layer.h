#ifndef KORVEX_MODEL_LAYERS_POOLING_LAYER_H_
#define KORVEX_MODEL_LAYERS_POOLING_LAYER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "model/layers/layer.h"
#include "model/shapes/window_padding.h"

namespace korvex {

// Where the windows of an average pooling fall.
struct PoolingWindowGeometry {
  int32_t kernel_y = 1, kernel_x = 1;
  int32_t stride_y = 1, stride_x = 1;
  // Kernel padding before the first row and column.
  int32_t pad_y = 0, pad_x = 0;
  // Valid (non-padding) input extents.
  int32_t input_y = 0, input_x = 0;
  // Output extents.
  int32_t output_y = 0, output_x = 0;
};

// One multiplier per output position, row-major, and the common multiple
// L: each window's sum times its entry, divided by L, is its mean.
struct AveragePoolingTable {
  std::vector<uint16_t> entries;
  int32_t common_multiple = 1;
};

// Entries L / count with L the least common multiple of all window counts.
// A window over no valid input is fatal; a count that does not fit 16 bits,
// an L of 2^31 - 1 or more or an entry above 65535 is a resource-exhausted
// status: the table cannot hold such a window.
absl::StatusOr<AveragePoolingTable> BuildAveragePoolingTable(
    const PoolingWindowGeometry& geometry);

// Whether the entries survive conversion to the input's float type with a
// relative loss below 1%. A 32-bit integer input is unsupported.
absl::Status CheckMultiplierConversion(int32_t input_data_type,
                                       const std::vector<uint16_t>& entries);

// POOLING: a window slid over y and x; the mode says what it makes of a
// window's elements (1 max, 2 average, 3 sum, 4 argmax, 5).
class PoolingLayer : public Layer {
 public:
  PoolingLayer(const model::LayerProto& layer,
               std::shared_ptr<ParameterStore> store);

  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;
  LayerEvaluator MakeEvaluator() const override;
  void Prepare() override;

  int32_t mode() const { return parameters_.mode(); }
  int32_t common_multiple() const { return common_multiple_; }
  const std::vector<uint16_t>& position_table() const { return table_; }
  // Why an average pooling has no table (its windows are too large for
  // one); OK when it has one or needs none.
  const absl::Status& table_status() const { return table_status_; }

  // The table entry at an output position in the form of the input's data
  // type (an integer, or the bits of a 16- or 32-bit float).
  uint32_t PositionTableValue(int32_t row, int32_t column) const;
  // The data type the entries are stored in for code generation.
  int32_t MultiplierDataType() const;

 private:
  model::PoolingLayerParameters parameters_;
  std::vector<uint16_t> table_;
  int32_t common_multiple_ = 0;
  absl::Status table_status_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_POOLING_LAYER_H_
