#ifndef KORVEX_TFLITE_BUILTIN_NAMES_H_
#define KORVEX_TFLITE_BUILTIN_NAMES_H_

#include <cstdint>

#include "tflite/schema_fwd.h"

namespace korvex::tflite {

// The highest builtin code whose name BuiltinOperatorName gives.
inline constexpr int32_t kLastNamedBuiltinCode = 129;

// The format's name of builtin codes 0 to 129 ("CONV_2D", "CUSTOM", ...);
// an empty string for any other code. Operator-list fingerprints are made
// of these names, so the range must not grow.
const char* BuiltinOperatorName(int32_t builtin_code);

// The builtin code of an operator code: the larger of the old 8-bit field
// and the 32-bit one, as models written before the 32-bit field existed
// only fill the former.
int32_t BuiltinCodeOf(const schema::OperatorCode& code);

}  // namespace korvex::tflite

#endif  // KORVEX_TFLITE_BUILTIN_NAMES_H_
