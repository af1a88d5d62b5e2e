/*
 * Loads the built-in splines from files embedded in the program and serves them by kind. A kind's
 * enum value indexes both the static description of its file and the loaded table. The first call
 * to SplineTable parses and converts the whole set, and later calls return the same object.
 * GetSpline sits on top and maps activation numbers to kinds, turning unsupported ones into an
 * error before the table is touched.
 */
#include "model/splines/spline_table.h"

#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "model/schema/enum_name.h"
#include "model/schema/layer_model.pb.h"
#include "support/check.h"
#include "support/embedded_files.h"
#include "support/status_macros.h"

namespace korvex::model {
namespace {

// The count decides how many coefficients per piece survive conversion; the stored message itself
// is not cut down.
struct KindInfo {
  absl::string_view file_name;
  int coefficient_count;
};

// Rows must stand in the order of the SplineKind values, since Index is the only link between
// them: RECIP is 10, so row 10 names recip_spline.pb. A new kind needs a row here, a place in the
// load order and a larger kNumSplineKinds.
constexpr KindInfo kKinds[kNumSplineKinds] = {
    {"atan_spline.pb", 5},
    {"atan_recip_spline.pb", 5},
    {"classify_negative_zero_positive_spline.pb", 2},
    {"elu_spline.pb", 5},
    {"exp_spline.pb", 5},
    {"is_negative_spline.pb", 1},
    {"log2_exponent_spline.pb", 2},
    {"log2_significand_spline.pb", 5},
    {"one_tailed_logistic_sigmoid_minus_half_spline.pb", 5},
    {"pi_with_sign_of_spline.pb", 1},
    {"recip_spline.pb", 5},
    {"reciprocal_sqrt_spline.pb", 5},
    {"sin_spline.pb", 5},
    {"softplus_spline.pb", 5},
    {"sqrt_spline.pb", 5},
    {"tanh_spline.pb", 5},
    {"two_tailed_logistic_spline.pb", 5},
    {"two_to_fractional_x_spline.pb", 5},
};

// Files are loaded in this order (the reciprocal square root before the
// reciprocal), so that the first error reported is always the same.
constexpr SplineKind kLoadOrder[kNumSplineKinds] = {
    SplineKind::ATAN,
    SplineKind::ATAN_RECIP,
    SplineKind::CLASSIFY_NEGATIVE_ZERO_POSITIVE,
    SplineKind::ELU,
    SplineKind::EXP,
    SplineKind::IS_NEGATIVE,
    SplineKind::LOG2_EXPONENT,
    SplineKind::LOG2_SIGNIFICAND,
    SplineKind::ONE_TAILED_LOGISTIC_SIGMOID_MINUS_HALF,
    SplineKind::PI_WITH_SIGN_OF,
    SplineKind::RECIPROCAL_SQRT,
    SplineKind::RECIP,
    SplineKind::SIN,
    SplineKind::SOFTPLUS,
    SplineKind::SQRT,
    SplineKind::TANH,
    SplineKind::TWO_TO_FRACTIONAL_X,
    SplineKind::TWO_TAILED_LOGISTIC,
};

// An enum variable can hold a number that is not one of its enumerators, so the range is checked
// before the value is used as a subscript.
int Index(SplineKind kind) {
  const int index = static_cast<int>(kind);
  KORVEX_CHECK(index >= 0 && index < kNumSplineKinds);
  return index;
}

}  // namespace

absl::string_view SplineFileName(SplineKind kind) {
  return kKinds[Index(kind)].file_name;
}

int SplineCoefficientCount(SplineKind kind) {
  return kKinds[Index(kind)].coefficient_count;
}

const EmbeddedFile* EmbeddedFileTable() { return EmbeddedFiles(); }

// The status code tells the failures apart: an unknown name is an invalid argument, while a file
// that is present but does not parse is an internal error.
absl::StatusOr<SplineProto> LoadCoefficientFile(absl::string_view name) {
  const EmbeddedFile* file = FindEmbeddedFile(EmbeddedFileTable(), name);
  if (file == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Coefficient file ", name, " not found in embedded data."));
  }
  SplineProto spline;
  // Parsed partially and checked here, so that a missing field is reported
  // as our error rather than logged by the library.
  if (!spline.ParsePartialFromArray(file->data, static_cast<int>(file->size)) ||
      !spline.IsInitialized()) {
    return absl::InternalError(
        absl::StrCat("Parsing of coefficient file ", name, " failed."));
  }
  return spline;
}

absl::StatusOr<SplineTableEntries> LoadAllSplines() {
  SplineTableEntries table;
  // Entries are stored by enum value, whatever the load order.
  for (SplineKind kind : kLoadOrder) {
    KORVEX_ASSIGN_OR_RETURN(table[Index(kind)].proto,
                            LoadCoefficientFile(SplineFileName(kind)));
  }
  // Conversion waits until all files have parsed, so a missing or unreadable file is reported
  // ahead of a conversion error, even one in a kind that loads earlier.
  for (SplineKind kind : kLoadOrder) {
    SplineTableEntry& entry = table[Index(kind)];
    KORVEX_ASSIGN_OR_RETURN(
        entry.polynomial,
        SplineToPiecewisePolynomial(SplineCoefficientCount(kind), entry.proto));
  }
  return table;
}

const SplineTableEntries& SplineTable() {
  // The table is allocated once and never deleted, so references into it stay valid even while
  // static objects are destroyed at exit.
  static const SplineTableEntries* const table = [] {
    absl::StatusOr<SplineTableEntries> loaded = LoadAllSplines();
    if (!loaded.ok()) Fatal(std::string(loaded.status().message()));
    return new SplineTableEntries(*std::move(loaded));
  }();
  return *table;
}

// The reference points into the table passed in, so it lives no longer than that table. The same
// goes for the message accessor below.
const PiecewisePolynomial& SplineForKind(const SplineTableEntries& table,
                                         SplineKind kind) {
  return table[Index(kind)].polynomial;
}

const SplineProto& SplineProtoForKind(const SplineTableEntries& table,
                                      SplineKind kind) {
  return table[Index(kind)].proto;
}

// The pointer belongs to the process-wide table: callers must not delete it and may keep it. The
// first supported kind asked for can trigger the whole load, which ends the process if it fails.
absl::StatusOr<const PiecewisePolynomial*> GetSpline(int activation_kind) {
  SplineKind kind;
  // The case labels are activation values and the assignments are spline kinds; the two sets are
  // numbered separately, so a cast cannot replace this mapping. Some names differ as well, such as
  // LOGISTIC, which uses TWO_TAILED_LOGISTIC.
  switch (activation_kind) {
    case SQRT:
      kind = SplineKind::SQRT;
      break;
    case RECIPROCAL:
      kind = SplineKind::RECIP;
      break;
    case RECIPROCAL_SQRT:
      kind = SplineKind::RECIPROCAL_SQRT;
      break;
    case TANH:
      kind = SplineKind::TANH;
      break;
    case LOGISTIC:
      kind = SplineKind::TWO_TAILED_LOGISTIC;
      break;
    case EXP:
      kind = SplineKind::EXP;
      break;
    case CLASSIFY_NEGATIVE_ZERO_POSITIVE:
      kind = SplineKind::CLASSIFY_NEGATIVE_ZERO_POSITIVE;
      break;
    case SOFTPLUS:
      kind = SplineKind::SOFTPLUS;
      break;
    default:
      return absl::InvalidArgumentError(absl::StrCat(
          "Can't GetSpline for ",
          EnumName(static_cast<LayerActivationFunction>(activation_kind),
                   LayerActivationFunction_IsValid)));
  }
  return &SplineForKind(SplineTable(), kind);
}

}  // namespace korvex::model
