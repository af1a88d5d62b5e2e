/*
 * Holds the process-wide verbosity level and writes finished log lines to standard error.
 */
#include "support/logging.h"

#include <atomic>
#include <cstdio>

namespace korvex {
namespace {

std::atomic<int> verbose_level{0};

}  // namespace

void SetVerboseLevel(int level) { verbose_level.store(level); }

int VerboseLevel() { return verbose_level.load(std::memory_order_relaxed); }

namespace internal {

VerboseLine::~VerboseLine() {
  // One fwrite for text and newline keeps concurrent lines whole.
  std::string line = stream_.str();
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace internal
}  // namespace korvex
