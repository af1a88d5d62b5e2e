#include "driver/console.h"

#include "driver/version.h"

namespace korvex::driver {

void Print(std::FILE* stream, absl::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void PrintLine(std::FILE* stream, absl::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void PrintVersion() { PrintLine(stdout, VersionBanner()); }

}  // namespace korvex::driver
