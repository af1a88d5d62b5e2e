#ifndef KORVEX_DRIVER_OPERATOR_NAMES_H_
#define KORVEX_DRIVER_OPERATOR_NAMES_H_

#include <cstdint>
#include <string>

namespace korvex::driver {

// The model format's name of builtin operator `code` ("CONV_2D"); empty for
// codes outside 0 to 129.
std::string OperatorCodeName(int32_t code);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_OPERATOR_NAMES_H_
