#ifndef KORVEX_EMIT_ENUM_VALUE_H_
#define KORVEX_EMIT_ENUM_VALUE_H_

#include <cstdint>
#include <string>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::emit {

// `value` as a closed instruction-schema enum; a value the enum does not
// hold is a broken contract (the schema's setters would reject it).
template <typename Enum>
Enum EnumValue(int64_t value, bool (*is_valid)(int), const char* what) {
  if (value < INT32_MIN || value > INT32_MAX ||
      !is_valid(static_cast<int>(value))) {
    Fatal(absl::StrCat("Value ", value, " out of range for ", what));
  }
  return static_cast<Enum>(value);
}

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_ENUM_VALUE_H_
