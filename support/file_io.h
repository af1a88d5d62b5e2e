#ifndef KORVEX_SUPPORT_FILE_IO_H_
#define KORVEX_SUPPORT_FILE_IO_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace korvex {

// The bytes of the file at `path`. The error's message is the line the
// compiler prints: "Error opening file for reading: <path>" (NOT_FOUND) or
// "Error reading file: <path>" (DATA_LOSS).
absl::StatusOr<std::string> ReadWholeFile(const std::string& path);

// Writes `bytes` to `path` through a new, uniquely named temporary file
// beside it that is synced and renamed into place, so a failure never leaves
// a half-written file. The error's message is "Error opening file for
// writing: <path>" or "Error writing file: <path>".
absl::Status WriteWholeFile(const std::string& path, absl::string_view bytes);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_FILE_IO_H_
