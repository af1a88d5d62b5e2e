/*
 * Turns the front end's compile statistics into a per-model report and the text of its log file.
 * FillModelReport translates support codes to table statuses, merges counts whose codes share a
 * status and combines the memory figures of the subgraphs. FormatOperationTable then sorts those
 * counts and gives each status its text, and WriteLogHeader puts the banner and paths in front of
 * the table. Formatting works on the finished report alone, so the statistics are not needed at
 * that point.
 */
#include "driver/compile_report.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "driver/version.h"
#include "tflite/builtin_names.h"

namespace korvex::driver {
namespace {

// Both maps of the protocol-buffer messages iterate in no fixed order.
template <typename Map>
std::vector<std::pair<int32_t, typename Map::mapped_type>> Sorted(
    const Map& map) {
  // Copied into a vector because map entries cannot be reordered in place. Keys are unique, so
  // comparing them alone gives one fixed order and the log text is repeatable.
  std::vector<std::pair<int32_t, typename Map::mapped_type>> entries(
      map.begin(), map.end());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

}  // namespace

// Single codes are settled first and ranges afterwards, so an exception inside a range has to stay
// in the switch. For example, 701 returns 17 there, although the later test for 600 to 899 would
// give 4. Several codes can share a status, so the mapping cannot be reversed.
OperationStatus SupportCodeToOperationStatus(int32_t code) {
  if (code >= 1 && code <= 3) return code;
  switch (code) {
    // Codes 4 to 9 move up by one, because status 4 is the general "not mapped" status that many
    // other codes fall into.
    case 4:
      return 5;
    case 5:
      return 6;
    case 6:
      return 7;
    case 7:
      return 8;
    case 8:
      return 9;
    case 9:
      return 10;
    case 10:
    case 11:
    case 12:
    case 14:
    case 15:
      return 4;
    case 16:
      return 18;
    case 18:
      return 21;
    case 100:
      return 11;
    case 200:
    case 201:
    case 400:
    case 900:
    case 1100:
      return 4;
    case 500:
      return 13;
    case 701:
      return 17;
    default:
      break;
  }
  // Only codes the switch did not list get here. Code 400 has already returned 4 and 500 has
  // returned 13, which is why the ranges leave gaps at those values.
  if (code >= 202 && code <= 399) return 12;
  if ((code >= 401 && code <= 499) || (code >= 501 && code <= 599)) return 14;
  if (code >= 600 && code <= 899) return 4;
  if (code >= 901 && code <= 1099) return 20;
  // 0, negative codes, 101 to 199, above 1100 and codes never produced.
  return 0;
}

std::string OperationStatusName(OperationStatus status) {
  switch (status) {
    case 1:
      return "Mapped to Korvex";
    case 2:
      return "More than one subgraph is not supported";
    case 3:
      return "Operation not supported";
    case 4:
      return "Operation is otherwise supported, but not mapped due to some "
             "unspecified limitation";
    case 5:
      return "Operation is working on an unsupported data type";
    case 6:
      return "Tensor has unsupported rank (up to 3 innermost dimensions "
             "mapped)";
    case 7:
      return "A layer does not support the given fused activation function";
    case 8:
      return "Filter, bias, or other param is not constant at compile-time";
    case 9:
      return "For example, a fully-connected or softmax layer with 2D output";
    case 10:
      return "Some layers don't support operating along z-dimension";
    case 11:
      return "Unsupported weights format for fully-connected layer";
    case 12:
      return "Max 16000 elements supported";
    case 13:
      return "Only Strided-Slice with unitary strides supported";
    case 14:
      return "Non-zero ellipsis- or new-axis-mask on Strided-Slice layers "
             "unsupported";
    // These statuses give an empty text, unlike unknown numbers, which reach the default. Status
    // 0, the result for unmapped codes, is among those shown as "Internal error".
    case 15:
    case 16:
    case 19:
      return "";
    case 17:
      return "Image-interpolation layer won't run precisely enough on Korvex";
    case 18:
      return "Operation version not supported";
    case 20:
      return "Only basic kernel is supported for LSTM layers";
    case 21:
      return "Operation is malformed (TfLite model is not correct)";
    default:
      return "Internal error";
  }
}

absl::StatusOr<ModelCompileReport> FillModelReport(const CompileStats& stats,
                                                   int model_index) {
  // The index must be in range before `model_stats(model_index)` is called. The test also covers
  // empty statistics, where index 0 is already refused.
  if (model_index < 0 || model_index >= stats.model_stats_size()) {
    return absl::InternalError(
        absl::StrFormat("No statistics for model %d of %d.", model_index,
                        stats.model_stats_size()));
  }
  const ModelStats& model = stats.model_stats(model_index);
  const OperationLog& log = model.operation_log();
  ModelCompileReport report;
  report.set_build_label(stats.build_label());
  report.set_subgraph_count(model.subgraphs_size());
  // Statuses are added in the order of the node codes, one for each, so position i in both lists
  // means the same operation.
  for (int32_t code : log.node_codes()) {
    report.add_operation_statuses(SupportCodeToOperationStatus(code));
  }
  for (const auto& [operator_code, support_counts] : log.operator_counts()) {
    auto& status_counts =
        *(*report.mutable_operator_counts())[operator_code].mutable_counts();
    for (const auto& [support_code, count] : support_counts.counts()) {
      // Adds instead of assigning, because different codes can lead to one status. Counts of 2 for
      // code 10 and 3 for code 200 become a single 5 under status 4. A status seen for the first
      // time starts at zero.
      status_counts[SupportCodeToOperationStatus(support_code)] += count;
    }
  }
  for (const SubgraphStats& subgraph : model.subgraphs()) {
    *report.add_subgraphs()->mutable_node_indices() = subgraph.node_indices();
    // Used and streamed bytes are summed over the subgraphs: 1000 and 2500 used bytes give 3500.
    report.set_onchip_cache_used_bytes(report.onchip_cache_used_bytes() +
                                       subgraph.onchip_cache_used_bytes());
    report.set_offchip_streamed_bytes(report.offchip_streamed_bytes() +
                                      subgraph.offchip_streamed_bytes());
  }
  // The remaining cache is taken from the first subgraph and not summed: 7000 followed by 1
  // reports 7000. Without subgraphs the field keeps its default of 0.
  if (model.subgraphs_size() > 0) {
    report.set_onchip_cache_remaining_bytes(
        model.subgraphs(0).onchip_cache_remaining_bytes());
  }
  return report;
}

std::string FormatOperationTable(const ModelCompileReport& report) {
  // The widths here must match those of the rows below, or the columns drift apart. They are
  // minimums: a longer name is not cut but pushes the rest of its row to the right.
  std::string table =
      absl::StrFormat("%-30s %-10s %s\n\n", "Operator", "Count", "Status");
  for (const auto& [operator_code, status_counts] :
       Sorted(report.operator_counts())) {
    // An operator code without a known name still gets its row, with 30 spaces in the first
    // column.
    const std::string name = tflite::BuiltinOperatorName(operator_code);
    for (const auto& [status, count] : Sorted(status_counts.counts())) {
      absl::StrAppendFormat(&table, "%-30s %-10d %s\n", name, count,
                            OperationStatusName(status));
    }
  }
  return table;
}

std::string WriteLogHeader(const ModelCompileReport& report,
                           absl::string_view input_path,
                           absl::string_view output_path) {
  // The extra newline leaves a blank line between the paths and the table. Each part of the table
  // ends in a newline, so the log does too, even when there are no operations.
  return absl::StrCat(VersionBanner(), "\n", "Input: ", input_path, "\n",
                      "Output: ", output_path, "\n", "\n",
                      FormatOperationTable(report));
}

}  // namespace korvex::driver
