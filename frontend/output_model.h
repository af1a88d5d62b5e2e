#ifndef KORVEX_FRONTEND_OUTPUT_MODEL_H_
#define KORVEX_FRONTEND_OUTPUT_MODEL_H_

// The output model: the interpreter's graph after delegation written back
// as a TensorFlow Lite model, every partition node as one
// "korvex-custom-op" operator whose custom options carry its payload.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "tflite/interpreter.h"
#include "tflite/subgraph.h"

namespace korvex::frontend {

// The bytes of the output model: the primary subgraph's execution plan,
// without the tensors no written node uses.
absl::StatusOr<std::string> SerializeInterpreterModel(
    tflite::Interpreter& interpreter);

// The custom options of partition node `node_index`: the options map over
// its payload (the string its kernel returned), format FLEXBUFFERS. A
// "korvex-custom-op" node the model already held keeps its own.
absl::Status CustomOpWriter(tflite::Subgraph& subgraph, int node_index,
                            std::vector<uint8_t>* custom_options,
                            tflite::schema::CustomOptionsFormat* format);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_OUTPUT_MODEL_H_
