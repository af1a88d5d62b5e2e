/*
 * Implements the activation function attribute, a wrapper around a dictionary whose permitted keys
 * depend on its "name" entry. The get and Get builders assemble the dictionary from optional
 * parts, and the queries read it back. Text goes through parse, which hands the dictionary to
 * Verify before creating the attribute. Verify works by counting: each helper records how many
 * keys it recognizes, and any difference from the dictionary's size means that a foreign key is
 * present.
 */
#include "mlir/layer/ir/flexible_activation_function_attr.h"

#include <algorithm>
#include <iterator>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/TypeSwitch.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/layer/ir/vtl_dialect.h"

#define GET_ATTRDEF_CLASSES
#include "mlir/layer/ir/vtl_attributes.cc.inc"

namespace mlir::veltran_layer {
namespace {

// Each table is sorted by byte order: lookups are binary searches.
constexpr llvm::StringLiteral kStandardNames[] = {
    "CLAMP_POSITIVE_TO_ZERO",
    "CLAMP_TO_N1_1",
    "CLASSIFY_NEGATIVE_ZERO_POSITIVE",
    "CLIPPED_LINEAR",
    "EXP",
    "LINEAR",
    "LOGISTIC",
    "NONE",
    "RECIPROCAL",
    "RECIPROCAL_SQRT",
    "RELU",
    "RELU6",
    "SOFTPLUS",
    "SQRT",
    "TANH",
};
// Verify accepts these names as well, but IsKnownActivationFunctionName does not look here. Byte
// order puts PIECEWISE_POLYNOMIAL before PI_WITH_SIGN_OF, because 'E' sorts before '_'.
constexpr llvm::StringLiteral kFurtherNames[] = {
    "ATAN",
    "ATAN_RECIP",
    "CLAMP",
    "IS_NEGATIVE",
    "LOG2_EXPONENT",
    "LOG2_SIGNIFICAND",
    "ONE_TAILED_LOGISTIC_SIGMOID",
    "PIECEWISE_POLYNOMIAL",
    "PI_WITH_SIGN_OF",
    "SIN",
    "TWO_TO_FRACTIONAL_X",
};
constexpr llvm::StringLiteral kScalePredicates[] = {
    "EQ_ZERO", "GE_ZERO",  "GT_ZERO",        "LE_ZERO",
    "LT_ZERO", "NEQ_ZERO", "NO_PREDICATION",
};

// An entry out of order could make the search miss names that are in the table, so additions must
// go in at their sorted place. The length N is deduced from the array.
template <size_t N>
bool InSortedTable(const llvm::StringLiteral (&table)[N],
                   llvm::StringRef name) {
  return std::binary_search(
      std::begin(table), std::end(table), name,
      [](llvm::StringRef a, llvm::StringRef b) { return a.compare(b) < 0; });
}

// True for an empty array too, so a caller that needs entries must test for that itself, as
// VerifyScaling does.
bool IsArrayOfFloatsOrSpecials(ArrayAttr array) {
  return llvm::all_of(array, IsFloatOrSpecialString);
}

using EmitError = llvm::function_ref<InFlightDiagnostic()>;

// The diagnostic converts to a failure result, so callers can report and return in one statement.
LogicalResult Fail(EmitError emit_error, const llvm::Twine& message) {
  return emit_error() << message;
}

// The clamp entries; `accepted` counts the keys they use.
LogicalResult VerifyClamp(EmitError emit_error, DictionaryAttr dict,
                          int& accepted) {
  Attribute max = dict.get("clamp_max");
  Attribute min = dict.get("clamp_min");
  Attribute function_name = dict.get("function_name");
  if (max && !llvm::isa<FloatAttr>(max))
    return Fail(emit_error, "clamp_max must be a float attribute");
  if (min && !llvm::isa<FloatAttr>(min))
    return Fail(emit_error, "clamp_min must be a float attribute");
  if (function_name && !llvm::isa<StringAttr>(function_name))
    return Fail(emit_error, "function_name must be a string attribute");
  // One bound is enough, which allows a clamp that is open on one side.
  if (!min && !max)
    return Fail(emit_error, "expected clamp_min or clamp_max attribute");
  // The leading 1 stands for "name". With clamp_min and function_name but no clamp_max, the count
  // is 1 + 0 + 1 + 1 = 3.
  accepted = 1 + (max ? 1 : 0) + (min ? 1 : 0) + (function_name ? 1 : 0);
  return success();
}

LogicalResult VerifyPiecewisePolynomial(EmitError emit_error,
                                        DictionaryAttr dict, int& accepted) {
  Attribute intervals_attr = dict.get("intervals");
  if (!intervals_attr) return Fail(emit_error, "expected intervals attribute");
  auto intervals = llvm::dyn_cast<ArrayAttr>(intervals_attr);
  if (!intervals)
    return Fail(emit_error, "intervals must be an array attribute");
  // Each interval is a pair such as ["-INF", 0.0], where either end may be a float or one of the
  // special strings.
  for (Attribute interval : intervals) {
    auto ends = llvm::dyn_cast<ArrayAttr>(interval);
    if (!ends || ends.size() != 2)
      return Fail(emit_error,
                  "intervals must be an array attribute of 2-element array "
                  "attributes");
    if (!IsArrayOfFloatsOrSpecials(ends))
      return Fail(emit_error,
                  "intervals must be an array attribute of 2-element array "
                  "attributes of float or string attributes (INF, -INF, NaN)");
  }
  Attribute polynomials_attr = dict.get("polynomials");
  if (!polynomials_attr)
    return Fail(emit_error, "expected polynomials attribute");
  auto polynomials = llvm::dyn_cast<ArrayAttr>(polynomials_attr);
  if (!polynomials)
    return Fail(emit_error, "polynomials must be an array attribute");
  // The lists must be equally long: two intervals with one polynomial fail, while two empty lists
  // pass.
  if (polynomials.size() != intervals.size())
    return Fail(emit_error,
                "intervals and polynomials must have the same size");
  for (Attribute polynomial : polynomials) {
    auto coefficients = llvm::dyn_cast<ArrayAttr>(polynomial);
    if (!coefficients)
      return Fail(emit_error,
                  "polynomials must be an array attribute of array attributes");
    // The number of coefficients is left open and may differ between polynomials.
    if (!IsArrayOfFloatsOrSpecials(coefficients))
      return Fail(emit_error,
                  "polynomials must be an array attribute of array attributes "
                  "of float or string attributes (INF, -INF, NaN)");
  }
  Attribute function_name = dict.get("function_name");
  // Required here, whereas a clamp may leave it out.
  if (!function_name)
    return Fail(emit_error, "expected function_name attribute");
  if (!llvm::isa<StringAttr>(function_name))
    return Fail(emit_error, "function_name must be a string attribute");
  Attribute absolute_error = dict.get("absolute_error");
  if (!absolute_error)
    return Fail(emit_error, "expected absolute_error attribute");
  if (!llvm::isa<FloatAttr>(absolute_error))
    return Fail(emit_error, "absolute_error must be a float attribute");
  // Name, intervals, polynomials, function_name and absolute_error are all mandatory at this
  // point, so the count is fixed.
  accepted = 5;
  return success();
}

// Adds to `accepted` where the helpers above assign it, so it has to run after them.
LogicalResult VerifyScaling(EmitError emit_error, DictionaryAttr dict,
                            int& accepted) {
  Attribute pred_attr = dict.get("scale_pred");
  // Scales given without a predicate are not reported here. They stay uncounted, and the size
  // comparison in Verify then rejects them.
  if (!pred_attr) return success();
  auto pred = llvm::dyn_cast<StringAttr>(pred_attr);
  if (!pred) return Fail(emit_error, "scale_pred must be a string attribute");
  if (!InSortedTable(kScalePredicates, pred.getValue()))
    return Fail(emit_error, "invalid scale_pred value");
  bool no_predication = pred.getValue() == "NO_PREDICATION";
  Attribute scales_attr = dict.get("per_z_out_scales");
  if (!scales_attr) {
    // Scales may be left out only for NO_PREDICATION; that leaves scale_pred as the one extra key.
    if (!no_predication)
      return Fail(emit_error, "per_z_out_scales must be specified");
    accepted += 1;
    return success();
  }
  auto scales = llvm::dyn_cast<ArrayAttr>(scales_attr);
  if (!scales)
    return Fail(emit_error, "per_z_out_scales must be an array attribute");
  // An explicit empty array is accepted with NO_PREDICATION, and every other predicate needs at
  // least one scale.
  if (no_predication && !scales.empty())
    return Fail(emit_error,
                "per_z_out_scales must be an empty array when scale_pred is "
                "NO_PREDICATION");
  if (!no_predication && scales.empty())
    return Fail(emit_error, "per_z_out_scales must be a non-empty array");
  if (!IsArrayOfFloatsOrSpecials(scales))
    return Fail(emit_error,
                "per_z_out_scales must be an array attribute of float or "
                "string attributes (INF, -INF, NaN)");
  // Counts scale_pred and per_z_out_scales. RELU with GT_ZERO and [1.0] thus reaches 1 + 2 = 3,
  // the size of its dictionary.
  accepted += 2;
  return success();
}

// A null value means that the key is left out, which lets the builders pass optional arguments
// straight through.
void AddIfGiven(llvm::SmallVectorImpl<NamedAttribute>& entries,
                MLIRContext* context, llvm::StringRef key, Attribute value) {
  if (value) entries.emplace_back(StringAttr::get(context, key), value);
}

}  // namespace

// The attribute class must be registered with the dialect before instances can be created in a
// context.
void VtlDialect::RegisterAttributes() {
  addAttributes<FlexibleActivationFunctionAttr>();
}

// Searches the first table alone, so CLAMP and SIN give false although Verify accepts both.
bool IsKnownActivationFunctionName(llvm::StringRef name) {
  return InSortedTable(kStandardNames, name);
}

// The comparison is exact and case-sensitive: "INF" and "NaN" pass, "inf" and "+INF" do not.
bool IsFloatOrSpecialString(Attribute attr) {
  if (llvm::isa<FloatAttr>(attr)) return true;
  auto text = llvm::dyn_cast<StringAttr>(attr);
  return text && (text.getValue() == "INF" || text.getValue() == "-INF" ||
                  text.getValue() == "NaN");
}

// Like the builders below, this does not call Verify itself, so the caller is responsible for a
// valid combination of entries.
FlexibleActivationFunctionAttr FlexibleActivationFunctionAttr::get(
    MLIRContext* context, StringAttr name) {
  llvm::SmallVector<NamedAttribute, 1> entries;
  AddIfGiven(entries, context, "name", name);
  return get(DictionaryAttr::get(context, entries));
}

FlexibleActivationFunctionAttr FlexibleActivationFunctionAttr::get(
    MLIRContext* context, StringAttr name, StringAttr scale_pred,
    ArrayAttr per_z_out_scales) {
  llvm::SmallVector<NamedAttribute, 3> entries;
  AddIfGiven(entries, context, "name", name);
  AddIfGiven(entries, context, "scale_pred", scale_pred);
  AddIfGiven(entries, context, "per_z_out_scales", per_z_out_scales);
  return get(DictionaryAttr::get(context, entries));
}

// Just the name is fixed. Null arguments leave no key behind, but Verify accepts the result only
// if at least one bound is given.
FlexibleActivationFunctionAttr FlexibleActivationFunctionAttr::GetClamp(
    FloatAttr clamp_min, FloatAttr clamp_max, StringAttr function_name,
    StringAttr scale_pred, ArrayAttr per_z_out_scales, MLIRContext* context) {
  llvm::SmallVector<NamedAttribute, 6> entries;
  AddIfGiven(entries, context, "name", StringAttr::get(context, "CLAMP"));
  AddIfGiven(entries, context, "clamp_min", clamp_min);
  AddIfGiven(entries, context, "clamp_max", clamp_max);
  AddIfGiven(entries, context, "function_name", function_name);
  AddIfGiven(entries, context, "scale_pred", scale_pred);
  AddIfGiven(entries, context, "per_z_out_scales", per_z_out_scales);
  return get(DictionaryAttr::get(context, entries));
}

// The scaling arguments may be null. The four before them are needed for a dictionary that Verify
// accepts.
FlexibleActivationFunctionAttr
FlexibleActivationFunctionAttr::GetPiecewisePolynomial(
    ArrayAttr intervals, ArrayAttr polynomials, StringAttr function_name,
    FloatAttr absolute_error, StringAttr scale_pred, ArrayAttr per_z_out_scales,
    MLIRContext* context) {
  llvm::SmallVector<NamedAttribute, 7> entries;
  AddIfGiven(entries, context, "name",
             StringAttr::get(context, "PIECEWISE_POLYNOMIAL"));
  AddIfGiven(entries, context, "intervals", intervals);
  AddIfGiven(entries, context, "polynomials", polynomials);
  AddIfGiven(entries, context, "function_name", function_name);
  AddIfGiven(entries, context, "absolute_error", absolute_error);
  AddIfGiven(entries, context, "scale_pred", scale_pred);
  AddIfGiven(entries, context, "per_z_out_scales", per_z_out_scales);
  return get(DictionaryAttr::get(context, entries));
}

// Relies on a "name" entry that holds a string, which Verify establishes; the cast has no fallback
// for a missing or differently typed entry.
llvm::StringRef FlexibleActivationFunctionAttr::GetName() const {
  return llvm::cast<StringAttr>(getValue().get("name")).getValue();
}

bool FlexibleActivationFunctionAttr::IsNone() const {
  return GetName() == "NONE";
}

// The name NONE alone is not enough, because scaling entries may accompany it.
bool FlexibleActivationFunctionAttr::IsIdentity() const {
  return IsNone() && !HasScalePredication();
}

bool FlexibleActivationFunctionAttr::IsReciprocal() const {
  return GetName() == "RECIPROCAL";
}

// Presence of either key decides, not its content, so a scale_pred of NO_PREDICATION also counts.
bool FlexibleActivationFunctionAttr::HasScalePredication() const {
  return llvm::isa_and_nonnull<StringAttr>(getValue().get("scale_pred")) ||
         llvm::isa_and_nonnull<ArrayAttr>(getValue().get("per_z_out_scales"));
}

LogicalResult FlexibleActivationFunctionAttr::Verify(EmitError emit_error,
                                                     DictionaryAttr dict) {
  Attribute name_attr = dict.get("name");
  if (!name_attr) return Fail(emit_error, "expected name attribute");
  auto name = llvm::dyn_cast<StringAttr>(name_attr);
  if (!name) return Fail(emit_error, "name must be a string attribute");
  if (!InSortedTable(kStandardNames, name.getValue()) &&
      !InSortedTable(kFurtherNames, name.getValue()))
    return Fail(emit_error, "unknown flexible activation function name: " +
                                name.getValue());
  // Starts at 1 for "name". A dictionary with RELU and clamp_max stays at 1 while its size is 2,
  // so it is rejected at the end.
  int accepted = 1;
  if (name.getValue() == "CLAMP") {
    if (failed(VerifyClamp(emit_error, dict, accepted))) return failure();
  } else if (name.getValue() == "PIECEWISE_POLYNOMIAL") {
    if (failed(VerifyPiecewisePolynomial(emit_error, dict, accepted)))
      return failure();
  }
  // Runs for every name, so scaling can be combined with clamps and polynomials as well as with
  // the plain functions.
  if (failed(VerifyScaling(emit_error, dict, accepted))) return failure();
  if (accepted != static_cast<int>(dict.size()))
    return Fail(emit_error, "unexpected attributes for activation function");
  return success();
}

Attribute FlexibleActivationFunctionAttr::parse(AsmParser& parser, Type) {
  if (failed(parser.parseLess())) return {};
  // Taken before the body is read, so that errors found later still point at the start of the
  // dictionary.
  llvm::SMLoc position = parser.getCurrentLocation();
  Attribute body;
  if (failed(parser.parseAttribute(body))) return {};
  auto dict = llvm::dyn_cast<DictionaryAttr>(body);
  // parseAttribute accepts an attribute of any kind, so the dictionary has to be checked for
  // separately.
  if (!dict) {
    parser.emitError(position, "invalid kind of attribute specified");
    return {};
  }
  if (failed(parser.parseGreater())) return {};
  // Runs before the attribute is created; a failure has already been reported at the saved
  // position, and the null result passes it on.
  if (failed(Verify([&] { return parser.emitError(position); }, dict)))
    return {};
  return get(dict);
}

// Writes the keyword as well as the brackets, whereas parse starts at "<" and expects the keyword
// to have been consumed already.
void FlexibleActivationFunctionAttr::print(AsmPrinter& printer) const {
  printer << "activation_function<";
  printer.printAttribute(getValue());
  printer << ">";
}

}  // namespace mlir::veltran_layer
