#ifndef KORVEX_TOOLS_SPLINE_FIT_SPLINE_COEFFICIENTS_H_
#define KORVEX_TOOLS_SPLINE_FIT_SPLINE_COEFFICIENTS_H_

#include <vector>

namespace korvex::spline_fit {

// One piece of a coefficient file: [low, high] and the factors of x^i.
struct SplinePieceData {
  float low;
  float high;
  std::vector<float> coefficients;
};

// The contents of one embedded spline coefficient file.
struct SplineFileData {
  const char* file_name;
  const char* function_name;
  float domain_low;
  float domain_high;
  int reduction;
  int symmetry;
  float absolute_error;
  std::vector<SplinePieceData> pieces;
};

// The eighteen coefficient files, in the order of the embedded table.
// Written by korvex_spline_fitter into spline_coefficients.cc.
const std::vector<SplineFileData>& SplineCoefficientFiles();

}  // namespace korvex::spline_fit

#endif  // KORVEX_TOOLS_SPLINE_FIT_SPLINE_COEFFICIENTS_H_
