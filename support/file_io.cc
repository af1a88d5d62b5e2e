#include "support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/types/optional.h"
#include "support/folder_replacement.h"
#include "support/termination_cleanup.h"

namespace korvex {
namespace {

constexpr char kCauseKey[] = "korvex/failure-cause";

absl::Status CannotOpenForReading(const std::string& path,
                                  absl::string_view reason) {
  return WithFailureCause(
      absl::NotFoundError(
          absl::StrCat("Error opening file for reading: ", path)),
      absl::StrCat("Cannot read ", path, ": ", reason, "."));
}

absl::Status ReadingFailed(absl::StatusCode code, const std::string& path,
                           absl::string_view reason) {
  return WithFailureCause(
      absl::Status(code, absl::StrCat("Error reading file: ", path)),
      absl::StrCat("Cannot read ", path, ": ", reason, "."));
}

// The system's reason for `error` and the step it failed in.
std::string SystemReason(int error, absl::string_view step) {
  return absl::StrCat(std::strerror(error), " (while ", step, ")");
}

// Refuses what cannot be read by its size or is too large; OK otherwise.
absl::Status CheckReadable(const std::string& path, const struct stat& info,
                           uint64_t max_bytes) {
  if (!S_ISREG(info.st_mode)) {
    return ReadingFailed(
        absl::StatusCode::kFailedPrecondition, path,
        S_ISDIR(info.st_mode) ? "it is a folder" : "it is no regular file");
  }
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    return ReadingFailed(
        absl::StatusCode::kOutOfRange, path,
        absl::StrCat("its ", info.st_size, " bytes are more than the ",
                     max_bytes, " it may have"));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> ReadWholeFile(const std::string& path,
                                          uint64_t max_bytes) {
  // Looked at before opening: opening a FIFO waits for a writer, and
  // opening a device can act on it.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return CannotOpenForReading(path, SystemReason(errno, "looking it up"));
  }
  if (absl::Status status = CheckReadable(path, info, max_bytes);
      !status.ok()) {
    return status;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return CannotOpenForReading(path, SystemReason(errno, "opening it"));
  }
  // The path may have been replaced in between: judge what was opened.
  absl::Status status =
      fstat(fd, &info) == 0
          ? CheckReadable(path, info, max_bytes)
          : ReadingFailed(absl::StatusCode::kDataLoss, path,
                          SystemReason(errno, "looking at what it opened"));
  std::string contents;
  if (status.ok()) {
    contents.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < contents.size()) {
      const ssize_t count = read(fd, &contents[done], contents.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        status = ReadingFailed(absl::StatusCode::kDataLoss, path,
                               SystemReason(errno, "reading it"));
        break;
      }
      if (count == 0) {
        status = ReadingFailed(
            absl::StatusCode::kDataLoss, path,
            absl::StrCat("it ended after ", done, " of its ", contents.size(),
                         " bytes (while reading it)"));
        break;
      }
      done += static_cast<size_t>(count);
    }
  }
  close(fd);
  if (!status.ok()) return status;
  return contents;
}

absl::Status WriteWholeFiles(absl::Span<const FileToWrite> files,
                             const WriteOptions& options) {
  // One replacement per folder, in the order the folders first come.
  std::vector<std::unique_ptr<FolderReplacement>> replacements;
  absl::flat_hash_map<std::string, FolderReplacement*> by_folder;
  for (const FileToWrite& file : files) {
    const std::filesystem::path path(file.path);
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
      return WithFailureCause(
          absl::PermissionDeniedError(
              absl::StrCat("Error opening file for writing: ", file.path)),
          absl::StrCat("Cannot write ", file.path,
                       ": the path names no file."));
    }
    const std::string folder =
        path.has_parent_path() ? path.parent_path().string() : ".";
    FolderReplacement*& replacement = by_folder[folder];
    if (replacement == nullptr) {
      absl::StatusOr<std::unique_ptr<FolderReplacement>> started =
          FolderReplacement::Start(folder, file.path);
      if (!started.ok()) return started.status();
      replacements.push_back(*std::move(started));
      replacement = replacements.back().get();
    }
    if (absl::Status status = replacement->Add(name, file.path, file.bytes);
        !status.ok()) {
      return status;
    }
  }
  for (const auto& replacement : replacements) {
    if (absl::Status status = replacement->Prepare(); !status.ok()) {
      return status;
    }
  }
  // From the first journal in force to the last removed, a termination
  // signal waits; one that came in the meantime undoes the replacement, so
  // that a run ended by it writes nothing.
  TerminationSignalsBlocked blocked;
  for (const auto& replacement : replacements) {
    replacement->ForgetOnTermination();
  }
  absl::Status status = absl::OkStatus();
  for (auto step : {&FolderReplacement::Begin, &FolderReplacement::Replace}) {
    for (const auto& replacement : replacements) {
      if (status.ok()) status = (*replacement.*step)();
    }
  }
  if (status.ok() && blocked.SignalWaits()) {
    status = absl::CancelledError("Ended by a termination signal.");
  }
  for (const auto& replacement : replacements) {
    if (status.ok()) status = replacement->End();
  }
  if (!status.ok()) {
    for (const auto& replacement : replacements) {
      if (!replacement->Undo()) {
        status = WithFailureCause(
            std::move(status),
            "The earlier files could not all be put back yet; the next "
            "write into their folder does it.");
      }
    }
  } else {
    for (const auto& replacement : replacements) {
      absl::Status removed = replacement->RemoveWork();
      if (!removed.ok() && options.leftovers != nullptr) {
        options.leftovers->emplace_back(removed.message());
      }
    }
    if (options.hold_termination_after_success) blocked.HoldUntilTheEnd();
  }
  // Gone before a waiting signal is let through: nothing registered
  // removes their work folders any more.
  replacements.clear();
  return status;
}

std::string FailureCause(const absl::Status& status) {
  const absl::optional<absl::Cord> cause = status.GetPayload(kCauseKey);
  return cause.has_value() ? std::string(*cause) : std::string();
}

absl::Status WithFailureCause(absl::Status status, absl::string_view cause) {
  const std::string earlier = FailureCause(status);
  const std::string joined =
      earlier.empty() ? std::string(cause) : absl::StrCat(earlier, " ", cause);
  status.SetPayload(kCauseKey, absl::Cord(absl::string_view(joined)));
  return status;
}

absl::Status WriteWholeFile(const std::string& path, absl::string_view bytes) {
  const FileToWrite file{path, bytes};
  return WriteWholeFiles({&file, 1});
}

bool FolderTakesNewFiles(const std::string& folder, int* error) {
  // An unnamed file shows nothing in the folder; where the file system has
  // none, a named one is made and removed with the termination signals held
  // back, so that no interrupted run leaves it behind.
  const auto refused = [error] {
    if (error != nullptr) *error = errno;
    return false;
  };
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return refused();
  }
  const std::string probe = (std::filesystem::path(folder) /
                             absl::StrCat(".korvex_write_check_", getpid()))
                                .string();
  TerminationSignalsBlocked held_back;
  fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return refused();
  close(fd);
  unlink(probe.c_str());
  return true;
}

}  // namespace korvex
