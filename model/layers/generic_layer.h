#ifndef KORVEX_MODEL_LAYERS_GENERIC_LAYER_H_
#define KORVEX_MODEL_LAYERS_GENERIC_LAYER_H_

// The plain concrete layers: ArgumentCopyLayer, whose every operation is
// the generic one, and GenericLayer, which the factory uses for a kind
// whose own class has not been installed. GenericLayer behaves like the
// plain layer, and a data source or block entrance answers its shape
// queries from its message (a source region; a single element for each
// block argument) so that graphs of any kind can be linked and walked.

#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

class ArgumentCopyLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ShapesToString(); }
};

class GenericLayer : public Layer {
 public:
  GenericLayer(const model::LayerProto& layer,
               std::shared_ptr<ParameterStore> store);

  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ShapesToString(); }
  const model::Region& SourceShape() const override;
  const model::Region& ArgumentShape(const std::string& name) const override;

 private:
  model::Region source_region_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_GENERIC_LAYER_H_
