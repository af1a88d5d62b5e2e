/*
 * Turns the text form of the validation table into a ValidationConfig, and formats single entries
 * in that form. The parser walks the lines in three states: between entries, inside an entry's
 * settings, and inside its operator text. `entry` and `in_ops` together hold the state. On
 * reaching "end" it hashes the collected text and checks that the fingerprint is new; the first
 * error ends the parse.
 */
#include "driver/validation_table_source.h"

#include <farmhash.h>

#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"

namespace korvex::driver {
namespace {

absl::Status LineError(int line, absl::string_view what) {
  return absl::InvalidArgumentError(
      absl::StrCat("validation table source, line ", line, ": ", what));
}

}  // namespace

uint64_t Fingerprint64(absl::string_view bytes) {
  // FarmHash keeps its fingerprint functions fixed across platforms and releases, unlike its plain
  // hash functions, so results can be stored and compared later.
  return util::Fingerprint64(bytes.data(), bytes.size());
}

absl::StatusOr<ValidationConfig> ParseValidationTableSource(
    absl::string_view source) {
  std::vector<absl::string_view> lines = absl::StrSplit(source, '\n');
  // A final newline makes the split yield one extra empty piece. Only that one is dropped, so an
  // empty source gives an empty table.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ValidationConfig config;
  absl::flat_hash_set<uint64_t> fingerprints;
  ValidationEntry* entry = nullptr;
  bool in_ops = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const absl::string_view line = lines[i];
    // Must come before stripping and comment handling: a line such as "  #Inputs/#Outputs: 3/1" is
    // operator text here and would otherwise be skipped as a comment. Indentation and blank lines
    // are kept too, since they count in the fingerprint.
    if (in_ops) {
      if (line != "end") {
        absl::StrAppend(entry->mutable_op_list_text(), line, "\n");
        continue;
      }
      if (entry->op_list_text().empty()) {
        return LineError(number, "an entry without operators");
      }
      entry->set_fingerprint(Fingerprint64(entry->op_list_text()));
      if (!fingerprints.insert(entry->fingerprint()).second) {
        return LineError(number, "a second entry with the same operators");
      }
      in_ops = false;
      entry = nullptr;
      continue;
    }
    const absl::string_view stripped = absl::StripAsciiWhitespace(line);
    if (stripped.empty() || absl::StartsWith(stripped, "#")) continue;
    std::vector<absl::string_view> words =
        absl::StrSplit(stripped, ' ', absl::SkipEmpty());
    if (words[0] == "architecture") {
      // `entry` stays set until "end", so a second header before that is an error.
      if (entry != nullptr) return LineError(number, "missing \"ops\"");
      entry = config.add_entries();
      continue;
    }
    if (entry == nullptr) {
      return LineError(number, "expected \"architecture <label>\"");
    }
    // With an extra word, "ops 3" falls through and is rejected as an unknown setting.
    if (words[0] == "ops" && words.size() == 1) {
      in_ops = true;
      continue;
    }
    int32_t value = 0;
    // Also fails when the number does not fit in 32 bits.
    if (words.size() != 2 || !absl::SimpleAtoi(words[1], &value)) {
      return LineError(number, absl::StrCat("cannot read \"", stripped, "\""));
    }
    if (words[0] == "max_input_width") {
      entry->set_max_input_width(value);
    } else if (words[0] == "max_input_height") {
      entry->set_max_input_height(value);
    } else if (words[0] == "max_input_channels") {
      entry->set_max_input_channels(value);
    } else {
      return LineError(number, absl::StrCat("unknown setting ", words[0]));
    }
  }
  // Catches a source that ends among the settings or inside the operator text.
  if (entry != nullptr) {
    return LineError(static_cast<int>(lines.size()), "unfinished entry");
  }
  return config;
}

// `op_list_text` must end with a newline, or "end" would be joined to its last line and no longer
// close the entry.
std::string FormatValidationTableEntry(absl::string_view label,
                                       absl::string_view op_list_text) {
  return absl::StrCat("architecture ", label,
                      "\nmax_input_width 0\nmax_input_height 0\nops\n",
                      op_list_text, "end\n");
}

}  // namespace korvex::driver
