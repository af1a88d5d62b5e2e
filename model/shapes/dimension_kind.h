#ifndef KORVEX_MODEL_SHAPES_DIMENSION_KIND_H_
#define KORVEX_MODEL_SHAPES_DIMENSION_KIND_H_

#include <array>
#include <cstdint>
#include <string>

#include "google/protobuf/repeated_field.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/spline.pb.h"
#include "model/schema/tensor_schema.pb.h"

// The one mapping between the DimensionKind of the message fields and the
// in-memory order of a Region. Three numberings of the same dimensions:
//
//   dimension  DimensionKind  position (batch first)  number (innermost first)
//   batch      4              0                       3
//   y          3              1                       2
//   x          2              2                       1
//   z          1              3                       0
//
// The rule: position = 4 - kind, dimension number = kind - 1, and so
// kind = 4 - position. DIMENSION_UNSET (0) is refused by every conversion.
// A permutation is held in memory as four positions and stored as the four
// corresponding kinds, in the same order.

namespace korvex::model {

using DimensionField = google::protobuf::RepeatedField<int>;

// The position of a kind: 1 -> 3, 2 -> 2, 3 -> 1, 4 -> 0.
int DimensionIndex(int kind);
// 4 - position, for a position 0 .. 3.
DimensionKind DimensionKindOfPosition(int position);
// "B", "Y", "X", "Z" for the 1-based positions 1 .. 4.
std::string DimensionLetter(int position);

// The four positions named by a field of exactly four kinds.
std::array<int, 4> PermutationFromDimensions(const DimensionField& field);
// Clears the field and writes, for each position p, the kind 4 - p.
void SetPermutation(const std::array<int, 4>& positions, DimensionField* field);
void SetPermutation(const std::array<int, 4>& positions,
                    TransposeLayerParameters* parameters);
void SetPermutation(const std::array<int, 4>& positions,
                    PermuteTransformProto* transform);

// The four values of a repeated int32 field that must hold exactly four.
std::array<int32_t, 4> DimensionArrayOf(
    const google::protobuf::RepeatedField<int32_t>& field);
void SetDimensionArray(const std::array<int32_t, 4>& values,
                       google::protobuf::RepeatedField<int32_t>* field);

// Flags indexed by dimension number ([0] z .. [3] batch) for every kind the
// field lists.
std::array<bool, 4> DimensionFlagsOf(const DimensionField& field);

// For positions p: q[p[j]] = j.
std::array<int, 4> InversePermutation(const std::array<int, 4>& permutation);

// Writers of the message fields name axis `axis` of a rank-`rank` tensor (a
// negative axis counts from the end) by its place k = rank - 1 - axis from
// the innermost axis: z 0, x 1, y 2, batch 3.
//
// The kind of that axis, kind = k + 1 (= 4 - position); DIMENSION_UNSET for
// an axis beyond the last four. The axis must lie within the rank.
DimensionKind DimensionKindOfAxis(int axis, int rank);
// The mode numbering of that axis (z 1, x 2, y 3): k + 1 for k below 3;
// batch gives 4 when `batch_has_mode` (REDUCTION's dimensions) and 0
// otherwise; an axis beyond the last four gives 0.
int ModeOfAxis(int axis, int rank, bool batch_has_mode);

// The dimension number (z 0, x 1, y 2) a slicing, padding or joining layer's
// `mode` names: mode - 1 for modes 1 .. 3. Mode 0, CONCATENATION mode 4 and
// other kinds are fatal.
int ModeToDimensionIndex(const LayerProto& layer);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_DIMENSION_KIND_H_
