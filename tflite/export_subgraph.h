#ifndef KORVEX_TFLITE_EXPORT_SUBGRAPH_H_
#define KORVEX_TFLITE_EXPORT_SUBGRAPH_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "flatbuffers/flatbuffers.h"
#include "tflite/delegate.h"
#include "tflite/subgraph.h"

namespace korvex::tflite {

// Writes the partition `params` describes as a standalone model: its nodes
// in order, `input_tensors` as the graph inputs, the partition's output
// tensors as the graph outputs, and only the tensors its nodes use.
absl::StatusOr<std::string> ExportSubgraphToFlatbuffer(
    Context* context, const DelegateParams& params,
    const std::vector<int>& input_tensors);

// The same model in the builder's memory (BytesOf reads it), for a caller
// that only reads it: the copy into a string would double its weights.
absl::StatusOr<flatbuffers::DetachedBuffer> ExportSubgraphToBuiltFlatbuffer(
    Context* context, const DelegateParams& params,
    const std::vector<int>& input_tensors);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_EXPORT_SUBGRAPH_H_
