/*
 * Renders the support rules that node selection checks as Markdown text.
 * SupportedOperationsMarkdown asks the frontend for the rules of one chip, filters them with
 * OfTheMlirRoad, and passes one group at a time to a TableWriter, which packs the conditions into
 * rows. The groups follow the order of checking: the conditions shared by operators, each rule,
 * the operators without a mapping, then the conditions on values. kStatuses gives the short names
 * to both tables, so the label in a condition's row is the one LogStatusesMarkdown explains. The
 * first failed group ends the work and its error is returned.
 */
#include "tools/supported_ops/supported_ops_table.h"

#include <map>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "driver/compile_report.h"
#include "frontend/op_support_code.h"
#include "frontend/support_rules.h"
#include "tflite/builtin_names.h"

namespace korvex::tools {
namespace {

using frontend::OperatorSupportRule;
using frontend::SupportCondition;

// A log status: its short name in the table and what it means.
struct StatusEntry {
  // The number the operation log uses; StatusKey searches by it, so each may appear only once in
  // kStatuses.
  driver::OperationStatus status;
  const char* key;
  const char* meaning;
};

// Every status the log can show, in the order of their numbers.
constexpr StatusEntry kStatuses[] = {
    {1, "mapped", "runs on the accelerator, inside a `korvex-custom-op` node"},
    {2, "one region",
     "meets its rows, but lies outside the one region taken (without `-a`), "
     "or reads a tensor named with `-i`"},
    {3, "not supported", "the operator has no mapping (a row marked so)"},
    {4, "limitation",
     "fails a row marked so; or no code could be made for its part, or the "
     "back end refused its layer"},
    {5, "data type", "fails a row marked so"},
    {6, "rank", "fails a row marked so"},
    {7, "activation", "fails a row marked so"},
    {8, "not constant", "fails a row marked so"},
    {9, "outer axis", "fails a row marked so"},
    {10, "along z", "fails a row marked so"},
    {11, "weights format", "fails a row marked so"},
    {12, "16000", "fails a row marked so"},
    {13, "unit strides", "fails a row marked so"},
    {14, "slice mask", "fails a row marked so"},
    {17, "imprecise", "fails a row marked so"},
    {18, "version", "fails a row marked so"},
    {20, "LSTM kernel", "fails a row marked so"},
    {21, "malformed",
     "fails a row marked so: the model is not correct (the CPU may still "
     "run it)"},
};

// A linear search of kStatuses. Null means that the status has no entry; AddRows turns that into
// an error, so a new support code cannot enter the table without a short name.
const char* StatusKey(driver::OperationStatus status) {
  for (const StatusEntry& entry : kStatuses) {
    if (entry.status == status) return entry.key;
  }
  return nullptr;
}

// A Markdown row is one line; rows stay within this many characters.
constexpr size_t kMaxRowLength = 200;

std::string OperatorName(int32_t builtin_code) {
  return absl::StrCat("`", tflite::BuiltinOperatorName(builtin_code), "`");
}

// The highest version of each operator that maps: "up to 2", "up to 2,
// `MUL` 3" when they differ; empty when the check reads no version.
std::string Versions(const OperatorSupportRule& rule) {
  // The map sorts by version, so the lowest one comes first and is written without names. With
  // `ADD` and `SUB` at 2 and `MUL` at 3, the groups are 2 and 3 and the result is "up to 2, `MUL`
  // 3".
  std::map<int, std::vector<std::string>> by_version;
  for (const frontend::OperatorVersion& op : rule.operators) {
    by_version[op.max_version].push_back(OperatorName(op.builtin_code));
  }
  std::vector<std::string> parts;
  for (const auto& [version, names] : by_version) {
    // Zero or less means that no version is checked. Such a group adds no part, so the next group
    // is still the first and gets the "up to" form.
    if (version <= 0) continue;
    parts.push_back(
        parts.empty() ? absl::StrCat("up to ", version)
                      : absl::StrCat(absl::StrJoin(names, ", "), " ", version));
  }
  return absl::StrJoin(parts, ", ");
}

// Rows of operators `who`, their `versions` and their conditions, each
// condition followed by its status's short name, as many on a row as fit;
// the rows after the first leave the first two cells empty.
class TableWriter {
 public:
  // The items are built before table_ is touched, so a condition without a status leaves the table
  // as it was.
  absl::Status AddRows(const std::string& who, const std::string& versions,
                       const std::vector<SupportCondition>& conditions) {
    std::vector<std::string> items;
    for (const SupportCondition& c : conditions) {
      const char* key = StatusKey(driver::SupportCodeToOperationStatus(c.code));
      if (key == nullptr) {
        return absl::InternalError(absl::StrCat(
            "Support code ", c.code, " of \"", c.text, "\" has no status."));
      }
      items.push_back(absl::StrCat(c.text, " (*", key, "*)"));
    }
    // An operator without conditions of its own still needs a row, or the table would not show
    // that it maps.
    if (items.empty()) items.push_back("the rows of every operator only");
    std::string row = absl::StrCat("| ", who, " | ", versions, " | ");
    bool row_empty = true;
    for (const std::string& item : items) {
      // The first 2 counts the "; " before the item, the second the " |" that closes the row. A
      // row of 150 characters takes an item of 46 (150 + 2 + 46 + 2 = 200), but one of 47 starts a
      // new row. The row_empty test puts the first item on its row whatever its length, so no row
      // is written without a condition.
      if (!row_empty && row.size() + 2 + item.size() + 2 > kMaxRowLength) {
        absl::StrAppend(&table_, row, " |\n");
        row = "|  |  | ";
        row_empty = true;
      }
      absl::StrAppend(&row, row_empty ? "" : "; ", item);
      row_empty = false;
    }
    // The loop writes a row only when the next item does not fit, so the last row is still pending
    // here. It holds at least one item, since items is never empty.
    absl::StrAppend(&table_, row, " |\n");
    return absl::OkStatus();
  }

  std::string Finish() const {
    return absl::StrCat(
        "| operator | versions | maps when (otherwise: status) |\n"
        "|---|---|---|\n",
        table_);
  }

 private:
  std::string table_;
};

// The conditions of the MLIR conversion's selection, the command line's:
// those only the direct translation checks are left out.
std::vector<SupportCondition> OfTheMlirRoad(
    const std::vector<SupportCondition>& conditions) {
  std::vector<SupportCondition> mlir;
  for (const SupportCondition& c : conditions) {
    if (!c.direct_only) mlir.push_back(c);
  }
  return mlir;
}

}  // namespace

absl::StatusOr<std::string> SupportedOperationsMarkdown(
    const ChipConfig& chip) {
  namespace code = frontend::support_code;
  const std::vector<OperatorSupportRule> rules =
      frontend::OperatorSupportRules(chip);
  std::vector<std::string> exempt;
  for (const OperatorSupportRule& rule : rules) {
    // The rules without node_conditions are not subject to the shared conditions, so the first row
    // names their operators as exceptions.
    if (rule.node_conditions) continue;
    for (const frontend::OperatorVersion& op : rule.operators) {
      exempt.push_back(OperatorName(op.builtin_code));
    }
  }
  TableWriter writer;
  // With no exempt operators the first cell reads "every operator, first"; otherwise the names
  // follow " but ".
  absl::Status status = writer.AddRows(
      absl::StrCat("every operator", exempt.empty() ? "" : " but ",
                   absl::StrJoin(exempt, ", "), ", first"),
      "", OfTheMlirRoad(frontend::NodeSupportConditions(chip.tile_config())));
  for (const OperatorSupportRule& rule : rules) {
    // Keeps the first error: without this check the next AddRows would overwrite it with its own
    // status.
    if (!status.ok()) break;
    std::vector<std::string> names;
    for (const frontend::OperatorVersion& op : rule.operators) {
      names.push_back(OperatorName(op.builtin_code));
    }
    status = writer.AddRows(absl::StrJoin(names, ", "), Versions(rule),
                            OfTheMlirRoad(rule.conditions));
  }
  if (status.ok()) {
    status = writer.AddRows(
        "any other operator, custom ones too", "",
        {{"never: it has no mapping", code::kOperationNotSupported}});
  }
  if (status.ok()) {
    status = writer.AddRows("every operator above, last", "",
                            frontend::NodeValueConditions(chip));
  }
  if (!status.ok()) return status;
  return writer.Finish();
}

std::string LogStatusesMarkdown() {
  std::string table = "| status | short | meaning |\n|---|---|---|\n";
  for (const StatusEntry& entry : kStatuses) {
    absl::StrAppend(&table, "| ", driver::OperationStatusName(entry.status),
                    " | ", entry.key, " | ", entry.meaning, " |\n");
  }
  return table;
}

}  // namespace korvex::tools
