/*
 * Checks the numbers in a flatbuffer model before other code follows them: buffer regions,
 * indices, shapes, types, enum values and union members. CheckModelStructure walks the model from
 * the top: version, buffers, then the tensors, lists, operators and dataflow of each subgraph, and
 * the signatures last. The first failure ends the walk with an invalid-argument status that says
 * where it lies. Order matters, since later steps index and dereference what earlier ones have
 * checked. Tables are read through plain accessors, so the bytes must already have passed the
 * flatbuffers verifier.
 */
#include "tflite/model_checks.h"

#include <cstddef>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "tflite/dataflow_checks.h"
#include "tflite/schema_generated.h"
#include "tflite/tensor.h"

namespace korvex::tflite {
namespace {

using schema::BuiltinOptions;

// Takes messages without arguments; the overload below takes the rest, and its format string is
// checked against the argument types at compile time.
absl::Status Invalid(const absl::FormatSpec<>& format) {
  return absl::InvalidArgumentError(absl::StrFormat(format));
}
template <typename... Args>
absl::Status Invalid(const absl::FormatSpec<Args...>& format,
                     const Args&... args) {
  return absl::InvalidArgumentError(absl::StrFormat(format, args...));
}

template <typename T>
size_t SizeOf(const flatbuffers::Vector<T>* vector) {
  // A vector field left out of the file reads as null. Counting it as empty lets the loops below
  // skip it without a test of their own.
  return vector == nullptr ? 0 : vector->size();
}

// A region [offset, offset + size) of the allocation, checked for overflow.
bool RegionFits(uint64_t offset, uint64_t size, size_t allocation_size) {
  // Adding offset and size could wrap around: offset 2 with the largest 64-bit size sums to 1.
  // Comparing with what is left after the offset cannot, and the first test keeps that subtraction
  // from going below zero. In 100 bytes, offset 90 with size 20 fails because 20 > 10, while size
  // 10 fits exactly.
  return offset <= allocation_size && size <= allocation_size - offset;
}

absl::Status CheckBuffers(const schema::Model& model,
                          absl::Span<const uint8_t> allocation) {
  const size_t count = SizeOf(model.buffers());
  for (size_t i = 0; i < count; ++i) {
    const schema::Buffer& buffer = *model.buffers()->Get(i);
    // The condition for data placed outside the tables must stay the same as in ResolveBufferData,
    // which takes the region without checking it again. Offsets 0 and 1 do not count as a
    // placement.
    if (buffer.offset() > 1 && buffer.size() > 0 &&
        !RegionFits(buffer.offset(), buffer.size(), allocation.size())) {
      return Invalid(
          "Buffer %d places %u bytes at offset %u, past the %u bytes of the "
          "model.",
          i, buffer.size(), buffer.offset(), allocation.size());
    }
  }
  for (size_t i = 0; i < SizeOf(model.metadata_buffer()); ++i) {
    const int32_t index = model.metadata_buffer()->Get(i);
    // These entries are signed, so a negative one is turned away before the cast; the unsigned
    // index of a metadata table below needs just the upper bound.
    if (index < 0 || static_cast<size_t>(index) >= count) {
      return Invalid(
          "Metadata buffer entry %d refers to buffer %d, past the "
          "%d buffers.",
          i, index, count);
    }
  }
  for (size_t i = 0; i < SizeOf(model.metadata()); ++i) {
    const uint32_t index = model.metadata()->Get(i)->buffer();
    if (index >= count) {
      return Invalid("Metadata %d refers to buffer %u, past the %d buffers.", i,
                     index, count);
    }
  }
  return absl::OkStatus();
}

// A union the object API can copy: a known type, and a value when the type
// is not NONE.
bool IsKnownUnionWithValue(schema::SparseIndexVector type, const void* value) {
  // A type above MAX comes from a schema this code does not know, so there is no way to tell what
  // its value holds.
  return type <= schema::SparseIndexVector::MAX &&
         (type == schema::SparseIndexVector::NONE || value != nullptr);
}

absl::Status CheckQuantization(const schema::Tensor& tensor, int subgraph,
                               int index) {
  const schema::QuantizationParameters* quantization = tensor.quantization();
  if (quantization == nullptr) return absl::OkStatus();
  // The verifier checks a vector's length field, not the alignment of its
  // 8-byte elements; reading misaligned ones is undefined.
  if (quantization->zero_point() != nullptr &&
      reinterpret_cast<uintptr_t>(quantization->zero_point()->data()) %
              alignof(int64_t) !=
          0) {
    return Invalid("Tensor %d of subgraph %d has misaligned zero points.",
                   index, subgraph);
  }
  // The same rule as for the sparse index unions: a known type, and a value unless the type is
  // NONE.
  if (quantization->details_type() > schema::QuantizationDetails::MAX ||
      (quantization->details_type() != schema::QuantizationDetails::NONE &&
       quantization->details() == nullptr)) {
    return Invalid(
        "Tensor %d of subgraph %d has unknown or missing quantization "
        "details.",
        index, subgraph);
  }
  const size_t scales = SizeOf(quantization->scale());
  const size_t zero_points = SizeOf(quantization->zero_point());
  // With either list missing there are no pairs of scale and zero point to check, as in a tensor
  // that records just its min and max.
  if (scales == 0 || zero_points == 0) return absl::OkStatus();
  if (scales != zero_points) {
    return Invalid("Tensor %d of subgraph %d has %d scales but %d zero points.",
                   index, subgraph, scales, zero_points);
  }
  // From here on both lists have the same length, so checking the number of scales covers the zero
  // points too.
  const int32_t dimension = quantization->quantized_dimension();
  const size_t rank = SizeOf(tensor.shape());
  // A rank-1 tensor with one scale per element is quantized along its only
  // axis, whatever dimension it names (converters write biases so).
  if (rank == 1 && scales > 1 &&
      static_cast<size_t>(tensor.shape()->Get(0)) == scales) {
    // A bias of shape {16} with 16 scales passes here even if it names dimension 3, which the
    // range test below would turn down.
    return absl::OkStatus();
  }
  // One scale is per-tensor quantization: its dimension names no axis.
  if (dimension < 0 || (scales > 1 && static_cast<size_t>(dimension) >= rank)) {
    return Invalid(
        "Tensor %d of subgraph %d is quantized along dimension %d of a "
        "rank-%d shape.",
        index, subgraph, dimension, rank);
  }
  // A filter of shape {1, 3, 3, 16} quantized along dimension 3 needs 16 scales. Reading that
  // entry of the shape relies on the test above, which has shown the dimension to be below the
  // rank; a missing shape has rank 0 and fails there.
  if (scales > 1 &&
      static_cast<size_t>(tensor.shape()->Get(dimension)) != scales) {
    return Invalid(
        "Tensor %d of subgraph %d has %d scales for the %d entries of its "
        "quantized dimension.",
        index, subgraph, scales, tensor.shape()->Get(dimension));
  }
  return absl::OkStatus();
}

// Checks the rank and each dimension of a shape or a shape signature, with `what` naming the one
// at fault in the message. Dimension 0 is accepted.
absl::Status CheckShape(const flatbuffers::Vector<int32_t>* shape,
                        const char* what, int subgraph, int index,
                        bool allow_unknown) {
  if (SizeOf(shape) > static_cast<size_t>(kMaxTensorRank)) {
    return Invalid(
        "Tensor %d of subgraph %d has a %s of %d dimensions; at "
        "most %d are allowed.",
        index, subgraph, what, SizeOf(shape), kMaxTensorRank);
  }
  for (size_t i = 0; i < SizeOf(shape); ++i) {
    const int32_t dim = shape->Get(i);
    // -1 stands for a size not known in advance and is accepted in a signature alone: {-1, 224}
    // passes as a signature but fails as a shape.
    if (dim < 0 && !(allow_unknown && dim == -1)) {
      return Invalid("Tensor %d of subgraph %d has dimension %d in its %s.",
                     index, subgraph, dim, what);
    }
  }
  return absl::OkStatus();
}

// Goes from the tensor's own fields to its data. The shape, type and buffer index must be known to
// be good before the end of the function, where they are used to find the data and work out its
// length.
absl::Status CheckTensor(const schema::Model& model,
                         const schema::Tensor& tensor, int subgraph, int index,
                         absl::Span<const uint8_t> allocation) {
  if (absl::Status status =
          CheckShape(tensor.shape(), "shape", subgraph, index, false);
      !status.ok()) {
    return status;
  }
  if (absl::Status status = CheckShape(
          tensor.shape_signature(), "shape signature", subgraph, index, true);
      !status.ok()) {
    return status;
  }
  // Type is a plain number in the file, so it can lie outside the enum. It is settled here, before
  // TensorTypeSize and BytesRequired are asked about it.
  if (tensor.type() < schema::TensorType::MIN ||
      tensor.type() > schema::TensorType::MAX) {
    return Invalid("Tensor %d of subgraph %d has unknown type %d.", index,
                   subgraph, static_cast<int>(tensor.type()));
  }
  const size_t buffers = SizeOf(model.buffers());
  // Buffer 0 gets no exception, so a model without buffers fails at its first tensor.
  if (tensor.buffer() >= buffers) {
    return Invalid(
        "Tensor %d of subgraph %d refers to buffer %u, past the %d buffers.",
        index, subgraph, tensor.buffer(), buffers);
  }
  if (absl::Status status = CheckQuantization(tensor, subgraph, index);
      !status.ok()) {
    return status;
  }
  if (tensor.sparsity() != nullptr) {
    // Each dimension carries two unions, segments and indices, and both must be fit to copy.
    const auto* dimensions = tensor.sparsity()->dim_metadata();
    for (size_t i = 0; i < SizeOf(dimensions); ++i) {
      const schema::DimensionMetadata& dimension = *dimensions->Get(i);
      if (!IsKnownUnionWithValue(dimension.array_segments_type(),
                                 dimension.array_segments()) ||
          !IsKnownUnionWithValue(dimension.array_indices_type(),
                                 dimension.array_indices())) {
        return Invalid(
            "Tensor %d of subgraph %d has unknown or missing sparse index "
            "vectors.",
            index, subgraph);
      }
    }
  }
  // Relies on CheckBuffers having run over the model, since the region of a buffer placed outside
  // the tables is not checked again here.
  const absl::Span<const uint8_t> data =
      ResolveBufferData(*model.buffers()->Get(tensor.buffer()), allocation);
  // No bytes means the tensor is not a constant, so there is no length to compare with its shape.
  if (data.empty()) return absl::OkStatus();
  // A variable's contents change while the model runs, which contradicts having constant data.
  if (tensor.is_variable()) {
    return Invalid("Tensor %d of subgraph %d is a variable with constant data.",
                   index, subgraph);
  }
  // A type whose size is given as 0 has no byte count to compare, and a sparse tensor stores fewer
  // values than its shape spans, so both skip the length test.
  if (TensorTypeSize(tensor.type()) == 0 || tensor.sparsity() != nullptr) {
    return absl::OkStatus();
  }
  std::vector<int32_t> dims;
  if (tensor.shape() != nullptr) {
    dims.assign(tensor.shape()->begin(), tensor.shape()->end());
  }
  absl::StatusOr<size_t> required = BytesRequired(tensor.type(), dims);
  // The length must match exactly, not just suffice: a FLOAT32 tensor of shape {2, 3} needs 24
  // bytes, and both 20 and 28 fail. A size that cannot be worked out is reported in the same way.
  if (!required.ok() || *required != data.size()) {
    return Invalid(
        "Tensor %d of subgraph %d holds %d bytes of data, which does not match "
        "its type and shape.",
        index, subgraph, data.size());
  }
  return absl::OkStatus();
}

// Serves the lists of operators and those of a subgraph itself. A negative `op` marks the latter
// and picks the message that names no operator.
absl::Status CheckTensorIndices(const flatbuffers::Vector<int32_t>* indices,
                                size_t tensors, bool allow_optional,
                                const char* what, int subgraph, int op) {
  for (size_t i = 0; i < SizeOf(indices); ++i) {
    const int32_t index = indices->Get(i);
    // -1 marks an input left out, such as a missing bias. CheckOperator allows it for inputs but
    // not for outputs or intermediates, and the subgraph's own lists do not allow it either.
    if (allow_optional && index == -1) continue;
    if (index < 0 || static_cast<size_t>(index) >= tensors) {
      if (op < 0) {
        return Invalid(
            "Subgraph %d lists tensor %d among its %s, past the %d "
            "tensors.",
            subgraph, index, what, tensors);
      }
      return Invalid(
          "Operator %d of subgraph %d has tensor %d among its %s, "
          "past the %d tensors.",
          op, subgraph, index, what, tensors);
    }
  }
  return absl::OkStatus();
}

// Subgraph indices named by control-flow options.
absl::Status CheckCalledSubgraphs(const schema::Operator& op, size_t subgraphs,
                                  int subgraph, int index) {
  // 64 bits hold signed and unsigned 32-bit indices alike, so a negative index stays negative and
  // a large unsigned one stays large for the range test below.
  int64_t called[2] = {-1, -1};
  switch (op.builtin_options_type()) {
    // The options are dereferenced without a null test, which CheckOperator has already made by
    // the time it calls this.
    case BuiltinOptions::IfOptions:
      called[0] = op.builtin_options_as_IfOptions()->then_subgraph_index();
      called[1] = op.builtin_options_as_IfOptions()->else_subgraph_index();
      break;
    case BuiltinOptions::WhileOptions:
      called[0] = op.builtin_options_as_WhileOptions()->cond_subgraph_index();
      called[1] = op.builtin_options_as_WhileOptions()->body_subgraph_index();
      break;
    case BuiltinOptions::CallOnceOptions:
      called[0] =
          op.builtin_options_as_CallOnceOptions()->init_subgraph_index();
      break;
    case BuiltinOptions::CallOptions:
      called[0] = op.builtin_options_as_CallOptions()->subgraph();
      break;
    // Operators with other options name no subgraph through them.
    default:
      return absl::OkStatus();
  }
  // Reads as many slots as the options filled. With one called subgraph the second slot is still
  // -1 and would be reported as out of range.
  const int count =
      op.builtin_options_type() == BuiltinOptions::IfOptions ||
              op.builtin_options_type() == BuiltinOptions::WhileOptions
          ? 2
          : 1;
  // This checks the range alone. Operator 0 of subgraph 0 may call subgraph 1 before that subgraph
  // has been looked at; its contents are checked in its own turn.
  for (int i = 0; i < count; ++i) {
    if (called[i] < 0 || static_cast<uint64_t>(called[i]) >= subgraphs) {
      return Invalid(
          "Operator %d of subgraph %d calls subgraph %d, past the "
          "%d subgraphs.",
          index, subgraph, called[i], subgraphs);
    }
  }
  return absl::OkStatus();
}

// Reads option field `offset` of scalar base type `type` widened to 64
// bits; false for types that no enum has.
bool ReadEnumField(const flatbuffers::Table& table,
                   flatbuffers::voffset_t offset,
                   flatbuffers::ElementaryType type, int64_t* value) {
  // The 0 passed to GetField is the value for an absent field. It does not matter here, since the
  // caller reads only fields that are stored.
  switch (type) {
    case flatbuffers::ET_CHAR:
      *value = table.GetField<int8_t>(offset, 0);
      return true;
    case flatbuffers::ET_UCHAR:
      *value = table.GetField<uint8_t>(offset, 0);
      return true;
    case flatbuffers::ET_SHORT:
      *value = table.GetField<int16_t>(offset, 0);
      return true;
    case flatbuffers::ET_USHORT:
      *value = table.GetField<uint16_t>(offset, 0);
      return true;
    case flatbuffers::ET_INT:
      *value = table.GetField<int32_t>(offset, 0);
      return true;
    case flatbuffers::ET_UINT:
      *value = table.GetField<uint32_t>(offset, 0);
      return true;
    case flatbuffers::ET_LONG:
      *value = table.GetField<int64_t>(offset, 0);
      return true;
    default:
      return false;
  }
}

bool IsEnumValue(const flatbuffers::TypeTable& enum_type, int64_t value) {
  // A type table without a list of values describes an enum numbered from 0 without gaps, so the
  // count is the bound: Padding has 2 members, so 0 and 1 pass and 5 fails. An enum with gaps
  // lists its values and is searched.
  if (enum_type.values == nullptr) {
    return value >= 0 && static_cast<uint64_t>(value) < enum_type.num_elems;
  }
  for (size_t i = 0; i < enum_type.num_elems; ++i) {
    if (enum_type.values[i] == value) return true;
  }
  return false;
}

// Every enum of the operator's options holds a value the schema defines (a
// padding of 5 does not): no runtime can read the operator otherwise.
// Fields left at their default are not stored and need no check.
absl::Status CheckOptionEnums(const schema::Operator& op, int subgraph,
                              int index) {
  // The union's type is also its index in the type table of BuiltinOptions. Member 0 is NONE and
  // has no fields to check.
  const auto member = static_cast<size_t>(op.builtin_options_type());
  const flatbuffers::TypeTable* unions = schema::BuiltinOptionsTypeTable();
  if (member == 0 || member >= unions->num_elems) return absl::OkStatus();
  // Finds the table type's description in two steps: the member's type code gives a position in
  // type_refs, and the function stored there returns the type table.
  const flatbuffers::TypeTable& options =
      *unions->type_refs[unions->type_codes[member].sequence_ref]();
  // The value must not be null; CheckOperator makes sure of that before the call.
  const auto& table =
      *static_cast<const flatbuffers::Table*>(op.builtin_options());
  for (size_t field = 0; field < options.num_elems; ++field) {
    const flatbuffers::TypeCode code = options.type_codes[field];
    // Vectors are passed over, and so are plain scalars such as strides, which refer to no other
    // type and have a negative sequence_ref.
    if (code.is_repeating || code.sequence_ref < 0) continue;
    const flatbuffers::TypeTable& type =
        *options.type_refs[code.sequence_ref]();
    if (type.st != flatbuffers::ST_ENUM) continue;
    // Turns a field's position in the schema into its vtable offset, 4 for field 0, 6 for field 1
    // and so on.
    const auto offset = flatbuffers::FieldIndexToOffset(
        static_cast<flatbuffers::voffset_t>(field));
    int64_t value = 0;
    // An absent field has no vtable entry and takes the schema's default, so there is no stored
    // number to judge.
    if (table.GetOptionalFieldOffset(offset) == 0 ||
        !ReadEnumField(table, offset,
                       static_cast<flatbuffers::ElementaryType>(code.base_type),
                       &value)) {
      continue;
    }
    if (!IsEnumValue(type, value)) {
      return Invalid(
          "Operator %d of subgraph %d has %s %d in its options, a value the "
          "schema does not define.",
          index, subgraph, options.names[field], value);
    }
  }
  return absl::OkStatus();
}

// Checks one operator against the tensor count of its subgraph and the lists of the model. The
// options' type and presence are settled before CheckOptionEnums and CheckCalledSubgraphs, which
// both dereference the options.
absl::Status CheckOperator(const schema::Model& model,
                           const schema::Operator& op, size_t tensors,
                           int subgraph, int index,
                           absl::Span<const uint8_t> allocation) {
  const size_t opcodes = SizeOf(model.operator_codes());
  if (op.opcode_index() >= opcodes) {
    return Invalid(
        "Operator %d of subgraph %d has operator code index %u, "
        "past the %d operator codes.",
        index, subgraph, op.opcode_index(), opcodes);
  }
  if (absl::Status status = CheckTensorIndices(op.inputs(), tensors, true,
                                               "inputs", subgraph, index);
      !status.ok()) {
    return status;
  }
  if (absl::Status status = CheckTensorIndices(op.outputs(), tensors, false,
                                               "outputs", subgraph, index);
      !status.ok()) {
    return status;
  }
  if (absl::Status status = CheckTensorIndices(
          op.intermediates(), tensors, false, "intermediates", subgraph, index);
      !status.ok()) {
    return status;
  }
  // Must come before the options are used: a type above MAX has no entry in the schema's type
  // tables.
  if (op.builtin_options_type() > BuiltinOptions::MAX) {
    return Invalid(
        "Operator %d of subgraph %d has unknown builtin options "
        "type %d.",
        index, subgraph, static_cast<int>(op.builtin_options_type()));
  }
  // The object API dereferences the value of every union whose type is set.
  if (op.builtin_options_type() != BuiltinOptions::NONE &&
      op.builtin_options() == nullptr) {
    return Invalid(
        "Operator %d of subgraph %d names builtin options of type "
        "%d but holds none.",
        index, subgraph, static_cast<int>(op.builtin_options_type()));
  }
  if (absl::Status status = CheckOptionEnums(op, subgraph, index);
      !status.ok()) {
    return status;
  }
  // Custom options can lie outside the tables, like buffer data. Size 0 means there are none, and
  // the offset is then ignored.
  if (op.large_custom_options_size() > 0 &&
      !RegionFits(op.large_custom_options_offset(),
                  op.large_custom_options_size(), allocation.size())) {
    return Invalid(
        "Operator %d of subgraph %d places custom options past the "
        "end of the model.",
        index, subgraph);
  }
  return CheckCalledSubgraphs(op, SizeOf(model.subgraphs()), subgraph, index);
}

// Runs after the subgraphs have been checked, and ties each signature to the tensors of the one
// subgraph it names.
absl::Status CheckSignatures(const schema::Model& model) {
  const size_t subgraphs = SizeOf(model.subgraphs());
  for (size_t i = 0; i < SizeOf(model.signature_defs()); ++i) {
    const schema::SignatureDef& signature = *model.signature_defs()->Get(i);
    if (signature.subgraph_index() >= subgraphs) {
      return Invalid(
          "Signature %d refers to subgraph %u, past the %d "
          "subgraphs.",
          i, signature.subgraph_index(), subgraphs);
    }
    // Needs the index test above, as Get does not return a usable table for an index past the end.
    // The count is that of the named subgraph, so tensor 5 can be valid for one signature and not
    // for another.
    const size_t tensors =
        SizeOf(model.subgraphs()->Get(signature.subgraph_index())->tensors());
    // Either list may be null, which SizeOf counts as empty, so a signature without inputs or
    // outputs passes.
    for (const auto* maps : {signature.inputs(), signature.outputs()}) {
      for (size_t j = 0; j < SizeOf(maps); ++j) {
        if (maps->Get(j)->tensor_index() >= tensors) {
          return Invalid(
              "Signature %d refers to tensor %u, past the %d "
              "tensors of its subgraph.",
              i, maps->Get(j)->tensor_index(), tensors);
        }
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace

// Returns a view and copies nothing, so the result lives as long as the model's bytes. A buffer
// with neither a placement nor inline data gives an empty span, and a placement wins when both are
// present.
absl::Span<const uint8_t> ResolveBufferData(
    const schema::Buffer& buffer, absl::Span<const uint8_t> allocation) {
  if (buffer.offset() > 1 && buffer.size() > 0) {
    // The region must have been checked: subspan fails on an offset past the end and quietly
    // shortens a size that runs over.
    return allocation.subspan(buffer.offset(), buffer.size());
  }
  if (buffer.data() == nullptr) return {};
  return absl::Span<const uint8_t>(buffer.data()->data(),
                                   buffer.data()->size());
}

// Expects `allocation` to be the whole of the model's bytes, since buffer and custom option
// offsets are measured from its start.
absl::Status CheckModelStructure(const schema::Model& model,
                                 absl::Span<const uint8_t> allocation) {
  if (model.version() != 3) {
    return Invalid(
        "The model has schema version %u; only version 3 is "
        "supported.",
        model.version());
  }
  // Also covers a missing list, so the loop below can use model.subgraphs() without a null test.
  if (SizeOf(model.subgraphs()) == 0) {
    return Invalid("The model has no subgraph.");
  }
  // Comes before the tensors, whose data is resolved through these buffers.
  if (absl::Status status = CheckBuffers(model, allocation); !status.ok()) {
    return status;
  }
  for (size_t s = 0; s < model.subgraphs()->size(); ++s) {
    const schema::SubGraph& subgraph = *model.subgraphs()->Get(s);
    const size_t tensors = SizeOf(subgraph.tensors());
    for (size_t t = 0; t < tensors; ++t) {
      if (absl::Status status =
              CheckTensor(model, *subgraph.tensors()->Get(t), s, t, allocation);
          !status.ok()) {
        return status;
      }
    }
    // Passes -1 as the operator, so a failure is reported against the subgraph itself.
    if (absl::Status status = CheckTensorIndices(subgraph.inputs(), tensors,
                                                 false, "inputs", s, -1);
        !status.ok()) {
      return status;
    }
    if (absl::Status status = CheckTensorIndices(subgraph.outputs(), tensors,
                                                 false, "outputs", s, -1);
        !status.ok()) {
      return status;
    }
    for (size_t o = 0; o < SizeOf(subgraph.operators()); ++o) {
      if (absl::Status status = CheckOperator(
              model, *subgraph.operators()->Get(o), tensors, s, o, allocation);
          !status.ok()) {
        return status;
      }
    }
    // Comes after the tensor and operator checks, so the indices of this subgraph are known to be
    // in range by the time its dataflow is examined.
    if (absl::Status status =
            CheckSubgraphDataflow(model, subgraph, s, allocation);
        !status.ok()) {
      return status;
    }
  }
  return CheckSignatures(model);
}

}  // namespace korvex::tflite
