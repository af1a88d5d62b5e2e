#ifndef KORVEX_MODEL_SCHEMA_DATA_TYPE_WIDTH_H_
#define KORVEX_MODEL_SCHEMA_DATA_TYPE_WIDTH_H_

#include <cstdint>

namespace korvex {

// Bytes of one element of a stored data type below 6: 1, 2, 4, 2, 2, 4.
// Any other value is a fatal check.
int32_t DataTypeByteWidth(int32_t data_type);

}  // namespace korvex

#endif  // KORVEX_MODEL_SCHEMA_DATA_TYPE_WIDTH_H_
