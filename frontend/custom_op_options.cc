#include "frontend/custom_op_options.h"

#include <flatbuffers/flexbuffers.h>

namespace korvex::frontend {

std::vector<uint8_t> BuildCustomOptionsFlexbuffer(
    const CustomOpOptions& options) {
  flexbuffers::Builder builder;  // 256 bytes to start, keys shared
  // The map starts at stack position 0; its keys are already sorted.
  builder.Key("1");
  builder.Int(int64_t{options.key_1});
  builder.Key("4");
  builder.Blob(options.payload.data(), options.payload.size());
  builder.Key("5");
  builder.Int(int64_t{options.key_5});
  builder.EndMap(0);
  builder.Finish();
  return builder.GetBuffer();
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
