#ifndef KORVEX_TOOLS_MODEL_SWEEP_WINDOW_DRAW_H_
#define KORVEX_TOOLS_MODEL_SWEEP_WINDOW_DRAW_H_

// The window of a convolution or pooling drawn over a 4-D value's rows and
// columns: its size, strides, dilations and padding, and the output extents
// they give.

#include <string>

#include "tools/model_sweep/model_draft.h"

namespace korvex::model_sweep {

struct WindowShape {
  int height = 1;
  int width = 1;
  int stride_h = 1;
  int stride_w = 1;
  int dilation_h = 1;
  int dilation_w = 1;
  Padding padding = Padding::SAME;
  int out_h = 1;
  int out_w = 1;
};

// A window of up to `max_size` (now and then 7 when that is 5 or more) that
// finds a position over `input`, dilated only when `dilate` and at stride 1
// (as Keras builds them). Reaches its forms under `op`.
WindowShape DrawWindow(ModelDraft& draft, const Value& input, int max_size,
                       bool dilate, BuiltinOperator op);

// The output extents of `drawn` over `input`; false when VALID padding finds
// no position.
bool FitWindow(const Value& input, WindowShape& drawn);

std::string WindowText(const WindowShape& drawn);

// Sets the padding and strides of an operator's options (a pooling's or a
// convolution's) to those of `drawn`.
template <typename Options>
void SetPaddingAndStrides(const WindowShape& drawn, Options& options) {
  options.padding = drawn.padding;
  options.stride_h = drawn.stride_h;
  options.stride_w = drawn.stride_w;
}

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_WINDOW_DRAW_H_
