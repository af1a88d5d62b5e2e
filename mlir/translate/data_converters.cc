// The kinds that move, slice, join, pad or rearrange data.

#include <cstdint>

#include "absl/status/status.h"
#include "mlir/layer/ir/internal_padding_pattern_attr.h"
#include "mlir/translate/attribute_encodings.h"
#include "mlir/translate/contract_errors.h"
#include "mlir/translate/converter_support.h"
#include "mlir/translate/layer_converters.h"

namespace mlir::veltran_layer {

using korvex::model::LayerProto;

namespace {

// A layer of `op` whose inputs are its first `count` operands (all of them
// when `count` is negative).
absl::StatusOr<LayerProto> StartWithInputs(TranslationContext& context,
                                           Operation* op, int count = 1) {
  // The name and output type are settled first, from result 0 alone; further results of the
  // operation do not show in the layer. With the default `count` of 1, operands after the first
  // are left out of the input names.
  absl::StatusOr<LayerProto> layer = StartLayer(context, op, op->getResult(0));
  if (!layer.ok()) return layer.status();
  ValueRange operands = op->getOperands();
  // A negative count must not reach take_front, whose parameter is unsigned; skipping the call
  // keeps the whole range.
  if (count >= 0) operands = operands.take_front(count);
  AddInputNames(context, operands, *layer);
  return layer;
}

// The layer with its loop information, or the status that stopped it.
absl::StatusOr<LayerProto> Finish(TranslationContext& context, Operation* op,
                                  absl::StatusOr<LayerProto> layer,
                                  absl::Status status = absl::OkStatus()) {
  // `status` is tested before `*layer` is touched. The layer itself is not tested, so callers must
  // have returned already if StartWithInputs failed. A failing status discards the layer however
  // much of it was filled in.
  if (!status.ok()) return status;
  AddLoopInfo(context, op, *layer);
  return layer;
}

}  // namespace

absl::StatusOr<LayerProto> ConvertReshapeOp(TranslationContext& context,
                                            Operation* op) {
  // Only operand 0 is named as an input. The target dimensions are read from the static type of
  // the result, so a shape passed as a further operand would not be looked at.
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  // This early return, repeated in each converter, has to come before the first `layer->`:
  // dereferencing a StatusOr that holds an error ends the process.
  if (!layer.ok()) return layer.status();
  llvm::ArrayRef<int64_t> shape = ShapeOf(op->getResult(0));
  korvex::model::ReshapeLayerParameters* parameters = layer->mutable_reshape();
  parameters->set_batch_out_dim(BatchSize(shape));
  parameters->set_y_out_dim(YSize(shape));
  parameters->set_x_out_dim(XSize(shape));
  parameters->set_z_out_dim(ZSize(shape));
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertIndexUnpoolOp(TranslationContext& context,
                                                Operation* op) {
  // Both leading operands are inputs of this layer; the default count would drop the second one.
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op, 2);
  if (!layer.ok()) return layer.status();
  korvex::model::IndexUnpoolLayerParameters* parameters =
      layer->mutable_index_unpool();
  parameters->set_y_out_length(IntAttr(op, "y_out_length"));
  parameters->set_x_out_length(IntAttr(op, "x_out_length"));
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertConcatenationOp(TranslationContext& context,
                                                  Operation* op) {
  // The number of joined operands varies, so -1 takes them all, in operand order.
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op, -1);
  if (!layer.ok()) return layer.status();
  // The status is not tested here but handed to Finish, which returns it in place of the layer.
  // The slice, padding and interleave converters follow the same pattern. An absent "mode" reads
  // as 0 and is passed to SetAxisMode like any other number.
  absl::Status status = SetAxisMode(IntAttr(op, "mode"), op, *layer);
  return Finish(context, op, std::move(layer), status);
}

absl::StatusOr<LayerProto> ConvertSliceOp(TranslationContext& context,
                                          Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  absl::Status status = SetAxisMode(IntAttr(op, "mode"), op, *layer);
  // The window is stored as start and size, not start and end: in_begin 4 with in_size 3 is
  // written as in_start 4, in_size 3. Parameters are filled in even if SetAxisMode failed, because
  // Finish then throws the layer away.
  layer->mutable_slice()->set_in_start(IntAttr(op, "in_begin"));
  layer->mutable_slice()->set_in_size(IntAttr(op, "in_size"));
  return Finish(context, op, std::move(layer), status);
}

absl::StatusOr<LayerProto> ConvertDynamicSliceOp(TranslationContext& context,
                                                 Operation* op) {
  // Two operands become inputs and only the size is a parameter. No start position is stored in
  // the parameters here, unlike in ConvertSliceOp.
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op, 2);
  if (!layer.ok()) return layer.status();
  absl::Status status = SetAxisMode(IntAttr(op, "mode"), op, *layer);
  layer->mutable_dynamic_slice()->set_slice_size(IntAttr(op, "slice_size"));
  return Finish(context, op, std::move(layer), status);
}

absl::StatusOr<LayerProto> ConvertDynamicUpdateSliceOp(
    TranslationContext& context, Operation* op) {
  // The three leading operands carry all the data of this layer; apart from the axis mode, no
  // parameter is read from the operation.
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op, 3);
  if (!layer.ok()) return layer.status();
  absl::Status status = SetAxisMode(IntAttr(op, "mode"), op, *layer);
  return Finish(context, op, std::move(layer), status);
}

absl::StatusOr<LayerProto> ConvertIndexedSliceOp(TranslationContext& context,
                                                 Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  absl::Status status = SetAxisMode(IntAttr(op, "mode"), op, *layer);
  // Only the size is written here; this converter reads no start attribute and names just the
  // first operand.
  layer->mutable_indexed_slice()->set_in_size(IntAttr(op, "in_size"));
  return Finish(context, op, std::move(layer), status);
}

absl::StatusOr<LayerProto> ConvertSpaceToBatchOp(TranslationContext& context,
                                                 Operation* op) {
  // Here "block_size" is a dense integer attribute turned into a block shape, while
  // ConvertSpaceToDepthOp reads an attribute of the same name as a single integer. The getters
  // must not be swapped: each returns its default when the attribute has the other type.
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  korvex::model::SpaceToBatchLayerParameters* parameters =
      layer->mutable_space_to_batch();
  *parameters->mutable_block_size() =
      BlockShapeFromAttribute(IntsAttr(op, "block_size"));
  *parameters->mutable_padding_amount() =
      Padding2dFromAttribute(IntsAttr(op, "padding_amount"));
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertBatchToSpaceOp(TranslationContext& context,
                                                 Operation* op) {
  // Mirrors ConvertSpaceToBatchOp. The crop goes through the same helper as the padding there, so
  // both attributes must use one layout.
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  korvex::model::BatchToSpaceLayerParameters* parameters =
      layer->mutable_batch_to_space();
  *parameters->mutable_block_size() =
      BlockShapeFromAttribute(IntsAttr(op, "block_size"));
  *parameters->mutable_crop_amount() =
      Padding2dFromAttribute(IntsAttr(op, "crop_amount"));
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertSpaceToDepthOp(TranslationContext& context,
                                                 Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  // One integer serves as the block size; an absent attribute is written as 0, with no error
  // raised here.
  layer->mutable_space_to_depth()->set_block_size(IntAttr(op, "block_size"));
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertDepthToSpaceOp(TranslationContext& context,
                                                 Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  // Reads the same single-integer "block_size" as ConvertSpaceToDepthOp but stores it in its own
  // parameter message.
  layer->mutable_depth_to_space()->set_block_size(IntAttr(op, "block_size"));
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertZeroPaddingOp(TranslationContext& context,
                                                Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  // The axis comes from "dimension" here, not from "mode" as in the slice converters. Using the
  // wrong name would not fail in IntAttr; it would quietly read 0.
  absl::Status status = SetAxisMode(IntAttr(op, "dimension"), op, *layer);
  layer->mutable_zero_padding()->set_pre_padding(IntAttr(op, "pre_padding"));
  layer->mutable_zero_padding()->set_post_padding(IntAttr(op, "post_padding"));
  return Finish(context, op, std::move(layer), status);
}

absl::StatusOr<LayerProto> ConvertImageInterpolationOp(
    TranslationContext& context, Operation* op) {
  // The codes in both tables start at 1, which leaves 0 for a string that is absent or not listed.
  // CodeOf returns that 0 without an error. "BILINEAR" gives mode 2, and "HALF_PIXEL_CENTERS"
  // gives stride mode 4.
  static constexpr NamedCode kAlgorithms[] = {{"LINEAR", 1}, {"BILINEAR", 2}};
  static constexpr NamedCode kStrides[] = {{"TENSORFLOW_ALIGN_CORNERS", 1},
                                           {"BALANCED_ENDPOINTS", 2},
                                           {"CUSTOM", 3},
                                           {"HALF_PIXEL_CENTERS", 4}};
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  llvm::ArrayRef<int64_t> shape = ShapeOf(op->getResult(0));
  korvex::model::ImageInterpolationLayerParameters* parameters =
      layer->mutable_image_interpolation();
  using Parameters = korvex::model::ImageInterpolationLayerParameters;
  parameters->set_mode(static_cast<Parameters::InterpolationMode>(
      CodeOf(op, "algorithm", kAlgorithms)));
  // The output size is taken from the result type, so it agrees with the output type that
  // StartLayer stored.
  parameters->set_y_out_dim(YSize(shape));
  parameters->set_x_out_dim(XSize(shape));
  parameters->set_stride_mode(static_cast<Parameters::InterpolationStrideMode>(
      CodeOf(op, "stride_method", kStrides)));
  // "y" and "x" are optional and independent. IntsAttr returns a null attribute for a missing one,
  // and mutable_y() or mutable_x() is then not called, so the field stays unset instead of present
  // and empty.
  if (DenseIntElementsAttr y = IntsAttr(op, "y"))
    *parameters->mutable_y() = InterpolationSubParametersFromAttribute(y);
  if (DenseIntElementsAttr x = IntsAttr(op, "x"))
    *parameters->mutable_x() = InterpolationSubParametersFromAttribute(x);
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertInterleaveOp(TranslationContext& context,
                                               Operation* op) {
  // Takes all operands, as in ConvertConcatenationOp; the order of the input names is the operand
  // order.
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op, -1);
  if (!layer.ok()) return layer.status();
  absl::Status status = SetAxisMode(IntAttr(op, "mode"), op, *layer);
  return Finish(context, op, std::move(layer), status);
}

absl::StatusOr<LayerProto> ConvertTransposeOp(TranslationContext& context,
                                              Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  // The list is written straight into the layer's permutation field. If an entry cannot be
  // translated, the partly filled field is lost with the layer when Finish returns the status.
  absl::Status status = TranslateDimensionList(
      IntsAttr(op, "permutation"), op,
      *layer->mutable_transpose()->mutable_permutation());
  return Finish(context, op, std::move(layer), status);
}

absl::StatusOr<LayerProto> ConvertInternalPaddingOp(TranslationContext& context,
                                                    Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  // Calling mutable_output_region() marks the region as present, so an operation without
  // "output_shape" gives a region with no ranges, not a missing region.
  korvex::model::RegionProto* region =
      layer->mutable_internal_padding()->mutable_output_region();
  if (auto dimensions = op->getAttrOfType<ArrayAttr>("output_shape")) {
    // Each dimension becomes one range, in array order. A pattern repeated 2 times with the runs
    // [0, 0, 3] and [1, 0, 1] gives a range with multiplier 2 and two segments: first 0, last 3
    // without padding, then first 0, last 1 with padding.
    for (Attribute dimension : dimensions) {
      auto pattern = llvm::dyn_cast<InternalPaddingPatternAttr>(dimension);
      // A dimension of the wrong kind is reported as an error, and the ranges added so far go away
      // with the layer.
      if (!pattern)
        return ContractError(op,
                             "output_shape holds a dimension that is not "
                             "an internal padding pattern");
      korvex::model::IndexRangeProto* range = region->add_ranges();
      range->set_multiplier(static_cast<int32_t>(
          pattern.pattern_repeat().getValue().getSExtValue()));
      for (Attribute entry : pattern.pattern()) {
        // Inside a pattern the casts are assertions, not reported errors: each run must be an
        // array of at least three integer attributes, in the order padding flag, first, last.
        auto run = llvm::cast<ArrayAttr>(entry);
        auto part = [&](int index) {
          return llvm::cast<IntegerAttr>(run[index]).getValue().getSExtValue();
        };
        korvex::model::IndexSegmentProto* segment = range->add_segments();
        segment->set_padding(part(0) != 0);
        segment->set_first(static_cast<int32_t>(part(1)));
        segment->set_last(static_cast<int32_t>(part(2)));
      }
    }
  }
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertFetchOp(TranslationContext& context,
                                          Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  // An absent attribute reaches SpillLocationFromString as an empty string; no error is raised
  // here.
  layer->mutable_fetch()->set_spill_location(
      SpillLocationFromString(StringAttrValue(op, "spill_location")));
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertSpillOp(TranslationContext& context,
                                          Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  // Same attribute and same mapping as in ConvertFetchOp, so a spill and a fetch with equal
  // strings get equal locations, each in its own message.
  layer->mutable_spill()->set_spill_location(
      SpillLocationFromString(StringAttrValue(op, "spill_location")));
  return Finish(context, op, std::move(layer));
}

absl::StatusOr<LayerProto> ConvertReverseOp(TranslationContext& context,
                                            Operation* op) {
  absl::StatusOr<LayerProto> layer = StartWithInputs(context, op);
  if (!layer.ok()) return layer.status();
  korvex::model::ReverseLayerParameters* parameters = layer->mutable_reverse();
  // Two steps can fail in this converter, so each status is returned at once instead of being
  // passed to Finish, and the region is not built after a bad dimension list.
  if (absl::Status status = TranslateDimensionList(
          IntsAttr(op, "dimensions"), op, *parameters->mutable_dimensions());
      !status.ok())
    return status;
  // The padded shape is the full shape of the result, written as a region.
  absl::StatusOr<korvex::model::RegionProto> region =
      RegionOfShape(op, ShapeOf(op->getResult(0)));
  if (!region.ok()) return region.status();
  *parameters->mutable_padded_shape() = *std::move(region);
  return Finish(context, op, std::move(layer));
}

}  // namespace mlir::veltran_layer
