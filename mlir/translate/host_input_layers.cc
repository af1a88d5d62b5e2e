/*
 * Builds the layers through which values enter a function, a die or a block. The three converters
 * start a layer from the op's result, hand back a failing helper's status at once, and add the
 * loop info last. The block entrance is made from the block itself, with no status to report. It
 * is tied to the terminators by name only: its own name comes from block_names, and its inputs are
 * the unique names of the operations that use the block.
 */
#include "mlir/translate/host_input_layers.h"

#include <string>

#include "absl/status/status.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/translate/converter_support.h"

namespace mlir::veltran_layer {

using korvex::model::LayerProto;

absl::StatusOr<LayerProto> ConvertInputOp(TranslationContext& context,
                                          Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  if (absl::Status status = SetHostDataType(op, *layer); !status.ok())
    return status;
  absl::StatusOr<korvex::model::RegionProto> region =
      RegionOfShape(op, ShapeOf(op->getResult(0)));
  // No padding is added here, so both shapes get the same region. The first assignment copies and
  // the second moves, and swapping the two would copy from a moved-from region.
  if (!region.ok()) return region.status();
  *layer->mutable_input()->mutable_shape() = *region;
  *layer->mutable_input()->mutable_padded_shape() = *std::move(region);
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertInputShardOp(TranslationContext& context,
                                               Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  // The layer's type follows the result, but the in-dims below describe the operand before it is
  // cut.
  llvm::ArrayRef<int64_t> unsharded = ShapeOf(op->getOperand(0));
  korvex::model::InputShardLayerParameters* shard =
      layer->mutable_input_shard();
  shard->set_sharded_y_in_begin(IntAttr(op, "sharded_y_in_begin"));
  shard->set_sharded_y_in_dim(IntAttr(op, "sharded_y_in_dim"));
  shard->set_sharded_x_in_begin(IntAttr(op, "sharded_x_in_begin"));
  shard->set_sharded_x_in_dim(IntAttr(op, "sharded_x_in_dim"));
  shard->set_batch_in_dim(BatchSize(unsharded));
  shard->set_y_in_dim(YSize(unsharded));
  shard->set_x_in_dim(XSize(unsharded));
  shard->set_z_in_dim(ZSize(unsharded));
  // Only y and x have a shard range, so depth passes through. An operand with y 8 and z 3, cut to
  // y begin 4 and dim 4, still stores y_in_dim 8 and z 3 for both in and out.
  shard->set_z_out_dim(ZSize(unsharded));
  shard->set_input_layer_name(llvm::cast<InputShardOp>(op).getInputLayerName());
  if (absl::Status status = SetHostDataType(op, *layer); !status.ok())
    return status;
  AddLoopInfo(context, op, *layer);
  return layer;
}

absl::StatusOr<LayerProto> ConvertInterDieInputOp(TranslationContext& context,
                                                  Operation* op) {
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  // The dimensions are read from the result's shape; no operand is looked at.
  llvm::ArrayRef<int64_t> shape = ShapeOf(op->getResult(0));
  korvex::model::InterDieInputLayerParameters* parameters =
      layer->mutable_inter_die_input();
  parameters->set_virtual_traffic_id(IntAttr(op, "virtual_traffic_id"));
  parameters->set_batch_out_dim(BatchSize(shape));
  parameters->set_y_out_dim(YSize(shape));
  parameters->set_x_out_dim(XSize(shape));
  parameters->set_z_out_dim(ZSize(shape));
  AddLoopInfo(context, op, *layer);
  return layer;
}

LayerProto MakeBlockEntranceLayer(TranslationContext& context, Block* block) {
  LayerProto layer;
  layer.set_name(context.block_names.lookup(block));
  // A branch whose two destinations are this block holds two uses of it and is visited twice. The
  // order is that of the use list, which need not follow the order of the blocks.
  for (BlockOperand& use : block->getUses())
    AddInputName(layer, UniqueName(context, use.getOwner()));
  korvex::model::BlockEntranceLayerParameters* parameters =
      layer.mutable_block_entrance();
  for (BlockArgument argument : block->getArguments())
    parameters->add_arguments(context.mapper->GetUniqueName(argument).str());
  return layer;
}

}  // namespace mlir::veltran_layer
