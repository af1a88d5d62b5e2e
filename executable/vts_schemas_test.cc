// The packing conventions of the graph formats, on hand-built objects.

#include <cstdint>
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
  return reinterpret_cast<const flatbuffers::Table*>(table)
             ->GetOptionalFieldOffset(field) != 0;
}

std::vector<uint8_t> Finish(flatbuffers::FlatBufferBuilder& builder) {
  return std::vector<uint8_t>(builder.GetBufferPointer(),
                              builder.GetBufferPointer() + builder.GetSize());
}

std::vector<uint8_t> PackModel(const VtsModelT& model) {
  flatbuffers::FlatBufferBuilder builder(1024);
  FinishVtsModelBuffer(builder, VtsModel::Pack(builder, &model));
  return Finish(builder);
}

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
  model.chip_info.Set(std::move(*info));
  auto graph = std::make_unique<VtsGraphT>();
  graph->tensors.push_back(Tensor("", 0));
  graph->tensors.push_back(Tensor("", -1));
  graph->tensors.push_back(Tensor("w", 1));
  model.graphs.push_back(std::move(graph));
  for (int size : {5, 40}) {
    auto buffer = std::make_unique<VtsBufferT>();
    buffer->data.assign(size, 0xab);
    model.buffers.push_back(std::move(buffer));
  }
  return model;
}

TEST(VtsGraphTest, AlignsConstantDataAndTheBufferLength) {
  std::vector<uint8_t> bytes = PackModel(SmallModel());
  EXPECT_EQ(bytes.size() % 32, 0u);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "VTS0");
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  ASSERT_TRUE(VerifyVtsModelBuffer(verifier));
  const VtsModel* model = GetVtsModel(bytes.data());
  ASSERT_EQ(model->buffers()->size(), 2u);
  for (const VtsBuffer* buffer : *model->buffers()) {
    EXPECT_EQ((buffer->data()->data() - bytes.data()) % 32, 0);
  }
  EXPECT_EQ(model->buffers()->Get(1)->data()->size(), 40u);
}

TEST(VtsGraphTest, SharesOneEmptyStringAndStoresNoDefaults) {
  std::vector<uint8_t> bytes = PackModel(SmallModel());
  const VtsGraph* graph = GetVtsModel(bytes.data())->graphs()->Get(0);
  const VtsTensor* first = graph->tensors()->Get(0);
  const VtsTensor* second = graph->tensors()->Get(1);
  // The unnamed graph and the two unnamed tensors point to one string.
  EXPECT_EQ(first->name()->c_str(), second->name()->c_str());
  EXPECT_EQ(first->name()->c_str(), graph->name()->c_str());
  EXPECT_EQ(first->name()->size(), 0u);
  // Buffer 0 and the other zero scalars read as defaults.
  EXPECT_FALSE(Stored(first, VtsTensor::VT_BUFFER));
  EXPECT_FALSE(Stored(first, VtsTensor::VT_DIE_INDEX));
  EXPECT_EQ(first->buffer(), 0);
  EXPECT_TRUE(Stored(second, VtsTensor::VT_BUFFER));
  EXPECT_EQ(second->buffer(), -1);
  // Empty vectors are stored, not left out.
  ASSERT_NE(graph->ops(), nullptr);
  EXPECT_EQ(graph->ops()->size(), 0u);
  ASSERT_NE(first->max_shape(), nullptr);
}

VtsExecutableT Executable(ExecutableType type) {
  VtsExecutableT executable;
  executable.name = "offload_STAND_ALONE";
  executable.chip = "korvex";
  executable.type = type;
  executable.num_instruction_chunks = 1;
  executable.parameter_caching_token = 0x1234567890ull;
  auto input = std::make_unique<VtsLinkEntryT>();
  input->link_address = 64;
  input->size_bytes = 24;
  input->name = "in";
  executable.inputs.push_back(std::move(input));
  return executable;
}

TEST(VtsExecutableTest, StandaloneBytesVerifyAndTruncatedOnesDoNot) {
  VtsExecutableT executable = Executable(ExecutableType::STAND_ALONE);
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
  EXPECT_FALSE(Stored(read, VtsExecutable::VT_TYPE));
  EXPECT_EQ(read->parameters(), nullptr);

  std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 16);
  flatbuffers::Verifier short_verifier(truncated.data(), truncated.size());
  EXPECT_FALSE(short_verifier.VerifyBuffer<VtsExecutable>(nullptr));
}

TEST(VtsExecutableSetTest, AlignsItsExecutablesAndHasNoIdentifier) {
  VtsExecutableSetT set;
  set.executables.push_back(std::make_unique<VtsExecutableT>(
      Executable(ExecutableType::EXECUTION_ONLY)));
  set.executables.push_back(std::make_unique<VtsExecutableT>(
      Executable(ExecutableType::PARAMETER_CACHING)));
  set.executables[1]->inputs.clear();
  flatbuffers::FlatBufferBuilder builder(1024);
  builder.Finish(PackExecutableSet(builder, set));
  std::vector<uint8_t> bytes = Finish(builder);
  EXPECT_EQ(bytes.size() % 32, 0u);
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  ASSERT_TRUE(verifier.VerifyBuffer<VtsExecutableSet>(nullptr));
  const auto* read = flatbuffers::GetRoot<VtsExecutableSet>(bytes.data());
  ASSERT_EQ(read->executables()->size(), 2u);
  EXPECT_EQ((reinterpret_cast<const uint8_t*>(read->executables()->data()) -
             bytes.data()) %
                32,
            0);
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
