#ifndef KORVEX_TFLITE_INTERPRETER_BUILDER_H_
#define KORVEX_TFLITE_INTERPRETER_BUILDER_H_

#include <memory>

#include "absl/status/statusor.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter.h"
#include "tflite/op_resolver.h"

namespace korvex::tflite {

// Builds the graph of every subgraph of a model: tensors over the model's
// bytes (no copy), one node per operator with the registration the resolver
// gives, the execution plan in operator order. A builtin operator the
// resolver lacks fails; a custom one it lacks still loads, with a
// registration that only names it, as models may carry other vendors'
// operators.
class InterpreterBuilder {
 public:
  // Both must outlive the built interpreter.
  InterpreterBuilder(const FlatBufferModel& model, const OpResolver& resolver)
      : model_(model), resolver_(resolver) {}

  absl::StatusOr<std::unique_ptr<Interpreter>> Build() const;

 private:
  const FlatBufferModel& model_;
  const OpResolver& resolver_;
};

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_INTERPRETER_BUILDER_H_
