#include "config/text_format.h"

namespace korvex {

absl::Status ParseTextFormat(absl::string_view /*text*/,
                             google::protobuf::MessageLite* /*message*/) {
  return absl::UnimplementedError(
      "Text-format messages are not supported by the lite runtime");
}

}  // namespace korvex
