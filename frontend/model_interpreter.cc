/*
 * Turns the bytes of a TFLite model into a verified model, a resolver and an interpreter held
 * together. Both public functions go through LoadWithResolver and differ in whether the custom
 * operator is registered, in the message for a failed graph build and in whether the loader's
 * reason is handed back.
 */
#include "frontend/model_interpreter.h"

#include "absl/status/status.h"
#include "tflite/interpreter_builder.h"
#include "tflite/node.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

absl::StatusOr<LoadedModel> LoadWithResolver(absl::string_view bytes,
                                             bool with_korvex_op,
                                             absl::string_view build_failure,
                                             std::string* reason) {
  LoadedModel loaded;
  absl::StatusOr<std::unique_ptr<tflite::FlatBufferModel>> model =
      tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes);
  if (!model.ok()) {
    // The reason is written only on failure; after a success the caller's string is untouched.
    if (reason != nullptr) *reason = std::string(model.status().message());
    return absl::InvalidArgumentError("Couldn't parse input model.");
  }
  loaded.model = *std::move(model);
  loaded.resolver = std::make_unique<tflite::BuiltinOpResolver>();
  if (with_korvex_op) {
    // Only the identity of the operator is filled in here, with no kernel functions, which lets a
    // node of that name and version 1 be resolved.
    tflite::Registration compiled_op;
    compiled_op.builtin_code =
        static_cast<int32_t>(tflite::schema::BuiltinOperator::CUSTOM);
    compiled_op.custom_name = kKorvexCustomOpName;
    compiled_op.version = 1;
    loaded.resolver->AddCustom(kKorvexCustomOpName, compiled_op, 1);
  }
  // The builder gets the objects that loaded already owns. Returning loaded moves the pointers and
  // not the objects, so their addresses stay the same.
  absl::StatusOr<std::unique_ptr<tflite::Interpreter>> interpreter =
      tflite::InterpreterBuilder(*loaded.model, *loaded.resolver).Build();
  if (!interpreter.ok()) {
    if (reason != nullptr) {
      *reason = std::string(interpreter.status().message());
    }
    return absl::InvalidArgumentError(build_failure);
  }
  loaded.interpreter = *std::move(interpreter);
  return loaded;
}

}  // namespace

absl::StatusOr<LoadedModel> BuildInterpreterForModelCheck(
    absl::string_view bytes, std::string* reason) {
  return LoadWithResolver(bytes, /*with_korvex_op=*/true,
                          "Couldn't build Interpreter on for input model.",
                          reason);
}

absl::StatusOr<LoadedModel> BuildInterpreterForCompile(
    absl::string_view bytes) {
  return LoadWithResolver(bytes, /*with_korvex_op=*/false,
                          "Couldn't create TFLite interpreter for input model.",
                          nullptr);
}

}  // namespace korvex::frontend
