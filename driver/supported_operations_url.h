#ifndef KORVEX_DRIVER_SUPPORTED_OPERATIONS_URL_H_
#define KORVEX_DRIVER_SUPPORTED_OPERATIONS_URL_H_

namespace korvex::driver {

// Where the partial-mapping message sends users: the page that lists the
// operations the Korvex runs. A build setting
// (-DKORVEX_SUPPORTED_OPERATIONS_URL=...).
extern const char kSupportedOperationsUrl[];

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_SUPPORTED_OPERATIONS_URL_H_
