#include <cstdio>

#include "driver/version.h"

int main() {
  std::printf("%s\n", korvex::VersionBanner().c_str());
  return 0;
}
