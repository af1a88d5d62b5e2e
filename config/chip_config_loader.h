#ifndef KORVEX_CONFIG_CHIP_CONFIG_LOADER_H_
#define KORVEX_CONFIG_CHIP_CONFIG_LOADER_H_

#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "support/embedded_files.h"

namespace korvex {

// The chip kinds that name a configuration file. The request's chip types
// 1, 2 and 3 select the kinds 0, 3 and 4.
inline constexpr int kFirstGenerationChipKind = 0;

// "v1_config.binarypb" for kind 0, "v2_config.binarypb" for 3,
// "v3_config.binarypb" for 4; empty for every other kind.
absl::string_view ChipConfigFileName(int chip_kind);

// The table of configuration files carried inside the program (ended by an
// entry whose name is null). Only the kind-0 file is present.
const EmbeddedFile* ChipConfigFileTable();

// The configuration of `chip_kind`, parsed from its file in
// ChipConfigFileTable(). An unknown kind, a missing file (kinds 3 and 4) or
// bytes that do not parse are broken contracts: a fatal check ends the
// process with exit status 1.
ChipConfig LoadChipConfig(int chip_kind);

// As LoadChipConfig, from the given table.
ChipConfig LoadChipConfigFromTable(const EmbeddedFile* table, int chip_kind);

}  // namespace korvex

#endif  // KORVEX_CONFIG_CHIP_CONFIG_LOADER_H_
