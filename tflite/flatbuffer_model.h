#ifndef KORVEX_TFLITE_FLATBUFFER_MODEL_H_
#define KORVEX_TFLITE_FLATBUFFER_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "flatbuffers/base.h"
#include "tflite/schema_fwd.h"

namespace korvex::tflite {

// The schema version this layer reads and writes.
inline constexpr uint32_t kSchemaVersion = 3;

// The largest model file read: 4 GiB less one byte. The flatbuffer itself
// holds at most 2 GiB (its offsets are 32-bit); buffer data placed after
// it, reached by 64-bit offsets, fills the rest. Larger files are refused
// unread.
inline constexpr uint64_t kMaxModelFileBytes = (uint64_t{1} << 32) - 1;

// A .tflite model over bytes that the caller keeps alive. Building one always
// runs the FlatBuffers verifier and then checks every index the graph relies
// on, so that nothing reading the model through the schema can go out of
// bounds.
class FlatBufferModel {
 public:
  // Does not copy `bytes` (unless their address is not 8-byte aligned, which
  // the format needs); they must outlive the model. INVALID_ARGUMENT with a
  // message naming the fault when the bytes are no valid model.
  static absl::StatusOr<std::unique_ptr<FlatBufferModel>>
  VerifyAndBuildFromBuffer(absl::string_view bytes);
  static absl::StatusOr<std::unique_ptr<FlatBufferModel>>
  VerifyAndBuildFromBuffer(const char* data, size_t size);

  // Reads the file (at most kMaxModelFileBytes) and owns its bytes.
  static absl::StatusOr<std::unique_ptr<FlatBufferModel>>
  VerifyAndBuildFromFile(const std::string& path);

  const schema::Model* GetModel() const { return model_; }

  // All bytes of the model (tensor data may live past the flatbuffer).
  absl::Span<const uint8_t> allocation() const { return allocation_; }

  // The data of buffer `index`; empty when it has none.
  absl::Span<const uint8_t> BufferData(uint32_t index) const;
  // The custom options of `op`, inline or placed after the flatbuffer.
  absl::Span<const uint8_t> CustomOptions(const schema::Operator& op) const;

 private:
  FlatBufferModel() = default;

  std::vector<uint64_t> owned_;  // aligned copy when the caller's bytes are not
  absl::Span<const uint8_t> allocation_;
  const schema::Model* model_ = nullptr;
};

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_FLATBUFFER_MODEL_H_
