#include "tools/spline_fit/piecewise_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvex::spline_fit {
namespace {

class SpanFitter {
 public:
  SpanFitter(const RealFunction& f, float low, float high, int num_pieces,
             int num_coefficients)
      : f_(f),
        low_(low),
        high_(high),
        num_pieces_(num_pieces),
        num_coefficients_(num_coefficients) {}

  SpanFit Fit() {
    // The error target falls between what one piece per float could reach
    // and what a single piece reaches; bisect it on a log scale.
    long double fail = 0;
    long double pass = PieceError(low_, high_);
    std::vector<float> best_breaks;
    if (!Greedy(pass, &best_breaks))
      best_breaks = EvenBreaks(low_, num_pieces_);
    long double lo = pass * 1e-7L;
    fail = lo;
    for (int i = 0; i < 24; ++i) {
      long double mid = std::sqrt(fail * pass);
      std::vector<float> breaks;
      if (Greedy(mid, &breaks)) {
        pass = mid;
        best_breaks = breaks;
      } else {
        fail = mid;
      }
    }
    SpanFit result;
    for (size_t i = 0; i + 1 < best_breaks.size(); ++i) {
      FloatPiece piece =
          FitPiece(f_, best_breaks[i], best_breaks[i + 1], num_coefficients_);
      result.max_error =
          std::max(result.max_error, MaxAbsError(f_, piece, 20001));
      result.pieces.push_back(piece);
    }
    return result;
  }

 private:
  // The search splits by the error before rounding; rounding adds little
  // and the final pieces are measured after it.
  long double PieceError(float low, float high) {
    return MinimaxError(f_, low, high, num_coefficients_);
  }

  // Breakpoints that split [from, high_] into `count` equal pieces.
  std::vector<float> EvenBreaks(float from, int count) const {
    std::vector<float> breaks;
    for (int i = 0; i < count; ++i) {
      breaks.push_back(static_cast<float>(
          from + (static_cast<long double>(high_) - from) * i / count));
    }
    breaks.push_back(high_);
    breaks.front() = from;
    return breaks;
  }

  // Extends each piece as far as `target` allows; true when `num_pieces_`
  // pieces reach the end. `breaks` gets the piece ends (num_pieces_ + 1).
  bool Greedy(long double target, std::vector<float>* breaks) {
    breaks->assign(1, low_);
    float from = low_;
    for (int piece = 0; piece + 1 < num_pieces_; ++piece) {
      if (PieceError(from, high_) <= target) {
        // The rest fits in one piece; spread it over the pieces left.
        std::vector<float> rest = EvenBreaks(from, num_pieces_ - piece);
        breaks->insert(breaks->end(), rest.begin() + 1, rest.end());
        return true;
      }
      long double good = from, bad = high_;
      for (int i = 0; i < 22; ++i) {
        long double mid = (good + bad) / 2;
        float mid_float = static_cast<float>(mid);
        if (mid_float <= from) {
          good = mid;
          continue;
        }
        if (PieceError(from, mid_float) <= target) {
          good = mid;
        } else {
          bad = mid;
        }
      }
      float end = static_cast<float>(good);
      if (end <= from) return false;
      breaks->push_back(end);
      from = end;
    }
    breaks->push_back(high_);
    return PieceError(from, high_) <= target;
  }

  const RealFunction& f_;
  float low_, high_;
  int num_pieces_, num_coefficients_;
};

}  // namespace

SpanFit FitSpan(const RealFunction& f, float low, float high, int num_pieces,
                int num_coefficients) {
  return SpanFitter(f, low, high, num_pieces, num_coefficients).Fit();
}

}  // namespace korvex::spline_fit
