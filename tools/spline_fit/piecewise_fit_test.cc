#include "tools/spline_fit/piecewise_fit.h"

#include <cmath>

#include "gtest/gtest.h"
#include "tools/spline_fit/minimax.h"

namespace korvex::spline_fit {
namespace {

TEST(MinimaxTest, FitPieceMeetsTheMinimaxErrorAfterRounding) {
  const RealFunction f = [](long double x) { return std::exp(x); };
  const FloatPiece piece = FitPiece(f, 0.0f, 0.5f, 5);
  ASSERT_EQ(piece.coefficients.size(), 5u);
  const long double rounded = MaxAbsError(f, piece, 10001);
  const long double minimax = MinimaxError(f, 0.0f, 0.5f, 5);
  // The degree-4 minimax error of exp on [0, 0.5] is about 6.6e-7 (the
  // Chebyshev estimate is 8.4e-7); rounding the coefficients to float adds
  // less than one float step of the result (1.2e-7 near e^0.5).
  EXPECT_GT(minimax, 5e-7L);
  EXPECT_LT(minimax, 8.5e-7L);
  EXPECT_LT(rounded, minimax + 1.2e-7L);
}

TEST(PiecewiseFitTest, PiecesAbutAndShareTheError) {
  const RealFunction f = [](long double x) { return std::sqrt(x); };
  const SpanFit fit = FitSpan(f, 1.0f, 4.0f, 3, 5);
  ASSERT_EQ(fit.pieces.size(), 3u);
  EXPECT_EQ(fit.pieces.front().low, 1.0f);
  EXPECT_EQ(fit.pieces.back().high, 4.0f);
  long double worst = 0;
  for (size_t i = 0; i < fit.pieces.size(); ++i) {
    if (i > 0) EXPECT_EQ(fit.pieces[i].low, fit.pieces[i - 1].high);
    EXPECT_LT(fit.pieces[i].low, fit.pieces[i].high);
    worst = std::max(worst, MaxAbsError(f, fit.pieces[i], 4001));
  }
  EXPECT_LE(worst, fit.max_error * 1.01L);
  // Six pieces do much better than one.
  EXPECT_LT(fit.max_error,
            MaxAbsError(f, FitPiece(f, 1.0f, 4.0f, 5), 4001) / 20);
}

}  // namespace
}  // namespace korvex::spline_fit
