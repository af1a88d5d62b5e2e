// Prints the supported-operations table of the command line's compile, in
// Markdown, for README.md; with --statuses, the table of the operation
// log's statuses.

#include <cstring>
#include <iostream>

#include "config/chip_config_loader.h"
#include "tools/supported_ops/supported_ops_table.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--statuses") == 0) {
    std::cout << korvex::tools::LogStatusesMarkdown();
    return 0;
  }
  if (argc != 1) {
    std::cerr << "Usage: korvex_supported_ops [--statuses]\n";
    return 1;
  }
  absl::StatusOr<std::string> table =
      korvex::tools::SupportedOperationsMarkdown(
          korvex::LoadChipConfig(korvex::kFirstGenerationChipKind));
  if (!table.ok()) {
    std::cerr << table.status().message() << "\n";
    return 1;
  }
  std::cout << *table;
  return 0;
}
