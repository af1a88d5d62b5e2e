#include "support/deterministic_bytes.h"

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"

namespace korvex {

std::string SerializeDeterministically(
    const google::protobuf::MessageLite& message) {
  std::string bytes;
  // Sized once: the stream would otherwise double and copy the string
  // many times for a model with its constants.
  bytes.reserve(message.ByteSizeLong());
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  return bytes;
}

}  // namespace korvex
