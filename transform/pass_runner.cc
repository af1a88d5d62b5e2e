#include "transform/pass_runner.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex {

std::unique_ptr<LayerGraph> RunPassOrDie(TransformationPass& pass) {
  const absl::Status status = pass.Run();
  if (!status.ok()) {
    Fatal(absl::StrCat("Attempting to fetch value instead of handling error ",
                       status.ToString()));
  }
  return pass.Finalize();
}

}  // namespace korvex
