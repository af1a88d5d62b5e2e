#ifndef KORVEX_MLIR_TRANSLATE_ATTRIBUTE_ENCODINGS_H_
#define KORVEX_MLIR_TRANSLATE_ATTRIBUTE_ENCODINGS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "google/protobuf/repeated_field.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Attributes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Operation.h"
#include "model/schema/layer_model.pb.h"

// How the layer model spells the dialect's axes, enumerations and small
// attribute forms.

namespace mlir::veltran_layer {

// The name of an axis counted from the innermost dimension: "Z", "X", "Y",
// "BATCH", or "INVALID" beyond the fourth. The axis must lie in
// [-rank, rank).
llvm::StringRef AxisLetter(int32_t axis, int32_t rank);

// Writes the mode field of the layer's parameters for `op`'s kind (the
// concatenation, slice, dynamic slice, dynamic update slice, indexed slice,
// zero padding, interleave and one-hot kinds) from an axis counted against
// the rank of result #0. An axis outside [-rank, rank) is a contract error.
absl::Status SetAxisMode(int32_t axis, Operation* op,
                         korvex::model::LayerProto& layer);

// Appends one dimension number per element of `dims`: for transposes and
// reverses the layer model's DimensionKind, for reductions its
// ReductionDimension. An element outside [-rank, rank) is a contract error.
absl::Status TranslateDimensionList(
    DenseIntElementsAttr dims, Operation* op,
    google::protobuf::RepeatedField<int>& numbers);

// "VALID" 1, "SAME" 2, "CUSTOM" 255 (the verifier admits no others).
korvex::model::PaddingType PaddingTypeFromString(llvm::StringRef pad);
// "WIDE_MEMORY" 1, "DRAM" 2, anything else 0.
korvex::model::SpillLocation SpillLocationFromString(llvm::StringRef location);

// An integer as case 1 (its low 32 bits), a float as case 2; any other
// attribute leaves the value empty.
korvex::model::ScalarValueProto ScalarValueFromAttribute(Attribute attr);

// Elements 0 and 1 of a dense integer attribute; a missing element stays
// unset.
korvex::model::BlockShapeProto BlockShapeFromAttribute(
    DenseIntElementsAttr attr);
// Elements [0][0], [0][1], [1][0], [1][1] of a 2 x 2 attribute.
korvex::model::Padding2dProto Padding2dFromAttribute(DenseIntElementsAttr attr);
// Elements 0 to 2; empty when the attribute is absent.
korvex::model::ImageInterpolationSubParameters
InterpolationSubParametersFromAttribute(DenseIntElementsAttr attr);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_ATTRIBUTE_ENCODINGS_H_
