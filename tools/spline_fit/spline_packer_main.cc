// Serialises the spline coefficient files for the embedded file table.
//
//   korvex_spline_packer <output directory>
//
// Writes one SplineProto per file of spline_coefficients.cc, named after the
// file ("exp_spline.pb" and so on). All six fields are set, the reduction
// and the symmetry included when they are 0.

#include <cstdio>
#include <string>

#include "absl/status/status.h"
#include "model/schema/spline.pb.h"
#include "model/splines/spline_numbers.h"
#include "support/file_io.h"
#include "tools/spline_fit/spline_coefficients.h"

namespace korvex::spline_fit {
namespace {

model::SplineProto ToProto(const SplineFileData& file) {
  model::SplineProto spline;
  *spline.mutable_domain() =
      model::MakeSplineInterval(file.domain_low, file.domain_high);
  spline.set_reduction(static_cast<model::SplineReduction>(file.reduction));
  spline.set_symmetry(static_cast<model::SplineSymmetry>(file.symmetry));
  for (const SplinePieceData& piece : file.pieces) {
    *spline.add_pieces() =
        model::MakeSplinePiece(piece.low, piece.high, piece.coefficients);
  }
  spline.set_function_name(file.function_name);
  spline.set_absolute_error(file.absolute_error);
  return spline;
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvex_spline_packer <output directory>\n");
    return 1;
  }
  for (const SplineFileData& file : SplineCoefficientFiles()) {
    std::string bytes;
    if (!ToProto(file).SerializeToString(&bytes)) {
      std::fprintf(stderr, "Cannot serialise %s\n", file.file_name);
      return 1;
    }
    const std::string path = std::string(argv[1]) + "/" + file.file_name;
    absl::Status status = WriteWholeFile(path, bytes);
    if (!status.ok()) {
      std::fprintf(stderr, "%s\n", std::string(status.message()).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace korvex::spline_fit

int main(int argc, char** argv) { return korvex::spline_fit::Main(argc, argv); }
