/*
 * Turns raw bytes or a file into a checked model and hands out views of its buffers and custom
 * options. The string_view and file forms both end in the pointer-and-size form, which aligns the
 * bytes, checks the identifier, runs the verifier and then checks the structure, in that order.
 * The accessors return spans over the model's bytes or empty ones, so those bytes must stay in
 * place while the spans are used.
 */
#include "tflite/flatbuffer_model.h"

#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "flatbuffers/flatbuffers.h"
#include "support/file_io.h"
#include "tflite/model_checks.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {
namespace {

// The smallest buffer that can hold a root offset and a file identifier.
constexpr size_t kMinimumModelSize = 8;

}  // namespace

absl::StatusOr<std::unique_ptr<FlatBufferModel>>
FlatBufferModel::VerifyAndBuildFromBuffer(absl::string_view bytes) {
  return VerifyAndBuildFromBuffer(bytes.data(), bytes.size());
}

absl::StatusOr<std::unique_ptr<FlatBufferModel>>
FlatBufferModel::VerifyAndBuildFromBuffer(const char* data, size_t size) {
  if (data == nullptr || size == 0) {
    return absl::InvalidArgumentError("The model is empty.");
  }
  if (size < kMinimumModelSize) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The model is only ", size, " bytes long; no model is that small."));
  }
  std::unique_ptr<FlatBufferModel> model(new FlatBufferModel());
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  // Scalars are read in place, so they must sit at their natural alignment.
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(uint64_t) != 0) {
    // Rounds up to whole 8-byte words: 13 bytes take (13 + 7) / 8 = 2 words. The span set below
    // still covers only the 13 bytes.
    model->owned_.resize((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    std::memcpy(model->owned_.data(), bytes, size);
    bytes = reinterpret_cast<const uint8_t*>(model->owned_.data());
  }
  model->allocation_ = absl::Span<const uint8_t>(bytes, size);

  // The identifier is bytes 4 to 7, which the size check above guarantees are there. Testing it
  // apart from the verifier gives a foreign file its own message.
  if (!schema::ModelBufferHasIdentifier(bytes)) {
    return absl::InvalidArgumentError(
        absl::StrCat("The file identifier is \"",
                     absl::CEscape(absl::string_view(data + 4, 4)),
                     "\", not \"TFL3\": this is no TensorFlow Lite model."));
  }
  // Tensor data may follow the flatbuffer in large models; the flatbuffer
  // itself always fits in the format's largest size.
  const size_t flatbuffer_size =
      std::min<size_t>(size, FLATBUFFERS_MAX_BUFFER_SIZE - 1);
  flatbuffers::Verifier verifier(bytes, flatbuffer_size);
  if (!schema::VerifyModelBuffer(verifier)) {
    return absl::InvalidArgumentError(
        "The model is not a well-formed TensorFlow Lite flatbuffer.");
  }
  model->model_ = schema::GetModel(bytes);
  // Runs after the verifier because it reads the model through the schema, whose offsets must
  // first be known to stay in bounds.
  if (absl::Status status =
          CheckModelStructure(*model->model_, model->allocation_);
      !status.ok()) {
    return status;
  }
  return model;
}

absl::StatusOr<std::unique_ptr<FlatBufferModel>>
FlatBufferModel::VerifyAndBuildFromFile(const std::string& path) {
  absl::StatusOr<std::string> contents =
      ReadWholeFile(path, kMaxModelFileBytes);
  if (!contents.ok()) return contents.status();
  const size_t size = contents->size();
  // Storage of uint64_t is aligned already, so the call below views it without making a second
  // copy. An empty file has size 0 and is refused there.
  std::vector<uint64_t> owned((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  std::memcpy(owned.data(), contents->data(), size);
  absl::StatusOr<std::unique_ptr<FlatBufferModel>> model =
      VerifyAndBuildFromBuffer(reinterpret_cast<const char*>(owned.data()),
                               size);
  if (!model.ok()) return model.status();
  // Moving the vector keeps its storage, so the model's views stay valid.
  (*model)->owned_ = std::move(owned);
  return model;
}

absl::Span<const uint8_t> FlatBufferModel::BufferData(uint32_t index) const {
  // A missing buffer list or an index past its end also gives an empty span.
  if (model_->buffers() == nullptr || index >= model_->buffers()->size()) {
    return {};
  }
  return ResolveBufferData(*model_->buffers()->Get(index), allocation_);
}

absl::Span<const uint8_t> FlatBufferModel::CustomOptions(
    const schema::Operator& op) const {
  // A nonzero size marks options stored after the flatbuffer; their offset counts from the first
  // byte of the model, not from the operator.
  if (op.large_custom_options_size() > 0) {
    return allocation_.subspan(op.large_custom_options_offset(),
                               op.large_custom_options_size());
  }
  if (op.custom_options() == nullptr) return {};
  return absl::Span<const uint8_t>(op.custom_options()->data(),
                                   op.custom_options()->size());
}

}  // namespace korvex::tflite
