// Fits the spline coefficient files and writes them as a C++ source.
//
//   korvex_spline_fitter <output .cc>
//
// The fit is deterministic: rerunning it gives the same file. Pieces that
// are fixed by definition (the step functions, the identity tails and the
// placeholders) are written as they are; every other span is split into its
// pieces and fitted with five float32 coefficients of x.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "support/file_io.h"
#include "tools/spline_fit/piecewise_fit.h"
#include "tools/spline_fit/spline_coefficients.h"

namespace korvex::spline_fit {
namespace {

using Real = long double;

// FloatLiteral writes infinities and NaN by these names, so kPreamble declares kInf and kNaN in
// the generated source too.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMaxFloat = std::numeric_limits<float>::max();
// For floats, min() is the smallest positive normal value, not the most negative one; the recipes
// negate it or kMaxFloat for negative ends.
constexpr float kMinNormal = std::numeric_limits<float>::min();

// A run of the file: either pieces given as they are, or a span to fit.
struct Run {
  std::vector<SplinePieceData> fixed;
  float low = 0, high = 0;
  // Zero marks a run of fixed pieces; Main tests this field, not whether `fixed` is empty.
  int num_pieces = 0;
};

// Leaves num_pieces at 0, so Main copies the pieces unchanged.
Run Fixed(std::vector<SplinePieceData> pieces) { return Run{pieces}; }
Run Fitted(float low, float high, int num_pieces) {
  return Run{{}, low, high, num_pieces};
}

// Main appends the runs in list order, so they must be listed from low to high for the pieces to
// come out ascending.
struct Recipe {
  SplineFileData header;  // Everything but the pieces.
  RealFunction f;         // Null for files made of fixed pieces only.
  std::vector<Run> runs;
};

Real Sigmoid(Real x) { return 1 / (1 + std::exp(-x)); }
// Both branches equal log(1 + e^x). Choosing by sign keeps the argument of exp at or below zero,
// so it cannot overflow, and log1p keeps precision when the exponential is tiny.
Real Softplus(Real x) {
  return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}

// Leaves `pieces` empty for Main to fill. The error is a bound that Main compares with the fitted
// error; it does not steer the fit. Reduction and symmetry are only copied to the output.
SplineFileData Header(const char* file, const char* function, float low,
                      float high, int reduction, int symmetry, float error) {
  return SplineFileData{file,      function, low,   high,
                        reduction, symmetry, error, {}};
}

std::vector<Recipe> Recipes() {
  // Past 1 the arc tangent files hold a zero placeholder: larger inputs are
  // reduced to [0, 1] before evaluation.
  const SplinePieceData atan_tail{1.0000001f, kMaxFloat, {0.0f}};
  // The domain in a header can be wider than its pieces: tanh declares both signs but is fitted
  // from 0 up. A recipe with a null function may hold only fixed runs, since fitting would call
  // it. A function must also be defined at both ends of a fitted span, as the grids include them;
  // hence atan(1/x) returns its limit, pi/2, at 0. Where a fitted span meets a fixed piece, as in
  // exp at -0.1742215, both must name the same end or the pieces no longer abut.
  return {
      {Header("atan_spline.pb", "atan(x)", -kMaxFloat, kMaxFloat, 0, 2,
              5.6624412e-08f),
       [](Real x) { return std::atan(x); },
       {Fitted(0.0f, 1.0f, 7), Fixed({atan_tail})}},
      {Header("atan_recip_spline.pb", "atan(1/x)", -kMaxFloat, kMaxFloat, 0, 2,
              9.536743e-08f),
       [](Real x) { return x == 0 ? M_PI_2l : std::atan(1 / x); },
       {Fitted(0.0f, 1.0f, 7), Fixed({atan_tail})}},
      {Header("classify_negative_zero_positive_spline.pb",
              "classify_negative_zero_positive(x)", -1, 1, 0, 0, 0),
       nullptr,
       {Fixed({{-1, -kMinNormal, {-1}},
               {-0.0f, 0.0f, {0.0f}},
               {kMinNormal, 1, {1, 0.0f}}})}},
      {Header("elu_spline.pb", "elu(x)", -13.038098f, kInf, 0, 0,
              1.0681152e-05f),
       [](Real x) { return x < 0 ? std::expm1(x) : x; },
       {Fitted(-13.038098f, -0.0f, 6),
        Fixed({{0.0f, kMaxFloat, {0.0f, 1, 0.0f, 0.0f, 0.0f}},
               {kInf, kInf, {0.0f, 1, 1, 1, 1}}})}},
      {Header("exp_spline.pb", "exp(x)", -13.038098f, 0.0f, 0, 0,
              3.8146973e-06f),
       [](Real x) { return std::exp(x); },
       {Fitted(-13.038098f, -0.1742215f, 7),
        Fixed({{-0.1742215f,
                0.0f,
                {1, 0.9999992f, 0.49996656f, 0.16614208f, 0.038205143f}}})}},
      {Header("is_negative_spline.pb", "isNegative(x)", -1, 1, 0, 0, 0),
       nullptr,
       {Fixed({{-1, -0.0f, {1}}, {0.0f, 1, {0.0f}}})}},
      {Header("log2_exponent_spline.pb", "log2_exponent(x)", -0.0f, kInf, 0, 0,
              0),
       nullptr,
       {Fixed({{-0.0f, 0.0f, {-kInf}},
               {kMinNormal, kMaxFloat, {-127, 1}},
               {kInf, kInf, {kInf, 1, 1, 1, 1}}})}},
      {Header("log2_significand_spline.pb", "log2_significand(x)", -kInf, 2, 0,
              0, 2.3841858e-07f),
       [](Real x) { return std::log2(x); },
       {Fixed({{-kInf, -kMinNormal, {kNaN, kNaN, kNaN, kNaN, kNaN}},
               {-0.0f, 0.99999994f, {0.0f}}}),
        Fitted(1, 2, 6)}},
      {Header("one_tailed_logistic_sigmoid_minus_half_spline.pb",
              "logistic_sigmoid(x) - 0.5 for x in [0, 14]", -13.778265f,
              13.778265f, 0, 2, 1.0375977e-06f),
       [](Real x) { return std::tanh(x / 2) / 2; },
       {Fitted(0.0f, 13.778265f, 8)}},
      {Header("pi_with_sign_of_spline.pb", "piWithSignOf(x)", -1, 1, 0, 0, 0),
       nullptr,
       {Fixed({{-1, -0.0f, {-3.1415927f}}, {0.0f, 1, {3.1415927f}}})}},
      {Header("recip_spline.pb", "recip(x)", 0.0f, kInf, 3, 2, 3.890991e-07f),
       [](Real x) { return 1 / x; },
       {Fitted(1, 2, 7)}},
      {Header("reciprocal_sqrt_spline.pb", "1/sqrt(x)", 0.0f, kInf, 2, 0,
              3.8146973e-07f),
       [](Real x) { return 1 / std::sqrt(x); },
       {Fitted(1, 4, 7)}},
      {Header("sin_spline.pb", "sin(x)", -6.2831855f, 6.2831855f, 0, 2,
              9.155274e-06f),
       [](Real x) { return std::sin(x); },
       {Fitted(0.0f, 6.2831855f, 8)}},
      {Header("softplus_spline.pb", "softplus(x)", -10.3972f, kInf, 0, 0,
              3.0517578e-05f),
       Softplus,
       {Fitted(-10.3972f, 10.3972f, 7),
        Fixed({{10.3972f, kInf, {0.0f, 1, 0.0f, 0.0f, 0.0f}}})}},
      {Header("sqrt_spline.pb", "sqrt(x)", 0.0f, kInf, 0, 0, 2.2888183e-07f),
       [](Real x) { return std::sqrt(x); },
       {Fitted(1, 4, 6)}},
      {Header("tanh_spline.pb", "tanh(x)", -6.874807f, 6.874807f, 0, 2,
              2.1362305e-06f),
       [](Real x) { return std::tanh(x); },
       {Fitted(0.0f, 6.874807f, 8)}},
      {Header("two_tailed_logistic_spline.pb", "two_tailed_logistic(x)",
              -10.396732f, 10.396732f, 0, 0, 3.0517578e-05f),
       Sigmoid,
       {Fitted(-10.396732f, 10.396732f, 8)}},
      {Header("two_to_fractional_x_spline.pb", "two_to_fractional_x(x)", -1, 1,
              0, 0, 7.152558e-08f),
       [](Real x) { return std::exp2(x); },
       {Fitted(-1, -0.18451409f, 3),
        Fixed({{-0.18451409f,
                0.18719898f,
                {1, 0.69314677f, 0.2402262f, 0.05555747f, 0.009635074f}}}),
        Fitted(0.18719898f, 1, 3)}},
  };
}

// The shortest decimal form that reads back as the same float, as a C++
// float expression.
std::string FloatLiteral(float value) {
  // NaN equals nothing, itself included, so the read-back test below could never accept it.
  if (std::isnan(value)) return "kNaN";
  // Formatted output would give "inf", which is not a C++ literal.
  if (std::isinf(value)) return value < 0 ? "-kInf" : "kInf";
  // Both zeros compare equal to 0, so the sign comes from signbit. It matters because some recipes
  // end one piece at -0.0f and start the next at 0.0f.
  if (value == 0) return std::signbit(value) ? "-0.0f" : "0.0f";
  // Tries one more significant digit each time until the text reads back as the same float. 0.5f
  // stops at one digit, while 1.0000001f needs eight, because fewer digits read back as 1.
  for (int digits = 1; digits <= 9; ++digits) {
    std::string text = absl::StrFormat("%.*g", digits, value);
    if (std::strtof(text.c_str(), nullptr) != value) continue;
    // A suffix directly after an integer, as in "4f", is not valid C++, so 4 becomes "4.0f". Text
    // with an exponent, such as "1e+10", is already a floating literal.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text + "f";
  }
  // Nine significant digits are enough to identify any float, so the loop normally returns first.
  return absl::StrFormat("%.9gf", value);
}

// The text is a brace initializer for SplinePieceData, so its order must follow that struct's
// fields. The atan tail becomes {1.0000001f, 3.4028235e+38f, {0.0f}}.
std::string PieceLiteral(const SplinePieceData& piece) {
  std::string text = absl::StrFormat(
      "        {%s, %s, {", FloatLiteral(piece.low), FloatLiteral(piece.high));
  for (size_t i = 0; i < piece.coefficients.size(); ++i) {
    if (i > 0) text += ", ";
    text += FloatLiteral(piece.coefficients[i]);
  }
  return text + "}},\n";
}

// Values follow the field order of SplineFileData, because the generated code initializes it by
// position. The names go between quotes unescaped, so they must not contain quotes or backslashes.
std::string FileLiteral(const SplineFileData& file) {
  std::string text = absl::StrFormat(
      "    {\"%s\",\n     \"%s\",\n     %s, %s, %d, %d, %s,\n     {\n",
      file.file_name, file.function_name, FloatLiteral(file.domain_low),
      FloatLiteral(file.domain_high), file.reduction, file.symmetry,
      FloatLiteral(file.absolute_error));
  for (const SplinePieceData& piece : file.pieces) text += PieceLiteral(piece);
  return text + "     }},\n";
}

// Stops inside the open initializer list, where the FileLiteral entries follow. The generated
// function builds its vector on the first call and returns the same one afterwards.
constexpr char kPreamble[] =
    R"(// The spline coefficient files: interval ends and the coefficients of x^i
// of every piece. Written by korvex_spline_fitter (tools/spline_fit); rerun
// it rather than editing by hand. The build serialises each file into the
// embedded file table.

#include "tools/spline_fit/spline_coefficients.h"

#include <limits>

namespace korvex::spline_fit {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// clang-format off
const std::vector<SplineFileData>& SplineCoefficientFiles() {
  static const auto* files = new std::vector<SplineFileData>{
)";

// The first brace closes the list opened by kPreamble, the later ones the function and the
// namespace comes last.
constexpr char kPostamble[] = R"(  };
  return *files;
}
// clang-format on

}  // namespace korvex::spline_fit
)";

// Returns 1 for a wrong argument count or a failed write, otherwise 0. A fit over its bound is
// only reported on stderr and does not change the result.
int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvex_spline_fitter <output .cc>\n");
    return 1;
  }
  // The whole text is built in memory and written once at the end, so the output file is not
  // touched while the fits run.
  std::string source = kPreamble;
  for (Recipe& recipe : Recipes()) {
    SplineFileData file = recipe.header;
    // Stays 0 for a file made only of fixed pieces, as their error is not measured.
    long double worst = 0;
    for (const Run& run : recipe.runs) {
      if (run.num_pieces == 0) {
        file.pieces.insert(file.pieces.end(), run.fixed.begin(),
                           run.fixed.end());
        continue;
      }
      // Five is the coefficient count per piece; fixed pieces may have fewer.
      SpanFit fit = FitSpan(recipe.f, run.low, run.high, run.num_pieces, 5);
      worst = std::max(worst, fit.max_error);
      for (const FloatPiece& piece : fit.pieces) {
        file.pieces.push_back({piece.low, piece.high, piece.coefficients});
      }
    }
    // The comparison is strict, so a file with bound 0 and only fixed pieces is not flagged.
    std::fprintf(stderr, "%-50s fitted error %.4Lg (bound %.8g)%s\n",
                 file.file_name, worst, file.absolute_error,
                 worst > file.absolute_error ? "  OVER BOUND" : "");
    source += FileLiteral(file);
  }
  source += kPostamble;
  absl::Status status = WriteWholeFile(argv[1], source);
  if (!status.ok()) {
    // The message is copied into a std::string because %s needs a terminating null character.
    std::fprintf(stderr, "%s\n", std::string(status.message()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace korvex::spline_fit

int main(int argc, char** argv) { return korvex::spline_fit::Main(argc, argv); }
