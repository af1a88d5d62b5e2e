/*
 * Turns a chip kind into a file name, looks that name up in a table of embedded files and parses
 * the bytes found. Each step that can fail ends in Fatal, so a returned configuration has parsed
 * in full.
 */
#include "config/chip_config_loader.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex {

// The empty name doubles as the "unknown kind" signal, which LoadChipConfigFromTable tests before
// its lookup.
absl::string_view ChipConfigFileName(int chip_kind) {
  switch (chip_kind) {
    case 0:
      return "v1_config.binarypb";
    case 3:
      return "v2_config.binarypb";
    case 4:
      return "v3_config.binarypb";
    default:
      return "";
  }
}

const EmbeddedFile* ChipConfigFileTable() { return EmbeddedFiles(); }

ChipConfig LoadChipConfig(int chip_kind) {
  return LoadChipConfigFromTable(ChipConfigFileTable(), chip_kind);
}

ChipConfig LoadChipConfigFromTable(const EmbeddedFile* table, int chip_kind) {
  const absl::string_view file_name = ChipConfigFileName(chip_kind);
  if (file_name.empty()) {
    Fatal(absl::StrCat("Unknown chip kind ", chip_kind));
  }
  const EmbeddedFile* file =
      FindEmbeddedFile(CheckNotNull(table, "table"), file_name);
  if (file == nullptr) {
    Fatal(absl::StrCat("No embedded chip configuration ", file_name));
  }
  ChipConfig config;
  // ParseFromArray takes its length as an int, hence the cast.
  if (!config.ParseFromArray(file->data, static_cast<int>(file->size))) {
    Fatal(absl::StrCat("Cannot parse the chip configuration ", file_name));
  }
  return config;
}

}  // namespace korvex
