#ifndef KORVEX_MODEL_ENUM_NAME_H_
#define KORVEX_MODEL_ENUM_NAME_H_

#include <string>

namespace korvex::model {

// The printed name of a value of any enumeration of the model schemas: its
// decimal number ("255" for CUSTOM), or the empty string when `is_valid` is
// false. Printers show numbers, never the declared value names. The texts
// are built once and live for the whole process.
const std::string& EnumNumberName(int value, bool is_valid);

// The same for a generated enumeration, e.g.
// EnumName(value, LayerActivationFunction_IsValid).
template <typename Enum>
const std::string& EnumName(Enum value, bool (*is_valid)(int)) {
  const int number = static_cast<int>(value);
  return EnumNumberName(number, is_valid(number));
}

}  // namespace korvex::model

#endif  // KORVEX_MODEL_ENUM_NAME_H_
