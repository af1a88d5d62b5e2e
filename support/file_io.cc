#include "support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "support/termination_cleanup.h"

namespace korvex {
namespace {

absl::Status CannotOpenForReading(const std::string& path) {
  return absl::NotFoundError(
      absl::StrCat("Error opening file for reading: ", path));
}

std::string ReadingFailedMessage(const std::string& path) {
  return absl::StrCat("Error reading file: ", path);
}

// Refuses what cannot be read by its size or is too large; OK otherwise.
absl::Status CheckReadable(const std::string& path, const struct stat& info,
                           uint64_t max_bytes) {
  if (!S_ISREG(info.st_mode)) {
    return absl::FailedPreconditionError(ReadingFailedMessage(path));
  }
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    return absl::OutOfRangeError(ReadingFailedMessage(path));
  }
  return absl::OkStatus();
}

// The permissions a plain new file gets under the process's umask.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, absl::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// A written temporary beside its target, removed unless renamed into place.
class Temporary {
 public:
  explicit Temporary(std::string path)
      : path_(std::move(path)), removal_(path_) {}
  Temporary(Temporary&& other) noexcept
      : path_(std::move(other.path_)),
        removal_(std::move(other.removal_)),
        renamed_(other.renamed_) {
    other.path_.clear();
  }
  ~Temporary() {
    if (!renamed_ && !path_.empty()) unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  void MarkRenamed() { renamed_ = true; }

 private:
  std::string path_;
  RemovedOnTermination removal_;
  bool renamed_ = false;
};

// Creates and fills the temporary of `file`; the error names the file.
absl::StatusOr<Temporary> WriteTemporary(const FileToWrite& file) {
  // A unique name (not a guessable one) so that nothing planted beside the
  // target can redirect the write.
  const std::string pattern = absl::StrCat(file.path, ".XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd;
  std::optional<Temporary> temporary;
  {
    // No signal between creating the file and registering it.
    TerminationSignalsBlocked blocked;
    fd = mkstemp(name.data());
    if (fd >= 0) temporary.emplace(name.data());
  }
  if (fd < 0) {
    return absl::PermissionDeniedError(
        absl::StrCat("Error opening file for writing: ", file.path));
  }
  bool written = fchmod(fd, NewFileMode()) == 0 && WriteAll(fd, file.bytes) &&
                 fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (!written) {
    return absl::DataLossError(absl::StrCat("Error writing file: ", file.path));
  }
  return *std::move(temporary);
}

}  // namespace

absl::StatusOr<std::string> ReadWholeFile(const std::string& path,
                                          uint64_t max_bytes) {
  // Looked at before opening: opening a FIFO waits for a writer, and
  // opening a device can act on it.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return CannotOpenForReading(path);
  if (absl::Status status = CheckReadable(path, info, max_bytes);
      !status.ok()) {
    return status;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CannotOpenForReading(path);
  // The path may have been replaced in between: judge what was opened.
  absl::Status status = fstat(fd, &info) == 0
                            ? CheckReadable(path, info, max_bytes)
                            : absl::DataLossError(ReadingFailedMessage(path));
  std::string contents;
  if (status.ok()) {
    contents.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < contents.size()) {
      const ssize_t count = read(fd, &contents[done], contents.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        // A read error, or the file shrank while being read.
        status = absl::DataLossError(ReadingFailedMessage(path));
        break;
      }
      done += static_cast<size_t>(count);
    }
  }
  close(fd);
  if (!status.ok()) return status;
  return contents;
}

absl::Status WriteWholeFiles(absl::Span<const FileToWrite> files) {
  std::vector<Temporary> temporaries;
  temporaries.reserve(files.size());
  for (const FileToWrite& file : files) {
    absl::StatusOr<Temporary> temporary = WriteTemporary(file);
    if (!temporary.ok()) return temporary.status();
    temporaries.push_back(*std::move(temporary));
  }
  // Until the last rename, a termination signal removes the files already
  // in place too, so the set never appears in part.
  std::vector<RemovedOnTermination> placed;
  placed.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    placed.emplace_back(files[i].path);
    if (std::rename(temporaries[i].path().c_str(), files[i].path.c_str()) !=
        0) {
      for (size_t j = 0; j < i; ++j) unlink(files[j].path.c_str());
      return absl::DataLossError(
          absl::StrCat("Error writing file: ", files[i].path));
    }
    temporaries[i].MarkRenamed();
  }
  // All are in place: forget them at once, not one by one.
  TerminationSignalsBlocked blocked;
  placed.clear();
  return absl::OkStatus();
}

absl::Status WriteWholeFile(const std::string& path, absl::string_view bytes) {
  const FileToWrite file{path, bytes};
  return WriteWholeFiles({&file, 1});
}

bool FolderTakesNewFiles(const std::string& folder) {
  // An unnamed file shows nothing in the folder; where the file system has
  // none, a named one is made and removed with the termination signals held
  // back, so that no interrupted run leaves it behind.
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  const std::string probe = (std::filesystem::path(folder) /
                             absl::StrCat(".korvex_write_check_", getpid()))
                                .string();
  TerminationSignalsBlocked held_back;
  fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

}  // namespace korvex
