#ifndef KORVEX_SUPPORT_LOGGING_H_
#define KORVEX_SUPPORT_LOGGING_H_

#include <sstream>

// Verbose logging, off by default. The level is set by code (tests, debug
// tools); the program reads no environment variable for it.
//
//   KORVEX_VLOG(3) << "Ignoring layer " << name << ": not in a loop";
//
// A line is written to standard error only when the level is at least the
// one given, and its arguments are not evaluated otherwise.

namespace korvex {

void SetVerboseLevel(int level);
int VerboseLevel();
inline bool VerboseEnabled(int level) { return VerboseLevel() >= level; }

namespace internal {

// Collects one log line and writes it, newline-terminated, when destroyed.
class VerboseLine {
 public:
  VerboseLine() = default;
  VerboseLine(const VerboseLine&) = delete;
  VerboseLine& operator=(const VerboseLine&) = delete;
  ~VerboseLine();

  std::ostream& stream() { return stream_; }

 private:
  std::ostringstream stream_;
};

// Gives the streamed line the type of the disabled branch, void; `&` binds
// after every `<<` of the line.
struct VoidifyLine {
  void operator&(std::ostream&) const {}
};

}  // namespace internal
}  // namespace korvex

// An expression, not an `if`: an `if` around it without braces draws no
// dangling-else warning.
#define KORVEX_VLOG(level)                  \
  !::korvex::VerboseEnabled(level)          \
      ? (void)0                             \
      : ::korvex::internal::VoidifyLine() & \
            ::korvex::internal::VerboseLine().stream()

#endif  // KORVEX_SUPPORT_LOGGING_H_
