/*
 * Pulls the packages out of a model's custom operations, runs the ordering checker over each and
 * totals the findings. The model is loaded only to walk its execution plan. The first package that
 * fails ends the whole check with an error, and the results of earlier packages are dropped.
 */
#include "tools/program_dump/model_ordering.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "frontend/custom_op_options.h"
#include "frontend/model_interpreter.h"

namespace korvex {

absl::StatusOr<std::vector<std::string>> ModelPackages(
    const std::string& model) {
  absl::StatusOr<frontend::LoadedModel> loaded =
      frontend::BuildInterpreterForModelCheck(model);
  if (!loaded.ok()) return loaded.status();
  const tflite::Interpreter& interpreter = *loaded->interpreter;
  std::vector<std::string> packages;
  for (int index : interpreter.execution_plan()) {
    const auto& [node, registration] =
        *interpreter.node_and_registration(index);
    if (registration.custom_name != frontend::kKorvexCustomOpName) continue;
    // The string must own its bytes, since the loaded model that holds the options is destroyed on
    // return.
    packages.emplace_back(frontend::CustomOpPayload(
        node.custom_initial_data.data(), node.custom_initial_data.size()));
  }
  return packages;
}

absl::StatusOr<std::vector<PackageOrdering>> FindUnorderedAccessesInModel(
    const std::string& model, const ChipConfig& chip) {
  absl::StatusOr<std::vector<std::string>> packages = ModelPackages(model);
  if (!packages.ok()) return packages.status();
  std::vector<PackageOrdering> found;
  for (const std::string& payload : *packages) {
    absl::StatusOr<std::vector<debug::ExecutableOrdering>> checked =
        debug::FindUnorderedAccessesInPackage(
            absl::Span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(payload.data()),
                payload.size()),
            chip);
    // Each earlier package added exactly one entry, so the size is the failing package's index: 1
    // when the second fails.
    if (!checked.ok()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Package ", found.size(), ": ", checked.status().message()));
    }
    // Packages without findings are added too, which keeps the numbering in step with the plan.
    found.push_back({static_cast<int32_t>(found.size()), std::move(*checked)});
  }
  return found;
}

int64_t FindingCount(const std::vector<PackageOrdering>& packages) {
  int64_t count = 0;
  for (const PackageOrdering& package : packages) {
    for (const debug::ExecutableOrdering& executable : package.executables) {
      count += static_cast<int64_t>(executable.findings.size());
    }
  }
  return count;
}

}  // namespace korvex
