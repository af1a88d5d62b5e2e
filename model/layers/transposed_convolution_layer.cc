/*
 * Works out the padding of a transposed convolution by running its window as a forward convolution
 * over the output, and gives the layer that padding once its shape is known. A shape update goes
 * through the base class and then into TransposedConvolutionPadding, which checks both axes with
 * CheckForwardExtent before it splits the forward padding and mirrors it. A window that does not
 * fit the shapes ends the program instead of returning an error.
 */
#include "model/layers/transposed_convolution_layer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_predicates.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

// The forward window over `out` elements must give back `in` elements.
void CheckForwardExtent(int padding_type, int32_t out, int32_t kernel,
                        int32_t stride, int32_t in) {
  const absl::StatusOr<int32_t> forward =
      model::ComputePadding(padding_type, out, kernel, stride);
  if (!forward.ok()) Fatal(std::string(forward.status().message()));
  // Several outputs can pass for one input because the stride rounds: with VALID, kernel 3 and
  // stride 2, outputs 7 and 8 both give 3, while 9 gives 4 and is fatal.
  KORVEX_CHECK(*forward == in);
}

}  // namespace

model::WindowPadding TransposedConvolutionPadding(
    const model::LayerProto& layer, int32_t in_y, int32_t in_x, int32_t out_y,
    int32_t out_x) {
  const int32_t ky = layer.kernel_y_dim();
  const int32_t kx = layer.kernel_x_dim();
  const int32_t sy = layer.y_stride();
  const int32_t sx = layer.x_stride();
  const int type = model::WindowOf(layer).padding();
  KORVEX_CHECK(type != model::CUSTOM);
  CheckForwardExtent(type, out_y, ky, sy, in_y);
  CheckForwardExtent(type, out_x, kx, sx, in_x);

  // This call takes x before y, the reverse of this function's own parameters; a swapped pair
  // would go unnoticed on square windows and shapes.
  const absl::StatusOr<model::WindowPadding> forward =
      model::ComputeSamePadding2d(type, out_x, out_y, kx, ky, sx, sy);
  if (!forward.ok()) Fatal(std::string(forward.status().message()));

  // The transposed window reaches back as far as the forward one did not.
  model::WindowPadding padding;
  // SAME with kernel 3 and stride 2 from 4 to 8 has forward padding 0 and 1, so the pads become 2
  // and 1 and the kernel reach 2 and 0. The two kernel reaches add up to ky - 1, which leaves one
  // element for the centre.
  padding.pad_before_y = ky - 1 - forward->pad_before_y;
  padding.pad_after_y = ky - 1 - forward->pad_after_y;
  padding.kernel_before_y = padding.pad_before_y;
  padding.kernel_after_y = forward->pad_before_y;
  padding.pad_before_x = kx - 1 - forward->pad_before_x;
  padding.pad_after_x = kx - 1 - forward->pad_after_x;
  padding.kernel_before_x = padding.pad_before_x;
  padding.kernel_after_x = forward->pad_before_x;
  return padding;
}

TransposedConvolutionLayer::TransposedConvolutionLayer(
    const model::LayerProto& layer, std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  KORVEX_CHECK(kind() == layer_kind::kTransposedConvolution);
  KORVEX_CHECK(layer_proto().input_layers_size() == 1);
}

void TransposedConvolutionLayer::UpdateOutputShape() {
  // The base call comes first because the new extents are read from output_region() below.
  Layer::UpdateOutputShape();
  const model::Region& in = InputShape(0);
  const model::Region& out = output_region();
  set_padding(TransposedConvolutionPadding(
      layer_proto(), static_cast<int32_t>(model::RangeSize(in.y)),
      static_cast<int32_t>(model::RangeSize(in.x)),
      static_cast<int32_t>(model::RangeSize(out.y)),
      static_cast<int32_t>(model::RangeSize(out.x))));
}

// Until UpdateOutputShape has run, the padding part of the text shows zeros.
std::string TransposedConvolutionLayer::ParametersToString() const {
  const model::LayerProto& proto = layer_proto();
  return absl::StrFormat(
      "%s, kernel_y_dim: %d, kernel_x_dim: %d, y_stride: %d, x_stride: %d, "
      "padding: %s, %s, flexible_activation_function: %s",
      ShapesToString(), proto.kernel_y_dim(), proto.kernel_x_dim(),
      proto.y_stride(), proto.x_stride(),
      model::EnumName(model::WindowOf(proto).padding(),
                      model::PaddingType_IsValid),
      model::PaddingToString(padding()),
      FlexibleActivationToString(
          proto.transposed_convolution().flexible_activation_function()));
}

}  // namespace korvex
