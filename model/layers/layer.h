#ifndef KORVEX_MODEL_LAYERS_LAYER_H_
#define KORVEX_MODEL_LAYERS_LAYER_H_

// The abstract base of every in-memory layer. It holds what all kinds
// share: the layer's own copy of its message, its producers and consumers,
// the shared parameter store with the layer's two keys into it, its output
// region, its quantization records, its loop links, its operation counts
// and its output stage. One class per kind derives from it; the layer graph
// creates, links, shapes and evaluates them.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "model/graph/parameter_store.h"
#include "model/layers/layer_evaluator.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/scaling_factors.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/window_padding.h"

namespace korvex {

using model::QuantizationParams;

class Layer;

// One loop edge of the model as both layers it names keep it.
struct LoopLink {
  Layer* first = nullptr;   // Named by the edge's field 1; may be null.
  Layer* second = nullptr;  // Named by the edge's field 2; may be null.
  int32_t direction = 0;    // 1 forward, 2 backward.
  int32_t iterations = 0;
};

// While one lives, the layers this thread constructs refer to the message
// they are made from instead of copying it: for the layer graph, which owns
// its layers' messages, never changes them and outlives its layers.
class BorrowedLayerProtos {
 public:
  BorrowedLayerProtos();
  BorrowedLayerProtos(const BorrowedLayerProtos&) = delete;
  BorrowedLayerProtos& operator=(const BorrowedLayerProtos&) = delete;
  ~BorrowedLayerProtos();

  static bool active();
};

class Layer {
 public:
  Layer(const model::LayerProto& layer, std::shared_ptr<ParameterStore> store);
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  virtual ~Layer() = default;

  // ---- Virtual operations, in the order every kind lays them out.

  // output region := shape inference over the inputs, then the counts.
  virtual void UpdateOutputShape();
  // Whether the output stage applies a function rather than a rescale.
  virtual bool HasSplineActivation() const;
  // Sets the operation counts after a shape change.
  virtual void OnOutputShapeUpdated() = 0;
  // {min, max} of the output values.
  virtual std::pair<float, float> OutputRange() const;
  // The host tensor the layer reads: its own name unless it is a shard.
  virtual const std::string& InputTensorName() const;
  virtual int32_t InputHeight() const;
  virtual int32_t InputWidth() const;
  virtual model::DenseRegion OutputTensorShape() const;
  virtual int32_t OutputTensorHeight() const;
  virtual int32_t OutputTensorWidth() const;
  virtual const std::string& OutputTensorName() const;
  // The region of the data the layer consumes.
  virtual const model::Region& SourceShape() const;
  // Element count of the stored parameter array, 0 when none is stored.
  virtual int32_t ParameterStoreEntryValue() const;
  virtual std::string ParametersToString() const = 0;
  virtual void ComputeInputQuantization();
  virtual LayerEvaluator MakeEvaluator() const;
  virtual void Prepare() {}
  virtual const model::Region& ArgumentShape(const std::string& name) const;

  // ---- Identity and wiring.

  LayerType kind() const { return KindOf(*layer_proto_); }
  const std::string& name() const { return layer_proto_->name(); }
  const model::LayerProto& layer_proto() const { return *layer_proto_; }
  // A borrowed message is copied first: the layer's changes stay its own.
  model::LayerProto& mutable_layer_proto();

  const std::vector<Layer*>& inputs() const { return inputs_; }
  const std::vector<Layer*>& outputs() const { return outputs_; }
  void AddInput(Layer* input) { inputs_.push_back(input); }
  void AddOutput(Layer* output) { outputs_.push_back(output); }
  const std::vector<LoopLink>& loop_links() const { return loop_links_; }
  void AddLoopLink(const LoopLink& link) { loop_links_.push_back(link); }

  // ---- Parameters.

  const std::shared_ptr<ParameterStore>& parameter_store() const {
    return parameter_store_;
  }
  Layer* parameter_owner() const { return parameter_owner_; }
  void set_parameter_owner(Layer* owner) { parameter_owner_ = owner; }
  const std::string& parameter_key() const { return parameter_key_; }
  void set_parameter_key(std::string key) { parameter_key_ = std::move(key); }
  const std::string& int_values_key() const { return int_values_key_; }
  // The value-list key becomes `key`; an empty list is stored under it when
  // it holds none. An empty key or a missing store is fatal.
  void SetParameterKey(const std::string& key);
  // Whether the store holds an array or a bitmap under the array key.
  bool HasParameterArrays() const;

  // ---- Shapes.

  const model::Region& output_region() const { return output_region_; }
  void set_output_region(const model::Region& region) {
    output_region_ = region;
  }
  // Input i as this layer sees it: sources answer with their own region, a
  // block entrance with the region of the argument this input names.
  const model::Region& InputShape(int i) const;
  std::vector<model::Region> InputShapes() const;

  // The window padding of a windowed layer, all zero until UpdatePadding.
  const model::WindowPadding& padding() const { return padding_; }
  // Computes the padding from the source shape; a failure is returned and
  // the padding keeps its value. Fragmented y or x ranges are fatal.
  absl::Status UpdatePadding();
  // The region of the tensor the layer writes: for an OUTPUT layer whose
  // stored output layout differs from its source, the source's batch, y and
  // x with the elements folded into z.
  model::DenseRegion WrittenRegion() const;
  // For an OUTPUT layer with a stored four-range output region: that region
  // (its z refitted to the source's element count when they differ); the
  // source shape otherwise.
  model::DenseRegion MapSourceToOutputLayout() const;
  // Whether an OUTPUT layer's layout differs from its source in batch, y
  // or x.
  bool ChangesLayout() const;

  // ---- Quantization and output stage.

  const std::vector<QuantizationParams>& input_quantization() const {
    return input_quantization_;
  }
  const QuantizationParams& output_quantization() const {
    return output_quantization_;
  }
  const std::vector<QuantizationParams>& parameter_quantization() const {
    return parameter_quantization_;
  }
  const std::vector<QuantizationParams>& accumulator_quantization() const {
    return accumulator_quantization_;
  }
  // Builds the output stage once: the kind's quantization recipe, then
  // MakeEvaluator. Later calls do nothing.
  void EnsureEvaluator();
  bool evaluator_ready() const { return evaluator_ready_; }
  const LayerEvaluator& evaluator() const { return evaluator_; }
  void ComputeQuantization();
  QuantizationParams SetOutputQuantization();
  void OutputQuantizationFromInputs();
  void ComputeParameterQuantization();
  void ComputeAccumulatorQuantization();

  int64_t mac_count() const { return mac_count_; }
  int64_t other_op_count() const { return other_op_count_; }

  // ---- Texts.

  // "name: %s, type: %s, actv_function: %s, %s, out_data_type: %s,
  // input_layers: {%s}, ".
  std::string ToString() const;
  // "in: " and each input shape followed by a blank, then " out: %s".
  std::string ShapesToString() const;
  std::string QuantizationToString() const;

  bool IsSourceKind() const { return LayerIsSourceKind(*layer_proto_); }

 protected:
  // Layer::UpdateOutputShape, then UpdatePadding; a padding failure is
  // fatal. The windowed kinds' shape update.
  void UpdateOutputShapeAndPadding();
  // For a kind that derives its padding otherwise (transposed convolution).
  void set_padding(const model::WindowPadding& padding) { padding_ = padding; }
  void set_mac_count(int64_t count) { mac_count_ = count; }
  void set_other_op_count(int64_t count) { other_op_count_ = count; }
  std::vector<QuantizationParams>& mutable_input_quantization() {
    return input_quantization_;
  }
  void set_output_quantization(const QuantizationParams& q) {
    output_quantization_ = q;
  }

 private:
  std::vector<QuantizationParams> input_quantization_;
  QuantizationParams output_quantization_;
  std::vector<QuantizationParams> parameter_quantization_;
  std::vector<QuantizationParams> accumulator_quantization_;
  // The message the layer was made from while BorrowedLayerProtos lived,
  // else `owned_proto_`.
  const model::LayerProto* layer_proto_;
  std::unique_ptr<model::LayerProto> owned_proto_;
  std::vector<Layer*> inputs_;
  std::vector<Layer*> outputs_;
  std::shared_ptr<ParameterStore> parameter_store_;
  Layer* parameter_owner_;
  std::string parameter_key_;
  std::string int_values_key_;
  model::Region output_region_;
  model::WindowPadding padding_;
  bool evaluator_ready_ = false;
  LayerEvaluator evaluator_;
  std::vector<LoopLink> loop_links_;
  int64_t mac_count_ = 0;
  int64_t other_op_count_ = 0;
};

// Whether the layer computes on a floating-point source: its parameters or
// the tensor that feeds it have data type 3, 4 or 5.
bool SourceTypeIn3To5(const Layer& layer);

// The quantization of a message's output type.
QuantizationParams OutputQuantization(const model::LayerProto& layer);
QuantizationParams QuantizationOfType(const model::TensorTypeProto& type);

// The real values a type holds, before any activation narrows them: minus
// to plus infinity without a quantization entry or with no values.
model::ValueRange RealRangeOfType(const model::TensorTypeProto& type);

// The text of one quantization record in a fatal input-mismatch message:
// "[zp=<zp>scale=<%g>fxp_pts=<n>]".
std::string QuantizationRecordText(const QuantizationParams& q);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_LAYER_H_
