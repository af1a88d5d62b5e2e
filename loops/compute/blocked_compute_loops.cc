/*
 * Turns a layer's input and output regions into named loops whose attributes say which operand
 * dimension each one moves along. The blocked builders start from plain base loops, cut the
 * channels into blocks, put the loops in a fixed order and then mark block loops with sizes and
 * parameter sync points. That sequence matters, because the order lists name the block loops and
 * the marks are set through references looked up by name after the reorder. Dimensions 0 to 3 of
 * the input and output are z, x, y and batch, while dimension 3 of the parameters follows the
 * output channel.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/loop_attributes.h"
#include "loops/nests/traversal_regions.h"
#include "model/layers/layer_data_types.h"
#include "model/shapes/region.h"
#include "model/shapes/typed_array.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {

using compute_internal::AddBatchPosition;
using compute_internal::AddCount;
using compute_internal::AddInputChannels;
using compute_internal::AddOutputChannels;
using compute_internal::AddOutputPositions;
using compute_internal::AddOver;
using compute_internal::AddWindowPositions;
using compute_internal::Block;
using compute_internal::Frozen;
using compute_internal::IntervalOf;
using compute_internal::Named;
using compute_internal::On;

namespace {

// The pairs hold y first and x second, so `.second` belongs to the x loops and `.first` to the y
// loops.
struct Window {
  KernelSize kernel;
  KernelSize strides;
  KernelSize dilations;
};

Window WindowOfLayer(const model::LayerProto& layer) {
  Window window;
  window.kernel = {layer.kernel_y_dim(), layer.kernel_x_dim()};
  window.strides = {layer.y_stride(), layer.x_stride()};
  // Kernel and strides come from the layer itself, but the dilations sit in a different message
  // for 3-D convolutions.
  if (model::IsConvolution3d(layer)) {
    const model::Window3dProto& w = model::Window3dOf(layer);
    window.dilations = {w.y_dilation_rate(), w.x_dilation_rate()};
  } else {
    const model::WindowProto& w = model::WindowOf(layer);
    window.dilations = {w.y_dilation_rate(), w.x_dilation_rate()};
  }
  return window;
}

TensorTraversalLoops BuildConvolutionBaseLoops(const model::Region& in,
                                               const model::Region& out,
                                               const Window& w) {
  KORVEX_CHECK(model::RegionIsValid(in) && model::RegionIsValid(out));
  TensorTraversalLoops loops;
  AddInputChannels(loops, in);
  // The reference is used only until the next loop is added, since appending may move the loops.
  Loop& kx = AddCount(loops, "kx", w.kernel.second);
  // Dilation spreads the input positions but not the parameters: at dilation 2, kernel steps 0, 1,
  // 2 read input positions 0, 2, 4 and parameter positions 0, 1, 2.
  kx.SetTensorAttribute(kInputSlot, On(1, w.dilations.second));
  kx.SetTensorAttribute(kParamSlot, On(1));
  Loop& ky = AddCount(loops, "ky", w.kernel.first);
  ky.SetTensorAttribute(kInputSlot, On(2, w.dilations.first));
  ky.SetTensorAttribute(kParamSlot, On(2));
  // The parameters already advance with kx and ky, and the same kernel serves each output
  // position, so the position loops leave them alone.
  AddWindowPositions(loops, in, out, w.strides, /*with_parameters=*/false);
  AddOutputChannels(loops, out, /*bias=*/true);
  AddBatchPosition(loops, out);
  return loops;
}

// There is no kernel window here, so the x, y and batch loops come from the output region alone
// and the input region supplies only its channels.
TensorTraversalLoops BuildPointwiseComputeBaseLoops(const model::Region& in,
                                                    const model::Region& out) {
  TensorTraversalLoops loops;
  AddInputChannels(loops, in);
  AddOutputChannels(loops, out, /*bias=*/true);
  AddOutputPositions(loops, out);
  return loops;
}

TensorTraversalLoops BuildChannelwiseBaseLoops(const model::Region& in,
                                               const model::Region& out) {
  // The position loops are built from `out` only, which describes the input as well only while
  // both regions have the same bounds.
  KORVEX_CHECK(model::RegionSameBounds(in, out));
  TensorTraversalLoops loops;
  AddInputChannels(loops, in);
  AddOutputChannels(loops, out, /*bias=*/false);
  AddOutputPositions(loops, out);
  return loops;
}

// The depth multiplier of a depthwise layer; other kinds, and a depthwise
// layer that leaves it unset, count one output channel per input channel.
int32_t DepthMultiplier(const Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  if (!proto.has_depthwise_convolution()) return 1;
  return std::max(proto.depthwise_convolution().depth_multiplier(), 1);
}

}  // namespace

int32_t OutputElementSizeBytes(const Layer& layer) {
  return TypedArrayElementSize(layer.layer_proto().output_type().data_type());
}

int32_t ParameterElementSizeBytes(const Layer& layer) {
  return TypedArrayElementSize(
      layer.layer_proto().parameter_type().data_type());
}

TensorTraversalLoops BuildBlockedConvLoops(const Layer& layer,
                                           const model::Region& input,
                                           const model::Region& output,
                                           int32_t zi_block, int32_t order_mode,
                                           int32_t zo_block) {
  TensorTraversalLoops loops = BuildConvolutionBaseLoops(
      input, output, WindowOfLayer(layer.layer_proto()));
  // The cap keeps a block from being larger than the output itself: 16 channels under a block of
  // 32 give one block of step 16.
  Block(loops, "zo",
        static_cast<int32_t>(
            std::min<int64_t>(model::RangeSize(output.z), zo_block)));
  Block(loops, "zi", zi_block);
  // Loop orders from outermost, by order mode.
  const std::vector<std::string> orders[] = {
      {"zo", "zi", "kx", "ky", "zi.block", "x", "y", "b", "zo.block"},
      {"zo", "zi", "kx", "ky", "b", "zi.block", "x", "y", "zo.block"},
      {"zo", "zi", "kx", "ky", "x", "b", "zi.block", "y", "zo.block"},
      {"zo", "zi", "kx", "ky", "x", "y", "b", "zi.block", "zo.block"},
  };
  // This must run before the array is indexed, because the mode minus one is the index.
  if (order_mode < 1 || order_mode > 4) {
    Fatal(absl::StrFormat("order mode %d outside 1..4", order_mode));
  }
  // The names run from the innermost loop to the outermost. Mode 1 therefore keeps zi.block inside
  // x, y and b, mode 4 moves it outside these three, and modes 2 and 3 lie between.
  loops.ReorderLoops(orders[order_mode - 1]);
  Loop& zo_blocks = Named(loops, "zo.block");
  Loop& zi_blocks = Named(loops, "zi.block");
  // The mark records the requested block size, not the capped one, so it can be larger than the
  // loop's step.
  zo_blocks.SetIntAttribute(kZOutBlockSlot, zo_block);
  zi_blocks.SetIntAttribute(kZInBlockSlot);
  // With all input channels in one block, parameters synchronise per output
  // block.
  (zi_blocks.Trip() == 1 ? zo_blocks : zi_blocks)
      .SetIntAttribute(kParamSyncSlot);
  KORVEX_VLOG(5) << absl::StrFormat(
      "Building blocked convolution compute loops: layer %s, loops %s",
      layer.name(), loops.ToString());
  return loops;
}

TensorTraversalLoops BuildBlockedWindowLoops(
    const Layer& layer, const model::Region& input, const model::Region& output,
    bool one_hot_mode, std::optional<int32_t> output_channels,
    const ChipConfig& config) {
  TensorTraversalLoops loops = BuildConvolutionBaseLoops(
      input, output, WindowOfLayer(layer.layer_proto()));
  std::optional<int32_t> hint;
  if (output_channels.has_value()) {
    const int32_t multiplier = DepthMultiplier(layer);
    // The count is given in output channels while the hint counts input channels, so it has to
    // divide evenly: 16 outputs at multiplier 2 hint a block of 8, and 15 would fail here.
    KORVEX_CHECK(*output_channels % multiplier == 0);
    hint = *output_channels / multiplier;
  }
  // Without a hint the helper receives an empty optional. It changes the loops in place, and
  // zo.block has to exist afterwards for the reorder and the mark below.
  OptimizeOneHotParameterLoops(config, one_hot_mode,
                               LayerInputElementBytes(layer, 0),
                               OutputElementSizeBytes(layer), hint, loops);
  loops.ReorderLoops({"zo", "zi", "kx", "ky", "x", "y", "b", "zo.block"});
  Named(loops, "zo.block").SetIntAttribute(kParamSyncSlot);
  return loops;
}

// Each test can only rule the dummy loop out, and the output count decides last.
// BuildBlockedComputeLoopsWithDummy asks this itself, so its loop order depends on the same
// answer.
bool UseFullyConnectedDummyLoop(const Layer& layer, const ChipConfig& config) {
  if (layer.kind() != layer_kind::kFullyConnected) return false;
  if (!config.features().flag_2()) return false;
  const int32_t input_bytes = LayerInputElementBytes(layer, 0);
  if (input_bytes > 1) return false;
  const int32_t parameter_type =
      layer.layer_proto().parameter_type().data_type();
  if (parameter_type >= 1 && parameter_type <= 5) return false;
  const TileArrayConfig& tiles = config.tile_config();
  // The input channels of one position must fit in a single narrow memory row; with 4-byte rows,
  // four one-byte channels pass and five do not.
  if (model::RangeSize(layer.InputShape(0).z) * input_bytes >
      tiles.narrow_memory_row_bytes()) {
    return false;
  }
  // The first factor is widened so that the product is computed in 64 bits. The comparison is
  // strict: as many outputs as there are cells still need no dummy loop.
  return model::RangeSize(layer.output_region().z) >
         int64_t{tiles.tile_columns()} * tiles.tile_rows() *
             tiles.cells_per_tile();
}

TensorTraversalLoops BuildBlockedComputeLoopsWithDummy(
    const Layer& layer, const model::Region& input, const model::Region& output,
    int32_t zi_block, int32_t zo_block, const ChipConfig& config) {
  TensorTraversalLoops loops = BuildPointwiseComputeBaseLoops(input, output);
  // The answer is kept because it is needed twice, once to add the loop and once to choose the
  // order list that names it.
  const bool dummy = UseFullyConnectedDummyLoop(layer, config);
  if (dummy) {
    // The output address stays while the partial sums advance.
    Loop& twice = AddCount(loops, "dummy", 2);
    twice.SetTensorAttribute(kOutputSlot, Frozen(2));
    twice.SetTensorAttribute(kPartialSlot, On(2));
  }
  Block(loops, "zo",
        static_cast<int32_t>(
            std::min<int64_t>(model::RangeSize(output.z), zo_block)));
  Block(loops, "zi", zi_block);
  if (dummy) {
    // Here dummy lies outside the positions but inside the channel blocks, so the positions are
    // walked twice for each pair of input and output blocks.
    loops.ReorderLoops(
        {"zo", "zi", "x", "y", "b", "dummy", "zi.block", "zo.block"});
  } else {
    loops.ReorderLoops({"zo", "zi", "x", "y", "b", "zi.block", "zo.block"});
  }
  Named(loops, "zo.block").SetIntAttribute(kZOutBlockSlot, zo_block);
  Loop& zi_blocks = Named(loops, "zi.block");
  zi_blocks.SetIntAttribute(kZInBlockSlot);
  // Unlike the convolution builder, this one syncs parameters on zi.block even when a single block
  // holds the whole input.
  zi_blocks.SetIntAttribute(kParamSyncSlot);
  return loops;
}

TensorTraversalLoops BuildBlockedComputeLoops(
    const Layer& layer, const model::Region& input, const model::Region& output,
    std::optional<int32_t> output_block, const ChipConfig& config) {
  TensorTraversalLoops loops = BuildChannelwiseBaseLoops(input, output);
  // The block hint goes in unconverted, since input and output channels correspond one to one
  // here. The one-hot mode comes from the chip configuration instead of from the caller.
  OptimizeOneHotParameterLoops(
      config, config.tile_config().tensor_op_option_112(),
      LayerInputElementBytes(layer, 0), OutputElementSizeBytes(layer),
      output_block, loops);
  // In contrast to the windowed order, zi is the innermost loop and zo comes second.
  loops.ReorderLoops({"zi", "zo", "x", "y", "b", "zo.block"});
  Named(loops, "zo.block").SetIntAttribute(kParamSyncSlot);
  return loops;
}

// The nest has kernel, channel and batch loops only: the output's x and y extents are not walked.
TensorTraversalLoops BuildBlockedLoopsForKernel(const model::Region& output,
                                                KernelSize kernel,
                                                int32_t z_block) {
  TensorTraversalLoops loops;
  AddCount(loops, "kx", kernel.second).SetTensorAttribute(kInputSlot, On(1));
  AddCount(loops, "ky", kernel.first).SetTensorAttribute(kInputSlot, On(2));
  Loop& z = AddOver(loops, "z", IntervalOf(output.z));
  z.SetTensorAttribute(kOutputSlot, On(0));
  z.SetTensorAttribute(kInputSlot, On(0));
  z.SetTensorAttribute(kPartialSlot, On(0));
  // With a step of 1 the trip count equals the number of channels, which the minimum below relies
  // on.
  KORVEX_CHECK(z.step == 1);
  // Read before the batch loop is appended, which may move the loops.
  const int32_t f = std::min(z.Trip(), z_block);
  AddBatchPosition(loops, output);
  Block(loops, "z", f);
  loops.ReorderLoops({"z", "kx", "ky", "z.block", "b"});
  // This mark holds the capped size, unlike the one in BuildBlockedConvLoops: 10 channels with a
  // z_block of 16 record 10.
  Named(loops, "z.block").SetIntAttribute(kZOutBlockSlot, f);
  return loops;
}

TensorTraversalLoops BuildTraversalLoopsForComputeNode(
    const model::Region& region, int32_t output_channels) {
  TensorTraversalLoops loops;
  // A single-iteration zi loop stands for the input channels, whatever the region's own z extent
  // is.
  AddOver(loops, "zi", model::Interval{0, 0})
      .SetTensorAttribute(kInputSlot, On(0));
  // The interval includes its last value, so zero channels make {0, -1}, a loop with no
  // iterations.
  Loop& zo = AddOver(loops, "zo", model::Interval{0, output_channels - 1});
  zo.SetTensorAttribute(kOutputSlot, On(0));
  zo.SetTensorAttribute(kParamSlot, On(3));
  zo.SetTensorAttribute(kPartialSlot, On(0));
  AddOutputPositions(loops, region);
  return loops;
}

}  // namespace korvex::tiles
