#ifndef KORVEX_DRIVER_COMPILE_REPORT_H_
#define KORVEX_DRIVER_COMPILE_REPORT_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "driver/messages.h"

namespace korvex::driver {

// The status of one operation as the operation table shows it.
using OperationStatus = int32_t;
inline constexpr OperationStatus kMappedToKorvex = 1;

// The table status of the front end's operator-support code `code`.
OperationStatus SupportCodeToOperationStatus(int32_t code);

// The text of `status` ("Mapped to Korvex"); statuses that are never
// produced have none.
std::string OperationStatusName(OperationStatus status);

// The report of model `model_index` of `stats`. An index without its
// statistics is an INTERNAL error.
absl::StatusOr<ModelCompileReport> FillModelReport(const CompileStats& stats,
                                                   int model_index);

// "Operator Count Status" and one row per operator and status, by ascending
// operator code and then ascending status.
std::string FormatOperationTable(const ModelCompileReport& report);

// The whole log file of a compiled model: banner, input and output paths
// and the operation table.
std::string WriteLogHeader(const ModelCompileReport& report,
                           absl::string_view input_path,
                           absl::string_view output_path);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_COMPILE_REPORT_H_
