#ifndef KORVEX_FRONTEND_MODEL_INTERPRETER_H_
#define KORVEX_FRONTEND_MODEL_INTERPRETER_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter.h"
#include "tflite/op_resolver.h"

namespace korvex::frontend {

// The name under which compiled partitions appear in output models.
inline constexpr char kKorvexCustomOpName[] = "korvex-custom-op";

// A model loaded for checking or compiling, with what its graph relies on.
// The model's bytes belong to the caller and must outlive it.
struct LoadedModel {
  std::unique_ptr<tflite::FlatBufferModel> model;
  std::unique_ptr<tflite::BuiltinOpResolver> resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;  // released first
};

// Verifies `bytes` and builds their graph with every builtin operator and
// an empty "korvex-custom-op" registration, so compiled models load too.
// INVALID_ARGUMENT "Couldn't parse input model." when the bytes are no
// valid model, "Couldn't build Interpreter on for input model." when the
// graph cannot be built; `reason`, when given, then receives the loader's
// own account of what is wrong.
absl::StatusOr<LoadedModel> BuildInterpreterForModelCheck(
    absl::string_view bytes, std::string* reason = nullptr);

// Verifies `bytes` and builds their graph with the builtin operators alone.
// INVALID_ARGUMENT "Couldn't parse input model." or "Couldn't create TFLite
// interpreter for input model.".
absl::StatusOr<LoadedModel> BuildInterpreterForCompile(absl::string_view bytes);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_MODEL_INTERPRETER_H_
