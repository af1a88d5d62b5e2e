/*
 * Checks that packing with buffer bytes lent from outside gives the same bytes as the generated
 * packer, on a small model built by hand.
 */
#include "tflite/model_builder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "gtest/gtest.h"

namespace korvex::tflite {
namespace {

// A model with every table of the format filled, two buffers of data among
// its four.
schema::ModelT FullModel() {
  schema::ModelT model;
  model.version = 3;
  model.description = "described";
  auto code = std::make_unique<schema::OperatorCodeT>();
  code->builtin_code = schema::BuiltinOperator::ADD;
  model.operator_codes.push_back(std::move(code));
  auto subgraph = std::make_unique<schema::SubGraphT>();
  subgraph->name = "main";
  auto tensor = std::make_unique<schema::TensorT>();
  tensor->name = "t";
  tensor->shape = {1, 3};
  tensor->buffer = 1;
  subgraph->tensors.push_back(std::move(tensor));
  model.subgraphs.push_back(std::move(subgraph));
  // Buffers 0 and 2 stay empty and 1 and 3 hold 3 and 5 bytes, so both the path that omits the
  // data field and the one that writes it are run.
  for (std::vector<uint8_t> data :
       std::vector<std::vector<uint8_t>>{{}, {1, 2, 3}, {}, {4, 5, 6, 7, 8}}) {
    auto buffer = std::make_unique<schema::BufferT>();
    buffer->data = std::move(data);
    model.buffers.push_back(std::move(buffer));
  }
  // An offset and size on a buffer without data show whether the hand-written packer carries these
  // fields over.
  model.buffers[2]->offset = 64;
  model.buffers[2]->size = 9;
  model.metadata_buffer = {2};
  auto metadata = std::make_unique<schema::MetadataT>();
  metadata->name = "meta";
  metadata->buffer = 3;
  model.metadata.push_back(std::move(metadata));
  auto signature = std::make_unique<schema::SignatureDefT>();
  signature->signature_key = "serving";
  model.signature_defs.push_back(std::move(signature));
  return model;
}

TEST(PackModelWithBufferDataTest, GivesTheBytesOfTheGeneratedPacker) {
  const schema::ModelT model = FullModel();
  const std::string expected = PackModel(model);
  // With no spans lent, each buffer falls back to the bytes in its table.
  EXPECT_EQ(BytesOf(PackModelWithBufferData(model, {})), expected);

  // The same data lent from elsewhere, the tables' own left empty.
  schema::ModelT lent = FullModel();
  // Copied before the tables are cleared, and kept alive because the spans below point into them.
  const std::vector<uint8_t> one = lent.buffers[1]->data;
  const std::vector<uint8_t> three = lent.buffers[3]->data;
  lent.buffers[1]->data.clear();
  lent.buffers[3]->data.clear();
  // The empty spans at 0 and 2 fall back to tables that are empty too, so the result must match
  // the model that owns its data.
  const std::vector<absl::Span<const uint8_t>> data = {
      {}, absl::MakeConstSpan(one), {}, absl::MakeConstSpan(three)};
  EXPECT_EQ(BytesOf(PackModelWithBufferData(lent, data)), expected);
}

}  // namespace
}  // namespace korvex::tflite
