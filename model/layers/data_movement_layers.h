/*
 * Declares seven Layer subclasses that are built from a layer message and a shared parameter
 * store, and that differ mainly in what they do once the output shape is known and in how they
 * print themselves. Some set the multiply count to 0 at that point; the others have an empty hook
 * and leave the count alone. GatherLayer also takes part in the shape update itself, because its
 * index input has to be checked there.
 */
#ifndef KORVEX_MODEL_LAYERS_DATA_MOVEMENT_LAYERS_H_
#define KORVEX_MODEL_LAYERS_DATA_MOVEMENT_LAYERS_H_

// Kinds that count no arithmetic: depth-to-space, distance, dynamic slice
// and update, fetch, gather and identity.

#include <cstdint>
#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

class DepthToSpaceLayer : public Layer {
 public:
  DepthToSpaceLayer(const model::LayerProto& layer,
                    std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override { return ShapesToString(); }
  uint32_t block_size() const { return block_size_; }

 private:
  // Unsigned, whereas SpaceToDepthLayer keeps its block size as a signed number. It is 0 until the
  // constructor stores a value.
  uint32_t block_size_ = 0;
};

class DistanceLayer : public Layer {
 public:
  DistanceLayer(const model::LayerProto& layer,
                std::shared_ptr<ParameterStore> store);
  // Empty, so a shape update leaves the multiply count as it was, while DepthToSpaceLayer and
  // FetchLayer write 0 again on each update.
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
};

class DynamicSliceLayer : public Layer {
 public:
  DynamicSliceLayer(const model::LayerProto& layer,
                    std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
};

class DynamicUpdateSliceLayer : public Layer {
 public:
  DynamicUpdateSliceLayer(const model::LayerProto& layer,
                          std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
};

class FetchLayer : public Layer {
 public:
  FetchLayer(const model::LayerProto& layer,
             std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override { return ShapesToString(); }
};

class GatherLayer : public Layer {
 public:
  GatherLayer(const model::LayerProto& layer,
              std::shared_ptr<ParameterStore> store);
  // Input 0 holds the indices: once linked, they must be 32-bit integers
  // (fatal otherwise).
  void UpdateOutputShape() override;
  // The index type check belongs to UpdateOutputShape, so nothing is left to do here.
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ShapesToString(); }
};

class IdentityLayer : public Layer {
 public:
  IdentityLayer(const model::LayerProto& layer,
                std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ShapesToString(); }
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_DATA_MOVEMENT_LAYERS_H_
