#ifndef KORVEX_TOOLS_SPLINE_FIT_PIECEWISE_FIT_H_
#define KORVEX_TOOLS_SPLINE_FIT_PIECEWISE_FIT_H_

#include <vector>

#include "tools/spline_fit/minimax.h"

namespace korvex::spline_fit {

struct SpanFit {
  std::vector<FloatPiece> pieces;  // Abutting: each high is the next low.
  long double max_error = 0;       // Of the float coefficients, exact.
};

// Splits [low, high] into `num_pieces` pieces and fits each with
// `num_coefficients` float coefficients so that the largest error is about
// as small as the piece count allows: the smallest error target for which a
// greedy left-to-right split needs no more than `num_pieces` pieces.
SpanFit FitSpan(const RealFunction& f, float low, float high, int num_pieces,
                int num_coefficients);

}  // namespace korvex::spline_fit

#endif  // KORVEX_TOOLS_SPLINE_FIT_PIECEWISE_FIT_H_
