/*
 * Turns a pooling layer's proto into operation counts, a table of per-position multipliers for
 * average pooling, and the evaluator of its output stage. A border window of an average can cover
 * fewer valid inputs than an inner one, so one divisor cannot serve them all: the table scales
 * each window's sum up to a common multiple L, and the output stage divides by L. Prepare reads
 * the output region and the padding, so shapes must be settled before it runs. It fills table_ and
 * common_multiple_, which PositionTableValue, MultiplierDataType and MakeEvaluator read
 * afterwards.
 */
#include "model/layers/pooling_layer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "absl/base/casts.h"
#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/layers/pooling_output_stage.h"
#include "model/numeric/float16_rounding.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

constexpr float kLossThreshold = 0.01f;

uint64_t LeastCommonMultiple(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  // Dividing before multiplying keeps the intermediate no larger than the result.
  // BuildAveragePoolingTable passes a multiple below 2^31 and a count of at most 65535, so the
  // product stays under 2^47.
  return a / std::gcd(a, b) * b;
}

// Type 3 goes through bfloat16 and any other value through half precision, so the caller must
// filter; CheckMultiplierConversion lets only 3 and 4 get here.
float RoundTrip(int32_t data_type, float value) {
  return data_type == 3
             ? numeric::FloatFromBfloat16Bits(
                   numeric::Bfloat16BitsFromFloat(value))
             : numeric::FloatFromHalfBits(numeric::HalfBitsFromFloat(value));
}

}  // namespace

// Works in two passes, because an entry needs L and L is known only once all windows have been
// counted.
absl::StatusOr<AveragePoolingTable> BuildAveragePoolingTable(
    const PoolingWindowGeometry& g) {
  AveragePoolingTable table;
  const int64_t positions = int64_t{g.output_y} * g.output_x;
  KORVEX_CHECK(positions >= 0);
  std::vector<int32_t> counts(static_cast<size_t>(positions), 0);
  uint64_t multiple = 1;
  for (int32_t r = 0; r < g.output_y; ++r) {
    for (int32_t c = 0; c < g.output_x; ++c) {
      const int64_t y0 = int64_t{g.stride_y} * r - g.pad_y;
      const int64_t x0 = int64_t{g.stride_x} * c - g.pad_x;
      // Clips the window to the valid input at both ends. With kernel 3, stride 1, padding 1 and 3
      // input rows, r = 0 starts at -1 and counts min(2, 3) - 0 = 2 rows, r = 1 counts 3, and r =
      // 2 counts min(4, 3) - 1 = 2.
      const int64_t rows = std::min<int64_t>(y0 + g.kernel_y, g.input_y) -
                           std::max<int64_t>(y0, 0);
      const int64_t columns = std::min<int64_t>(x0 + g.kernel_x, g.input_x) -
                              std::max<int64_t>(x0, 0);
      // Counted in full: a count cut to 16 bits could become a zero divisor.
      const int64_t count = rows * columns;
      // Tests the two extents rather than their product, since two negative extents would multiply
      // to a positive count.
      if (rows <= 0 || columns <= 0) {
        Fatal(absl::StrFormat(
            "Average pooling window at (%d, %d) covers %d valid elements", r, c,
            count));
      }
      if (count > 0xffff) {
        return absl::ResourceExhaustedError(absl::StrFormat(
            "Average pooling window at (%d, %d) covers %d valid elements, "
            "more than a multiplier table counts",
            r, c, count));
      }
      counts[static_cast<size_t>(r) * g.output_x + c] =
          static_cast<int32_t>(count);
      multiple = LeastCommonMultiple(multiple, static_cast<uint64_t>(count));
      // Checked after each step, so the next common multiple cannot overflow 64 bits and the cast
      // to int32_t below is exact.
      if (multiple >= 0x7fffffff) {
        return absl::ResourceExhaustedError(
            "Average pooling common multiple out of range");
      }
    }
  }
  table.common_multiple = static_cast<int32_t>(multiple);
  table.entries.reserve(counts.size());
  for (int32_t count : counts) {
    // The division leaves no remainder, as L is a multiple of every count. With L = 36, a corner
    // window of 4 inputs gets 9 and a full one of 9 gets 4.
    const int32_t entry = table.common_multiple / count;
    if (entry > 0xffff) {
      return absl::ResourceExhaustedError(
          "Average pooling multiplier out of range");
    }
    table.entries.push_back(static_cast<uint16_t>(entry));
  }
  return table;
}

absl::Status CheckMultiplierConversion(int32_t input_data_type,
                                       const std::vector<uint16_t>& entries) {
  if (input_data_type == 2)
    return absl::InvalidArgumentError("Unsupported type.");
  // Only the two 16-bit float types can lose anything here: a 32-bit float holds every 16-bit
  // integer exactly.
  if (input_data_type != 3 && input_data_type != 4) return absl::OkStatus();
  for (uint16_t entry : entries) {
    const float value = static_cast<float>(entry);
    const float converted = RoundTrip(input_data_type, value);
    const float loss = std::fabs(value - converted) / value;
    // Written as a negated "less than" so that a NaN loss is refused too. An entry that rounds to
    // infinity has infinite loss and also fails.
    if (!(loss < kLossThreshold)) {
      return absl::OutOfRangeError(
          "Filter multiplier conversion loss crosses the permitted threshold.");
    }
  }
  return absl::OkStatus();
}

PoolingLayer::PoolingLayer(const model::LayerProto& layer,
                           std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer.pooling()) {
  CheckKindAndInputCount(*this, layer_kind::kPooling, 1);
}

void PoolingLayer::UpdateOutputShape() { UpdateOutputShapeAndPadding(); }

// Charges the whole kernel for each output element, even where a border window covers less: 3 x 3
// x 2 outputs with a 3 x 3 kernel count 162. Modes other than 1 and 2 set neither counter.
void PoolingLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  const int64_t elements = RangeSize(out.batch) * RangeSize(out.y) *
                           RangeSize(out.x) * RangeSize(out.z);
  const int64_t window =
      int64_t{layer_proto().kernel_y_dim()} * layer_proto().kernel_x_dim();
  if (mode() == 2) set_mac_count(elements * window);
  if (mode() == 1) set_other_op_count(elements * window);
}

std::string PoolingLayer::ParametersToString() const {
  const model::WindowProto& window = parameters_.window();
  return absl::StrFormat(
      "mode: %s, %s, kernel_y_dim: %d, kernel_x_dim: %d, y_stride: %d, "
      "x_stride: %d, padding: %s, %s",
      model::EnumName(parameters_.mode(),
                      model::PoolingLayerParameters_PoolingMode_IsValid),
      ShapesToString(), layer_proto().kernel_y_dim(),
      layer_proto().kernel_x_dim(), layer_proto().y_stride(),
      layer_proto().x_stride(),
      model::EnumName(window.padding(), model::PaddingType_IsValid),
      model::PaddingToString(padding()));
}

// Builds the multiplier table for mode 2; the other modes leave table_ empty and common_multiple_
// at 0.
void PoolingLayer::Prepare() {
  if (mode() != 2) return;
  if (!table_.empty()) Fatal("Average pooling table built twice");
  PoolingWindowGeometry geometry;
  geometry.kernel_y = layer_proto().kernel_y_dim();
  geometry.kernel_x = layer_proto().kernel_x_dim();
  geometry.stride_y = layer_proto().y_stride();
  geometry.stride_x = layer_proto().x_stride();
  geometry.pad_y = padding().kernel_before_y;
  geometry.pad_x = padding().kernel_before_x;
  const model::Region& input = InputShape(0);
  // The input is measured without its padding, as padded rows and columns must not enter the mean,
  // while the output keeps its full size because the table has an entry for each position.
  geometry.input_y = static_cast<int32_t>(RangeValidSize(input.y));
  geometry.input_x = static_cast<int32_t>(RangeValidSize(input.x));
  geometry.output_y = static_cast<int32_t>(RangeSize(output_region().y));
  geometry.output_x = static_cast<int32_t>(RangeSize(output_region().x));
  absl::StatusOr<AveragePoolingTable> table =
      BuildAveragePoolingTable(geometry);
  if (!table.ok()) {
    // Left without a table: the hardware fitter splits such a window into
    // passes the table can count, or refuses the layer.
    table_status_ = table.status();
    return;
  }
  table_ = std::move(table->entries);
  common_multiple_ = table->common_multiple;
  // Reached only when the table was built. Unlike a table that cannot be built, a failed
  // conversion is fatal, which includes an input of type 2.
  const absl::Status conversion =
      CheckMultiplierConversion(InputDataType(*this), table_);
  if (!conversion.ok()) Fatal(std::string(conversion.message()));
}

// The index is row-major over the output width: with 3 columns, (1, 1) is entry 4. Without a table
// every position is out of range and fatal.
uint32_t PoolingLayer::PositionTableValue(int32_t row, int32_t column) const {
  const int64_t index = int64_t{row} * RangeSize(output_region().x) + column;
  if (index < 0 || index >= static_cast<int64_t>(table_.size())) {
    Fatal("Average pooling table position out of range");
  }
  const uint16_t entry = table_[static_cast<size_t>(index)];
  const int32_t type = InputDataType(*this);
  switch (type) {
    case 0:
    case 1:
      return entry;
    case 3:
      return numeric::Bfloat16BitsFromFloat(static_cast<float>(entry));
    case 4:
      return numeric::HalfBitsFromFloat(static_cast<float>(entry));
    case 5: {
      // Hands over the bits of the float, not its numeric value: 6 becomes 0x40c00000.
      return absl::bit_cast<uint32_t>(static_cast<float>(entry));
    }
    default:
      Fatal("Average pooling table has no form for this input type");
  }
}

// A float input keeps its own type. For the others the result is 0 when every entry is 1, meaning
// all windows cover the same number of inputs, or when there is no table; a single larger entry
// makes it 1.
int32_t PoolingLayer::MultiplierDataType() const {
  const int32_t type = InputDataType(*this);
  if (type >= 3 && type <= 5) return type;
  for (uint16_t entry : table_) {
    if (entry != 1) return 1;
  }
  return 0;
}

LayerEvaluator PoolingLayer::MakeEvaluator() const {
  PoolingOutputStageInputs in;
  in.mode = mode();
  in.common_multiple = common_multiple_;
  in.activation = layer_proto().actv_function();
  in.activation_function = HasSplineActivation();
  in.function_mode = FunctionCaseTableValue(in.activation);
  in.float_source = SourceTypeIn3To5(*this);
  in.input_data_type = InputDataType(*this);
  in.output_data_type = OutputDataType(*this);
  in.input_records = StageRecords(input_quantization());
  in.output_record = StageRecord(output_quantization());
  // Captures the layer itself. The output stage calls this while it builds the evaluator, and only
  // for max and sum without an activation function.
  in.output_range = [this] { return OutputRange(); };
  in.spline = ActivationSplineReader(in.activation);
  return MakePoolingOutputStage(in);
}

}  // namespace korvex
