#ifndef KORVEX_DRIVER_VALIDATION_TABLE_SOURCE_H_
#define KORVEX_DRIVER_VALIDATION_TABLE_SOURCE_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "driver/messages.h"

namespace korvex::driver {

// FarmHash Fingerprint64 of `bytes`, the hash the model check keys on.
uint64_t Fingerprint64(absl::string_view bytes);

// Reads the readable source of the model validation table. Each entry is
//
//   architecture <label>
//   max_input_width <n>        (each limit optional; 0 or absent: no limit)
//   max_input_height <n>
//   max_input_channels <n>
//   ops
//   <operator-list text, line by line, as korvex_model_fingerprint prints>
//   end
//
// Blank lines and lines starting with "#" between entries are ignored; the
// label is for readers only. Each entry's fingerprint is computed from its
// text; two entries with one fingerprint are an error.
absl::StatusOr<ValidationConfig> ParseValidationTableSource(
    absl::string_view source);

// One entry in the source format, for pasting into the table source.
std::string FormatValidationTableEntry(absl::string_view label,
                                       absl::string_view op_list_text);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_VALIDATION_TABLE_SOURCE_H_
