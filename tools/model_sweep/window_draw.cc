/*
 * Draws random windows until one has output over the input, then records which forms it took.
 * Size, strides, dilations and padding are drawn first, since the fit check derives the output
 * extents from them. The coverage notes come after a shape is accepted, so rejected draws leave
 * none.
 */
#include "tools/model_sweep/window_draw.h"

#include "absl/strings/str_cat.h"

namespace korvex::model_sweep {

// Rows are dimension 1 and columns dimension 2. The extents are written even when the result is
// false.
bool FitWindow(const Value& input, WindowShape& drawn) {
  drawn.out_h = WindowExtent(input.shape[1], drawn.height, drawn.stride_h,
                             drawn.dilation_h, drawn.padding);
  drawn.out_w = WindowExtent(input.shape[2], drawn.width, drawn.stride_w,
                             drawn.dilation_w, drawn.padding);
  return drawn.out_h > 0 && drawn.out_w > 0;
}

WindowShape DrawWindow(ModelDraft& draft, const Value& input, int max_size,
                       bool dilate, BuiltinOperator op) {
  Random& random = draft.random();
  WindowShape drawn;
  for (int attempt = 0;; ++attempt) {
    drawn.height =
        max_size >= 5 && random.Chance(4) ? 7 : random.Int(1, max_size);
    drawn.width = random.Chance(75) ? drawn.height : random.Int(1, max_size);
    // The second chance counts only when the first fails: taken as percentages, stride 1 has 60,
    // stride 2 has 32 (80% of the remaining 40), and 3 or 4 share the last 8.
    const int stride = random.Chance(60)   ? 1
                       : random.Chance(80) ? 2
                                           : random.Int(3, 4);
    drawn.stride_h = drawn.stride_w = stride;
    if (random.Chance(8)) drawn.stride_w = random.Int(1, 3);
    drawn.dilation_h = drawn.dilation_w = 1;
    if (dilate && drawn.stride_h == 1 && drawn.stride_w == 1 &&
        random.Chance(12)) {
      drawn.dilation_h = random.Int(2, 3);
      drawn.dilation_w =
          random.Chance(80) ? drawn.dilation_h : random.Int(1, 3);
    }
    drawn.padding = random.Chance(50) ? Padding::SAME : Padding::VALID;
    // Attempts 0 to 5 keep their random shape. From attempt 6 the default replaces it (1x1, stride
    // 1, SAME), so a small input does not keep the loop drawing.
    if (attempt > 5) drawn = WindowShape();
    if (FitWindow(input, drawn)) break;
  }
  draft.Reach(op, drawn.height == drawn.width
                      ? absl::StrCat("window ", drawn.height, "x", drawn.width)
                      : "window not square");
  draft.Reach(op, drawn.stride_h == drawn.stride_w
                      ? absl::StrCat("stride ", drawn.stride_h)
                      : "strides differ");
  if (drawn.dilation_h > 1 || drawn.dilation_w > 1) {
    draft.Reach(op, drawn.dilation_h == drawn.dilation_w ? "dilation 2 or 3"
                                                         : "dilations differ");
  }
  draft.Reach(
      op, drawn.padding == Padding::SAME ? "padding SAME" : "padding VALID");
  // VALID cannot get here with a window larger than the input; SAME can, e.g. 5 rows over 3.
  if (drawn.padding == Padding::SAME &&
      (drawn.height > input.shape[1] || drawn.width > input.shape[2])) {
    draft.Reach(op, "window beyond the input (SAME)");
  }
  if (drawn.out_h == 1 && drawn.out_w == 1) draft.Reach(op, "output 1x1");
  return drawn;
}

std::string WindowText(const WindowShape& drawn) {
  return absl::StrCat("window ", drawn.height, "x", drawn.width, " stride ",
                      drawn.stride_h, ",", drawn.stride_w, " dilation ",
                      drawn.dilation_h, ",", drawn.dilation_w,
                      drawn.padding == Padding::SAME ? " SAME" : " VALID");
}

}  // namespace korvex::model_sweep
