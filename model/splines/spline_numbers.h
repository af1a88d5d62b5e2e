#ifndef KORVEX_MODEL_SPLINES_SPLINE_NUMBERS_H_
#define KORVEX_MODEL_SPLINES_SPLINE_NUMBERS_H_

#include <vector>

#include "model/schema/spline.pb.h"

namespace korvex::model {

// The message form of a float that reads back as the same float: signed
// zeros and infinities keep their sign, a finite value keeps its exact bits
// (sign, exponent - 150, significand with the implicit bit), a subnormal is
// written as significand 0 (reads back as a zero of its sign) and every NaN
// as the NaN case.
SplineNumberProto MakeSplineNumber(float x);

// The float a number message stands for; NaN reads back as the quiet NaN
// 0x7FC00000. A message without a case is a fatal check.
float DecodeSplineNumber(const SplineNumberProto& number);

SplineIntervalProto MakeSplineInterval(float low, float high);

std::vector<SplineNumberProto> MakeSplineNumbers(
    const std::vector<float>& values);

SplinePieceProto MakeSplinePiece(float low, float high,
                                 const std::vector<float>& coefficients);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SPLINES_SPLINE_NUMBERS_H_
