#ifndef KORVEX_DRIVER_WHOLE_FILE_H_
#define KORVEX_DRIVER_WHOLE_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "support/file_io.h"

namespace korvex::driver {

// ReadWholeFile and WriteWholeFile (support/file_io.h), but a failure
// prints the message on standard output and its cause on standard error
// (ReportFileFailure) and ends the process with status 1.
std::string ReadWholeFileOrExit(const std::string& path, uint64_t max_bytes);
void WriteWholeFileOrExit(const std::string& path, absl::string_view bytes);

// WriteWholeFiles of a run's outputs: once they are in place, termination
// signals wait for the end of the process. The warnings about work folders
// the write could not remove; nullopt when the write failed, which is
// reported (ReportFileFailure).
std::optional<std::vector<std::string>> WriteOutputs(
    absl::Span<const FileToWrite> files);

// Prints the message of the failed file access `status` on standard output
// and its cause (FailureCause), when it carries one, on standard error.
void ReportFileFailure(const absl::Status& status);

// Flushes both standard streams and ends the process with `status`, running
// no exit handlers (safe in a forked child); a failed write to standard
// output is reported first (ReportStandardOutputFailure).
[[noreturn]] void EndProcess(int status);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_WHOLE_FILE_H_
