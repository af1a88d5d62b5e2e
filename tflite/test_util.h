#ifndef KORVEX_TFLITE_TEST_UTIL_H_
#define KORVEX_TFLITE_TEST_UTIL_H_

#include <memory>
#include <string>
#include <utility>

#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/op_resolver.h"

namespace korvex::tflite::testing {

// Model bytes with the model and interpreter built over them. Fails the
// calling test (by throwing) when the bytes do not load.
struct LoadedModel {
  std::string bytes;
  std::unique_ptr<FlatBufferModel> model;
  BuiltinOpResolver resolver;
  std::unique_ptr<Interpreter> interpreter;
};

inline std::unique_ptr<LoadedModel> Load(std::string bytes) {
  auto loaded = std::make_unique<LoadedModel>();
  loaded->bytes = std::move(bytes);
  loaded->model =
      FlatBufferModel::VerifyAndBuildFromBuffer(loaded->bytes).value();
  loaded->interpreter =
      InterpreterBuilder(*loaded->model, loaded->resolver).Build().value();
  return loaded;
}

}  // namespace korvex::tflite::testing

#endif  // KORVEX_TFLITE_TEST_UTIL_H_
