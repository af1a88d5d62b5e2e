#include "support/check.h"

#include <unistd.h>

#include <cstring>

namespace korvex {
namespace {

char last_message[512];
FatalObserver fatal_observer = nullptr;

}  // namespace

void Fatal(std::string message) {
  std::strncpy(last_message, message.c_str(), sizeof(last_message) - 1);
  if (fatal_observer != nullptr) fatal_observer(last_message);
  // _exit, not exit: nothing buffered may reach the output on this path.
  _exit(1);
}

void SetFatalObserver(FatalObserver observer) { fatal_observer = observer; }

std::string NotNullMessage(absl::string_view name) {
  return "'" + std::string(name) + "' Must be non-null";
}

const char* LastFatalMessage() { return last_message; }

}  // namespace korvex
