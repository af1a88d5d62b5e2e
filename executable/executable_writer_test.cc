/*
 * Tests the executable writer, the input layer records and the fields derived from compiler
 * options. The writer tests serialize contents, mostly from MainContents, and read them back
 * through the generated accessors, looking at alignment, at fields that are absent as opposed to
 * empty, and at buffers the verifier must accept or reject. The record tests build a one-layer
 * graph with InputGraph and compare sizes, flags and shapes with values worked out by hand.
 */
#include "executable/executable_writer.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "executable/input_layer_records.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/layer_graph.h"
#include "model/testing/layer_protos.h"

namespace korvex::executable {
namespace {

using ::korvex::isa::testing::FirstGenerationChip;
using ::korvex::testing::FillRegion;
using ::korvex::testing::MakeInputLayer;
using ::testing::ElementsAre;

// The reference points into `bytes`, so the string must outlive it. Nothing is verified here;
// WriteExecutable has already done that for the buffers passed in.
const format::Executable& Read(const std::string& bytes) {
  return *format::GetExecutable(bytes.data());
}

bool Verifies(const std::string& bytes) {
  return VerifyExecutable(absl::Span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Whether the field of vtable entry `field` is stored in the table.
template <typename T>
bool Stored(const T& table, flatbuffers::voffset_t field) {
  // Generated tables inherit privately from flatbuffers::Table, so a cast is needed to reach
  // CheckField. An accessor could not answer this, because it returns the default for a field that
  // is not stored.
  return reinterpret_cast<const flatbuffers::Table&>(table).CheckField(field);
}

// Contents of a main executable with one chunk and a recognizable parameter pattern. Tests change
// single fields of the returned copy.
ExecutableContents MainContents(int32_t parameter_bytes) {
  ExecutableContents contents;
  contents.name = "model";
  contents.serialized_model = "";
  contents.tile_group_count = 1;
  isa::EncodedChunk chunk;
  chunk.bytes = std::vector<uint8_t>(48, 0xA5);
  // Bit 270 lies within the chunk's 48 bytes, which are 384 bits.
  chunk.field_offsets.push_back({isa::FieldMeta{1, 2, "weights", 1}, 270});
  contents.chunks.push_back(chunk);
  contents.parameters.resize(parameter_bytes);
  for (int32_t i = 0; i < parameter_bytes; ++i) {
    // The cast keeps the low eight bits: byte 37 is 259 - 256 = 3. As 7 is odd, the pattern
    // repeats only after 256 bytes, so data shifted by a few bytes would not match.
    contents.parameters[i] = static_cast<uint8_t>(i * 7);
  }
  // Both lists are present but empty, unlike those of a parameter-caching executable, which stay
  // unset.
  contents.input_layers.emplace();
  contents.output_layers.emplace();
  contents.chip_name = "tessik";
  contents.parameter_caching_token = 0x1234567890ABCDEFull;
  return contents;
}

TEST(ExecutableWriterTest, ParametersStartAtA4096Multiple) {
  // The sizes cover no data, a single byte, both sides of one alignment unit and a length spanning
  // several units.
  for (int32_t size : {0, 1, 4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(size);
    const std::string bytes = WriteExecutable(MainContents(size));
    EXPECT_EQ(bytes.size() % kParameterAlignment, 0u);
    const format::Executable& executable = Read(bytes);
    ASSERT_NE(executable.parameters(), nullptr);
    ASSERT_EQ(executable.parameters()->size(), static_cast<uint32_t>(size));
    // The distance is measured from the start of the buffer, not from address zero, so the result
    // does not depend on where the string was allocated.
    const auto start =
        reinterpret_cast<const char*>(executable.parameters()->data()) -
        bytes.data();
    EXPECT_EQ(start % kParameterAlignment, 0);
    // An empty vector has no last element to read. For 10000 bytes the last one is 9999 x 7 =
    // 69993, which leaves 105 in eight bits.
    if (size > 0)
      EXPECT_EQ(executable.parameters()->Get(size - 1),
                static_cast<uint8_t>((size - 1) * 7));
  }
}

TEST(ExecutableWriterTest, MainExecutableFieldsAndDefaults) {
  const std::string bytes = WriteExecutable(MainContents(16));
  ASSERT_TRUE(Verifies(bytes));
  const format::Executable& executable = Read(bytes);
  EXPECT_EQ(executable.name()->str(), "model");
  ASSERT_NE(executable.serialized_model(), nullptr);
  EXPECT_EQ(executable.serialized_model()->size(), 0u);
  EXPECT_EQ(executable.chip_name()->str(), "tessik");
  // The token uses more than 32 bits, so a narrowing anywhere on the way would show.
  EXPECT_EQ(executable.parameter_caching_token(), 0x1234567890ABCDEFull);
  ASSERT_EQ(executable.instruction_bitstreams()->size(), 1u);
  const format::InstructionBitstream& chunk =
      *executable.instruction_bitstreams()->Get(0);
  EXPECT_EQ(chunk.bitstream()->size(), 48u);
  ASSERT_EQ(chunk.field_offsets()->size(), 1u);
  const format::FieldOffset& field = *chunk.field_offsets()->Get(0);
  EXPECT_EQ(field.offset_bit(), 270);
  EXPECT_EQ(field.meta()->desc(), 1);
  EXPECT_EQ(field.meta()->batch(), 2);
  EXPECT_EQ(field.meta()->name()->str(), "weights");
  EXPECT_EQ(field.meta()->position(), 1);
  ASSERT_NE(executable.dma_hints(), nullptr);
  EXPECT_EQ(executable.input_layers()->size(), 0u);
  // Scalars at their defaults are not stored, and read as the defaults.
  for (auto field : {format::Executable::VT_RESERVED_0,
                     format::Executable::VT_SCRATCH_SIZE_BYTES,
                     format::Executable::VT_RESERVED_11,
                     format::Executable::VT_ALLOCATED_MEMORY_BYTES,
                     format::Executable::VT_EXECUTABLE_TYPE,
                     format::Executable::VT_PARAMETER_SIZE_FLAG,
                     format::Executable::VT_ESTIMATED_CYCLES}) {
    // The builder leaves out a scalar equal to its schema default, so this also fails if a default
    // in the schema and one in ExecutableContents drift apart.
    EXPECT_FALSE(Stored(executable, field)) << field;
  }
  // The count is 1 here and is stored, so 1 is not the schema's default for it.
  EXPECT_TRUE(Stored(executable, format::Executable::VT_TILE_GROUP_COUNT));
  EXPECT_EQ(executable.executable_type(), format::ExecutableType::STAND_ALONE);
}

// The optional members are left unset and must read back as nullptr. The parameters are not
// optional, so their vector is written even with no bytes in it.
TEST(ExecutableWriterTest, ParameterCachingExecutableHasNoModelOrLayers) {
  ExecutableContents contents;
  contents.name = "Unknown";
  contents.tile_group_count = 1;
  contents.executable_type = format::ExecutableType::PARAMETER_CACHING;
  contents.parameter_caching_token = 77;
  const std::string bytes = WriteExecutable(contents);
  const format::Executable& executable = Read(bytes);
  EXPECT_EQ(executable.serialized_model(), nullptr);
  EXPECT_EQ(executable.input_layers(), nullptr);
  EXPECT_EQ(executable.output_layers(), nullptr);
  ASSERT_NE(executable.parameters(), nullptr);
  EXPECT_EQ(executable.parameters()->size(), 0u);
  EXPECT_EQ(executable.executable_type(),
            format::ExecutableType::PARAMETER_CACHING);
  EXPECT_EQ(executable.parameter_caching_token(), 77u);
  EXPECT_FALSE(executable.dma_hints()->fully_deterministic());
}

TEST(ExecutableWriterTest, LayerTablesCarryTheirRecords) {
  ExecutableContents contents = MainContents(0);
  ExecutableLayerRecord input;
  // An empty name must come back as an empty string, not as an absent field.
  input.name = "";
  input.layout = InputLayoutRecord{};
  ExecutableLayerRecord output;
  output.name = "out";
  output.size_bytes = 64;
  output.numerics = NumericsRecord{200, 0.5f};
  output.data_type = 8;
  output.iterations = 3;
  OutputLayoutRecord layout;
  layout.tile_maps.y_to_tile_base = {0, 4};
  layout.slices.emplace();
  // Range ends are inclusive, so these two ranges hold 2 and 8 elements.
  layout.slices->layouts.push_back(
      MakeTensorLayout({format::Range(0, 1), format::Range(0, 7)}));
  layout.slices->byte_offsets = {0};
  output.layout = layout;
  // In batch, y, x, z order this is 1 x 2 x 1 x 8 elements.
  output.shape =
      std::vector<format::Range>{format::Range(0, 0), format::Range(0, 1),
                                 format::Range(0, 0), format::Range(0, 7)};
  contents.input_layers->push_back(input);
  contents.output_layers->push_back(output);
  const std::string bytes = WriteExecutable(contents);
  const format::Executable& executable = Read(bytes);

  const format::ExecutableLayer& in = *executable.input_layers()->Get(0);
  ASSERT_NE(in.name(), nullptr);
  EXPECT_EQ(in.name()->str(), "");
  EXPECT_EQ(in.layout_type(), format::LayerLayout::InputLayout);
  EXPECT_EQ(in.iterations(), 1);
  // One iteration is the schema default, so the accessor returns 1 although nothing is stored.
  EXPECT_FALSE(Stored(in, format::ExecutableLayer::VT_ITERATIONS));
  EXPECT_EQ(in.numerics(), nullptr);

  const format::ExecutableLayer& out = *executable.output_layers()->Get(0);
  EXPECT_EQ(out.iterations(), 3);
  EXPECT_EQ(out.data_type(), 8);
  EXPECT_EQ(out.numerics()->zero_point(), 200);
  EXPECT_EQ(out.numerics()->scale(), 0.5f);
  const format::OutputLayout& written = *out.layout_as_OutputLayout();
  EXPECT_THAT(*written.tile_maps()->y_to_tile_base(), ElementsAre(0, 4));
  const format::TensorLayout& slice = *written.slices()->layouts()->Get(0);
  // The last dimension is contiguous with stride 1, and a step in the first one skips its 8
  // elements.
  EXPECT_THAT(*slice.stride(), ElementsAre(8, 1));
  EXPECT_EQ(slice.shape()->dimension()->Get(1)->end(), 7);
  EXPECT_EQ(out.shape()->dimension()->size(), 4u);
}

// A hint's union type is only looked into when it names a member.
TEST(ExecutableWriterTest, UnknownHintTypesVerify) {
  // The four hint kinds have union types 1 to 4, so 0 means no value, 5 is the first unknown type
  // and 200 lies far beyond.
  for (uint8_t type : {0, 5, 200}) {
    SCOPED_TRACE(static_cast<int>(type));
    flatbuffers::FlatBufferBuilder builder;
    // For the unknown types the value is a real table, so its offset is valid and only the type is
    // unusual. Type 0 gets no value at all.
    const auto marker = format::CreateMarkerHint(builder).Union();
    const auto hint =
        format::CreateDmaHint(builder, static_cast<format::DmaHintValue>(type),
                              type == 0 ? 0 : marker);
    const auto hints =
        format::CreateDmaHints(builder, builder.CreateVector(&hint, 1), false);
    // Only the hints are set; the buffer verifies without the other fields.
    format::ExecutableBuilder executable(builder);
    executable.add_dma_hints(hints);
    builder.Finish(executable.Finish());
    const std::string bytes(
        reinterpret_cast<const char*>(builder.GetBufferPointer()),
        builder.GetSize());
    EXPECT_TRUE(Verifies(bytes));
  }
}

TEST(ExecutableWriterTest, DamagedBuffersDoNotVerify) {
  const std::string bytes = WriteExecutable(MainContents(100));
  EXPECT_TRUE(Verifies(bytes));
  std::string root_outside = bytes;
  // The root offset is a little-endian 32-bit number, so 0x7F in its third byte makes it at least
  // 0x7F0000, over eight million, while the buffer holds a few thousand bytes.
  root_outside[2] = '\x7F';  // the root offset points past the end
  EXPECT_FALSE(Verifies(root_outside));
  // The buffer is filled from its end, so the chunk and the parameters, which are created first,
  // lie in the half cut off and the offsets to them lead outside.
  EXPECT_FALSE(Verifies(bytes.substr(0, bytes.size() / 2)));
  // Four bytes and none at all are turned down by the length check, before the verifier is set up.
  EXPECT_FALSE(Verifies(bytes.substr(0, 4)));
  EXPECT_FALSE(Verifies(""));
}

// A graph with one input layer of 3 x 5 x 7 elements per batch. With `named_twice` the same layer
// is listed twice as an input, which is what the removal of duplicates needs to be tried on.
std::unique_ptr<LayerGraph> InputGraph(int batch, bool named_twice) {
  ModelBuilder builder;
  model::LayerProto input = MakeInputLayer("in", 3, 5, 7);
  FillRegion(input.mutable_input()->mutable_shape(), batch, 3, 5, 7);
  FillRegion(input.mutable_input()->mutable_padded_shape(), batch, 3, 5, 7);
  builder.AddLayer(input);
  builder.AddInputName("in");
  if (named_twice) builder.AddInputName("in");
  return BuildLayerGraph(builder);
}

TEST(InputLayerRecordsTest, OneRecordPerNameAlignedToTheHostWidth) {
  const auto graph = InputGraph(1, /*named_twice=*/true);
  CompilerOptions options;
  options.mutable_executable_flags()->add_flagged_layer_names("in");
  // A null exchange count stands for one iteration per layer.
  const auto records =
      MakeInputLayerRecords(*graph, FirstGenerationChip(), options, nullptr);
  ASSERT_TRUE(records.ok()) << records.status();
  ASSERT_EQ(records->size(), 1u);
  const ExecutableLayerRecord& record = records->front();
  // 3 x 5 x 7 one-byte elements, rounded up to 8 bytes.
  EXPECT_EQ(record.size_bytes, 112);
  EXPECT_EQ(record.y_dim, 3);
  EXPECT_EQ(record.x_dim, 5);
  EXPECT_EQ(record.z_dim, 7);
  EXPECT_EQ(record.iterations, 1);
  EXPECT_TRUE(record.option_flag);
  EXPECT_TRUE(std::holds_alternative<InputLayoutRecord>(record.layout));
  EXPECT_FALSE(record.shape.has_value());
  // Default options name no flagged layer, so the flag goes back to false while the callback's
  // count reaches the record.
  const auto twice =
      MakeInputLayerRecords(*graph, FirstGenerationChip(), CompilerOptions(),
                            [](const Layer&) { return 4; });
  EXPECT_EQ(twice->front().iterations, 4);
  EXPECT_FALSE(twice->front().option_flag);

  // Every layer flagged at once.
  CompilerOptions all;
  all.mutable_executable_flags()->set_flag_all_layers(true);
  EXPECT_TRUE(MakeInputLayerRecords(*graph, FirstGenerationChip(), all, nullptr)
                  ->front()
                  .option_flag);
  // A wider transfer rounds the size up to its own width: 32 bytes.
  ChipConfig wide = FirstGenerationChip();
  wide.mutable_scalar_core()->set_activation_transfer_bits(256);
  // 256 bits are 32 bytes, and (105 + 31) / 32 = 4 in whole units, so the size becomes 4 x 32 =
  // 128.
  EXPECT_EQ(MakeInputLayerRecords(*graph, wide, CompilerOptions(), nullptr)
                ->front()
                .size_bytes,
            128);
}

TEST(InputLayerRecordsTest, BatchesNeedANativeBatchRuntime) {
  const auto graph = InputGraph(2, /*named_twice=*/false);
  CompilerOptions options;
  // 11 is the lowest minimum runtime version accepted for several batches; the second half of the
  // test uses 10 to hit the other side of the limit.
  options.set_min_runtime_version(11);
  const auto records =
      MakeInputLayerRecords(*graph, FirstGenerationChip(), options, nullptr);
  ASSERT_TRUE(records.ok());
  ASSERT_TRUE(records->front().shape.has_value());
  const std::vector<format::Range>& shape = *records->front().shape;
  ASSERT_EQ(shape.size(), 4u);
  // Ends are inclusive: two batches end at 1, and seven z elements end at 6.
  EXPECT_EQ(shape[0].end(), 1);  // batch first
  EXPECT_EQ(shape[3].end(), 6);
  EXPECT_EQ(records->front().size_bytes, 216);  // 2 x 105, rounded to 8

  options.set_min_runtime_version(10);
  // The failure is a status for the whole call, so no partial list of records comes back.
  const auto refused =
      MakeInputLayerRecords(*graph, FirstGenerationChip(), options, nullptr);
  EXPECT_EQ(refused.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(refused.status().message(),
            "Model has multiple batches, but minimum runtime version "
            "requirement is lower than runtime version with native batch "
            "support.");
}

TEST(ExecutableOptionsTest, TileGroupsAndTheParameterSizeFlag) {
  CompilerOptions options;
  // Unset group counts act as 1 each, so the product is 1 and not 0.
  EXPECT_EQ(TileGroupCount(options), 1);
  options.mutable_parallelism()->set_row_groups(2);
  options.mutable_parallelism()->set_column_groups(2);
  EXPECT_EQ(TileGroupCount(options), 4);
  // The flag has not been asked for, so the size does not matter.
  EXPECT_FALSE(ParameterSizeFlag(options, 0));
  options.mutable_executable_flags()->set_streamed_flag(true);
  EXPECT_TRUE(ParameterSizeFlag(options, 0));  // the threshold defaults to -1
  options.mutable_executable_flags()->set_streamed_flag_threshold_bytes(100);
  // A size equal to the threshold does not exceed it.
  EXPECT_FALSE(ParameterSizeFlag(options, 100));
  EXPECT_TRUE(ParameterSizeFlag(options, 101));
}

}  // namespace
}  // namespace korvex::executable
