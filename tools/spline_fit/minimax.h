#ifndef KORVEX_TOOLS_SPLINE_FIT_MINIMAX_H_
#define KORVEX_TOOLS_SPLINE_FIT_MINIMAX_H_

#include <functional>
#include <vector>

namespace korvex::spline_fit {

using RealFunction = std::function<long double(long double)>;

// One polynomial piece with float32 coefficients of x (not of x - low).
struct FloatPiece {
  float low = 0;
  float high = 0;
  std::vector<float> coefficients;
};

// The largest |p(x) - f(x)| over `samples` float inputs spread evenly over
// [low, high] (both ends included), with p evaluated exactly (long double)
// from its float coefficients.
long double MaxAbsError(const RealFunction& f, const FloatPiece& piece,
                        int samples);

// The discrete minimax error of f on [low, high] by a polynomial of
// `num_coefficients` real coefficients: what a piece could reach before its
// coefficients are rounded. Much cheaper than FitPiece.
long double MinimaxError(const RealFunction& f, float low, float high,
                         int num_coefficients);

// Fits f on [low, high] with a polynomial of `num_coefficients` float
// coefficients that keeps the error of the rounded coefficients small: a
// discrete minimax fit (Lawson's iteration), then coefficients rounded one
// at a time with the free ones refitted, then a small search around the last
// two. Deterministic.
FloatPiece FitPiece(const RealFunction& f, float low, float high,
                    int num_coefficients);

}  // namespace korvex::spline_fit

#endif  // KORVEX_TOOLS_SPLINE_FIT_MINIMAX_H_
