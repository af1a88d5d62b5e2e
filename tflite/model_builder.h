#ifndef KORVEX_TFLITE_MODEL_BUILDER_H_
#define KORVEX_TFLITE_MODEL_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {

// Affine quantization of a tensor being built.
struct Quantization {
  std::vector<float> scale;
  std::vector<int64_t> zero_point;
  int32_t quantized_dimension = 0;

  static Quantization None() { return {}; }
  static Quantization PerTensor(float scale, int64_t zero_point) {
    return {{scale}, {zero_point}, 0};
  }
  static Quantization PerAxis(std::vector<float> scales,
                              std::vector<int64_t> zero_points,
                              int32_t dimension) {
    return {std::move(scales), std::move(zero_points), dimension};
  }
};

// Builds small models in code, for tests and tools: one subgraph, buffer 0
// empty as the format expects, operator codes shared by operator and
// version. model() gives the raw tables for anything the helpers lack
// (tests use it to make broken models).
class ModelBuilder {
 public:
  ModelBuilder();

  int AddTensor(schema::TensorType type, std::vector<int32_t> shape,
                std::string name, Quantization quantization = {});
  // A tensor that is also a subgraph input.
  int AddInput(schema::TensorType type, std::vector<int32_t> shape,
               std::string name, Quantization quantization = {});
  int AddConstant(schema::TensorType type, std::vector<int32_t> shape,
                  absl::Span<const uint8_t> data, std::string name,
                  Quantization quantization = {});
  int AddInt32Constant(std::vector<int32_t> shape,
                       absl::Span<const int32_t> values, std::string name,
                       Quantization quantization = {});
  void AddOutput(int tensor);

  // Returns the operator's index.
  int AddOperator(schema::BuiltinOperator op, std::vector<int32_t> inputs,
                  std::vector<int32_t> outputs,
                  schema::BuiltinOptionsUnion options = {},
                  int32_t version = 1);
  int AddCustomOperator(const std::string& name, std::vector<int32_t> inputs,
                        std::vector<int32_t> outputs,
                        std::vector<uint8_t> custom_options,
                        int32_t version = 1);

  // Common operators. `bias` may be kOptionalTensor (-1).
  int AddConv2D(int input, int filter, int bias, int output, int stride,
                schema::Padding padding,
                schema::ActivationFunctionType activation =
                    schema::ActivationFunctionType::NONE);
  int AddDepthwiseConv2D(int input, int filter, int bias, int output,
                         int stride, int depth_multiplier,
                         schema::Padding padding,
                         schema::ActivationFunctionType activation =
                             schema::ActivationFunctionType::NONE);
  int AddFullyConnected(int input, int weights, int bias, int output,
                        schema::ActivationFunctionType activation =
                            schema::ActivationFunctionType::NONE);
  int AddPool2D(schema::BuiltinOperator op, int input, int output,
                int filter_size, int stride, schema::Padding padding);
  int AddAdd(int lhs, int rhs, int output,
             schema::ActivationFunctionType activation =
                 schema::ActivationFunctionType::NONE);
  int AddReshape(int input, int output, std::vector<int32_t> new_shape);
  int AddSoftmax(int input, int output, float beta = 1.0f);

  schema::ModelT& model() { return model_; }
  schema::SubGraphT& subgraph() { return *model_.subgraphs.front(); }

  // The finished model bytes, identifier "TFL3".
  std::string Build() const;

 private:
  uint32_t OperatorCodeIndex(schema::BuiltinOperator op,
                             const std::string& custom_name, int32_t version);

  schema::ModelT model_;
};

// Packs `model` into finished bytes with the "TFL3" identifier.
std::string PackModel(const schema::ModelT& model);

// As PackModel, with the bytes of buffer i read from `data[i]` where that
// is not empty, in place of the buffer's own: a writer packs a graph's
// constants where they lie instead of copying them into the tables first.
// The same model gives the same bytes either way. The bytes stay in the
// builder's memory, which a reader can take as it is.
flatbuffers::DetachedBuffer PackModelWithBufferData(
    const schema::ModelT& model,
    absl::Span<const absl::Span<const uint8_t>> data);

// The bytes of a finished buffer.
inline absl::string_view BytesOf(const flatbuffers::DetachedBuffer& buffer) {
  return absl::string_view(reinterpret_cast<const char*>(buffer.data()),
                           buffer.size());
}

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_MODEL_BUILDER_H_
