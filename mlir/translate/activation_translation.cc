/*
 * Translates activation attributes of the layer dialect into the layer model's function messages.
 * TranslateActivationFunction picks the message by name: a few names have a branch of their own,
 * the fused names go through MakeActivation, and the rest copy a spline from the shared table. An
 * optional scale predicate is then added to whichever message came out. The sorted tables turn
 * strings into numbers or enumerators through Find, and TranslateSplineNumber supplies the
 * interval ends and coefficients of polynomials written out in the attribute.
 */
#include "mlir/translate/activation_translation.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "absl/base/casts.h"
#include "llvm/ADT/StringExtras.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "model/builders/activation.h"
#include "model/splines/spline_numbers.h"
#include "model/splines/spline_table.h"
#include "support/check.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::FlexibleActivationFunctionProto;
using korvex::model::SplineKind;
using korvex::model::SplineNumberProto;

template <typename Value>
struct NamedValue {
  llvm::StringLiteral name;
  Value value;
};

// Each table is sorted by byte order and searched by binary search.
constexpr NamedValue<int> kFusedActivations[] = {
    {"CLAMP_POSITIVE_TO_ZERO", 13},
    {"CLAMP_TO_N1_1", 11},
    {"CLASSIFY_NEGATIVE_ZERO_POSITIVE", 14},
    {"CLIPPED_LINEAR", 12},
    {"EXP", 10},
    {"LINEAR", 2},
    {"LOGISTIC", 9},
    {"NONE", 1},
    {"RECIPROCAL", 4},
    {"RECIPROCAL_SQRT", 5},
    {"RELU", 6},
    {"RELU6", 7},
    {"SOFTPLUS", 15},
    {"SQRT", 3},
    {"TANH", 8},
};

// Consulted only after the fused names miss. A new entry must keep the byte order, in which "ATAN"
// precedes "ATAN_RECIP" as its prefix.
constexpr NamedValue<SplineKind> kSplineFunctions[] = {
    {"ATAN", SplineKind::ATAN},
    {"ATAN_RECIP", SplineKind::ATAN_RECIP},
    {"IS_NEGATIVE", SplineKind::IS_NEGATIVE},
    {"LOG2_EXPONENT", SplineKind::LOG2_EXPONENT},
    {"LOG2_SIGNIFICAND", SplineKind::LOG2_SIGNIFICAND},
    {"PI_WITH_SIGN_OF", SplineKind::PI_WITH_SIGN_OF},
    {"TWO_TO_FRACTIONAL_X", SplineKind::TWO_TO_FRACTIONAL_X},
};

constexpr NamedValue<korvex::model::ScalePredicate> kScalePredicates[] = {
    {"EQ_ZERO", korvex::model::EQ_ZERO},
    {"GE_ZERO", korvex::model::GE_ZERO},
    {"GT_ZERO", korvex::model::GT_ZERO},
    {"LE_ZERO", korvex::model::LE_ZERO},
    {"LT_ZERO", korvex::model::LT_ZERO},
    {"NEQ_ZERO", korvex::model::NEQ_ZERO},
    {"NO_PREDICATION", korvex::model::NO_PREDICATION},
};

template <typename Value, size_t N>
const NamedValue<Value>* Find(const NamedValue<Value> (&table)[N],
                              llvm::StringRef name) {
  // lower_bound gives the first entry not below `name`, which need not match: "RELU_6" sorts after
  // "RELU6", since '_' follows '6', and lands on "SOFTPLUS". The equality test below turns that
  // into a miss.
  auto it =
      std::lower_bound(std::begin(table), std::end(table), name,
                       [](const NamedValue<Value>& entry, llvm::StringRef key) {
                         return entry.name.compare(key) < 0;
                       });
  if (it == std::end(table) || it->name != name) return nullptr;
  return it;
}

// An f32 value widens to double and narrows back unchanged; an f64 value is rounded to f32.
float AsFloat(Attribute attr) {
  return static_cast<float>(
      llvm::cast<FloatAttr>(attr).getValue().convertToDouble());
}

// A per-z-out scale: a float, or one of the strings the verifier admits.
float ScaleValue(Attribute attr) {
  if (auto number = llvm::dyn_cast<FloatAttr>(attr)) return AsFloat(number);
  llvm::StringRef text = llvm::cast<StringAttr>(attr).getValue();
  if (text == "-INF") return -std::numeric_limits<float>::infinity();
  if (text == "INF") return std::numeric_limits<float>::infinity();
  KORVEX_CHECK(text == "NaN");
  // Spelled as bits, so that the sign and payload of the NaN are fixed.
  return absl::bit_cast<float>(uint32_t{0x7FC00000});
}

void FillPiecewisePolynomial(DictionaryAttr dict,
                             korvex::model::SplineProto& spline) {
  if (auto name = dict.getAs<StringAttr>("function_name"))
    spline.set_function_name(name.str());
  if (auto error = dict.getAs<FloatAttr>("absolute_error"))
    spline.set_absolute_error(AsFloat(error));
  auto intervals = dict.getAs<ArrayAttr>("intervals");
  auto polynomials = dict.getAs<ArrayAttr>("polynomials");
  // Name and error are already stored by now, so a dictionary lacking either list still yields a
  // spline, only one without pieces.
  if (!intervals || !polynomials) return;
  // Interval i belongs to polynomial i: [["-INF", 0.0], [0.0, "INF"]] with [[1.0], [0.5, 2.0]]
  // gives two pieces, of one and two coefficients.
  for (size_t i = 0; i < intervals.size() && i < polynomials.size(); ++i) {
    auto ends = llvm::cast<ArrayAttr>(intervals[i]);
    korvex::model::SplinePieceProto* piece = spline.add_pieces();
    *piece->mutable_interval()->mutable_low() = TranslateSplineNumber(ends[0]);
    *piece->mutable_interval()->mutable_high() = TranslateSplineNumber(ends[1]);
    for (Attribute coefficient : llvm::cast<ArrayAttr>(polynomials[i]))
      *piece->add_coefficients() = TranslateSplineNumber(coefficient);
  }
}

}  // namespace

int ActivationFromName(llvm::StringRef name) {
  const NamedValue<int>* entry = Find(kFusedActivations, name);
  // 0 can stand for a miss because the table's numbers run from 1 to 15.
  return entry == nullptr ? 0 : entry->value;
}

SplineNumberProto TranslateSplineNumber(Attribute number) {
  if (auto text = llvm::dyn_cast<StringAttr>(number)) {
    SplineNumberProto result;
    if (text.getValue() == "-INF") {
      result.mutable_infinity()->set_negative(true);
    } else if (text.getValue() == "INF") {
      result.mutable_infinity()->set_negative(false);
    } else {
      // The mutable call alone marks the number as NaN; there is no value to set.
      result.mutable_nan();
    }
    return result;
  }
  return korvex::model::MakeSplineNumber(AsFloat(number));
}

FlexibleActivationFunctionProto TranslateActivationFunction(
    FlexibleActivationFunctionAttr attr) {
  DictionaryAttr dict = attr.getValue();
  const llvm::StringRef name = attr.GetName();
  FlexibleActivationFunctionProto result;
  if (name == "SIN") {
    result.mutable_sin();
  } else if (name == "CLAMP") {
    korvex::model::ClampFunctionProto* clamp = result.mutable_clamp();
    // A missing bound stays unset and is not written as 0: clamp_max = 0.0 alone leaves
    // has_clamp_min false, so a reader can tell "no bound" from "bound at zero".
    if (auto min = dict.getAs<FloatAttr>("clamp_min"))
      clamp->set_clamp_min(AsFloat(min));
    if (auto max = dict.getAs<FloatAttr>("clamp_max"))
      clamp->set_clamp_max(AsFloat(max));
    if (auto function_name = dict.getAs<StringAttr>("function_name"))
      clamp->set_function_name(function_name.str());
  } else if (name == "PIECEWISE_POLYNOMIAL") {
    FillPiecewisePolynomial(dict, *result.mutable_piecewise_polynomial());
  } else if (name == "ONE_TAILED_LOGISTIC_SIGMOID") {
    result.mutable_one_tailed_logistic_sigmoid();
  } else if (const NamedValue<int>* fused = Find(kFusedActivations, name)) {
    // Assigns the whole message, so the predicate can only be added afterwards.
    result = korvex::model::MakeActivation(fused->value);
  } else {
    const NamedValue<SplineKind>* spline = Find(kSplineFunctions, name);
    // Relies on Fatal not returning, as `spline` is dereferenced next.
    if (spline == nullptr)
      korvex::Fatal("Unknown activation function " + name.str());
    *result.mutable_piecewise_polynomial() = korvex::model::SplineProtoForKind(
        korvex::model::SplineTable(), spline->value);
  }
  // Scales are read only under a predicate. "NO_PREDICATION" still creates the predicated_scale
  // message, whereas a dictionary without scale_pred leaves it absent.
  if (auto predicate = dict.getAs<StringAttr>("scale_pred")) {
    const auto* entry = Find(kScalePredicates, predicate.getValue());
    if (entry == nullptr)
      korvex::Fatal("Unknown scale predicate " + predicate.str());
    korvex::model::PredicatedScaleFunctionProto* scale =
        result.mutable_predicated_scale();
    scale->set_scale_pred(entry->value);
    if (auto scales = dict.getAs<ArrayAttr>("per_z_out_scales"))
      for (Attribute value : scales)
        scale->add_per_z_out_scales(ScaleValue(value));
  }
  return result;
}

}  // namespace mlir::veltran_layer
