/*
 * Builds the compute loop nests for pooling, average pooling, matrix multiplication and operations
 * that read two operands. Each builder appends plain loops over the regions, splits some of them
 * into blocks, marks block loops with the slots that later stages search for, and finally reorders
 * the nest by name. Loops are listed from innermost to outermost. Splitting must come before the
 * reorder, because the final order names the ".block" loops.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/loop_attributes.h"
#include "loops/nests/traversal_regions.h"
#include "model/layers/layer_data_types.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {

using compute_internal::AddBatchPosition;
using compute_internal::AddCount;
using compute_internal::AddInputChannels;
using compute_internal::AddOutputChannels;
using compute_internal::AddOver;
using compute_internal::AddWindowPositions;
using compute_internal::Block;
using compute_internal::IntervalOf;
using compute_internal::Named;
using compute_internal::On;

namespace {

TensorTraversalLoops BuildPoolingBaseLoops(const model::Region& in,
                                           const model::Region& out,
                                           KernelSize kernel,
                                           KernelSize strides) {
  // One z loop drives input, output and partial sums together, so both regions must cover the same
  // channels.
  KORVEX_CHECK(in.z == out.z);
  TensorTraversalLoops loops;
  // Sizes are held as {y, x}, so `second` is the x extent. The kernel loops move only the input,
  // and their index adds to the window position: with stride 2 and offset -1, output 3 and kernel
  // step 2 read input 3 * 2 - 1 + 2 = 7.
  AddCount(loops, "kx", kernel.second).SetTensorAttribute(kInputSlot, On(1));
  AddCount(loops, "ky", kernel.first).SetTensorAttribute(kInputSlot, On(2));
  AddWindowPositions(loops, in, out, strides, /*with_parameters=*/false);
  Loop& z = AddOver(loops, "z", IntervalOf(out.z));
  z.SetTensorAttribute(kInputSlot, On(0));
  z.SetTensorAttribute(kOutputSlot, On(0));
  z.SetTensorAttribute(kPartialSlot, On(0));
  AddBatchPosition(loops, out);
  return loops;
}

TensorTraversalLoops BuildAveragePoolingBaseLoops(const model::Region& in,
                                                  const model::Region& out,
                                                  KernelSize kernel,
                                                  KernelSize strides) {
  TensorTraversalLoops loops;
  // Unlike the pooling nest above, input and output channels get separate loops here, because the
  // parameters are indexed by both of them.
  AddInputChannels(loops, in);
  AddCount(loops, "kx", kernel.second).SetTensorAttribute(kInputSlot, On(1));
  AddCount(loops, "ky", kernel.first).SetTensorAttribute(kInputSlot, On(2));
  // The parameter index also follows the output x and y, so a weight can depend on the window's
  // position.
  AddWindowPositions(loops, in, out, strides, /*with_parameters=*/true);
  AddOutputChannels(loops, out, /*bias=*/false);
  AddBatchPosition(loops, out);
  // A single-trip loop that addresses no tensor; it stays the last entry when the nest is
  // reordered.
  loops.AddLoop("outermost", 0, 1, 1, /*addressed=*/false);
  return loops;
}

KernelSize KernelOf(const Layer& layer) {
  // The order is {y, x}, which the loop builders rely on when they read `second` for x.
  return {layer.layer_proto().kernel_y_dim(),
          layer.layer_proto().kernel_x_dim()};
}

KernelSize StridesOf(const Layer& layer) {
  return {layer.layer_proto().y_stride(), layer.layer_proto().x_stride()};
}

// All four slots move in step along the same dimension, so element i of the output comes from
// element i of both inputs.
void SetOperandAttributes(Loop& loop, int32_t d) {
  loop.SetTensorAttribute(kInputSlot, On(d));
  loop.SetTensorAttribute(kSecondInputSlot, On(d));
  loop.SetTensorAttribute(kPartialSlot, On(d));
  loop.SetTensorAttribute(kOutputSlot, On(d));
}

}  // namespace

TensorTraversalLoops BuildBlockedPoolingLoops(const Layer& layer,
                                              const model::Region& input,
                                              const model::Region& output,
                                              bool mode,
                                              const ChipConfig& config) {
  // Only a true `mode` is accepted; false is fatal.
  KORVEX_CHECK(mode);
  TensorTraversalLoops loops =
      BuildPoolingBaseLoops(input, output, KernelOf(layer), StridesOf(layer));
  const int32_t e = LayerInputElementBytes(layer, 0);
  const int32_t block_bytes = config.tile_config().narrow_transfer_bytes();
  KORVEX_CHECK(block_bytes % e == 0);
  // Takes as many channels as fit in one narrow transfer, but no more than exist. If a transfer
  // held 64 bytes and elements took 2, 100 channels would give 32 and 20 channels would give 20.
  const int32_t f = static_cast<int32_t>(
      std::min<int64_t>(model::RangeSize(input.z), block_bytes / e));
  Block(loops, "z", f);
  Loop& blocks = Named(loops, "z.block");
  blocks.SetIntAttribute(kZOutBlockSlot, f);
  blocks.SetIntAttribute(kZInBlockSlot);
  // The kernel, the window positions and the batch all run inside "z.block", so one block of
  // channels is finished for the whole region before the next one starts.
  loops.ReorderLoops({"z", "kx", "ky", "x", "y", "b", "z.block"});
  return loops;
}

TensorTraversalLoops BuildBlockedAvgPoolLoops(const Layer& layer,
                                              const model::Region& input,
                                              const model::Region& output,
                                              bool one_hot_mode,
                                              const ChipConfig& config) {
  TensorTraversalLoops loops = BuildAveragePoolingBaseLoops(
      input, output, KernelOf(layer), StridesOf(layer));
  // The base nest has no "zo.block", yet the reorder below names it, so this call has to come
  // first.
  OptimizeOneHotParameterLoops(
      config, one_hot_mode, LayerInputElementBytes(layer, 0),
      OutputElementSizeBytes(layer), std::nullopt, loops);
  loops.ReorderLoops(
      {"zo", "zi", "kx", "ky", "x", "y", "b", "zo.block", "outermost"});
  if (one_hot_mode) {
    const int32_t p = ParameterElementSizeBytes(layer);
    const int32_t row_bytes = config.tile_config().wide_memory_bytes_per_cell();
    KORVEX_CHECK(row_bytes % p == 0);
    // Parameters per wide memory row. With 64-byte rows and 2-byte parameters g is 32, so a
    // multiplier of 1 becomes 32 and one loop step moves the parameter index by a whole row of
    // elements.
    const int32_t g = row_bytes / p;
    for (int i : loops.LoopsWithAttribute(kParamSlot)) {
      KORVEX_CHECK(g >= 1);
      loops.loops[i].MutableTensorAttribute(kParamSlot).multiplier *= g;
    }
  }
  KORVEX_VLOG(5) << absl::StrFormat(
      "Building blocked average pooling compute loops: layer %s, loops %s",
      layer.name(), loops.ToString());
  return loops;
}

TensorTraversalLoops BuildMatmulLoops(const model::Region& left,
                                      const model::Region& right,
                                      bool right_transposed,
                                      int32_t rhs_out_block, int32_t dot_a,
                                      int32_t lhs_out_block, int32_t dot_b,
                                      std::optional<int32_t> dot_c) {
  // Transposing swaps the roles of the right side's x and z: the output columns normally lie on z
  // and the contracted dimension on x.
  const model::IndexRange& columns = right_transposed ? right.x : right.z;
  const model::IndexRange& contracted = right_transposed ? right.z : right.x;
  // A single "lhs_dot" loop indexes both sides, so the contracted intervals must be equal, start
  // included. The same holds for batch and y, whose loops are built from the left region alone.
  KORVEX_CHECK(IntervalOf(contracted) == IntervalOf(left.z));
  KORVEX_CHECK(IntervalOf(right.batch) == IntervalOf(left.batch));
  KORVEX_CHECK(IntervalOf(right.y) == IntervalOf(left.y));

  TensorTraversalLoops loops;
  Loop& dot = AddOver(loops, "lhs_dot", IntervalOf(left.z));
  dot.SetTensorAttribute(kInputSlot, On(0));
  dot.SetTensorAttribute(kParamSlot, On(0));
  // The right side's columns act as output channels: they index dimension 0 of the output and
  // dimension 3 of the parameters.
  Loop& rhs_out = AddOver(loops, "rhs_out", IntervalOf(columns));
  rhs_out.SetTensorAttribute(kOutputSlot, On(0));
  rhs_out.SetTensorAttribute(kParamSlot, On(3));
  rhs_out.SetTensorAttribute(kPartialSlot, On(0));
  const char* names[] = {"lhs_out", "y", "batch"};
  const model::IndexRange* ranges[] = {&left.x, &left.y, &left.batch};
  for (int d = 1; d <= 3; ++d) {
    Loop& loop = AddOver(loops, names[d - 1], IntervalOf(*ranges[d - 1]));
    loop.SetTensorAttribute(kOutputSlot, On(d));
    loop.SetTensorAttribute(kPartialSlot, On(d));
    loop.SetTensorAttribute(kInputSlot, On(d));
  }
  Block(loops, "lhs_out", lhs_out_block);
  const Loop& columns_loop = Named(loops, "rhs_out");
  KORVEX_CHECK(columns_loop.step == 1);
  // The trip count is read before the split changes this loop. Ten columns with a requested block
  // of 16 give f = 10, so the block never exceeds the columns there are.
  const int32_t f = std::min(columns_loop.Trip(), rhs_out_block);
  Block(loops, "rhs_out", f);
  Named(loops, "rhs_out.block").SetIntAttribute(kZOutBlockSlot, f);
  // The block is the product of the dot factors, where an absent third one counts as 1: 4 * 2
  // gives 8, and a third factor of 3 makes it 24.
  Block(loops, "lhs_dot", dot_b * dot_a * dot_c.value_or(1));
  Loop& dot_blocks = Named(loops, "lhs_dot.block");
  dot_blocks.SetIntAttribute(kZInBlockSlot);
  // BuildComputeParameterLayout requires this slot and the z-out block slot set on
  // "rhs_out.block"; it sizes the parameter rows from the loops inside each of the two.
  dot_blocks.SetIntAttribute(kParamSyncSlot);
  // "lhs_out" runs inside "lhs_dot.block", so the same slice of parameters serves a whole block of
  // left rows before the nest moves to the next slice.
  loops.ReorderLoops({"rhs_out", "lhs_dot", "lhs_out", "lhs_dot.block",
                      "rhs_out.block", "lhs_out.block", "y", "batch"});
  return loops;
}

TensorTraversalLoops BuildTraversalLoopsForDimensions(
    const model::Region& region) {
  TensorTraversalLoops loops;
  for (int d = 0; d < 4; ++d) {
    SetOperandAttributes(
        AddOver(loops, DimensionNames()[d], IntervalOf(region.range(d))), d);
  }
  return loops;
}

TensorTraversalLoops BuildBlockedOperandLoops(const model::Region& region,
                                              int32_t z_block) {
  TensorTraversalLoops loops = BuildTraversalLoopsForDimensions(region);
  // One iteration per operand.
  Loop operand("operand", 0, 2, 1, /*addressed=*/true);
  operand.SetIntAttribute(kPingPongSlot);
  // The operand number, 0 or 1, is also the parameter index, so each operand has its own entry.
  operand.SetTensorAttribute(kParamSlot, On(0));
  // The loop goes in while "z" is still whole, and the split follows.
  loops.InsertLoopOutside("z", operand, /*adjust=*/true);
  Block(loops, "z", z_block);
  Named(loops, "z.block").SetIntAttribute(kZOutBlockSlot, z_block);
  // Operands alternate per channel block. Eight channels in blocks of 4 run as channels 0-3 of
  // operand 0, 0-3 of operand 1, then 4-7 of each.
  loops.ReorderLoops({"z", "operand", "z.block", "x", "y", "b"});
  return loops;
}

}  // namespace korvex::tiles
