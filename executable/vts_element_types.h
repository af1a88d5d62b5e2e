#ifndef KORVEX_EXECUTABLE_VTS_ELEMENT_TYPES_H_
#define KORVEX_EXECUTABLE_VTS_ELEMENT_TYPES_H_

// Element sizes of the graph flatbuffer's element types.

#include <cstdint>

namespace korvex::executable {

// Bytes of one element of VtsElementType `code` (0 to 9); 0 for any other
// code, so a caller can refuse it.
int32_t DataTypeSizeBytes(int32_t code);

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_VTS_ELEMENT_TYPES_H_
