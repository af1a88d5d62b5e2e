#ifndef KORVEX_MLIR_DRIVER_SUBGRAPH_CONVERSION_H_
#define KORVEX_MLIR_DRIVER_SUBGRAPH_CONVERSION_H_

// One delegated partition down the MLIR road to a layer graph: exported as
// a standalone model, imported into tfl, converted into vtl, its "main"
// marked for code generation and lowered, then translated. A failure
// leaves the partition to the CPU: it is a status naming the operation
// MLIR refused, never a message on standard error.

#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "model/graph/layer_graph.h"
#include "tflite/delegate.h"
#include "tflite/subgraph.h"

namespace mlir::veltran_layer {

// The node that writes each tensor, by the tensor's name: failures name
// the node of the operation they concern.
using NodesByTensorName = absl::flat_hash_map<std::string, int>;

// Import, conversion, lowering and translation of a TensorFlow Lite model
// whose first subgraph is the partition, into the layer graph "model":
//  - INVALID_ARGUMENT "Input model could not be imported to MLIR: ..." for
//    bytes the importer refuses;
//  - INVALID_ARGUMENT "cannot find entry function 'main'";
//  - UNKNOWN "MLIR TFL -> VTL Conversion failed: ..." when a pass fails;
//  - the translator's code, with "Translation into a layer model failed: "
//    and its message, when "main" does not translate.
// Pass and translation failures name the first operation MLIR reported
// an error on (its name, and its node when `nodes` holds it) and give the
// error's text.
absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> ConvertTflModelToLayerGraph(
    absl::string_view flatbuffer, const NodesByTensorName& nodes = {});

// The conversions of a process share one MLIR context, with its dialects
// loaded and its pipeline built once. This frees it, and whatever
// attributes the conversions left in it, for the next conversion to make
// again: the compile of a process that compiles once calls it when the
// conversions of its first pass are done, before the back end's work.
void ReleaseSharedConversion();

// The layer graph of the partition `params` describes in `context`, with
// `input_tensors` as its run-time inputs: its export, then
// ConvertTflModelToLayerGraph. Converting one partition twice gives the
// same layer model, byte for byte.
absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> ConvertSubgraphToVtl(
    korvex::tflite::Context* context,
    const korvex::tflite::DelegateParams& params,
    const std::vector<int>& input_tensors);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_SUBGRAPH_CONVERSION_H_
