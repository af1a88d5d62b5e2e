#ifndef KORVEX_SUPPORT_FILE_IO_H_
#define KORVEX_SUPPORT_FILE_IO_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace korvex {

// The whole file at `path`. NOT_FOUND when it cannot be opened, UNKNOWN when
// reading fails part-way.
absl::StatusOr<std::string> ReadFileToString(const std::string& path);

// Writes `contents` to `path` through a temporary file in the same folder
// and a rename, so a failed write never leaves a half-written file behind.
absl::Status WriteStringToFile(const std::string& path,
                               absl::string_view contents);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_FILE_IO_H_
