#ifndef KORVEX_MLIR_LAYER_OPTIONS_WIRE_FIELDS_FOR_TEST_H_
#define KORVEX_MLIR_LAYER_OPTIONS_WIRE_FIELDS_FOR_TEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mlir::veltran_layer::wire_testing {

// One top-level record of a serialised message, as the tests read the
// bytes on their own rather than through the generated parser.
struct WireField {
  int number = 0;
  int wire_type = 0;
  // The value's bytes: the varint itself, or a length-delimited payload.
  std::string payload;
};

inline std::optional<uint64_t> ReadVarint(std::string_view& bytes,
                                          std::string* raw = nullptr) {
  uint64_t value = 0;
  for (int shift = 0; shift < 70 && !bytes.empty(); shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(bytes.front());
    if (raw != nullptr) raw->push_back(bytes.front());
    bytes.remove_prefix(1);
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// Splits `bytes` into its records in order; nullopt when malformed.
inline std::optional<std::vector<WireField>> SplitWireFields(
    std::string_view bytes) {
  std::vector<WireField> fields;
  while (!bytes.empty()) {
    std::optional<uint64_t> tag = ReadVarint(bytes);
    if (!tag.has_value()) return std::nullopt;
    WireField field;
    field.number = static_cast<int>(*tag >> 3);
    field.wire_type = static_cast<int>(*tag & 7);
    if (field.wire_type == 0) {
      if (!ReadVarint(bytes, &field.payload).has_value()) return std::nullopt;
    } else if (field.wire_type == 2) {
      std::optional<uint64_t> length = ReadVarint(bytes);
      if (!length.has_value() || *length > bytes.size()) return std::nullopt;
      field.payload = std::string(bytes.substr(0, *length));
      bytes.remove_prefix(*length);
    } else {
      return std::nullopt;
    }
    fields.push_back(field);
  }
  return fields;
}

inline std::vector<int> FieldNumbers(const std::vector<WireField>& fields) {
  std::vector<int> numbers;
  for (const WireField& field : fields) numbers.push_back(field.number);
  return numbers;
}

// A tag for `number` with `wire_type`, for building inputs by hand.
inline std::string Tag(int number, int wire_type) {
  std::string out;
  uint64_t value = (static_cast<uint64_t>(number) << 3) | wire_type;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// A length-delimited record; payloads here stay below 128 bytes.
inline std::string Delimited(int number, std::string_view payload) {
  return Tag(number, 2) + static_cast<char>(payload.size()) +
         std::string(payload);
}

}  // namespace mlir::veltran_layer::wire_testing

#endif  // KORVEX_MLIR_LAYER_OPTIONS_WIRE_FIELDS_FOR_TEST_H_
