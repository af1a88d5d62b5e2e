#ifndef KORVEX_SUPPORT_WRITE_STEPS_H_
#define KORVEX_SUPPORT_WRITE_STEPS_H_

#include <functional>

namespace korvex {

// The steps by which a file write becomes durable and takes its place:
// syncing a file or a folder, linking or renaming a file, ending a
// replacement (support/folder_replacement.h) and removing what it kept.
// Each returns like the system call it makes (0, or -1 with errno set).
enum class WriteStep { kSyncFile, kSyncFolder, kLink, kRename, kEnd, kRemove };

int SyncFileStep(int fd);
// A folder whose file system cannot sync folders counts as synced.
int SyncFolderStep(int fd);
int LinkStep(const char* from, const char* to);
int RenameStep(const char* from, const char* to);
// Ends a replacement by renaming its journal `journal` to `ended`.
int EndStep(const char* journal, const char* ended);
int RemoveStep(const char* path);

// For tests: `hook` runs before each step; a non-zero result fails the step
// with that errno instead of making it. An empty hook ends this.
void SetWriteStepHookForTesting(std::function<int(WriteStep)> hook);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_WRITE_STEPS_H_
