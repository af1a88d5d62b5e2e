#ifndef KORVEX_CONFIG_TEXT_FORMAT_H_
#define KORVEX_CONFIG_TEXT_FORMAT_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message_lite.h"

namespace korvex {

// The messages are built for the lite runtime, which has no text format:
// reading one always fails with UNIMPLEMENTED and leaves `message` as it was.
absl::Status ParseTextFormat(absl::string_view text,
                             google::protobuf::MessageLite* message);

// Writing one fails the same way, and writes nothing at `path`.
absl::Status WriteTextProto(absl::string_view path,
                            const google::protobuf::MessageLite& message);

}  // namespace korvex

#endif  // KORVEX_CONFIG_TEXT_FORMAT_H_
