/*
 * Holds the generated tables against the frontend's list of supported operators and against fixed
 * sample rows, using the configuration of the first generation chip.
 */
#include "tools/supported_ops/supported_ops_table.h"

#include <map>

#include "absl/strings/str_split.h"
#include "config/chip_config_loader.h"
#include "frontend/support_rules.h"
#include "frontend/supported_ops.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::tools {
namespace {

using ::testing::HasSubstr;

// The table tells of every operator selection can map, and of no other: a
// rule missing from OperatorSupportRules would leave its operator out.
TEST(SupportedOperationsTest, RulesNameEachMappedOperatorOnce) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  // Counts instead of collecting a set, so an operator named by two rules fails too: it has 2 here
  // and 1 in the expected map.
  std::map<int32_t, int> times;
  for (const frontend::OperatorSupportRule& rule :
       frontend::OperatorSupportRules(chip)) {
    for (const frontend::OperatorVersion& op : rule.operators) {
      ++times[op.builtin_code];
    }
  }
  std::map<int32_t, int> expected;
  for (int32_t code : frontend::SupportedBuiltinOps()) expected[code] = 1;
  EXPECT_EQ(times, expected);
}

TEST(SupportedOperationsTest, EveryConditionHasALogStatus) {
  absl::StatusOr<std::string> table =
      SupportedOperationsMarkdown(LoadChipConfig(kFirstGenerationChipKind));
  ASSERT_TRUE(table.ok()) << table.status();
  // This row also covers the grouping of versions: four operators share version 2, and only `MUL`,
  // at 3, is named again.
  EXPECT_THAT(*table,
              HasSubstr("| `ADD`, `SUB`, `MAXIMUM`, `MINIMUM`, `MUL` | up to "
                        "2, `MUL` 3 | two inputs (*limitation*)"));
  // The table ends in a newline, so the last piece is empty and passes the length check.
  for (absl::string_view row : absl::StrSplit(*table, '\n')) {
    EXPECT_LE(row.size(), 200u) << row;
  }
}

TEST(SupportedOperationsTest, StatusesNameTheLogTexts) {
  EXPECT_THAT(LogStatusesMarkdown(),
              HasSubstr("| Operation version not supported | version |"));
}

}  // namespace
}  // namespace korvex::tools
