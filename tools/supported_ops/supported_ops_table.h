#ifndef KORVEX_TOOLS_SUPPORTED_OPS_SUPPORTED_OPS_TABLE_H_
#define KORVEX_TOOLS_SUPPORTED_OPS_SUPPORTED_OPS_TABLE_H_

// The supported-operations report: node selection's own support rules as a
// Markdown table, one row per condition, with the operation-log status of
// a node that fails it, and the table of those statuses. README.md holds
// both between marker comments, and a test compares them.

#include <string>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"

namespace korvex::tools {

// The table for `chip`, of the command line's road, the MLIR conversion:
// rows of at most 200 characters, each condition followed by the short
// name of its status; the conditions only the direct translation adds
// are left out. An error names a support code that has no log status.
absl::StatusOr<std::string> SupportedOperationsMarkdown(const ChipConfig& chip);

// Every status the operation log can show: its text, its short name in the
// table above and what it means.
std::string LogStatusesMarkdown();

}  // namespace korvex::tools

#endif  // KORVEX_TOOLS_SUPPORTED_OPS_SUPPORTED_OPS_TABLE_H_
