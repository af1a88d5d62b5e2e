#ifndef KORVEX_ISA_PROGRAM_OPERANDS_H_
#define KORVEX_ISA_PROGRAM_OPERANDS_H_

#include <array>
#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/function_ref.h"
#include "absl/types/span.h"
#include "isa/instruction.pb.h"
#include "isa/operand_visitors.h"

// The register operands of every instruction of a program, read once: the
// analyses that sweep a program many times (liveness, reaching
// definitions) read these flat lists instead of walking the instructions
// again on every sweep.

namespace korvex::isa {

// Dense numbers 0..count-1 for a set of operand values, in increasing value
// order, so that per-value state fits in arrays and bit sets. Register
// numbers are usually small, and then the lookup is one table read.
class OperandValueIndex {
 public:
  OperandValueIndex() = default;
  // Any order, repeats allowed.
  explicit OperandValueIndex(absl::Span<const int32_t> values);

  int32_t count() const { return static_cast<int32_t>(values_.size()); }
  // The values in increasing order: value(k) has number k.
  int32_t value(int32_t number) const { return values_[number]; }
  // The number of a value, or -1 when it is not one of them.
  int32_t Find(int32_t value) const {
    if (!table_.empty()) {
      const int64_t offset = static_cast<int64_t>(value) - values_.front();
      if (offset < 0 || offset >= static_cast<int64_t>(table_.size())) {
        return -1;
      }
      return table_[offset];
    }
    const auto it = sparse_.find(value);
    return it == sparse_.end() ? -1 : it->second;
  }

 private:
  std::vector<int32_t> values_;
  // value - values_.front() -> number (or -1), when the values lie close
  // together; otherwise the map.
  std::vector<int32_t> table_;
  absl::flat_hash_map<int32_t, int32_t> sparse_;
};

class ProgramOperands {
 public:
  // The program is read during construction only.
  explicit ProgramOperands(const std::vector<InstructionProto>& program);
  // The same, handing each instruction to `also` right after its operands
  // are read, for callers that take more from the instructions in the same
  // walk.
  ProgramOperands(
      const std::vector<InstructionProto>& program,
      absl::FunctionRef<void(int32_t, const InstructionProto&)> also);

  int32_t size() const { return static_cast<int32_t>(layout_.size()); }
  // The operands of one role of instruction `index`, in the visitors'
  // order, repeats included.
  absl::Span<const int32_t> Of(OperandRole role, int32_t index) const {
    const int32_t* first = values_.data() + begin_[index];
    const Layout& layout = layout_[index];
    return absl::MakeConstSpan(first + (role == 0 ? 0 : layout.end[role - 1]),
                               first + layout.end[role]);
  }
  bool Has(OperandRole role, int32_t index, int32_t value) const;
  // Every operand has a number, 0 .. operand_count() - 1; those of one
  // role of one instruction are consecutive, starting at OperandIndex.
  int32_t operand_count() const { return begin_.back(); }
  int32_t OperandIndex(OperandRole role, int32_t index) const {
    return begin_[index] + (role == 0 ? 0 : layout_[index].end[role - 1]);
  }
  // Calls visit(role, value) for every operand of instruction `index`,
  // role by role.
  template <typename Visit>
  void ForEach(int32_t index, Visit visit) const {
    const int32_t* values = values_.data() + begin_[index];
    const Layout& layout = layout_[index];
    int32_t k = 0;
    for (int role = 0; role < kOperandRoles; ++role) {
      for (; k < layout.end[role]; ++k) {
        visit(static_cast<OperandRole>(role), values[k]);
      }
    }
  }
  // The distinct operands of the role.
  const OperandValueIndex& Distinct(OperandRole role) const {
    return distinct_[role];
  }
  // The instruction carries a predicate: its writes may not happen.
  bool predicated(int32_t index) const { return layout_[index].predicated; }

 private:
  // Instruction i's operands are values_[begin_[i] ..), role by role, role
  // r ending at offset end[r].
  struct Layout {
    std::array<uint8_t, kOperandRoles> end;
    bool predicated;
  };
  std::vector<int32_t> begin_;
  std::vector<Layout> layout_;
  std::vector<int32_t> values_;
  std::array<OperandValueIndex, kOperandRoles> distinct_;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_PROGRAM_OPERANDS_H_
