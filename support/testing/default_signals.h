#ifndef KORVEX_SUPPORT_TESTING_DEFAULT_SIGNALS_H_
#define KORVEX_SUPPORT_TESTING_DEFAULT_SIGNALS_H_

#include <csignal>

namespace korvex::testing {

// Gives SIGTERM, SIGINT and SIGHUP their default action, for a test of how
// they are handled: a test run under nohup inherits SIGHUP ignored, one run
// as a background job SIGINT, and the process would leave them ignored.
inline void DefaultTerminationSignals() {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    std::signal(signal_number, SIG_DFL);
  }
}

}  // namespace korvex::testing

#endif  // KORVEX_SUPPORT_TESTING_DEFAULT_SIGNALS_H_
