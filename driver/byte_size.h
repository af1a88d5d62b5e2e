#ifndef KORVEX_DRIVER_BYTE_SIZE_H_
#define KORVEX_DRIVER_BYTE_SIZE_H_

#include <cstdint>
#include <string>

namespace korvex::driver {

// A byte count with two decimals and a binary prefix, without the "B":
// 1023 gives "1023.00", 1024 "1.00Ki", 1048575 "1.00Mi" (a value that would
// read 1024.00 of one unit reads 1.00 of the next).
std::string FormatByteSize(uint64_t bytes);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_BYTE_SIZE_H_
