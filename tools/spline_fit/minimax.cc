/*
 * Fits one polynomial with float coefficients to a real function on an interval, computing in long
 * double so that mainly the rounding of the coefficients costs accuracy. FitPiece hands the work
 * to PieceFitter, which samples the function once and then alternates between fitting and
 * rounding. Every fit goes through LawsonFit, which solves a weighted least squares problem per
 * iteration and shifts weight to the points with large residuals. MinimaxError runs that fit once
 * without rounding, while MaxAbsError measures a finished piece on float inputs.
 */
#include "tools/spline_fit/minimax.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace korvex::spline_fit {
namespace {

using Real = long double;

// Chebyshev extrema on [low, high]: dense near the ends, where minimax
// errors peak.
std::vector<Real> ChebyshevGrid(Real low, Real high, int count) {
  // The count must be at least 2, because the step divides by count - 1.
  std::vector<Real> grid(count);
  const Real mid = (low + high) / 2, half = (high - low) / 2;
  for (int k = 0; k < count; ++k) {
    // Cosine falls from 1 to -1, so the points ascend: on [0, 1] with count 3 they are 0, 0.5 and
    // 1.
    grid[k] = mid - half * std::cos(M_PIl * k / (count - 1));
  }
  // Rounding in the cosine can miss the ends slightly, so they are set exactly.
  grid.front() = low;
  grid.back() = high;
  return grid;
}

// Float inputs spread evenly over [low, high].
std::vector<Real> FloatGrid(float low, float high, int count) {
  std::vector<Real> grid(count);
  for (int i = 0; i < count; ++i) {
    Real x = low + (static_cast<Real>(high) - low) * i / (count - 1);
    // Rounding gives points that a float caller can really pass. On a very narrow interval some
    // repeat, which does not change a maximum taken over them.
    float xf = static_cast<float>(x);
    grid[i] = std::clamp(xf, low, high);
  }
  return grid;
}

// Exponent 0 gives 1 even at x = 0, so the constant term has a column of ones.
Real Power(Real x, int exponent) {
  Real result = 1;
  for (int i = 0; i < exponent; ++i) result *= x;
  return result;
}

// Least squares of the (already weighted) system a * c = b by Householder
// QR; `a` is row-major rows x cols.
std::vector<Real> SolveLeastSquares(std::vector<Real> a, std::vector<Real> b,
                                    int rows, int cols) {
  // Each pass reflects column j so that its entries below the diagonal vanish, and applies the
  // same reflection to b. The first cols rows then form a triangular system. This needs rows >=
  // cols.
  for (int j = 0; j < cols; ++j) {
    Real norm = 0;
    for (int i = j; i < rows; ++i) norm += a[i * cols + j] * a[i * cols + j];
    norm = std::sqrt(norm);
    if (norm == 0) continue;
    // Taking the sign opposite to the diagonal entry avoids cancellation in v[j]. For a column (3,
    // 4), alpha is -5, v is (8, 4) and the column becomes (-5, 0).
    Real alpha = a[j * cols + j] > 0 ? -norm : norm;
    std::vector<Real> v(rows, 0);
    for (int i = j; i < rows; ++i) v[i] = a[i * cols + j];
    v[j] -= alpha;
    Real vnorm2 = 0;
    for (int i = j; i < rows; ++i) vnorm2 += v[i] * v[i];
    if (vnorm2 == 0) continue;
    for (int k = j; k < cols; ++k) {
      Real dot = 0;
      for (int i = j; i < rows; ++i) dot += v[i] * a[i * cols + k];
      Real f = 2 * dot / vnorm2;
      for (int i = j; i < rows; ++i) a[i * cols + k] -= f * v[i];
    }
    Real dot = 0;
    for (int i = j; i < rows; ++i) dot += v[i] * b[i];
    Real f = 2 * dot / vnorm2;
    for (int i = j; i < rows; ++i) b[i] -= f * v[i];
  }
  std::vector<Real> c(cols, 0);
  // Back substitution runs from the last row up, since row j needs every c[k] with k > j.
  for (int j = cols - 1; j >= 0; --j) {
    Real sum = b[j];
    for (int k = j + 1; k < cols; ++k) sum -= a[j * cols + k] * c[k];
    // A zero pivot leaves its coefficient at 0 instead of dividing by zero.
    c[j] = a[j * cols + j] == 0 ? 0 : sum / a[j * cols + j];
  }
  return c;
}

// Discrete minimax fit of `target` on `grid` by the monomials x^e for e in
// `exponents`, through Lawson's reweighted least squares. Returns the
// coefficients in the order of `exponents`.
std::vector<Real> LawsonFit(const std::vector<Real>& grid,
                            const std::vector<Real>& target,
                            const std::vector<int>& exponents,
                            Real* error = nullptr) {
  const int rows = grid.size(), cols = exponents.size();
  if (cols == 0) return {};
  // Columns scaled to a largest entry of 1 keep the system well conditioned.
  std::vector<Real> scale(cols, 0), basis(rows * cols);
  for (int j = 0; j < cols; ++j) {
    for (int i = 0; i < rows; ++i) {
      basis[i * cols + j] = Power(grid[i], exponents[j]);
      scale[j] = std::max(scale[j], std::fabs(basis[i * cols + j]));
    }
    // A column that is zero on the whole grid keeps scale 1, which avoids 0 / 0.
    if (scale[j] == 0) scale[j] = 1;
    for (int i = 0; i < rows; ++i) basis[i * cols + j] /= scale[j];
  }
  std::vector<Real> weights(rows, 1.0L / rows);
  std::vector<Real> best;
  Real best_error = std::numeric_limits<Real>::infinity();
  for (int iteration = 0; iteration < 40; ++iteration) {
    std::vector<Real> a(rows * cols), b(rows);
    for (int i = 0; i < rows; ++i) {
      // Least squares squares each row, so scaling a row by the root of its weight counts its
      // squared residual exactly weight times.
      Real w = std::sqrt(weights[i]);
      for (int j = 0; j < cols; ++j) a[i * cols + j] = w * basis[i * cols + j];
      b[i] = w * target[i];
    }
    std::vector<Real> c = SolveLeastSquares(a, b, rows, cols);
    Real max_error = 0, total = 0;
    std::vector<Real> residual(rows);
    for (int i = 0; i < rows; ++i) {
      Real p = 0;
      for (int j = 0; j < cols; ++j) p += c[j] * basis[i * cols + j];
      residual[i] = std::fabs(target[i] - p);
      max_error = std::max(max_error, residual[i]);
    }
    // The largest error need not fall with each iteration, so the best coefficients so far are
    // kept rather than the last ones.
    if (max_error < best_error) {
      best_error = max_error;
      best = c;
      // The solver saw x^e / scale, so dividing by scale gives the factor of x^e itself.
      for (int j = 0; j < cols; ++j) best[j] /= scale[j];
    }
    for (int i = 0; i < rows; ++i) {
      // Weights 0.5 and 0.5 with residuals 1 and 3 become 0.5 and 1.5, then 0.25 and 0.75 once
      // divided by the total.
      weights[i] *= residual[i];
      total += weights[i];
    }
    // A zero total means the fit already meets the target, and normalizing would divide by zero.
    if (total == 0) break;
    // The update multiplies, so a weight of exactly 0 could never grow again; the floor lets such
    // a point regain influence.
    for (Real& w : weights) w = std::max(w / total, 1e-30L);
  }
  if (error != nullptr) *error = best_error;
  return best;
}

// Horner's scheme from the highest power down: {1, 2, 3} at x = 2 goes 3, 8, 17. An empty list
// gives 0.
Real EvaluateExact(const std::vector<float>& coefficients, Real x) {
  Real result = 0;
  for (int k = static_cast<int>(coefficients.size()) - 1; k >= 0; --k) {
    result = result * x + coefficients[k];
  }
  return result;
}

// Moves by whole representable floats, up for positive steps and down for negative ones; 0 returns
// the value unchanged.
float StepFloat(float value, int steps) {
  const float toward = steps > 0 ? std::numeric_limits<float>::infinity()
                                 : -std::numeric_limits<float>::infinity();
  for (int i = 0; i < std::abs(steps); ++i)
    value = std::nextafter(value, toward);
  return value;
}

// Holds the samples for one interval, so that the many refits and candidate checks never call the
// function again.
class PieceFitter {
 public:
  PieceFitter(const RealFunction& f, float low, float high,
              int num_coefficients)
      : low_(low), high_(high), num_coefficients_(num_coefficients) {
    grid_ = ChebyshevGrid(low, high, 301);
    check_grid_ = FloatGrid(low, high, 1501);
    // The fitting points join the check points, so a candidate is also judged where it was fitted.
    // This must come before check_values_ is filled, because the two are matched by index.
    check_grid_.insert(check_grid_.end(), grid_.begin(), grid_.end());
    for (Real x : grid_) values_.push_back(f(x));
    for (Real x : check_grid_) check_values_.push_back(f(x));
  }

  FloatPiece Fit() {
    // The order decides which coefficients are rounded early and which two are searched. With
    // five, descending searches x^1 and x^0, while constant_first searches x^2 and x^1.
    std::vector<int> descending, constant_first;
    for (int k = num_coefficients_ - 1; k >= 0; --k) descending.push_back(k);
    constant_first.push_back(0);
    for (int k = num_coefficients_ - 1; k >= 1; --k) {
      constant_first.push_back(k);
    }
    FloatPiece best = FitInOrder(descending);
    // With one or two coefficients nothing is rounded before the search, so a second order would
    // add little.
    if (num_coefficients_ > 2) {
      FloatPiece other = FitInOrder(constant_first);
      if (CheckError(other.coefficients) < CheckError(best.coefficients)) {
        best = other;
      }
    }
    return best;
  }

 private:
  // Minimax fit of the coefficients not in `fixed` (NaN marks free ones).
  std::vector<Real> FitFree(const std::vector<Real>& fixed,
                            std::vector<int>* free_exponents) {
    free_exponents->clear();
    for (int k = 0; k < num_coefficients_; ++k) {
      if (std::isnan(fixed[k])) free_exponents->push_back(k);
    }
    std::vector<Real> target(grid_.size());
    for (size_t i = 0; i < grid_.size(); ++i) {
      Real sum = 0;
      for (int k = 0; k < num_coefficients_; ++k) {
        if (!std::isnan(fixed[k])) sum += fixed[k] * Power(grid_[i], k);
      }
      // The fixed terms are taken out of the samples, so the free terms are fitted to what
      // remains. The result follows the ascending order of free_exponents.
      target[i] = values_[i] - sum;
    }
    return LawsonFit(grid_, target, *free_exponents);
  }

  Real CheckError(const std::vector<float>& coefficients) const {
    Real max_error = 0;
    for (size_t i = 0; i < check_grid_.size(); ++i) {
      max_error = std::max(
          max_error, std::fabs(EvaluateExact(coefficients, check_grid_[i]) -
                               check_values_[i]));
    }
    return max_error;
  }

  // Rounds the coefficients to float in `order`, refitting the free ones
  // after each; the last two are chosen by a search among their neighbours.
  FloatPiece FitInOrder(const std::vector<int>& order) {
    const Real kFree = std::numeric_limits<Real>::quiet_NaN();
    std::vector<Real> fixed(num_coefficients_, kFree);
    std::vector<int> free_exponents;
    const int searched = std::min(2, num_coefficients_);
    // Refitting before each rounding lets the free coefficients absorb the errors of those already
    // fixed. Five coefficients take three such steps, leaving two for the search.
    for (int step = 0; step + searched < num_coefficients_; ++step) {
      std::vector<Real> c = FitFree(fixed, &free_exponents);
      int k = order[step];
      auto it = std::find(free_exponents.begin(), free_exponents.end(), k);
      fixed[k] = static_cast<float>(c[it - free_exponents.begin()]);
    }
    std::vector<float> best;
    Real best_error = std::numeric_limits<Real>::infinity();
    // At least one coefficient is required here.
    const int outer = order[num_coefficients_ - searched];
    std::vector<Real> c = FitFree(fixed, &free_exponents);
    auto outer_it =
        std::find(free_exponents.begin(), free_exponents.end(), outer);
    const float outer_start =
        static_cast<float>(c[outer_it - free_exponents.begin()]);
    const int kReach = 3;
    // Seven outer values with seven inner ones give up to 49 candidates per order.
    for (int d1 = -kReach; d1 <= kReach; ++d1) {
      std::vector<Real> trial = fixed;
      trial[outer] = StepFloat(outer_start, d1);
      float inner_start = 0;
      int inner = -1;
      if (searched == 2) {
        inner = order[num_coefficients_ - 1];
        // Only the inner coefficient is still free, so ci has one entry. It is refitted for each
        // outer value because its best value moves with it.
        std::vector<Real> ci = FitFree(trial, &free_exponents);
        inner_start = static_cast<float>(ci[0]);
      }
      for (int d2 = -kReach; d2 <= kReach; ++d2) {
        // With a single coefficient there is no inner loop to search, so one pass suffices.
        if (inner < 0 && d2 != 0) continue;
        if (inner >= 0) trial[inner] = StepFloat(inner_start, d2);
        std::vector<float> coefficients(num_coefficients_);
        for (int k = 0; k < num_coefficients_; ++k) {
          coefficients[k] = static_cast<float>(trial[k]);
        }
        Real error = CheckError(coefficients);
        if (error < best_error) {
          best_error = error;
          best = coefficients;
        }
      }
    }
    return FloatPiece{low_, high_, best};
  }

  // values_[i] belongs to grid_[i] and check_values_[i] to check_grid_[i]; fits use the first
  // pair, error checks the second.
  float low_, high_;
  int num_coefficients_;
  std::vector<Real> grid_, values_, check_grid_, check_values_;
};

}  // namespace

long double MaxAbsError(const RealFunction& f, const FloatPiece& piece,
                        int samples) {
  Real max_error = 0;
  for (Real x : FloatGrid(piece.low, piece.high, samples)) {
    max_error = std::max(
        max_error, std::fabs(EvaluateExact(piece.coefficients, x) - f(x)));
  }
  return max_error;
}

long double MinimaxError(const RealFunction& f, float low, float high,
                         int num_coefficients) {
  // About half as many points as PieceFitter uses, and just one Lawson run.
  std::vector<Real> grid = ChebyshevGrid(low, high, 151), values;
  for (Real x : grid) values.push_back(f(x));
  std::vector<int> exponents;
  for (int k = 0; k < num_coefficients; ++k) exponents.push_back(k);
  Real error = 0;
  LawsonFit(grid, values, exponents, &error);
  return error;
}

FloatPiece FitPiece(const RealFunction& f, float low, float high,
                    int num_coefficients) {
  return PieceFitter(f, low, high, num_coefficients).Fit();
}

}  // namespace korvex::spline_fit
