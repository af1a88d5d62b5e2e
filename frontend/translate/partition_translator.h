#ifndef KORVEX_FRONTEND_TRANSLATE_PARTITION_TRANSLATOR_H_
#define KORVEX_FRONTEND_TRANSLATE_PARTITION_TRANSLATOR_H_

// The direct translation of one delegated partition into a layer model:
// the model under construction, the layers every partition gets (inputs,
// constants) and the constant tensors that carry parameters.
//
// Every layer is named after the TensorFlow Lite tensor it produces, so a
// consumer names its input by the input tensor's name; layers a node needs
// besides take a name derived from a tensor's name with a fixed suffix.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/types/span.h"
#include "frontend/converter_state.h"
#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"
#include "tflite/node.h"
#include "tflite/tensor.h"

namespace korvex::frontend {

// A stand-alone int32 tensor with its own bytes.
struct OwnedTensor {
  tflite::Tensor tensor;
  std::vector<uint8_t> bytes;
};

class PartitionTranslator {
 public:
  explicit PartitionTranslator(ConverterState& state) : state_(state) {}
  PartitionTranslator(const PartitionTranslator&) = delete;
  PartitionTranslator& operator=(const PartitionTranslator&) = delete;

  ConverterState& state() { return state_; }
  model::ModelProto& model() { return model_; }

  // Input or output `i` of `node`; fatal when the node has none.
  const tflite::Tensor& Input(const tflite::Node& node, int i) const;
  const tflite::Tensor& Output(const tflite::Node& node, int i) const;

  // Whether `tensor` is one of the partition's run-time inputs / outputs.
  bool IsPartitionInput(int tensor) const {
    return partition_inputs_.contains(tensor);
  }
  bool IsPartitionOutput(int tensor) const {
    return partition_outputs_.contains(tensor);
  }

  // Appends a copy of `layer` and returns the name consumers must use. A
  // layer equal to one already added (constants compared by content) is
  // not added again. A name taken by another layer, or by a tensor of the
  // partition that the layer is not named after, gets a number appended.
  std::string AddLayer(const model::LayerProto& layer);

  // Appends layers that read each other by name, in order; where AddLayer
  // names a layer otherwise, the later layers read it by that name.
  // Returns the name each layer was added under, keyed by its own name.
  absl::flat_hash_map<std::string, std::string> AddLayers(
      std::vector<model::LayerProto> layers);

  // An INPUT layer of a partition input, with its host data type.
  void AddInputLayer(const tflite::Tensor& tensor);
  // For input `i` of `node` held in a variable tensor that no layer of the
  // partition makes: an INPUT layer, listed among the model's inputs. A
  // variable is neither run-time data the delegate hands over nor a
  // constant, yet the delegate node reads it.
  void AddVariableInputLayer(const tflite::Node& node, int i);

  // For a constant input `i` of `node`: a CONSTANT layer of the tensor's
  // innermost three extents (or of `extents` (y, x, z) when given) holding
  // its data. Returns the name to read input `i` by: the tensor's name, or
  // the CONSTANT layer's.
  std::string AddConstantInputLayer(const tflite::Node& node, int i);
  std::string AddConstantLayer(const tflite::Tensor& tensor, int32_t y,
                               int32_t x, int32_t z);

  // Parameter constants of a layer (appended to the model's constant
  // tensors; the layer's parameter or bias index names them). Data of
  // int8 and int16 tensors is stored in offset form. `gate` marks the
  // constants of a fully-connected gate part, which cover one quarter of the
  // tensor.
  model::ConstantTensorProto& AddParameterConstant(const tflite::Tensor& tensor,
                                                   model::LayerProto& layer);
  void SetConstantLayerData(const tflite::Tensor& tensor, int32_t y, int32_t x,
                            int32_t z, model::LayerProto& layer);
  void SetFilterConstant(const tflite::Tensor& tensor,
                         model::LayerProto& layer);
  void SetDepthwiseFilterConstant(const tflite::Tensor& tensor,
                                  model::LayerProto& layer);
  void SetFullyConnectedWeights(const tflite::Tensor& tensor, bool gate,
                                model::LayerProto& layer);
  void AddBiasConstant(const tflite::Tensor& tensor, bool gate,
                       model::LayerProto& layer);
  // An addend expressed in steps of the input's scale, as int32 offsets of
  // `channels` channels (one when the addend is a single value).
  void AddRescalingOffsets(const tflite::Tensor& tensor, int32_t channels,
                           model::LayerProto& layer, double input_scale);
  // One int32 value per channel, as the layer's bias constant.
  void AddChannelConstant(const std::string& name,
                          absl::Span<const int32_t> values,
                          model::LayerProto& layer);

  // The whole translation of the partition's nodes (in execution order)
  // with its run-time inputs and its outputs, as the translators made it.
  // Once: the model built so far moves into the graph.
  std::unique_ptr<LayerGraph> Translate(const std::vector<int>& nodes,
                                        const std::vector<int>& input_tensors,
                                        const std::vector<int>& output_tensors);

 private:
  bool SameLayer(const model::LayerProto& a, const model::LayerProto& b) const;
  std::string FreeName(const std::string& base) const;
  void ReserveTensorNames(const std::vector<int>& nodes);

  ConverterState& state_;
  model::ModelProto model_;
  // Layer name to its position in the model.
  absl::flat_hash_map<std::string, int> layer_index_;
  // Names of the tensors the partition's nodes read or write.
  absl::flat_hash_set<std::string> tensor_names_;
  absl::flat_hash_set<int> partition_inputs_;
  absl::flat_hash_set<int> partition_outputs_;
  // Names of the tensors the partition's nodes write.
  absl::flat_hash_set<std::string> output_names_;
};

// The layer graph of one partition: Translate of a fresh translator, then
// the converter pipeline.
std::unique_ptr<LayerGraph> TranslatePartition(
    ConverterState& state, const std::vector<int>& nodes,
    const std::vector<int>& input_tensors,
    const std::vector<int>& output_tensors);

// The name of a constant tensor made for `layer`: the tensor's name, with
// "_" and the part offset appended for a gate part.
std::string ConstantTensorName(const tflite::Tensor& tensor,
                               const model::LayerProto& layer);
// Whether `layer` is one part of a fully-connected weight matrix split
// four ways.
bool IsGatePartLayer(const model::LayerProto& layer);
// n zero int32 values, named `name`.
std::unique_ptr<OwnedTensor> MakeZeroBiasTensor(const std::string& name,
                                                int32_t n);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_TRANSLATE_PARTITION_TRANSLATOR_H_
