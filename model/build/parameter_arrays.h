#ifndef KORVEX_MODEL_BUILD_PARAMETER_ARRAYS_H_
#define KORVEX_MODEL_BUILD_PARAMETER_ARRAYS_H_

// Builders of parameter data for phases that pad activations or replace
// data-moving layers: identity convolutions and the re-layout of weights,
// value lists and per-channel quantization when a tensor gains padding.
// Weight arrays are {output channels, kernel y, kernel x, input channels};
// a Region describing one uses batch for output and z for input channels.
// Broken preconditions are fatal; nothing here stores anything.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/typed_array.h"

namespace korvex {

// A 1 x 1 CONVOLUTION of `z` channels that passes `input` through, and its
// weights.
std::pair<model::LayerProto, TypedArray> MakeIdentityConvolution(
    const std::string& name, const std::string& input,
    const model::TensorTypeProto& activation_type, int32_t z);

// 0 for 0, 1, 2, 8 and 9; 3 and 4 stay; 5 is fatal.
int IdentityWeightDataType(int activation_data_type);
// Types 0 and 1 with one entry {zero point 0, scale 1}; others their
// default type.
model::TensorTypeProto MakeUnitScaleTensorType(int data_type);
// The z x 1 x 1 x z identity weights for the activation type.
TypedArray MakeIdentityWeightArray(const model::TensorTypeProto& type,
                                   int32_t z);

// Round half to even into [-65536, 65535]. Policy 0 saturates, policy 2
// makes out-of-range values fatal; NaN gives 0; other policies are fatal.
int32_t RoundHalfEvenToInt(int policy, double x);

// Copies of an integer type's entries (each with scale and zero point),
// or the entries of the range [-1, 1] when it has none.
std::vector<model::QuantizationProto> QuantizationEntriesOf(
    const model::TensorTypeProto& type);

// The array in the destination layout: every valid element moves to its
// place, padding elements hold their channel's zero point (or 0.0).
TypedArray RelayoutParameterArray(const model::TensorTypeProto& type,
                                  const TypedArray& source,
                                  const model::Region& source_region,
                                  const model::Region& destination_region);
TypedArray PadParameterArray(const model::TensorTypeProto& type,
                             const TypedArray& array,
                             const model::Region& destination_region);
// Moves per-channel entries to the destination batch positions.
void RelayoutChannelQuantization(const model::Region& source,
                                 const model::Region& destination,
                                 model::TensorTypeProto* type);

// One entry per element of `range`: valid positions take the values in
// order (or the single value), padding positions `fill`.
std::vector<int32_t> ExpandValuesOverRange(const std::vector<int32_t>& values,
                                           const model::IndexRange& range,
                                           int32_t fill);

// The bit pattern that an activation leaves neutral in padding.
uint32_t ActivationNeutralPadValue(int activation, bool is_float);

// {batch, y, x, z} sizes, padding included.
std::array<int32_t, 4> RegionDimensionSizes(const model::Region& region);

}  // namespace korvex

#endif  // KORVEX_MODEL_BUILD_PARAMETER_ARRAYS_H_
