/*
 * Turns a Subgraph, or a chosen part of it, back into a serialized model. The public methods
 * settle which plan, inputs and outputs apply and check each index; ModelAssembler then trusts
 * those indices, renumbers the tensors that stay, and builds object tables that are packed once.
 * Nodes are written from their source tables where they have one, while a registered custom writer
 * takes over for nodes with its custom name. Tensor bytes are referenced in the graph until
 * packing, so the graph must stay unchanged during a write.
 */
#include "tflite/subgraph_writer.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "absl/types/span.h"
#include "support/file_io.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/model_builder.h"

namespace korvex::tflite {
namespace {

using schema::BuiltinOperator;

// Subgraph::tensor returns null for an index out of range, which is the whole test here. The
// optional marker passes just where the caller allows it; `what` opens the error message.
absl::Status CheckTensorIndex(const Subgraph& subgraph, int tensor,
                              bool allow_optional, const char* what) {
  if (allow_optional && tensor == kOptionalTensor) return absl::OkStatus();
  if (subgraph.tensor(tensor) == nullptr) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "%s %d is not a tensor of the subgraph.", what, tensor));
  }
  return absl::OkStatus();
}

// Builds the written model as object tables, then packs it once.
class ModelAssembler {
 public:
  ModelAssembler(
      Subgraph& subgraph,
      const std::map<std::string, SubgraphWriter::CustomWriter>& custom_writers)
      : subgraph_(subgraph), custom_writers_(custom_writers) {}

  // Marks the tensors in use, numbers and writes the ones that stay, then writes the operators,
  // which need the new numbers. Indices are not checked here: GetBuiltBuffer has done that. Tables
  // are appended to members, so one assembler serves for one model.
  absl::StatusOr<flatbuffers::DetachedBuffer> Assemble(
      const std::vector<int>& plan, const std::vector<int>& inputs,
      const std::vector<int>& outputs, const std::set<int>& unused) {
    model_.version = kSchemaVersion;
    model_.description = kExportedModelDescription;
    // Buffer 0 is the empty buffer that tensors without data refer to. model_.buffers and
    // buffer_data_ must grow together, since they are matched by index.
    model_.buffers.push_back(std::make_unique<schema::BufferT>());
    buffer_data_.emplace_back();
    auto written = std::make_unique<schema::SubGraphT>();
    written->name = subgraph_.name();

    // Which tensors stay, and their new indices.
    std::vector<bool> used(subgraph_.tensors_size(), false);
    auto mark = [&](const std::vector<int>& tensors) {
      for (int tensor : tensors) {
        if (tensor != kOptionalTensor) used[tensor] = true;
      }
    };
    for (int node_index : plan) {
      const Node& node = subgraph_.node_and_registration(node_index)->first;
      mark(node.inputs);
      mark(node.outputs);
      mark(node.intermediates);
    }
    mark(inputs);
    mark(outputs);
    new_index_.assign(subgraph_.tensors_size(), kOptionalTensor);
    for (size_t i = 0; i < subgraph_.tensors_size(); ++i) {
      // A tensor is dropped when it is both listed as unused and named by nothing being written,
      // so a wrong entry in the list cannot remove one that is needed. With four tensors and
      // tensor 1 dropped, tensors 0, 2 and 3 become 0, 1 and 2.
      if (!used[i] && unused.count(static_cast<int>(i)) > 0) continue;
      new_index_[i] = static_cast<int>(written->tensors.size());
      written->tensors.push_back(WriteTensor(subgraph_.tensors()[i]));
    }

    for (int node_index : plan) {
      absl::StatusOr<std::unique_ptr<schema::OperatorT>> op =
          WriteOperator(node_index);
      if (!op.ok()) return op.status();
      written->operators.push_back(*std::move(op));
    }
    written->inputs = Remap(inputs);
    written->outputs = Remap(outputs);
    model_.subgraphs.push_back(std::move(written));
    return PackModelWithBufferData(model_, buffer_data_);
  }

 private:
  // Each list passed in was marked as used in Assemble, so none of its tensors has been dropped.
  // Optional entries keep their marker and their position, because operators read inputs by
  // position.
  std::vector<int32_t> Remap(const std::vector<int>& tensors) const {
    std::vector<int32_t> remapped;
    remapped.reserve(tensors.size());
    for (int tensor : tensors) {
      remapped.push_back(tensor == kOptionalTensor ? kOptionalTensor
                                                   : new_index_[tensor]);
    }
    return remapped;
  }

  // Constant data, and the bytes an input holds until it is fed, go to a
  // buffer of their own; tensors that shared a source buffer share the
  // written one.
  uint32_t WriteBuffer(const Tensor& tensor) {
    if (tensor.data.empty()) return 0;
    // The key is the address and size, not the content: equal bytes stored at two places are
    // written twice. The first constant gets index 1, as buffer 0 is already there.
    const auto key = std::make_pair(tensor.data.data(), tensor.data.size());
    auto [it, inserted] = buffer_index_.try_emplace(
        key, static_cast<uint32_t>(model_.buffers.size()));
    if (inserted) {
      // Packed from where the graph holds them, not copied here first.
      model_.buffers.push_back(std::make_unique<schema::BufferT>());
      buffer_data_.push_back(tensor.data);
    }
    return it->second;
  }

  std::unique_ptr<schema::TensorT> WriteTensor(const Tensor& tensor) {
    // Start from the source table so that what the graph does not
    // interpret survives, then set what the graph holds.
    auto written = std::make_unique<schema::TensorT>();
    if (tensor.source != nullptr) tensor.source->UnPackTo(written.get());
    written->shape.assign(tensor.dims.begin(), tensor.dims.end());
    written->shape_signature.assign(tensor.dims_signature.begin(),
                                    tensor.dims_signature.end());
    written->type = tensor.type;
    written->name = tensor.name;
    written->is_variable = tensor.is_variable;
    // Replaces the index copied by UnPackTo, which counts in the source model's buffers and means
    // nothing in the new one.
    written->buffer = WriteBuffer(tensor);
    // For other quantization types, whatever the source table held is left as it was unpacked.
    if (tensor.quantization_type == QuantizationType::kAffine) {
      const bool stored = written->quantization != nullptr;
      if (!stored) {
        written->quantization =
            std::make_unique<schema::QuantizationParametersT>();
      }
      written->quantization->scale = tensor.quantization.scale;
      written->quantization->zero_point = tensor.quantization.zero_point;
      // A loaded tensor keeps the dimension its model stored, which the
      // graph may read otherwise (one scale per element of a rank-1 tensor
      // runs along axis 0 whatever it names).
      if (!stored) {
        written->quantization->quantized_dimension =
            tensor.quantization.quantized_dimension;
      }
    }
    return written;
  }

  // Returns the index of the code for this operator, name and version, adding it on first use. The
  // map and model_.operator_codes grow together, so the vector's size before the push is the new
  // entry's index.
  uint32_t OperatorCodeIndex(BuiltinOperator builtin,
                             const std::string& custom_name, int32_t version) {
    const auto key = std::make_tuple(builtin, custom_name, version);
    auto [it, inserted] = opcode_index_.try_emplace(
        key, static_cast<uint32_t>(model_.operator_codes.size()));
    if (inserted) {
      auto code = std::make_unique<schema::OperatorCodeT>();
      code->builtin_code = builtin;
      // The older field is one byte wide, so larger codes are capped at the placeholder, 127: code
      // 150 is stored as 127 here and in full in builtin_code.
      code->deprecated_builtin_code = static_cast<int8_t>(
          std::min(static_cast<int32_t>(builtin),
                   static_cast<int32_t>(
                       BuiltinOperator::PLACEHOLDER_FOR_GREATER_OP_CODES)));
      code->custom_code = custom_name;
      code->version = version;
      model_.operator_codes.push_back(std::move(code));
    }
    return it->second;
  }

  // Picks one of three sources for the options: a custom writer registered for the name, the
  // option bytes held by the node for a custom operator, or the unpacked source table for a
  // builtin. A node that fits none of them fails.
  absl::StatusOr<std::unique_ptr<schema::OperatorT>> WriteOperator(
      int node_index) {
    auto& [node, registration] = *subgraph_.node_and_registration(node_index);
    auto op = std::make_unique<schema::OperatorT>();
    if (node.source != nullptr) node.source->UnPackTo(op.get());
    op->inputs = Remap(node.inputs);
    op->outputs = Remap(node.outputs);
    op->intermediates = Remap(node.intermediates);
    // This list runs parallel to the inputs, so it is dropped once the lengths differ.
    if (op->mutating_variable_inputs.size() != op->inputs.size()) {
      op->mutating_variable_inputs.clear();
    }
    // The offset and size refer to option bytes stored outside the source model's tables. Those
    // positions do not hold in the new model, where custom options are written inline.
    op->large_custom_options_offset = 0;
    op->large_custom_options_size = 0;
    // Versions start at 1, so a registration with a lower number is written as 1.
    const int32_t version = std::max(registration.version, 1);

    BuiltinOperator builtin =
        static_cast<BuiltinOperator>(registration.builtin_code);
    auto writer = custom_writers_.end();
    if (!registration.custom_name.empty()) {
      writer = custom_writers_.find(registration.custom_name);
    }
    // The writer wins even if the node has a source table. Options unpacked from that table are
    // cleared first, so nothing of them mixes with the writer's output, and FLEXBUFFERS stands
    // unless the writer sets another format.
    if (writer != custom_writers_.end()) {
      builtin = BuiltinOperator::CUSTOM;
      op->builtin_options.Reset();
      op->custom_options.clear();
      op->custom_options_format = schema::CustomOptionsFormat::FLEXBUFFERS;
      if (absl::Status status =
              writer->second(subgraph_, node_index, &op->custom_options,
                             &op->custom_options_format);
          !status.ok()) {
        return status;
      }
    } else if (builtin == BuiltinOperator::CUSTOM) {
      op->custom_options.assign(node.custom_initial_data.begin(),
                                node.custom_initial_data.end());
      op->custom_options_format = node.custom_options_format;
    } else if (builtin == BuiltinOperator::DELEGATE || node.source == nullptr) {
      // Without a writer a delegate kernel has no form in the schema, and a builtin without a
      // source table has no options to copy.
      return absl::FailedPreconditionError(absl::StrFormat(
          "Node %d is a delegate kernel and no custom writer is registered "
          "for \"%s\".",
          node_index, registration.custom_name));
    }
    // The name goes into the key for custom operators alone, so a name left on a builtin's
    // registration does not split its code in two.
    op->opcode_index = OperatorCodeIndex(
        builtin,
        builtin == BuiltinOperator::CUSTOM ? registration.custom_name : "",
        version);
    return op;
  }

  Subgraph& subgraph_;
  const std::map<std::string, SubgraphWriter::CustomWriter>& custom_writers_;
  schema::ModelT model_;
  // New index by old tensor index; a dropped tensor holds kOptionalTensor.
  std::vector<int> new_index_;
  std::map<std::pair<const uint8_t*, size_t>, uint32_t> buffer_index_;
  // The bytes of each written buffer, by buffer index.
  std::vector<absl::Span<const uint8_t>> buffer_data_;
  std::map<std::tuple<BuiltinOperator, std::string, int32_t>, uint32_t>
      opcode_index_;
};

}  // namespace

// Decides by the type of the options, so it works on a node without its registration.
bool CallsOtherSubgraphs(schema::BuiltinOptions type) {
  switch (type) {
    case schema::BuiltinOptions::IfOptions:
    case schema::BuiltinOptions::WhileOptions:
    case schema::BuiltinOptions::CallOnceOptions:
    case schema::BuiltinOptions::CallOptions:
      return true;
    default:
      return false;
  }
}

absl::Status SubgraphWriter::RegisterCustomWriter(
    const std::string& custom_name, CustomWriter writer) {
  if (!writer) {
    return absl::InvalidArgumentError("A custom writer needs a function.");
  }
  // emplace leaves an existing entry untouched, so the first writer stays in force when a name is
  // registered again.
  if (!custom_writers_.emplace(custom_name, std::move(writer)).second) {
    return absl::AlreadyExistsError(absl::StrFormat(
        "A custom writer for \"%s\" is already registered.", custom_name));
  }
  return absl::OkStatus();
}

// Walks the plan in order and tracks which tensors have a value, so a plan that reads a tensor too
// early is refused. With input 0, node 0 computing 1 from 0 and node 1 computing 2 from 1, plan 0
// 1 passes, while plan 1 0 fails at node 1, which reads tensor 1.
absl::Status SubgraphWriter::SetCustomInputOutput(
    std::vector<int> inputs, std::vector<int> outputs,
    std::vector<int> execution_plan) {
  std::vector<bool> known(subgraph_.tensors_size(), false);
  for (int tensor : inputs) {
    if (absl::Status status =
            CheckTensorIndex(subgraph_, tensor, false, "Input");
        !status.ok()) {
      return status;
    }
    known[tensor] = true;
  }
  // Constants and variables have a value before any node runs, so they need not be listed as
  // inputs.
  for (size_t i = 0; i < subgraph_.tensors_size(); ++i) {
    const Tensor& tensor = subgraph_.tensors()[i];
    if (tensor.is_constant() || tensor.is_variable) known[i] = true;
  }
  std::vector<bool> planned(subgraph_.nodes_size(), false);
  for (int node_index : execution_plan) {
    const auto* entry = subgraph_.node_and_registration(node_index);
    // The null test must come first: it shows that node_index is in range before planned is
    // indexed with it.
    if (entry == nullptr || planned[node_index]) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Node %d is not a node of the subgraph or is listed twice.",
          node_index));
    }
    planned[node_index] = true;
    // Inputs are checked before the node's outputs become known, so a node cannot supply its own
    // input.
    for (int tensor : entry->first.inputs) {
      if (absl::Status status =
              CheckTensorIndex(subgraph_, tensor, true, "Node input");
          !status.ok()) {
        return status;
      }
      if (tensor != kOptionalTensor && !known[tensor]) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Node %d reads tensor %d, which is neither an input, a constant, "
            "a variable nor computed by an earlier node.",
            node_index, tensor));
      }
    }
    for (int tensor : entry->first.outputs) {
      if (absl::Status status =
              CheckTensorIndex(subgraph_, tensor, false, "Node output");
          !status.ok()) {
        return status;
      }
      known[tensor] = true;
    }
  }
  for (int tensor : outputs) {
    if (absl::Status status =
            CheckTensorIndex(subgraph_, tensor, false, "Output");
        !status.ok()) {
      return status;
    }
    if (!known[tensor]) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Output %d is computed by none of the written nodes.", tensor));
    }
  }
  // Stored only after all checks, so a failed call leaves the previous selection in force.
  inputs_ = std::move(inputs);
  outputs_ = std::move(outputs);
  execution_plan_ = std::move(execution_plan);
  return absl::OkStatus();
}

// Copies the built buffer into a string; GetBuiltBuffer hands it over without that copy.
absl::StatusOr<std::string> SubgraphWriter::GetBuffer() {
  absl::StatusOr<flatbuffers::DetachedBuffer> built = GetBuiltBuffer();
  if (!built.ok()) return built.status();
  return std::string(BytesOf(*built));
}

absl::StatusOr<flatbuffers::DetachedBuffer> SubgraphWriter::GetBuiltBuffer() {
  // A selection from SetCustomInputOutput takes precedence, otherwise the graph's own lists are
  // used.
  const std::vector<int>& plan =
      execution_plan_ ? *execution_plan_ : subgraph_.execution_plan();
  const std::vector<int>& inputs = inputs_ ? *inputs_ : subgraph_.inputs();
  const std::vector<int>& outputs = outputs_ ? *outputs_ : subgraph_.outputs();
  for (int node_index : plan) {
    const Node& node = subgraph_.node_and_registration(node_index)->first;
    if (!keep_subgraph_calls_ &&
        CallsOtherSubgraphs(node.builtin_options_type)) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "Node %d calls other subgraphs, which a one-subgraph model cannot "
          "hold.",
          node_index));
    }
    // Assemble indexes its vectors with these numbers unchecked, so each must be in range by now.
    // The optional marker is accepted among inputs but not among outputs or intermediates.
    for (const std::vector<int>* tensors :
         {&node.inputs, &node.outputs, &node.intermediates}) {
      for (int tensor : *tensors) {
        if (absl::Status status = CheckTensorIndex(
                subgraph_, tensor, tensors == &node.inputs, "Node tensor");
            !status.ok()) {
          return status;
        }
      }
    }
  }
  for (const std::vector<int>* tensors : {&inputs, &outputs}) {
    for (int tensor : *tensors) {
      if (absl::Status status =
              CheckTensorIndex(subgraph_, tensor, false, "Graph tensor");
          !status.ok()) {
        return status;
      }
    }
  }
  return ModelAssembler(subgraph_, custom_writers_)
      .Assemble(plan, inputs, outputs, unused_tensors_);
}

// The model is built completely first, so a failed build never reaches the file.
absl::Status SubgraphWriter::Write(const std::string& path) {
  absl::StatusOr<std::string> bytes = GetBuffer();
  if (!bytes.ok()) return bytes.status();
  return WriteWholeFile(path, *bytes);
}

// Indices that name no node are skipped, so the answer covers the nodes that exist.
bool PlanCallsOtherSubgraphs(const Subgraph& subgraph,
                             const std::vector<int>& plan) {
  for (int node_index : plan) {
    const auto* entry = subgraph.node_and_registration(node_index);
    if (entry != nullptr &&
        CallsOtherSubgraphs(entry->first.builtin_options_type)) {
      return true;
    }
  }
  return false;
}

// Starts from every tensor and strikes out those the nodes read or write; erasing an optional
// marker has no effect. With three tensors and one node reading 0 and writing 2, the result is
// {1}. A tensor named only as an intermediate stays in the set, yet Assemble still writes it when
// a planned node lists it.
std::set<int> CollectUnusedTensors(const Subgraph& subgraph,
                                   const std::vector<int>& nodes) {
  std::set<int> unused;
  for (size_t i = 0; i < subgraph.tensors_size(); ++i) {
    unused.insert(static_cast<int>(i));
  }
  for (int node_index : nodes) {
    const auto* entry = subgraph.node_and_registration(node_index);
    if (entry == nullptr) continue;
    for (const std::vector<int>* tensors :
         {&entry->first.inputs, &entry->first.outputs}) {
      for (int tensor : *tensors) unused.erase(tensor);
    }
  }
  return unused;
}

}  // namespace korvex::tflite
