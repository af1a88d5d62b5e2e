#ifndef KORVEX_DRIVER_MODEL_CHECKER_H_
#define KORVEX_DRIVER_MODEL_CHECKER_H_

#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "driver/messages.h"
#include "driver/model_validity.h"
#include "tflite/interpreter.h"

namespace korvex::driver {

// Some node of the execution plan is a "korvex-custom-op".
bool HasCompiledCustomOp(const tflite::Interpreter& interpreter);

// No node of a supported builtin operator writes anything but int8 or
// uint8 as its first output.
bool IsQuantizedModel(const tflite::Interpreter& interpreter);

// Per node of the execution plan: the operator's name ("CUSTOM" for every
// custom operator), a newline, "  #Inputs/#Outputs: <in>/<out>" and a
// newline. Absent optional inputs count.
absl::StatusOr<std::string> OpListFingerprintText(
    const tflite::Interpreter& interpreter);

// Judges input models against a table of known architectures.
class ModelChecker {
 public:
  explicit ModelChecker(ValidationConfig table) : table_(std::move(table)) {}

  // Replaces the response's validation results with one per model of the
  // request, in order; a model that could not be parsed carries the
  // loader's reason as its message. True when every model is valid.
  bool CheckAllModels(const CompileRequest& request,
                      CompileResponse* response) const;

  // `reason`, when given, receives the loader's reason for a model that
  // could not be parsed.
  ModelValidity CheckInputModel(absl::string_view model_bytes,
                                std::string* reason = nullptr) const;

 private:
  ValidationConfig table_;
};

// The table embedded as "validation_config.binarypb", parsed. A table that
// is missing or does not parse is a broken build: the process ends with
// status 1.
ValidationConfig EmbeddedValidationConfig();

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_MODEL_CHECKER_H_
