/*
 * Turns a layer graph back into a model proto in which weights and value lists are constant
 * tensors that the layers refer to by index. The proto is first copied without constants; one pass
 * over the layers then appends the weights and a second appends the value lists. The bytes come
 * from each layer's parameter store and go either into the tensor or to a caller's sink, in the
 * order in which the tensors are appended. Inconsistent layers end in Fatal.
 */
#include "backend/model_export.h"

#include <string>

#include "absl/functional/function_ref.h"
#include "absl/strings/str_format.h"
#include "absl/strings/string_view.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Accepts data type numbers below 6 and reports the layer's name and the number otherwise, so 5
// passes and 6 is fatal.
int32_t CheckedParameterDataType(const model::LayerProto& proto) {
  const int32_t data_type = proto.parameter_type().data_type();
  if (data_type >= 6) {
    Fatal(absl::StrFormat("\"%s\" has parameter data type %d", proto.name(),
                          data_type));
  }
  return data_type;
}

// Where a constant's bytes go: into its tensor, or to the sink when there
// is one, the tensor's data then left empty.
using ConstantDataSink = absl::FunctionRef<void(absl::string_view)>;

// The sink gets a view, not a copy, so it must use or copy the bytes while the store's array still
// exists. Shape, type and quantization are written to the tensor in both cases.
void PutConstantData(absl::string_view bytes, const ConstantDataSink* sink,
                     model::ConstantTensorProto& constant) {
  if (sink != nullptr) {
    (*sink)(bytes);
  } else {
    constant.set_data(std::string(bytes));
  }
}

// Gives the array's memory as it lies, without copying or changing byte order; the view is valid
// only as long as the array.
absl::string_view ArrayBytes(const TypedArray& array) {
  return absl::string_view(reinterpret_cast<const char*>(array.data()),
                           static_cast<size_t>(array.byte_size()));
}

// The weights pass for one layer: appends its array (or sparse weights) as
// a constant tensor and points the layer at it.
void ExportWeights(const Layer& layer, const ParameterStore& store,
                   const ConstantDataSink* sink, model::LayerProto& proto,
                   model::ModelProto& model) {
  const TypedArray* array = store.FindArray(layer.parameter_key());
  const RowBitmap* bitmap = store.FindBitmap(layer.parameter_key());
  // A layer without stored weights adds no tensor and keeps its parameter index as copied. Past
  // this line a tensor has been appended, so each path must fill it or end in Fatal.
  if (array == nullptr && bitmap == nullptr) return;
  model::ConstantTensorProto& constant = *model.add_constant_tensors();
  model::TensorTypeProto& type = *constant.mutable_tensor_type();
  if (!LayerKindHasParameterArray(layer.kind())) {
    Fatal(absl::StrFormat("\"%s\" has weights but is a %s layer", layer.name(),
                          LayerTypeToString(layer.kind())));
  }
  type.set_data_type(
      static_cast<model::DataType>(CheckedParameterDataType(proto)));
  for (const QuantizationParams& q : layer.parameter_quantization()) {
    model::QuantizationProto& entry = *type.add_quantization();
    entry.set_scale(static_cast<double>(q.scale));
    entry.set_zero_point(q.zero_point);
  }
  // The shape has four entries in each case. A constant gives the sizes of its batch, y, x and z
  // ranges; a sparse layer gives its bitmap's two dimensions with two ones between them. Other
  // kinds give output depth, kernel height, kernel width and input depth: a 3 x 3 convolution from
  // 3 to 8 channels becomes 8, 3, 3, 3, and a depthwise one ends in 1.
  if (layer.kind() == k::kConstant) {
    const model::Region& region = layer.InputShape(0);
    for (const model::IndexRange* range :
         {&region.batch, &region.y, &region.x, &region.z}) {
      type.add_shape(static_cast<int32_t>(RangeSize(*range)));
    }
  } else if (layer.kind() == k::kSfc) {
    if (bitmap == nullptr) Fatal("sparse layer without its row bitmap");
    type.add_shape(bitmap->dims().at(0));
    type.add_shape(1);
    type.add_shape(1);
    type.add_shape(bitmap->dims().at(1));
  } else {
    type.add_shape(static_cast<int32_t>(RangeSize(layer.output_region().z)));
    type.add_shape(proto.kernel_y_dim());
    type.add_shape(proto.kernel_x_dim());
    type.add_shape(
        layer.kind() == k::kDepthwiseConvolution
            ? 1
            : static_cast<int32_t>(RangeSize(layer.InputShape(0).z)));
  }
  if (layer.kind() == k::kSfc) {
    model::BlockSparsityProto& sparsity = *constant.mutable_block_sparsity();
    sparsity.set_block_size(bitmap->block());
    sparsity.set_nonzero_map(
        std::string(bitmap->bits().begin(), bitmap->bits().end()));
    // The size counts map elements and each is taken as 8 bits, so a map of 3 elements is recorded
    // as 24 bits. Only the packed values follow as tensor data.
    sparsity.set_num_bits_in_nonzero_map(
        static_cast<int32_t>(bitmap->bits().size() * 8));
    PutConstantData(ArrayBytes(bitmap->packed()), sink, constant);
  } else {
    if (array == nullptr) {
      Fatal(absl::StrFormat("\"%s\" has no parameter array", layer.name()));
    }
    PutConstantData(ArrayBytes(*array), sink, constant);
  }
  // The tensor appended above is the last one, so its index is the size minus one: the third
  // tensor gets index 2. Nothing may be appended in between.
  proto.set_parameter_index(model.constant_tensors_size() - 1);
}

// The value-list pass for one layer.
void ExportValueList(const Layer& layer, const ConstantDataSink* sink,
                     model::LayerProto& proto, model::ModelProto& model) {
  // This test must come before the lookup, because GetLayerInt32Values treats a layer without a
  // store or a list as fatal. An empty list is allowed and adds no tensor.
  if (!LayerKindHasWeights(layer.kind())) return;
  const std::vector<int32_t>& values = GetLayerInt32Values(layer);
  if (values.empty()) return;
  model::ConstantTensorProto& constant = *model.add_constant_tensors();
  model::TensorTypeProto& type = *constant.mutable_tensor_type();
  // Only the declared type differs. The data is written as the same four-byte values either way,
  // without conversion.
  type.set_data_type(SourceTypeIn3To5(layer) ? model::FLOAT32
                                             : model::SFIXED_INT32);
  int32_t count = 1;
  // A single value is accepted for any output depth and gets shape 1. Otherwise there must be one
  // per output channel: with depth 16, 16 values give shape 16 and 3 values are fatal.
  if (values.size() != 1) {
    const int64_t depth = RangeSize(layer.output_region().z);
    if (static_cast<int64_t>(values.size()) != depth) {
      Fatal(absl::StrFormat("\"%s\" has %d values for an output depth of %d",
                            layer.name(), values.size(), depth));
    }
    count = static_cast<int32_t>(depth);
  }
  type.add_shape(count);
  PutConstantData(
      absl::string_view(reinterpret_cast<const char*>(values.data()),
                        values.size() * sizeof(int32_t)),
      sink, constant);
  proto.set_bias_index(model.constant_tensors_size() - 1);
}

// The graph's model without its constant tensors, which would only be
// copied to be dropped: a translated graph's model keeps its weights.
model::ModelProto CopyWithoutConstants(const model::ModelProto& source) {
  // Fields are copied one by one, so a field added to the model message is lost in the export
  // until it is also copied here.
  model::ModelProto model;
  // Setting the name only when present keeps an unset name distinct from an empty one.
  if (source.has_name()) model.set_name(source.name());
  *model.mutable_layers() = source.layers();
  *model.mutable_reserved_values_3() = source.reserved_values_3();
  *model.mutable_reserved_values_4() = source.reserved_values_4();
  *model.mutable_input_layer_names() = source.input_layer_names();
  *model.mutable_output_layer_names() = source.output_layer_names();
  *model.mutable_unknown_fields() = source.unknown_fields();
  return model;
}

}  // namespace

// Returns a reference into the layer's parameter store, so it must not be used after the store is
// gone or the list is replaced.
const std::vector<int32_t>& GetLayerInt32Values(const Layer& layer) {
  const ParameterStore* store =
      CheckNotNull(layer.parameter_store().get(), "parameter_store");
  const std::vector<int32_t>* values =
      store->FindValueList(layer.int_values_key());
  if (values == nullptr) {
    Fatal(absl::StrFormat("\"%s\" has no value list", layer.name()));
  }
  return *values;
}

namespace {

model::ModelProto ExportModel(const LayerGraph& graph,
                              const ConstantDataSink* sink) {
  model::ModelProto model = CopyWithoutConstants(graph.model());
  // The weights of all layers are appended before the first value list. Joining the two loops
  // would interleave them and change both the tensor indices and the order in which a sink
  // receives the data.
  for (model::LayerProto& proto : *model.mutable_layers()) {
    // Layers are matched by name, so the copied proto and the graph must agree on names.
    const Layer& layer = graph.LayerByName(proto.name());
    const ParameterStore* store = layer.parameter_store().get();
    if (store == nullptr) continue;
    ExportWeights(layer, *store, sink, proto, model);
  }
  for (model::LayerProto& proto : *model.mutable_layers()) {
    ExportValueList(graph.LayerByName(proto.name()), sink, proto, model);
  }
  return model;
}

}  // namespace

model::ModelProto ExportModelWithConstants(const LayerGraph& graph) {
  return ExportModel(graph, nullptr);
}

model::ModelProto ExportModelWithConstantDataApart(
    const LayerGraph& graph, absl::FunctionRef<void(absl::string_view)> data) {
  // Taking the parameter's address is enough, since the sink is used only until ExportModel
  // returns. It is called once per appended tensor, so the nth call carries the data of the nth
  // constant tensor.
  return ExportModel(graph, &data);
}

}  // namespace korvex
