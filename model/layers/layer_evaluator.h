#ifndef KORVEX_MODEL_LAYERS_LAYER_EVALUATOR_H_
#define KORVEX_MODEL_LAYERS_LAYER_EVALUATOR_H_

// The output stage a layer holds: the constants with which accumulated
// values become output elements. The rescale and spline records and their
// builders come with the layer kinds; until then a layer's evaluator only
// records which family and output type it was built for.

#include <cstdint>

namespace korvex {

class LayerEvaluator {
 public:
  LayerEvaluator() = default;
  LayerEvaluator(bool float_source, int32_t output_data_type)
      : built_(true),
        float_source_(float_source),
        output_data_type_(output_data_type) {}

  bool built() const { return built_; }
  bool float_source() const { return float_source_; }
  int32_t output_data_type() const { return output_data_type_; }

 private:
  bool built_ = false;
  bool float_source_ = false;
  int32_t output_data_type_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_LAYER_EVALUATOR_H_
