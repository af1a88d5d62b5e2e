#ifndef KORVEX_TOOLS_MODEL_SWEEP_MODEL_DRAFT_H_
#define KORVEX_TOOLS_MODEL_SWEEP_MODEL_DRAFT_H_

// The model a random generator is drawing: its builder and random draws,
// the quantized values it has made so far, a line per operator and the
// forms it has reached. The step functions (random_steps.h) add operators
// through it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "tflite/model_builder.h"
#include "tools/model_sweep/random_model.h"
#include "tools/model_sweep/seeded_random.h"
#include "tools/model_sweep/shape_text.h"

namespace korvex::model_sweep {

using tflite::schema::ActivationFunctionType;
using tflite::schema::BuiltinOperator;
using tflite::schema::BuiltinOptionsUnion;
using tflite::schema::Padding;
using tflite::schema::TensorType;

// Activation tensors stay this small, and weights below kMaxWeights
// elements, so that a sweep's compiles stay quick.
inline constexpr int64_t kMaxElements = 1 << 17;
inline constexpr int64_t kMaxWeights = 200000;

// A tensor of the model being drawn: per-tensor quantized int8 unless it
// is the BOOL result of a comparison.
struct Value {
  int tensor = -1;
  std::vector<int32_t> shape;
  float scale = 1.0f;
  int64_t zero_point = 0;
  TensorType type = TensorType::INT8;
  bool constant = false;

  int rank() const { return static_cast<int>(shape.size()); }
  bool SameQuantization(const Value& other) const {
    return scale == other.scale && zero_point == other.zero_point;
  }
};

// The shape two shapes broadcast to from their innermost extents, or
// nothing when an extent pair is neither equal nor holds a 1.
std::optional<std::vector<int32_t>> Broadcast(const std::vector<int32_t>& a,
                                              const std::vector<int32_t>& b);
// The output extent of a window of `window` elements dilated by `dilation`
// and moved by `stride`, TensorFlow Lite's way; 0 when VALID padding finds
// no position.
int WindowExtent(int input, int window, int stride, int dilation,
                 Padding padding);

class ModelDraft {
 public:
  ModelDraft(uint64_t seed, bool more_operators)
      : random_(seed), more_operators_(more_operators) {}

  Random& random() { return random_; }
  // The wider operator set is drawn; some steps draw wider forms then.
  bool more_operators() const { return more_operators_; }
  tflite::ModelBuilder& builder() { return builder_; }

  // An activation scale spread over orders of magnitude, now and then far
  // below or above the usual (recorded as graph forms).
  float Scale();
  // A zero point, the ends of the int8 range and zero drawn often.
  int64_t ZeroPoint();
  // NONE, RELU, RELU6 or RELU_N1_TO_1: what the int8 kernels fuse.
  ActivationFunctionType FusedActivation();

  // A new int8 activation tensor.
  Value NewValue(std::vector<int32_t> shape, float scale, int64_t zero_point);
  // One of drawn quantization, or of that of `like`.
  Value Fresh(std::vector<int32_t> shape);
  Value Like(const Value& like, std::vector<int32_t> shape);
  // An output as a converter quantizes it after `activation`: its range
  // holds zero and what the activation lets through, so RELU outputs start
  // at the lowest code and bounded activations span little more than their
  // bounds. Its scale is at least `min_scale`.
  Value ActivationOutput(std::vector<int32_t> shape,
                         ActivationFunctionType activation,
                         float min_scale = 0.0f);
  // A model input, recorded with the graph forms.
  Value Input(TensorType type, std::vector<int32_t> shape, float scale,
              int64_t zero_point);
  // Constant int8 tensors: random bytes, or one byte throughout.
  Value Constant(std::vector<int32_t> shape, float scale, int64_t zero_point);
  Value FilledConstant(std::vector<int32_t> shape, float scale,
                       int64_t zero_point, int8_t value);
  int Int32Constant(std::vector<int32_t> shape,
                    const std::vector<int32_t>& values);
  // INT64 when `wide` (the form the operator's name gets then), else INT32.
  int IndexConstant(std::vector<int32_t> shape,
                    const std::vector<int32_t>& values, bool wide);

  // Int8 weights of `shape` with zero zero points, per channel along
  // `dimension` or per tensor, and, `with_bias`, their int32 bias of one
  // value per channel at `input_scale` times the filter scale (else -1).
  struct Weights {
    int filter = -1;
    int bias = -1;
  };
  Weights AddWeights(const std::vector<int32_t>& shape, int dimension,
                     float input_scale, bool per_channel, bool with_bias);

  // Adds the operator and its line: "<name> v<version> -> <first output's
  // name, shape and quantization> <attributes>" (the compiler names its
  // layers after their outputs). Reaches the operator's name.
  void Emit(BuiltinOperator op, std::vector<int32_t> inputs,
            std::vector<int32_t> outputs, BuiltinOptionsUnion options,
            int version, const std::string& attributes = "");
  void Note(const std::string& line) { description_ += line + "\n"; }
  // Records "<op>: <form>"; `op` may also be "graph".
  void Reach(absl::string_view op, absl::string_view form);
  void Reach(BuiltinOperator op, absl::string_view form);

  // The values made so far that later steps may read (not constants), in
  // the order they were made.
  const std::vector<Value>& values() const { return values_; }
  void Keep(const Value& value) { values_.push_back(value); }
  // A kept int8 value other than `not_this` that `accept` takes, or nothing.
  template <typename Accept>
  std::optional<Value> PickValue(const Value& not_this, Accept accept) {
    std::vector<const Value*> fitting;
    for (const Value& v : values_) {
      if (v.tensor != not_this.tensor && v.type == TensorType::INT8 &&
          accept(v)) {
        fitting.push_back(&v);
      }
    }
    if (fitting.empty()) return std::nullopt;
    return *fitting[random_.Index(fitting.size())];
  }

  // Makes `outputs` the model's outputs and builds the model.
  RandomModel Finish(const std::vector<int>& outputs);

 private:
  std::string Name(absl::string_view stem);
  // A constant int8 tensor of `bytes`.
  Value Int8Constant(std::vector<int32_t> shape, float scale,
                     int64_t zero_point, const std::vector<uint8_t>& bytes);

  Random random_;
  const bool more_operators_;
  tflite::ModelBuilder builder_;
  std::vector<Value> values_;
  std::string description_;
  std::set<std::string> forms_;
  int names_ = 0;
};

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_MODEL_DRAFT_H_
