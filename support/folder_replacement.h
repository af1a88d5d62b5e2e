#ifndef KORVEX_SUPPORT_FOLDER_REPLACEMENT_H_
#define KORVEX_SUPPORT_FOLDER_REPLACEMENT_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "support/termination_cleanup.h"

namespace korvex {

// Replaces files of one folder together, whole or not at all, even when
// the process is killed on the way.
//
// The new files are written into a work folder of their own inside the
// folder, ".korvex-unfinished-XXXXXX", as "0", "1", ..., and synced with
// the journal. The
// journal "names" there (each file's name and its new file's inode, size
// and time of writing, each ended by a NUL) begins the replacement: each file
// that is present is kept as "old<i>" (a hard link, or the file itself where
// the file system has none) just before its new one is renamed into place. The
// journal's end (renamed "names.done") ends it, and one sync of the work
// folder puts every change of names since the files were synced on the disk
// (Replace says why one is enough); then the work folder goes. Every error
// names the file and carries the system's reason (FailureCause).
//
// Undoing, with the journal: each new file in place is moved back into the
// work folder and each kept one renamed back where the place is then empty
// (linked, and unlinked, where renames fail), in steps that a repeated undo
// reads right; a file in place that is no new
// one (written since) stays. Without the journal only the work folder goes. A
// failed replacement undoes itself; one whose process was killed is undone by
// the next replacement in the folder. Replacements in progress share a lock on
// the folder, and leftovers are undone only under the exclusive one, so that
// none undoes the work of a live process.
class FolderReplacement {
 public:
  // Undoes the leftovers of killed replacements in `folder` (when no other
  // is in progress), locks it and makes the work folder. The error names
  // `first_path`, the first file to be written.
  static absl::StatusOr<std::unique_ptr<FolderReplacement>> Start(
      const std::string& folder, const std::string& first_path);

  // Undoes whatever has not ended; removes the work folder.
  ~FolderReplacement();

  FolderReplacement(const FolderReplacement&) = delete;
  FolderReplacement& operator=(const FolderReplacement&) = delete;

  // Writes the new contents of the folder's file `name`, synced by
  // `Prepare`; the error names `path`, its path.
  absl::Status Add(const std::string& name, const std::string& path,
                   absl::string_view bytes);

  // Writes the journal, not yet in force, and syncs it and the new files.
  absl::Status Prepare();

  // With termination signals held back from here on: what a termination
  // signal removed so far, the replacement now undoes itself.
  void ForgetOnTermination();
  // Puts the journal in force.
  absl::Status Begin();
  // Keeps the present files and renames the new ones into place, unsynced
  // until End.
  absl::Status Replace();
  // Ends the journal and syncs its end: from here on the new files stay.
  // When the end cannot be synced, the journal is put back in force and the
  // replacement undone (a journal back after a power loss would undo it
  // later anyway).
  absl::Status End();

  // Undoes a replacement that has begun and not ended (nothing otherwise);
  // false when a step failed, the journal then left for the next
  // replacement in the folder to finish.
  bool Undo();
  // Removes the work folder of an ended replacement; the error names what
  // stays (the next replacement in the folder removes it).
  absl::Status RemoveWork();

 private:
  FolderReplacement(std::string folder, int folder_fd, std::string work,
                    std::string first_path);

  std::string WorkPath(absl::string_view entry) const;
  // The failure of `step` on `path`, errno `error` its reason.
  absl::Status Failed(const std::string& path, absl::string_view step,
                      int error) const;
  // Syncs the work folder, so that what was renamed or removed there stays.
  absl::Status SyncWork(absl::string_view step) const;

  enum class State { kOpen, kBegun, kEnded, kUndone };

  std::string folder_;
  int folder_fd_;
  std::string work_;
  std::string first_path_;
  std::vector<std::string> names_;
  std::vector<std::string> paths_;
  std::vector<std::string> identities_;  // of the new files
  std::vector<int> unsynced_;            // the new files' descriptors
  std::vector<RemovedOnTermination> removed_on_termination_;
  State state_ = State::kOpen;
  bool keep_work_ = false;  // holds what could not be put back
};

}  // namespace korvex

#endif  // KORVEX_SUPPORT_FOLDER_REPLACEMENT_H_
