#ifndef KORVEX_MLIR_TFL_FLATBUFFER_IMPORT_H_
#define KORVEX_MLIR_TFL_FLATBUFFER_IMPORT_H_

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"

namespace korvex::mlir_tfl {

// Imports the first subgraph of a TensorFlow Lite model into `context` (its
// dialects are loaded here) as the public function "main" of a new module:
// the subgraph's inputs, then the variable tensors its nodes read, are the
// arguments; its outputs the results; "tf.entry_function" names both. Each
// node becomes one tfl operation at the name of its output tensors, in
// execution order; each constant one tfl.pseudo_const or tfl.pseudo_qconst
// before its first user; each absent operand one tfl.no_value. A RESHAPE's
// shape constant MLIR cannot type is left out, an i32 constant of the
// declared output's extents in its place (reshape_shape.h).
//
// INVALID_ARGUMENT for bytes the model layer refuses (its message), for a
// builtin outside the dialect subset or one that calls subgraphs (naming the
// node), and for tensors MLIR cannot type (naming the tensor).
absl::StatusOr<mlir::OwningOpRef<mlir::ModuleOp>> ImportTfliteFlatbuffer(
    absl::string_view bytes, mlir::MLIRContext* context);

}  // namespace korvex::mlir_tfl

#endif  // KORVEX_MLIR_TFL_FLATBUFFER_IMPORT_H_
