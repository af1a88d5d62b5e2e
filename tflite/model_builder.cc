/*
 * Builds a model as object-API tables and packs it into flatbuffer bytes. The builder's Add
 * methods append to the first subgraph and to the buffer and operator code lists of model_, and
 * the indices they hand back are how later calls name a tensor; those indices are stored as given,
 * with no range check here. The typed operator helpers fill in an options union and end in
 * AddOperator. Build passes the tables to PackModel, which copies the packed bytes into a string.
 * PackModelWithBufferData does the same packing step by step, so that constants can be read from
 * memory outside the tables.
 */
#include "tflite/model_builder.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tflite/flatbuffer_model.h"

namespace korvex::tflite {

// Runs the generated packer over the tables and copies the result into a string, so the bytes
// outlive the builder at the price of holding them twice for a moment.
std::string PackModel(const schema::ModelT& model) {
  // Room for the buffers' bytes from the start: growing by doubling copied
  // a model's weights about twice more than once.
  size_t size = 1024;
  // The 16 bytes added per buffer leave room beyond its data: buffers of 0, 3, 0 and 5 bytes give
  // 1024 + 8 + 64 = 1096. This is a starting capacity, not a limit, as the builder grows when the
  // tables need more.
  for (const std::unique_ptr<schema::BufferT>& buffer : model.buffers) {
    if (buffer != nullptr) size += buffer->data.size() + 16;
  }
  flatbuffers::FlatBufferBuilder fbb(size);
  schema::FinishModelBuffer(fbb, schema::Model::Pack(fbb, &model));
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()),
                     fbb.GetSize());
}

namespace {

// A generous bound on what a table and its vtable take besides the
// vectors and strings counted apart.
constexpr size_t kTableBytes = 64;

// The bytes a vector of `count` elements of `T` takes, with its length
// and alignment.
template <typename T>
size_t VectorBytes(const std::vector<T>& elements) {
  // A flatbuffers vector starts with a 4-byte length, and the other 4 bytes allow for padding. An
  // int32 shape of {1, 3} counts as 8 + 2 * 4 = 16 bytes, an empty vector as 8.
  return 8 + elements.size() * sizeof(T);
}

// What the tables of `model` take beside the buffers' data, rounded up,
// so that the builder rarely has to grow (each growth copies everything
// packed so far, the weights included).
size_t TableBytes(const schema::ModelT& model) {
  // The sum need not be exact: too small costs a regrow, too large some unused memory, and neither
  // changes the packed bytes. One operator code, one metadata entry and one signature, with no
  // description, start it at 64 + 64 + 64 + 4 * 64 = 448.
  size_t bytes = kTableBytes + model.description.size() +
                 model.operator_codes.size() * kTableBytes +
                 model.metadata.size() * kTableBytes +
                 model.signature_defs.size() * 4 * kTableBytes;
  for (const std::unique_ptr<schema::SubGraphT>& subgraph : model.subgraphs) {
    if (subgraph == nullptr) continue;
    bytes += kTableBytes + subgraph->name.size() +
             VectorBytes(subgraph->inputs) + VectorBytes(subgraph->outputs);
    for (const std::unique_ptr<schema::TensorT>& tensor : subgraph->tensors) {
      if (tensor == nullptr) continue;
      // A tensor named "t" of shape {1, 3} with no shape signature adds 64 + 8 + 1 + 16 + 8 = 97
      // bytes.
      bytes += kTableBytes + 8 + tensor->name.size() +
               VectorBytes(tensor->shape) +
               VectorBytes(tensor->shape_signature);
      if (const schema::QuantizationParametersT* quantization =
              tensor->quantization.get()) {
        bytes += 2 * kTableBytes + VectorBytes(quantization->min) +
                 VectorBytes(quantization->max) +
                 VectorBytes(quantization->scale) +
                 VectorBytes(quantization->zero_point);
      }
      // The sparsity vectors are not walked, so a flat allowance stands in for them; a tensor with
      // long index vectors may still make the builder grow.
      if (tensor->sparsity != nullptr) bytes += 4 * kTableBytes;
    }
    for (const std::unique_ptr<schema::OperatorT>& op : subgraph->operators) {
      if (op == nullptr) continue;
      // The operator and its builtin options.
      bytes += 2 * kTableBytes + VectorBytes(op->inputs) +
               VectorBytes(op->outputs) + VectorBytes(op->intermediates) +
               VectorBytes(op->custom_options) +
               op->mutating_variable_inputs.size() + 8;
    }
  }
  return bytes;
}

// The offsets of `count` tables made by `make`, as the generated packers
// make them: in index order, then the vector.
template <typename T, typename Make>
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<T>>> TableVector(
    flatbuffers::FlatBufferBuilder& fbb, size_t count, Make make) {
  // Offset 0 leaves the field out of the parent table, as the generated packer does for an empty
  // list. Writing an empty vector instead would change the bytes.
  if (count == 0) return 0;
  std::vector<flatbuffers::Offset<T>> tables(count);
  // A flatbuffer cannot hold two objects open at once, so each table is finished before the vector
  // of offsets is begun.
  for (size_t i = 0; i < count; ++i) tables[i] = make(i);
  return fbb.CreateVector(tables);
}

}  // namespace

// The spans in `data` are copied into the builder during the call and need not live beyond it.
// `data` may be shorter than the buffer list, and entries past the last buffer are ignored.
flatbuffers::DetachedBuffer PackModelWithBufferData(
    const schema::ModelT& model,
    absl::Span<const absl::Span<const uint8_t>> data) {
  // A lent span wins over the table's own bytes. An empty or absent span falls back to the table,
  // and a null buffer then counts as empty. The index must be below model.buffers.size(), which
  // both callers' loops ensure.
  auto bytes_of = [&](size_t i) -> absl::Span<const uint8_t> {
    if (i < data.size() && !data[i].empty()) return data[i];
    return model.buffers[i] != nullptr
               ? absl::MakeConstSpan(model.buffers[i]->data)
               : absl::Span<const uint8_t>();
  };
  // Room for the whole model from the start.
  size_t size = 1024 + TableBytes(model);
  // Counts the bytes that will be written, not those in the tables: a lent span can be large while
  // the table's own data is empty.
  for (size_t i = 0; i < model.buffers.size(); ++i) {
    size += bytes_of(i).size() + 16;
  }
  flatbuffers::FlatBufferBuilder fbb(size);
  // The generated Model packer, field by field in its order; only the
  // buffers' bytes come from elsewhere.
  const auto operator_codes = TableVector<schema::OperatorCode>(
      fbb, model.operator_codes.size(), [&](size_t i) {
        return schema::CreateOperatorCode(fbb, model.operator_codes[i].get());
      });
  // Child tables must be written before the Model table that refers to them, and the order of
  // these statements decides where each lands. Swapping two would still give a readable model, but
  // no longer the bytes that PackModel gives.
  const auto subgraphs =
      TableVector<schema::SubGraph>(fbb, model.subgraphs.size(), [&](size_t i) {
        return schema::CreateSubGraph(fbb, model.subgraphs[i].get());
      });
  const auto description =
      model.description.empty() ? 0 : fbb.CreateString(model.description);
  const auto buffers =
      TableVector<schema::Buffer>(fbb, model.buffers.size(), [&](size_t i) {
        const absl::Span<const uint8_t> bytes = bytes_of(i);
        // Pads so that the data starts on a 16-byte boundary of the finished buffer. The padding
        // is worked out from the number of bytes about to follow, so nothing may be written
        // between this call and CreateVector.
        fbb.ForceVectorAlignment(bytes.size(), sizeof(uint8_t), 16);
        // Without bytes the data field is left out, rather than stored as an empty vector.
        const auto vector =
            bytes.empty() ? 0 : fbb.CreateVector(bytes.data(), bytes.size());
        // Offset and size are kept even without inline bytes, since they can describe data stored
        // elsewhere. A null entry still gets a table, so the buffers after it keep their indices.
        const schema::BufferT* buffer = model.buffers[i].get();
        return schema::CreateBuffer(fbb, vector,
                                    buffer != nullptr ? buffer->offset : 0,
                                    buffer != nullptr ? buffer->size : 0);
      });
  const auto metadata_buffer = model.metadata_buffer.empty()
                                   ? 0
                                   : fbb.CreateVector(model.metadata_buffer);
  const auto metadata =
      TableVector<schema::Metadata>(fbb, model.metadata.size(), [&](size_t i) {
        return schema::CreateMetadata(fbb, model.metadata[i].get());
      });
  const auto signature_defs = TableVector<schema::SignatureDef>(
      fbb, model.signature_defs.size(), [&](size_t i) {
        return schema::CreateSignatureDef(fbb, model.signature_defs[i].get());
      });
  // Finishing writes the root offset and the file identifier, so it comes last; nothing can be
  // added to the builder afterwards.
  schema::FinishModelBuffer(
      fbb, schema::CreateModel(fbb, model.version, operator_codes, subgraphs,
                               description, buffers, metadata_buffer, metadata,
                               signature_defs));
  // Hands over the builder's own memory with no final copy; the DetachedBuffer owns it from here
  // on.
  return fbb.Release();
}

// Sets up what the other methods take for granted: subgraph() dereferences the first subgraph, and
// a tensor whose buffer field stays at its default 0 has no data. The first constant added
// therefore gets buffer 1.
ModelBuilder::ModelBuilder() {
  model_.version = kSchemaVersion;
  model_.subgraphs.push_back(std::make_unique<schema::SubGraphT>());
  model_.subgraphs.front()->name = "main";
  model_.buffers.push_back(std::make_unique<schema::BufferT>());
}

// Returns the new tensor's position in the subgraph, the number by which operators and the input
// and output lists refer to it.
int ModelBuilder::AddTensor(schema::TensorType type, std::vector<int32_t> shape,
                            std::string name, Quantization quantization) {
  auto tensor = std::make_unique<schema::TensorT>();
  tensor->type = type;
  tensor->shape = std::move(shape);
  tensor->name = std::move(name);
  // An empty scale means no quantization table; zero points or a dimension given without a scale
  // are dropped.
  if (!quantization.scale.empty()) {
    tensor->quantization = std::make_unique<schema::QuantizationParametersT>();
    tensor->quantization->scale = std::move(quantization.scale);
    tensor->quantization->zero_point = std::move(quantization.zero_point);
    tensor->quantization->quantized_dimension =
        quantization.quantized_dimension;
  }
  subgraph().tensors.push_back(std::move(tensor));
  return static_cast<int>(subgraph().tensors.size()) - 1;
}

// Inputs are listed in call order, so the order of the AddInput calls is the model's input order.
int ModelBuilder::AddInput(schema::TensorType type, std::vector<int32_t> shape,
                           std::string name, Quantization quantization) {
  const int index = AddTensor(type, std::move(shape), std::move(name),
                              std::move(quantization));
  subgraph().inputs.push_back(index);
  return index;
}

// Each call appends a buffer of its own, even for bytes equal to an earlier constant's. The bytes
// are copied, so the caller's span may end after the call. Their number is not compared with the
// shape here.
int ModelBuilder::AddConstant(schema::TensorType type,
                              std::vector<int32_t> shape,
                              absl::Span<const uint8_t> data, std::string name,
                              Quantization quantization) {
  const int index = AddTensor(type, std::move(shape), std::move(name),
                              std::move(quantization));
  auto buffer = std::make_unique<schema::BufferT>();
  buffer->data.assign(data.begin(), data.end());
  model_.buffers.push_back(std::move(buffer));
  // The buffer just pushed is the last one, so this must follow the push_back above.
  subgraph().tensors[index]->buffer =
      static_cast<uint32_t>(model_.buffers.size() - 1);
  return index;
}

int ModelBuilder::AddInt32Constant(std::vector<int32_t> shape,
                                   absl::Span<const int32_t> values,
                                   std::string name,
                                   Quantization quantization) {
  std::vector<uint8_t> data(values.size() * sizeof(int32_t));
  // memcpy must not be given a null pointer even for zero bytes, and empty spans and vectors may
  // hold one.
  if (!values.empty()) std::memcpy(data.data(), values.data(), data.size());
  return AddConstant(schema::TensorType::INT32, std::move(shape), data,
                     std::move(name), std::move(quantization));
}

void ModelBuilder::AddOutput(int tensor) {
  subgraph().outputs.push_back(tensor);
}

// Finds the entry for this operator, custom name and version, or appends one. Two CONV_2D
// operators of version 1 share an entry, while one of version 2 gets its own. Existing entries
// keep their places, so indices already stored in operators stay right.
uint32_t ModelBuilder::OperatorCodeIndex(schema::BuiltinOperator op,
                                         const std::string& custom_name,
                                         int32_t version) {
  for (size_t i = 0; i < model_.operator_codes.size(); ++i) {
    const schema::OperatorCodeT& code = *model_.operator_codes[i];
    if (code.builtin_code == op && code.custom_code == custom_name &&
        code.version == version) {
      return static_cast<uint32_t>(i);
    }
  }
  auto code = std::make_unique<schema::OperatorCodeT>();
  // The full operator number goes here, and the 8-bit field below repeats it while it fits: number
  // 3 is written to both, while 127 and above leave the placeholder in the old field.
  code->builtin_code = op;
  // Readers of the old 8-bit field see the placeholder for larger codes.
  code->deprecated_builtin_code = static_cast<int8_t>(
      static_cast<int32_t>(op) < 127
          ? static_cast<int32_t>(op)
          : static_cast<int32_t>(
                schema::BuiltinOperator::PLACEHOLDER_FOR_GREATER_OP_CODES));
  code->custom_code = custom_name;
  code->version = version;
  model_.operator_codes.push_back(std::move(code));
  return static_cast<uint32_t>(model_.operator_codes.size() - 1);
}

// Resolves the operator code first, then appends the node. Inputs and outputs keep the given
// order, since operators tell their tensors apart by position.
int ModelBuilder::AddOperator(schema::BuiltinOperator op,
                              std::vector<int32_t> inputs,
                              std::vector<int32_t> outputs,
                              schema::BuiltinOptionsUnion options,
                              int32_t version) {
  auto node = std::make_unique<schema::OperatorT>();
  node->opcode_index = OperatorCodeIndex(op, "", version);
  node->inputs = std::move(inputs);
  node->outputs = std::move(outputs);
  node->builtin_options = std::move(options);
  subgraph().operators.push_back(std::move(node));
  return static_cast<int>(subgraph().operators.size()) - 1;
}

// Custom operators share the code CUSTOM, so the name is what separates their operator code
// entries. Their options are raw bytes, and the builtin options union stays at NONE.
int ModelBuilder::AddCustomOperator(const std::string& name,
                                    std::vector<int32_t> inputs,
                                    std::vector<int32_t> outputs,
                                    std::vector<uint8_t> custom_options,
                                    int32_t version) {
  auto node = std::make_unique<schema::OperatorT>();
  node->opcode_index =
      OperatorCodeIndex(schema::BuiltinOperator::CUSTOM, name, version);
  node->inputs = std::move(inputs);
  node->outputs = std::move(outputs);
  node->custom_options = std::move(custom_options);
  subgraph().operators.push_back(std::move(node));
  return static_cast<int>(subgraph().operators.size()) - 1;
}

// One stride serves both directions, and options not set here, such as dilation, keep their schema
// defaults. The bias keeps its third place when it is omitted: -1 gives the inputs {input, filter,
// -1}.
int ModelBuilder::AddConv2D(int input, int filter, int bias, int output,
                            int stride, schema::Padding padding,
                            schema::ActivationFunctionType activation) {
  schema::BuiltinOptionsUnion options;
  schema::Conv2DOptionsT conv;
  conv.padding = padding;
  conv.stride_w = stride;
  conv.stride_h = stride;
  conv.fused_activation_function = activation;
  // Set records the union's type along with the value, so the two agree.
  options.Set(std::move(conv));
  return AddOperator(schema::BuiltinOperator::CONV_2D, {input, filter, bias},
                     {output}, std::move(options));
}

// The multiplier is stored as given. With 8 input channels and a multiplier of 2 the output tensor
// should have 16 channels, which is not checked here.
int ModelBuilder::AddDepthwiseConv2D(
    int input, int filter, int bias, int output, int stride,
    int depth_multiplier, schema::Padding padding,
    schema::ActivationFunctionType activation) {
  schema::BuiltinOptionsUnion options;
  schema::DepthwiseConv2DOptionsT conv;
  conv.padding = padding;
  conv.stride_w = stride;
  conv.stride_h = stride;
  conv.depth_multiplier = depth_multiplier;
  conv.fused_activation_function = activation;
  options.Set(std::move(conv));
  return AddOperator(schema::BuiltinOperator::DEPTHWISE_CONV_2D,
                     {input, filter, bias}, {output}, std::move(options));
}

int ModelBuilder::AddFullyConnected(int input, int weights, int bias,
                                    int output,
                                    schema::ActivationFunctionType activation) {
  schema::BuiltinOptionsUnion options;
  schema::FullyConnectedOptionsT fully_connected;
  fully_connected.fused_activation_function = activation;
  options.Set(std::move(fully_connected));
  return AddOperator(schema::BuiltinOperator::FULLY_CONNECTED,
                     {input, weights, bias}, {output}, std::move(options));
}

// The caller names the operator because average and max pooling share one options table. The
// window is square: size 2 with stride 2 halves an even height and width.
int ModelBuilder::AddPool2D(schema::BuiltinOperator op, int input, int output,
                            int filter_size, int stride,
                            schema::Padding padding) {
  schema::BuiltinOptionsUnion options;
  schema::Pool2DOptionsT pool;
  pool.padding = padding;
  pool.stride_w = stride;
  pool.stride_h = stride;
  pool.filter_width = filter_size;
  pool.filter_height = filter_size;
  options.Set(std::move(pool));
  return AddOperator(op, {input}, {output}, std::move(options));
}

int ModelBuilder::AddAdd(int lhs, int rhs, int output,
                         schema::ActivationFunctionType activation) {
  schema::BuiltinOptionsUnion options;
  schema::AddOptionsT add;
  add.fused_activation_function = activation;
  options.Set(std::move(add));
  return AddOperator(schema::BuiltinOperator::ADD, {lhs, rhs}, {output},
                     std::move(options));
}

// Stores the new shape twice, as a constant second input and in the options. The constant takes
// the next tensor index, so a caller must not work out later indices without counting it. The
// output tensor must already exist, as its name is read here.
int ModelBuilder::AddReshape(int input, int output,
                             std::vector<int32_t> new_shape) {
  // Must run before new_shape is moved into the options below. A new shape of {1, 4} makes a
  // constant of shape {2} holding 8 bytes.
  const int shape =
      AddInt32Constant({static_cast<int32_t>(new_shape.size())}, new_shape,
                       subgraph().tensors[output]->name + "/shape");
  schema::BuiltinOptionsUnion options;
  schema::ReshapeOptionsT reshape;
  reshape.new_shape = std::move(new_shape);
  options.Set(std::move(reshape));
  return AddOperator(schema::BuiltinOperator::RESHAPE, {input, shape}, {output},
                     std::move(options));
}

int ModelBuilder::AddSoftmax(int input, int output, float beta) {
  schema::BuiltinOptionsUnion options;
  schema::SoftmaxOptionsT softmax;
  softmax.beta = beta;
  options.Set(std::move(softmax));
  return AddOperator(schema::BuiltinOperator::SOFTMAX, {input}, {output},
                     std::move(options));
}

// Leaves model_ unchanged, so more can be added and Build called again.
std::string ModelBuilder::Build() const { return PackModel(model_); }

}  // namespace korvex::tflite
