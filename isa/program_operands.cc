/*
 * Flattens the register operands of a program into one array in a single walk, then numbers the
 * distinct values of each role. The walk records where each instruction starts and where each role
 * ends within it, so later lookups need only offsets. Those offsets hold only if the visitor
 * reports an instruction's operands in increasing role order, since values are appended as they
 * arrive.
 */
#include "isa/program_operands.h"

#include <algorithm>
#include <utility>

#include "support/check.h"

namespace korvex::isa {

ProgramOperands::ProgramOperands(const std::vector<InstructionProto>& program)
    : ProgramOperands(program, [](int32_t, const InstructionProto&) {}) {}

ProgramOperands::ProgramOperands(
    const std::vector<InstructionProto>& program,
    absl::FunctionRef<void(int32_t, const InstructionProto&)> also)
    : layout_(program.size()) {
  const size_t n = program.size();
  begin_.reserve(n + 1);
  values_.reserve(2 * n);
  std::array<std::vector<int32_t>, kOperandRoles> by_role;
  for (size_t i = 0; i < n; ++i) {
    const InstructionProto& instruction = program[i];
    begin_.push_back(static_cast<int32_t>(values_.size()));
    std::array<int32_t, kOperandRoles> counts = {};
    MapInstructionOperandsByRole(
        [&](OperandRole role, int32_t value) {
          values_.push_back(value);
          by_role[role].push_back(value);
          ++counts[role];
        },
        instruction);
    Layout& layout = layout_[i];
    int32_t end = 0;
    // Running totals: counts starting 1, 2 give ends 1, 3, and a role without operands repeats the
    // previous end.
    for (int role = 0; role < kOperandRoles; ++role) {
      end += counts[role];
      // A bundle has a handful of operands.
      KORVEX_CHECK(end <= 255);
      layout.end[role] = static_cast<uint8_t>(end);
    }
    layout.predicated = instruction.has_predicate();
    also(static_cast<int32_t>(i), instruction);
  }
  // The closing entry is the total operand count, present even for an empty program.
  begin_.push_back(static_cast<int32_t>(values_.size()));
  for (int role = 0; role < kOperandRoles; ++role) {
    distinct_[role] = OperandValueIndex(by_role[role]);
  }
}

OperandValueIndex::OperandValueIndex(absl::Span<const int32_t> values) {
  if (values.empty()) return;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const int64_t span = static_cast<int64_t>(*high) - *low + 1;
  // The limit grows with the input, repeats included: 7, 3, 7 spans 5 against 1072, giving table_
  // {0, -1, -1, -1, 1} and values_ {3, 7}.
  if (span <= 16 * static_cast<int64_t>(values.size()) + 1024) {
    // Close together: mark, then number in value order.
    table_.assign(span, -1);
    for (int32_t value : values) table_[static_cast<int64_t>(value) - *low] = 0;
    for (int64_t offset = 0; offset < span; ++offset) {
      if (table_[offset] < 0) continue;
      table_[offset] = static_cast<int32_t>(values_.size());
      values_.push_back(static_cast<int32_t>(*low + offset));
    }
    // sparse_ stays empty here; Find picks the table whenever it is non-empty.
    return;
  }
  values_.assign(values.begin(), values.end());
  // unique drops only adjacent repeats, so sorting comes first.
  std::sort(values_.begin(), values_.end());
  values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
  sparse_.reserve(values_.size());
  for (int32_t k = 0; k < count(); ++k) sparse_[values_[k]] = k;
}

bool ProgramOperands::Has(OperandRole role, int32_t index,
                          int32_t value) const {
  const absl::Span<const int32_t> values = Of(role, index);
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace korvex::isa
