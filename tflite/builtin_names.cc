/*
 * Names builtin operator codes and picks the code in force from an operator code's two fields.
 */
#include "tflite/builtin_names.h"

#include <algorithm>

#include "tflite/schema_generated.h"

namespace korvex::tflite {

const char* BuiltinOperatorName(int32_t builtin_code) {
  // Codes such as -1 and 130 stop here, before the cast and lookup.
  if (builtin_code < 0 || builtin_code > kLastNamedBuiltinCode) return "";
  return schema::EnumNameBuiltinOperator(
      static_cast<schema::BuiltinOperator>(builtin_code));
}

int32_t BuiltinCodeOf(const schema::OperatorCode& code) {
  return std::max<int32_t>(static_cast<int32_t>(code.builtin_code()),
                           code.deprecated_builtin_code());
}

}  // namespace korvex::tflite
