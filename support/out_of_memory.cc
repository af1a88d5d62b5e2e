/*
 * Turns a failed allocation into a short message and a quiet exit. The handler looks up the stage
 * and layer, or else the step that a thread-local pointer leads to, builds the text in a fixed
 * buffer on its own stack and hands it to plain write calls, so nothing on the way needs the heap.
 */
#include "support/out_of_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "support/error_context.h"

namespace korvex {
namespace {

// As the stages of support/error_context.h: a plain pointer, which even
// a failed allocation can read.
thread_local const std::string* step_in_scope = nullptr;

// A line built in place: the handler may not allocate.
class FixedLine {
 public:
  void Append(absl::string_view text) {
    for (char c : text) {
      // Text past 1024 bytes is dropped, so a very long name cuts the line short and loses its
      // newline too.
      if (size_ < sizeof(text_)) text_[size_++] = c;
    }
  }
  void AppendNumber(unsigned long long value) {
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are appended backwards: 120 is stored as 0, 2, 1. Testing
    // after the first pass lets zero print as one digit.
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) Append(absl::string_view(&digits[--count], 1));
  }
  absl::string_view text() const { return absl::string_view(text_, size_); }

 private:
  char text_[1024];
  size_t size_ = 0;
};

void BuildLine(FixedLine& line, absl::string_view stage,
               absl::string_view layer, unsigned long long address_space_kib) {
  line.Append("Out of memory in ");
  line.Append(stage.empty() ? "start-up" : stage);
  if (!layer.empty()) {
    line.Append(" of layer ");
    line.Append(layer);
  }
  line.Append(".");
  if (address_space_kib != 0) {
    line.Append(" The address space is limited to ");
    line.AppendNumber(address_space_kib);
    line.Append(" KiB (ulimit -v).");
  }
}

unsigned long long AddressSpaceKib() {
  rlimit limit;
  // An unreadable limit counts as none: 0 makes BuildLine leave that sentence out.
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return static_cast<unsigned long long>(limit.rlim_cur) / 1024;
}

}  // namespace

// The name is copied before its address is published, as step_ is declared first. Nested steps
// must end in reverse order, each restoring the one before.
ScopedRunStep::ScopedRunStep(absl::string_view step)
    : step_(step), previous_(std::exchange(step_in_scope, &step_)) {}

ScopedRunStep::~ScopedRunStep() { step_in_scope = previous_; }

void EndOutOfMemory() {
  const absl::string_view stage = ErrorStageInScope();
  const absl::string_view step =
      step_in_scope != nullptr ? absl::string_view(*step_in_scope) : "";
  FixedLine line;
  BuildLine(line, stage.empty() ? step : stage,
            stage.empty() ? "" : ErrorLayerInScope(), AddressSpaceKib());
  line.Append("\n");
  const absl::string_view text = line.text();
  size_t done = 0;
  while (done < text.size()) {
    // A write may take part of the text, so the loop resumes after it; an error gives up on the
    // message but not on the exit.
    const ssize_t written = write(2, text.data() + done, text.size() - done);
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  // _exit: no handler may run that would allocate again.
  _exit(1);
}

void InstallOutOfMemoryHandler() { std::set_new_handler(&EndOutOfMemory); }

}  // namespace korvex
