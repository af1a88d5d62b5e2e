#ifndef KORVEX_MODEL_SHAPES_WINDOW_PADDING_H_
#define KORVEX_MODEL_SHAPES_WINDOW_PADDING_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex::model {

// The padding of a windowed layer along depth, y and x, and the window's
// reach around its anchor: output position o reads the unpadded inputs
// o * stride - kernel_before .. o * stride + kernel_after.
struct WindowPadding {
  int32_t pad_before_depth = 0, pad_before_y = 0, pad_before_x = 0;
  int32_t pad_after_depth = 0, pad_after_y = 0, pad_after_x = 0;
  int32_t kernel_before_depth = 0, kernel_before_y = 0, kernel_before_x = 0;
  int32_t kernel_after_depth = 0, kernel_after_y = 0, kernel_after_x = 0;
};

bool operator==(const WindowPadding& a, const WindowPadding& b);

// The output extent of a window: SAME gives ceil(in / stride), VALID
// ceil((in - kernel + 1) / stride). INVALID_ARGUMENT for VALID with
// in < kernel - 1, for any other padding type and for a stride below 1.
absl::StatusOr<int32_t> ComputePadding(int padding_type, int32_t in,
                                       int32_t kernel, int32_t stride);

// ceil((in + before + after - kernel + 1) / stride); INVALID_ARGUMENT for a
// stride below 1.
absl::StatusOr<int32_t> WindowOutputSize(int32_t pad_before, int32_t pad_after,
                                         int32_t in, int32_t kernel,
                                         int32_t stride);

// SAME padding per axis (the odd element after); for any other type no
// padding and the whole kernel after the anchor. INVALID_ARGUMENT when a SAME
// pad is not smaller than its kernel, or a stride is below 1.
absl::StatusOr<WindowPadding> ComputeSamePadding3d(
    int padding_type, int32_t in_w, int32_t in_h, int32_t in_d, int32_t k_w,
    int32_t k_h, int32_t k_d, int32_t s_w, int32_t s_h, int32_t s_d);
absl::StatusOr<WindowPadding> ComputeSamePadding2d(int padding_type,
                                                   int32_t in_w, int32_t in_h,
                                                   int32_t k_w, int32_t k_h,
                                                   int32_t s_w, int32_t s_h);

// The padding of a windowed layer (CONVOLUTION_3D through its 3-D window,
// with depth 1) for an input of in_h x in_w. CUSTOM padding is taken as
// given. A stride or dilation below 1, which a model can carry, is an
// INVALID_ARGUMENT naming the layer.
absl::StatusOr<WindowPadding> ComputeLayerPadding(const LayerProto& layer,
                                                  int32_t in_h, int32_t in_w);
// The same for a CONVOLUTION_3D layer, with its depth axis.
absl::StatusOr<WindowPadding> ComputeLayerPaddingForInput(
    const LayerProto& layer, int32_t in_d, int32_t in_h, int32_t in_w);

// "Padding: Y(%d, %d), X(%d, %d), Kernel: Y(%d, %d), X(%d, %d)"; depth is
// not printed.
std::string PaddingToString(const WindowPadding& padding);

// The extent a kernel spans once dilated.
int32_t EffectiveKernel(int32_t kernel, int32_t dilation);
// INVALID_ARGUMENT "Layer <name> has a stride or dilation below 1." for any
// step below 1: a model can carry any stride or dilation, and below 1 they
// would divide by zero or give a window that reaches backwards.
absl::Status CheckLayerSteps(const LayerProto& layer,
                             std::initializer_list<int32_t> steps);

// The window of a CONVOLUTION, DEPTHWISE_CONVOLUTION, POOLING or
// TRANSPOSED_CONVOLUTION layer; other kinds are a fatal check.
const WindowProto& WindowOf(const LayerProto& layer);
WindowProto* MutableWindowOf(LayerProto* layer);
bool IsConvolution3d(const LayerProto& layer);
// The window of a CONVOLUTION_3D layer; other kinds are a fatal check.
const Window3dProto& Window3dOf(const LayerProto& layer);

struct ValueRange {
  float min = 0;
  float max = 0;
};

// Narrows a range by a clamp activation; none leaves it. Any other function,
// or a clamped range that is not increasing, is a fatal check.
ValueRange ClampRangeByActivation(ValueRange range,
                                  const FlexibleActivationFunctionProto& f);

// Whether a clamp leaves more than one value of `range`, as
// ClampRangeByActivation requires; other functions narrow nothing here. A
// clamp that leaves one value or none makes its output a constant.
bool ClampLeavesValues(ValueRange range,
                       const FlexibleActivationFunctionProto& f);

// Element-wise products, a single element broadcast over the other list, an
// empty list standing for no factors. Other sizes are a fatal check.
std::vector<float> MultiplyScalesBroadcast(const std::vector<float>& a,
                                           const std::vector<float>& b);

// The per-output-channel scaling an evaluator applies after an activation.
struct ActivationScales {
  int32_t scale_pred = 0;
  std::vector<float> scales;
  std::vector<float> extra_scales;  // Set only when both sources are.
};

// The activation's predicated per-channel scales (when its predicate is not
// 0) combined with `extra`; otherwise just `extra`.
ActivationScales CombineScales(const FlexibleActivationFunctionProto& f,
                               const std::vector<float>& extra);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_WINDOW_PADDING_H_
