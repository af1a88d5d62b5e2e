#ifndef KORVEX_FRONTEND_MLIR_TEST_PARTITIONS_H_
#define KORVEX_FRONTEND_MLIR_TEST_PARTITIONS_H_

// For the MLIR road's tests: the partitions the front end selects with the
// MLIR-based converter, exported as the delegate hands them to it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "frontend/compile_delegate.h"
#include "frontend/delegated_compile.h"
#include "frontend/test_graphs.h"
#include "support/file_io.h"
#include "support/status_macros.h"
#include "support/testing/shared_files.h"
#include "tflite/export_subgraph.h"
#include "tflite/test_util.h"

namespace korvex::frontend::test_graphs {

// The command line's settings with field 4 clear: the MLIR-based converter.
inline ModelCompileSpec MlirSettings() {
  ModelCompileSpec settings = CommandLineSettings();
  settings.set_use_direct_converter(false);
  return settings;
}

// Each partition the MLIR-mode selection takes from `bytes`, as the
// flatbuffer the delegate exports for it, in delegation order.
inline absl::StatusOr<std::vector<std::string>> ExportedMlirPartitions(
    const std::string& bytes) {
  auto loaded = tflite::testing::Load(bytes);
  tflite::Subgraph& subgraph = loaded->interpreter->primary_subgraph();
  std::unique_ptr<GraphConverter> converter =
      MakeGraphConverter(MlirSettings(), 13, nullptr);
  std::vector<int> selected;
  KORVEX_RETURN_IF_ERROR(converter->SelectNodes(subgraph.context(), &selected));
  std::vector<std::string> exported;
  for (const PartitionToExport& partition :
       PartitionsToExport(subgraph, selected)) {
    KORVEX_ASSIGN_OR_RETURN(
        std::string flatbuffer,
        tflite::ExportSubgraphToFlatbuffer(subgraph.context(), partition.params,
                                           partition.runtime_inputs));
    exported.push_back(std::move(flatbuffer));
  }
  return exported;
}

// The same for the shared model `stem` (a file name without ".tflite").
inline absl::StatusOr<std::vector<std::string>> SharedModelMlirPartitions(
    absl::string_view stem) {
  KORVEX_ASSIGN_OR_RETURN(std::string bytes, ReadWholeFile(absl::StrCat(
                                                 testing::SharedDir(),
                                                 "/models/", stem, ".tflite")));
  return ExportedMlirPartitions(bytes);
}

}  // namespace korvex::frontend::test_graphs

#endif  // KORVEX_FRONTEND_MLIR_TEST_PARTITIONS_H_
