/*
 * Works out how a layer's window sits on its input: padding per axis, the kernel's reach around
 * its anchor and the resulting output extent. The layer-level functions validate strides and
 * dilations, widen the kernels by dilation, then either take CUSTOM amounts as given or go through
 * ComputeSamePadding3d, which handles one axis at a time and joins the results in Combine. Bad
 * numbers that a model can carry come back as a status, while a wrong layer kind or activation, or
 * mismatched scale lists, ends in Fatal or a failed check. The last functions narrow value ranges
 * by clamps and merge output scales.
 */
#include "model/shapes/window_padding.h"

#include <algorithm>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "model/schema/enum_name.h"
#include "support/check.h"

namespace korvex::model {
namespace {

// Rounds up when the remainder is non-zero and the operands share a sign.
int32_t CeilDivide(int32_t a, int32_t s) {
  // C++ division truncates towards zero, so a negative quotient is already rounded up: 7 / 2 is
  // corrected from 3 to 4, while -3 / 2 stays -1. The divisor must not be zero; callers check the
  // stride first.
  int32_t q = a / s;
  if (a % s != 0 && (a < 0) == (s < 0)) ++q;
  return q;
}

// Callers test the stride themselves and call this only to build the error, because a StatusOr
// must not be constructed from an OK status.
absl::Status CheckStride(int32_t stride) {
  if (stride >= 1) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrFormat("Invalid stride %d.", stride));
}

// One axis of a WindowPadding. The kernel pair adds up to kernel - 1, the anchor itself being the
// missing element. The all-zero default therefore describes an unpadded axis with a kernel of 1.
struct AxisPadding {
  int32_t before = 0, after = 0, kernel_before = 0, kernel_after = 0;
};

// The kernel must already be dilated. The two names serve only the error message. Types other than
// SAME return before the stride is used.
absl::StatusOr<AxisPadding> SameAxis(int padding_type, int32_t in,
                                     int32_t kernel, int32_t stride,
                                     const char* axis,
                                     const char* kernel_name) {
  if (padding_type != SAME) return AxisPadding{0, 0, 0, kernel - 1};
  if (stride < 1) return CheckStride(stride);
  // The last window has in % stride inputs left to cover, or a full stride when that is 0, and
  // padding supplies the rest of the kernel. With kernel 3 and stride 2, in = 5 gives 3 - 1 = 2
  // and in = 6 gives 3 - 2 = 1. A stride longer than the kernel makes this negative, hence the
  // floor at 0.
  int32_t pad = in % stride != 0 ? kernel - in % stride : kernel - stride;
  pad = std::max(pad, 0);
  // Not reached for a positive input and kernel, where the pad is at most kernel - 1. A negative
  // input has a negative remainder: in = -1, stride 4, kernel 3 gives 3 + 1 = 4. A kernel of 0
  // also ends here.
  if (pad >= kernel) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "Invalid pad_along_%s=%d. %s=%d.", axis, pad, kernel_name, kernel));
  }
  // The reach before the anchor equals the padding before, so output 0 starts reading at the first
  // padded position. A pad of 1 with kernel 3 splits into 0 and 1, with a reach of 0 and 2.
  const int32_t before = pad / 2;
  return AxisPadding{before, pad - before, before, kernel - 1 - before};
}

// The arguments run depth, y, x and share one type, so a swapped pair would compile and silently
// exchange axes.
WindowPadding Combine(const AxisPadding& d, const AxisPadding& y,
                      const AxisPadding& x) {
  WindowPadding padding;
  padding.pad_before_depth = d.before;
  padding.pad_before_y = y.before;
  padding.pad_before_x = x.before;
  padding.pad_after_depth = d.after;
  padding.pad_after_y = y.after;
  padding.pad_after_x = x.after;
  padding.kernel_before_depth = d.kernel_before;
  padding.kernel_before_y = y.kernel_before;
  padding.kernel_before_x = x.kernel_before;
  padding.kernel_after_depth = d.kernel_after;
  padding.kernel_after_y = y.kernel_after;
  padding.kernel_after_x = x.kernel_after;
  return padding;
}

// Only the padding before moves the anchor; the padding after is just carried along. Nothing is
// range-checked: before = 4 with kernel 3 gives a reach after of -2.
AxisPadding CustomAxis(int32_t before, int32_t after, int32_t kernel) {
  return AxisPadding{before, after, before, kernel - 1 - before};
}

}  // namespace

int32_t EffectiveKernel(int32_t kernel, int32_t dilation) {
  // Each of the kernel - 1 steps between elements becomes dilation long: kernel 3 at dilation 2
  // spans 5. A kernel of 1 stays 1 at any dilation.
  return (kernel - 1) * dilation + 1;
}

absl::Status CheckLayerSteps(const LayerProto& layer,
                             std::initializer_list<int32_t> steps) {
  // Stops at the first bad step. The message names the layer but not the step, and an empty list
  // passes.
  for (int32_t step : steps) {
    if (step < 1) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Layer %s has a stride or dilation below 1.", layer.name()));
    }
  }
  return absl::OkStatus();
}

// Compares field by field, so a field added to WindowPadding must be added here too or differences
// in it go unnoticed.
bool operator==(const WindowPadding& a, const WindowPadding& b) {
  return a.pad_before_depth == b.pad_before_depth &&
         a.pad_before_y == b.pad_before_y && a.pad_before_x == b.pad_before_x &&
         a.pad_after_depth == b.pad_after_depth &&
         a.pad_after_y == b.pad_after_y && a.pad_after_x == b.pad_after_x &&
         a.kernel_before_depth == b.kernel_before_depth &&
         a.kernel_before_y == b.kernel_before_y &&
         a.kernel_before_x == b.kernel_before_x &&
         a.kernel_after_depth == b.kernel_after_depth &&
         a.kernel_after_y == b.kernel_after_y &&
         a.kernel_after_x == b.kernel_after_x;
}

absl::StatusOr<int32_t> ComputePadding(int padding_type, int32_t in,
                                       int32_t kernel, int32_t stride) {
  if (padding_type == SAME) {
    if (stride < 1) return CheckStride(stride);
    return CeilDivide(in, stride);
  }
  if (padding_type == VALID) {
    // An input of exactly kernel - 1 is accepted and yields an extent of 0. This check precedes
    // the stride check, so it decides the message when both are wrong.
    if (in < kernel - 1) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Invalid parameters for valid padding in_dim=%d, kernel_dim=%d.", in,
          kernel));
    }
    if (stride < 1) return CheckStride(stride);
    // in - kernel + 1 is the number of places where the window fits: 7 inputs and kernel 3 leave
    // 5, which at stride 2 gives 3.
    return CeilDivide(in - kernel + 1, stride);
  }
  // CUSTOM ends here as well, since this function has no explicit amounts to work with;
  // WindowOutputSize takes them.
  return absl::InvalidArgumentError(absl::StrFormat(
      "Unsupported padding %s.",
      EnumName(static_cast<PaddingType>(padding_type), PaddingType_IsValid)));
}

absl::StatusOr<int32_t> WindowOutputSize(int32_t pad_before, int32_t pad_after,
                                         int32_t in, int32_t kernel,
                                         int32_t stride) {
  if (stride < 1) return CheckStride(stride);
  // The result is not floored at 0: one input under a kernel of 5 at stride 2 gives -3 / 2 = -1,
  // which callers must expect.
  return CeilDivide(in + pad_before + pad_after - kernel + 1, stride);
}

// Parameters run width, height, depth, but the axes are checked depth first, so a depth error
// hides the others.
absl::StatusOr<WindowPadding> ComputeSamePadding3d(
    int padding_type, int32_t in_w, int32_t in_h, int32_t in_d, int32_t k_w,
    int32_t k_h, int32_t k_d, int32_t s_w, int32_t s_h, int32_t s_d) {
  absl::StatusOr<AxisPadding> d =
      SameAxis(padding_type, in_d, k_d, s_d, "depth", "kernel_w_size");
  if (!d.ok()) return d.status();
  absl::StatusOr<AxisPadding> y =
      SameAxis(padding_type, in_h, k_h, s_h, "height", "kernel_y_dim");
  if (!y.ok()) return y.status();
  absl::StatusOr<AxisPadding> x =
      SameAxis(padding_type, in_w, k_w, s_w, "width", "kernel_x_dim");
  if (!x.ok()) return x.status();
  return Combine(*d, *y, *x);
}

absl::StatusOr<WindowPadding> ComputeSamePadding2d(int padding_type,
                                                   int32_t in_w, int32_t in_h,
                                                   int32_t k_w, int32_t k_h,
                                                   int32_t s_w, int32_t s_h) {
  // Extent, kernel and stride of 1 make the depth padding and reach come out as zero.
  return ComputeSamePadding3d(padding_type, in_w, in_h, 1, k_w, k_h, 1, s_w,
                              s_h, 1);
}

absl::StatusOr<WindowPadding> ComputeLayerPadding(const LayerProto& layer,
                                                  int32_t in_h, int32_t in_w) {
  int padding_type;
  int32_t y_dilation, x_dilation;
  // The 2-D and 3-D windows are different message types, so the values needed from either are
  // copied out before the shared steps.
  if (IsConvolution3d(layer)) {
    const Window3dProto& window = Window3dOf(layer);
    padding_type = window.padding();
    y_dilation = window.y_dilation_rate();
    x_dilation = window.x_dilation_rate();
  } else {
    const WindowProto& window = WindowOf(layer);
    padding_type = window.padding();
    y_dilation = window.y_dilation_rate();
    x_dilation = window.x_dilation_rate();
  }
  // Must come before the kernels are dilated and before any division by a stride.
  if (absl::Status status = CheckLayerSteps(
          layer, {layer.y_stride(), layer.x_stride(), y_dilation, x_dilation});
      !status.ok()) {
    return status;
  }
  const int32_t ky = EffectiveKernel(layer.kernel_y_dim(), y_dilation);
  const int32_t kx = EffectiveKernel(layer.kernel_x_dim(), x_dilation);
  if (padding_type == CUSTOM) {
    // WindowOf does not accept a 3-D layer, so a CONVOLUTION_3D with CUSTOM padding is fatal here
    // and has to go through ComputeLayerPaddingForInput.
    const Padding2dProto& custom = WindowOf(layer).custom_padding();
    return Combine(AxisPadding{},
                   CustomAxis(custom.y_before(), custom.y_after(), ky),
                   CustomAxis(custom.x_before(), custom.x_after(), kx));
  }
  return ComputeSamePadding3d(padding_type, in_w, in_h, 1, kx, ky, 1,
                              layer.x_stride(), layer.y_stride(), 1);
}

absl::StatusOr<WindowPadding> ComputeLayerPaddingForInput(
    const LayerProto& layer, int32_t in_d, int32_t in_h, int32_t in_w) {
  const Window3dProto& window = Window3dOf(layer);
  if (absl::Status status = CheckLayerSteps(
          layer, {layer.w_stride(), layer.y_stride(), layer.x_stride(),
                  window.w_dilation_rate(), window.y_dilation_rate(),
                  window.x_dilation_rate()});
      !status.ok()) {
    return status;
  }
  const int32_t kd =
      EffectiveKernel(layer.kernel_w_dim(), window.w_dilation_rate());
  const int32_t ky =
      EffectiveKernel(layer.kernel_y_dim(), window.y_dilation_rate());
  const int32_t kx =
      EffectiveKernel(layer.kernel_x_dim(), window.x_dilation_rate());
  if (window.padding() == CUSTOM) {
    const Padding3dProto& custom = window.custom_padding();
    return Combine(CustomAxis(custom.w_before(), custom.w_after(), kd),
                   CustomAxis(custom.y_before(), custom.y_after(), ky),
                   CustomAxis(custom.x_before(), custom.x_after(), kx));
  }
  // Extents arrive here as depth, height, width and are passed on in the reverse order.
  return ComputeSamePadding3d(window.padding(), in_w, in_h, in_d, kx, ky, kd,
                              layer.x_stride(), layer.y_stride(),
                              layer.w_stride());
}

std::string PaddingToString(const WindowPadding& padding) {
  return absl::StrFormat(
      "Padding: Y(%d, %d), X(%d, %d), Kernel: Y(%d, %d), X(%d, %d)",
      padding.pad_before_y, padding.pad_after_y, padding.pad_before_x,
      padding.pad_after_x, padding.kernel_before_y, padding.kernel_after_y,
      padding.kernel_before_x, padding.kernel_after_x);
}

// The reference points into the layer, or to protobuf's default window when none is set, and
// reading it creates nothing. No return follows Fatal, so Fatal must not return.
const WindowProto& WindowOf(const LayerProto& layer) {
  switch (layer.layer_parameters_case()) {
    case LayerProto::kConvolution:
      return layer.convolution().window();
    case LayerProto::kDepthwiseConvolution:
      return layer.depthwise_convolution().window();
    case LayerProto::kPooling:
      return layer.pooling().window();
    case LayerProto::kTransposedConvolution:
      return layer.transposed_convolution().window();
    default:
      Fatal("Layer kind without a window");
  }
}

// Creates the window when it is unset. Switching on the current kind first matters: a mutable_
// call for another kind would discard the layer's existing parameters.
WindowProto* MutableWindowOf(LayerProto* layer) {
  switch (layer->layer_parameters_case()) {
    case LayerProto::kConvolution:
      return layer->mutable_convolution()->mutable_window();
    case LayerProto::kDepthwiseConvolution:
      return layer->mutable_depthwise_convolution()->mutable_window();
    case LayerProto::kPooling:
      return layer->mutable_pooling()->mutable_window();
    case LayerProto::kTransposedConvolution:
      return layer->mutable_transposed_convolution()->mutable_window();
    default:
      Fatal("Layer kind without a window");
  }
}

bool IsConvolution3d(const LayerProto& layer) {
  return layer.layer_parameters_case() == LayerProto::kConvolution3D;
}

const Window3dProto& Window3dOf(const LayerProto& layer) {
  // Without this check another kind would quietly yield a default window, as protobuf getters do
  // for an unset oneof member.
  KORVEX_CHECK(IsConvolution3d(layer));
  return layer.convolution_3d().window();
}

namespace {

// An unset bound leaves its side alone. The result can be inverted, {-5, -1} with a minimum of 0
// becoming {0, -1}; both callers test for that.
ValueRange NarrowByClamp(ValueRange range, const ClampFunctionProto& clamp) {
  if (clamp.has_clamp_min()) range.min = std::max(range.min, clamp.clamp_min());
  if (clamp.has_clamp_max()) range.max = std::min(range.max, clamp.clamp_max());
  return range;
}

}  // namespace

ValueRange ClampRangeByActivation(ValueRange range,
                                  const FlexibleActivationFunctionProto& f) {
  switch (f.function_case()) {
    case FlexibleActivationFunctionProto::kNone:
      return range;
    case FlexibleActivationFunctionProto::kClamp: {
      range = NarrowByClamp(range, f.clamp());
      KORVEX_CHECK(range.min < range.max);
      return range;
    }
    // An activation with no function set at all also lands here; it differs from an explicit none.
    default:
      Fatal("Only none and clamp activations narrow a range");
  }
}

bool ClampLeavesValues(ValueRange range,
                       const FlexibleActivationFunctionProto& f) {
  // True also for functions that ClampRangeByActivation rejects, so a true result alone does not
  // mean that call will succeed.
  if (!f.has_clamp()) return true;
  range = NarrowByClamp(range, f.clamp());
  return range.min < range.max;
}

std::vector<float> MultiplyScalesBroadcast(const std::vector<float>& a,
                                           const std::vector<float>& b) {
  // Two empty lists give an empty result.
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::vector<float> product;
  if (a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i) product.push_back(a[i] * b[i]);
  } else if (a.size() == 1) {
    for (float value : b) product.push_back(a[0] * value);
  } else if (b.size() == 1) {
    for (float value : a) product.push_back(value * b[0]);
  } else {
    Fatal("Scale lists of incompatible sizes");
  }
  return product;
}

ActivationScales CombineScales(const FlexibleActivationFunctionProto& f,
                               const std::vector<float>& extra) {
  ActivationScales result;
  // A predicated scale whose predicate is 0 falls through to the end, where its scales are
  // ignored.
  if (f.has_predicated_scale() && f.predicated_scale().scale_pred() != 0) {
    const PredicatedScaleFunctionProto& predicated = f.predicated_scale();
    KORVEX_CHECK(predicated.per_z_out_scales_size() > 0);
    result.scale_pred = predicated.scale_pred();
    const std::vector<float> scales(predicated.per_z_out_scales().begin(),
                                    predicated.per_z_out_scales().end());
    if (extra.empty()) {
      result.scales = scales;
    } else {
      // Extra {3} with scales {0.5, 2} gives {1.5, 6}. The extra factors are also kept separately,
      // since they cannot be read back from the product.
      result.scales = MultiplyScalesBroadcast(extra, scales);
      result.extra_scales = extra;
    }
    return result;
  }
  result.scales = extra;
  return result;
}

}  // namespace korvex::model
