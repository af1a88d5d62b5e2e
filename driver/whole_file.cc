#include "driver/whole_file.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "driver/console.h"
#include "support/file_io.h"
#include "support/out_of_memory.h"

namespace korvex::driver {

std::string ReadWholeFileOrExit(const std::string& path, uint64_t max_bytes) {
  ScopedRunStep step("model reading");
  absl::StatusOr<std::string> contents = ReadWholeFile(path, max_bytes);
  if (!contents.ok()) {
    PrintLine(stdout, contents.status().message());
    EndProcess(1);
  }
  return *std::move(contents);
}

void WriteWholeFileOrExit(const std::string& path, absl::string_view bytes) {
  const FileToWrite file{path, bytes};
  WriteWholeFilesOrExit({&file, 1});
}

namespace {

void ExitUnlessWritten(const absl::Status& status) {
  if (status.ok()) return;
  PrintLine(stdout, status.message());
  const std::string cause = WriteFailureCause(status);
  if (!cause.empty()) PrintLine(stderr, cause);
  EndProcess(1);
}

}  // namespace

void WriteWholeFilesOrExit(absl::Span<const FileToWrite> files) {
  ExitUnlessWritten(WriteWholeFiles(files));
}

std::vector<std::string> WriteOutputsOrExit(
    absl::Span<const FileToWrite> files) {
  std::vector<std::string> leftovers;
  WriteOptions options;
  options.hold_termination_after_success = true;
  options.leftovers = &leftovers;
  ExitUnlessWritten(WriteWholeFiles(files, options));
  return leftovers;
}

void EndProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace korvex::driver
