// The coefficient table of a piecewise polynomial, fitted to the chip's
// pieces and coefficients per piece.

#include <algorithm>
#include <cmath>
#include <limits>

#include "emit/instruction_emitter.h"
#include "support/check.h"
#include "support/internal_errors.h"

namespace korvex::emit {

// Writes one row per piece, pads each row to the chip's coefficient count and repeats the last row
// until every piece of the chip is filled. A missing polynomial or too many pieces is an internal
// error, returned before the table is touched.
absl::Status InstructionEmitter::SplineCoefficients(
    absl::string_view /*name*/,
    const std::optional<model::PiecewisePolynomial>& polynomial,
    isa::InstructionProto& instruction) const {
  if (!polynomial.has_value()) return CompilerInternalError();
  instruction.set_name("");
  const int32_t coefficients = isa().spline_rows_exact ? 5 : 2;
  const int32_t pieces = isa().spline_segment_count;
  const std::vector<model::PolynomialPiece>& given = polynomial->pieces;
  if (static_cast<int32_t>(given.size()) > pieces) {
    return CompilerInternalError();
  }
  // Rows and breakpoints are appended, so the instruction must arrive without a filled table.
  isa::SplineCoefficientsProto& table =
      *instruction.mutable_spline_coefficients();
  // With neither a covered range nor pieces the domain counts as unbounded. A covered range takes
  // precedence over the ends of the pieces.
  float low = -std::numeric_limits<float>::infinity();
  float high = std::numeric_limits<float>::infinity();
  if (polynomial->covered_range.has_value()) {
    low = polynomial->covered_range->first;
    high = polynomial->covered_range->second;
  } else if (!given.empty()) {
    low = given.front().low;
    high = given.back().high;
  }
  for (size_t i = 0; i < given.size(); ++i) {
    const model::PolynomialPiece& piece = given[i];
    if (static_cast<int32_t>(piece.coefficients.size()) !=
        polynomial->degree + 1) {
      Fatal("Spline piece with the wrong number of coefficients");
    }
    isa::SplineCoefficientsField1Proto* row = table.add_rows();
    for (float value : piece.coefficients) row->add_coefficients(value);
    if (row->coefficients_size() < coefficients) {
      // Padding with zeros multiplies infinite inputs by zero.
      if (!(high < std::numeric_limits<float>::infinity()) ||
          !(low > -std::numeric_limits<float>::infinity())) {
        Fatal(
            "Number of coefficients provided is smaller than HW requirement. "
            "We pad 0 in such case; however, it's unsafe to do so with the "
            "spline provided, because the input could be \u00b1\u221e and "
            "\u00b1\u221e * 0 = NaN. Please consider either adding more "
            "coefficients, or shrinking the spline interval (i.e. by "
            "clamping)");
      }
      while (row->coefficients_size() < coefficients) row->add_coefficients(0);
    }
    // A breakpoint separates two rows, so the first piece adds none: n rows have n - 1
    // breakpoints.
    if (i > 0) table.add_breakpoints(piece.low);
  }
  // Three pieces on a chip with eight get five copies of the last row, each behind a breakpoint at
  // infinity, so finite inputs keep their polynomial. An empty table stays empty, as there is no
  // row to repeat.
  while (table.rows_size() < pieces && table.rows_size() > 0) {
    const isa::SplineCoefficientsField1Proto last =
        table.rows(table.rows_size() - 1);
    *table.add_rows() = last;
    table.add_breakpoints(std::numeric_limits<float>::infinity());
  }
  // The larger of the chip's and the polynomial's counts, less two. A cubic gives max(3, 2) = 3
  // with rows of five and max(0, 2) = 2 with rows of two.
  table.set_coefficient_count_minus_two(
      std::max(coefficients - 2, polynomial->degree - 1));
  operand_builder_.SplineOperands(table);
  operand_builder_.SetInstructionField5(instruction);
  return absl::OkStatus();
}

}  // namespace korvex::emit
