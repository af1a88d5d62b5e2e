/*
 * Turns enumeration values into decimal texts by indexing a table of 256 strings, filled on the
 * first lookup of a valid value and never freed, so the returned references stay usable.
 */
#include "model/schema/enum_name.h"

#include <array>
#include <string>

namespace korvex::model {
namespace {

// Every enumeration of the schemas numbers its values within 0..255.
constexpr int kNamedValues = 256;

const std::array<std::string, kNamedValues>& NumberTexts() {
  static const auto* const texts = [] {
    auto* result = new std::array<std::string, kNamedValues>();
    for (int value = 0; value < kNamedValues; ++value) {
      (*result)[value] = std::to_string(value);
    }
    return result;
  }();
  return *texts;
}

}  // namespace

const std::string& EnumNumberName(int value, bool is_valid) {
  static const std::string* const kEmpty = new std::string();
  // The range test guards the table index even when the caller's validity flag is true.
  if (!is_valid || value < 0 || value >= kNamedValues) return *kEmpty;
  return NumberTexts()[value];
}

}  // namespace korvex::model
