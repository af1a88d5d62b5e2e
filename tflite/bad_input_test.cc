/*
 * Checks that broken model bytes are refused with an InvalidArgument status whose message names
 * the defect, and that good models load. Cases make their bytes by editing the ValidModel builder
 * through Edited, by patching the finished FlatBuffer in place where a writer could not express
 * the damage, or as plain strings. The parameterized test hands the result to Load, which verifies
 * the bytes and then builds an interpreter. Cases reach tensors, operators and buffers by index,
 * so they depend on the order in which ValidModel adds them.
 */
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/model_builder.h"
#include "tflite/op_resolver.h"

namespace korvex::tflite {
namespace {

using schema::BuiltinOperator;
using schema::TensorType;
using ::testing::HasSubstr;

// input -> CONV_2D(filter, bias) -> output, all int8 but the bias.
ModelBuilder ValidModel() {
  ModelBuilder builder;
  // Tensors are numbered in the order added: input 0, filter 1, bias 2, output 3. The cases use
  // these numbers, so a tensor added in between would redirect their edits.
  const int input = builder.AddInput(TensorType::INT8, {1, 4, 4, 1}, "input",
                                     Quantization::PerTensor(0.5f, 0));
  // Two filters of one int8 weight each, so 2 bytes of data. The scales run along dimension 0,
  // whose size 2 matches the two scales and two zero points; the cases on data size, zero points
  // and channels each upset one of these counts.
  const int filter = builder.AddConstant(
      TensorType::INT8, {2, 1, 1, 1}, std::vector<uint8_t>{1, 2}, "filter",
      Quantization::PerAxis({0.1f, 0.2f}, {0, 0}, 0));
  const int bias =
      builder.AddInt32Constant({2}, std::vector<int32_t>{0, 0}, "bias");
  // The last dimension is 2, one channel for each filter.
  const int output = builder.AddTensor(TensorType::INT8, {1, 4, 4, 2}, "output",
                                       Quantization::PerTensor(0.5f, 0));
  builder.AddConv2D(input, filter, bias, output, 1, schema::Padding::SAME);
  builder.AddOutput(output);
  return builder;
}

// Runs both loading steps and returns the first failure, so a bad model may be refused by either
// the verification or the interpreter build. Only the status leaves; the model lives until the
// build is done.
absl::Status Load(const std::string& bytes) {
  absl::StatusOr<std::unique_ptr<FlatBufferModel>> model =
      FlatBufferModel::VerifyAndBuildFromBuffer(bytes);
  if (!model.ok()) return model.status();
  BuiltinOpResolver resolver;
  return InterpreterBuilder(**model, resolver).Build().status();
}

// The byte offset of the length field of tensor 0's shape vector.
size_t ShapeLengthOffset(const std::string& bytes) {
  // GetModel only casts the pointer, so `bytes` must still be a well-formed model at this point.
  const schema::Model* model = schema::GetModel(bytes.data());
  const auto* shape = model->subgraphs()->Get(0)->tensors()->Get(0)->shape();
  // A FlatBuffers vector starts with its 32-bit element count and `shape` points at that count, so
  // the pointer difference is the position to overwrite.
  return reinterpret_cast<const char*>(shape) - bytes.data();
}

// Makes field `field` (a vtable offset) of `table` inside `bytes` absent,
// which no writer would do: the way to build a union whose type is set but
// whose value is missing.
void ClearField(std::string& bytes, const void* table, uint16_t field) {
  const char* start = static_cast<const char*>(table);
  int32_t back;
  // A table starts with a signed 32-bit distance back to its vtable: a table at position 200 with
  // distance 24 has its vtable at 176. Copying with memcpy needs no alignment of the string's
  // storage.
  std::memcpy(&back, start, sizeof(back));
  const size_t vtable = (start - bytes.data()) - back;
  // A vtable entry of 0 marks a field as absent; its value stays in the bytes but can no longer be
  // reached. Tables of equal layout may share a vtable, in which case the field disappears from
  // all of them.
  const uint16_t absent = 0;
  std::memcpy(&bytes[vtable + field], &absent, sizeof(absent));
}

// Overwrites the one-byte scalar field `field` of `table`.
void SetByteField(std::string& bytes, const void* table, uint16_t field,
                  uint8_t value) {
  const char* start = static_cast<const char*>(table);
  int32_t back;
  std::memcpy(&back, start, sizeof(back));
  const size_t table_position = start - bytes.data();
  uint16_t field_offset;
  // The vtable entry gives the field's distance from the start of the table. The field must be
  // present: an absent one has entry 0, and the write below would land on the table's own distance
  // to its vtable.
  std::memcpy(&field_offset, &bytes[table_position - back + field],
              sizeof(field_offset));
  bytes[table_position + field_offset] = static_cast<char>(value);
}

// Moves the target of offset field `field` of `table` by `bytes` bytes.
void ShiftOffsetField(std::string& bytes, const void* table, uint16_t field,
                      uint32_t shift) {
  const char* start = static_cast<const char*>(table);
  int32_t back;
  std::memcpy(&back, start, sizeof(back));
  const size_t table_position = start - bytes.data();
  uint16_t field_offset;
  std::memcpy(&field_offset, &bytes[table_position - back + field],
              sizeof(field_offset));
  uint32_t target;
  std::memcpy(&target, &bytes[table_position + field_offset], sizeof(target));
  // A FlatBuffers offset counts from the position where it is stored, so a larger value points
  // further on: 40 stored at position 100 leads to 140, and after a shift of 4 to 144. The
  // target's bytes do not move; the reader just starts later in them.
  target += shift;
  std::memcpy(&bytes[table_position + field_offset], &target, sizeof(target));
}

// The reference points into `bytes` and holds only while the string is neither resized nor
// destroyed. The patching helpers overwrite bytes in place, so a table found this way stays valid
// while they work.
const schema::SubGraph& FirstSubgraph(const std::string& bytes) {
  return *schema::GetModel(bytes.data())->subgraphs()->Get(0);
}

// One table row: how to make the input and which error it must give.
struct BadModel {
  // Becomes the suffix of the test name, so it must be unique within its instantiation and free of
  // spaces and dashes.
  const char* name;
  // Called in the test body, so a model is built when its test runs and not while the parameter
  // list is set up.
  std::function<std::string()> make;
  // Matched as a substring; the dataflow cases spell out the whole sentence.
  const char* message;
};

// Starts from a fresh ValidModel, so one case's edits cannot reach another. The edit comes before
// serialization, which keeps offsets and vector lengths consistent: the bytes are well formed and
// only their meaning is wrong.
std::string Edited(const std::function<void(ModelBuilder&)>& edit) {
  ModelBuilder builder = ValidModel();
  edit(builder);
  return builder.Build();
}

// The instantiations prefix the suite name with Cases or Dataflow, which keeps these tests apart
// from the plain tests further down that use the same name.
class BadInputTest : public ::testing::TestWithParam<BadModel> {};

// The status code is the same for every defect, so the message is what shows that the intended
// check fired and not some other one.
TEST_P(BadInputTest, FailsWithAClearError) {
  const absl::Status status = Load(GetParam().make());
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << status;
  EXPECT_THAT(status.message(), HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadModel{"Empty", [] { return std::string(); }, "empty"},
        BadModel{"Text",
                 [] { return std::string("This is a text file, no model.\n"); },
                 "no TensorFlow Lite model"},
        BadModel{"TooShort", [] { return std::string("TFL3"); }, "bytes long"},
        BadModel{"Truncated",
                 [] {
                   const std::string bytes = ValidModel().Build();
                   // The front half keeps the file identifier, so the cut has to be noticed from
                   // the offsets that now lead past the end.
                   return bytes.substr(0, bytes.size() / 2);
                 },
                 "not a well-formed"},
        BadModel{"WrongIdentifier",
                 [] {
                   std::string bytes = ValidModel().Build();
                   // Bytes 4 to 7 hold the file identifier, right after the 4-byte root offset.
                   // The replacement is just as long, so nothing else moves.
                   bytes.replace(4, 4, "XYZ1");
                   return bytes;
                 },
                 "\"XYZ1\""},
        BadModel{"ShapeLengthPastTheEnd",
                 [] {
                   std::string bytes = ValidModel().Build();
                   // 2^30 elements of 4 bytes make 2^32 bytes, which wraps to 0 in 32-bit
                   // arithmetic; a size check that multiplied in 32 bits would let this length
                   // through.
                   const uint32_t huge = 0x40000000;
                   std::memcpy(&bytes[ShapeLengthOffset(bytes)], &huge, 4);
                   return bytes;
                 },
                 "not a well-formed"},
        BadModel{"AbsurdRank",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // Dimensions of 1 keep the element count at 1, so the rank alone is out of
                     // bounds and no product overflows.
                     b.subgraph().tensors[0]->shape.assign(1000, 1);
                   });
                 },
                 "has a shape of 1000 dimensions"},
        BadModel{"NegativeDimension",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // Tensor 3 is the convolution's output, whose shape becomes {1, -4, 4, 2}.
                     b.subgraph().tensors[3]->shape[1] = -4;
                   });
                 },
                 "dimension -4"},
        BadModel{"TensorIndexPastTheEnd",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     b.subgraph().operators[0]->inputs[0] = 99;
                   });
                 },
                 "tensor 99 among its inputs"},
        BadModel{"OptionalOutput",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // As an input, -1 stands for an omitted optional tensor and the dataflow
                     // check skips it. Outputs have no such meaning, and FindWriters uses them as
                     // vector indices, so -1 has to be refused before it runs.
                     b.subgraph().operators[0]->outputs[0] = -1;
                   });
                 },
                 "tensor -1 among its outputs"},
        BadModel{"GraphInputPastTheEnd",
                 [] {
                   // With tensors 0 to 3, index 4 is the first one past the end, which catches an
                   // off-by-one in the bound. TensorRoles indexes by this value without a check of
                   // its own.
                   return Edited(
                       [](ModelBuilder& b) { b.subgraph().inputs[0] = 4; });
                 },
                 "lists tensor 4 among its inputs"},
        BadModel{"OpcodeIndexPastTheEnd",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     b.subgraph().operators[0]->opcode_index = 5;
                   });
                 },
                 "operator code index 5"},
        BadModel{"BufferIndexPastTheEnd",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     b.subgraph().tensors[1]->buffer = 17;
                   });
                 },
                 "buffer 17"},
        BadModel{"DataSizeMismatch",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // Buffer 1 holds the filter's data. Shape {2, 1, 1, 1} of int8 needs 2 bytes,
                     // and the extra one makes 3.
                     b.model().buffers[1]->data.push_back(0);
                   });
                 },
                 "3 bytes of data"},
        BadModel{
            "ScalesWithoutMatchingZeroPoints",
            [] {
              return Edited([](ModelBuilder& b) {
                b.subgraph().tensors[1]->quantization->zero_point.pop_back();
              });
            },
            "2 scales but 1 zero points"},
        BadModel{
            "ScalesNotMatchingTheChannels",
            [] {
              return Edited([](ModelBuilder& b) {
                // Dimension 1 of the filter has size 1, while the two scales fit only dimension 0.
                b.subgraph().tensors[1]->quantization->quantized_dimension = 1;
              });
            },
            "2 scales for the 1 entries"},
        BadModel{"OldSchemaVersion",
                 [] {
                   return Edited(
                       [](ModelBuilder& b) { b.model().version = 2; });
                 },
                 "schema version 2"},
        BadModel{"NoSubgraph",
                 [] {
                   return Edited(
                       [](ModelBuilder& b) { b.model().subgraphs.clear(); });
                 },
                 "no subgraph"},
        BadModel{"UnknownTensorType",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     b.subgraph().tensors[0]->type =
                         static_cast<TensorType>(77);
                   });
                 },
                 "unknown type 77"},
        BadModel{"CallsMissingSubgraph",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     schema::BuiltinOptionsUnion options;
                     schema::WhileOptionsT loop;
                     // The operator is still a CONV_2D, so the index is checked from the options
                     // it carries. The condition index keeps its default 0, which exists, leaving
                     // body index 3 as the one to report.
                     loop.body_subgraph_index = 3;
                     options.Set(loop);
                     b.subgraph().operators[0]->builtin_options = options;
                   });
                 },
                 "calls subgraph 3"},
        BadModel{"ExternalDataPastTheEnd",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // With the inline data gone, the buffer refers to a place in the file
                     // instead. Size 2 is what the filter needs, so only the offset, 1048576, is
                     // wrong.
                     b.model().buffers[1]->data.clear();
                     b.model().buffers[1]->offset = 1 << 20;
                     b.model().buffers[1]->size = 2;
                   });
                 },
                 "past the"},
        // Found by fuzzing: the object API dereferenced the missing value.
        BadModel{"OptionsTypeWithoutOptions",
                 [] {
                   std::string bytes = ValidModel().Build();
                   // The type byte is a separate field and keeps its value 1, so the union still
                   // claims to hold options.
                   ClearField(bytes, FirstSubgraph(bytes).operators()->Get(0),
                              schema::Operator::VT_BUILTIN_OPTIONS);
                   return bytes;
                 },
                 "names builtin options of type 1 but holds none"},
        BadModel{"QuantizationDetailsTypeWithoutDetails",
                 [] {
                   std::string bytes = Edited([](ModelBuilder& b) {
                     // The details are set first so that the writer stores both the type and the
                     // value; ClearField then removes the value alone.
                     b.subgraph().tensors[0]->quantization->details.Set(
                         schema::CustomQuantizationT());
                   });
                   ClearField(
                       bytes,
                       FirstSubgraph(bytes).tensors()->Get(0)->quantization(),
                       schema::QuantizationParameters::VT_DETAILS);
                   return bytes;
                 },
                 "unknown or missing quantization details"},
        // Found by fuzzing: the writer cannot copy a union of unknown type.
        BadModel{"UnknownQuantizationDetailsType",
                 [] {
                   std::string bytes = Edited([](ModelBuilder& b) {
                     b.subgraph().tensors[0]->quantization->details.Set(
                         schema::CustomQuantizationT());
                   });
                   // The model is written with a type the writer knows, and only then does the
                   // type byte become 5. The value stays present, unlike in the case above, yet
                   // both lead to the same message.
                   SetByteField(
                       bytes,
                       FirstSubgraph(bytes).tensors()->Get(0)->quantization(),
                       schema::QuantizationParameters::VT_DETAILS_TYPE, 5);
                   return bytes;
                 },
                 "unknown or missing quantization details"},
        BadModel{"SparseIndexTypeWithoutIndices",
                 [] {
                   std::string bytes = Edited([](ModelBuilder& b) {
                     auto sparsity =
                         std::make_unique<schema::SparsityParametersT>();
                     auto dimension =
                         std::make_unique<schema::DimensionMetadataT>();
                     // An empty index vector is enough here: what counts is that its type gets
                     // written before the value is cleared.
                     dimension->array_indices.Set(schema::Int32VectorT());
                     sparsity->dim_metadata.push_back(std::move(dimension));
                     b.subgraph().tensors[0]->sparsity = std::move(sparsity);
                   });
                   ClearField(bytes,
                              FirstSubgraph(bytes)
                                  .tensors()
                                  ->Get(0)
                                  ->sparsity()
                                  ->dim_metadata()
                                  ->Get(0),
                              schema::DimensionMetadata::VT_ARRAY_INDICES);
                   return bytes;
                 },
                 "unknown or missing sparse index vectors"},
        // Found by fuzzing: the verifier passed a zero-point vector whose
        // 8-byte elements were misaligned.
        BadModel{"MisalignedZeroPoints",
                 [] {
                   std::string bytes = Edited([](ModelBuilder& b) {
                     // The value 1 matters. After the shift by 4, the reader takes the low half of
                     // this 8-byte element for the length and again finds 1, so the vector still
                     // has one entry for the one scale and only its alignment is off.
                     b.subgraph().tensors[0]->quantization->zero_point = {1};
                   });
                   // The 4-byte length sits just before elements aligned to 8. Moving the start by
                   // 4 leaves the length aligned to 4 but puts the element 4 bytes off a multiple
                   // of 8.
                   ShiftOffsetField(
                       bytes,
                       FirstSubgraph(bytes).tensors()->Get(0)->quantization(),
                       schema::QuantizationParameters::VT_ZERO_POINT, 4);
                   return bytes;
                 },
                 "misaligned zero points"},
        BadModel{"CustomWithoutName",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // BuiltinCodeOf takes the larger of the two fields, so both are set to 32,
                     // the code of CUSTOM, and agree.
                     b.model().operator_codes[0]->builtin_code =
                         BuiltinOperator::CUSTOM;
                     b.model().operator_codes[0]->deprecated_builtin_code = 32;
                   });
                 },
                 "names no custom operator"},
        BadModel{"UnknownBuiltin",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // Only the 32-bit field can hold 400; being the larger of the two, it decides
                     // the code.
                     b.model().operator_codes[0]->builtin_code =
                         static_cast<BuiltinOperator>(400);
                   });
                 },
                 "builtin operator 400"},
        // Option enums hold values the schema defines; the byte-wide fields
        // can hold any other.
        BadModel{"PaddingOutsideTheSchema",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     b.subgraph()
                         .operators[0]
                         ->builtin_options.AsConv2DOptions()
                         ->padding = static_cast<schema::Padding>(5);
                   });
                 },
                 "Operator 0 of subgraph 0 has padding 5 in its options, a "
                 "value the schema does not define."},
        BadModel{"ActivationOutsideTheSchema",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // The field is a signed byte, so values below the enum's range can occur as
                     // well as values above it.
                     b.subgraph()
                         .operators[0]
                         ->builtin_options.AsConv2DOptions()
                         ->fused_activation_function =
                         static_cast<schema::ActivationFunctionType>(-3);
                   });
                 },
                 "fused_activation_function -3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Graphs the format can hold but no runtime can execute, each made from
// ValidModel: input 0 -> CONV_2D(filter 1, bias 2) -> output 3.
INSTANTIATE_TEST_SUITE_P(
    Dataflow, BadInputTest,
    ::testing::Values(
        BadModel{
            "Cycle",
            [] {
              return Edited([](ModelBuilder& b) {
                // The new tensor gets index 4. Operator 0 then reads 4 and writes 3, while
                // operator 1 reads 3 and writes 4, so neither can run first.
                const int t = b.AddTensor(TensorType::INT8, {1, 4, 4, 1}, "t");
                b.AddOperator(BuiltinOperator::RELU, {3}, {t});
                b.subgraph().operators[0]->inputs[0] = t;
              });
            },
            "Operators 0 -> 1 -> 0 of subgraph 0 form a cycle."},
        BadModel{"LongCycle",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     int last = 3;
                     // Ten RELU operators follow the convolution, each reading the tensor written
                     // before it, and the convolution reads the last one. That makes 11 operators,
                     // of which the message shows the first 8.
                     for (int i = 0; i < 10; ++i) {
                       const int next =
                           b.AddTensor(TensorType::INT8, {1, 4, 4, 1}, "t");
                       b.AddOperator(BuiltinOperator::RELU, {last}, {next});
                       last = next;
                     }
                     b.subgraph().operators[0]->inputs[0] = last;
                   });
                 },
                 "Operators 0 -> 1 -> 2 -> 3 -> 4 -> 5 -> 6 -> 7 -> ... (11 "
                 "operators) -> 0 of subgraph 0 form a cycle."},
        BadModel{"ReadsItsOwnOutput",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // The shortest cycle: the operator waits for itself.
                     b.subgraph().operators[0]->inputs[0] = 3;
                   });
                 },
                 "Operators 0 -> 0 of subgraph 0 form a cycle."},
        BadModel{"TwoWriters",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     b.AddOperator(BuiltinOperator::RELU, {0}, {3});
                   });
                 },
                 "Operators 0 and 1 of subgraph 0 both write tensor 3."},
        BadModel{"OutputListedTwice",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // The second 3 finds operator 0 already noted as the writer. FindWriters
                     // tests for this before it looks for a different writer, so the message does
                     // not speak of operators 0 and 0.
                     b.subgraph().operators[0]->outputs = {3, 3};
                   });
                 },
                 "Operator 0 of subgraph 0 lists tensor 3 twice among its "
                 "outputs."},
        BadModel{"WritesAConstant",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     b.AddOperator(BuiltinOperator::RELU, {3}, {1});
                   });
                 },
                 "Operator 1 of subgraph 0 writes tensor 1, which holds "
                 "constant data."},
        BadModel{"WritesAGraphInput",
                 [] {
                   return Edited([](ModelBuilder& b) {
                     // This also closes a cycle, as operator 0 reads tensor 0. The writers are
                     // checked before the cycles, so the error is about the graph input.
                     b.AddOperator(BuiltinOperator::RELU, {3}, {0});
                   });
                 },
                 "Operator 1 of subgraph 0 writes tensor 0, an input of the "
                 "subgraph."},
        BadModel{"ReadsWhatNothingProvides",
                 [] {
                   return Edited(
                       [](ModelBuilder& b) { b.subgraph().inputs.clear(); });
                 },
                 "Operator 0 of subgraph 0 reads tensor 0, which no "
                 "operator, graph input, constant or variable provides."},
        BadModel{
            "ReadsBeforeItsWriter",
            [] {
              return Edited([](ModelBuilder& b) {
                const int t = b.AddTensor(TensorType::INT8, {1, 4, 4, 1}, "t");
                // Operator 1 needs only the graph input, so there is no cycle and a valid order
                // exists, 1 before 0. The list order counts, and writer 1 comes after reader 0.
                b.AddOperator(BuiltinOperator::RELU, {0}, {t});
                b.subgraph().operators[0]->inputs[0] = t;
              });
            },
            "Operator 0 of subgraph 0 reads tensor 4 before operator 1 "
            "writes it."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadInputTest, ReadsThatNeedNoWriterLoad) {
  // A custom operator's scratch input, and a shape input of no elements
  // (RESHAPE to a scalar), which converters leave without data.
  const std::string scratch = Edited([](ModelBuilder& b) {
    // Nothing writes this tensor and it holds no data; it passes only because the operator reading
    // it is custom.
    const int area = b.AddTensor(TensorType::UINT8, {64}, "scratch");
    const int out = b.AddTensor(TensorType::INT8, {1, 4, 4, 2}, "out");
    b.AddCustomOperator("vendor-op", {3, area}, {out}, {});
  });
  EXPECT_TRUE(Load(scratch).ok()) << Load(scratch);
  const std::string no_elements = Edited([](ModelBuilder& b) {
    // RESHAPE is builtin, so the exemption for custom operators does not apply; the dimension of 0
    // is what frees this tensor from needing a writer.
    const int shape = b.AddTensor(TensorType::INT32, {0}, "new_shape");
    const int out = b.AddTensor(TensorType::INT8, {}, "scalar");
    b.AddOperator(BuiltinOperator::RESHAPE, {3, shape}, {out});
  });
  EXPECT_TRUE(Load(no_elements).ok()) << Load(no_elements);
}

// The control for the cases above: since the unedited model loads, each failure there comes from
// the edit.
TEST(BadInputTest, ValidModelLoads) {
  EXPECT_TRUE(Load(ValidModel().Build()).ok());
}

TEST(BadInputTest, MisalignedBytesAreReadFromAnAlignedCopy) {
  const std::string bytes = ValidModel().Build();
  // One leading byte puts the model at an odd address whenever the string's storage starts at an
  // even one. The size passed on is that of `bytes`, so the space is not part of the model.
  std::string shifted = " " + bytes;
  absl::StatusOr<std::unique_ptr<FlatBufferModel>> model =
      FlatBufferModel::VerifyAndBuildFromBuffer(shifted.data() + 1,
                                                bytes.size());
  ASSERT_TRUE(model.ok()) << model.status();
  // Multiples of 8 suit the widest elements used here, the 64-bit zero points.
  EXPECT_EQ(reinterpret_cast<uintptr_t>((*model)->allocation().data()) % 8, 0u);
}

// A missing file has its own status code, so callers can tell it from a file with bad contents.
TEST(BadInputTest, MissingFileIsNotFound) {
  EXPECT_EQ(FlatBufferModel::VerifyAndBuildFromFile("/nonexistent/model.tflite")
                .status()
                .code(),
            absl::StatusCode::kNotFound);
}

}  // namespace
}  // namespace korvex::tflite
