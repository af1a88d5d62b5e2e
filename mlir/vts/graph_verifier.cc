#include "mlir/vts/graph_verifier.h"

#include "executable/vts_graph_generated.h"
#include "flatbuffers/flatbuffers.h"

namespace mlir::veltran_graph {

absl::Status VerifyGraphBuffer(const uint8_t* data, size_t length,
                               ModuleOp /*module*/) {
  const absl::Status failed =
      absl::InvalidArgumentError("Graph verification failed.");
  // The root offset and at least one byte it can lead to.
  if (data == nullptr || length < 5 || length >= FLATBUFFERS_MAX_BUFFER_SIZE)
    return failed;
  flatbuffers::Verifier::Options options;
  options.max_depth = 64;
  options.max_tables = 1000000;
  options.check_alignment = true;
  // The payloads are checked as byte vectors only.
  options.check_nested_flatbuffers = false;
  flatbuffers::Verifier verifier(data, length, options);
  if (!verifier.VerifyBuffer<korvex::executable::vts::VtsModel>(nullptr))
    return failed;
  return absl::OkStatus();
}

}  // namespace mlir::veltran_graph
