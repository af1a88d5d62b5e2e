#ifndef KORVEX_MODEL_LAYERS_REDUCTION_LAYER_H_
#define KORVEX_MODEL_LAYERS_REDUCTION_LAYER_H_

#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// REDUCTION: reduces its one input over some of y, x and z (or batch) with
// max, sum, mean, min, logical and, logical or.
class ReductionLayer : public Layer {
 public:
  ReductionLayer(const model::LayerProto& layer,
                 std::shared_ptr<ParameterStore> store);

  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;
  LayerEvaluator MakeEvaluator() const override;
  void Prepare() override;

  int32_t op() const { return parameters_.op(); }
  bool reduces_y() const { return reduces_y_; }
  bool reduces_x() const { return reduces_x_; }
  bool reduces_z() const { return reduces_z_; }

 private:
  model::ReductionLayerParameters parameters_;
  bool reduces_y_ = false;
  bool reduces_x_ = false;
  bool reduces_z_ = false;
};

// RANKING: two inputs and an operation code, carried for later stages.
class RankingLayer : public Layer {
 public:
  RankingLayer(const model::LayerProto& layer,
               std::shared_ptr<ParameterStore> store);

  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_REDUCTION_LAYER_H_
