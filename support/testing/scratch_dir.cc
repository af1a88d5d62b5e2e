#include "support/testing/scratch_dir.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "gtest/gtest.h"

namespace korvex::testing {
namespace {

// The folder of this process's scratch folders, removed at exit by the
// process that made it (a forked child inherits it but leaves it alone).
class ProcessScratchRoot {
 public:
  ProcessScratchRoot()
      : owner_(getpid()),
        path_(std::filesystem::path(::testing::TempDir()) /
              ("korvex-" + std::to_string(owner_))) {}
  ~ProcessScratchRoot() {
    if (getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  pid_t owner_;
  std::filesystem::path path_;
};

}  // namespace

std::filesystem::path FreshTestDir(const std::string& parent) {
  static ProcessScratchRoot root;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = root.path();
  if (!parent.empty()) dir /= parent;
  dir /= std::string(info->test_suite_name()) + "." + info->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace korvex::testing
