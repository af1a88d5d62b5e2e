#ifndef KORVEX_MODEL_LAYERS_INPUT_LAYERS_H_
#define KORVEX_MODEL_LAYERS_INPUT_LAYERS_H_

// Layers that bring data in (INPUT, INPUT_SHARD, INTER_DIE_INPUT) or send
// it to another die (INTER_DIE_OUTPUT).

#include <cstdint>
#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// INPUT: reads a model input.
class InputLayer : public Layer {
 public:
  InputLayer(const model::LayerProto& layer,
             std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override {}
  const model::Region& SourceShape() const override { return source_; }
  std::string ParametersToString() const override;
  // The output region with its extra z elements trimmed to the source's
  // element count.
  const model::Region& TrimmedOutputRegion() const { return trimmed_; }

 private:
  model::Region source_;
  model::Region trimmed_;
};

// INPUT_SHARD: reads one rectangular piece of a model input.
class InputShardLayer : public Layer {
 public:
  InputShardLayer(const model::LayerProto& layer,
                  std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override {}
  const model::Region& SourceShape() const override { return shard_; }
  const std::string& InputTensorName() const override;
  int32_t InputHeight() const override;
  int32_t InputWidth() const override;
  model::DenseRegion OutputTensorShape() const override;
  std::string ParametersToString() const override;
  // Where the shard's first row starts inside the whole input, in bytes.
  int64_t ShardByteOffset() const;

 private:
  const model::InputShardLayerParameters& parameters() const {
    return layer_proto().input_shard();
  }

  model::Region shard_;
};

// INTER_DIE_INPUT: receives a tensor another die sends.
class InterDieInputLayer : public Layer {
 public:
  InterDieInputLayer(const model::LayerProto& layer,
                     std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override {}
  const model::Region& SourceShape() const override { return received_; }
  std::string ParametersToString() const override { return ShapesToString(); }
  int32_t virtual_traffic_id() const { return virtual_traffic_id_; }

 private:
  void UpdateReceivedRegion();

  int32_t virtual_traffic_id_ = 0;
  model::Region received_;
};

// INTER_DIE_OUTPUT: sends its one input to another die.
class InterDieOutputLayer : public Layer {
 public:
  InterDieOutputLayer(const model::LayerProto& layer,
                      std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ShapesToString(); }
  int32_t virtual_traffic_id() const { return virtual_traffic_id_; }

 private:
  int32_t virtual_traffic_id_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_INPUT_LAYERS_H_
