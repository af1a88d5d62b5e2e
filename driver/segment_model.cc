/*
 * Reads a single-subgraph model into the plain graph used for partitioning, and writes a chosen
 * run of its operators as a model of its own. The writer first collects the tensors and operator
 * codes in use, then numbers them densely, then copies them with each reference rewritten.
 * Operator and tensor indices passed in refer to the source subgraph, in the same numbering that
 * SegmentationGraphOf reports.
 */
#include "driver/segment_model.h"

#include <map>
#include <memory>
#include <set>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "flatbuffers/flatbuffers.h"
#include "tflite/schema_generated.h"

namespace korvex::driver {
namespace {

namespace schema = tflite::schema;

// The returned pointer refers to memory of `model`, so it must not be used after the model is
// gone.
absl::StatusOr<const schema::SubGraph*> OnlySubgraph(
    const tflite::FlatBufferModel& model) {
  const auto* subgraphs = model.GetModel()->subgraphs();
  const size_t count = subgraphs == nullptr ? 0 : subgraphs->size();
  if (count != 1) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The model has ", count,
        " subgraphs; only models with one subgraph can be segmented."));
  }
  return subgraphs->Get(0);
}

template <typename T>
std::vector<int32_t> Indices(const flatbuffers::Vector<T>* vector) {
  // An absent flatbuffer vector reads as null and is treated as an empty list.
  if (vector == nullptr) return {};
  return std::vector<int32_t>(vector->begin(), vector->end());
}

std::unique_ptr<schema::BufferT> BufferWithData(
    absl::Span<const uint8_t> data) {
  auto buffer = std::make_unique<schema::BufferT>();
  buffer->data.assign(data.begin(), data.end());
  return buffer;
}

}  // namespace

absl::StatusOr<SegmentationGraph> SegmentationGraphOf(
    const tflite::FlatBufferModel& model) {
  absl::StatusOr<const schema::SubGraph*> subgraph = OnlySubgraph(model);
  if (!subgraph.ok()) return subgraph.status();
  SegmentationGraph graph;
  if ((*subgraph)->operators() != nullptr) {
    for (const schema::Operator* op : *(*subgraph)->operators()) {
      graph.operators.push_back(
          {Indices(op->inputs()), Indices(op->outputs())});
    }
  }
  graph.inputs = Indices((*subgraph)->inputs());
  if ((*subgraph)->tensors() != nullptr) {
    for (const schema::Tensor* tensor : *(*subgraph)->tensors()) {
      // The graph needs just the length of the data. A buffer of zero length counts as no data, so
      // its tensor is recorded as computed.
      const absl::Span<const uint8_t> data = model.BufferData(tensor->buffer());
      graph.constant_bytes.push_back(
          data.empty()
              ? std::nullopt
              : std::optional<int64_t>(static_cast<int64_t>(data.size())));
    }
  }
  return graph;
}

absl::StatusOr<std::string> BuildSegmentModel(
    const tflite::FlatBufferModel& model, const std::vector<int32_t>& operators,
    const std::vector<int32_t>& input_tensors,
    const std::vector<int32_t>& output_tensors) {
  absl::StatusOr<const schema::SubGraph*> found = OnlySubgraph(model);
  if (!found.ok()) return found.status();
  const schema::SubGraph& subgraph = **found;
  const schema::Model& source = *model.GetModel();
  const auto& source_operators = *subgraph.operators();
  const auto& source_tensors = *subgraph.tensors();

  // What the operators use, in ascending source order. Intermediates are
  // tensors of the operator too and are kept with it.
  std::set<int32_t> kept_tensors;
  std::set<uint32_t> kept_codes;
  for (int32_t index : operators) {
    const schema::Operator& op = *source_operators.Get(index);
    for (const auto* list : {op.inputs(), op.outputs(), op.intermediates()}) {
      for (int32_t tensor : Indices(list)) {
        if (tensor != -1) kept_tensors.insert(tensor);
      }
    }
    kept_codes.insert(op.opcode_index());
  }
  // New indices are the ranks in the sorted sets: kept tensors 2, 5 and 9 become 0, 1 and 2. The
  // copy loops below walk the same sets, so each copied item lands at the position its map entry
  // names.
  std::map<int32_t, int32_t> tensor_map;
  std::map<uint32_t, uint32_t> code_map;
  for (int32_t tensor : kept_tensors) {
    tensor_map.emplace(tensor, static_cast<int32_t>(tensor_map.size()));
  }
  for (uint32_t code : kept_codes) {
    code_map.emplace(code, static_cast<uint32_t>(code_map.size()));
  }
  // An absent input keeps its -1, since operators tell inputs apart by position. Tensors outside
  // the map are dropped; that cannot happen to an operator's own lists, but it removes a segment
  // input or output that no kept operator uses.
  auto renumber = [&](const std::vector<int32_t>& tensors) {
    std::vector<int32_t> renumbered;
    for (int32_t tensor : tensors) {
      if (tensor == -1) {
        renumbered.push_back(-1);
      } else if (auto it = tensor_map.find(tensor); it != tensor_map.end()) {
        renumbered.push_back(it->second);
      }
    }
    return renumbered;
  };

  schema::ModelT segment;
  segment.version = source.version();
  if (source.description() != nullptr) {
    segment.description = source.description()->str();
  }
  // Buffer 0 is copied first so that tensors referring to buffer 0 can keep that number.
  segment.buffers.push_back(BufferWithData(model.BufferData(0)));
  auto new_subgraph = std::make_unique<schema::SubGraphT>();
  for (int32_t index : kept_tensors) {
    std::unique_ptr<schema::TensorT> tensor(
        source_tensors.Get(index)->UnPack());
    // Other tensors get a fresh copy of their data, numbered by its position: the first one gets
    // buffer 1. Two tensors sharing a source buffer end up with separate copies.
    if (tensor->buffer != 0) {
      segment.buffers.push_back(
          BufferWithData(model.BufferData(tensor->buffer)));
      tensor->buffer = static_cast<uint32_t>(segment.buffers.size() - 1);
    }
    new_subgraph->tensors.push_back(std::move(tensor));
  }
  for (uint32_t code : kept_codes) {
    segment.operator_codes.emplace_back(
        source.operator_codes()->Get(code)->UnPack());
  }
  // Operators are written in the order the caller gives, which must therefore be a valid execution
  // order.
  for (int32_t index : operators) {
    const schema::Operator& source_op = *source_operators.Get(index);
    std::unique_ptr<schema::OperatorT> op(source_op.UnPack());
    op->inputs = renumber(op->inputs);
    op->outputs = renumber(op->outputs);
    op->intermediates = renumber(op->intermediates);
    // The lookup finds an entry for each operator, because the codes were collected from this same
    // list.
    op->opcode_index = code_map.at(op->opcode_index);
    if (op->large_custom_options_size > 0) {
      // Options stored after the source's flatbuffer move inline.
      const absl::Span<const uint8_t> options = model.CustomOptions(source_op);
      // The offset counts from the start of the source file and would mean nothing in the new one,
      // so both offset and size are cleared once the bytes are inline.
      op->custom_options.assign(options.begin(), options.end());
      op->large_custom_options_offset = 0;
      op->large_custom_options_size = 0;
    }
    new_subgraph->operators.push_back(std::move(op));
  }
  // The order of the caller's lists becomes the order of the segment's inputs and outputs.
  new_subgraph->inputs = renumber(input_tensors);
  new_subgraph->outputs = renumber(output_tensors);
  if (subgraph.name() != nullptr) new_subgraph->name = subgraph.name()->str();
  segment.subgraphs.push_back(std::move(new_subgraph));

  // 1024 is just the initial capacity; the builder grows as needed.
  flatbuffers::FlatBufferBuilder builder(1024);
  builder.Finish(schema::Model::Pack(builder, &segment), "TFL3");
  // The builder owns the finished bytes, so they are copied out before it is destroyed. The
  // explicit size is needed because the data may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                     builder.GetSize());
}

}  // namespace korvex::driver
