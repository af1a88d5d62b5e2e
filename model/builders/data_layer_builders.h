#ifndef KORVEX_MODEL_BUILDERS_DATA_LAYER_BUILDERS_H_
#define KORVEX_MODEL_BUILDERS_DATA_LAYER_BUILDERS_H_

#include <array>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/schema/tensor_type.pb.h"
#include "model/shapes/region.h"

// Builders of complete layer messages for the layers that move, bring in,
// hold or hand out data. They follow the rules of the computing-layer
// builders (model/builders/compute_layer_builders.h). Builders that take four
// extents build a Region with one valid run from 0 in each dimension. Only the
// image-interpolation, internal-padding-with-output-type, input and constant
// builders set an output type.

namespace korvex::model {

LayerProto MakeConcatenationLayer(
    absl::string_view name,
    ConcatenationLayerParameters::ConcatenationMode mode,
    absl::Span<const std::string> inputs);
// A plain copy: one input, mode X.
LayerProto MakeSingleInputConcatenationLayer(absl::string_view name,
                                             absl::string_view input);
LayerProto MakeSliceLayer(absl::string_view name, DimensionMode mode,
                          int32_t in_start, int32_t in_size,
                          absl::string_view input);
LayerProto MakeDynamicSliceLayer(absl::string_view name, DimensionMode mode,
                                 int32_t slice_size, absl::string_view input,
                                 absl::string_view begin,
                                 DynamicSliceLocation read_location);
LayerProto MakeDynamicUpdateSliceLayer(absl::string_view name,
                                       DimensionMode mode,
                                       absl::string_view operand,
                                       absl::string_view update,
                                       absl::string_view index,
                                       DynamicSliceLocation write_location);
LayerProto MakeZeroPaddingLayer(
    absl::string_view name,
    ZeroPaddingLayerParameters::PaddingDimension padding_dimension,
    uint32_t pre_padding, uint32_t post_padding, absl::string_view input);
LayerProto MakeInterleaveLayer(absl::string_view name,
                               InterleaveLayerParameters::InterleaveMode mode,
                               absl::Span<const std::string> inputs);
LayerProto MakeSpaceToDepthLayer(absl::string_view name, uint32_t block_size,
                                 absl::string_view input);
LayerProto MakeReshapeLayer(absl::string_view name, int32_t batch, int32_t y,
                            int32_t x, int32_t z, absl::string_view input);
LayerProto MakeReshapeLayerFromExtents(absl::string_view name, int32_t y,
                                       int32_t x, int32_t z,
                                       absl::string_view input);
LayerProto MakeReshapeLayerToRegion(absl::string_view name,
                                    const Region& region,
                                    absl::string_view input);
// Exactly four distinct entries, stored as given.
LayerProto MakeTransposeLayer(absl::string_view name,
                              absl::Span<const int> permutation,
                              absl::string_view input);
// Four positions (batch 0, y 1, x 2, z 3), stored by SetPermutation as the
// kinds 4 - position.
LayerProto MakeTransposeLayerFromDimensionIndexes(
    absl::string_view name, const std::array<int, 4>& positions,
    absl::string_view input);
LayerProto MakeImageInterpolationLayerWithStrideMode(
    absl::string_view name, const TensorTypeProto& output_type,
    ImageInterpolationLayerParameters::InterpolationMode mode,
    ImageInterpolationLayerParameters::InterpolationStrideMode stride_mode,
    int32_t y_out_dim, int32_t x_out_dim, absl::string_view input);
// Always stride mode CUSTOM, with copies of the two sub-parameters.
LayerProto MakeImageInterpolationLayer(
    absl::string_view name, const TensorTypeProto& output_type,
    ImageInterpolationLayerParameters::InterpolationMode mode,
    const ImageInterpolationSubParameters& y,
    const ImageInterpolationSubParameters& x, int32_t y_out_dim,
    int32_t x_out_dim, absl::string_view input);
// The list must not be empty.
LayerProto MakeTensorMovementLayer(
    absl::string_view name, absl::Span<const TensorTransformProto> transforms,
    absl::string_view input);
// The location must not be SPILL_LOCATION_INVALID.
LayerProto MakeSpillLayer(absl::string_view name, SpillLocation location,
                          absl::string_view input);
LayerProto MakeFetchLayer(absl::string_view name, SpillLocation location,
                          absl::string_view input);
LayerProto MakeInternalPaddingLayer(absl::string_view name,
                                    const Region& input_region,
                                    const Region& output_region,
                                    InternalPaddingType padding_type,
                                    absl::string_view input);
// With PADDING_TYPE_ANY.
LayerProto MakeInternalPaddingLayer4(absl::string_view name,
                                     const Region& input_region,
                                     const Region& output_region,
                                     absl::string_view input);
LayerProto MakeInternalPaddingLayerWithOutputType(
    absl::string_view name, const TensorTypeProto& output_type,
    const Region& input_region, const Region& output_region,
    InternalPaddingType padding_type, absl::string_view input);

// INPUT: `shape` and `padded_shape` both hold the region.
LayerProto MakeInputLayer(absl::string_view name,
                          const TensorTypeProto& output_type,
                          const Region& region);
LayerProto MakeInputLayerFromExtents(absl::string_view name,
                                     const TensorTypeProto& output_type,
                                     int32_t y, int32_t x, int32_t z);
// CONSTANT: the tensor type goes to both `parameter_type` and `output_type`.
LayerProto MakeConstantLayer(absl::string_view name,
                             const TensorTypeProto& tensor_type,
                             const Region& region);
LayerProto MakeConstantLayerFromExtents(absl::string_view name,
                                        const TensorTypeProto& tensor_type,
                                        int32_t y, int32_t x, int32_t z);
// A shard of an INPUT layer; the four integers are the shard's y begin,
// y size, x begin and x size. It has no input.
LayerProto MakeInputShardLayer(absl::string_view name, const LayerProto& source,
                               int32_t y_begin, int32_t y_size, int32_t x_begin,
                               int32_t x_size);
// A flat output of n elements: one range with the one segment [0 : n - 1].
LayerProto MakeOutputLayer(absl::string_view name, int32_t n,
                           absl::string_view input);
LayerProto MakeOutputLayerForRegion(absl::string_view name,
                                    const Region& region,
                                    absl::string_view input);
LayerProto MakeOutputLayerFromExtents(absl::string_view name, int32_t batch,
                                      int32_t y, int32_t x, int32_t z,
                                      absl::string_view input);
// A shard of an OUTPUT layer: y_out_dim = full_y, sharded_y_out_begin =
// y_begin, sharded_y_out_dim = y_size.
LayerProto MakeOutputShardLayerFromOutput(absl::string_view name,
                                          const LayerProto& source,
                                          int32_t full_y, int32_t y_begin,
                                          int32_t y_size,
                                          absl::string_view input);
// A shard of an OUTPUT_SHARD layer, keeping its output name, full y and
// region.
LayerProto MakeOutputShardLayer(absl::string_view name,
                                const LayerProto& source, int32_t y_begin,
                                int32_t y_size, absl::string_view input);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_BUILDERS_DATA_LAYER_BUILDERS_H_
