#include "transform/pass_runner.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex {

namespace {

void DieOnError(const absl::Status& status) {
  if (!status.ok()) {
    Fatal(absl::StrCat(
        "Attempting to fetch value instead of handling error ",
        status.ToString(absl::StatusToStringMode::kWithNoExtraData)));
  }
}

}  // namespace

std::unique_ptr<LayerGraph> RunPassOrDie(TransformationPass& pass) {
  DieOnError(pass.Run());
  return pass.Finalize();
}

std::unique_ptr<LayerGraph> GraphOrDie(
    absl::StatusOr<std::unique_ptr<LayerGraph>> graph) {
  DieOnError(graph.status());
  return *std::move(graph);
}

}  // namespace korvex
