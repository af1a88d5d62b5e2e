#ifndef KORVEX_MODEL_LAYERS_VECTOR_LAYER_H_
#define KORVEX_MODEL_LAYERS_VECTOR_LAYER_H_

// One element-wise operation on two inputs whose sizes agree in each
// dimension or are 1 there, followed by the layer's element-wise function.
// For ADD and SUBTRACT on integer data the layer brings both inputs to one
// scale with the constants of vector_rescale.h.

#include <memory>
#include <string>

#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/layers/layer_evaluator.h"
#include "model/layers/vector_rescale.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {

using VectorOperation = model::VectorLayerParameters::VectorOperation;

// EQUAL to LESS_EQUAL: results that take no function.
bool IsComparisonVectorOperation(int operation);

class VectorLayer : public Layer {
 public:
  VectorLayer(const model::LayerProto& layer,
              std::shared_ptr<ParameterStore> store);

  // Shape inference, then both inputs must carry one data type.
  void UpdateOutputShape() override;
  // One multiply-accumulate per output element.
  void OnOutputShapeUpdated() override;
  // "op <operation>, output_type: <data type>, " and the shapes text.
  std::string ParametersToString() const override;
  LayerEvaluator MakeEvaluator() const override;
  // Input and output quantization, then the constants of ADD and SUBTRACT.
  void Prepare() override;

  const model::VectorLayerParameters& parameters() const { return parameters_; }
  int operation() const { return parameters_.op(); }
  // Set by Prepare for ADD and SUBTRACT on 8- and 16-bit data; zero
  // otherwise.
  const VectorRescaleConstants& rescale() const { return rescale_; }

  // Whether the two input regions differ (padding included).
  bool InputShapesDiffer() const;

 private:
  void ComputeAddRescale();
  void ComputeSubtractRescale();
  // Fills the constants from the first two input records.
  void FillRescaleConstants(bool subtract, ZeroPointWidth width);

  model::VectorLayerParameters parameters_;
  VectorRescaleConstants rescale_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_VECTOR_LAYER_H_
