// AVERAGE_POOL_2D, MAX_POOL_2D, SPACE_TO_DEPTH and the two RESIZE
// operators over 4-D values: the int8 kernels keep the input's
// quantization.

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {

// Refuses anything but a 4-D value, read as batch, rows, columns, channels. Both branches below
// must leave `w` with its output extents set, because the output shape is built from them.
StepResult Pool(ModelDraft& draft, const Value& input) {
  if (input.rank() != 4) return std::nullopt;
  Random& random = draft.random();
  const bool average = random.Chance(50);
  const BuiltinOperator op =
      average ? BuiltinOperator::AVERAGE_POOL_2D : BuiltinOperator::MAX_POOL_2D;
  WindowShape w;
  // Global pooling now and then, as classifier heads do.
  if (random.Chance(15) && input.shape[1] <= 64 && input.shape[2] <= 64) {
    w.height = input.shape[1];
    w.width = input.shape[2];
    w.padding = Padding::VALID;
    // The result needs no test: a VALID window as large as the input has exactly one position. The
    // call is there to record the extents, 1x1.
    FitWindow(input, w);
    draft.Reach(op, "global");
  } else {
    w = DrawWindow(draft, input, 4, /*dilate=*/false, op);
  }
  // The int8 kernels clamp to a fused activation too; the converter fuses
  // a following RELU so.
  ActivationFunctionType activation = ActivationFunctionType::NONE;
  if (random.Chance(8)) {
    activation = random.Chance(50) ? ActivationFunctionType::RELU
                                   : ActivationFunctionType::RELU6;
    draft.Reach(op, "fused activation");
  }
  Value out =
      draft.Like(input, {input.shape[0], w.out_h, w.out_w, input.shape[3]});
  BuiltinOptionsUnion options;
  tflite::schema::Pool2DOptionsT pool;
  // The pooling options have no field for dilation, so the window must be drawn undilated, as
  // above.
  SetPaddingAndStrides(w, pool);
  pool.filter_height = w.height;
  pool.filter_width = w.width;
  pool.fused_activation_function = activation;
  options.Set(std::move(pool));
  draft.Emit(op, {input.tensor}, {out.tensor}, std::move(options), 2,
             WindowText(w));
  return out;
}

// Picks among the blocks 2, 3 and 4 that divide both rows and columns, and gives nothing when none
// does. An 8x12x3 input allows 2 and 4; block 4 gives 2x3x48, the same 288 elements, so the output
// cannot outgrow the input.
StepResult SpaceToDepth(ModelDraft& draft, const Value& input) {
  if (input.rank() != 4) return std::nullopt;
  std::vector<int> blocks;
  for (int b = 2; b <= 4; ++b) {
    if (input.shape[1] % b == 0 && input.shape[2] % b == 0) blocks.push_back(b);
  }
  if (blocks.empty()) return std::nullopt;
  const int block = draft.random().Pick(blocks);
  Value out = draft.Like(
      input, {input.shape[0], input.shape[1] / block, input.shape[2] / block,
              input.shape[3] * block * block});
  BuiltinOptionsUnion options;
  tflite::schema::SpaceToDepthOptionsT space;
  space.block_size = block;
  options.Set(std::move(space));
  draft.Reach(BuiltinOperator::SPACE_TO_DEPTH, absl::StrCat("block ", block));
  draft.Emit(BuiltinOperator::SPACE_TO_DEPTH, {input.tensor}, {out.tensor},
             std::move(options), 2, absl::StrCat("block ", block));
  return out;
}

StepResult Resize(ModelDraft& draft, const Value& input) {
  if (input.rank() != 4) return std::nullopt;
  Random& random = draft.random();
  const bool bilinear = random.Chance(50);
  const BuiltinOperator op = bilinear
                                 ? BuiltinOperator::RESIZE_BILINEAR
                                 : BuiltinOperator::RESIZE_NEAREST_NEIGHBOR;
  const int h = input.shape[1];
  const int w = input.shape[2];
  int out_h = h, out_w = w;
  const int kind = random.Int(1, 100);
  if (kind <= 40) {
    out_h = 2 * h;
    out_w = 2 * w;
    draft.Reach(op, "doubles");
  } else if (kind <= 60) {
    // Adds between 1 and the full extent, each side on its own: 10 rows become 11 to 20.
    out_h = h + random.Int(1, h);
    out_w = w + random.Int(1, w);
    draft.Reach(op, "grows by other factors");
  } else if (kind <= 80) {
    // Takes off at most half, possibly nothing: 7 rows become 4 to 7.
    out_h = std::max(1, h - random.Int(0, h / 2));
    out_w = std::max(1, w - random.Int(0, w / 2));
    draft.Reach(op, "shrinks");
  } else if (kind <= 90) {
    draft.Reach(op, "same size");
  } else {
    out_h = 2 * h;
    // A single column would halve to 0, so the floor of 1 keeps the output from being empty.
    out_w = std::max(1, w / 2);
    draft.Reach(op, "grows one way, shrinks the other");
  }
  // The first factor is widened so that the product is formed in 64 bits. The test comes before
  // the size constant and the output are made, so a refused step adds neither to the draft.
  if (int64_t{input.shape[0]} * out_h * out_w * input.shape[3] > kMaxElements) {
    return std::nullopt;
  }
  const int size = draft.Int32Constant({2}, {out_h, out_w});
  Value out = draft.Like(input, {input.shape[0], out_h, out_w, input.shape[3]});
  // Half-pixel centres need version 3 (so do aligned corners for the
  // nearest neighbour), and exclude aligned corners.
  const int corners = random.Int(1, 100);
  // One draw settles both flags, so they are never set together: 1 to 15 aligns corners, 16 to 70
  // sets neither, 71 to 100 uses half-pixel centres.
  const bool align_corners = corners <= 15;
  const bool half_pixel = corners > 70;
  BuiltinOptionsUnion options;
  if (bilinear) {
    tflite::schema::ResizeBilinearOptionsT resize;
    resize.align_corners = align_corners;
    resize.half_pixel_centers = half_pixel;
    options.Set(std::move(resize));
  } else {
    tflite::schema::ResizeNearestNeighborOptionsT resize;
    resize.align_corners = align_corners;
    resize.half_pixel_centers = half_pixel;
    options.Set(std::move(resize));
  }
  if (align_corners) draft.Reach(op, "align_corners");
  if (half_pixel) draft.Reach(op, "half_pixel_centers");
  // The conditional binds looser than ||, so the whole test picks the version: aligned corners
  // alone give 2 for bilinear and 3 for nearest neighbour.
  draft.Emit(op, {input.tensor, size}, {out.tensor}, std::move(options),
             half_pixel || (align_corners && !bilinear) ? 3 : 2,
             absl::StrCat("align_corners ", align_corners, " half_pixel ",
                          half_pixel));
  return out;
}

}  // namespace korvex::model_sweep
