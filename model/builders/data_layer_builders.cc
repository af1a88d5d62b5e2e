/*
 * Builds LayerProto messages for layers that move, reshape, pad, store, feed or collect data. A
 * typical builder starts from NamedLayer, appends its inputs in a fixed order and then fills one
 * parameter message, whose mutable accessor also selects the layer kind. Enumeration arguments go
 * through CheckedEnum with their generated validity function, and structural preconditions are
 * enforced with KORVEX_CHECK. Shorter forms delegate to a fuller builder with some arguments
 * fixed, such as a batch of 1. The shard builders read an existing layer and copy what the shard
 * has to share with it, leaving that layer unchanged.
 */
#include "model/builders/data_layer_builders.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "model/builders/layer_builder_support.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex::model {
namespace {

// The dimension fields are int32, so the size is narrowed here. The cast does no range check:
// callers must keep each range's size within what int32 can hold.
int32_t SizeOf(const IndexRange& range) {
  return static_cast<int32_t>(RangeSize(range));
}

// SPILL and FETCH carry only where the spilled value lives.
template <typename Parameters>
void SetSpillLocation(Parameters* parameters, SpillLocation location) {
  // SPILL_LOCATION_INVALID is a declared enumerator, so SpillLocation_IsValid accepts it. This
  // separate check is what keeps it out of the message.
  KORVEX_CHECK(location != SPILL_LOCATION_INVALID);
  parameters->set_spill_location(
      CheckedEnum<SpillLocation>(location, SpillLocation_IsValid));
}

}  // namespace

LayerProto MakeConcatenationLayer(
    absl::string_view name,
    ConcatenationLayerParameters::ConcatenationMode mode,
    absl::Span<const std::string> inputs) {
  LayerProto layer = NamedLayer(name);
  AddInputs(&layer, inputs);
  // The parameter messages share one oneof, so this accessor also makes the layer a concatenation.
  // Calling the mutable accessor of another kind afterwards would discard what is set here.
  layer.mutable_concatenation()->set_mode(
      CheckedEnum<ConcatenationLayerParameters::ConcatenationMode>(
          mode, ConcatenationLayerParameters::ConcatenationMode_IsValid));
  return layer;
}

LayerProto MakeSingleInputConcatenationLayer(absl::string_view name,
                                             absl::string_view input) {
  // A Span does not own its elements, so the copied name is kept in a local array that lives until
  // the call returns. The mode is fixed to X.
  const std::string inputs[] = {std::string(input)};
  return MakeConcatenationLayer(name, ConcatenationLayerParameters::X, inputs);
}

// Only the input's name is known here, not its shape, so start and size are stored as given and
// cannot be compared with the input's extent.
LayerProto MakeSliceLayer(absl::string_view name, DimensionMode mode,
                          int32_t in_start, int32_t in_size,
                          absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  SliceLayerParameters* parameters = layer.mutable_slice();
  parameters->set_mode(CheckedEnum<DimensionMode>(mode, DimensionMode_IsValid));
  parameters->set_in_start(in_start);
  parameters->set_in_size(in_size);
  return layer;
}

// The start position is not a number but the name of a second input. Inputs are told apart by
// position alone, so the data has to be added first and begin second.
LayerProto MakeDynamicSliceLayer(absl::string_view name, DimensionMode mode,
                                 int32_t slice_size, absl::string_view input,
                                 absl::string_view begin,
                                 DynamicSliceLocation read_location) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  AddInput(&layer, begin);
  DynamicSliceLayerParameters* parameters = layer.mutable_dynamic_slice();
  parameters->set_mode(CheckedEnum<DimensionMode>(mode, DimensionMode_IsValid));
  parameters->set_slice_size(slice_size);
  parameters->set_read_location(CheckedEnum<DynamicSliceLocation>(
      read_location, DynamicSliceLocation_IsValid));
  return layer;
}

LayerProto MakeDynamicUpdateSliceLayer(absl::string_view name,
                                       DimensionMode mode,
                                       absl::string_view operand,
                                       absl::string_view update,
                                       absl::string_view index,
                                       DynamicSliceLocation write_location) {
  // The order of these three calls is the contract: operand, update, index. The message stores no
  // label for them, so swapping two would still give a well-formed layer with a different meaning.
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, operand);
  AddInput(&layer, update);
  AddInput(&layer, index);
  DynamicUpdateSliceLayerParameters* parameters =
      layer.mutable_dynamic_update_slice();
  parameters->set_mode(CheckedEnum<DimensionMode>(mode, DimensionMode_IsValid));
  parameters->set_write_location(CheckedEnum<DynamicSliceLocation>(
      write_location, DynamicSliceLocation_IsValid));
  return layer;
}

// The padding amounts are unsigned, so a negative argument would be converted to a very large
// count before this function sees it.
LayerProto MakeZeroPaddingLayer(
    absl::string_view name,
    ZeroPaddingLayerParameters::PaddingDimension padding_dimension,
    uint32_t pre_padding, uint32_t post_padding, absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  ZeroPaddingLayerParameters* parameters = layer.mutable_zero_padding();
  parameters->set_padding_dimension(
      CheckedEnum<ZeroPaddingLayerParameters::PaddingDimension>(
          padding_dimension,
          ZeroPaddingLayerParameters::PaddingDimension_IsValid));
  parameters->set_pre_padding(pre_padding);
  parameters->set_post_padding(post_padding);
  return layer;
}

LayerProto MakeInterleaveLayer(absl::string_view name,
                               InterleaveLayerParameters::InterleaveMode mode,
                               absl::Span<const std::string> inputs) {
  LayerProto layer = NamedLayer(name);
  AddInputs(&layer, inputs);
  layer.mutable_interleave()->set_mode(
      CheckedEnum<InterleaveLayerParameters::InterleaveMode>(
          mode, InterleaveLayerParameters::InterleaveMode_IsValid));
  return layer;
}

LayerProto MakeSpaceToDepthLayer(absl::string_view name, uint32_t block_size,
                                 absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  layer.mutable_space_to_depth()->set_block_size(block_size);
  return layer;
}

// The four extents are stored as given, in the order batch, y, x, z. Whether their product matches
// the input's element count cannot be decided here, as only the input's name is passed.
LayerProto MakeReshapeLayer(absl::string_view name, int32_t batch, int32_t y,
                            int32_t x, int32_t z, absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  ReshapeLayerParameters* parameters = layer.mutable_reshape();
  parameters->set_batch_out_dim(batch);
  parameters->set_y_out_dim(y);
  parameters->set_x_out_dim(x);
  parameters->set_z_out_dim(z);
  return layer;
}

// Fixes the batch at 1, so extents 4, 5, 6 become the shape 1, 4, 5, 6.
LayerProto MakeReshapeLayerFromExtents(absl::string_view name, int32_t y,
                                       int32_t x, int32_t z,
                                       absl::string_view input) {
  return MakeReshapeLayer(name, 1, y, x, z, input);
}

// Only the size of each range is kept and its position is dropped: a y range of size 4 gives
// y_out_dim 4 wherever it begins.
LayerProto MakeReshapeLayerToRegion(absl::string_view name,
                                    const Region& region,
                                    absl::string_view input) {
  return MakeReshapeLayer(name, SizeOf(region.batch), SizeOf(region.y),
                          SizeOf(region.x), SizeOf(region.z), input);
}

LayerProto MakeTransposeLayer(absl::string_view name,
                              absl::Span<const int> permutation,
                              absl::string_view input) {
  // Both checks are needed. Four entries with a repeat, such as {1, 2, 2, 3}, pass the first but
  // leave a set of three; five entries with one repeat leave a set of four and are stopped only by
  // the first.
  KORVEX_CHECK(permutation.size() == 4);
  KORVEX_CHECK(std::set<int>(permutation.begin(), permutation.end()).size() ==
               4);
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  TransposeLayerParameters* parameters = layer.mutable_transpose();
  for (int entry : permutation) {
    // The values are checked where the layer is read; the field keeps only
    // what its enumeration can hold.
    parameters->add_permutation(
        CheckedEnum<DimensionKind>(entry, DimensionKind_IsValid));
  }
  return layer;
}

// Takes positions instead of DimensionKind values and leaves the translation to SetPermutation.
// The array type already guarantees four entries, so no count is checked here.
LayerProto MakeTransposeLayerFromDimensionIndexes(
    absl::string_view name, const std::array<int, 4>& positions,
    absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  SetPermutation(positions, layer.mutable_transpose());
  return layer;
}

// Leaves the y and x sub-parameters unset. A caller who has them uses MakeImageInterpolationLayer,
// which builds on this function and fixes the stride mode to CUSTOM.
LayerProto MakeImageInterpolationLayerWithStrideMode(
    absl::string_view name, const TensorTypeProto& output_type,
    ImageInterpolationLayerParameters::InterpolationMode mode,
    ImageInterpolationLayerParameters::InterpolationStrideMode stride_mode,
    int32_t y_out_dim, int32_t x_out_dim, absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  *layer.mutable_output_type() = output_type;
  ImageInterpolationLayerParameters* parameters =
      layer.mutable_image_interpolation();
  parameters->set_mode(
      CheckedEnum<ImageInterpolationLayerParameters::InterpolationMode>(
          mode, ImageInterpolationLayerParameters::InterpolationMode_IsValid));
  parameters->set_stride_mode(
      CheckedEnum<ImageInterpolationLayerParameters::InterpolationStrideMode>(
          stride_mode,
          ImageInterpolationLayerParameters::InterpolationStrideMode_IsValid));
  parameters->set_y_out_dim(y_out_dim);
  parameters->set_x_out_dim(x_out_dim);
  return layer;
}

LayerProto MakeImageInterpolationLayer(
    absl::string_view name, const TensorTypeProto& output_type,
    ImageInterpolationLayerParameters::InterpolationMode mode,
    const ImageInterpolationSubParameters& y,
    const ImageInterpolationSubParameters& x, int32_t y_out_dim,
    int32_t x_out_dim, absl::string_view input) {
  LayerProto layer = MakeImageInterpolationLayerWithStrideMode(
      name, output_type, mode, ImageInterpolationLayerParameters::CUSTOM,
      y_out_dim, x_out_dim, input);
  // The layer already holds this oneof member, so the accessor returns the message filled above.
  // The mode, stride mode and output extents stay in place while y and x are added.
  ImageInterpolationLayerParameters* parameters =
      layer.mutable_image_interpolation();
  *parameters->mutable_y() = y;
  *parameters->mutable_x() = x;
  return layer;
}

LayerProto MakeTensorMovementLayer(
    absl::string_view name, absl::Span<const TensorTransformProto> transforms,
    absl::string_view input) {
  // At least one transform is required, so a movement layer without any cannot be built. The loop
  // then copies the transforms in the caller's order.
  KORVEX_CHECK(!transforms.empty());
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  TensorMovementLayerParameters* parameters = layer.mutable_tensor_movement();
  for (const TensorTransformProto& transform : transforms) {
    *parameters->add_transforms() = transform;
  }
  return layer;
}

LayerProto MakeSpillLayer(absl::string_view name, SpillLocation location,
                          absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  SetSpillLocation(layer.mutable_spill(), location);
  return layer;
}

LayerProto MakeFetchLayer(absl::string_view name, SpillLocation location,
                          absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  // Fetch and spill use different parameter messages that offer the same setter, which is why the
  // helper is a template. Both kinds are therefore held to the same location rule.
  SetSpillLocation(layer.mutable_fetch(), location);
  return layer;
}

// Stores the two regions through RegionToProto instead of reducing them to sizes as the reshape
// builder does. No output type is set; MakeInternalPaddingLayerWithOutputType adds one to the
// finished layer.
LayerProto MakeInternalPaddingLayer(absl::string_view name,
                                    const Region& input_region,
                                    const Region& output_region,
                                    InternalPaddingType padding_type,
                                    absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  InternalPaddingLayerParameters* parameters = layer.mutable_internal_padding();
  *parameters->mutable_input_region() = RegionToProto(input_region);
  *parameters->mutable_output_region() = RegionToProto(output_region);
  parameters->set_padding_type(CheckedEnum<InternalPaddingType>(
      padding_type, InternalPaddingType_IsValid));
  return layer;
}

// Fixes the padding type to PADDING_TYPE_ANY for callers that have no preference.
LayerProto MakeInternalPaddingLayer4(absl::string_view name,
                                     const Region& input_region,
                                     const Region& output_region,
                                     absl::string_view input) {
  return MakeInternalPaddingLayer(name, input_region, output_region,
                                  PADDING_TYPE_ANY, input);
}

LayerProto MakeInternalPaddingLayerWithOutputType(
    absl::string_view name, const TensorTypeProto& output_type,
    const Region& input_region, const Region& output_region,
    InternalPaddingType padding_type, absl::string_view input) {
  LayerProto layer = MakeInternalPaddingLayer(name, input_region, output_region,
                                              padding_type, input);
  *layer.mutable_output_type() = output_type;
  return layer;
}

// No input is added, since this layer is where data enters. The shape and the padded shape start
// out equal; they are separate fields, and MakeInputShardLayer reads both.
LayerProto MakeInputLayer(absl::string_view name,
                          const TensorTypeProto& output_type,
                          const Region& region) {
  LayerProto layer = NamedLayer(name);
  *layer.mutable_output_type() = output_type;
  InputLayerParameters* parameters = layer.mutable_input();
  *parameters->mutable_shape() = RegionToProto(region);
  *parameters->mutable_padded_shape() = RegionToProto(region);
  return layer;
}

LayerProto MakeInputLayerFromExtents(absl::string_view name,
                                     const TensorTypeProto& output_type,
                                     int32_t y, int32_t x, int32_t z) {
  // The leading 1 is the batch extent, so this form always describes a single-batch input.
  return MakeInputLayer(name, output_type, DenseRegion(1, y, x, z));
}

// The one tensor type serves as both parameter type and output type, so the stored values and the
// layer's result agree.
LayerProto MakeConstantLayer(absl::string_view name,
                             const TensorTypeProto& tensor_type,
                             const Region& region) {
  LayerProto layer = NamedLayer(name);
  *layer.mutable_parameter_type() = tensor_type;
  *layer.mutable_output_type() = tensor_type;
  ConstantLayerParameters* parameters = layer.mutable_constant();
  parameters->set_batch_dim(SizeOf(region.batch));
  parameters->set_y_dim(SizeOf(region.y));
  parameters->set_x_dim(SizeOf(region.x));
  parameters->set_z_dim(SizeOf(region.z));
  // The z size is written twice, so z_dim and inferred_z_dim are equal in a layer built here.
  parameters->set_inferred_z_dim(SizeOf(region.z));
  return layer;
}

LayerProto MakeConstantLayerFromExtents(absl::string_view name,
                                        const TensorTypeProto& tensor_type,
                                        int32_t y, int32_t x, int32_t z) {
  return MakeConstantLayer(name, tensor_type, DenseRegion(1, y, x, z));
}

LayerProto MakeInputShardLayer(absl::string_view name, const LayerProto& source,
                               int32_t y_begin, int32_t y_size, int32_t x_begin,
                               int32_t x_size) {
  // The source has to be an input layer. For another kind, source.input() would return a default
  // message, and the extents below would be read from an empty shape.
  KORVEX_CHECK(source.has_input());
  LayerProto layer = NamedLayer(name);
  // Reading an absent output type yields the default tensor type.
  *layer.mutable_output_type() = source.output_type();
  InputShardLayerParameters* parameters = layer.mutable_input_shard();
  // The shard refers to its source through this name and not through an input entry; no AddInput
  // call is made.
  parameters->set_input_layer_name(source.name());
  parameters->set_sharded_y_in_begin(y_begin);
  parameters->set_sharded_y_in_dim(y_size);
  parameters->set_sharded_x_in_begin(x_begin);
  parameters->set_sharded_x_in_dim(x_size);
  // These are the extents of the whole input, not of the shard, whose begin and size in y and x
  // are set above exactly as passed.
  const DenseRegion shape = RegionFromProto(source.input().shape());
  parameters->set_batch_in_dim(SizeOf(shape.batch));
  parameters->set_y_in_dim(SizeOf(shape.y));
  parameters->set_x_in_dim(SizeOf(shape.x));
  parameters->set_z_in_dim(SizeOf(shape.z));
  const DenseRegion padded = RegionFromProto(source.input().padded_shape());
  // The output depth comes from the padded shape while z_in_dim comes from the plain one. With z
  // 10 padded to 16, the shard gets z_in_dim 10 and z_out_dim 16; without padding the two are
  // equal.
  parameters->set_z_out_dim(SizeOf(padded.z));
  // The guard preserves absence. An unconditional copy would write the default value and make the
  // field count as present in the shard.
  if (source.has_host_data_type()) {
    layer.set_host_data_type(source.host_data_type());
  }
  return layer;
}

LayerProto MakeOutputLayer(absl::string_view name, int32_t n,
                           absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  // Adds a single range, so the region has one dimension, unlike the output builders that take a
  // Region or four extents.
  IndexRangeProto* range =
      layer.mutable_output()->mutable_output_region()->add_ranges();
  IndexSegmentProto* segment = range->add_segments();
  segment->set_padding(false);
  segment->set_first(0);
  // The last index is inclusive, so n = 10 gives the segment 0 to 9. With n = 0 it becomes -1,
  // which lies below the first index.
  segment->set_last(n - 1);
  range->set_multiplier(1);
  return layer;
}

LayerProto MakeOutputLayerForRegion(absl::string_view name,
                                    const Region& region,
                                    absl::string_view input) {
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  *layer.mutable_output()->mutable_output_region() = RegionToProto(region);
  return layer;
}

// The batch is an argument here, whereas the matching forms for input and constant layers fix it
// at 1.
LayerProto MakeOutputLayerFromExtents(absl::string_view name, int32_t batch,
                                      int32_t y, int32_t x, int32_t z,
                                      absl::string_view input) {
  return MakeOutputLayerForRegion(name, DenseRegion(batch, y, x, z), input);
}

LayerProto MakeOutputShardLayerFromOutput(absl::string_view name,
                                          const LayerProto& source,
                                          int32_t full_y, int32_t y_begin,
                                          int32_t y_size,
                                          absl::string_view input) {
  // The name and region copied below are meaningful only for an output layer. To derive a shard
  // from an existing shard, use MakeOutputShardLayer.
  KORVEX_CHECK(source.has_output());
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  OutputShardLayerParameters* parameters = layer.mutable_output_shard();
  parameters->set_output_layer_name(source.name());
  parameters->set_sharded_y_out_begin(y_begin);
  parameters->set_sharded_y_out_dim(y_size);
  // The full y extent comes from the caller and is not computed from the region. With full_y 12,
  // y_begin 6 and y_size 6, the shard covers the second half.
  parameters->set_y_out_dim(full_y);
  *parameters->mutable_output_region() = source.output().output_region();
  if (source.has_host_data_type()) {
    layer.set_host_data_type(source.host_data_type());
  }
  return layer;
}

LayerProto MakeOutputShardLayer(absl::string_view name,
                                const LayerProto& source, int32_t y_begin,
                                int32_t y_size, absl::string_view input) {
  // Takes an existing output shard, not an output layer, and makes another shard of the same
  // output from it.
  KORVEX_CHECK(source.has_output_shard());
  LayerProto layer = NamedLayer(name);
  AddInput(&layer, input);
  const OutputShardLayerParameters& from = source.output_shard();
  OutputShardLayerParameters* parameters = layer.mutable_output_shard();
  // Copies the name held in the source, not source.name(), so the new shard points at the output
  // layer itself and not at another shard.
  parameters->set_output_layer_name(from.output_layer_name());
  // The position is stored as passed and the source's own begin is not added. From a shard with
  // begin 0, size 6 and full y 12, the call with 6 and 6 gives begin 6 while the full y stays 12.
  parameters->set_sharded_y_out_begin(y_begin);
  parameters->set_sharded_y_out_dim(y_size);
  parameters->set_y_out_dim(from.y_out_dim());
  *parameters->mutable_output_region() = from.output_region();
  if (source.has_host_data_type()) {
    layer.set_host_data_type(source.host_data_type());
  }
  return layer;
}

}  // namespace korvex::model
