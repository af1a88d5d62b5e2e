#ifndef KORVEX_MODEL_LAYERS_INDEX_AND_PADDING_LAYERS_H_
#define KORVEX_MODEL_LAYERS_INDEX_AND_PADDING_LAYERS_H_

// Data-placement kinds: INDEX_UNPOOL, INDEXED_SLICE, INTERLEAVE and
// INTERNAL_PADDING.

#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// INDEX_UNPOOL: scatters the values of input 0 to the positions of input 1.
class IndexUnpoolLayer : public Layer {
 public:
  IndexUnpoolLayer(const model::LayerProto& layer,
                   std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;
  void Prepare() override;

 private:
  model::IndexUnpoolLayerParameters parameters_;
};

// INDEXED_SLICE: a slice of its one input.
class IndexedSliceLayer : public Layer {
 public:
  IndexedSliceLayer(const model::LayerProto& layer,
                    std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;
};

// INTERLEAVE: interleaves one or more inputs.
class InterleaveLayer : public Layer {
 public:
  InterleaveLayer(const model::LayerProto& layer,
                  std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override { return ShapesToString(); }
};

// INTERNAL_PADDING: maps an input region to an output region with padding
// inside it.
class InternalPaddingLayer : public Layer {
 public:
  InternalPaddingLayer(const model::LayerProto& layer,
                       std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
};

// "[zp=<zp>scale=<scale>fxp_pts=<n>] vs. [...]".
std::string QuantizationToString(const QuantizationParams& a,
                                 const QuantizationParams& b);
// "<float> vs. <double>".
std::string FormatWithTwoNumbers(float a, double b);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_INDEX_AND_PADDING_LAYERS_H_
