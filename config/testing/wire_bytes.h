#ifndef KORVEX_CONFIG_TESTING_WIRE_BYTES_H_
#define KORVEX_CONFIG_TESTING_WIRE_BYTES_H_

#include <initializer_list>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/string_view.h"
#include "gtest/gtest.h"

namespace korvex::testing {

// Wire bytes written out byte by byte, as tests spell them.
inline std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline std::string Hex(absl::string_view bytes) {
  return absl::BytesToHexString(bytes);
}

// Parses `bytes` into a new message, failing the test when it does not parse.
template <typename Message>
Message ParseOrFail(const std::string& bytes) {
  Message message;
  EXPECT_TRUE(message.ParseFromString(bytes)) << Hex(bytes);
  return message;
}

}  // namespace korvex::testing

#endif  // KORVEX_CONFIG_TESTING_WIRE_BYTES_H_
