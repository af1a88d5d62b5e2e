#ifndef KORVEX_MODEL_LAYERS_DATA_SELECTION_LAYERS_H_
#define KORVEX_MODEL_LAYERS_DATA_SELECTION_LAYERS_H_

// Layer kinds that only select, cut or rearrange data: SELECT, SLICE,
// SPACE_TO_BATCH, SPACE_TO_DEPTH, TOP_K, TRANSPOSE, ZERO_PADDING and SPILL.
// Their output shape comes from shape inference and their quantization from
// the data-moving recipe of the base class; each class checks its message,
// keeps what later stages read and prints its parameters.

#include <cstdint>
#include <memory>
#include <string>

#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {

// Picks elements of inputs 1 and 2 by the condition input 0.
class SelectLayer : public Layer {
 public:
  SelectLayer(const model::LayerProto& layer,
              std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
};

// Keeps `in_size` indices from `in_start` of one dimension.
class SliceLayer : public Layer {
 public:
  SliceLayer(const model::LayerProto& layer,
             std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;

  // The first index kept along each dimension: `in_start` along the sliced
  // one, 0 along the others.
  int32_t y_start() const { return y_start_; }
  int32_t x_start() const { return x_start_; }
  int32_t z_start() const { return z_start_; }

 private:
  int32_t y_start_ = 0;
  int32_t x_start_ = 0;
  int32_t z_start_ = 0;
};

// Moves spatial blocks into the batch dimension.
class SpaceToBatchLayer : public Layer {
 public:
  SpaceToBatchLayer(const model::LayerProto& layer,
                    std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override { return ShapesToString(); }
};

// Moves spatial blocks into the channel dimension.
class SpaceToDepthLayer : public Layer {
 public:
  SpaceToDepthLayer(const model::LayerProto& layer,
                    std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;

  int32_t block_size() const { return block_size_; }

 private:
  int32_t block_size_ = 0;
};

// Keeps the k largest values along z. It accepts a message of any kind
// (then k is 0) and any number of inputs.
class TopKLayer : public Layer {
 public:
  TopKLayer(const model::LayerProto& layer,
            std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;

  const model::TopKLayerParameters& parameters() const { return parameters_; }

 private:
  model::TopKLayerParameters parameters_;
};

// Permutes the four dimensions.
class TransposeLayer : public Layer {
 public:
  TransposeLayer(const model::LayerProto& layer,
                 std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;

  const model::TransposeLayerParameters& parameters() const {
    return parameters_;
  }

 private:
  model::TransposeLayerParameters parameters_;
};

// Adds zeros before and after one dimension.
class ZeroPaddingLayer : public Layer {
 public:
  ZeroPaddingLayer(const model::LayerProto& layer,
                   std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;

  const model::ZeroPaddingLayerParameters& parameters() const {
    return parameters_;
  }

 private:
  model::ZeroPaddingLayerParameters parameters_;
};

// Moves a tensor out of on-chip memory and back; inserted by memory fitting.
class SpillLayer : public Layer {
 public:
  SpillLayer(const model::LayerProto& layer,
             std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_DATA_SELECTION_LAYERS_H_
