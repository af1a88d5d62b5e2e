#ifndef KORVEX_TFLITE_TENSOR_H_
#define KORVEX_TFLITE_TENSOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "tflite/schema_fwd.h"

namespace korvex::tflite {

struct Delegate;

// Where a tensor's bytes live. Constants point into the model's bytes.
enum class AllocationType {
  kMemNone,
  kMmapRo,             // read-only constant data inside the model bytes
  kArenaRw,            // activations, computed at run time
  kArenaRwPersistent,  // variables, kept between runs
};

enum class QuantizationType { kNone, kAffine };

// The first scale and zero point of an affine-quantized tensor.
struct QuantizationParams {
  float scale = 0.0f;
  int64_t zero_point = 0;
};

// Affine quantization, per tensor (one entry) or per axis (one entry per
// index of `quantized_dimension`).
struct AffineQuantization {
  std::vector<float> scale;
  std::vector<int64_t> zero_point;
  int32_t quantized_dimension = 0;
};

// One tensor of a subgraph, as the graph sees it.
struct Tensor {
  schema::TensorType type{};  // FLOAT32, the schema's first type
  std::vector<int32_t> dims;
  std::vector<int32_t> dims_signature;
  // Empty when the model gives the tensor no name.
  std::string name;
  // Constant data (allocation kMmapRo), or the bytes a subgraph input holds
  // until it is fed (kArenaRw): a view of the caller's model bytes.
  absl::Span<const uint8_t> data;
  // Size in bytes: the data size for constants, otherwise the element count
  // times the element size (0 for types without a fixed size).
  size_t bytes = 0;
  AllocationType allocation_type = AllocationType::kArenaRw;
  bool is_variable = false;
  QuantizationType quantization_type = QuantizationType::kNone;
  QuantizationParams params;
  AffineQuantization quantization;
  // The table the tensor was read from: the writer copies from it what the
  // graph does not interpret (sparsity, min/max, shape signature details).
  const schema::Tensor* source = nullptr;
  // The delegate whose node produces this tensor, if any.
  Delegate* delegate = nullptr;

  bool is_constant() const {
    return allocation_type == AllocationType::kMmapRo;
  }
  int rank() const { return static_cast<int>(dims.size()); }
};

// Bytes of one element of `type`; 0 for types without a fixed size
// (STRING, RESOURCE, VARIANT, INT4).
size_t TensorTypeSize(schema::TensorType type);

// Element count of `dims` times the element size, or an error when a
// dimension is negative or the product overflows.
absl::StatusOr<size_t> BytesRequired(schema::TensorType type,
                                     absl::Span<const int32_t> dims);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_TENSOR_H_
