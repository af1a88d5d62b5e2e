#include "driver/console.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "absl/strings/str_cat.h"
#include "driver/version.h"

namespace korvex::driver {
namespace {

// The errno of the first failed write to standard output, or 0, and
// whether it was reported. Shared with the forked children, so that the run
// reports a failure once, whichever of its processes met it.
struct StandardOutputState {
  std::atomic<int> error;
  std::atomic<bool> reported;
};

StandardOutputState* SharedState() {
  static StandardOutputState* const state = [] {
    void* page =
        mmap(nullptr, sizeof(StandardOutputState), PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Unshared where no page can be had (a tiny address-space limit).
    if (page == MAP_FAILED) return new StandardOutputState();
    return new (page) StandardOutputState();
  }();
  return state;
}

// Made at start, before any fork.
[[maybe_unused]] StandardOutputState* const kMadeAtStart = SharedState();

// `text`, and a newline with `newline`, to `stream`, flushed.
void Write(std::FILE* stream, absl::string_view text, bool newline) {
  errno = 0;
  bool written =
      std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
      (!newline || std::fputc('\n', stream) != EOF);
  int error = written ? 0 : errno;
  if (std::fflush(stream) != 0) {
    if (written) error = errno;
    written = false;
  }
  if (written || stream != stdout) return;
  int none = 0;
  SharedState()->error.compare_exchange_strong(none, error != 0 ? error : EIO);
  // Cleared, so that each later write is tried on its own.
  std::clearerr(stream);
}

}  // namespace

void Print(std::FILE* stream, absl::string_view text) {
  Write(stream, text, /*newline=*/false);
}

void PrintLine(std::FILE* stream, absl::string_view text) {
  Write(stream, text, /*newline=*/true);
}

void PrintVersion() { PrintLine(stdout, VersionBanner()); }

bool ReportStandardOutputFailure() {
  StandardOutputState& state = *SharedState();
  const int error = state.error.load();
  if (error == 0) return false;
  if (!state.reported.exchange(true)) {
    PrintLine(stderr, absl::StrCat("Cannot write standard output: ",
                                   std::strerror(error), "."));
  }
  return true;
}

}  // namespace korvex::driver
