/*
 * Gathers a compute graph's nests and the layer's output stage into one tensor operation, and
 * builds sums nests that already carry the output settings.
 */
#include "codegen/layers/common/compute_op_args.h"

#include <cstdint>

#include "loops/builders/layer_loop_builders.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kWriteOutputMode = 1;

}  // namespace

emit::TensorOperationArgs ComputeOpArgs(const Layer& layer,
                                        tiles::ComputeOpLoops& op) {
  // Each field is filled only when unset, and in the caller's op itself, so a nest from
  // OutputSumLoops keeps its settings.
  if (!op.partial_loops->output_flag.has_value()) {
    op.partial_loops->output_flag = true;
  }
  if (!op.partial_loops->output_mode.has_value()) {
    op.partial_loops->output_mode = kWriteOutputMode;
  }
  emit::TensorOperationArgs args;
  args.kind = static_cast<int32_t>(op.operation_type);
  // These pointers do not own the nests: op must outlive the use of the returned arguments.
  args.main = op.compute_loops.get();
  args.activation = op.input_loops.get();
  args.parameters = op.param_loops.get();
  args.sums = op.partial_loops.get();
  args.output = op.output_loops.get();
  args.nlu = emit::OutputStageToNluParameters(layer);
  return args;
}

tiles::LoopNest OutputSumLoops(int32_t offset, int32_t inner, int32_t outer) {
  tiles::LoopNest sums;
  tiles::AddInnerOuterLoops(sums, offset, inner, outer);
  sums.output_flag = true;
  sums.output_mode = kWriteOutputMode;
  return sums;
}

}  // namespace korvex::codegen
