// Writes the serialised first-generation chip configuration to the file
// named by its one argument. Run by the build to produce the embedded bytes.
#include <cstdio>
#include <string>

#include "absl/status/status.h"
#include "config/first_generation_chip_config.h"
#include "support/file_io.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 1;
  }
  std::string bytes;
  if (!korvex::FirstGenerationChipConfig().SerializeToString(&bytes)) {
    std::fprintf(stderr, "cannot serialise the chip configuration\n");
    return 1;
  }
  const absl::Status written = korvex::WriteWholeFile(argv[1], bytes);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.ToString().c_str());
    return 1;
  }
  return 0;
}
