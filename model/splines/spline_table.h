#ifndef KORVEX_MODEL_SPLINES_SPLINE_TABLE_H_
#define KORVEX_MODEL_SPLINES_SPLINE_TABLE_H_

#include <array>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "model/schema/spline.pb.h"
#include "model/splines/piecewise_polynomial.h"
#include "support/embedded_files.h"

namespace korvex::model {

// The built-in functions, one embedded coefficient file each.
enum class SplineKind {
  ATAN = 0,
  ATAN_RECIP = 1,
  CLASSIFY_NEGATIVE_ZERO_POSITIVE = 2,
  ELU = 3,
  EXP = 4,
  IS_NEGATIVE = 5,
  LOG2_EXPONENT = 6,
  LOG2_SIGNIFICAND = 7,
  ONE_TAILED_LOGISTIC_SIGMOID_MINUS_HALF = 8,
  PI_WITH_SIGN_OF = 9,
  RECIP = 10,
  RECIPROCAL_SQRT = 11,
  SIN = 12,
  SOFTPLUS = 13,
  SQRT = 14,
  TANH = 15,
  TWO_TAILED_LOGISTIC = 16,
  TWO_TO_FRACTIONAL_X = 17,
};
inline constexpr int kNumSplineKinds = 18;

// The embedded file name of a kind, such as "exp_spline.pb".
absl::string_view SplineFileName(SplineKind kind);
// The coefficients per piece the table keeps for a kind (1, 2 or 5).
int SplineCoefficientCount(SplineKind kind);

struct SplineTableEntry {
  PiecewisePolynomial polynomial;
  SplineProto proto;  // The message the polynomial was made from.
};

// One entry per SplineKind, indexed by its value.
using SplineTableEntries = std::array<SplineTableEntry, kNumSplineKinds>;

// The first entry of the embedded file table that holds the coefficient
// files; walk it up to the entry with a null name.
const EmbeddedFile* EmbeddedFileTable();

// The embedded coefficient file of exactly that name, parsed.
absl::StatusOr<SplineProto> LoadCoefficientFile(absl::string_view name);

// Loads and converts all eighteen files; the first error ends the build.
absl::StatusOr<SplineTableEntries> LoadAllSplines();

// The process-wide table, built on first use (thread-safe) and read-only
// afterwards. A failed build is fatal; with the embedded files it never
// fails.
const SplineTableEntries& SplineTable();

const PiecewisePolynomial& SplineForKind(const SplineTableEntries& table,
                                         SplineKind kind);
const SplineProto& SplineProtoForKind(const SplineTableEntries& table,
                                      SplineKind kind);

// The table's polynomial for a fused activation kind (a
// LayerActivationFunction value): square root, reciprocal, reciprocal
// square root, tanh, logistic, exp, classify and softplus. Other kinds have
// no spline: INVALID_ARGUMENT "Can't GetSpline for <kind number>".
absl::StatusOr<const PiecewisePolynomial*> GetSpline(int activation_kind);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SPLINES_SPLINE_TABLE_H_
