// The packing conventions of the graph formats, on hand-built objects.

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "executable/vts_executable_generated.h"
#include "executable/vts_executable_set_generated.h"
#include "executable/vts_executable_set_writer.h"
#include "executable/vts_graph_generated.h"
#include "flatbuffers/flatbuffers.h"
#include "gtest/gtest.h"

namespace korvex::executable::vts {
namespace {

// Whether `table` stores the field at vtable offset `field`.
template <typename T>
bool Stored(const T* table, flatbuffers::voffset_t field) {
  // Looks the field up in the vtable, where an absent field has the entry 0. The generated
  // accessors would hide the difference, as they return the default for an absent scalar.
  return reinterpret_cast<const flatbuffers::Table*>(table)
             ->GetOptionalFieldOffset(field) != 0;
}

// Copies the bytes out, so that they outlive the builder. The builder's Finish, or a generated
// wrapper of it, must have run before, because the buffer pointer is only available for a finished
// buffer.
std::vector<uint8_t> Finish(flatbuffers::FlatBufferBuilder& builder) {
  return std::vector<uint8_t>(builder.GetBufferPointer(),
                              builder.GetBufferPointer() + builder.GetSize());
}

// Takes the generated finish function rather than the builder's plain Finish, so the buffer
// carries the schema's file identifier, which the alignment test looks for.
std::vector<uint8_t> PackModel(const VtsModelT& model) {
  flatbuffers::FlatBufferBuilder builder(1024);
  FinishVtsModelBuffer(builder, VtsModel::Pack(builder, &model));
  return Finish(builder);
}

// Sets only the name, the buffer index and a 2 by 3 shape. Everything else, max_shape and
// die_index included, keeps its default, which the test of stored defaults relies on.
std::unique_ptr<VtsTensorT> Tensor(std::string name, int32_t buffer) {
  auto tensor = std::make_unique<VtsTensorT>();
  tensor->name = std::move(name);
  tensor->buffer = buffer;
  tensor->shape = {2, 3};
  return tensor;
}

// A model of one graph with three tensors, two of them unnamed, and
// constant data of 5 and 40 bytes.
VtsModelT SmallModel() {
  VtsModelT model;
  model.name = "graph_main";
  auto info = std::make_unique<VtsSingleChipInfoT>();
  info->chip = "korvex";
  // The union takes the object by value, so the info is moved out of its pointer, and the union
  // records the matching type itself.
  model.chip_info.Set(std::move(*info));
  auto graph = std::make_unique<VtsGraphT>();
  graph->tensors.push_back(Tensor("", 0));
  graph->tensors.push_back(Tensor("", -1));
  graph->tensors.push_back(Tensor("w", 1));
  model.graphs.push_back(std::move(graph));
  // Neither size is a multiple of 32, so the data of both buffers can only land on a boundary
  // through padding that the packing puts in.
  for (int size : {5, 40}) {
    auto buffer = std::make_unique<VtsBufferT>();
    buffer->data.assign(size, 0xab);
    model.buffers.push_back(std::move(buffer));
  }
  return model;
}

// Constant data must start at a multiple of 32 from the start of the buffer, and the total length
// must be such a multiple as well.
TEST(VtsGraphTest, AlignsConstantDataAndTheBufferLength) {
  std::vector<uint8_t> bytes = PackModel(SmallModel());
  // FlatBuffers writes from the back to the front and aligns relative to the end. Offsets from the
  // start are therefore aligned only when the whole length is a multiple of the same alignment.
  EXPECT_EQ(bytes.size() % 32, 0u);
  // The identifier follows the 4-byte root offset, so it fills bytes 4 to 7.
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "VTS0");
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  ASSERT_TRUE(VerifyVtsModelBuffer(verifier));
  const VtsModel* model = GetVtsModel(bytes.data());
  ASSERT_EQ(model->buffers()->size(), 2u);
  for (const VtsBuffer* buffer : *model->buffers()) {
    // The distance from the first byte is measured, not the address itself, since a vector of
    // bytes needn't start at a multiple of 32 in memory.
    EXPECT_EQ((buffer->data()->data() - bytes.data()) % 32, 0);
  }
  EXPECT_EQ(model->buffers()->Get(1)->data()->size(), 40u);
}

// Covers three habits of the packing: equal empty names share one string, scalars equal to their
// default are left out, and empty vectors are written all the same.
TEST(VtsGraphTest, SharesOneEmptyStringAndStoresNoDefaults) {
  std::vector<uint8_t> bytes = PackModel(SmallModel());
  const VtsGraph* graph = GetVtsModel(bytes.data())->graphs()->Get(0);
  const VtsTensor* first = graph->tensors()->Get(0);
  const VtsTensor* second = graph->tensors()->Get(1);
  // The unnamed graph and the two unnamed tensors point to one string.
  EXPECT_EQ(first->name()->c_str(), second->name()->c_str());
  // These are pointer comparisons, so they hold only if the names are one string in the buffer;
  // equal text alone would not be enough.
  EXPECT_EQ(first->name()->c_str(), graph->name()->c_str());
  EXPECT_EQ(first->name()->size(), 0u);
  // Buffer 0 and the other zero scalars read as defaults.
  EXPECT_FALSE(Stored(first, VtsTensor::VT_BUFFER));
  EXPECT_FALSE(Stored(first, VtsTensor::VT_DIE_INDEX));
  EXPECT_EQ(first->buffer(), 0);
  // The default is 0, so -1 has to be written. A reader that finds no buffer field sees index 0,
  // not -1.
  EXPECT_TRUE(Stored(second, VtsTensor::VT_BUFFER));
  EXPECT_EQ(second->buffer(), -1);
  // Empty vectors are stored, not left out.
  ASSERT_NE(graph->ops(), nullptr);
  EXPECT_EQ(graph->ops()->size(), 0u);
  // The tensor never sets max_shape, yet it reads back as a vector rather than null, just like the
  // empty ops.
  ASSERT_NE(first->max_shape(), nullptr);
}

// The runtime reads the graph format and its executable sets by field id
// and kind number, so a schema that renumbers a field or an option kind
// breaks every model it writes while its own reader keeps agreeing with it.
constexpr flatbuffers::voffset_t Slot(int id) {
  // A vtable opens with two 16-bit sizes, its own and the table's, followed by one 16-bit entry
  // per field id. Id 0 is thus at byte 4 and id 3 at 4 + 2 * 3 = 10.
  return static_cast<flatbuffers::voffset_t>(4 + 2 * id);
}

// Compares the generated constants with numbers written out by hand, so a change to the schema
// can't move both sides at once. Reading packed bytes back would not notice a renumbering, because
// writer and reader would change together.
TEST(VtsGraphTest, FieldsAndKindsKeepTheirNumbers) {
  // A union takes two consecutive ids, the type first and then the value: chip_info_type is 1 and
  // chip_info is 2, and for an op the pair is 0 and 1. Ids missing from a sequence, such as 2 of
  // the op, are simply not checked here.
  const struct {
    const char* field;
    flatbuffers::voffset_t slot;
    int id;
  } kFields[] = {
      {"model.chip_info_type", VtsModel::VT_CHIP_INFO_TYPE, 1},
      {"model.chip_info", VtsModel::VT_CHIP_INFO, 2},
      {"model.graphs", VtsModel::VT_GRAPHS, 3},
      {"model.name", VtsModel::VT_NAME, 4},
      {"model.buffers", VtsModel::VT_BUFFERS, 5},
      {"model.num_offloads", VtsModel::VT_NUM_OFFLOADS, 6},
      {"single_chip.chip", VtsSingleChipInfo::VT_CHIP, 0},
      {"single_chip.die_id", VtsSingleChipInfo::VT_DIE_ID, 1},
      {"multi_chip.chip", VtsMultiChipInfo::VT_CHIP, 0},
      {"multi_chip.num_dies", VtsMultiChipInfo::VT_NUM_DIES, 1},
      {"multi_chip.virtual_traffic", VtsMultiChipInfo::VT_VIRTUAL_TRAFFIC, 2},
      {"traffic.traffic_id", VtsVirtualTraffic::VT_TRAFFIC_ID, 0},
      {"traffic.producer_die_id", VtsVirtualTraffic::VT_PRODUCER_DIE_ID, 1},
      {"traffic.consumer_die_ids", VtsVirtualTraffic::VT_CONSUMER_DIE_IDS, 2},
      {"buffer.data", VtsBuffer::VT_DATA, 0},
      {"graph.tensors", VtsGraph::VT_TENSORS, 0},
      {"graph.inputs", VtsGraph::VT_INPUTS, 1},
      {"graph.outputs", VtsGraph::VT_OUTPUTS, 2},
      {"graph.ops", VtsGraph::VT_OPS, 3},
      {"graph.name", VtsGraph::VT_NAME, 4},
      {"tensor_ref.index", VtsTensorRef::VT_INDEX, 0},
      {"tensor.shape", VtsTensor::VT_SHAPE, 0},
      {"tensor.type", VtsTensor::VT_TYPE, 1},
      {"tensor.name", VtsTensor::VT_NAME, 2},
      {"tensor.buffer", VtsTensor::VT_BUFFER, 3},
      {"tensor.controller_addressable", VtsTensor::VT_CONTROLLER_ADDRESSABLE,
       4},
      {"tensor.buffer_type", VtsTensor::VT_BUFFER_TYPE, 5},
      {"tensor.die_index", VtsTensor::VT_DIE_INDEX, 6},
      {"tensor.tensor_source", VtsTensor::VT_TENSOR_SOURCE, 7},
      {"tensor.max_shape", VtsTensor::VT_MAX_SHAPE, 8},
      {"tensor.quantization", VtsTensor::VT_QUANTIZATION, 9},
      {"quantization.scale", VtsQuantization::VT_SCALE, 0},
      {"quantization.zero_point", VtsQuantization::VT_ZERO_POINT, 1},
      {"quantization.quantized_dimension",
       VtsQuantization::VT_QUANTIZED_DIMENSION, 2},
      {"op.options_type", VtsOp::VT_OPTIONS_TYPE, 0},
      {"op.options", VtsOp::VT_OPTIONS, 1},
      {"op.inputs", VtsOp::VT_INPUTS, 3},
      {"op.outputs", VtsOp::VT_OUTPUTS, 4},
      {"op.name", VtsOp::VT_NAME, 5},
      {"single_chip_offload.payload", VtsSingleChipOffloadOptions::VT_PAYLOAD,
       0},
      {"single_chip_offload.offload_index",
       VtsSingleChipOffloadOptions::VT_OFFLOAD_INDEX, 1},
      {"xelo_offload.payload", VtsXeloOffloadOptions::VT_PAYLOAD, 0},
      {"xelo_offload.executables", VtsXeloOffloadOptions::VT_EXECUTABLES, 1},
      {"xelo_offload.offload_index", VtsXeloOffloadOptions::VT_OFFLOAD_INDEX,
       2},
      {"call.graph_index", VtsCallOptions::VT_GRAPH_INDEX, 0},
      {"named_bytes.name", VtsNamedBytesOptions::VT_NAME, 0},
      {"named_bytes.data", VtsNamedBytesOptions::VT_DATA, 1},
      {"while.cond_graph_index", VtsWhileOptions::VT_COND_GRAPH_INDEX, 0},
      {"while.body_graph_index", VtsWhileOptions::VT_BODY_GRAPH_INDEX, 1},
      {"while.cond_tensor", VtsWhileOptions::VT_COND_TENSOR, 2},
      {"if.then_graph_index", VtsIfOptions::VT_THEN_GRAPH_INDEX, 0},
      {"if.else_graph_index", VtsIfOptions::VT_ELSE_GRAPH_INDEX, 1},
      {"relayout.sub_tensor_layouts", VtsRelayoutOptions::VT_SUB_TENSOR_LAYOUTS,
       0},
      {"memory_copy.regions", VtsMemoryCopyOptions::VT_REGIONS, 0},
      {"one_hot.axis", VtsOneHotOptions::VT_AXIS, 0},
      {"reduction.reduction_type", VtsReductionOptions::VT_REDUCTION_TYPE, 0},
      {"reduction.dimensions", VtsReductionOptions::VT_DIMENSIONS, 1},
      {"gather.axis", VtsGatherOptions::VT_AXIS, 0},
      {"slice.in_begin", VtsSliceOptions::VT_IN_BEGIN, 0},
      {"slice.in_size", VtsSliceOptions::VT_IN_SIZE, 1},
      {"slice.mode", VtsSliceOptions::VT_MODE, 2},
      {"roi.output_width", VtsRoiToTransformMatrixOptions::VT_OUTPUT_WIDTH, 0},
      {"roi.output_height", VtsRoiToTransformMatrixOptions::VT_OUTPUT_HEIGHT,
       1},
      {"bilinear.output_width",
       VtsTransformTensorBilinearOptions::VT_OUTPUT_WIDTH, 0},
      {"bilinear.output_height",
       VtsTransformTensorBilinearOptions::VT_OUTPUT_HEIGHT, 1},
      {"sub_tensor_layout.offset", VtsSubTensorLayout::VT_OFFSET, 0},
      {"sub_tensor_layout.dimensions", VtsSubTensorLayout::VT_DIMENSIONS, 1},
      {"sub_tensor_layout.strides", VtsSubTensorLayout::VT_STRIDES, 2},
      {"range.first", VtsRange::VT_FIRST, 0},
      {"range.second", VtsRange::VT_SECOND, 1},
      {"copy_region.size_bytes", VtsCopyRegion::VT_SIZE_BYTES, 2},
      {"binding.instructions", VtsExecutableBinding::VT_INSTRUCTIONS, 0},
      {"binding.parameters", VtsExecutableBinding::VT_PARAMETERS, 1},
      {"binding.scratch", VtsExecutableBinding::VT_SCRATCH, 2},
      {"binding.type", VtsExecutableBinding::VT_TYPE, 3},
      {"set.executables", VtsExecutableSet::VT_EXECUTABLES, 1},
      {"executable.name", VtsExecutable::VT_NAME, 0},
      {"executable.chip", VtsExecutable::VT_CHIP, 1},
      {"executable.serialized_model", VtsExecutable::VT_SERIALIZED_MODEL, 2},
      {"executable.inputs", VtsExecutable::VT_INPUTS, 3},
      {"executable.outputs", VtsExecutable::VT_OUTPUTS, 4},
      {"executable.parameters", VtsExecutable::VT_PARAMETERS, 5},
      {"executable.scratch", VtsExecutable::VT_SCRATCH, 6},
      {"executable.type", VtsExecutable::VT_TYPE, 7},
      {"executable.num_instruction_chunks",
       VtsExecutable::VT_NUM_INSTRUCTION_CHUNKS, 8},
      {"executable.parameter_caching_token",
       VtsExecutable::VT_PARAMETER_CACHING_TOKEN, 9},
      {"executable.instruction_memory_requirement_bytes",
       VtsExecutable::VT_INSTRUCTION_MEMORY_REQUIREMENT_BYTES, 10},
      {"executable.activation_memory_requirement_bytes",
       VtsExecutable::VT_ACTIVATION_MEMORY_REQUIREMENT_BYTES, 11},
      {"executable.parameter_memory_requirement_bytes",
       VtsExecutable::VT_PARAMETER_MEMORY_REQUIREMENT_BYTES, 12},
      {"executable.scalar_memory_requirement_bytes",
       VtsExecutable::VT_SCALAR_MEMORY_REQUIREMENT_BYTES, 13},
      {"link_entry.link_address", VtsLinkEntry::VT_LINK_ADDRESS, 0},
      {"link_entry.size_bytes", VtsLinkEntry::VT_SIZE_BYTES, 1},
      {"link_entry.name", VtsLinkEntry::VT_NAME, 2},
  };
  // The expectation doesn't stop the loop, so one run reports every field that moved, each by its
  // name.
  for (const auto& f : kFields) EXPECT_EQ(f.slot, Slot(f.id)) << f.field;

  // The option kinds in number order, from 1.
  const VtsOpOptions kKinds[] = {
      VtsOpOptions::VtsSingleChipOffloadOptions,
      VtsOpOptions::VtsXeloOffloadOptions,
      VtsOpOptions::VtsCallOptions,
      VtsOpOptions::VtsNamedBytesOptions,
      VtsOpOptions::VtsWhileOptions,
      VtsOpOptions::VtsIfOptions,
      VtsOpOptions::VtsBarrierOptions,
      VtsOpOptions::VtsRelayoutOptions,
      VtsOpOptions::VtsAddOptions,
      VtsOpOptions::VtsSubOptions,
      VtsOpOptions::VtsMulOptions,
      VtsOpOptions::VtsLtOptions,
      VtsOpOptions::VtsLeOptions,
      VtsOpOptions::VtsEqOptions,
      VtsOpOptions::VtsNeOptions,
      VtsOpOptions::VtsGtOptions,
      VtsOpOptions::VtsGeOptions,
      VtsOpOptions::VtsMemoryCopyOptions,
      VtsOpOptions::VtsOneHotOptions,
      VtsOpOptions::VtsReductionOptions,
      VtsOpOptions::VtsCastOptions,
      VtsOpOptions::VtsGatherOptions,
      VtsOpOptions::VtsSliceOptions,
      VtsOpOptions::VtsArithmeticRightShiftOptions,
      VtsOpOptions::VtsBitwiseAndOptions,
      VtsOpOptions::VtsLogicalAndOptions,
      VtsOpOptions::VtsPowOptions,
      VtsOpOptions::VtsSelectOptions,
      VtsOpOptions::VtsAssignOptions,
      VtsOpOptions::VtsCastOuterSliceOptions,
      VtsOpOptions::VtsDimensionLengthOptions,
      VtsOpOptions::VtsCopyOuterSliceOptions,
      VtsOpOptions::VtsSetDimensionLengthOptions,
      VtsOpOptions::VtsMaximumOptions,
      VtsOpOptions::VtsMinimumOptions,
      VtsOpOptions::VtsRoiToTransformMatrixOptions,
      VtsOpOptions::VtsUniformRandomNumberGenerationOptions,
      VtsOpOptions::VtsTransformTensorBilinearOptions,
      VtsOpOptions::VtsTransformLandmarksOptions,
  };
  // A FlatBuffers union reserves 0 for NONE, so the entry at index i has the number i + 1:
  // VtsAddOptions, at index 8, is 9. The order of the list is itself the expectation, so an entry
  // put in the middle shifts the number expected of all that follow.
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i)
    EXPECT_EQ(static_cast<int>(kKinds[i]), i + 1)
        << EnumNameVtsOpOptions(kKinds[i]);
  EXPECT_EQ(static_cast<int>(ExecutableType::STAND_ALONE), 0);
  EXPECT_EQ(static_cast<int>(ExecutableType::PARAMETER_CACHING), 1);
  EXPECT_EQ(static_cast<int>(ExecutableType::EXECUTION_ONLY), 2);
  // The chip info is a union too, so its kinds also begin at 1, while the plain enum
  // ExecutableType above begins at 0.
  EXPECT_EQ(static_cast<int>(VtsChipInfo::VtsSingleChipInfo), 1);
  EXPECT_EQ(static_cast<int>(VtsChipInfo::VtsMultiChipInfo), 2);

  const VtsElementType kTypes[] = {
      VtsElementType::BOOL,     VtsElementType::INT8,
      VtsElementType::UINT8,    VtsElementType::INT16,
      VtsElementType::INT32,    VtsElementType::FLOAT16,
      VtsElementType::BFLOAT16, VtsElementType::FLOAT32,
      VtsElementType::UINT16,   VtsElementType::UINT32};
  // Element types are a plain enum and count from 0, so the index is the number itself: INT32 is
  // 4. DataTypeSizeBytes indexes its table of sizes by these same numbers, so the two orders must
  // agree.
  for (int i = 0; i < static_cast<int>(std::size(kTypes)); ++i)
    EXPECT_EQ(static_cast<int>(kTypes[i]), i)
        << EnumNameVtsElementType(kTypes[i]);
}

// Builds an executable with one input and no outputs, parameters, scratch or serialized model. The
// name stays the same whatever `type` is, so tests tell executables apart by their type.
VtsExecutableT Executable(ExecutableType type) {
  VtsExecutableT executable;
  executable.name = "offload_STAND_ALONE";
  executable.chip = "korvex";
  executable.type = type;
  executable.num_instruction_chunks = 1;
  // Needs more than 32 bits, so a token cut to 32 bits on the way would not read back equal.
  executable.parameter_caching_token = 0x1234567890ull;
  auto input = std::make_unique<VtsLinkEntryT>();
  input->link_address = 64;
  input->size_bytes = 24;
  input->name = "in";
  executable.inputs.push_back(std::move(input));
  return executable;
}

// Packs one executable as the root without an identifier, then checks its alignment, its defaults
// and its behaviour when cut short.
TEST(VtsExecutableTest, StandaloneBytesVerifyAndTruncatedOnesDoNot) {
  VtsExecutableT executable = Executable(ExecutableType::STAND_ALONE);
  // Seven bytes are no multiple of 32, so the alignment checked below has to come from padding.
  executable.serialized_model.assign(7, 1);
  flatbuffers::FlatBufferBuilder builder(1024);
  builder.Finish(VtsExecutable::Pack(builder, &executable));
  std::vector<uint8_t> bytes = Finish(builder);
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  ASSERT_TRUE(verifier.VerifyBuffer<VtsExecutable>(nullptr));
  const auto* read = flatbuffers::GetRoot<VtsExecutable>(bytes.data());
  EXPECT_EQ(read->parameter_caching_token(), 0x1234567890ull);
  EXPECT_EQ(read->inputs()->Get(0)->size_bytes(), 24);
  EXPECT_EQ((read->serialized_model()->data() - bytes.data()) % 32, 0);
  // STAND_ALONE is 0, the default of the type field, so nothing is written for it.
  EXPECT_FALSE(Stored(read, VtsExecutable::VT_TYPE));
  // Executable() leaves parameters unset. Unlike an empty vector, an unset table is left out and
  // reads as null.
  EXPECT_EQ(read->parameters(), nullptr);

  // The cut takes bytes from the end only. The root offset at the front is unchanged, so the
  // verifier has to notice that the contents run past the shorter length.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 16);
  flatbuffers::Verifier short_verifier(truncated.data(), truncated.size());
  EXPECT_FALSE(short_verifier.VerifyBuffer<VtsExecutable>(nullptr));
}

// Goes through PackExecutableSet instead of the generated Pack, as the vector's alignment depends
// on the order in which that function writes.
TEST(VtsExecutableSetTest, AlignsItsExecutablesAndHasNoIdentifier) {
  VtsExecutableSetT set;
  set.executables.push_back(std::make_unique<VtsExecutableT>(
      Executable(ExecutableType::EXECUTION_ONLY)));
  set.executables.push_back(std::make_unique<VtsExecutableT>(
      Executable(ExecutableType::PARAMETER_CACHING)));
  // Leaves the second executable with an empty input list, while the first keeps its one entry.
  // This sets up the check below that an empty list is stored.
  set.executables[1]->inputs.clear();
  flatbuffers::FlatBufferBuilder builder(1024);
  builder.Finish(PackExecutableSet(builder, set));
  std::vector<uint8_t> bytes = Finish(builder);
  EXPECT_EQ(bytes.size() % 32, 0u);
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  // Passing null as the identifier makes the verifier skip the identifier check.
  ASSERT_TRUE(verifier.VerifyBuffer<VtsExecutableSet>(nullptr));
  const auto* read = flatbuffers::GetRoot<VtsExecutableSet>(bytes.data());
  ASSERT_EQ(read->executables()->size(), 2u);
  // data() is the address of the first table offset, right after the vector's 4-byte length. It is
  // these elements that must sit on the boundary, not the length or the tables they point to.
  EXPECT_EQ((reinterpret_cast<const uint8_t*>(read->executables()->data()) -
             bytes.data()) %
                32,
            0);
  // The two types differ, so these checks also show that the executables keep their order.
  EXPECT_EQ(read->executables()->Get(0)->type(),
            ExecutableType::EXECUTION_ONLY);
  EXPECT_EQ(read->executables()->Get(1)->type(),
            ExecutableType::PARAMETER_CACHING);
  ASSERT_NE(read->executables()->Get(1)->inputs(), nullptr);
  EXPECT_EQ(read->executables()->Get(1)->inputs()->size(), 0u);
  // An empty serialized model is still stored (the builder aligns only
  // vectors that hold bytes).
  const auto* model = read->executables()->Get(0)->serialized_model();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->size(), 0u);
}

}  // namespace
}  // namespace korvex::executable::vts
