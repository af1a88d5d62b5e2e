#ifndef KORVEX_DRIVER_WHOLE_FILE_H_
#define KORVEX_DRIVER_WHOLE_FILE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace korvex::driver {

// The bytes of the file at `path`. The error's message is the line the
// driver prints: "Error opening file for reading: <path>" or
// "Error reading file: <path>".
absl::StatusOr<std::string> ReadWholeFile(const std::string& path);

// Writes `bytes` to `path` through a new temporary file beside it that is
// renamed into place, so a failure never leaves a half-written file. The
// error's message is "Error opening file for writing: <path>" or
// "Error writing file: <path>".
absl::Status WriteWholeFile(const std::string& path, absl::string_view bytes);

// The same, but a failure prints the message on standard output and ends
// the process with status 1.
std::string ReadWholeFileOrExit(const std::string& path);
void WriteWholeFileOrExit(const std::string& path, absl::string_view bytes);

// Flushes both standard streams and ends the process with `status`, running
// no exit handlers (safe in a forked child).
[[noreturn]] void EndProcess(int status);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_WHOLE_FILE_H_
