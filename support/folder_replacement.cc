#include "support/folder_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "support/file_io.h"
#include "support/write_steps.h"

namespace korvex {
namespace {

constexpr absl::string_view kWorkPrefix = ".korvex-unfinished-";
constexpr absl::string_view kJournal = "names";
constexpr absl::string_view kJournalDraft = "names.tmp";
constexpr absl::string_view kJournalEnded = "names.done";
constexpr absl::string_view kKeptPrefix = "old";

std::string Join(absl::string_view folder, absl::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return absl::StrCat(folder, name);
  return absl::StrCat(folder, "/", name);
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool AllDigits(absl::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!absl::ascii_isdigit(c)) return false;
  }
  return true;
}

// The entries a work folder can hold; nothing else in it is removed.
bool IsWorkEntry(absl::string_view name) {
  if (name == kJournal || name == kJournalDraft || name == kJournalEnded) {
    return true;
  }
  if (absl::ConsumePrefix(&name, kKeptPrefix)) return AllDigits(name);
  return AllDigits(name);
}

bool IsPlainName(absl::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         !absl::StrContains(name, '/');
}

// Errors of link(2) that say the file system has no hard links.
bool NoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK ||
         error == ENOSYS;
}

// The names of the entries of `folder` that `keep` accepts.
template <typename Predicate>
std::vector<std::string> EntriesOf(const std::string& folder, Predicate keep) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (keep(absl::string_view(entry->d_name))) names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// Removes the work folder `work` and what it holds; the first entry that
// stays and errno, or "" when all went.
std::pair<std::string, int> RemoveWorkFolder(const std::string& work) {
  std::pair<std::string, int> stays;
  for (const std::string& name : EntriesOf(work, IsWorkEntry)) {
    const std::string entry = Join(work, name);
    if (RemoveStep(entry.c_str()) != 0 && stays.first.empty()) {
      stays = {entry, errno};
    }
  }
  if (rmdir(work.c_str()) != 0 && errno != ENOENT && stays.first.empty()) {
    stays = {work, errno};
  }
  return stays;
}

// What tells a file from another that later took its place, its inode
// number perhaps reused: inode, size and time of the last write.
std::string IdentityOf(const struct stat& info) {
  return absl::StrCat(info.st_ino, ":", info.st_size, ":", info.st_mtim.tv_sec,
                      ".", info.st_mtim.tv_nsec);
}

// That of the file `path` names itself (no link followed), or "".
std::string IdentityOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? IdentityOf(info) : "";
}

// Moves the file `from` to the free name `to`: renamed, or, where renames
// fail (a failing device may refuse them while it still links), linked and
// unlinked. False when it is still at `from`.
bool MoveTo(const std::string& from, const std::string& to) {
  if (RenameStep(from.c_str(), to.c_str()) == 0) return true;
  return LinkStep(from.c_str(), to.c_str()) == 0 &&
         RemoveStep(from.c_str()) == 0;
}

// Puts back the earlier files of the replacement whose work folder is
// `work`, `entries` being each file's name and its new file's identity in
// journal order, and syncs the folder; false when a step failed.
bool PutBackEarlierFiles(
    const std::string& folder, int folder_fd, const std::string& work,
    const std::vector<std::pair<std::string, std::string>>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, identity] = entries[i];
    if (!IsPlainName(name)) return false;
    const std::string target = Join(folder, name);
    const std::string fresh = Join(work, absl::StrCat(i));
    const std::string kept = Join(work, absl::StrCat(kKeptPrefix, i));
    // The new file back into the work folder first, so that a repeated undo
    // reads the same: a file in place that is not the new one (the earlier
    // one, or one written since) stays.
    if (!Exists(fresh)) {
      if (IdentityOf(target) != identity) continue;
      if (!MoveTo(target, fresh)) return false;
    } else if (IdentityOf(target) == identity &&
               RemoveStep(target.c_str()) != 0) {
      // Linked back by an undo stopped before it unlinked it from its place.
      return false;
    }
    // Where renames fail, a link puts the earlier file back; the kept one
    // goes with the work folder.
    if (!Exists(target) && Exists(kept) &&
        RenameStep(kept.c_str(), target.c_str()) != 0 &&
        LinkStep(kept.c_str(), target.c_str()) != 0) {
      return false;
    }
  }
  return SyncFolderStep(folder_fd) == 0;
}

// Undoes the replacement whose work folder is `work`; false when a step
// failed, and the work folder is left for another try.
bool UndoWork(const std::string& folder, int folder_fd,
              const std::string& work) {
  const std::string journal_path = Join(work, kJournal);
  if (!Exists(journal_path)) {
    if (errno != ENOENT) return false;
    RemoveWorkFolder(work);
    return true;
  }
  const absl::StatusOr<std::string> journal =
      ReadWholeFile(journal_path, uint64_t{1} << 20);
  if (!journal.ok()) return false;
  // Each file's name and its new file's identity, each ended by a NUL.
  std::vector<std::string> fields = absl::StrSplit(*journal, '\0');
  if (fields.back() != "" || fields.size() % 2 != 1) return false;
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t i = 0; 2 * i + 1 < fields.size(); ++i) {
    entries.emplace_back(fields[2 * i], fields[2 * i + 1]);
  }
  if (!PutBackEarlierFiles(folder, folder_fd, work, entries) ||
      unlink(journal_path.c_str()) != 0) {
    return false;
  }
  RemoveWorkFolder(work);
  return true;
}

void UndoLeftovers(const std::string& folder, int folder_fd) {
  const auto is_work = [](absl::string_view name) {
    return absl::StartsWith(name, kWorkPrefix) &&
           name.size() == kWorkPrefix.size() + 6;
  };
  for (const std::string& name : EntriesOf(folder, is_work)) {
    const std::string work = Join(folder, name);
    struct stat info;
    if (lstat(work.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      UndoWork(folder, folder_fd, work);
    }
  }
}

std::string Cause(const std::string& path, absl::string_view step, int error) {
  return absl::StrCat("Cannot write ", path, ": ", std::strerror(error),
                      " (while ", step, ").");
}

absl::Status OpenFailed(const std::string& path, absl::string_view step,
                        int error) {
  return WithFailureCause(absl::PermissionDeniedError(absl::StrCat(
                              "Error opening file for writing: ", path)),
                          Cause(path, step, error));
}

absl::Status WriteFailed(const std::string& path, absl::string_view step,
                         int error) {
  return WithFailureCause(
      absl::DataLossError(absl::StrCat("Error writing file: ", path)),
      Cause(path, step, error));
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

// Creates `file` with `bytes`, with the permissions of a plain new file, and
// starts writing it out; its open descriptor and identity. The error names
// `path`, and `what` the file in its cause.
absl::StatusOr<std::pair<int, std::string>> WriteUnsynced(
    const std::string& file, absl::string_view bytes, const std::string& path,
    absl::string_view what) {
  const int fd =
      open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return OpenFailed(path, absl::StrCat("creating ", what), errno);
  struct stat info;
  if (!WriteAll(fd, bytes) || fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return WriteFailed(path, absl::StrCat("writing ", what), error);
  }
  // Only a head start: the files written together then reach the disk in
  // one journal commit, where one sync each would commit once per file.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return std::make_pair(fd, IdentityOf(info));
}

// Syncs and closes `fd`; 0, or the errno of the first that failed.
int SyncAndClose(int fd) {
  const int synced = SyncFileStep(fd) == 0 ? 0 : errno;
  const int closed = close(fd) == 0 ? 0 : errno;
  return synced != 0 ? synced : closed;
}

}  // namespace

absl::StatusOr<std::unique_ptr<FolderReplacement>> FolderReplacement::Start(
    const std::string& folder, const std::string& first_path) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return OpenFailed(first_path, "opening its folder", errno);
  // Where the folder cannot be locked, nothing is undone: it cannot be told
  // whether a leftover's process still lives.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) UndoLeftovers(folder, fd);
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  const std::string pattern = Join(folder, absl::StrCat(kWorkPrefix, "XXXXXX"));
  std::vector<char> work(pattern.begin(), pattern.end());
  work.push_back('\0');
  std::optional<RemovedOnTermination> removal;
  int error = 0;
  {
    // No signal between making the folder and registering it.
    TerminationSignalsBlocked blocked;
    if (mkdtemp(work.data()) != nullptr) {
      removal.emplace(work.data());
    } else {
      error = errno;
    }
  }
  if (!removal.has_value()) {
    close(fd);
    return OpenFailed(first_path, "making the work folder in its folder",
                      error);
  }
  std::unique_ptr<FolderReplacement> replacement(
      new FolderReplacement(folder, fd, work.data(), first_path));
  replacement->removed_on_termination_.push_back(*std::move(removal));
  return replacement;
}

FolderReplacement::FolderReplacement(std::string folder, int folder_fd,
                                     std::string work, std::string first_path)
    : folder_(std::move(folder)),
      folder_fd_(folder_fd),
      work_(std::move(work)),
      first_path_(std::move(first_path)) {}

FolderReplacement::~FolderReplacement() {
  for (const int fd : unsynced_) close(fd);
  // An undo that failed leaves the work folder for the next replacement
  // to finish.
  if (Undo() && !keep_work_) RemoveWorkFolder(work_);
  close(folder_fd_);
}

std::string FolderReplacement::WorkPath(absl::string_view entry) const {
  return Join(work_, entry);
}

absl::Status FolderReplacement::Failed(const std::string& path,
                                       absl::string_view step,
                                       int error) const {
  return WriteFailed(path, step, error);
}

absl::Status FolderReplacement::Add(const std::string& name,
                                    const std::string& path,
                                    absl::string_view bytes) {
  const std::string fresh = WorkPath(absl::StrCat(names_.size()));
  removed_on_termination_.emplace_back(fresh);
  absl::StatusOr<std::pair<int, std::string>> written =
      WriteUnsynced(fresh, bytes, path, "its new contents");
  if (!written.ok()) return written.status();
  unsynced_.push_back(written->first);
  names_.push_back(name);
  paths_.push_back(path);
  identities_.push_back(std::move(written->second));
  return absl::OkStatus();
}

absl::Status FolderReplacement::Prepare() {
  std::string journal;
  for (size_t i = 0; i < names_.size(); ++i) {
    absl::StrAppend(&journal, names_[i], absl::string_view("\0", 1),
                    identities_[i], absl::string_view("\0", 1));
  }
  const std::string draft = WorkPath(kJournalDraft);
  removed_on_termination_.emplace_back(draft);
  // An unwritable journal is a failure to write the files.
  absl::StatusOr<std::pair<int, std::string>> written =
      WriteUnsynced(draft, journal, first_path_, "the replacement's journal");
  if (!written.ok()) {
    return WithFailureCause(
        absl::DataLossError(absl::StrCat("Error writing file: ", first_path_)),
        FailureCause(written.status()));
  }
  unsynced_.push_back(written->first);
  // The new files, then the journal; the error names the file not synced.
  absl::Status status = absl::OkStatus();
  for (size_t i = 0; i < unsynced_.size(); ++i) {
    const int error = SyncAndClose(unsynced_[i]);
    if (error != 0 && status.ok()) {
      status =
          i < paths_.size()
              ? Failed(paths_[i], "syncing its new contents", error)
              : Failed(first_path_, "syncing the replacement's journal", error);
    }
  }
  unsynced_.clear();
  return status;
}

void FolderReplacement::ForgetOnTermination() {
  removed_on_termination_.clear();
}

absl::Status FolderReplacement::SyncWork(absl::string_view step) const {
  const int work_fd = open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (work_fd < 0) return Failed(first_path_, step, errno);
  const int error = SyncFolderStep(work_fd) == 0 ? 0 : errno;
  close(work_fd);
  return error == 0 ? absl::OkStatus() : Failed(first_path_, step, error);
}

absl::Status FolderReplacement::Begin() {
  if (RenameStep(WorkPath(kJournalDraft).c_str(), WorkPath(kJournal).c_str()) !=
      0) {
    return Failed(first_path_, "putting the replacement's journal in force",
                  errno);
  }
  state_ = State::kBegun;
  // Not synced here: see Replace.
  return absl::OkStatus();
}

absl::Status FolderReplacement::Replace() {
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string target = Join(folder_, names_[i]);
    const std::string fresh = WorkPath(absl::StrCat(i));
    const std::string kept = WorkPath(absl::StrCat(kKeptPrefix, i));
    struct stat info;
    if (lstat(target.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        return Failed(paths_[i], "replacing it", EISDIR);
      }
      if (LinkStep(target.c_str(), kept.c_str()) != 0 &&
          (!NoHardLinks(errno) ||
           RenameStep(target.c_str(), kept.c_str()) != 0)) {
        return Failed(paths_[i], "keeping the earlier file", errno);
      }
    } else if (errno != ENOENT) {
      return Failed(paths_[i], "looking for an earlier file", errno);
    }
    if (RenameStep(fresh.c_str(), target.c_str()) != 0) {
      return Failed(paths_[i], "renaming its new contents into place", errno);
    }
  }
  // Neither the journal's rename into force nor these renames are synced
  // one by one: journaling file systems (ext4, XFS) put the changes of
  // names on the disk in the order they were made, and the keeping link
  // above already relies on that, unsynced before the rename that replaces
  // the file it keeps. The contents of the new files
  // and of the journal were synced by Prepare, before any of these names
  // changed. So after a power loss the names hold a prefix of the steps:
  // - no journal in force: nothing was replaced yet, and the next
  //   replacement removes the work folder;
  // - the journal in force, some files kept and renamed into place: the
  //   next replacement undoes them (each renamed file's identity is that
  //   of the journal, its inode synced), the earlier pair back;
  // - the journal's end: every rename before it is there too, the new pair.
  // End's one sync of the work folder, after the journal's end, puts all of
  // them on the disk before the write counts as done.
  return absl::OkStatus();
}

absl::Status FolderReplacement::End() {
  const std::string journal = WorkPath(kJournal);
  const std::string ended = WorkPath(kJournalEnded);
  if (EndStep(journal.c_str(), ended.c_str()) != 0) {
    return Failed(first_path_, "ending the replacement's journal", errno);
  }
  state_ = State::kEnded;
  // The journal's end is on the disk before the write counts as done: a
  // journal back after a power loss would have the next replacement in the
  // folder undo this one. Unsynced, the write fails and undoes itself, the
  // journal back in force first, so that a process killed while it undoes
  // leaves the undo to the next replacement.
  absl::Status synced = SyncWork("syncing the end of its journal");
  if (synced.ok()) return synced;
  if (RenameStep(ended.c_str(), journal.c_str()) == 0) {
    state_ = State::kBegun;
    if (Undo()) return synced;
  } else {
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < names_.size(); ++i) {
      entries.emplace_back(names_[i], identities_[i]);
    }
    state_ = State::kUndone;
    if (PutBackEarlierFiles(folder_, folder_fd_, work_, entries)) {
      return synced;
    }
    keep_work_ = true;
  }
  return WithFailureCause(
      std::move(synced),
      absl::StrCat("The earlier files could not all be put back; what is "
                   "left of them is in ",
                   work_, "."));
}

bool FolderReplacement::Undo() {
  if (state_ != State::kBegun) return true;
  state_ = State::kUndone;
  if (UndoWork(folder_, folder_fd_, work_)) return true;
  keep_work_ = true;
  return false;
}

absl::Status FolderReplacement::RemoveWork() {
  // Once more after a failure, which may have been passing.
  auto [stays, error] = RemoveWorkFolder(work_);
  if (!stays.empty()) std::tie(stays, error) = RemoveWorkFolder(work_);
  if (stays.empty()) return absl::OkStatus();
  return absl::DataLossError(absl::StrCat(
      "Warning: could not remove ", stays, " (", std::strerror(error),
      "); the next write into ", folder_, " removes it."));
}

}  // namespace korvex
