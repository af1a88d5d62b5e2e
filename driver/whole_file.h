#ifndef KORVEX_DRIVER_WHOLE_FILE_H_
#define KORVEX_DRIVER_WHOLE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "support/file_io.h"

namespace korvex::driver {

// ReadWholeFile, WriteWholeFile and WriteWholeFiles (support/file_io.h),
// but a failure prints the message on standard output, and a failed
// write's cause on standard error, and ends the process with status 1.
std::string ReadWholeFileOrExit(const std::string& path, uint64_t max_bytes);
void WriteWholeFileOrExit(const std::string& path, absl::string_view bytes);
void WriteWholeFilesOrExit(absl::Span<const FileToWrite> files);

// WriteWholeFilesOrExit of a run's outputs: once they are in place,
// termination signals wait for the end of the process. The warnings about
// work folders the write could not remove.
std::vector<std::string> WriteOutputsOrExit(
    absl::Span<const FileToWrite> files);

// Flushes both standard streams and ends the process with `status`, running
// no exit handlers (safe in a forked child).
[[noreturn]] void EndProcess(int status);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_WHOLE_FILE_H_
