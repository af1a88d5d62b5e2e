// Build-time command: serialises the readable model validation table source
// into the bytes the program embeds as "validation_config.binarypb".
//
//   korvex_write_validation_table <source> <output>

#include <cstdio>
#include <string>

#include "driver/validation_table_source.h"
#include "support/file_io.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source> <output>\n", argv[0]);
    return 1;
  }
  absl::StatusOr<std::string> source = korvex::ReadWholeFile(argv[1]);
  if (!source.ok()) {
    std::fprintf(stderr, "%s\n",
                 std::string(source.status().message()).c_str());
    return 1;
  }
  absl::StatusOr<korvex::ValidationConfig> config =
      korvex::driver::ParseValidationTableSource(*source);
  if (!config.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1],
                 std::string(config.status().message()).c_str());
    return 1;
  }
  std::string bytes;
  if (!config->SerializeToString(&bytes)) {
    std::fprintf(stderr, "Cannot serialise the validation table\n");
    return 1;
  }
  absl::Status written = korvex::WriteWholeFile(argv[2], bytes);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", std::string(written.message()).c_str());
    return 1;
  }
  return 0;
}
