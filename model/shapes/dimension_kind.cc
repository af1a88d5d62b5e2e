/*
 * Translates between the dimension numberings used by layer messages and by shape code. Messages
 * store kinds 1 to 4, while arrays use positions 0 to 3 in the opposite direction, so kind 4 is
 * position 0 and kind 1 is position 3. Axes of a tensor of any rank are first counted from the
 * innermost one and then mapped to a kind or mode. Values out of range end in a fatal check.
 */
#include "model/shapes/dimension_kind.h"

#include <array>
#include <cstdint>
#include <string>

#include "support/check.h"

namespace korvex::model {

int DimensionIndex(int kind) {
  KORVEX_CHECK(kind >= 1 && kind <= 4);
  return 4 - kind;
}

DimensionKind DimensionKindOfPosition(int position) {
  KORVEX_CHECK(position >= 0 && position <= 3);
  return static_cast<DimensionKind>(4 - position);
}

// Positions are 1-based here, unlike in DimensionKindOfPosition: 1 gives "B" and 4 gives "Z".
std::string DimensionLetter(int position) {
  KORVEX_CHECK(position >= 1 && position <= 4);
  static constexpr const char* kLetters[] = {"B", "Y", "X", "Z"};
  return kLetters[position - 1];
}

std::array<int, 4> PermutationFromDimensions(const DimensionField& field) {
  // Parsing drops undeclared enumeration values from a list, so a damaged permutation can arrive
  // with fewer than four entries. As an example of a full one, kinds 4, 3, 2, 1 become positions
  // 0, 1, 2, 3.
  KORVEX_CHECK(field.size() == 4);
  std::array<int, 4> positions;
  for (int i = 0; i < 4; ++i) positions[i] = DimensionIndex(field.Get(i));
  return positions;
}

void SetPermutation(const std::array<int, 4>& positions,
                    DimensionField* field) {
  field->Clear();
  for (int position : positions) {
    field->Add(DimensionKindOfPosition(position));
  }
}

void SetPermutation(const std::array<int, 4>& positions,
                    TransposeLayerParameters* parameters) {
  SetPermutation(positions, parameters->mutable_permutation());
}

void SetPermutation(const std::array<int, 4>& positions,
                    PermuteTransformProto* transform) {
  SetPermutation(positions, transform->mutable_permutation());
}

std::array<int32_t, 4> DimensionArrayOf(
    const google::protobuf::RepeatedField<int32_t>& field) {
  KORVEX_CHECK(field.size() == 4);
  return {field.Get(0), field.Get(1), field.Get(2), field.Get(3)};
}

void SetDimensionArray(const std::array<int32_t, 4>& values,
                       google::protobuf::RepeatedField<int32_t>* field) {
  field->Clear();
  for (int32_t value : values) field->Add(value);
}

std::array<bool, 4> DimensionFlagsOf(const DimensionField& field) {
  std::array<bool, 4> flags = {false, false, false, false};
  for (int kind : field) {
    KORVEX_CHECK(kind >= 1 && kind <= 4);
    // Flags are indexed by kind - 1, not by position, so kind 1 sets the first flag. Repeated
    // kinds set the same flag again, and an empty field leaves all four false.
    flags[kind - 1] = true;
  }
  return flags;
}

std::array<int, 4> InversePermutation(const std::array<int, 4>& permutation) {
  std::array<int, 4> inverse = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    KORVEX_CHECK(permutation[j] >= 0 && permutation[j] <= 3);
    // For {1, 2, 3, 0} the result is {3, 0, 1, 2}.
    inverse[permutation[j]] = j;
  }
  return inverse;
}

namespace {

// The place of an axis counted from the innermost axis.
int PlaceFromInnermost(int axis, int rank) {
  KORVEX_CHECK(rank >= 0);
  // Negative axes count from the end: with rank 4, axis -1 becomes 3 and its place is 0. Rank 0
  // admits no axis.
  KORVEX_CHECK(axis >= -rank && axis < rank);
  if (axis < 0) axis += rank;
  return rank - 1 - axis;
}

}  // namespace

DimensionKind DimensionKindOfAxis(int axis, int rank) {
  const int k = PlaceFromInnermost(axis, rank);
  // Only the four innermost axes have a kind; with rank 5, axis 0 has place 4 and stays unset.
  if (k > 3) return DIMENSION_UNSET;
  return DimensionKindOfPosition(3 - k);
}

int ModeOfAxis(int axis, int rank, bool batch_has_mode) {
  const int k = PlaceFromInnermost(axis, rank);
  if (k < 3) return k + 1;
  // The fourth axis from the inside has a mode only if the caller asks for it; otherwise it gets
  // 0, like axes further out.
  if (k == 3 && batch_has_mode) return 4;
  return 0;
}

int ModeToDimensionIndex(const LayerProto& layer) {
  int mode = 0;
  switch (layer.layer_parameters_case()) {
    case LayerProto::kConcatenation:
      mode = layer.concatenation().mode();
      break;
    case LayerProto::kSlice:
      mode = layer.slice().mode();
      break;
    case LayerProto::kInterleave:
      mode = layer.interleave().mode();
      break;
    case LayerProto::kDynamicSlice:
      mode = layer.dynamic_slice().mode();
      break;
    case LayerProto::kDynamicUpdateSlice:
      mode = layer.dynamic_update_slice().mode();
      break;
    case LayerProto::kIndexedSlice:
      mode = layer.indexed_slice().mode();
      break;
    case LayerProto::kZeroPadding:
      mode = layer.zero_padding().padding_dimension();
      break;
    default:
      Fatal("layer kind without a mode");
  }
  KORVEX_CHECK(mode >= 1 && mode <= 3);
  // The index rises with the mode, so mode 1 gives 0, whereas DimensionIndex turns kind 1 into 3.
  return mode - 1;
}

}  // namespace korvex::model
