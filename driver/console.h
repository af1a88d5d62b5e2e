#ifndef KORVEX_DRIVER_CONSOLE_H_
#define KORVEX_DRIVER_CONSOLE_H_

#include <cstdio>

#include "absl/strings/string_view.h"

namespace korvex::driver {

// Writes `text` to `stream` and flushes it. Every line the driver prints goes
// through here, so nothing is left buffered when the compile forks. A write
// to standard output that fails is noted (ReportStandardOutputFailure).
void Print(std::FILE* stream, absl::string_view text);

// `text` and a newline to `stream`, flushed.
void PrintLine(std::FILE* stream, absl::string_view text);

// The version banner and a newline on standard output.
void PrintVersion();

// Whether a write to standard output failed, in this process or a child it
// forked; if so, says why on standard error ("Cannot write standard output:
// <the system's reason>."), once for the run: its messages are incomplete,
// and it must not end as a success.
bool ReportStandardOutputFailure();

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_CONSOLE_H_
