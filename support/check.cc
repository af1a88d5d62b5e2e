/*
 * Ends the process for a broken contract. Fatal gathers the stage and layer in scope and the call
 * site; EndWithInternalError then stores the message, writes the line and calls the observer, in
 * that order, before _exit. FatalStatus in support/error_context.cc ends there too, so both share
 * the message buffer and the observer.
 */
#include "support/check.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/strip.h"
#include "support/error_context.h"

namespace korvex {
namespace {

// Zeroed at start and filled up to its last byte at most, so the text stays terminated; messages
// are cut to 511 characters.
char last_message[512];
FatalObserver fatal_observer = nullptr;

void WriteToStandardError(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    // write may accept only part of the text, so the loop resumes after the bytes taken.
    const ssize_t written = write(2, data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

void Fatal(std::string message, const char* file, int line) {
  EndWithInternalError(message, CurrentErrorStage(), CurrentErrorLayer(),
                       SourcePlace(file, line));
}

void EndWithInternalError(const std::string& message, absl::string_view stage,
                          absl::string_view layer, absl::string_view place) {
  std::strncpy(last_message, message.c_str(), sizeof(last_message) - 1);
  WriteToStandardError(InternalErrorLine(message, stage, layer, place) + "\n");
  if (fatal_observer != nullptr) fatal_observer(last_message);
  // _exit, not exit: nothing buffered may reach the output on this path.
  _exit(1);
}

std::string SourcePlace(const char* file, int line) {
  // This file's own path tells where the source tree begins.
  static constexpr char kThisFile[] = "support/check.cc";
  const absl::string_view self = __FILE__;
  absl::string_view path = file == nullptr ? "" : file;
  if (absl::EndsWith(self, kThisFile)) {
    // With __FILE__ as "/src/support/check.cc" the root is "/src/", and "/src/a/b.cc" becomes
    // "a/b.cc". A relative build path leaves the root empty and the path as it is.
    const absl::string_view root =
        self.substr(0, self.size() - std::strlen(kThisFile));
    if (!root.empty()) absl::ConsumePrefix(&path, root);
  }
  return std::string(path) + ":" + std::to_string(line);
}

void SetFatalObserver(FatalObserver observer) { fatal_observer = observer; }

std::string NotNullMessage(absl::string_view name) {
  return "'" + std::string(name) + "' Must be non-null";
}

const char* LastFatalMessage() { return last_message; }

}  // namespace korvex
