#include "tools/model_sweep/window_draw.h"

#include "absl/strings/str_cat.h"

namespace korvex::model_sweep {

bool FitWindow(const Value& input, WindowSpec& spec) {
  spec.out_h = WindowExtent(input.shape[1], spec.height, spec.stride_h,
                            spec.dilation_h, spec.padding);
  spec.out_w = WindowExtent(input.shape[2], spec.width, spec.stride_w,
                            spec.dilation_w, spec.padding);
  return spec.out_h > 0 && spec.out_w > 0;
}

WindowSpec DrawWindow(ModelDraft& draft, const Value& input, int max_size,
                      bool dilate, BuiltinOperator op) {
  Random& random = draft.random();
  WindowSpec spec;
  for (int attempt = 0;; ++attempt) {
    spec.height =
        max_size >= 5 && random.Chance(4) ? 7 : random.Int(1, max_size);
    spec.width = random.Chance(75) ? spec.height : random.Int(1, max_size);
    const int stride = random.Chance(60)   ? 1
                       : random.Chance(80) ? 2
                                           : random.Int(3, 4);
    spec.stride_h = spec.stride_w = stride;
    if (random.Chance(8)) spec.stride_w = random.Int(1, 3);
    spec.dilation_h = spec.dilation_w = 1;
    if (dilate && spec.stride_h == 1 && spec.stride_w == 1 &&
        random.Chance(12)) {
      spec.dilation_h = random.Int(2, 3);
      spec.dilation_w = random.Chance(80) ? spec.dilation_h : random.Int(1, 3);
    }
    spec.padding = random.Chance(50) ? Padding::SAME : Padding::VALID;
    if (attempt > 5) spec = WindowSpec();
    if (FitWindow(input, spec)) break;
  }
  draft.Reach(op, spec.height == spec.width
                      ? absl::StrCat("window ", spec.height, "x", spec.width)
                      : "window not square");
  draft.Reach(op, spec.stride_h == spec.stride_w
                      ? absl::StrCat("stride ", spec.stride_h)
                      : "strides differ");
  if (spec.dilation_h > 1 || spec.dilation_w > 1) {
    draft.Reach(op, spec.dilation_h == spec.dilation_w ? "dilation 2 or 3"
                                                       : "dilations differ");
  }
  draft.Reach(op,
              spec.padding == Padding::SAME ? "padding SAME" : "padding VALID");
  if (spec.padding == Padding::SAME &&
      (spec.height > input.shape[1] || spec.width > input.shape[2])) {
    draft.Reach(op, "window beyond the input (SAME)");
  }
  if (spec.out_h == 1 && spec.out_w == 1) draft.Reach(op, "output 1x1");
  return spec;
}

std::string WindowText(const WindowSpec& spec) {
  return absl::StrCat("window ", spec.height, "x", spec.width, " stride ",
                      spec.stride_h, ",", spec.stride_w, " dilation ",
                      spec.dilation_h, ",", spec.dilation_w,
                      spec.padding == Padding::SAME ? " SAME" : " VALID");
}

}  // namespace korvex::model_sweep
