/*
 * Turns a loadable TensorFlow Lite model into a slightly altered one chosen by a seed. MutateModel
 * unpacks the model once and asks DrawMutant for up to kMaxDraws variants, each made from a fresh
 * copy. A variant passes two stages: ModelChanges edits the object form, then the model is packed
 * and ChangeOption and FlipByte write into the bytes. One Random runs through the draws, so the
 * order of its calls is part of what a seed means. A change that succeeds appends a line to the
 * description, and an empty description marks a draw that changed nothing.
 */
#include "tools/model_mutate/model_mutation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "frontend/model_interpreter.h"
#include "tflite/builtin_names.h"
#include "tflite/schema_generated.h"
#include "tools/model_sweep/seeded_random.h"

namespace korvex::model_mutate {
namespace {

namespace schema = tflite::schema;
using model_sweep::Random;

constexpr int kMaxDraws = 20;
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// Integers that break arithmetic: zero, one-off values, type limits and
// sizes past what memory holds.
int64_t InterestingInt(Random& random, int64_t old_value) {
  static const std::vector<int64_t> kValues = {
      0,     1,     2,       3,         4,         5,
      7,     8,     16,      31,        64,        100,
      127,   128,   255,     256,       -1,        -2,
      -128,  -129,  1000,    4096,      32767,     32768,
      65535, 65536, 1 << 20, kInt32Max, kInt32Min, kInt32Max - 1};
  // Draws 3 to 5 share the table; the others stay near the old value. The arithmetic is in 64
  // bits, so an int32 at its maximum doubles to 4294967294 here and is narrowed by the caller.
  switch (random.Int(0, 5)) {
    case 0:
      return old_value + 1;
    case 1:
      return old_value - 1;
    case 2:
      return old_value * 2;
    default:
      return random.Pick(kValues);
  }
}

// Picks a value that strains float arithmetic: the sign flipped, a factor of 256 either way, or a
// table entry. From 0.5 the factor gives 128 or 0.001953125. ChangeField also uses it for
// floating-point options.
float InterestingScale(Random& random, float old_value) {
  static const std::vector<float> kValues = {
      0.0f,
      -1.0f,
      std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::min(),
      1e-30f,
      1e-10f,
      1e10f,
      1e30f,
      std::numeric_limits<float>::max(),
      std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN()};
  switch (random.Int(0, 4)) {
    case 0:
      return -old_value;
    case 1:
      return old_value * 256.0f;
    case 2:
      return old_value / 256.0f;
    default:
      return random.Pick(kValues);
  }
}

// Keeps the low 32 bits, so a doubled kInt32Max, 4294967294, comes out as -2.
int32_t ToInt32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The operator an operator code names, as the loader reads it.
int32_t BuiltinCode(const schema::OperatorCodeT& code) {
  // Codes up to 127 fit the old int8 field; larger ones leave 127 there and put the real value in
  // builtin_code, so the larger field is the operator. With 150 and 127 the result is 150; a file
  // that fills just the old field, say 0 and 9, gives 9.
  return std::max<int32_t>(static_cast<int32_t>(code.builtin_code),
                           code.deprecated_builtin_code);
}

std::string ShapeText(const std::vector<int32_t>& shape) {
  return absl::StrCat("[", absl::StrJoin(shape, ","), "]");
}

std::string TensorText(const schema::SubGraphT& subgraph, size_t index) {
  return absl::StrCat("tensor ", index, " (", subgraph.tensors[index]->name,
                      ")");
}

// The changes made on the object form of the model.
class ModelChanges {
 public:
  // Holds references, so the model, the random source and the text must outlive this object. The
  // first subgraph is dereferenced here, which is why MutateModel turns away a model without
  // subgraphs beforehand.
  ModelChanges(schema::ModelT& model, Random& random, std::string& description)
      : model_(model),
        subgraph_(*model.subgraphs.front()),
        random_(random),
        description_(description) {}

  // False when the model has nothing of the drawn kind.
  bool Shape() {
    if (subgraph_.tensors.empty()) return false;
    // Mostly tensors without data: a constant's data no longer fits a new
    // shape, which the loader refuses before anything else looks.
    size_t index = random_.Index(subgraph_.tensors.size());
    // Redraws up to eight times while the tensor holds data. An 80 percent chance has to agree at
    // each try, so a constant is still picked now and then.
    for (int tries = 0; tries < 8 && random_.Chance(80) && HasData(index);
         ++tries) {
      index = random_.Index(subgraph_.tensors.size());
    }
    std::vector<int32_t>& shape = subgraph_.tensors[index]->shape;
    if (shape.empty()) return false;
    const std::vector<int32_t> old = shape;
    int32_t& dim = shape[random_.Index(shape.size())];
    // The result can be negative, as when 2147483647 doubles and wraps to -2; the next step makes
    // that 2. The lowest int32 has no positive counterpart, so it becomes 0.
    dim = ToInt32(InterestingInt(random_, dim));
    // Negative dimensions do not load.
    if (dim < 0) dim = dim == kInt32Min ? 0 : -dim;
    Note(TensorText(subgraph_, index), " shape ", ShapeText(old), " -> ",
         ShapeText(shape));
    return true;
  }

  bool Scale() {
    schema::QuantizationParametersT* quantization = QuantizedTensor();
    if (quantization == nullptr) return false;
    float& scale =
        quantization->scale[random_.Index(quantization->scale.size())];
    const float old = scale;
    scale = InterestingScale(random_, scale);
    Note(TensorText(subgraph_, chosen_), " scale ", old, " -> ", scale);
    return true;
  }

  bool ZeroPoint() {
    schema::QuantizationParametersT* quantization = QuantizedTensor();
    // QuantizedTensor selects by the scale list, so the zero points need their own check for
    // empty.
    if (quantization == nullptr || quantization->zero_point.empty()) {
      return false;
    }
    int64_t& zero_point =
        quantization
            ->zero_point[random_.Index(quantization->zero_point.size())];
    const int64_t old = zero_point;
    zero_point = InterestingInt(random_, zero_point);
    Note(TensorText(subgraph_, chosen_), " zero point ", old, " -> ",
         zero_point);
    return true;
  }

  // Leaves shape, buffer and quantization as they were, so the new type can disagree with the size
  // of the data. The drawn type may equal the old one; a line is noted all the same.
  bool TensorType() {
    if (subgraph_.tensors.empty()) return false;
    const size_t index = random_.Index(subgraph_.tensors.size());
    schema::TensorType& type = subgraph_.tensors[index]->type;
    const schema::TensorType old = type;
    type = static_cast<schema::TensorType>(
        random_.Int(static_cast<int>(schema::TensorType::MIN),
                    static_cast<int>(schema::TensorType::MAX)));
    Note(TensorText(subgraph_, index), " type ",
         schema::EnumNameTensorType(old), " -> ",
         schema::EnumNameTensorType(type));
    return true;
  }

  // Edits an entry of the shared operator code table, so all operators that refer to this entry
  // change with it.
  bool OperatorCode() {
    if (model_.operator_codes.empty()) return false;
    const size_t index = random_.Index(model_.operator_codes.size());
    schema::OperatorCodeT& code = *model_.operator_codes[index];
    const int32_t old = BuiltinCode(code);
    if (random_.Chance(20)) {
      const int32_t old_version = code.version;
      code.version = static_cast<int32_t>(InterestingInt(random_, old_version));
      Note("operator code ", index, " (", tflite::BuiltinOperatorName(old),
           ") version ", old_version, " -> ", code.version);
      return true;
    }
    // Now and then a code past the schema's operators.
    const int32_t max = static_cast<int32_t>(schema::BuiltinOperator::MAX);
    const int32_t builtin =
        random_.Chance(5) ? max + random_.Int(1, 50) : random_.Int(0, max);
    code.builtin_code = static_cast<schema::BuiltinOperator>(builtin);
    // Both fields are written because BuiltinCode takes their maximum: a stale larger value in the
    // old field would win over a smaller new code. The int8 field holds at most 127, so 150 is
    // stored as 150 and 127.
    code.deprecated_builtin_code = static_cast<int8_t>(std::min(builtin, 127));
    Note("operator code ", index, " ", tflite::BuiltinOperatorName(old), " -> ",
         builtin, " (", tflite::BuiltinOperatorName(builtin), ")");
    return true;
  }

  // One int32 of a constant: shapes, axes, paddings, slice bounds, biases.
  bool ConstantValue() {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < subgraph_.tensors.size(); ++i) {
      if (subgraph_.tensors[i]->type == schema::TensorType::INT32 &&
          HasData(i)) {
        candidates.push_back(i);
      }
    }
    if (candidates.empty()) return false;
    const size_t index = random_.Pick(candidates);
    std::vector<uint8_t>& data =
        model_.buffers[subgraph_.tensors[index]->buffer]->data;
    if (data.size() < 4) return false;
    // Counts in whole int32 values: 10 bytes of data give two slots, at offsets 0 and 4, and the
    // trailing bytes are left alone.
    const size_t at = 4 * random_.Index(data.size() / 4);
    int32_t value;
    std::memcpy(&value, &data[at], 4);
    const int32_t old = value;
    value = ToInt32(InterestingInt(random_, value));
    std::memcpy(&data[at], &value, 4);
    Note(TensorText(subgraph_, index), " value ", at / 4, " ", old, " -> ",
         value);
    return true;
  }

 private:
  // A buffer index can point past the list or at an empty entry. Both are covered, so a caller may
  // dereference the buffer after a true result.
  bool HasData(size_t tensor) const {
    const uint32_t buffer = subgraph_.tensors[tensor]->buffer;
    return buffer < model_.buffers.size() && model_.buffers[buffer] &&
           !model_.buffers[buffer]->data.empty();
  }

  // Picks among the tensors with at least one scale and leaves the index in chosen_ for the
  // caller's note. The tensor keeps ownership of the result. Null means the subgraph has no such
  // tensor, and chosen_ is then not updated.
  schema::QuantizationParametersT* QuantizedTensor() {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < subgraph_.tensors.size(); ++i) {
      const auto& quantization = subgraph_.tensors[i]->quantization;
      if (quantization && !quantization->scale.empty()) candidates.push_back(i);
    }
    if (candidates.empty()) return nullptr;
    chosen_ = random_.Pick(candidates);
    return subgraph_.tensors[chosen_]->quantization.get();
  }

  // DrawMutant ignores the bool results of the changes; MutateModel looks at whether this text is
  // empty.
  template <typename... Parts>
  void Note(const Parts&... parts) {
    absl::StrAppend(&description_, parts..., "\n");
  }

  schema::ModelT& model_;
  schema::SubGraphT& subgraph_;
  Random& random_;
  std::string& description_;
  size_t chosen_ = 0;
};

// Every scalar field is present once the model is packed with its defaults,
// so an option can be changed in place through the schema's type tables.
std::string PackWithDefaults(const schema::ModelT& model) {
  flatbuffers::FlatBufferBuilder builder(1 << 16);
  // Without this the builder leaves out fields equal to their default, and SetField cannot write a
  // new value to a field that has no slot.
  builder.ForceDefaults(true);
  schema::FinishModelBuffer(builder, schema::Model::Pack(builder, &model));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                     builder.GetSize());
}

// A new value for a scalar option field of base type `type`.
template <typename T>
bool ChangeField(flatbuffers::Table& table, flatbuffers::voffset_t offset,
                 Random& random, bool is_enum, std::string& change) {
  const T old = table.GetField<T>(offset, T{});
  T value;
  if constexpr (std::is_same_v<T, bool>) {
    value = !old;
  } else if constexpr (std::is_floating_point_v<T>) {
    value = static_cast<T>(InterestingScale(random, static_cast<float>(old)));
  } else if (is_enum && random.Chance(50)) {
    // Mostly just past the schema's values, as a newer converter writes.
    value = static_cast<T>(old + random.Int(1, 8));
  } else {
    // Narrow types keep the low bits of the drawn value: 256 becomes 0 in a uint8_t field.
    value = static_cast<T>(InterestingInt(random, static_cast<int64_t>(old)));
  }
  // Overwrites the value at its present size inside the buffer, so no offset moves.
  if (!table.SetField<T>(offset, value, T{})) return false;
  change = absl::StrCat(+old, " -> ", +value);
  return true;
}

// Changes one scalar option of one operator of the packed model in `bytes`.
bool ChangeOption(std::string& bytes, Random& random,
                  std::string& description) {
  // Follows the offsets without verifying them, so this must run on the buffer as packed, before
  // FlipByte.
  schema::Model* model = schema::GetMutableModel(bytes.data());
  auto* operators =
      model->mutable_subgraphs()->GetMutableObject(0)->mutable_operators();
  if (operators == nullptr) return false;
  std::vector<size_t> with_options;
  for (size_t i = 0; i < operators->size(); ++i) {
    if (operators->Get(i)->builtin_options_type() !=
        schema::BuiltinOptions::NONE) {
      with_options.push_back(i);
    }
  }
  if (with_options.empty()) return false;
  const size_t index = random.Pick(with_options);
  schema::Operator* op = operators->GetMutableObject(index);
  const flatbuffers::TypeTable* unions = schema::BuiltinOptionsTypeTable();
  const auto type = static_cast<size_t>(op->builtin_options_type());
  // The union's type value indexes the schema's type table, and sequence_ref leads to the function
  // that returns the table of that options type. NONE has no such table and was filtered out
  // above.
  const flatbuffers::TypeTable* options =
      unions->type_refs[unions->type_codes[type].sequence_ref]();
  // What is left has a fixed size and can be overwritten in place; vectors, strings, nested tables
  // and union tags do not qualify.
  std::vector<size_t> scalars;
  for (size_t f = 0; f < options->num_elems; ++f) {
    const flatbuffers::TypeCode code = options->type_codes[f];
    if (!code.is_repeating && code.base_type != flatbuffers::ET_STRING &&
        code.base_type != flatbuffers::ET_SEQUENCE &&
        code.base_type != flatbuffers::ET_UTYPE) {
      scalars.push_back(f);
    }
  }
  if (scalars.empty()) return false;
  const size_t field = random.Pick(scalars);
  const flatbuffers::TypeCode code = options->type_codes[field];
  const bool is_enum = code.sequence_ref >= 0;
  auto& table = *reinterpret_cast<flatbuffers::Table*>(
      const_cast<void*>(op->builtin_options()));
  // A field's position in the schema gives its vtable slot: two bytes per field after a four-byte
  // header, so field 3 is at 10.
  const auto offset = flatbuffers::FieldIndexToOffset(
      static_cast<flatbuffers::voffset_t>(field));
  std::string change;
  bool changed = false;
  // The base type selects T, which has to match the stored width, or the write would spill into
  // neighbouring bytes.
  switch (code.base_type) {
    case flatbuffers::ET_BOOL:
      changed = ChangeField<bool>(table, offset, random, false, change);
      break;
    case flatbuffers::ET_CHAR:
      changed = ChangeField<int8_t>(table, offset, random, is_enum, change);
      break;
    case flatbuffers::ET_UCHAR:
      changed = ChangeField<uint8_t>(table, offset, random, is_enum, change);
      break;
    case flatbuffers::ET_SHORT:
      changed = ChangeField<int16_t>(table, offset, random, is_enum, change);
      break;
    case flatbuffers::ET_USHORT:
      changed = ChangeField<uint16_t>(table, offset, random, is_enum, change);
      break;
    case flatbuffers::ET_INT:
      changed = ChangeField<int32_t>(table, offset, random, is_enum, change);
      break;
    case flatbuffers::ET_UINT:
      changed = ChangeField<uint32_t>(table, offset, random, is_enum, change);
      break;
    case flatbuffers::ET_LONG:
      changed = ChangeField<int64_t>(table, offset, random, is_enum, change);
      break;
    case flatbuffers::ET_ULONG:
      changed = ChangeField<uint64_t>(table, offset, random, is_enum, change);
      break;
    case flatbuffers::ET_FLOAT:
      changed = ChangeField<float>(table, offset, random, false, change);
      break;
    case flatbuffers::ET_DOUBLE:
      changed = ChangeField<double>(table, offset, random, false, change);
      break;
    default:
      break;
  }
  if (!changed) return false;
  const char* name = "?";
  if (model->operator_codes() != nullptr &&
      op->opcode_index() < model->operator_codes()->size()) {
    name = tflite::BuiltinOperatorName(tflite::BuiltinCodeOf(
        *model->operator_codes()->Get(op->opcode_index())));
  }
  absl::StrAppend(&description, "operator ", index, " (", name, ") option ",
                  options->names[field], " ", change, "\n");
  return true;
}

// The XOR mask has at least one bit set, so the byte is sure to change: 16 with mask 1 becomes 17.
// It may hit an offset or a length, so nothing may walk the buffer unverified afterwards.
bool FlipByte(std::string& bytes, Random& random, std::string& description) {
  if (bytes.empty()) return false;
  const size_t at = random.Index(bytes.size());
  const auto old = static_cast<uint8_t>(bytes[at]);
  bytes[at] = static_cast<char>(old ^ random.Int(1, 255));
  absl::StrAppend(&description, "byte ", at, " ", +old, " -> ",
                  +static_cast<uint8_t>(bytes[at]), "\n");
  return true;
}

// The order gives the numbers that DrawMutant casts from a draw of 0 to 7, so a new entry needs a
// wider range there, and reordering changes what a seed yields.
enum class Change {
  kShape,
  kScale,
  kZeroPoint,
  kTensorType,
  kOperatorCode,
  kConstantValue,
  kOption,
  kByte,
};

Mutant DrawMutant(const schema::ModelT& original, Random& random) {
  schema::ModelT model(original);
  Mutant mutant;
  std::vector<Change> changes;
  const int count = random.Chance(70) ? 1 : 2;
  while (static_cast<int>(changes.size()) < count) {
    changes.push_back(static_cast<Change>(random.Int(0, 7)));
  }
  // Changes of the object form come first; options and bytes are changed
  // in the packed model.
  ModelChanges object_changes(model, random, mutant.description);
  for (Change change : changes) {
    switch (change) {
      case Change::kShape:
        object_changes.Shape();
        break;
      case Change::kScale:
        object_changes.Scale();
        break;
      case Change::kZeroPoint:
        object_changes.ZeroPoint();
        break;
      case Change::kTensorType:
        object_changes.TensorType();
        break;
      case Change::kOperatorCode:
        object_changes.OperatorCode();
        break;
      case Change::kConstantValue:
        object_changes.ConstantValue();
        break;
      default:
        break;
    }
  }
  mutant.bytes = PackWithDefaults(model);
  for (Change change : changes) {
    if (change == Change::kOption) {
      ChangeOption(mutant.bytes, random, mutant.description);
    }
  }
  // Byte flips come last: ChangeOption follows offsets that a flipped byte could have broken.
  for (Change change : changes) {
    if (change == Change::kByte) {
      FlipByte(mutant.bytes, random, mutant.description);
    }
  }
  mutant.loads = frontend::BuildInterpreterForModelCheck(mutant.bytes).ok();
  return mutant;
}

}  // namespace

absl::StatusOr<Mutant> MutateModel(absl::string_view model, uint64_t seed) {
  // A copy the verifier can read aligned.
  const std::string bytes(model);
  absl::StatusOr<frontend::LoadedModel> loaded =
      frontend::BuildInterpreterForModelCheck(bytes);
  if (!loaded.ok()) return loaded.status();
  schema::ModelT original;
  loaded->model->GetModel()->UnPackTo(&original);
  if (original.subgraphs.empty()) {
    return absl::InvalidArgumentError("The model has no subgraph.");
  }
  // Seeded once, outside the loop: each draw continues the stream, whereas a new Random per draw
  // would repeat the first one.
  Random random(seed);
  Mutant mutant;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    mutant = DrawMutant(original, random);
    // Nothing was changed, so the draw is dropped before its loads flag counts.
    if (mutant.description.empty()) continue;
    // One mutant in four that the loader refuses is kept, so that its
    // refusals stay covered too.
    if (mutant.loads || random.Chance(25)) break;
  }
  return mutant;
}

}  // namespace korvex::model_mutate
