#ifndef KORVEX_MODEL_LAYERS_CONCATENATION_AND_CONSTANT_LAYERS_H_
#define KORVEX_MODEL_LAYERS_CONCATENATION_AND_CONSTANT_LAYERS_H_

// Five small kinds: BATCH_TO_SPACE, BROADCAST, CLASSIFIER, CONCATENATION
// and CONSTANT.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/layers/layer.h"

namespace korvex {

// BATCH_TO_SPACE: moves batch entries into spatial blocks of at least two
// positions.
class BatchToSpaceLayer : public Layer {
 public:
  BatchToSpaceLayer(const model::LayerProto& layer,
                    std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override { return ShapesToString(); }
};

// BROADCAST: repeats its input along listed dimensions (codes 2 y, 3 x,
// 4 z), which must have size 1 in the input.
class BroadcastLayer : public Layer {
 public:
  BroadcastLayer(const model::LayerProto& layer,
                 std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ShapesToString(); }
};

// Whether `layer` is a BROADCAST whose dimension list holds `code`.
bool BroadcastEntry(const Layer& layer, int32_t code);

// CLASSIFIER: a classification operation with a beta factor. Its code
// generator reads the input records it prepares.
class ClassifierLayer : public Layer {
 public:
  ClassifierLayer(const model::LayerProto& layer,
                  std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;
  void Prepare() override;

  const std::vector<QuantizationParams>& classifier_inputs() const {
    return classifier_inputs_;
  }
  // The layer whose scales the input carries: through a same-size RESHAPE,
  // then an IDENTITY or INTERNAL_PADDING. A max POOLING there is fatal.
  const Layer& DataSource() const;

 private:
  model::ClassifierLayerParameters parameters_;
  std::vector<QuantizationParams> classifier_inputs_;
};

// CONCATENATION: joins its inputs along one dimension.
class ConcatenationLayer : public Layer {
 public:
  ConcatenationLayer(const model::LayerProto& layer,
                     std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;

  // Where each input starts along the joined dimension; empty for batch.
  const std::vector<int32_t>& offsets() const { return offsets_; }

 private:
  std::vector<int32_t> offsets_;
};

// CONSTANT: a source tensor of its own extents.
class ConstantLayer : public Layer {
 public:
  ConstantLayer(const model::LayerProto& layer,
                std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override {}
  const model::Region& SourceShape() const override { return source_; }
  std::string ParametersToString() const override;

 private:
  void UpdateSourceRegion();

  model::Region source_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_CONCATENATION_AND_CONSTANT_LAYERS_H_
