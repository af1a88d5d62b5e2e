/*
 * Builds an Interpreter from a checked model in two passes: it first resolves the operator codes
 * to registrations, then fills one Subgraph per schema subgraph with tensors, inputs, outputs and
 * nodes. The registrations form a table in operator code order, which the nodes index by their
 * opcode_index. Tensor data and custom options stay views into the model's bytes, and tensors and
 * nodes also keep pointers to their schema objects, so the model has to outlive the result.
 */
#include "tflite/interpreter_builder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "tflite/builtin_names.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {
namespace {

template <typename T>
std::vector<int> ToVector(const flatbuffers::Vector<T>* values) {
  if (values == nullptr) return {};
  return std::vector<int>(values->begin(), values->end());
}

absl::StatusOr<std::vector<Registration>> ResolveOperatorCodes(
    const schema::Model& model, const OpResolver& resolver) {
  // Each code adds exactly one entry or ends the call with an error, so entry i belongs to
  // operator code i. Skipping a code would shift the later operators to wrong registrations.
  std::vector<Registration> registrations;
  if (model.operator_codes() == nullptr) return registrations;
  for (size_t i = 0; i < model.operator_codes()->size(); ++i) {
    const schema::OperatorCode& code = *model.operator_codes()->Get(i);
    const int32_t builtin = BuiltinCodeOf(code);
    const int32_t version = code.version();
    if (builtin == static_cast<int32_t>(schema::BuiltinOperator::CUSTOM)) {
      if (code.custom_code() == nullptr) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Operator code %d is CUSTOM but names no custom operator.", i));
      }
      const std::string name = code.custom_code()->str();
      if (const Registration* found = resolver.FindOp(name, version)) {
        registrations.push_back(*found);
      } else {
        // Unknown custom operators load; only running them would fail.
        Registration unresolved;
        unresolved.builtin_code = builtin;
        unresolved.custom_name = name;
        unresolved.version = version;
        registrations.push_back(std::move(unresolved));
      }
      continue;
    }
    const Registration* found = resolver.FindOp(builtin, version);
    if (found == nullptr) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Operator code %d: no registration for builtin operator %d (%s) "
          "version %d.",
          i, builtin, BuiltinOperatorName(builtin), version));
    }
    registrations.push_back(*found);
    // The found registration may serve a range of versions or carry no code of its own, so the
    // copy is stamped with what the model asked for.
    registrations.back().builtin_code = builtin;
    registrations.back().version = version;
  }
  return registrations;
}

Tensor MakeTensor(const FlatBufferModel& model, const schema::Tensor& source) {
  Tensor tensor;
  tensor.source = &source;
  tensor.type = source.type();
  tensor.dims = ToVector(source.shape());
  tensor.dims_signature = ToVector(source.shape_signature());
  if (source.name() != nullptr) tensor.name = source.name()->str();
  tensor.is_variable = source.is_variable();
  // The span is empty for a tensor without stored data, and that alone decides below between
  // constant and arena memory.
  tensor.data = model.BufferData(source.buffer());
  if (!tensor.data.empty()) {
    tensor.allocation_type = AllocationType::kMmapRo;
    tensor.bytes = tensor.data.size();
  } else {
    tensor.allocation_type = tensor.is_variable
                                 ? AllocationType::kArenaRwPersistent
                                 : AllocationType::kArenaRw;
    // With no data the size comes from type and shape: INT16 with dims {1, 2} needs 2 * 2 = 4
    // bytes. A size that cannot be computed is recorded as 0 and does not fail the load.
    tensor.bytes = BytesRequired(tensor.type, tensor.dims).value_or(0);
  }
  const schema::QuantizationParameters* quantization = source.quantization();
  // Both lists must have an entry, as front() is called on each below. Otherwise the tensor keeps
  // its default quantization type.
  if (quantization != nullptr && quantization->scale() != nullptr &&
      quantization->zero_point() != nullptr &&
      quantization->scale()->size() > 0 &&
      quantization->zero_point()->size() > 0) {
    tensor.quantization_type = QuantizationType::kAffine;
    tensor.quantization.scale.assign(quantization->scale()->begin(),
                                     quantization->scale()->end());
    tensor.quantization.zero_point.assign(quantization->zero_point()->begin(),
                                          quantization->zero_point()->end());
    tensor.quantization.quantized_dimension =
        quantization->quantized_dimension();
    // One scale per element of a rank-1 tensor runs along its only axis.
    if (tensor.dims.size() == 1 && tensor.quantization.scale.size() > 1) {
      // With dims {4}, four scales and a stored dimension of 3, the axis becomes 0. A single scale
      // keeps the stored 3. The schema object is untouched, so tensor.source still shows 3.
      tensor.quantization.quantized_dimension = 0;
    }
    // For a per-axis tensor these hold only the first channel's values.
    tensor.params.scale = tensor.quantization.scale.front();
    tensor.params.zero_point = tensor.quantization.zero_point.front();
  }
  return tensor;
}

void BuildSubgraph(const FlatBufferModel& model, const schema::SubGraph& source,
                   const std::vector<Registration>& registrations,
                   Subgraph& subgraph) {
  if (source.name() != nullptr) subgraph.set_name(source.name()->str());
  std::vector<Tensor> tensors;
  std::vector<int> variables;
  if (source.tensors() != nullptr) {
    tensors.reserve(source.tensors()->size());
    for (const schema::Tensor* tensor : *source.tensors()) {
      if (tensor->is_variable()) {
        variables.push_back(static_cast<int>(tensors.size()));
      }
      tensors.push_back(MakeTensor(model, *tensor));
    }
  }
  const std::vector<int> inputs = ToVector(source.inputs());
  // A tensor the subgraph lists as an input is fed at run time, whatever
  // its buffer holds: readers must not take its bytes for a constant, but
  // they stay its value until it is fed, and are written back with it.
  for (int input : inputs) {
    if (input >= 0 && input < static_cast<int>(tensors.size()) &&
        tensors[input].is_constant()) {
      tensors[input].allocation_type = AllocationType::kArenaRw;
    }
  }
  subgraph.SetTensors(std::move(tensors));
  subgraph.SetVariables(std::move(variables));
  subgraph.SetInputs(inputs);
  subgraph.SetOutputs(ToVector(source.outputs()));
  if (source.operators() == nullptr) return;
  for (const schema::Operator* op : *source.operators()) {
    Node node;
    node.source = op;
    node.inputs = ToVector(op->inputs());
    node.outputs = ToVector(op->outputs());
    node.intermediates = ToVector(op->intermediates());
    node.builtin_options_type = op->builtin_options_type();
    node.builtin_options = op->builtin_options();
    node.custom_initial_data = model.CustomOptions(*op);
    node.custom_options_format = op->custom_options_format();
    const Registration& registration = registrations[op->opcode_index()];
    // A registration with a name counts as custom, including an unresolved one. Others get a null
    // pointer and length 0; their options travel in the node.
    const bool custom = !registration.custom_name.empty();
    const char* init_data =
        custom ? reinterpret_cast<const char*>(node.custom_initial_data.data())
               : nullptr;
    const size_t init_size = custom ? node.custom_initial_data.size() : 0;
    // Moving the node does not disturb init_data, which points into the model's bytes and not into
    // the node.
    subgraph.AddNode(std::move(node), registration, init_data, init_size);
  }
}

}  // namespace

absl::StatusOr<std::unique_ptr<Interpreter>> InterpreterBuilder::Build() const {
  const schema::Model& model = *model_.GetModel();
  // Resolving first means a missing builtin fails before any node is built, and so before any
  // kernel is given its options.
  absl::StatusOr<std::vector<Registration>> registrations =
      ResolveOperatorCodes(model, resolver_);
  if (!registrations.ok()) return registrations.status();
  auto interpreter = std::make_unique<Interpreter>();
  // Added in model order, which makes the model's first subgraph the primary one.
  for (const schema::SubGraph* subgraph : *model.subgraphs()) {
    BuildSubgraph(model_, *subgraph, *registrations,
                  *interpreter->AddSubgraph());
  }
  return interpreter;
}

}  // namespace korvex::tflite
