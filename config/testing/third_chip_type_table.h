#ifndef KORVEX_CONFIG_TESTING_THIRD_CHIP_TYPE_TABLE_H_
#define KORVEX_CONFIG_TESTING_THIRD_CHIP_TYPE_TABLE_H_

// The program carries no configuration for chip type 3, so tests that take
// that road give it the first-generation bytes under its file's name.

#include "config/chip_config_loader.h"
#include "support/embedded_files.h"

namespace korvex::testing {

// A configuration table holding only "v3_config.binarypb", with the
// first-generation chip's bytes.
inline const EmbeddedFile* ThirdChipTypeTable() {
  static const EmbeddedFile* table = [] {
    const EmbeddedFile* first = FindEmbeddedFile(
        ChipConfigFileTable(), ChipConfigFileName(kFirstGenerationChipKind));
    return new EmbeddedFile[2]{
        {"v3_config.binarypb", first->data, first->size, {}},
        {nullptr, nullptr, 0, {}}};
  }();
  return table;
}

}  // namespace korvex::testing

#endif  // KORVEX_CONFIG_TESTING_THIRD_CHIP_TYPE_TABLE_H_
