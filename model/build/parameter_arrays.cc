/*
 * Builds and rearranges weight arrays, per-channel quantization and value lists so that they fit a
 * layout with padding, and makes identity convolutions. The layout functions share one idea: list
 * the valid positions of the source and destination ranges, then pair the i-th of one with the
 * i-th of the other, which is why both must hold equally many. Weights are four-dimensional and
 * row-major, with output channels outermost, so a channel is one contiguous block. Relaying out
 * integer weights that have per-channel entries needs a type whose entries already match the
 * destination channels. Nothing is kept between calls, and a broken precondition ends in Fatal.
 */
#include "model/build/parameter_arrays.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/builders/compute_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"

namespace korvex {
namespace {

using model::IndexRange;
using model::Region;
using model::TensorTypeProto;

// Positions 0 to 3 follow the array dimension order batch, y, x, z. Any other value also gives z,
// so callers must stay within 0 to 3.
const IndexRange& RangeOf(const Region& region, int position) {
  switch (position) {
    case 0:
      return region.batch;
    case 1:
      return region.y;
    case 2:
      return region.x;
    default:
      return region.z;
  }
}

// Positions (from the range's first index) of its valid elements.
std::vector<int64_t> ValidPositions(const IndexRange& range) {
  std::vector<int64_t> positions;
  // An empty range has no first index to ask for, so it returns before RangeFirst.
  if (range.segments.empty()) return positions;
  const int32_t first = RangeFirst(range);
  for (int32_t index : RangeValidIndices(range)) {
    // One padding element followed by two valid ones gives {1, 2}: padding takes up positions but
    // is not listed. Widening before the subtraction keeps it from overflowing 32 bits.
    positions.push_back(int64_t{index} - first);
  }
  return positions;
}

// A fatal check when a position lies outside its dimension.
void CheckPositions(const std::vector<int64_t>& positions, int32_t size) {
  for (int64_t position : positions) {
    if (position < 0 || position >= size) Fatal("array index out of range");
  }
}

// Each dimension's positions as byte offsets into a row-major array.
std::array<std::vector<int64_t>, 4> ByteOffsets(
    const std::array<std::vector<int64_t>, 4>& positions,
    const std::array<int32_t, 4>& dims, int element_size) {
  std::array<std::vector<int64_t>, 4> offsets;
  // The stride grows from the innermost dimension outwards. For dims {4, 3, 4, 6} and 2-byte
  // elements it is 2 for z, 12 for x, 48 for y and 144 for batch, so the sum of one offset per
  // dimension is an element's byte address.
  int64_t stride = element_size;
  for (int d = 3; d >= 0; --d) {
    for (int64_t position : positions[d]) {
      offsets[d].push_back(position * stride);
    }
    stride *= dims[d];
  }
  return offsets;
}

// Writes `count` elements of `element_size` bytes, each holding `bits`.
void FillElements(uint8_t* bytes, int64_t count, int element_size,
                  uint32_t bits) {
  if (element_size == 1) {
    std::memset(bytes, static_cast<uint8_t>(bits), count);
    return;
  }
  // Any size other than 1 is written as two bytes, keeping the low 16 bits: a zero point of -1
  // arrives as 0xFFFFFFFF and is stored as 0xFFFF.
  const uint16_t value = static_cast<uint16_t>(bits);
  for (int64_t i = 0; i < count; ++i) {
    std::memcpy(bytes + i * 2, &value, 2);
  }
}

// An array of the weight layouts' four dimensions.
std::array<int32_t, 4> Dims4(const TypedArray& array) {
  if (array.dims().size() != 4) Fatal("weights without four dimensions");
  return {array.dims()[0], array.dims()[1], array.dims()[2], array.dims()[3]};
}

}  // namespace

int IdentityWeightDataType(int activation_data_type) {
  switch (activation_data_type) {
    case 0:
    case 1:
    case 2:
    case 8:
    case 9:
      return 0;
    case 3:
    case 4:
      return activation_data_type;
    // Types 5, 6 and 7 end here, as does any unlisted value. MakeIdentityWeightArray rejects the
    // same three but builds 8-bit weights for unlisted values, so the two switches must be kept in
    // step.
    default:
      Fatal("no identity weight type for this activation type");
  }
}

TensorTypeProto MakeUnitScaleTensorType(int data_type) {
  if (data_type == 0 || data_type == 1) {
    return model::MakeTensorTypeForDataType(data_type, 0, 1.0);
  }
  return model::MakeDefaultTensorType(data_type);
}

int32_t RoundHalfEvenToInt(int policy, double x) {
  constexpr double kHigh = 65535.0;
  constexpr double kLow = -65536.0;
  // NaN has to be handled first: it fails every comparison below and would reach the integer cast,
  // which is undefined for it. It gives 0 even under an unknown policy.
  if (std::isnan(x)) return 0;
  if (policy == 0) {
    if (x >= kHigh) return 65535;
    if (x <= kLow) return -65536;
  } else if (policy == 2) {
    // The bounds themselves are accepted; only values beyond them are fatal.
    if (x < kLow || x > kHigh) Fatal("value out of the rounding range");
  } else {
    Fatal("unknown overflow policy");
  }
  // The range checks above keep the result within int32. Ties go to even under the default
  // floating-point rounding mode: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int32_t>(std::nearbyint(x));  // Ties to even.
}

// Chooses the bit patterns for zero and one, fills the whole array with zero and then sets the
// diagonal. Only the data type of `type` is read; its quantization entries play no part.
TypedArray MakeIdentityWeightArray(const TensorTypeProto& type, int32_t z) {
  const int data_type = type.data_type();
  uint32_t one;
  uint32_t zero = 0;
  int array_type;
  switch (data_type) {
    case 3:
      array_type = 3;
      one = 0x3F80;
      break;
    case 4:
      array_type = 4;
      one = 0x3C00;
      break;
    case 5:
    case 6:
    case 7:
      Fatal("no identity weights for this activation type");
    default: {
      // Integer activations all get 8-bit weights of type 0, the type that IdentityWeightDataType
      // reports for them, so the array and the layer's parameter type agree.
      array_type = 0;
      const TensorTypeProto unit = MakeUnitScaleTensorType(0);
      if (unit.data_type() != 0 || unit.quantization_size() != 1) {
        Fatal("unit-scale type is not a single 8-bit entry");
      }
      const double scale = unit.quantization(0).scale();
      const int32_t zero_point = unit.quantization(0).zero_point();
      // Quantizes as x / scale + zero point, clamped to a byte. With scale 1 and zero point 0, 0.0
      // becomes 0 and 1.0 becomes 1.
      auto quantize = [&](double x) {
        return static_cast<uint32_t>(
            std::clamp(RoundHalfEvenToInt(0, x / scale) + zero_point, 0, 255));
      };
      zero = quantize(0.0);
      one = quantize(1.0);
    }
  }
  TypedArray array(array_type, {z, 1, 1, z});
  const int expected_size = (array_type == 3 || array_type == 4) ? 2 : 1;
  // FillElements writes `expected_size` bytes per element, so a different element size would leave
  // part of the array unfilled or run past its end.
  if (array.element_size() != expected_size) Fatal("unexpected element size");
  FillElements(array.data(), array.size(), expected_size, zero);
  // Element (i, i) lies at i * z + i: for z = 3 these are 0, 4 and 8. The 64-bit product matters
  // from z = 46341 on, where the last index no longer fits in 32 bits.
  for (int32_t i = 0; i < z; ++i) array.SetBits(int64_t{i} * z + i, one);
  return array;
}

// The activation type becomes the layer's output type unchanged, while the weights get a
// unit-scale type of their own. The kernel and strides are 1, so each output element depends on
// one input position.
std::pair<model::LayerProto, TypedArray> MakeIdentityConvolution(
    const std::string& name, const std::string& input,
    const TensorTypeProto& activation_type, int32_t z) {
  const TensorTypeProto parameter_type = MakeUnitScaleTensorType(
      IdentityWeightDataType(activation_type.data_type()));
  model::LayerProto layer = model::MakeConvolutionLayerDefault(
      name, parameter_type, activation_type, model::LayerActivationFunction(1),
      model::PaddingType(2), z, model::KernelAndStrides{1, 1, 1, 1}, input);
  return {std::move(layer), MakeIdentityWeightArray(activation_type, z)};
}

std::vector<model::QuantizationProto> QuantizationEntriesOf(
    const TensorTypeProto& type) {
  const int data_type = type.data_type();
  if (data_type >= 3 && data_type <= 5) Fatal("floating types have no entries");
  if (type.quantization_size() == 0) {
    const TensorTypeProto range =
        model::MakeTensorTypeForRange(data_type, -1.0, 1.0);
    // The entries are copied out because `range` is a local that ends with this block.
    return {range.quantization().begin(), range.quantization().end()};
  }
  for (const model::QuantizationProto& entry : type.quantization()) {
    if (!entry.has_scale() || !entry.has_zero_point()) {
      Fatal("quantization entry without scale or zero point");
    }
  }
  return {type.quantization().begin(), type.quantization().end()};
}

std::array<int32_t, 4> RegionDimensionSizes(const Region& region) {
  return {static_cast<int32_t>(RangeSize(region.batch)),
          static_cast<int32_t>(RangeSize(region.y)),
          static_cast<int32_t>(RangeSize(region.x)),
          static_cast<int32_t>(RangeSize(region.z))};
}

// Fills each channel with its padding value first and then copies the valid elements over it, so
// padding positions need no list of their own.
TypedArray RelayoutParameterArray(const TensorTypeProto& type,
                                  const TypedArray& source,
                                  const Region& source_region,
                                  const Region& destination_region) {
  const int data_type = type.data_type();
  // Leaves types 0, 1, 3 and 4, of which only type 0 has one-byte elements.
  if (data_type >= 6 || data_type == 2 || data_type == 5) {
    Fatal("weights of this data type cannot be laid out");
  }
  // The copy loops run over the source positions and index the destination lists with the same
  // counters, so a shorter destination list would be read past its end.
  for (int d = 0; d < 4; ++d) {
    if (RangeValidSize(RangeOf(source_region, d)) !=
        RangeValidSize(RangeOf(destination_region, d))) {
      Fatal("source and destination differ in valid elements");
    }
  }
  const std::array<int32_t, 4> dims = RegionDimensionSizes(destination_region);
  TypedArray result(data_type, {dims[0], dims[1], dims[2], dims[3]});
  const int element_size = data_type == 0 ? 1 : 2;
  if (source.element_size() != element_size ||
      result.element_size() != element_size) {
    Fatal("unexpected element size");
  }

  // Padding holds the channel's zero point for integer weights, 0.0 else.
  if (data_type == 0 || data_type == 1) {
    const std::vector<model::QuantizationProto> entries =
        QuantizationEntriesOf(type);
    // A single entry serves every channel. Otherwise there must be one per destination channel,
    // padding included: two source channels padded to three need three entries.
    if (entries.size() > 1 && static_cast<int64_t>(entries.size()) != dims[0]) {
      Fatal("per-channel entries do not match the output channels");
    }
    // Elements per output channel: dims {3, 1, 1, 2} give 6 / 3 = 2, so channel 2 starts at
    // element 4. The max avoids a division by zero when there are no channels.
    const int64_t per_channel = result.size() / std::max(dims[0], 1);
    for (int32_t b = 0; b < dims[0]; ++b) {
      const auto& entry = entries[entries.size() > 1 ? b : 0];
      FillElements(result.data() + b * per_channel * element_size, per_channel,
                   element_size, static_cast<uint32_t>(entry.zero_point()));
    }
  }

  std::array<std::vector<int64_t>, 4> from;
  std::array<std::vector<int64_t>, 4> to;
  for (int d = 0; d < 4; ++d) {
    from[d] = ValidPositions(RangeOf(source_region, d));
    to[d] = ValidPositions(RangeOf(destination_region, d));
  }
  const std::array<int32_t, 4> source_dims = Dims4(source);
  bool any_element = true;
  for (int d = 0; d < 4; ++d) any_element = any_element && !from[d].empty();
  // If one dimension has no valid positions there is nothing to copy, and the result is all
  // padding.
  if (!any_element) return result;
  // Positions are checked once per dimension; the copy below then works on
  // flat byte offsets (large identity weights hold many millions of them).
  for (int d = 0; d < 4; ++d) {
    CheckPositions(from[d], source_dims[d]);
    CheckPositions(to[d], dims[d]);
  }
  const std::array<std::vector<int64_t>, 4> from_offsets =
      ByteOffsets(from, source_dims, element_size);
  const std::array<std::vector<int64_t>, 4> to_offsets =
      ByteOffsets(to, dims, element_size);
  const uint8_t* source_bytes = source.data();
  uint8_t* result_bytes = result.data();
  // With 2-byte elements, channel 1 of a {2, 2, 3, 3} source starts at byte 36. If its destination
  // position is 3 in a {4, 3, 4, 6} layout, its block there starts at byte 432.
  for (size_t b = 0; b < from[0].size(); ++b) {
    for (size_t y = 0; y < from[1].size(); ++y) {
      for (size_t x = 0; x < from[2].size(); ++x) {
        const int64_t s_row =
            from_offsets[0][b] + from_offsets[1][y] + from_offsets[2][x];
        const int64_t t_row =
            to_offsets[0][b] + to_offsets[1][y] + to_offsets[2][x];
        uint8_t* target = result_bytes + t_row;
        const uint8_t* origin = source_bytes + s_row;
        // The element size is tested once per row, outside the innermost loop, which runs once for
        // every weight in the row.
        if (element_size == 1) {
          for (size_t z = 0; z < from[3].size(); ++z) {
            target[to_offsets[3][z]] = origin[from_offsets[3][z]];
          }
        } else {
          for (size_t z = 0; z < from[3].size(); ++z) {
            std::memcpy(target + to_offsets[3][z], origin + from_offsets[3][z],
                        2);
          }
        }
      }
    }
  }
  return result;
}

TypedArray PadParameterArray(const TensorTypeProto& type,
                             const TypedArray& array,
                             const Region& destination_region) {
  // The source is taken as having no padding, so its own dims must equal the destination's valid
  // counts.
  const std::array<int32_t, 4> dims = Dims4(array);
  return RelayoutParameterArray(
      type, array, model::DenseRegion(dims[0], dims[1], dims[2], dims[3]),
      destination_region);
}

void RelayoutChannelQuantization(const Region& source,
                                 const Region& destination,
                                 TensorTypeProto* type) {
  // No entries, or one that serves every channel, do not depend on channel positions, so the type
  // stays as it is and the ranges are not compared.
  if (type->quantization_size() < 2) return;
  const std::vector<int64_t> from = ValidPositions(source.batch);
  const std::vector<int64_t> to = ValidPositions(destination.batch);
  if (from.size() != to.size()) Fatal("valid channel counts differ");
  // Every slot starts as a copy of entry 0, which is what padding channels keep. Entries {p, q}
  // sent to one padding and two valid channels become {p, p, q}.
  std::vector<model::QuantizationProto> entries(RangeSize(destination.batch),
                                                type->quantization(0));
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i] >= type->quantization_size() ||
        to[i] >= static_cast<int64_t>(entries.size())) {
      Fatal("channel position out of range");
    }
    entries[to[i]] = type->quantization(static_cast<int>(from[i]));
  }
  // Cleared only after all entries have been gathered, since the loop above reads them from the
  // same message.
  type->clear_quantization();
  for (const model::QuantizationProto& entry : entries) {
    *type->add_quantization() = entry;
  }
}

std::vector<int32_t> ExpandValuesOverRange(const std::vector<int32_t>& values,
                                           const IndexRange& range,
                                           int32_t fill) {
  std::vector<int32_t> result(RangeSize(range), 0);
  const bool single = values.size() == 1;
  if (!single && static_cast<int64_t>(values.size()) != RangeValidSize(range)) {
    Fatal("values do not match the valid elements");
  }
  // Callers must leave out ranges without padding; such a call is fatal even when the value count
  // fits.
  if (!RangeHasPadding(range)) Fatal("range without padding");
  const int32_t first = RangeFirst(range);
  size_t next = 0;
  for (const model::IndexSegment& segment : RangeUnrolledSegments(range)) {
    for (int64_t i = segment.first; i <= segment.last; ++i) {
      const int64_t position = i - first;
      if (position < 0 || position >= static_cast<int64_t>(result.size())) {
        Fatal("position beyond the range");
      }
      // `next` moves only on valid positions, and the count check above keeps it within `values`.
      // Values {4, 5} over two valid elements and one padding element with fill -1 give {4, 5,
      // -1}.
      result[position] =
          segment.padding ? fill : (single ? values[0] : values[next++]);
    }
  }
  // A lone value equal to the fill needs no expansion and goes back to one entry. A full list is
  // never shortened, even if all its entries are equal.
  if (single && std::all_of(result.begin(), result.end(),
                            [&](int32_t v) { return v == result[0]; })) {
    result.resize(1);
  }
  return result;
}

uint32_t ActivationNeutralPadValue(int activation, bool is_float) {
  switch (activation) {
    case 4:
    case 5:
      // Positive infinity for floats, the largest int32 for integers.
      return is_float ? 0x7F800000u : 0x7FFFFFFFu;
    case 9:
    case 10:
      // Negative infinity for floats, the smallest int32 for integers.
      return is_float ? 0xFF800000u : 0x80000000u;
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // For floats this is negative zero, which leaves any number unchanged when added, whereas
      // adding +0.0 would turn -0.0 into +0.0. As an integer the same bits would be the smallest
      // int32, so `is_float` must match the data.
      return is_float ? 0x80000000u : 0u;
    default:
      Fatal("no neutral pad value for this activation");
  }
}

}  // namespace korvex
