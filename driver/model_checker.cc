/*
 * Turns the bytes of a TFLite model into one validity status. CheckInputModel loads the bytes into
 * an interpreter, walks its execution plan with the helpers above it to gather facts on operators,
 * output types and input shapes, and hands these with the validation table to JudgeModel, which
 * picks the status. CheckAllModels repeats that per model of a request and records the outcomes in
 * the response. EmbeddedValidationConfig supplies a table built into the program.
 */
#include "driver/model_checker.h"

#include "absl/strings/str_cat.h"
#include "frontend/model_interpreter.h"
#include "frontend/supported_ops.h"
#include "support/check.h"
#include "support/embedded_files.h"
#include "tflite/builtin_names.h"
#include "tflite/schema_generated.h"

namespace korvex::driver {
namespace {

constexpr int32_t kCustomBuiltinCode =
    static_cast<int32_t>(tflite::schema::BuiltinOperator::CUSTOM);

bool Is8Bit(tflite::schema::TensorType type) {
  return type == tflite::schema::TensorType::INT8 ||
         type == tflite::schema::TensorType::UINT8;
}

}  // namespace

// The builtin code alone is not enough, since every custom operator carries CUSTOM; the name tells
// this compiler's operator from a foreign one.
bool HasCompiledCustomOp(const tflite::Interpreter& interpreter) {
  for (int index : interpreter.execution_plan()) {
    const auto* node = interpreter.node_and_registration(index);
    if (node != nullptr && node->second.builtin_code == kCustomBuiltinCode &&
        node->second.custom_name == frontend::kKorvexCustomOpName) {
      return true;
    }
  }
  return false;
}

// Looks for a counterexample, so a model with no supported builtin operator counts as quantized.
// One supported operator whose first output is FLOAT32 or INT16 is enough for false.
bool IsQuantizedModel(const tflite::Interpreter& interpreter) {
  const tflite::Subgraph& subgraph = interpreter.primary_subgraph();
  for (int index : interpreter.execution_plan()) {
    const auto* node = interpreter.node_and_registration(index);
    if (node == nullptr ||
        !frontend::IsSupportedBuiltinOp(node->second.builtin_code) ||
        node->first.outputs.empty()) {
      continue;
    }
    const tflite::Tensor* output = subgraph.tensor(node->first.outputs[0]);
    // A comparison's result is a boolean in every quantized model: it says
    // nothing of how the model's numbers are held.
    if (output != nullptr && !Is8Bit(output->type) &&
        output->type != tflite::schema::TensorType::BOOL) {
      return false;
    }
  }
  return true;
}

// Tensor types and shapes stay out of the text, so models that differ only in image size share a
// fingerprint. After a change of format here, the texts and fingerprints stored in the table would
// no longer match.
absl::StatusOr<std::string> OpListFingerprintText(
    const tflite::Interpreter& interpreter) {
  std::string text;
  for (int index : interpreter.execution_plan()) {
    const auto* node = interpreter.node_and_registration(index);
    if (node == nullptr) continue;
    const int32_t code = node->second.builtin_code;
    absl::StrAppend(&text,
                    code == kCustomBuiltinCode
                        ? "CUSTOM"
                        : tflite::BuiltinOperatorName(code),
                    "\n  #Inputs/#Outputs: ", node->first.inputs.size(), "/",
                    node->first.outputs.size(), "\n");
  }
  return text;
}

bool ModelChecker::CheckAllModels(const CompileRequest& request,
                                  CompileResponse* response) const {
  response->clear_validation_results();
  bool all_valid = true;
  // No early exit: a bad model does not keep the later ones from getting results. An empty request
  // gives no results and true.
  for (const std::string& model : request.model_contents()) {
    std::string reason;
    const ModelValidity validity = CheckInputModel(model, &reason);
    ModelValidationResult& result = *response->add_validation_results();
    result.set_status(validity);
    result.set_message(reason);
    all_valid = all_valid && validity == kModelValid;
  }
  return all_valid;
}

ModelValidity ModelChecker::CheckInputModel(absl::string_view model_bytes,
                                            std::string* reason) const {
  absl::StatusOr<frontend::LoadedModel> loaded =
      frontend::BuildInterpreterForModelCheck(model_bytes, reason);
  if (!loaded.ok()) return kModelNotParsable;
  // Only borrowed from `loaded`, which has to stay alive until the facts are gathered.
  const tflite::Interpreter& interpreter = *loaded->interpreter;
  ModelFacts facts;
  facts.has_compiled_custom_op = HasCompiledCustomOp(interpreter);
  facts.quantized = IsQuantizedModel(interpreter);
  facts.op_list_text = OpListFingerprintText(interpreter).value_or("");
  for (int input : interpreter.inputs()) {
    const tflite::Tensor* tensor = interpreter.primary_subgraph().tensor(input);
    if (tensor != nullptr) facts.input_shapes.push_back(tensor->dims);
  }
  return JudgeModel(table_, facts);
}

ValidationConfig EmbeddedValidationConfig() {
  absl::StatusOr<const EmbeddedFile*> file =
      GetEmbeddedFile("validation_config.binarypb");
  ValidationConfig table;
  if (!file.ok() ||
      !table.ParseFromArray((*file)->data, static_cast<int>((*file)->size))) {
    Fatal("The embedded model validation table is missing or malformed.");
  }
  return table;
}

}  // namespace korvex::driver
