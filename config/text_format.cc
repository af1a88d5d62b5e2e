#include "config/text_format.h"

namespace korvex {

namespace {

absl::Status TextFormatUnsupported() {
  return absl::UnimplementedError(
      "Text-format messages are not supported by the lite runtime");
}

}  // namespace

absl::Status ParseTextFormat(absl::string_view /*text*/,
                             google::protobuf::MessageLite* /*message*/) {
  return TextFormatUnsupported();
}

absl::Status WriteTextProto(absl::string_view /*path*/,
                            const google::protobuf::MessageLite& /*message*/) {
  return TextFormatUnsupported();
}

}  // namespace korvex
