/*
 * Computes the output shape of a convolution or pooling window from its input shape, kernel and
 * attributes. InferWindowedOpShape reads strides, dilations and padding, widens the kernel by its
 * dilation, and asks ComputePadding for the y and then the x extent. Arithmetic is done in 64 bits
 * and range-checked before the casts to the 32 bits that service takes. A failure ends the
 * inference at once.
 */
#include "mlir/layer/ir/windowed_shape.h"

#include <limits>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/str_join.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/layer/ir/inferred_shapes.h"
#include "model/shapes/window_padding.h"

namespace mlir::veltran_layer {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= kInt32Max;
}

// An integer attribute by name, `fallback` when absent; fails on another
// kind of attribute.
FailureOr<int64_t> ReadInt(DictionaryAttr attributes, llvm::StringRef name,
                           int64_t fallback) {
  // `attributes` may itself be null, which counts as every attribute being absent.
  Attribute attr = attributes ? attributes.get(name) : Attribute();
  if (!attr) return fallback;
  auto number = llvm::dyn_cast<IntegerAttr>(attr);
  if (!number) return failure();
  // The value is sign-extended from its own width, so an i8 holding 255 reads as -1.
  return number.getValue().getSExtValue();
}

}  // namespace

int PaddingKind(llvm::StringRef pad) {
  if (pad == "VALID") return 1;
  if (pad == "SAME") return 2;
  if (pad == "CUSTOM") return 255;
  return 0;
}

FailureOr<llvm::SmallVector<int64_t>> InferWindowedOpShape(
    std::optional<Location> location, llvm::ArrayRef<int64_t> input, int64_t z,
    int64_t kernel_x, int64_t kernel_y, DictionaryAttr attributes) {
  const int64_t rank = static_cast<int64_t>(input.size());
  if (rank != 3 && rank != 4) {
    if (location)
      emitError(*location, "input should be a 3-D or 4-D tensor: ")
          << absl::StrJoin(input, ", ");
    return failure();
  }
  llvm::SmallVector<int64_t, 4> steps;
  for (llvm::StringRef name :
       {"x_stride", "y_stride", "x_dilation_rate", "y_dilation_rate"}) {
    FailureOr<int64_t> step = ReadInt(attributes, name, 1);
    if (failed(step) || !FitsInt32(*step))
      return FailInference(location,
                           "'" + name + "' is not a 32-bit integer attribute");
    steps.push_back(*step);
  }
  // The order follows the name list of the loop above; change both together.
  const auto [x_stride, y_stride, x_dilation, y_dilation] =
      std::tuple(steps[0], steps[1], steps[2], steps[3]);
  llvm::StringRef pad = "VALID";
  if (Attribute attr = attributes ? attributes.get("pad") : Attribute()) {
    auto text = llvm::dyn_cast<StringAttr>(attr);
    if (!text) return FailInference(location, "'pad' is not a string");
    pad = text.getValue();
  }
  // Dilated extents in 64 bits: the padding service takes 32.
  const int64_t ky = y_dilation * (kernel_y - 1) + 1;
  // A kernel of 3 with dilation 2 spans 2 * (3 - 1) + 1 = 5 inputs; with dilation 1 it stays 3.
  const int64_t kx = x_dilation * (kernel_x - 1) + 1;
  if (!FitsInt32(ky) || !FitsInt32(kx) || !FitsInt32(input[rank - 3]) ||
      !FitsInt32(input[rank - 2]))
    return FailInference(location, "window extents exceed 32 bits");

  // Starting from a copy keeps the leading batch extent of a rank 4 input.
  llvm::SmallVector<int64_t> output(input);
  auto extent = [&](int64_t in, int64_t kernel,
                    int64_t stride) -> FailureOr<int64_t> {
    absl::StatusOr<int32_t> size = korvex::model::ComputePadding(
        PaddingKind(pad), static_cast<int32_t>(in),
        static_cast<int32_t>(kernel), static_cast<int32_t>(stride));
    if (!size.ok()) {
      return FailInference(location, std::string(size.status().message()));
    }
    return static_cast<int64_t>(*size);
  };
  // Counting from the end serves both ranks: y, x and z are at 1, 2 and 3 in rank 4, and at 0, 1
  // and 2 in rank 3. When both extents would fail, y's error is the one reported.
  FailureOr<int64_t> y = extent(input[rank - 3], ky, y_stride);
  if (failed(y)) return failure();
  FailureOr<int64_t> x = extent(input[rank - 2], kx, x_stride);
  if (failed(x)) return failure();
  output[rank - 3] = *y;
  output[rank - 2] = *x;
  output[rank - 1] = z;
  return output;
}

}  // namespace mlir::veltran_layer
