/*
 * Encodes operation attributes as the numbers and small messages of the layer model. An axis is
 * checked against the rank of the operation's first result, turned into a position counted from
 * the innermost dimension (z, x, y, batch) and written in the numbering of the operation's kind:
 * as one mode by SetAxisMode, as a list by TranslateDimensionList. A bad axis comes back as a
 * contract error, while an operation kind these two do not handle is fatal. The remaining
 * functions map strings, scalars and short integer lists, with a default or unset fields where
 * input is missing.
 */
#include "mlir/translate/attribute_encodings.h"

#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "llvm/ADT/APInt.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/TypeSwitch.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/translate/contract_errors.h"
#include "model/schema/spline.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "support/check.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::LayerProto;

// The rank of result #0, or nothing when it has none.
std::optional<int32_t> ResultRank(Operation* op) {
  if (op->getNumResults() == 0) return std::nullopt;
  auto type = llvm::dyn_cast<ShapedType>(op->getResult(0).getType());
  if (!type || !type.hasRank()) return std::nullopt;
  return static_cast<int32_t>(type.getRank());
}

absl::Status AxisOutOfRange(Operation* op, int64_t axis,
                            std::optional<int32_t> rank) {
  // Serves both failures of the callers' axis test. Without a rank there is no range to print;
  // axis 4 of a rank 4 result reads "axis 4 is outside [-4, 4)".
  if (!rank) return ContractError(op, "result has no rank to count axes in");
  return ContractError(op, absl::StrCat("axis ", axis, " is outside [", -*rank,
                                        ", ", *rank, ")"));
}

// The innermost-first position of a valid axis.
int32_t InnerPosition(int32_t axis, int32_t rank) {
  // With rank 4, axes 0, 1, 2, 3 give 3, 2, 1, 0. With rank 2, axis 0 gives 1, so the same axis
  // number is batch in one result and x in the other.
  return rank - 1 - NormalizeAxis(axis, rank);
}

// Mode numbers of the slicing kinds: z 1, x 2, y 3, anything else 0.
int ModeOfLetter(llvm::StringRef letter) {
  if (letter == "Z") return 1;
  if (letter == "X") return 2;
  if (letter == "Y") return 3;
  // "BATCH" and "INVALID" both end here.
  return 0;
}

llvm::SmallVector<int32_t> Elements(DenseIntElementsAttr attr) {
  llvm::SmallVector<int32_t> values;
  // An absent attribute reads as an empty list, so callers need no null check of their own.
  if (!attr) return values;
  // Sign extension starts from the element's own width, so a negative axis survives whether it was
  // stored as i32 or i64.
  for (const llvm::APInt& value : attr.getValues<llvm::APInt>())
    values.push_back(static_cast<int32_t>(value.getSExtValue()));
  return values;
}

}  // namespace

llvm::StringRef AxisLetter(int32_t axis, int32_t rank) {
  switch (InnerPosition(axis, rank)) {
    case 0:
      return "Z";
    case 1:
      return "X";
    case 2:
      return "Y";
    case 3:
      return "BATCH";
    // Reached from rank 5 on: axis 0 of a rank 5 result is at position 4.
    default:
      return "INVALID";
  }
}

absl::Status SetAxisMode(int32_t axis, Operation* op, LayerProto& layer) {
  const std::optional<int32_t> rank = ResultRank(op);
  // `*rank` is read only once a rank is known to exist. This return and the contract error further
  // down both come before any write to `layer`, so a refused operation leaves it unchanged.
  if (!rank || !IsValidAxis(axis, *rank)) return AxisOutOfRange(op, axis, rank);
  const llvm::StringRef letter = AxisLetter(axis, *rank);
  const int mode = ModeOfLetter(letter);
  const llvm::StringRef kind = op->getName().getStringRef();
  // The cast takes ModeOfLetter's numbers as DimensionMode values, so the two numberings have to
  // change together.
  auto dimension_mode = static_cast<korvex::model::DimensionMode>(mode);
  if (kind == "vtl.concatenation") {
    // The layer model joins along the batch dimension with its own mode.
    layer.mutable_concatenation()->set_mode(
        mode == 0 ? korvex::model::ConcatenationLayerParameters::BATCH
                  : static_cast<korvex::model::ConcatenationLayerParameters::
                                    ConcatenationMode>(mode));
  } else if (kind == "vtl.slice") {
    // The slicing kinds accept mode 0, so a batch axis is no error for them.
    layer.mutable_slice()->set_mode(dimension_mode);
  } else if (kind == "vtl.dynamic_slice") {
    layer.mutable_dynamic_slice()->set_mode(dimension_mode);
  } else if (kind == "vtl.dynamic_update_slice") {
    layer.mutable_dynamic_update_slice()->set_mode(dimension_mode);
  } else if (kind == "vtl.indexed_slice") {
    layer.mutable_indexed_slice()->set_mode(dimension_mode);
  } else if (kind == "vtl.zero_padding" || kind == "vtl.interleave") {
    // Neither kind has a mode for the batch dimension.
    if (mode == 0)
      return ContractError(
          op, absl::StrCat("axis ", axis, " names no z, x or y dimension"));
    if (kind == "vtl.zero_padding") {
      layer.mutable_zero_padding()->set_padding_dimension(
          static_cast<
              korvex::model::ZeroPaddingLayerParameters::PaddingDimension>(
              mode));
    } else {
      layer.mutable_interleave()->set_mode(
          static_cast<korvex::model::InterleaveLayerParameters::InterleaveMode>(
              mode));
    }
  } else if (kind == "vtl.one_hot_xelo") {
    // Runs the other way round from the modes: batch 0, y 1, x 2, z 3. In a rank 4 result that is
    // the axis number counted from the outermost dimension.
    int dimension = 0;
    if (letter == "Y") dimension = 1;
    if (letter == "X") dimension = 2;
    if (letter == "Z") dimension = 3;
    layer.mutable_one_hot()->set_dimension_index(dimension);
  } else {
    korvex::Fatal("SetAxisMode of " + kind.str());
  }
  return absl::OkStatus();
}

// Appends to `numbers` in the order of `dims`, without clearing it first or dropping repeats. A
// reduction with a rank 4 result and dims [1, 2] adds 3 and 2, for y and x. On an error the axes
// before the bad one have already been added, so the list is meaningful only when the status is
// OK.
absl::Status TranslateDimensionList(
    DenseIntElementsAttr dims, Operation* op,
    google::protobuf::RepeatedField<int>& numbers) {
  const std::optional<int32_t> rank = ResultRank(op);
  const llvm::StringRef kind = op->getName().getStringRef();
  const bool reduction = kind == "vtl.reduction";
  // Tested ahead of the loop, so a wrong kind is fatal even with an empty list.
  if (!reduction && kind != "vtl.transpose" && kind != "vtl.reverse")
    korvex::Fatal("TranslateDimensionList of " + kind.str());
  // Null or empty `dims` add nothing and end in OK, even where the result has no rank.
  for (int32_t axis : Elements(dims)) {
    if (!rank || !IsValidAxis(axis, *rank))
      return AxisOutOfRange(op, axis, rank);
    const int32_t position = InnerPosition(axis, *rank);
    // Also keeps the index into the four-entry table below within bounds.
    if (position > 3) {
      numbers.Add(0);
    } else if (reduction) {
      // Z 1, X 2, Y 3, BATCH 4.
      numbers.Add(position + 1);
    } else {
      // DIMENSION_Z, DIMENSION_X, DIMENSION_Y, DIMENSION_BATCH in the layer
      // model's DimensionKind.
      static constexpr korvex::model::DimensionKind kKinds[] = {
          korvex::model::DIMENSION_Z, korvex::model::DIMENSION_X,
          korvex::model::DIMENSION_Y, korvex::model::DIMENSION_BATCH};
      // Looked up by position and not computed, so the enumerators' values need not be
      // consecutive.
      numbers.Add(kKinds[position]);
    }
  }
  return absl::OkStatus();
}

korvex::model::PaddingType PaddingTypeFromString(llvm::StringRef pad) {
  if (pad == "SAME") return korvex::model::SAME;
  if (pad == "CUSTOM") return korvex::model::CUSTOM;
  // No error is raised: "VALID", an empty string and an unknown one all end here.
  return korvex::model::VALID;
}

korvex::model::SpillLocation SpillLocationFromString(llvm::StringRef location) {
  if (location == "WIDE_MEMORY") return korvex::model::WIDE_MEMORY;
  if (location == "DRAM") return korvex::model::DRAM;
  // Unlike an unknown padding, an unknown location stays recognizable to the caller.
  return korvex::model::SPILL_LOCATION_INVALID;
}

korvex::model::ScalarValueProto ScalarValueFromAttribute(Attribute attr) {
  korvex::model::ScalarValueProto value;
  if (auto integer = llvm::dyn_cast_or_null<IntegerAttr>(attr)) {
    value.set_int_value(
        static_cast<int32_t>(integer.getValue().getSExtValue()));
  } else if (auto floating = llvm::dyn_cast_or_null<FloatAttr>(attr)) {
    value.set_float_value(
        static_cast<float>(floating.getValue().convertToDouble()));
  }
  // A null attribute, or one that is neither integer nor float, leaves both fields unset.
  return value;
}

korvex::model::BlockShapeProto BlockShapeFromAttribute(
    DenseIntElementsAttr attr) {
  const llvm::SmallVector<int32_t> values = Elements(attr);
  korvex::model::BlockShapeProto shape;
  // y comes first: [2, 3] sets y_dim to 2 and x_dim to 3. A shorter list leaves the later fields
  // unset.
  if (values.size() > 0) shape.set_y_dim(values[0]);
  if (values.size() > 1) shape.set_x_dim(values[1]);
  return shape;
}

korvex::model::Padding2dProto Padding2dFromAttribute(
    DenseIntElementsAttr attr) {
  const llvm::SmallVector<int32_t> values = Elements(attr);
  korvex::model::Padding2dProto padding;
  // Elements arrive in row-major order, so a 2x2 attribute [[1, 2], [3, 4]] gives y 1 before and 2
  // after, x 3 before and 4 after.
  if (values.size() > 0) padding.set_y_before(values[0]);
  if (values.size() > 1) padding.set_y_after(values[1]);
  if (values.size() > 2) padding.set_x_before(values[2]);
  if (values.size() > 3) padding.set_x_after(values[3]);
  return padding;
}

korvex::model::ImageInterpolationSubParameters
InterpolationSubParametersFromAttribute(DenseIntElementsAttr attr) {
  const llvm::SmallVector<int32_t> values = Elements(attr);
  korvex::model::ImageInterpolationSubParameters parameters;
  // Only position tells the values apart, so the attribute must hold offset, stride and fractional
  // bits in this order; entries past the third are not read.
  if (values.size() > 0) parameters.set_offset(values[0]);
  if (values.size() > 1) parameters.set_stride(values[1]);
  if (values.size() > 2) parameters.set_fractional_bits(values[2]);
  return parameters;
}

}  // namespace mlir::veltran_layer
