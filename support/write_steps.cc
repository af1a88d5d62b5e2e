/*
 * Each step first asks one process-wide hook and makes its system call only when the hook is empty
 * or returns 0.
 */
#include "support/write_steps.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace korvex {
namespace {

std::function<int(WriteStep)>& Hook() {
  // Never deleted, so a step that runs during static destruction still finds a live hook.
  static std::function<int(WriteStep)>* hook =
      new std::function<int(WriteStep)>();
  return *hook;
}

// 0 when the step may run; else -1 with the hook's errno.
int Injected(WriteStep step) {
  const int error = Hook() ? Hook()(step) : 0;
  if (error == 0) return 0;
  errno = error;
  return -1;
}

}  // namespace

int SyncFileStep(int fd) {
  if (Injected(WriteStep::kSyncFile) != 0) return -1;
  return fsync(fd);
}

int SyncFolderStep(int fd) {
  // An injected EINVAL still fails the step, because this returns before the EINVAL exemption
  // below.
  if (Injected(WriteStep::kSyncFolder) != 0) return -1;
  return fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
}

int LinkStep(const char* from, const char* to) {
  if (Injected(WriteStep::kLink) != 0) return -1;
  // Unlike rename, link fails with EEXIST when `to` exists, so it never replaces a file.
  return link(from, to);
}

int RenameStep(const char* from, const char* to) {
  if (Injected(WriteStep::kRename) != 0) return -1;
  return std::rename(from, to);
}

int EndStep(const char* journal, const char* ended) {
  if (Injected(WriteStep::kEnd) != 0) return -1;
  return std::rename(journal, ended);
}

int RemoveStep(const char* path) {
  if (Injected(WriteStep::kRemove) != 0) return -1;
  return unlink(path);
}

void SetWriteStepHookForTesting(std::function<int(WriteStep)> hook) {
  Hook() = std::move(hook);
}

}  // namespace korvex
