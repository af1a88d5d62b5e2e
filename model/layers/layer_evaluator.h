#ifndef KORVEX_MODEL_LAYERS_LAYER_EVALUATOR_H_
#define KORVEX_MODEL_LAYERS_LAYER_EVALUATOR_H_

// The output stage a layer holds: the constants with which the value
// accumulated for one output element becomes an element of the layer's
// output data type. It is a description that code generation reads; nothing
// here evaluates a layer on data.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "model/numeric/float_bits.h"
#include "model/splines/piecewise_polynomial.h"

namespace korvex {

// Where the biases of an output stage come from: a reader that fetches the
// layer's 32-bit value list from the parameter store when called (so the
// values stored by then are the ones used), or a list held in the record.
class BiasSource {
 public:
  using Reader = std::function<std::vector<int32_t>()>;

  // An empty held list.
  BiasSource() = default;
  static BiasSource FromReader(Reader reader);
  static BiasSource FromList(std::vector<int64_t> values);

  bool is_reader() const { return static_cast<bool>(reader_); }
  // The held list; empty for a reader.
  const std::vector<int64_t>& list() const { return list_; }
  // The biases: the reader's result, or the held list.
  std::vector<int64_t> Values() const;

 private:
  Reader reader_;
  std::vector<int64_t> list_;
};

// The offset added to every output element, in the form of the output data
// type: 0 and 1 an unsigned 16-bit integer, 2 a 32-bit integer, 3 and 4
// sign/exponent/significand of a 16-bit float, 5 those of a single.
using OutputOffset =
    std::variant<uint16_t, int32_t, model::HalfParts, model::FloatParts>;

// The offset of `data_type` (0..5): the output zero point for the
// fixed-point types 0 and 1, zero (+0.0 for the float types) otherwise.
OutputOffset ZeroPointOffset(int32_t data_type, uint16_t zero_point);

// Multipliers, clamp bounds (in output units) and offset.
struct RescaleEvaluator {
  BiasSource bias;
  int32_t scale_kind = 0;
  std::vector<float> multipliers_a;
  std::vector<float> multipliers_b;
  float low = 0;
  float high = 0;
  // 2 in a normalisation's statistics pass; absent in every other stage.
  std::optional<int32_t> stage_mode;
  OutputOffset offset;
};

// Multipliers to real units, a piecewise polynomial evaluated within
// [input_low, input_high] whose coefficients produce output units, and the
// offset.
struct FunctionEvaluator {
  BiasSource bias;
  int32_t scale_kind = 0;
  std::vector<float> multipliers_a;
  std::vector<float> multipliers_b;
  float input_low = 0;
  float input_high = 0;
  // 0 a general polynomial over its domain, 1 square root, 2 reciprocal
  // square root, 3 reciprocal.
  int32_t mode = 0;
  model::PiecewisePolynomial polynomial;
  OutputOffset offset;
};

// The record with its alternative: 12 x (float source) + 6 x (with
// function) + output data type.
class LayerEvaluator {
 public:
  // Not built yet.
  LayerEvaluator() = default;
  // Only the family and the output data type, without a record: what the
  // generic output stage records until it builds its own.
  LayerEvaluator(bool float_source, int32_t data_type);
  LayerEvaluator(bool float_source, int32_t data_type, RescaleEvaluator record);
  LayerEvaluator(bool float_source, int32_t data_type,
                 FunctionEvaluator record);

  bool built() const { return built_; }
  bool has_record() const {
    return !std::holds_alternative<std::monostate>(record_);
  }
  bool float_source() const { return float_source_; }
  bool with_function() const {
    return std::holds_alternative<FunctionEvaluator>(record_);
  }
  int32_t output_data_type() const { return data_type_; }
  // The alternative index 0..23; fatal without a record.
  int32_t index() const;

  // The records; asking for the one not held is fatal.
  const RescaleEvaluator& rescale() const;
  const FunctionEvaluator& function() const;

 private:
  bool built_ = false;
  bool float_source_ = false;
  int32_t data_type_ = 0;
  std::variant<std::monostate, RescaleEvaluator, FunctionEvaluator> record_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_LAYER_EVALUATOR_H_
