/*
 * Estimates how long one layer takes on a chip, in microseconds, along with its sizes and
 * utilization. MakeChipCostParams turns the chip configuration into rates and widths;
 * EstimateLayerCost fills the cost with shapes and byte counts, then has KindEstimate apply the
 * formula of the layer's kind. Most formulas divide an ideal time by fill factors for hardware
 * left idle and record loading time, computing time and work in the breakdown. CombineTimes and
 * then ApplyParameterCaching may rewrite the runtime from that breakdown, so they come last and in
 * this order.
 */
#include "mlir/driver/layer_cost_estimate.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/numeric/wrapping_arithmetic.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace mlir::veltran_layer {
namespace {

namespace k = korvex::layer_kind;
using korvex::Layer;
using korvex::model::Region;
using korvex::model::WrappingAdd;
using korvex::model::WrappingMul;
using korvex::model::WrappingSub;

// The estimate's integers are 32-bit (64-bit for operation and byte
// counts) and wrap; its fractions are 32-bit floats.
float F(int64_t value) { return static_cast<float>(value); }

// Wraps in 32 bits before any conversion to float: 65536 x 65536 is 0 here, although a float could
// hold the product.
int32_t Mul(int32_t a, int32_t b) { return WrappingMul(a, b); }
int32_t Mul(int32_t a, int32_t b, int32_t c) { return Mul(Mul(a, b), c); }
int32_t Mul(int32_t a, int32_t b, int32_t c, int32_t d) {
  return Mul(Mul(a, b, c), d);
}
// Arguments of 32 bits are widened before the multiplication, so nested calls keep the whole
// product in 64 bits.
int64_t Mul64(int64_t a, int64_t b) { return WrappingMul(a, b); }

// Integer divisions of the estimate. A zero divisor can only come from the
// chip's figures (the data parallelism is checked before it divides), so it
// is remembered and reported once the kind's formula is done.
class IntegerDivisions {
 public:
  int32_t Div(int32_t a, int32_t b) {
    return Checked(korvex::model::WrappingDivide(a, b));
  }
  int32_t CeilDiv(int32_t a, int32_t b) {
    return Checked(korvex::model::WrappingCeilDivide(a, b));
  }
  int64_t CeilDiv64(int64_t a, int64_t b) {
    return Checked(korvex::model::WrappingCeilDivide(a, b));
  }
  int32_t FloorDiv(int32_t a, int32_t b) {
    return Checked(korvex::model::WrappingFloorDivide(a, b));
  }
  int32_t RoundUp(int32_t a, int32_t b) {
    return Checked(korvex::model::WrappingRoundUp(a, b));
  }
  int64_t Div64(int64_t a, int64_t b) {
    return Checked(korvex::model::WrappingDivide(a, b));
  }

  // Meant to be asked after a formula's last division: one zero divisor anywhere before it turns
  // the whole estimate into an error.
  absl::Status status(const Layer& layer) const {
    if (!met_zero_divisor_) return absl::OkStatus();
    return absl::InvalidArgumentError(absl::StrFormat(
        "The chip configuration gives the cost estimate of layer \"%s\" a "
        "zero divisor.",
        layer.name()));
  }

 private:
  // An empty value means a zero divisor. Returning 0 lets the formula run to its end, and the flag
  // is never cleared, so status() still reports the failure.
  template <typename T>
  T Checked(std::optional<T> value) {
    if (value.has_value()) return *value;
    met_zero_divisor_ = true;
    return 0;
  }

  bool met_zero_divisor_ = false;
};

int32_t Size(const korvex::model::IndexRange& range) {
  return static_cast<int32_t>(korvex::model::RangeSize(range));
}

LayerDims DimsOf(const Region& region) {
  LayerDims dims;
  dims.set_depth(Size(region.z));
  dims.set_height(Size(region.y));
  dims.set_width(Size(region.x));
  dims.set_batch(Size(region.batch));
  return dims;
}

int64_t ElementCount(const LayerDims& dims) {
  return Mul64(Mul64(Mul64(dims.depth(), dims.height()), dims.width()),
               dims.batch());
}

// 2, 4, 2, 2, 4 bytes for the data types 1 to 5, 1 for any other.
int32_t ElementBytes(int32_t data_type) {
  return korvex::TypedArrayElementSize(data_type);
}

bool IsKernelKind(korvex::LayerType kind) {
  switch (kind) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
    case k::kFullyConnected:
    case k::kTransposedConvolution:
    case k::kSfc:
    case k::kConvolution3d:
    case k::kRescaling:
      return true;
    default:
      return false;
  }
}

// CONSTANT keeps parameters but has no kernel: its product stays 0.
void AddKernel(const Layer& layer, const std::vector<Region>& inputs,
               LayerGeometry& geometry) {
  const korvex::LayerType kind = layer.kind();
  const korvex::model::LayerProto& proto = layer.layer_proto();
  // Pooling records its window whatever the size and leaves both depths unset, so the parameter
  // bytes computed from this kernel come to 0.
  if (kind == k::kPooling) {
    KernelDims* kernel = geometry.mutable_kernel();
    kernel->set_kernel_height(proto.kernel_y_dim());
    kernel->set_kernel_width(proto.kernel_x_dim());
    return;
  }
  if (!IsKernelKind(kind)) return;
  KernelDims kernel;
  kernel.set_kernel_height(proto.kernel_y_dim());
  kernel.set_kernel_width(proto.kernel_x_dim());
  kernel.set_output_depth(geometry.output_dims().depth());
  if (kind == k::kDepthwiseConvolution) {
    kernel.set_input_depth(1);
  } else if (kind == k::kRescaling) {
    kernel.set_input_depth(1);
    // The number of scales, not the output's depth, sizes the parameters of this kind.
    kernel.set_output_depth(
        proto.rescaling().output_activation_per_z_out_scales_size());
  } else {
    // No input gives depth 0, which makes the product 0 and drops the kernel.
    kernel.set_input_depth(inputs.empty() ? 0 : Size(inputs.front().z));
  }
  const int64_t product =
      Mul64(Mul64(Mul64(kernel.kernel_height(), kernel.kernel_width()),
                  kernel.input_depth()),
            kernel.output_depth());
  // Without a positive product no kernel is recorded, and later reads see the default zeros. A 3 x
  // 3 depthwise kernel for 32 channels gives 3 x 3 x 1 x 32 = 288 and is kept.
  if (product > 0) *geometry.mutable_kernel() = kernel;
}

// What the kinds' formulas read, gathered once.
struct LayerQuantities {
  int32_t out_b = 0;
  int32_t out_y = 0;
  int32_t out_x = 0;
  int32_t out_z = 0;
  int64_t macs = 0;
  int64_t other_ops = 0;
  // Copied from the geometry's kernel, as are the next three; all are 0 when none was recorded.
  int32_t kernel_height = 0;
  int32_t kernel_width = 0;
  int32_t input_depth = 0;
  int32_t output_depth = 0;
  int64_t param_bytes = 0;
  int64_t output_bytes = 0;
  // Bytes of one output element.
  int32_t own_element_bytes = 0;
  int32_t inner = 0;
  int32_t outer = 0;
  int32_t dp = 0;
};

absl::Status TileMessage(int32_t x, int32_t y, int32_t inner, int32_t outer) {
  return absl::InvalidArgumentError(absl::StrFormat(
      "Insufficient number of tiles %d-%d for the data parallelism %d-%d.", x,
      y, inner, outer));
}

// Tiles per data-parallel copy in x and y: the tile message when a copy
// would get none, or when the parallelism is 0.
absl::StatusOr<std::pair<int32_t, int32_t>> TilesPerCopy(int32_t x, int32_t y,
                                                         int32_t inner,
                                                         int32_t outer) {
  // The inner parallelism divides x and the outer one y: 16 x 8 tiles at 4-2 give 4 x 4 per copy,
  // while 4 tiles at an inner 8 give 0 and the error.
  const std::optional<int32_t> per_x = korvex::model::WrappingDivide(x, inner);
  const std::optional<int32_t> per_y = korvex::model::WrappingDivide(y, outer);
  if (!per_x.has_value() || !per_y.has_value() || *per_x == 0 || *per_y == 0) {
    return TileMessage(x, y, inner, outer);
  }
  return std::make_pair(*per_x, *per_y);
}

// Applies one kind's formula and writes the result into the cost. It keeps references, so its
// arguments must outlive it, and the zero-divisor flag stays set, so each layer needs an object of
// its own.
class KindEstimate {
 public:
  KindEstimate(const ChipCostParams& chip, const Layer& layer,
               const LayerQuantities& q, const LayerCostOptions& options,
               int32_t cores_x, int32_t cores_y, LayerCost& cost)
      : chip_(chip),
        layer_(layer),
        q_(q),
        options_(options),
        cores_x_(cores_x),
        cores_y_(cores_y),
        cost_(cost) {}

  absl::Status Run() {
    // Transposed, SFC and 3D convolutions can have a kernel and parameter bytes but no formula, so
    // they end with a runtime of 0, as does a classifier whose op is not 1.
    switch (layer_.kind()) {
      case k::kConvolution:
        return Convolution();
      case k::kDepthwiseConvolution:
      case k::kPooling:
        return DepthwiseOrPooling();
      case k::kFullyConnected:
        return FullyConnected();
      case k::kVector:
        return Vector();
      case k::kRescaling:
        return Rescaling();
      case k::kClassifier:
        if (layer_.layer_proto().classifier().op() == 1) return Classifier();
        return NoEstimate();
      case k::kInput:
      case k::kInputShard:
      case k::kOutput:
      case k::kOutputShard:
        return InputOrOutput();
      case k::kReshape:
      case k::kIdentity:
        return Movement();
      case k::kTensorMovement:
        if (TakesMovementEstimate()) return Movement();
        return NoEstimate();
      default:
        return NoEstimate();
    }
  }

 private:
  float Peak() const { return chip_.peak_tops; }
  float Dp() const { return F(q_.dp); }

  // The tile grid each data-parallel copy gets, in x and y.
  absl::StatusOr<std::pair<int32_t, int32_t>> CopyGrid() const {
    // Cores widen the grid: 8 tiles across, 2 cores and an inner parallelism of 4 give 16 / 4 = 4
    // columns per copy.
    return TilesPerCopy(Mul(chip_.tiles_x, cores_x_),
                        Mul(chip_.tiles_y, cores_y_), q_.inner, q_.outer);
  }

  RuntimeBreakdown& Breakdown() { return *cost_.mutable_breakdown(); }

  // Reads the work from the breakdown, so SetTimes must come first. A runtime of 0 leaves the
  // utilization untouched.
  void SetRuntime(float runtime) {
    cost_.set_runtime_us(runtime);
    if (runtime > 0) cost_.set_utilization(cost_.breakdown().work() / runtime);
  }

  // Both times are set even when one is 0, because CombineTimes passes over a cost that lacks
  // either.
  void SetTimes(float params, float compute, float work) {
    Breakdown().set_time_a_us(params);
    Breakdown().set_time_b_us(compute);
    Breakdown().set_work(work);
  }

  static RuntimeBreakdown::Bound BoundOf(int value) {
    return static_cast<RuntimeBreakdown::Bound>(value);
  }

  absl::Status Convolution() {
    // Splitting takes both flags; otherwise the factor is 1.
    const bool split = options_.flag_5 && options_.flag_6;
    const int32_t d = split ? chip_.split_factor : 1;
    const int32_t e = ints_.Div(chip_.channel_group, d);
    const int32_t g = LayerInputElementBytes0();
    const int32_t c = q_.out_z;
    // Output channels are counted in groups of e: with e = 64, 100 channels have m = 64 in full
    // groups, a rest of 36 and 2 groups in all.
    const int32_t m = Mul(e, ints_.FloorDiv(c, e));
    const int32_t rest = WrappingSub(c, m);
    const int32_t groups = ints_.CeilDiv(c, e);

    const float k =
        F(Mul(g, q_.kernel_width, q_.kernel_height, q_.input_depth)) /
        F(Mul(chip_.lane_depth, d));
    // A small kernel lowers these factors below 1. With k = 4, d = 1, e = 64 and a lane ratio of
    // 8, full groups reach 4 / 8 = 0.5, while a rest of 36 channels reaches 4 / 4.5, about 0.89.
    const float full = std::min(1.0f, k / (F(Mul(e, d)) / chip_.lane_ratio));
    const float part =
        rest > 0 ? std::min(1.0f, k / (F(Mul(d, rest)) / chip_.lane_ratio))
                 : 0.0f;

    KORVEX_ASSIGN_OR_RETURN(const auto grid, CopyGrid());
    const auto [sx, sy] = grid;
    // Rounds the output area up to whole tiles in each direction: 10 x 8 on a 4 x 4 grid counts as
    // 4 x 3 x 4 x 2 = 96, so the compute time is divided by 80 / 96 below.
    const int32_t padded =
        Mul(sx, ints_.CeilDiv(q_.out_x, sx), sy, ints_.CeilDiv(q_.out_y, sy));

    float compute = 0;
    // Operations over tera-operations per second, divided by 1e6, are microseconds. The peak is
    // the whole chip's while a copy gets a share of the tiles, hence the factor Dp().
    if (m >= 1) {
      compute += F(g) * (F(Mul64(q_.macs, m)) / F(c)) * 2 / Peak() / 1e6f /
                 full * Dp();
    }
    // An unfilled group costs the time of a full one, so its share is also divided by rest / e,
    // such as 36 / 64. A rest of 0 must stay out, because part is then 0 too.
    if (rest > 0) {
      compute += F(g) * (F(Mul64(q_.macs, rest)) / F(c)) * 2 / Peak() / 1e6f /
                 part / (F(rest) / F(e)) * Dp();
    }
    compute = compute / (F(Mul(q_.out_x, q_.out_y)) / F(padded));

    // Channel fill slows loading as well: 100 channels in two groups of 64 give 100 / 128. Bytes
    // over roughly gigabytes per second are nanoseconds, and the 1000 makes them microseconds.
    const float params = F(q_.param_bytes) / chip_.parameter_bandwidth /
                         (F(c) / F(Mul(e, groups))) / 1000;
    const float x = F(q_.param_bytes) / F(c) * F(e);
    const float limit = F(chip_.parameter_limit);
    // With x the bytes of one channel group, this holds when one group is below the limit but two
    // reach it: for a limit of 1000, 600 qualifies, 300 and 1200 do not. Loading and computing are
    // then added up.
    const bool fits = (2 * x >= limit) && (x < limit);
    int32_t v = groups;
    if (x > F(WrappingAdd(chip_.parameter_limit, chip_.parameter_slack))) {
      // Once a group exceeds limit plus slack, the steps are counted over the input depth instead
      // of the output channels.
      v = ints_.CeilDiv(q_.input_depth, e);
    }
    // When overlapped, the longer time counts in full plus one step of the shorter: 10 us of
    // loading, 4 us of computing and v = 4 give 11, against 14 when added.
    const float runtime =
        fits ? params + compute
             : std::max(params, compute) + std::min(params, compute) / F(v);
    // The same operations without fill factors, so that work over runtime shows the loss to idle
    // hardware and loading.
    const float work = F(Mul64(g, q_.macs)) * 2 / Peak() / 1e6f * Dp();

    int bound = 1;
    // Longer loading outranks the compute-side reasons. If there is a full group, its factor
    // decides; part matters when all channels fit into one unfilled group.
    if (params > compute) {
      bound = 4;
    } else if (m >= 1) {
      bound = full < 1 ? 3 : 1;
    } else if (part < 1) {
      bound = 3;
    } else if (e > Mul(rest, ints_.Div(chip_.lanes, g))) {
      bound = 2;
    }
    SetTimes(params, compute, work);
    // ApplyParameterCaching reads this flag to know how the loading time entered the runtime.
    Breakdown().set_overlapped(!fits);
    Breakdown().set_bound(BoundOf(bound));
    SetRuntime(runtime);
    return ints_.status(layer_);
  }

  absl::Status DepthwiseOrPooling() {
    const int32_t g = LayerInputElementBytes0();
    // Elements that fit across the lanes: 64 lanes and 2-byte elements give 32.
    const int32_t f = ints_.Div(chip_.lanes, g);
    const korvex::model::LayerProto& proto = layer_.layer_proto();
    const int32_t area = Mul(proto.kernel_y_dim(), proto.kernel_x_dim());
    // Window area against f / lane_ratio: with f = 32 and a ratio of 8, a 1 x 1 window gives 0.25,
    // and 3 x 3 gives 2.25, which is capped at 1 where it divides.
    const float kf = F(area) / (F(f) / chip_.lane_ratio);
    const float lf =
        F(chip_.lanes) / F(Mul(chip_.lane_depth, chip_.channel_group));

    KORVEX_ASSIGN_OR_RETURN(const auto grid, CopyGrid());
    const auto [sx, sy] = grid;
    const float sf =
        F(Mul(q_.out_x, q_.out_y)) / F(Mul(sx, sy, ints_.CeilDiv(q_.out_x, sx),
                                           ints_.CeilDiv(q_.out_y, sy)));
    // Channel fill: 48 channels in steps of 32 occupy 64, a factor of 0.75.
    const float zf = F(q_.out_z) / F(Mul(f, ints_.CeilDiv(q_.out_z, f)));

    const int64_t ops = Mul64(WrappingAdd(q_.other_ops, q_.macs), g);
    const float compute = F(ops) * 2 / Peak() / 1e6f / std::min(1.0f, lf) /
                          std::min(1.0f, kf) / sf / zf * Dp();
    const float params = F(q_.param_bytes) / chip_.parameter_bandwidth /
                         (F(f) / F(chip_.channel_group)) / 1000;
    // Parameter bytes of two channel steps. Above the limit the two times are added; otherwise the
    // longer one counts alone, without the extra step of the convolution formula.
    const float x = F(q_.param_bytes) / F(q_.out_z) * F(f) * 2;
    const float limit = F(chip_.parameter_limit);
    const float runtime =
        limit < x ? params + compute : std::max(params, compute);
    const float work = F(ops) * 2 / Peak() / 1e6f * Dp();

    int bound = 1;
    if (compute < params) {
      bound = 4;
    } else if (kf < 1) {
      bound = 3;
    } else if (lf < 1) {
      bound = 2;
    }
    SetTimes(params, compute, work);
    Breakdown().set_overlapped(!(x > limit));
    Breakdown().set_bound(BoundOf(bound));
    SetRuntime(runtime);
    return ints_.status(layer_);
  }

  absl::Status FullyConnected() {
    // This formula asks for no copy grid, so it gives no tile error; the parallelism still scales
    // the compute time.
    const int32_t d = LayerInputElementBytes0();
    const int32_t f = ints_.Div(chip_.lanes, d);
    const int32_t n = q_.output_depth;
    const float a =
        F(Mul(n, chip_.lanes)) / F(Mul(chip_.lane_depth, chip_.channel_group));
    const float b = F(Mul(q_.input_depth, d)) / F(chip_.lane_depth) /
                    (F(chip_.channel_group) / chip_.lane_ratio);
    // Channel fill, applied to loading and computing alike: 100 outputs in groups of 64 give 100 /
    // 128.
    const float h =
        std::min(1.0f, F(n) / F(ints_.RoundUp(n, chip_.channel_group)));

    const float params =
        F(q_.param_bytes) / chip_.parameter_bandwidth / 1000 / h;
    const float compute = F(Mul64(q_.macs, Mul(2, d))) / Peak() / 1e6f /
                          std::min(1.0f, a) / std::min(1.0f, b) / h * Dp();
    // Depends on the chip and the element size, not on this layer's parameters: a lane depth of 4,
    // a channel group of 64 and f = 32 make 16384, so a limit of 8192 adds the times up.
    const bool adds = chip_.parameter_limit <
                      Mul(chip_.lane_depth, chip_.channel_group, f, 2);
    const float runtime = adds ? params + compute : std::max(params, compute);
    const float work = F(Mul64(Mul(2, d), q_.macs)) / Peak() / 1e6f * Dp();

    int bound = 1;
    if (compute < params) {
      bound = 4;
    } else if (b < 1) {
      bound = 3;
    } else if (a < 1) {
      bound = 2;
    }
    SetTimes(params, compute, work);
    Breakdown().set_overlapped(!adds);
    Breakdown().set_bound(BoundOf(bound));
    SetRuntime(runtime);
    return ints_.status(layer_);
  }

  absl::Status Vector() {
    const int32_t d = LayerInputElementBytes0();
    const int32_t f = ints_.Div(chip_.lanes, d);
    // Used inverted below: f = 32 and a lane ratio of 8 give 2, so the compute time is divided by
    // 0.5.
    const float big_b = F(f) * 0.5f / chip_.lane_ratio;
    const float big_d =
        F(chip_.lanes) / F(Mul(chip_.lane_depth, chip_.channel_group)) * 0.5f;
    KORVEX_ASSIGN_OR_RETURN(const auto grid, CopyGrid());
    const auto [sx, sy] = grid;
    const int32_t t = Mul(sx, sy);
    const int32_t depth = cost_.geometry().output_dims().depth();

    int32_t a = depth;
    float sf = 0;
    // Inputs of 1 x 1 cannot be split spatially, so channels are spread over the tiles: on 16
    // tiles, 100 channels give a = 7 and sf = 1, while 8 channels give a = 1 and sf = 0.5.
    if (korvex::AllInputsHaveUnitSpatialSize(layer_)) {
      a = ints_.CeilDiv(depth, t);
      sf = std::min(1.0f, F(depth) / F(t));
    } else {
      sf = F(Mul(q_.out_x, q_.out_y)) /
           F(Mul(t, ints_.CeilDiv(q_.out_y, sy), ints_.CeilDiv(q_.out_x, sx)));
    }
    const float cf = std::min(1.0f, F(a) / F(ints_.RoundUp(a, f)));

    const float compute = F(Mul64(Mul64(q_.macs, d), 2)) / Peak() / 1e6f /
                          std::min(1.0f, big_d) / std::min(1.0f, 1 / big_b) /
                          cf / sf * Dp();
    const float work = F(Mul64(Mul(2, d), q_.macs)) / Peak() / 1e6f * Dp();

    int bound = 1;
    if (big_d < 1) {
      bound = 2;
    } else if (1 / big_b < 1) {
      bound = 3;
    }
    SetTimes(0, compute, work);
    Breakdown().set_bound(BoundOf(bound));
    SetRuntime(compute);
    return ints_.status(layer_);
  }

  absl::Status Rescaling() {
    const int32_t e = ints_.Div(chip_.lanes, LayerInputElementBytes0());
    KORVEX_ASSIGN_OR_RETURN(const auto grid, CopyGrid());
    const auto [sx, sy] = grid;
    const int32_t t = Mul(sx, sy);
    int32_t u = 0;
    int32_t v = 0;
    // As in Vector, channels are spread when the inputs are 1 x 1: 100 of them on 16 tiles count
    // as 112, a fill of 100 / 112.
    if (korvex::AllInputsHaveUnitSpatialSize(layer_)) {
      u = q_.out_z;
      v = ints_.RoundUp(q_.out_z, t);
    } else {
      u = Mul(q_.out_x, q_.out_y);
      v = Mul(t, ints_.CeilDiv(q_.out_x, sx), ints_.CeilDiv(q_.out_y, sy));
    }
    const int64_t n = ints_.Div64(q_.output_bytes, q_.own_element_bytes);
    const int32_t w = e < 2 ? e : 1;

    // Elements per tile stand for cycles, and cycles over MHz are microseconds: 32000 elements on
    // 16 fully used tiles at 1000 MHz take 2 us when w is 1.
    const float compute = F(n) / F(w) / F(t) / (F(u) / F(v)) / chip_.clock_mhz;
    const float params = F(q_.param_bytes) / chip_.parameter_bandwidth / 1000;
    const float work = Dp() * (F(Mul64(4, n)) / Peak() / 1e6f);

    int bound = 2;
    if (compute < params) {
      bound = 4;
    } else if (e > 0) {
      bound = 3;
    }
    SetTimes(params, compute, work);
    // Agrees with the larger time being taken as the runtime; without parameters there is no
    // loading to overlap.
    if (q_.param_bytes > 0) Breakdown().set_overlapped(true);
    Breakdown().set_bound(BoundOf(bound));
    SetRuntime(std::max(params, compute));
    return ints_.status(layer_);
  }

  absl::Status Classifier() {
    const int32_t n = Mul(q_.out_z, q_.out_x, q_.out_y, q_.out_b);
    // The cycles are the data's bits over the scalar width plus 64 per value: 1024 one-byte values
    // at a width of 128 give 64 + 65536 = 65600, or 65.6 us at 1000 MHz.
    const int32_t scalar_steps =
        ints_.Div(Mul(LayerInputElementBytes0(), n, 8), chip_.scalar_width);
    const float runtime =
        F(WrappingAdd(scalar_steps, Mul(64, n))) / chip_.clock_mhz;
    SetTimes(0, runtime, runtime);
    Breakdown().set_bound(BoundOf(6));
    // SetRuntime would report a utilization of 1, as work equals runtime here, so both fields are
    // written directly.
    cost_.set_runtime_us(runtime);
    cost_.set_utilization(0);
    return ints_.status(layer_);
  }

  absl::Status InputOrOutput() {
    // The slower of the lanes and the parameter bandwidth sets the rate: 64 lanes at 1000 MHz give
    // 64, a bandwidth of 8 wins, and 80000 bytes take 10 us per copy.
    const float rate = std::min(F(chip_.lanes) * chip_.clock_mhz / 1000,
                                chip_.parameter_bandwidth);
    cost_.set_runtime_us(F(Mul(q_.outer, q_.inner)) *
                         (F(q_.output_bytes) / rate / 1000));
    return absl::OkStatus();
  }

  // A TENSOR_MOVEMENT of at most one transform, that one an identity, a
  // permutation or a reshape.
  bool TakesMovementEstimate() const {
    const auto& transforms =
        layer_.layer_proto().tensor_movement().transforms();
    // An empty list is turned away too, so MovementFactor can read transform 0.
    if (transforms.size() >= 2 || transforms.empty()) return false;
    const int which = transforms[0].transform_case();
    return which == 1 || which == 2 || which == 3;
  }

  // How many times the movement passes its bytes.
  int32_t MovementFactor() const {
    const int32_t reordering = chip_.split_parameters ? 4 : 2;
    const std::vector<Region> inputs = layer_.InputShapes();
    if (layer_.kind() == k::kReshape) {
      const bool same =
          !inputs.empty() && inputs.front() == layer_.output_region();
      return same ? 1 : reordering;
    }
    if (layer_.kind() != k::kTensorMovement) return 1;
    const korvex::model::TensorTransformProto& transform =
        layer_.layer_proto().tensor_movement().transforms(0);
    switch (transform.transform_case()) {
      case korvex::model::TensorTransformProto::kPermute: {
        const auto& order = transform.permute().permutation();
        // Dimensions are numbered from 1, so 1, 2, 3, 4 is the order that moves nothing.
        const bool in_order = order.size() == 4 && order[0] == 1 &&
                              order[1] == 2 && order[2] == 3 && order[3] == 4;
        return in_order ? 1 : reordering;
      }
      case korvex::model::TensorTransformProto::kReshape: {
        const korvex::model::RegionProto& region = transform.reshape().region();
        // A region message that is not four ranges names no region to match.
        const bool same =
            region.ranges_size() == 4 && !inputs.empty() &&
            korvex::model::RegionFromProto(region) == inputs.front();
        return same ? 1 : reordering;
      }
      default:
        return 1;
    }
  }

  absl::Status Movement() {
    // Bytes per cycle: one for each tile, or lane_depth for each with split parameters.
    const int32_t c = Mul(chip_.split_parameters ? chip_.lane_depth : 1,
                          chip_.tiles_x, chip_.tiles_y);
    const int32_t r = MovementFactor();
    // Divides the bare tile grid, without the core factors that CopyGrid multiplies in.
    KORVEX_ASSIGN_OR_RETURN(
        const auto grid,
        TilesPerCopy(chip_.tiles_x, chip_.tiles_y, q_.inner, q_.outer));
    const auto [tx, ty] = grid;
    int32_t w = 0;
    int32_t v = 0;
    if (q_.out_y == 1 && q_.out_x == 1) {
      w = q_.out_z;
      v = Mul(tx, ty, ints_.CeilDiv(q_.out_z, Mul(tx, ty)));
    } else {
      w = Mul(q_.out_x, q_.out_y);
      v = Mul(tx, ty, ints_.CeilDiv(q_.out_x, tx), ints_.CeilDiv(q_.out_y, ty));
    }
    const int64_t bytes = Mul64(
        Mul64(Mul64(Mul64(q_.own_element_bytes, q_.out_z), q_.out_x), q_.out_y),
        q_.out_b);
    // With c = 16, a full grid and 1000 MHz, 16000 bytes take 1 us, and r multiplies that.
    const float runtime =
        F(r) * (F(ints_.CeilDiv64(bytes, c)) / (F(w) / F(v)) / chip_.clock_mhz);
    // Clears the bytes entered before the formula ran, which also makes ApplyParameterCaching
    // return early.
    cost_.set_parameter_size_bytes(0);
    SetTimes(0, runtime, runtime);
    Breakdown().set_bound(BoundOf(2));
    cost_.set_runtime_us(runtime);
    cost_.set_utilization(0);
    return ints_.status(layer_);
  }

  absl::Status NoEstimate() {
    cost_.set_runtime_us(0);
    Breakdown().set_bound(RuntimeBreakdown::BOUND_NONE);
    return absl::OkStatus();
  }

  int32_t LayerInputElementBytes0() const {
    return korvex::LayerInputElementBytes(layer_, 0);
  }

  const ChipCostParams& chip_;
  const Layer& layer_;
  const LayerQuantities& q_;
  const LayerCostOptions& options_;
  // Taken from the options' tile grid when there is one, so formulas must read these and not the
  // chip's own factors.
  const int32_t cores_x_;
  const int32_t cores_y_;
  LayerCost& cost_;
  IntegerDivisions ints_;
};

// Settings or options that ask both times of the breakdown to be combined.
void CombineTimes(const LayerCostSettings& settings,
                  const LayerCostOptions& options, LayerCost& cost) {
  if (!settings.overlapped_runtime() && !options.flag_4) return;
  RuntimeBreakdown& breakdown = *cost.mutable_breakdown();
  if (!breakdown.has_time_a_us() || !breakdown.has_time_b_us()) return;
  const float larger = std::max(breakdown.time_a_us(), breakdown.time_b_us());
  // By itself flag_3 changes nothing; it picks the larger time once flag_4 is set. Times of 10 and
  // 4 give 10 here and 14 in the other branch, replacing what the kind's formula chose.
  if (settings.overlapped_runtime() || options.flag_3) {
    cost.set_runtime_us(larger);
    breakdown.set_overlapped(true);
  } else {
    cost.set_runtime_us(breakdown.time_a_us() + breakdown.time_b_us());
    breakdown.set_overlapped(false);
  }
  if (cost.runtime_us() > 0) {
    cost.set_utilization(breakdown.work() / cost.runtime_us());
  }
}

// Cached parameters are loaded once, not with every run: their loading
// time leaves the runtime, an upload from the host may take its place.
void ApplyParameterCaching(const ChipCostParams& chip,
                           const LayerCostOptions& options, LayerCost& cost) {
  // Recorded even when the runtime stays as it is, for instance for a layer without parameters.
  cost.set_parameter_caching(options.parameter_caching);
  if (!options.parameter_caching || cost.parameter_size_bytes() == 0 ||
      !cost.has_breakdown() || cost.breakdown().bound() == 0) {
    return;
  }
  const RuntimeBreakdown& breakdown = cost.breakdown();
  const float reload =
      options.flag_1 && options.flag_2
          ? 0.0f
          : F(cost.parameter_size_bytes()) / chip.host_bandwidth / 1000;
  const float runtime = cost.runtime_us();
  // For added times, 6 us of loading and 10 us of computing make 16; taking off the 6 leaves 10,
  // and a reload of 2 is hidden behind it.
  if (!breakdown.overlapped()) {
    cost.set_runtime_us(std::max(reload, runtime - breakdown.time_a_us()));
  } else if (breakdown.bound() == RuntimeBreakdown::BOUND_PARAMETERS) {
    // Loading set the pace, so the longer of reload and computing replaces it: 11 us from 10 of
    // loading and 4 of computing become 11 - 10 + 4 = 5 with a reload of 2. Other overlapped
    // layers keep their runtime.
    cost.set_runtime_us(runtime - breakdown.time_a_us() +
                        std::max(reload, breakdown.time_b_us()));
  }
  if (cost.runtime_us() > 0) {
    cost.set_utilization(breakdown.work() / cost.runtime_us());
  }
}

}  // namespace

ChipCostParams MakeChipCostParams(const korvex::ChipConfig& config) {
  const korvex::ScalarCoreConfig& core = config.scalar_core();
  const korvex::TileArrayConfig& tiles = config.tile_config();
  ChipCostParams chip;
  chip.clock_mhz = static_cast<float>(
      static_cast<double>(config.clock_frequency_hz()) / 1e6);
  const int32_t macs_per_cycle =
      Mul(Mul(tiles.tile_columns(), tiles.tile_rows(), tiles.cells_per_tile(),
              tiles.macs_per_cell()),
          tiles.threads_per_tile());
  // Two operations per multiply-accumulate: 4096 of them per cycle at 1000 MHz give 8.192
  // tera-operations per second.
  chip.peak_tops = F(Mul(2, macs_per_cycle)) * chip.clock_mhz / 1e6f;
  const int32_t data_width = config.interconnect().data_width_bits();
  const int32_t host_width = config.host_interface().transfer_width_bits();
  // The narrower interface sets the rate: 128 bits at 1000 MHz are 16000 megabytes per second,
  // over 1024 that is 15.625, and the core's ratio scales it.
  chip.parameter_bandwidth =
      F(core.bandwidth_ratio_numerator()) *
      (F(std::min(data_width, host_width)) * chip.clock_mhz * 0.125f / 1024) /
      F(core.bandwidth_ratio_denominator());
  chip.host_bandwidth = chip.clock_mhz * F(data_width) * 0.125f / 1024;
  chip.tiles_x = tiles.tile_columns();
  chip.tiles_y = tiles.tile_rows();
  chip.cores = tiles.threads_per_tile();
  KORVEX_CHECK(chip.cores > 0);
  const auto [cores_x, cores_y] =
      korvex::model::FactorPairNearestSqrt(chip.cores);
  chip.cores_x = static_cast<int32_t>(cores_x);
  chip.cores_y = static_cast<int32_t>(cores_y);
  chip.lanes = tiles.narrow_transfer_bytes();
  // Must precede the division, whose optional result is read without a test and is empty for a
  // zero divisor. The quotient is an integer, converted to float afterwards.
  KORVEX_CHECK(tiles.wide_memory_bytes_per_cell() != 0);
  chip.lane_ratio = F(*korvex::model::WrappingDivide(
      tiles.wide_row_segments(), tiles.wide_memory_bytes_per_cell()));
  chip.lane_depth = tiles.macs_per_cell();
  chip.channel_group = tiles.cells_per_tile();
  chip.parameter_limit = tiles.extra_wide_memory_bytes();
  chip.parameter_slack = tiles.wide_memory_bytes();
  chip.scalar_width = core.scalar_memory_row_bits();
  chip.split_parameters = tiles.pooling_split_option();
  chip.split_factor = tiles.cells_per_group();
  return chip;
}

absl::Status EstimateLayerCost(const ChipCostParams& chip, const Layer& layer,
                               const LayerCostSettings& settings,
                               const LayerCostOptions& options,
                               LayerCost& cost) {
  const korvex::LayerType kind = layer.kind();
  if (kind == k::kUnset) return absl::NotFoundError("Layer not set.");

  int32_t cores_x = chip.cores_x;
  int32_t cores_y = chip.cores_y;
  if (options.tile_grid.has_value()) {
    if (options.tile_grid->size() < 3) {
      return absl::OutOfRangeError(absl::StrFormat(
          "The tile grid of the cost estimate holds %d elements; it needs "
          "three.",
          options.tile_grid->size()));
    }
    // Element 0 is not read; the next two replace the chip's core factors.
    cores_x = (*options.tile_grid)[1];
    cores_y = (*options.tile_grid)[2];
  }

  // The description.
  *cost.mutable_layer() = layer.layer_proto();
  cost.set_layer_type(korvex::LayerTypeToString(kind));
  cost.set_num_macs(layer.mac_count());
  LayerGeometry& geometry = *cost.mutable_geometry();
  const std::vector<Region> inputs = layer.InputShapes();
  // Appended here and read back by index below, so the geometry must hold no input dims when the
  // call begins.
  for (const Region& input : inputs) *geometry.add_input_dims() = DimsOf(input);
  *geometry.mutable_output_dims() = DimsOf(layer.output_region());
  // Needs the output dims set just before, from which a kernel takes its output depth.
  AddKernel(layer, inputs, geometry);

  // The byte counts.
  LayerQuantities q;
  const KernelDims& kernel = geometry.kernel();
  q.kernel_height = kernel.kernel_height();
  q.kernel_width = kernel.kernel_width();
  q.input_depth = kernel.input_depth();
  q.output_depth = kernel.output_depth();
  if (korvex::LayerKindHasParameterArray(kind)) {
    // Rescaling parameters count 4 bytes each, whatever the parameter type says. At one byte, a 3
    // x 3 convolution from 16 to 32 channels has 4608 bytes.
    const int32_t element_bytes =
        kind == k::kRescaling
            ? 4
            : ElementBytes(layer.layer_proto().parameter_type().data_type());
    q.param_bytes = Mul64(
        Mul64(Mul64(Mul64(element_bytes, q.kernel_height), q.kernel_width),
              q.input_depth),
        q.output_depth);
  }
  int64_t input_bytes = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int32_t element_bytes =
        korvex::LayerInputElementBytes(layer, static_cast<int>(i));
    input_bytes =
        WrappingAdd(input_bytes,
                    Mul64(element_bytes, ElementCount(geometry.input_dims(i))));
  }
  q.own_element_bytes =
      ElementBytes(layer.layer_proto().output_type().data_type());
  q.output_bytes =
      Mul64(q.own_element_bytes, ElementCount(geometry.output_dims()));
  cost.set_parameter_size_bytes(q.param_bytes);
  cost.set_input_size_bytes(input_bytes);
  cost.set_output_size_bytes(q.output_bytes);

  // The kind's estimate.
  const Region& output = layer.output_region();
  q.out_b = Size(output.batch);
  q.out_y = Size(output.y);
  q.out_x = Size(output.x);
  q.out_z = Size(output.z);
  q.macs = layer.mac_count();
  q.other_ops = layer.other_op_count();
  q.inner = settings.data_parallelism_inner();
  q.outer = settings.data_parallelism_outer();
  q.dp = Mul(q.inner, q.outer);
  // On an error the shapes and byte counts stay in the cost, and both adjustments below are
  // skipped.
  KORVEX_RETURN_IF_ERROR(
      KindEstimate(chip, layer, q, options, cores_x, cores_y, cost).Run());

  CombineTimes(settings, options, cost);
  ApplyParameterCaching(chip, options, cost);
  return absl::OkStatus();
}

}  // namespace mlir::veltran_layer
