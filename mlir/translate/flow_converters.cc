// The host outputs, the argument copy and the two block terminators.

#include "absl/status/status.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/translate/converter_support.h"
#include "mlir/translate/layer_converters.h"

namespace mlir::veltran_layer {

using korvex::model::LayerProto;

// Operand 0 supplies the layer's type, its input name and the output region. ConvertOutputShardOp
// below instead takes type and region from its result.
absl::StatusOr<LayerProto> ConvertOutputOp(TranslationContext& context,
                                           Operation* op) {
  // The output layer carries its operand's type.
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getOperand(0));
  // Dereferencing a StatusOr that holds an error aborts or throws, so the check has to stay ahead
  // of the first use of the layer.
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  absl::StatusOr<korvex::model::RegionProto> region =
      RegionOfShape(op, ShapeOf(op->getOperand(0)));
  if (!region.ok()) return region.status();
  *layer->mutable_output()->mutable_output_region() = *std::move(region);
  if (absl::Status status = SetHostDataType(op, *layer); !status.ok())
    return status;
  AddLoopInfo(context, op, *layer);
  return layer;
}

// The producer's name still comes from operand 0, while type and region describe the result, that
// is, the value after the shard step.
absl::StatusOr<LayerProto> ConvertOutputShardOp(TranslationContext& context,
                                                Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  korvex::model::OutputShardLayerParameters* shard =
      layer->mutable_output_shard();
  // The y range is copied from attributes unchanged, whereas the region below is computed from the
  // result's shape.
  shard->set_sharded_y_out_begin(IntAttr(op, "sharded_y_out_begin"));
  shard->set_sharded_y_out_dim(IntAttr(op, "sharded_y_out_dim"));
  shard->set_y_out_dim(IntAttr(op, "y_out_dim"));
  shard->set_output_layer_name(StringAttrValue(op, "output_layer_name").str());
  absl::StatusOr<korvex::model::RegionProto> region =
      RegionOfShape(op, ShapeOf(op->getResult(0)));
  if (!region.ok()) return region.status();
  *shard->mutable_output_region() = *std::move(region);
  if (absl::Status status = SetHostDataType(op, *layer); !status.ok())
    return status;
  AddLoopInfo(context, op, *layer);
  return layer;
}

// Sets neither a region nor a host data type. The traffic id is read from an attribute of the same
// name as in ConvertInterDieInputOp.
absl::StatusOr<LayerProto> ConvertInterDieOutputOp(TranslationContext& context,
                                                   Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getOperand(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  layer->mutable_inter_die_output()->set_virtual_traffic_id(
      IntAttr(op, "virtual_traffic_id"));
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertArgumentCopyOp(TranslationContext& context,
                                                 Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  AddInputName(*layer, ProducerName(context, op->getOperand(0)));
  // The returned pointer is dropped on purpose: the mutable accessor alone marks the sub-message
  // as present, and without the call this function would leave no argument_copy parameters in the
  // layer.
  layer->mutable_argument_copy();
  AddLoopInfo(context, op, *layer);
  return layer;
}

// Built by hand instead of through StartLayer, with no loop info added. No path here returns an
// error status.
absl::StatusOr<LayerProto> ConvertBranchOp(TranslationContext& context,
                                           Operation* op) {
  auto branch = llvm::cast<BranchOp>(op);
  LayerProto layer;
  // MakeBlockEntranceLayer makes the same UniqueName call on the terminators that lead to a block,
  // so the two calls must stay alike for its inputs to match this name.
  layer.set_name(UniqueName(context, op));
  const std::string condition = ProducerName(context, branch.getCondition());
  // Condition first, then the true operands, then the false ones. The condition is also stored as
  // a parameter under the same string.
  AddInputName(layer, condition);
  AddInputNames(context, branch.getTrueDestOperands(), layer);
  AddInputNames(context, branch.getFalseDestOperands(), layer);
  korvex::model::BranchOpLayerParameters* parameters =
      layer.mutable_branch_op();
  parameters->set_condition(condition);
  // Both targets are looked up in block_names, the table from which the entrance layers take their
  // own names.
  parameters->set_taken_branch(
      context.block_names.lookup(branch.getTrueDest()));
  parameters->set_non_taken_branch(
      context.block_names.lookup(branch.getFalseDest()));
  // Tells how many of the forwarded operands belong to the true side. The condition is not
  // counted: two true operands and one false operand store 2.
  parameters->set_num_taken_branch_inputs(
      static_cast<int32_t>(branch.getTrueDestOperands().size()));
  return layer;
}

// A jump has one target and no condition, so its operands are all forwarded and no split count is
// needed.
absl::StatusOr<LayerProto> ConvertJumpOp(TranslationContext& context,
                                         Operation* op) {
  auto jump = llvm::cast<JumpOp>(op);
  LayerProto layer;
  layer.set_name(UniqueName(context, op));
  AddInputNames(context, op->getOperands(), layer);
  layer.mutable_jump_op()->set_target_branch(
      context.block_names.lookup(jump.getDest()));
  return layer;
}

}  // namespace mlir::veltran_layer
