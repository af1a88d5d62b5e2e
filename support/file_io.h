#ifndef KORVEX_SUPPORT_FILE_IO_H_
#define KORVEX_SUPPORT_FILE_IO_H_

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace korvex {

inline constexpr uint64_t kAnyFileSize = std::numeric_limits<uint64_t>::max();

// The bytes of the regular file at `path`, read by its size. Anything else
// (a directory, a FIFO, a device) and a file of more than `max_bytes` are
// refused before anything is read, so no read can block or grow without
// end. The error's message is the line the compiler prints: "Error opening
// file for reading: <path>" (NOT_FOUND) or "Error reading file: <path>"
// (FAILED_PRECONDITION for no regular file, OUT_OF_RANGE for one too large,
// DATA_LOSS for a failed read); its cause (FailureCause) says why: "Cannot
// read <path>: <the system's reason> (while <the step that failed>)." or
// "Cannot read <path>: <what is wrong with the file>.".
absl::StatusOr<std::string> ReadWholeFile(const std::string& path,
                                          uint64_t max_bytes = kAnyFileSize);

struct FileToWrite {
  std::string path;
  absl::string_view bytes;
};

struct WriteOptions {
  // Once the files are in place, termination signals stay held back for the
  // rest of the process: a run that has put its outputs in place is no
  // longer ended by one before it has said so.
  bool hold_termination_after_success = false;
  // When given, receives after a successful write one line for each work
  // folder the write could not remove, with the reason ("Warning: ..."); the
  // next write into that folder removes it.
  std::vector<std::string>* leftovers = nullptr;
};

// Writes every file, synced, and puts them in place all together or none
// of them (support/folder_replacement.h): after a failure or a termination
// signal each keeps its earlier contents, or stays absent. A process killed
// outright while it puts them in place can leave some replaced, with a work
// folder beside them that the next write into that folder undoes first.
// (Across folders, a failure to end the replacement of a later folder
// leaves the earlier ones written.) Temporary names never grow with the
// files' names. The error's message names the file that failed: "Error
// opening file for writing: <path>" or "Error writing file: <path>"; its
// cause is FailureCause.
absl::Status WriteWholeFiles(absl::Span<const FileToWrite> files,
                             const WriteOptions& options = {});

// The cause a failed read's or write's status carries, for standard error
// (for a write: "Cannot write <path>: <the system's reason> (while <the
// step that failed>).", followed by what stays behind when the earlier
// files could not be put back); empty when the status carries none (a write
// that a termination signal ended).
std::string FailureCause(const absl::Status& status);

// `status` carrying `cause` (see FailureCause), or, when it carries one
// already, that one followed by a blank and `cause`.
absl::Status WithFailureCause(absl::Status status, absl::string_view cause);

// WriteWholeFiles of one file.
absl::Status WriteWholeFile(const std::string& path, absl::string_view bytes);

// Whether a new file can be made in the folder `folder`: permission bits do
// not say so for every user or file system (root is refused in /proc, and
// on read-only mounts). Leaves nothing in the folder, even when a
// termination signal arrives. When not, `error` (if given) receives the
// errno of the refusal.
bool FolderTakesNewFiles(const std::string& folder, int* error = nullptr);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_FILE_IO_H_
