#include "frontend/custom_op_options.h"

#include <flatbuffers/flexbuffers.h>

#include <utility>

namespace korvex::frontend {
namespace {

// More than the map's bytes besides the payload at their widest (eight-byte
// offsets): three keys, two integers, the blob's length and padding, the
// key vector, the values, their types and the root.
constexpr size_t kMapRoom = 256;

}  // namespace

std::vector<uint8_t> BuildCustomOptionsFlexbuffer(
    const CustomOpOptions& options) {
  // Room for the whole map from the start: a payload of hundreds of
  // megabytes is then never copied into a grown buffer (keys shared).
  flexbuffers::Builder builder(options.payload.size() + kMapRoom);
  // The map starts at stack position 0; its keys are already sorted.
  builder.Key("1");
  builder.Int(int64_t{options.key_1});
  builder.Key("4");
  builder.Blob(options.payload.data(), options.payload.size());
  builder.Key("5");
  builder.Int(int64_t{options.key_5});
  builder.EndMap(0);
  builder.Finish();
  // The builder ends here: its buffer is taken, not copied.
  return std::move(const_cast<std::vector<uint8_t>&>(builder.GetBuffer()));
}

absl::string_view CustomOpPayload(const uint8_t* options, size_t size) {
  // Options read back from a file may be damaged: nothing is read from
  // bytes that do not verify.
  if (options == nullptr || size == 0 ||
      !flexbuffers::VerifyBuffer(options, size)) {
    return {};
  }
  const flexbuffers::Reference root = flexbuffers::GetRoot(options, size);
  if (!root.IsMap()) return {};
  const flexbuffers::Reference payload = root.AsMap()["4"];
  if (!payload.IsBlob()) return {};
  const flexbuffers::Blob blob = payload.AsBlob();
  return absl::string_view(reinterpret_cast<const char*>(blob.data()),
                           blob.size());
}

}  // namespace korvex::frontend
