#include "transform/rewrites/transposed_convolution_split.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/build/layer_builder.h"
#include "model/build/per_channel_parameters.h"
#include "model/builders/activation_function.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/rewrites/rewrite_support.h"

namespace korvex {
namespace {

using model::LayerProto;

int64_t FlatIndex(const std::vector<int32_t>& dims, int32_t o, int32_t y,
                  int32_t x, int32_t c) {
  if (o < 0 || o >= dims[0] || y < 0 || y >= dims[1] || x < 0 || x >= dims[2] ||
      c < 0 || c >= dims[3]) {
    Fatal("phase weight index outside the array");
  }
  return ((int64_t{o} * dims[1] + y) * dims[2] + x) * dims[3] + c;
}

}  // namespace

TypedArray ExtractTransposedConvPhaseWeights(const Layer& layer, int32_t kyp,
                                             int32_t kxp, int32_t ry,
                                             int32_t rx) {
  const TypedArray& source = LayerParameterArray(layer);
  const int data_type = layer.layer_proto().parameter_type().data_type();
  if (source.element_size() != (data_type == 0 ? 1 : 2) ||
      source.dims().size() != 4) {
    Fatal(absl::StrFormat("\"%s\" has weights of another form", layer.name()));
  }
  const std::vector<int32_t>& dims = source.dims();
  const int32_t outputs = OutputDepth(layer);
  const int32_t inputs = InputDepth(layer);
  const int32_t sy = layer.layer_proto().y_stride();
  const int32_t sx = layer.layer_proto().x_stride();
  TypedArray phase(data_type, {outputs, kyp, kxp, inputs});
  for (int32_t o = 0; o < outputs; ++o) {
    for (int32_t a = 0; a < kyp; ++a) {
      for (int32_t b = 0; b < kxp; ++b) {
        for (int32_t c = 0; c < inputs; ++c) {
          phase.SetBits(
              FlatIndex(phase.dims(), o, a, b, c),
              source.GetBits(FlatIndex(dims, o, dims[1] - 1 - ry - a * sy,
                                       dims[2] - 1 - rx - b * sx, c)));
        }
      }
    }
  }
  return phase;
}

std::unique_ptr<LayerGraph> SplitTransposedConvolution(const LayerGraph& graph,
                                                       const Layer& layer) {
  if (layer.kind() != layer_kind::kTransposedConvolution ||
      layer.layer_proto().input_layers_size() == 0) {
    Fatal(absl::StrFormat("\"%s\" is no transposed convolution", layer.name()));
  }
  const LayerProto& source = layer.layer_proto();
  const int32_t sy = source.y_stride();
  const int32_t sx = source.x_stride();
  const int32_t ky = source.kernel_y_dim();
  const int32_t kx = source.kernel_x_dim();
  const model::WindowPadding& padding = layer.padding();
  const int32_t first_y = padding.kernel_before_y;
  const int32_t first_x = padding.kernel_before_x;
  // A phase before the first kernel row or column would read outside the
  // kernel.
  if (first_y - (sy - 1) < 0 || first_x - (sx - 1) < 0) return nullptr;
  const int data_type = source.parameter_type().data_type();
  if (data_type != 0 && data_type != 1 && data_type != 3 && data_type != 4) {
    Fatal(absl::StrFormat("\"%s\" has weights of data type %d", layer.name(),
                          data_type));
  }
  const model::FlexibleActivationFunctionProto& function =
      source.transposed_convolution().flexible_activation_function();
  const std::optional<model::LayerActivationFunction> activation =
      model::ActivationKindOf(function);
  const int32_t outputs = OutputDepth(layer);
  const auto height =
      static_cast<int32_t>(model::RangeSize(layer.output_region().y));
  const auto width =
      static_cast<int32_t>(model::RangeSize(layer.output_region().x));
  const std::vector<int32_t> biases = StoredValues(layer);
  const std::string& input = source.input_layers(0);

  return RebuildReplacing(graph, layer, [&](LayerBuilder& builder) {
    std::vector<std::vector<std::string>> phases(sy);
    for (int32_t i = 0; i < sy; ++i) {
      for (int32_t j = 0; j < sx; ++j) {
        const int32_t ry = (first_y - i) % sy;
        const int32_t rx = (first_x - j) % sx;
        model::Padding2dProto explicit_padding;
        explicit_padding.set_y_before((first_y - i) / sy);
        explicit_padding.set_y_after(
            model::CeilDivide(padding.pad_after_y - i, sy));
        explicit_padding.set_x_before((first_x - j) / sx);
        explicit_padding.set_x_after(
            model::CeilDivide(padding.pad_after_x - j, sx));
        const int32_t kyp = model::CeilDivide(ky - ry, sy);
        const int32_t kxp = model::CeilDivide(kx - rx, sx);
        const std::string name = builder.MakeUniqueNameJoined(
            layer.name(), absl::StrCat("conv_y", i, "_x", j));
        LayerProto convolution = model::MakeConvolutionLayerWithPadding(
            name, source.parameter_type(), source.output_type(), model::MAC,
            activation.value_or(model::NONE), explicit_padding, outputs,
            model::KernelAndStrides{kyp, kxp, 1, 1}, input);
        // A function no activation kind names is carried over as it is.
        if (!activation.has_value()) {
          *convolution.mutable_convolution()
               ->mutable_flexible_activation_function() = function;
        }
        builder.AddLayerWithParameters(
            convolution,
            ExtractTransposedConvPhaseWeights(layer, kyp, kxp, ry, rx), biases);
        phases[i].push_back(name);
      }
    }
    std::vector<std::string> trimmed;
    for (int32_t i = 0; i < sy; ++i) {
      const std::string row = builder.MakeUniqueNameJoined(
          layer.name(), absl::StrCat("interleave_x_for_y", i));
      builder.AddNewLayer(model::MakeInterleaveLayer(
          row, model::InterleaveLayerParameters::X, phases[i]));
      const std::string trim = builder.MakeUniqueNameJoined(row, "trimmed");
      builder.AddNewLayer(
          model::MakeSliceLayer(trim, model::DIMENSION_MODE_X, 0, width, row));
      trimmed.push_back(trim);
    }
    const std::string rows =
        builder.MakeUniqueNameJoined(layer.name(), "interleave");
    builder.AddNewLayer(model::MakeInterleaveLayer(
        rows, model::InterleaveLayerParameters::Y, trimmed));
    builder.AddNewLayer(model::MakeSliceLayer(
        layer.name(), model::DIMENSION_MODE_Y, 0, height, rows));
    return layer.name();
  });
}

}  // namespace korvex
