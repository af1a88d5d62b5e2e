#ifndef KORVEX_SUPPORT_DETERMINISTIC_BYTES_H_
#define KORVEX_SUPPORT_DETERMINISTIC_BYTES_H_

#include <string>

#include "google/protobuf/message_lite.h"

namespace korvex {

// The bytes of `message` serialised in one fixed form (map entries in key
// order), so equal messages give equal bytes.
std::string SerializeDeterministically(
    const google::protobuf::MessageLite& message);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_DETERMINISTIC_BYTES_H_
