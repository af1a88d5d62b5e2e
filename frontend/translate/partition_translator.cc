/*
 * Turns a run of TfLite nodes into a layer graph by filling one model proto, model_, and moving it
 * into a graph at the end. Tensor names are reserved first, then the partition's inputs become
 * layers, then a translator looked up by operator code adds the layers of a node through the
 * methods here. Layers find one another by name, so AddLayer settles clashes and returns the name
 * really used, which callers must pass on. Weights and biases sit in model_'s list of constants,
 * and layers point to them by index. Translate resets this shared state at its start.
 */
#include "frontend/translate/partition_translator.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/translate/node_translators.h"
#include "frontend/translate/tensor_types.h"
#include "model/build/model_builder.h"
#include "model/builders/data_layer_builders.h"
#include "model/graph/layer_graph.h"
#include "model/graph/parameter_store.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/error_context.h"
#include "tflite/schema_generated.h"
#include "transform/converter_pipeline.h"

namespace korvex::frontend {
namespace {

using TfLiteType = tflite::schema::TensorType;
using Op = tflite::schema::BuiltinOperator;

// The bytes of a uint8, int8 or int16 tensor as the layer model stores
// them: signed values offset into the unsigned range of their width.
std::string ConvertedBytes(const tflite::Tensor& tensor) {
  std::string bytes(tensor.data.begin(), tensor.data.end());
  if (tensor.type == TfLiteType::INT8) {
    // Flipping the top bit adds 128 modulo 256: -128 (0x80) becomes 0, -1 (0xFF) becomes 127 and 0
    // becomes 128.
    for (char& byte : bytes) byte = static_cast<char>(byte ^ 0x80);
  } else if (tensor.type == TfLiteType::INT16) {
    // Little-endian: the sign sits in each value's second byte.
    KORVEX_CHECK(bytes.size() % 2 == 0);
    // Starting at 1 and stepping by 2 leaves the low bytes alone: -2 is stored as FE FF and
    // becomes FE 7F, which is 32766.
    for (size_t i = 1; i < bytes.size(); i += 2) {
      bytes[i] = static_cast<char>(bytes[i] ^ 0x80);
    }
  } else if (tensor.type != TfLiteType::UINT8) {
    Fatal(absl::StrFormat("Constant \"%s\" is not uint8, int8 or int16.",
                          tensor.name));
  }
  return bytes;
}

// Reads the first sub-parameter without looking whether there is one, so call it after
// IsGatePartLayer has returned true.
int32_t GatePartOffset(const model::LayerProto& layer) {
  return layer.fully_connected().sub_parameters(0).z_out_offset();
}

}  // namespace

bool IsGatePartLayer(const model::LayerProto& layer) {
  return layer.has_fully_connected() &&
         layer.fully_connected().sub_parameters_size() > 0;
}

// Several layers can each take a slice of one gate tensor. The offset keeps their constants apart
// by name: tensor "w" at offset 8 gives "w_8". Other layers use the tensor's name unchanged.
std::string ConstantTensorName(const tflite::Tensor& tensor,
                               const model::LayerProto& layer) {
  if (!IsGatePartLayer(layer)) return tensor.name;
  return absl::StrCat(tensor.name, "_", GatePartOffset(layer));
}

// Builds a bias of n zeros in the form of a read-only model tensor, so it can take the same path
// as a bias that came with the model. An int32 takes 4 bytes, so n = 3 gives 12 zero bytes.
std::unique_ptr<OwnedTensor> MakeZeroBiasTensor(const std::string& name,
                                                int32_t n) {
  auto owned = std::make_unique<OwnedTensor>();
  owned->bytes.assign(static_cast<size_t>(n) * 4, 0);
  owned->tensor.type = TfLiteType::INT32;
  owned->tensor.dims = {n};
  owned->tensor.name = name;
  owned->tensor.data = owned->bytes;
  owned->tensor.bytes = owned->bytes.size();
  owned->tensor.allocation_type = tflite::AllocationType::kMmapRo;
  return owned;
}

// For operands that must be present. An optional input may have no tensor, so a caller has to test
// for that before asking here.
const tflite::Tensor& PartitionTranslator::Input(const tflite::Node& node,
                                                 int i) const {
  return *CheckNotNull(state_.input(node, i), "input");
}

const tflite::Tensor& PartitionTranslator::Output(const tflite::Node& node,
                                                  int i) const {
  return *CheckNotNull(state_.output(node, i), "output");
}

// Compares layers by content. Adding a constant appends a new entry, so two equal layers carry
// different indices; these are cleared from the copies and the constants they point to are
// compared instead. The layer's name is part of the comparison.
bool PartitionTranslator::SameLayer(const model::LayerProto& a,
                                    const model::LayerProto& b) const {
  model::LayerProto a_copy = a, b_copy = b;
  for (model::LayerProto* layer : {&a_copy, &b_copy}) {
    layer->clear_parameter_index();
    layer->clear_bias_index();
  }
  if (a_copy.SerializeAsString() != b_copy.SerializeAsString()) return false;
  auto same_constant = [this](bool a_has, int32_t a_index, bool b_has,
                              int32_t b_index) {
    // The index may be read only when the field is set: an unset one reads as 0, which would name
    // the first constant.
    if (a_has != b_has) return false;
    if (!a_has) return true;
    return model_.constant_tensors(a_index).SerializeAsString() ==
           model_.constant_tensors(b_index).SerializeAsString();
  };
  return same_constant(a.has_parameter_index(), a.parameter_index(),
                       b.has_parameter_index(), b.parameter_index()) &&
         same_constant(a.has_bias_index(), a.bias_index(), b.has_bias_index(),
                       b.bias_index());
}

// Tries suffixes from 1 upward: with "c_1" taken, "c" gives "c_2". Reserved tensor names count as
// taken even before they have a layer, so that a later layer can still have its tensor's name.
std::string PartitionTranslator::FreeName(const std::string& base) const {
  for (int i = 1;; ++i) {
    std::string name = absl::StrCat(base, "_", i);
    if (!layer_index_.contains(name) && !tensor_names_.contains(name)) {
      return name;
    }
  }
}

// Returns the name the layer is stored under, which may differ from layer.name(). Adding an equal
// layer again adds nothing and returns the existing name, so nodes that share a constant share its
// layer.
std::string PartitionTranslator::AddLayer(const model::LayerProto& layer) {
  const std::string& name = layer.name();
  auto existing = layer_index_.find(name);
  if (existing != layer_index_.end() &&
      SameLayer(model_.layers(existing->second), layer)) {
    return name;
  }
  // These layers stand for a tensor that others look up by name. Node outputs and inputs must
  // therefore keep it, and a clash is fatal for them rather than a reason to rename.
  const bool named_after_its_tensor =
      output_names_.contains(name) || KindOf(layer) == layer_kind::kInput ||
      (KindOf(layer) == layer_kind::kConstant && tensor_names_.contains(name));
  std::string used = name;
  if (existing != layer_index_.end()) {
    // Only a constant reshaped for another use can meet its own name.
    if (named_after_its_tensor && KindOf(layer) != layer_kind::kConstant) {
      Fatal(absl::StrFormat("Two layers named \"%s\".", name));
    }
    used = FreeName(name);
  } else if (!named_after_its_tensor && tensor_names_.contains(name)) {
    // A helper layer whose name happens to be a tensor's gives way at once, even if that tensor
    // has no layer yet.
    used = FreeName(name);
  }
  model::LayerProto* added = model_.add_layers();
  *added = layer;
  added->set_name(used);
  // The index is taken after the append, so the new layer is the last one. SameLayer's comparison
  // relies on this map matching positions in model_.
  layer_index_[used] = model_.layers_size() - 1;
  return used;
}

// Adds a chain of layers and carries renames along it: if "a" is stored as "a_1", a later layer in
// the list that reads "a" is made to read "a_1". A layer must therefore come after the ones it
// reads.
absl::flat_hash_map<std::string, std::string> PartitionTranslator::AddLayers(
    std::vector<model::LayerProto> layers) {
  absl::flat_hash_map<std::string, std::string> added;
  for (model::LayerProto& layer : layers) {
    for (std::string& input : *layer.mutable_input_layers()) {
      auto it = added.find(input);
      if (it != added.end()) input = it->second;
    }
    added[layer.name()] = AddLayer(layer);
  }
  return added;
}

// A variable tensor read here becomes one more input of the model, after the partition's own
// inputs. Nothing is added when it is already a partition input or already has a layer, for
// instance from an earlier node that read it.
void PartitionTranslator::AddVariableInputLayer(const tflite::Node& node,
                                                int i) {
  const tflite::Tensor& tensor = Input(node, i);
  if (!tensor.is_variable || IsPartitionInput(node.inputs[i]) ||
      layer_index_.contains(tensor.name)) {
    return;
  }
  AddInputLayer(tensor);
  model_.add_input_layer_names(tensor.name);
}

// The name AddLayer returns can be ignored, since an input layer is never renamed: it keeps its
// tensor's name or the translation stops.
void PartitionTranslator::AddInputLayer(const tflite::Tensor& tensor) {
  const auto [y, x, z] = InnermostThree(tensor.dims);
  model::LayerProto layer = model::MakeInputLayerFromExtents(
      tensor.name, MakeTensorTypeFromTfLiteTensor(tensor), y, x, z);
  const model::DataType host_type = InputLayerDataType(tensor.type);
  if (host_type != model::UFIXED_INT8) layer.set_host_data_type(host_type);
  AddLayer(layer);
}

// Gives the name a layer should read for this input. A tensor that is not constant is already
// known by its own name; a constant first gets a layer.
std::string PartitionTranslator::AddConstantInputLayer(const tflite::Node& node,
                                                       int i) {
  const tflite::Tensor& tensor = Input(node, i);
  if (!tensor.is_constant()) return tensor.name;
  const auto [y, x, z] = InnermostThree(tensor.dims);
  return AddConstantLayer(tensor, y, x, z);
}

// The extents come from the caller, so one tensor may be used in several shapes. If scalar "c" is
// added as 1x1x8 and then as 4x4x8, the layers differ and the second becomes "c_1".
std::string PartitionTranslator::AddConstantLayer(const tflite::Tensor& tensor,
                                                  int32_t y, int32_t x,
                                                  int32_t z) {
  model::LayerProto layer = model::MakeConstantLayerFromExtents(
      tensor.name, MakeTensorTypeFromTfLiteTensor(tensor), y, x, z);
  SetConstantLayerData(tensor, y, x, z, layer);
  return AddLayer(layer);
}

// Appends the converted data and ties the layer to it, leaving the shape to the caller. The
// layer's parameter type is copied before that, so extents added through the returned reference
// reach the constant alone.
model::ConstantTensorProto& PartitionTranslator::AddParameterConstant(
    const tflite::Tensor& tensor, model::LayerProto& layer) {
  model::ConstantTensorProto& constant = *model_.add_constant_tensors();
  *constant.mutable_tensor_type() = MakeTensorTypeFromTfLiteTensor(tensor);
  constant.mutable_tensor_type()->set_name(ConstantTensorName(tensor, layer));
  constant.set_data(ConvertedBytes(tensor));
  *layer.mutable_parameter_type() = constant.tensor_type();
  layer.set_parameter_index(model_.constant_tensors_size() - 1);
  return constant;
}

void PartitionTranslator::SetConstantLayerData(const tflite::Tensor& tensor,
                                               int32_t y, int32_t x, int32_t z,
                                               model::LayerProto& layer) {
  model::ConstantTensorProto& constant = AddParameterConstant(tensor, layer);
  for (int32_t extent : {1, y, x, z}) {
    constant.mutable_tensor_type()->add_shape(extent);
  }
  // Widened before multiplying, so the product of the first two extents cannot overflow 32 bits.
  const int64_t size = int64_t{y} * x * z;
  const size_t width = tflite::TensorTypeSize(tensor.type);
  // A scalar is spread over the whole shape. For 2x2x3 with a 2-byte type, the element is repeated
  // 12 times, giving 24 bytes. It is cut from the converted data, so the sign offset is already
  // applied.
  if (IsScalarTensor(tensor)) {
    KORVEX_CHECK(constant.data().size() >= width);
    const std::string element = constant.data().substr(0, width);
    std::string data;
    data.reserve(static_cast<size_t>(size) * width);
    for (int64_t i = 0; i < size; ++i) data += element;
    constant.set_data(std::move(data));
    return;
  }
  // Without a scalar there is no broadcasting: the tensor must fill the extents exactly.
  KORVEX_CHECK(static_cast<int64_t>(tensor.bytes) ==
               size * static_cast<int64_t>(width));
}

void PartitionTranslator::SetFilterConstant(const tflite::Tensor& tensor,
                                            model::LayerProto& layer) {
  model::ConstantTensorProto& constant = AddParameterConstant(tensor, layer);
  KORVEX_CHECK(tensor.rank() == 4);
  for (int32_t extent : tensor.dims) {
    constant.mutable_tensor_type()->add_shape(extent);
  }
}

// Moves the channel from the innermost position to the outermost, in the shape as well as the
// data: 1, h, w, c becomes c, h, w, 1.
void PartitionTranslator::SetDepthwiseFilterConstant(
    const tflite::Tensor& tensor, model::LayerProto& layer) {
  model::ConstantTensorProto& constant = AddParameterConstant(tensor, layer);
  KORVEX_CHECK(tensor.rank() == 4 && tensor.dims[0] == 1);
  const int64_t h = tensor.dims[1], w = tensor.dims[2], c = tensor.dims[3];
  for (int64_t extent : {c, h, w, int64_t{1}}) {
    constant.mutable_tensor_type()->add_shape(static_cast<int32_t>(extent));
  }
  const std::string source = constant.data();
  // One byte per value is required, as the loop below moves single bytes.
  KORVEX_CHECK(static_cast<int64_t>(source.size()) == h * w * c);
  std::string channel_major(source.size(), '\0');
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      for (int64_t k = 0; k < c; ++k) {
        // With h = 2, w = 2 and c = 3, the value at y = 1, x = 0, k = 2 moves from (2 + 0) * 3 + 2
        // = 8 to 2 * 4 + 2 + 0 = 10.
        channel_major[k * h * w + y * w + x] = source[(y * w + x) * c + k];
      }
    }
  }
  constant.set_data(std::move(channel_major));
}

// With gate set and a gate part layer, the tensor holds four parts stacked by rows, and this layer
// gets the one at its offset. Otherwise it keeps all rows.
void PartitionTranslator::SetFullyConnectedWeights(const tflite::Tensor& tensor,
                                                   bool gate,
                                                   model::LayerProto& layer) {
  model::ConstantTensorProto& constant = AddParameterConstant(tensor, layer);
  KORVEX_CHECK(tensor.rank() == 2);
  const int32_t rows = tensor.dims[0], depth = tensor.dims[1];
  const bool part = gate && IsGatePartLayer(layer);
  const int32_t r = part ? rows / 4 : rows;
  for (int32_t extent : {r, 1, 1, depth}) {
    constant.mutable_tensor_type()->add_shape(extent);
  }
  if (part) {
    // The offset counts rows of depth bytes. With 32 rows, depth 10 and offset 8, r is 8 and the
    // slice is bytes 80 to 159.
    const size_t start = static_cast<size_t>(GatePartOffset(layer)) * depth;
    const size_t length = static_cast<size_t>(r) * depth;
    KORVEX_CHECK(start + length <= constant.data().size());
    constant.set_data(constant.data().substr(start, length));
  }
}

// The bias counterpart of SetFullyConnectedWeights: a gate part takes a quarter of the values from
// the same offset, here counted in values. Of 32 values, offset 16 selects 16 to 23.
void PartitionTranslator::AddBiasConstant(const tflite::Tensor& tensor,
                                          bool gate, model::LayerProto& layer) {
  KORVEX_CHECK(tensor.type == TfLiteType::INT32);
  KORVEX_CHECK(tensor.rank() > 0);
  for (int i = 0; i + 1 < tensor.rank(); ++i) KORVEX_CHECK(tensor.dims[i] == 1);
  const bool part = gate && IsGatePartLayer(layer);
  const int32_t count = part ? tensor.dims.back() / 4 : tensor.dims.back();
  const std::vector<int32_t> values = TensorDataToIntVector(tensor);
  const size_t start = part ? static_cast<size_t>(GatePartOffset(layer)) : 0;
  KORVEX_CHECK(start + static_cast<size_t>(count) <= values.size());
  AddChannelConstant(
      ConstantTensorName(tensor, layer),
      absl::MakeConstSpan(values).subspan(start, static_cast<size_t>(count)),
      layer);
}

// Stores int32 values in the layer's bias slot, for real biases and for rescaling offsets alike.
// Calling it again for a layer replaces the index.
void PartitionTranslator::AddChannelConstant(const std::string& name,
                                             absl::Span<const int32_t> values,
                                             model::LayerProto& layer) {
  model::ConstantTensorProto& constant = *model_.add_constant_tensors();
  model::TensorTypeProto& type = *constant.mutable_tensor_type();
  type.set_name(name);
  type.set_data_type(model::SFIXED_INT32);
  type.add_shape(static_cast<int32_t>(values.size()));
  std::string bytes(values.size() * 4, '\0');
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  constant.set_data(std::move(bytes));
  layer.set_bias_index(model_.constant_tensors_size() - 1);
}

// Expresses a constant's real values in steps of input_scale, to be added as a bias: a real value
// of 1.5 at scale 0.25 is 6. A scalar yields a single offset, otherwise there must be one per
// channel.
void PartitionTranslator::AddRescalingOffsets(const tflite::Tensor& tensor,
                                              int32_t channels,
                                              model::LayerProto& layer,
                                              double input_scale) {
  KORVEX_CHECK(tensor.type == TfLiteType::UINT8 ||
               tensor.type == TfLiteType::INT8);
  int32_t m;
  if (IsScalarTensor(tensor)) {
    // One value adds to every channel.
    KORVEX_CHECK(tensor.bytes == 1);
    m = 1;
  } else {
    for (int i = 0; i + 1 < tensor.rank(); ++i) {
      KORVEX_CHECK(tensor.dims[i] == 1);
    }
    KORVEX_CHECK(tensor.dims.back() == channels);
    m = channels;
  }
  std::vector<int32_t> offsets(static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i) {
    double quotient =
        RealValueOfByte(tensor, static_cast<size_t>(i)) / input_scale;
    // Zero divided by a zero scale is NaN, so the conversion below is handed infinity instead.
    if (std::isnan(quotient))
      quotient = std::numeric_limits<double>::infinity();
    offsets[i] = RoundHalfToEvenToInt32(0, quotient);
  }
  AddChannelConstant(ConstantTensorName(tensor, layer), offsets, layer);
}

// Must run before the first AddLayer, which decides from these two sets which layers keep their
// names and which names are off limits.
void PartitionTranslator::ReserveTensorNames(const std::vector<int>& nodes) {
  for (int index : nodes) {
    const tflite::Node& node = *state_.node(index).first;
    for (int t : node.inputs) {
      // A left-out optional input has a marker in place of a tensor index and cannot be looked up.
      if (t != tflite::kOptionalTensor) {
        tensor_names_.insert(state_.tensor(t).name);
      }
    }
    for (int t : node.outputs) {
      tensor_names_.insert(state_.tensor(t).name);
      output_names_.insert(state_.tensor(t).name);
    }
  }
}

std::unique_ptr<LayerGraph> PartitionTranslator::Translate(
    const std::vector<int>& nodes, const std::vector<int>& input_tensors,
    const std::vector<int>& output_tensors) {
  // Clearing everything lets one translator be used for several partitions without names or layers
  // leaking between them.
  model_.Clear();
  layer_index_.clear();
  tensor_names_.clear();
  output_names_.clear();
  partition_inputs_ = {input_tensors.begin(), input_tensors.end()};
  partition_outputs_ = {output_tensors.begin(), output_tensors.end()};
  KORVEX_CHECK(!nodes.empty());
  ReserveTensorNames(nodes);
  // The partition's data type: the first node's output type, as selection
  // took it.
  const tflite::Node& first = *state_.node(nodes.front()).first;
  state_.partition_reference_type = Output(first, 0).type;

  for (int index : input_tensors) {
    const tflite::Tensor& tensor = state_.tensor(index);
    AddInputLayer(tensor);
    // Inputs and outputs are listed in the caller's order.
    model_.add_input_layer_names(tensor.name);
  }
  for (int index : output_tensors) {
    model_.add_output_layer_names(state_.tensor(index).name);
  }
  for (int index : nodes) {
    const auto [node, registration] = state_.node(index);
    // A node is known by its first output, the layer it becomes.
    ScopedErrorLayer in_layer(
        node->outputs.empty() ? "" : state_.tensor(node->outputs[0]).name);
    const int32_t builtin = registration->builtin_code;
    // QUANTIZE goes to its translator without the support check; for other operators a failed
    // check ends the translation.
    if (builtin != static_cast<int32_t>(Op::QUANTIZE) &&
        CheckNodeSupport(state_, *node, *registration) !=
            support_code::kSupported) {
      Fatal(absl::StrFormat("Node %d is not supported.", index));
    }
    const NodeTranslator translator = FindNodeTranslator(builtin);
    if (translator == nullptr) {
      Fatal(absl::StrFormat("No translation of builtin operator %d.", builtin));
    }
    translator(*this, *node, registration->version, builtin);
  }
  // Outputs of signed 8-bit data say so.
  absl::flat_hash_set<std::string> int8_outputs;
  // Done after the node loop, when the output layers exist. Matching by name works because
  // AddLayer does not rename layers that carry a node output's name.
  for (int index : output_tensors) {
    const tflite::Tensor& tensor = state_.tensor(index);
    if (tensor.type == TfLiteType::INT8) int8_outputs.insert(tensor.name);
  }
  for (model::LayerProto& layer : *model_.mutable_layers()) {
    if (int8_outputs.contains(layer.name())) {
      layer.set_host_data_type(model::SFIXED_INT8);
    }
  }
  model_.set_name("model");

  // The translation is done with its model: it moves into the graph.
  ModelBuilder builder;
  builder.mutable_model() = std::move(model_);
  // A moved-from message is valid but its content is unspecified, so it is cleared to a known
  // empty state.
  model_.Clear();
  std::unique_ptr<LayerGraph> graph = BuildBackendLayerGraphTakingModel(
      builder, std::make_shared<ParameterStore>());
  graph->LoadConstants();
  return graph;
}

// Translates with a translator that lives for this call, then runs the converter's transformations
// on the graph with batch folding off.
std::unique_ptr<LayerGraph> TranslatePartition(
    ConverterState& state, const std::vector<int>& nodes,
    const std::vector<int>& input_tensors,
    const std::vector<int>& output_tensors) {
  PartitionTranslator translator(state);
  const std::unique_ptr<LayerGraph> translated =
      translator.Translate(nodes, input_tensors, output_tensors);
  return RunConverterTransformations(*translated, /*fold_batch=*/false);
}

}  // namespace korvex::frontend
