#include "support/testing/scratch_dir.h"

#include "gtest/gtest.h"

namespace korvex::testing {

std::filesystem::path FreshTestDir(const std::string& parent) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = ::testing::TempDir();
  if (!parent.empty()) dir /= parent;
  dir /= std::string(info->test_suite_name()) + "." + info->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace korvex::testing
