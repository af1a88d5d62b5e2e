/*
 * Wraps the file functions for command-line use: failures are printed through ReportFileFailure,
 * then either end the process or come back as nullopt.
 */
#include "driver/whole_file.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "absl/status/statusor.h"
#include "driver/console.h"
#include "support/out_of_memory.h"

namespace korvex::driver {

void ReportFileFailure(const absl::Status& status) {
  PrintLine(stdout, status.message());
  const std::string cause = FailureCause(status);
  if (!cause.empty()) PrintLine(stderr, cause);
}

std::string ReadWholeFileOrExit(const std::string& path, uint64_t max_bytes) {
  ScopedRunStep step("model reading");
  absl::StatusOr<std::string> contents = ReadWholeFile(path, max_bytes);
  if (!contents.ok()) {
    ReportFileFailure(contents.status());
    EndProcess(1);
  }
  // Reached only on success, since EndProcess does not return.
  return *std::move(contents);
}

void WriteWholeFileOrExit(const std::string& path, absl::string_view bytes) {
  const absl::Status status = WriteWholeFile(path, bytes);
  if (status.ok()) return;
  ReportFileFailure(status);
  EndProcess(1);
}

std::optional<std::vector<std::string>> WriteOutputs(
    absl::Span<const FileToWrite> files) {
  std::vector<std::string> leftovers;
  WriteOptions options;
  options.hold_termination_after_success = true;
  // The write fills this local list through the pointer; it is returned only on success.
  options.leftovers = &leftovers;
  const absl::Status status = WriteWholeFiles(files, options);
  if (!status.ok()) {
    ReportFileFailure(status);
    return std::nullopt;
  }
  return leftovers;
}

void EndProcess(int status) {
  // Comes before the flushes, so that anything it prints still gets out: _exit does not flush
  // stdio buffers.
  ReportStandardOutputFailure();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace korvex::driver
