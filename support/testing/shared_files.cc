/*
 * Builds both paths from the KORVEX_SOURCE_DIR macro; SharedDir checks the disk on each call,
 * following symbolic links.
 */
#include "support/testing/shared_files.h"

#include <sys/stat.h>

namespace korvex::testing {

std::string SourceDir() { return KORVEX_SOURCE_DIR; }

std::string SharedDir() {
  const std::string path = SourceDir() + "/../shared";
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "";
  return path;
}

}  // namespace korvex::testing
