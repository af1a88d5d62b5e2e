/*
 * Replaces one transposed convolution by stride-1 convolutions whose outputs are interleaved back
 * into the original output. An output row y is reached only by kernel rows that share one
 * remainder modulo the stride, so the rows with y % sy == i can come from one ordinary
 * convolution, and columns likewise. For each pair of phases the split derives a kernel offset and
 * a padding, samples the weights from that offset and adds the convolution to the rebuilt graph.
 * Columns are then interleaved and trimmed for each row phase, and rows last.
 */
#include "transform/rewrites/transposed_convolution_split.h"

#include <algorithm>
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
#include "model/numeric/scaling_factors.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/rewrites/rewrite_support.h"

namespace korvex {
namespace {

using model::LayerProto;

// Row-major position of element [o][y][x][c]; `dims` must have four entries. Widening `o` before
// the first multiplication keeps the whole product in 64 bits. With dims {3, 3, 3, 2}, element
// [1][2][0][1] is at ((1 * 3 + 2) * 3 + 0) * 2 + 1 = 31.
int64_t FlatIndex(const std::vector<int32_t>& dims, int32_t o, int32_t y,
                  int32_t x, int32_t c) {
  if (o < 0 || o >= dims[0] || y < 0 || y >= dims[1] || x < 0 || x >= dims[2] ||
      c < 0 || c >= dims[3]) {
    Fatal("phase weight index outside the array");
  }
  return ((int64_t{o} * dims[1] + y) * dims[2] + x) * dims[3] + c;
}

// The stored form of a zero weight of output channel `o`: the channel's
// zero point for the fixed-point types, +0.0 for the float ones.
uint32_t ZeroWeightBits(const model::TensorTypeProto& type, int32_t o) {
  const int data_type = type.data_type();
  if (data_type != 0 && data_type != 1) return 0;
  // Without stored quantization the zero point is the one computed for the range -1 to 1.
  if (type.quantization_size() == 0) {
    return model::ComputeScalingFactorsForIndex(data_type, -1.0, 1.0)
        .zero_point;
  }
  // A lone entry serves every channel; otherwise entry `o` belongs to output channel `o`.
  return static_cast<uint32_t>(
      type.quantization(type.quantization_size() == 1 ? 0 : o).zero_point());
}

// The padding after the input along one axis that gives phase `phase` the
// rows the output keeps (at least one), and no more: the interleave takes
// phases at most one row apart.
int32_t PhasePaddingAfter(int32_t output, int32_t input, int32_t stride,
                          int32_t phase, int32_t kernel, int32_t before) {
  // A stride-1 convolution gives before + input + after - kernel + 1 rows, solved here for
  // `after`. Output 8, input 4, stride 2, phase 0, kernel 2 and before 1 need 4 rows, so `after`
  // is 4 - 1 + 2 - 4 - 1 = 0. Where the result would be negative, the phase yields more rows than
  // are kept, and the slices after the interleaves cut them off.
  const int32_t rows = std::max(model::CeilDivide(output - phase, stride), 1);
  return std::max(rows - 1 + kernel - input - before, 0);
}

}  // namespace

TypedArray ExtractTransposedConvPhaseWeights(const Layer& layer, int32_t kyp,
                                             int32_t kxp, int32_t ry,
                                             int32_t rx) {
  const TypedArray& source = LayerParameterArray(layer);
  const model::TensorTypeProto& type = layer.layer_proto().parameter_type();
  const int data_type = type.data_type();
  // The loop below moves raw bits, so the element width has to fit the type: one byte for data
  // type 0, two for the others.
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
    // Zero points can differ between output channels, so the filler is looked up per channel.
    const uint32_t zero = ZeroWeightBits(type, o);
    for (int32_t a = 0; a < kyp; ++a) {
      // Walking back from the last row flips the kernel. With 3 rows and stride 2, ry 0 reads rows
      // 2 and 0, and ry 1 reads row 1. A negative ry starts past the end: ry -1 gives row 3 first,
      // which is no tap and takes the zero weight.
      const int32_t y = dims[1] - 1 - ry - a * sy;
      for (int32_t b = 0; b < kxp; ++b) {
        const int32_t x = dims[2] - 1 - rx - b * sx;
        const bool tap = y >= 0 && y < dims[1] && x >= 0 && x < dims[2];
        for (int32_t c = 0; c < inputs; ++c) {
          // Bits are copied without rescaling, which lets each phase keep the source's parameter
          // type.
          phase.SetBits(
              FlatIndex(phase.dims(), o, a, b, c),
              tap ? source.GetBits(FlatIndex(dims, o, y, x, c)) : zero);
        }
      }
    }
  }
  return phase;
}

std::unique_ptr<LayerGraph> SplitTransposedConvolution(const LayerGraph& graph,
                                                       const Layer& layer) {
  // The input count is checked here because input_layers(0) is read further down.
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
  const model::Region& in = layer.InputShape(0);
  const auto in_height = static_cast<int32_t>(model::RangeSize(in.y));
  const auto in_width = static_cast<int32_t>(model::RangeSize(in.x));
  // Every phase gets the full bias list: an output element is written by one phase, so its bias is
  // still added once.
  const std::vector<int32_t> biases = StoredValues(layer);
  const std::string& input = source.input_layers(0);

  // An output narrower than the stride has no column in the phases past its
  // width (likewise for rows): they are left out, and interleaving the
  // phases that remain gives the same columns.
  const int32_t phases_y = std::min(sy, height);
  const int32_t phases_x = std::min(sx, width);

  return RebuildReplacing(graph, layer, [&](LayerBuilder& builder) {
    std::vector<std::vector<std::string>> phases(phases_y);
    for (int32_t i = 0; i < phases_y; ++i) {
      for (int32_t j = 0; j < phases_x; ++j) {
        // A phase whose first kernel offset lies before the kernel starts
        // with taps outside it, which hold zero weights; so does a phase no
        // tap reaches at all (a kernel smaller than the stride).
        const int32_t ry = (first_y - i) % sy;
        const int32_t rx = (first_x - j) % sx;
        // Counts the samples taken every sy rows from ry. With ky 3 and sy 2, ry 0 gives 2, ry 1
        // gives 1, and ry -1 gives 2, the first of them outside the kernel.
        const int32_t kyp = model::CeilDivide(ky - ry, sy);
        const int32_t kxp = model::CeilDivide(kx - rx, sx);
        model::Padding2dProto explicit_padding;
        // Padding and ry are quotient and remainder of the same division, which truncates toward
        // zero, so padding * sy + ry is first_y - i even when that is negative. With stride 2,
        // first_y 2 and i 0 give padding 1 and ry 0; first_y 0 and i 1 give padding 0 and ry -1.
        // Changing the rounding of one without the other shifts the phase.
        explicit_padding.set_y_before((first_y - i) / sy);
        explicit_padding.set_y_after(PhasePaddingAfter(
            height, in_height, sy, i, kyp, explicit_padding.y_before()));
        explicit_padding.set_x_before((first_x - j) / sx);
        explicit_padding.set_x_after(PhasePaddingAfter(
            width, in_width, sx, j, kxp, explicit_padding.x_before()));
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
        // Appended in ascending j, the order the x interleave needs: output column x comes from
        // phase x % sx.
        phases[i].push_back(name);
      }
    }
    std::vector<std::string> trimmed;
    for (int32_t i = 0; i < phases_y; ++i) {
      const std::string row = builder.MakeUniqueNameJoined(
          layer.name(), absl::StrCat("interleave_x_for_y", i));
      builder.AddNewLayer(model::MakeInterleaveLayer(
          row, model::InterleaveLayerParameters::X, phases[i]));
      const std::string trim = builder.MakeUniqueNameJoined(row, "trimmed");
      // Drops the columns that phases produce past the output's width, before the rows are
      // combined.
      builder.AddNewLayer(
          model::MakeSliceLayer(trim, model::DIMENSION_MODE_X, 0, width, row));
      trimmed.push_back(trim);
    }
    const std::string rows =
        builder.MakeUniqueNameJoined(layer.name(), "interleave");
    builder.AddNewLayer(model::MakeInterleaveLayer(
        rows, model::InterleaveLayerParameters::Y, trimmed));
    // Under the layer's own name, the result is found by readers that already refer to it.
    builder.AddNewLayer(model::MakeSliceLayer(
        layer.name(), model::DIMENSION_MODE_Y, 0, height, rows));
    return layer.name();
  });
}

}  // namespace korvex
