#ifndef KORVEX_DRIVER_CONSOLE_H_
#define KORVEX_DRIVER_CONSOLE_H_

#include <cstdio>

#include "absl/strings/string_view.h"

namespace korvex::driver {

// Writes `text` to `stream` and flushes it. Every line the driver prints goes
// through here, so nothing is left buffered when the compile forks.
void Print(std::FILE* stream, absl::string_view text);

// `text` and a newline to `stream`, flushed.
void PrintLine(std::FILE* stream, absl::string_view text);

// The version banner and a newline on standard output.
void PrintVersion();

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_CONSOLE_H_
