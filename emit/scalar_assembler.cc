/*
 * Turns operations on named registers into instructions appended to a list the caller supplies.
 * Names map to register numbers from the allocator or from a binding, and a second table records
 * which names have been written, so reading an unwritten register yields an error status before
 * anything is emitted. Nearly every operation funnels through Emit, which appends one instruction
 * and marks its destination as defined. Labels resolve forward jumps by patching instructions
 * already in the list, while loops jump backward from a test at their end. Loops must be closed,
 * pending labels placed and bindings removed before the assembler is closed or destroyed.
 */
#include "emit/scalar_assembler.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

// ALU opcodes.
constexpr int32_t kAdd = 1;
constexpr int32_t kSubtract = 2;
constexpr int32_t kAnd = 3;
constexpr int32_t kOr = 4;
constexpr int32_t kXor = 5;
constexpr int32_t kShiftLeft = 6;
constexpr int32_t kShiftRight = 7;
constexpr int32_t kEqual = 9;
constexpr int32_t kNotEqual = 10;
constexpr int32_t kGreater = 11;
constexpr int32_t kLess = 12;
// This opcode and the next two take one source and go out through OneSource. The other ALU opcodes
// take two operands and go through AluRegister or AluImmediate.
constexpr int32_t kIntToFloat = 16;
constexpr int32_t kFloatToInt = 17;
constexpr int32_t kMove = 15;
constexpr int32_t kFloatAdd = 18;
constexpr int32_t kFloatSubtract = 19;
constexpr int32_t kFloatMultiply = 20;
constexpr int32_t kFloatMax = 21;
constexpr int32_t kFloatMin = 22;
constexpr int32_t kFloatEqual = 23;
constexpr int32_t kFloatLess = 26;
constexpr int32_t kMultiply16Unsigned = 37;
// Belongs to EupOperation, not to the ALU, so sharing the number 2 with kSubtract is no conflict.
constexpr int32_t kEupReciprocal = 2;

}  // namespace

// The free counts taken here are the baseline for the closing checks, so registers the caller
// already holds do not count against the assembler. All three pointers are kept and must outlive
// it.
ScalarAssembler::ScalarAssembler(
    const InstructionEmitter* instruction_emitter,
    RegisterAllocator* register_allocator,
    std::vector<InstructionProto>* instruction_list)
    : instruction_emitter_(
          CheckNotNull(instruction_emitter, "instruction_emitter")),
      register_allocator_(
          CheckNotNull(register_allocator, "register_allocator")),
      instruction_list_(CheckNotNull(instruction_list, "instruction_list")),
      free_scalar_at_start_(register_allocator->FreeScalarCount()),
      free_predicate_at_start_(register_allocator->FreePredicateCount()) {}

// Runs the closing checks unless the caller has already done so explicitly.
ScalarAssembler::~ScalarAssembler() {
  if (!closed_) CheckNamedRegistersFreed();
}

// May run only once per assembler. It sets closed_ before checking, then reports open loops first,
// unresolved jumps second and register imbalances last; each of these is fatal. Names still
// allocated at this point are not an error: they are freed here.
void ScalarAssembler::CheckNamedRegistersFreed() {
  KORVEX_CHECK(!closed_);
  closed_ = true;
  if (!loop_block_stack_.empty()) {
    Fatal(absl::StrCat("Scalar loop ", loop_block_stack_.back(), " left open"));
  }
  if (!pending_jumps_.empty()) {
    Fatal(absl::StrCat("Jumps to label ", pending_jumps_.begin()->first,
                       " never resolved"));
  }
  CheckScalarRegistersFreed();
  CheckPredicateRegistersFreed();
}

// The name becomes usable as a destination at once, but as a source only after some instruction
// has written it. Names are unique across scalars and predicates together, since both share
// defined_registers_.
void ScalarAssembler::AllocateNamedRegister(const std::string& name) {
  if (Find(name)) Fatal(absl::StrCat("Register name ", name, " bound twice"));
  scalar_registers_[name] = register_allocator_->AllocateScalar();
}

void ScalarAssembler::AllocateNamedPredicate(const std::string& name) {
  if (Find(name)) Fatal(absl::StrCat("Register name ", name, " bound twice"));
  predicate_registers_[name] = register_allocator_->AllocatePredicate();
}

// Gives a name to a register that did not come from this assembler's allocation. It counts as
// defined immediately, because the caller's value is taken to be in it already.
void ScalarAssembler::BindRegister(const std::string& name, int32_t reg) {
  if (Find(name)) Fatal(absl::StrCat("Register name ", name, " bound twice"));
  scalar_registers_[name] = reg;
  defined_registers_[name] = absl::StrCat(name, ".bind");
}

// Ends a binding without handing the register to the allocator. Use it only for names made by
// BindRegister; allocated names go through FreeNamedRegister.
void ScalarAssembler::Unbind(const std::string& name) {
  if (scalar_registers_.erase(name) == 0) {
    Fatal(absl::StrCat("Register name ", name, " is not bound"));
  }
  defined_registers_.erase(name);
}

// Forgets the name and returns the register to the allocator. The number is read from the iterator
// before the map entry is erased.
void ScalarAssembler::FreeNamedRegister(const std::string& name) {
  auto it = scalar_registers_.find(name);
  if (it == scalar_registers_.end()) {
    Fatal(absl::StrCat("Scalar register name ", name, " is not bound"));
  }
  defined_registers_.erase(name);
  register_allocator_->FreeScalar(it->second);
  scalar_registers_.erase(it);
}

void ScalarAssembler::FreeNamedPredicate(const std::string& name) {
  auto it = predicate_registers_.find(name);
  if (it == predicate_registers_.end()) {
    Fatal(absl::StrCat("Predicate name ", name, " is not bound"));
  }
  defined_registers_.erase(name);
  register_allocator_->FreePredicate(it->second);
  predicate_registers_.erase(it);
}

// Looks in both maps; the order does not matter because a name can be in only one of them. An
// unknown name is fatal, so emitters run CheckAllocated or CheckDefined first to return a status
// instead.
int32_t ScalarAssembler::Register(const std::string& name) const {
  if (auto it = scalar_registers_.find(name); it != scalar_registers_.end()) {
    return it->second;
  }
  if (auto it = predicate_registers_.find(name);
      it != predicate_registers_.end()) {
    return it->second;
  }
  Fatal(absl::StrCat("Register name ", name, " is not bound"));
}

bool ScalarAssembler::Find(const std::string& name) const {
  return scalar_registers_.contains(name) ||
         predicate_registers_.contains(name);
}

absl::Status ScalarAssembler::CheckAllocated(const std::string& name) const {
  if (Find(name)) return absl::OkStatus();
  return absl::NotFoundError(
      absl::StrFormat("Register named %s is not allocated.", name));
}

// A name counts as defined once an instruction writing it has been emitted, in list order; jumps
// around that instruction are not considered. An unbound name gives NotFound, a bound but
// unwritten one gives Unknown.
absl::Status ScalarAssembler::CheckDefined(const std::string& name) const {
  KORVEX_RETURN_IF_ERROR(CheckAllocated(name));
  if (defined_registers_.contains(name)) return absl::OkStatus();
  return absl::UnknownError(
      absl::StrFormat("Register named %s has undefined value.", name));
}

// Builds the instruction in a local and appends it only if `fill` succeeds, so a failure changes
// neither the list nor the defined names. `dest` is null for stores and jumps, which write no
// named register.
template <typename Fill>
absl::Status ScalarAssembler::Emit(const std::string* dest, Fill fill) {
  InstructionProto instruction;
  KORVEX_RETURN_IF_ERROR(fill(instruction));
  instruction_list_->push_back(std::move(instruction));
  if (dest != nullptr) {
    // The name is read from the list entry because the local has been moved from.
    defined_registers_[*dest] = instruction_list_->back().name();
  }
  return absl::OkStatus();
}

absl::Status ScalarAssembler::MoveImmediate(const std::string& dest,
                                            int32_t value) {
  KORVEX_RETURN_IF_ERROR(CheckAllocated(dest));
  return Emit(&dest, [&](InstructionProto& instruction) {
    return instruction_emitter_->AluImmediate15("", Register(dest), value,
                                                instruction);
  });
}

// Checks run before Emit marks the destination, so using one name as both dest and src works only
// if it was written earlier.
absl::Status ScalarAssembler::OneSource(int32_t opcode, const std::string& dest,
                                        const std::string& src) {
  KORVEX_RETURN_IF_ERROR(CheckAllocated(dest));
  KORVEX_RETURN_IF_ERROR(CheckDefined(src));
  return Emit(&dest, [&](InstructionProto& instruction) {
    return instruction_emitter_->AluOperationChecked(
        opcode, "", Register(dest), Register(src), instruction);
  });
}

absl::Status ScalarAssembler::Move(const std::string& dest,
                                   const std::string& src) {
  return OneSource(kMove, dest, src);
}

absl::Status ScalarAssembler::IntToFloat(const std::string& dest,
                                         const std::string& src) {
  return OneSource(kIntToFloat, dest, src);
}

absl::Status ScalarAssembler::FloatToInt(const std::string& dest,
                                         const std::string& src) {
  return OneSource(kFloatToInt, dest, src);
}

absl::Status ScalarAssembler::Reciprocal(const std::string& dest,
                                         const std::string& src) {
  KORVEX_RETURN_IF_ERROR(CheckAllocated(dest));
  KORVEX_RETURN_IF_ERROR(CheckDefined(src));
  return Emit(&dest, [&](InstructionProto& instruction) {
    return instruction_emitter_->EupOperation(
        kEupReciprocal, "", Register(dest), Register(src), instruction);
  });
}

absl::Status ScalarAssembler::Load(const std::string& dest,
                                   const std::string& address) {
  KORVEX_RETURN_IF_ERROR(CheckAllocated(dest));
  KORVEX_RETURN_IF_ERROR(CheckDefined(address));
  return Emit(&dest, [&](InstructionProto& instruction) {
    return instruction_emitter_->LoadScalar("", Register(dest),
                                            Register(address), instruction);
  });
}

// Both operands are sources here: the address register is read, not written, so it must be defined
// too.
absl::Status ScalarAssembler::Store(const std::string& address,
                                    const std::string& value) {
  KORVEX_RETURN_IF_ERROR(CheckDefined(address));
  KORVEX_RETURN_IF_ERROR(CheckDefined(value));
  return Emit(nullptr, [&](InstructionProto& instruction) {
    return instruction_emitter_->StoreScalar("", Register(address),
                                             Register(value), instruction);
  });
}

// The offset counts instructions from the jump itself, as PlaceLabel and EndLoop compute it.
absl::Status ScalarAssembler::Jump(int32_t offset) {
  return Emit(nullptr, [&](InstructionProto& instruction) {
    return instruction_emitter_->JumpTo("", offset, instruction);
  });
}

absl::Status ScalarAssembler::JumpIf(const std::string& predicate,
                                     int32_t offset) {
  KORVEX_RETURN_IF_ERROR(CheckDefined(predicate));
  // CheckDefined accepts scalars as well, and Register would return a scalar's number without
  // complaint, so the kind of register is checked separately.
  if (!predicate_registers_.contains(predicate)) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Register named %s is not a predicate.", predicate));
  }
  return Emit(nullptr, [&](InstructionProto& instruction) {
    return instruction_emitter_->JumpInstruction("", Register(predicate),
                                                 offset, false, instruction);
  });
}

absl::Status ScalarAssembler::AluRegister(int32_t opcode,
                                          const std::string& dest,
                                          const std::string& src1,
                                          const std::string& src2) {
  KORVEX_RETURN_IF_ERROR(CheckAllocated(dest));
  KORVEX_RETURN_IF_ERROR(CheckDefined(src1));
  KORVEX_RETURN_IF_ERROR(CheckDefined(src2));
  return Emit(&dest, [&](InstructionProto& instruction) {
    return instruction_emitter_->AluRegisterOperation(
        opcode, "", Register(dest), Register(src1), Register(src2),
        instruction);
  });
}

absl::Status ScalarAssembler::AluImmediate(int32_t opcode,
                                           const std::string& dest,
                                           const std::string& src,
                                           int32_t value) {
  KORVEX_RETURN_IF_ERROR(CheckAllocated(dest));
  KORVEX_RETURN_IF_ERROR(CheckDefined(src));
  return Emit(&dest, [&](InstructionProto& instruction) {
    return instruction_emitter_->AluOperation(
        opcode, "", Register(dest), Register(src), value, instruction);
  });
}

// Each use defines one public method that forwards to AluRegister with a fixed opcode; the second
// macro does the same for AluImmediate. Some operations, such as Add and Equal, exist in both
// forms. To add one, declare it in the class and add a line to the matching list.
#define KORVEX_REGISTER_FORM(Name, opcode)                      \
  absl::Status ScalarAssembler::Name(const std::string& dest,   \
                                     const std::string& src1,   \
                                     const std::string& src2) { \
    return AluRegister(opcode, dest, src1, src2);               \
  }
KORVEX_REGISTER_FORM(Add, kAdd)
KORVEX_REGISTER_FORM(Subtract, kSubtract)
KORVEX_REGISTER_FORM(And, kAnd)
KORVEX_REGISTER_FORM(Or, kOr)
KORVEX_REGISTER_FORM(ShiftLeft, kShiftLeft)
KORVEX_REGISTER_FORM(ShiftRight, kShiftRight)
KORVEX_REGISTER_FORM(FloatMultiply, kFloatMultiply)
KORVEX_REGISTER_FORM(Equal, kEqual)
KORVEX_REGISTER_FORM(NotEqual, kNotEqual)
KORVEX_REGISTER_FORM(LessThan, kLess)
KORVEX_REGISTER_FORM(FloatEqual, kFloatEqual)
#undef KORVEX_REGISTER_FORM

#define KORVEX_IMMEDIATE_FORM(Name, opcode)                                   \
  absl::Status ScalarAssembler::Name(const std::string& dest,                 \
                                     const std::string& src, int32_t value) { \
    return AluImmediate(opcode, dest, src, value);                            \
  }
KORVEX_IMMEDIATE_FORM(AddImmediate, kAdd)
KORVEX_IMMEDIATE_FORM(SubtractImmediate, kSubtract)
KORVEX_IMMEDIATE_FORM(AndImmediate, kAnd)
KORVEX_IMMEDIATE_FORM(OrImmediate, kOr)
KORVEX_IMMEDIATE_FORM(XorImmediate, kXor)
KORVEX_IMMEDIATE_FORM(ShiftLeftImmediate, kShiftLeft)
KORVEX_IMMEDIATE_FORM(ShiftRightImmediate, kShiftRight)
KORVEX_IMMEDIATE_FORM(EqualImmediate, kEqual)
KORVEX_IMMEDIATE_FORM(NotEqualImmediate, kNotEqual)
KORVEX_IMMEDIATE_FORM(GreaterThanImmediate, kGreater)
KORVEX_IMMEDIATE_FORM(LessThanImmediate, kLess)
KORVEX_IMMEDIATE_FORM(FloatAddImmediate, kFloatAdd)
KORVEX_IMMEDIATE_FORM(FloatSubtractImmediate, kFloatSubtract)
KORVEX_IMMEDIATE_FORM(FloatMultiplyImmediate, kFloatMultiply)
KORVEX_IMMEDIATE_FORM(FloatMaxImmediate, kFloatMax)
KORVEX_IMMEDIATE_FORM(FloatMinImmediate, kFloatMin)
KORVEX_IMMEDIATE_FORM(FloatLessThanImmediate, kFloatLess)
KORVEX_IMMEDIATE_FORM(MultiplyImmediate, kMultiply16Unsigned)
#undef KORVEX_IMMEDIATE_FORM

void ScalarAssembler::PredicateLastInstruction(const std::string& predicate,
                                               bool polarity) {
  // The predicate is attached to the instruction emitted last, so the call must directly follow
  // the one it is meant for.
  KORVEX_CHECK(!instruction_list_->empty());
  // SetPredicate cannot fail.
  (void)instruction_emitter_->SetPredicate(Register(predicate), polarity,
                                           instruction_list_->back());
}

// Emits a jump with offset 0 and notes its index for PlaceLabel to patch. Only forward jumps are
// possible: a label that has already been placed is an internal error.
absl::Status ScalarAssembler::JumpToLabel(const std::string& label) {
  if (label_positions_.contains(label)) return CompilerInternalError();
  const int32_t index = size();
  if (!Jump(0).ok()) return CompilerInternalError();
  pending_jumps_[label].push_back(index);
  return absl::OkStatus();
}

absl::Status ScalarAssembler::JumpIfToLabel(const std::string& predicate,
                                            const std::string& label) {
  if (label_positions_.contains(label)) return CompilerInternalError();
  // Taken before the jump is emitted, so it is the jump's own index. The jump is queued only if it
  // was really appended.
  const int32_t index = size();
  if (!JumpIf(predicate, 0).ok()) return CompilerInternalError();
  pending_jumps_[label].push_back(index);
  return absl::OkStatus();
}

// Marks the next instruction to be emitted as the label's target and patches the jumps waiting for
// it. With no jump waiting, the position is still recorded, which blocks later jumps to the label
// and a second placement.
absl::Status ScalarAssembler::PlaceLabel(const std::string& label) {
  if (label_positions_.contains(label)) return CompilerInternalError();
  const int32_t position = size();
  label_positions_[label] = position;
  auto pending = pending_jumps_.find(label);
  if (pending == pending_jumps_.end()) return absl::OkStatus();
  const std::vector<int32_t> jumps = std::move(pending->second);
  pending_jumps_.erase(pending);
  for (int32_t index : jumps) {
    InstructionProto& instruction = (*instruction_list_)[index];
    // A jump at index 5 to a label at position 9 gets offset 4. The checks below make sure the
    // entry is still the untouched placeholder, a relative jump with target 0, so a list reordered
    // in the meantime is likely to be caught.
    const int32_t offset = position - index;
    if (!instruction.has_jump() || !instruction.jump().relative() ||
        instruction.jump().mode() != 0 || instruction.jump().target() != 0 ||
        offset <= 0) {
      return CompilerInternalError();
    }
    instruction.mutable_jump()->set_target(offset);
  }
  return absl::OkStatus();
}

// Sets the counter to its start value; the counter must already be allocated. Since the test sits
// at the end of the loop, the body runs at least once, which is why start >= end is rejected here.
absl::Status ScalarAssembler::BeginLoop(const std::string& loop,
                                        const std::string& counter,
                                        int32_t start, int32_t end,
                                        int32_t step) {
  if (loop_info_map_.contains(loop)) {
    return absl::AlreadyExistsError(
        absl::StrFormat("Loop name %s already exsited, please rename.", loop));
  }
  if (start >= end) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "Loop startd %d must be smaller than end %d, loop name: %s", start, end,
        loop));
  }
  if (!MoveImmediate(counter, start).ok()) return CompilerInternalError();
  // size() is read after the counter move, so body_start is the first body instruction and the
  // move is not repeated. The entry stays in the map after EndLoop, so a loop name can be used
  // only once per assembler.
  loop_info_map_[loop] = LoopRecord{start, end, step, size(), counter};
  loop_block_stack_.push_back(loop);
  return absl::OkStatus();
}

// Closes the innermost loop only; naming an outer one returns NotFound. It appends three
// instructions: advance the counter, compare it with the end, and jump back while it is smaller.
// For start 0, end 4 and step 1 the body sees 0, 1, 2 and 3.
absl::Status ScalarAssembler::EndLoop(const std::string& loop) {
  if (loop_block_stack_.empty() || loop_block_stack_.back() != loop) {
    return absl::NotFoundError(
        absl::StrFormat("Loop name %s not on top of loop_block_stack_.", loop));
  }
  auto it = loop_info_map_.find(loop);
  if (it == loop_info_map_.end()) {
    return absl::NotFoundError(
        absl::StrFormat("Loop name %s not found in loop_info_map_.", loop));
  }
  const LoopRecord record = it->second;
  if (!AddImmediate(record.counter, record.counter, record.step).ok()) {
    return CompilerInternalError();
  }
  const std::string condition = absl::StrCat(loop, "_cond");
  // The predicate lives just for this call and returns to the allocator on every exit path. A
  // caller must not have a register called `<loop>_cond`, as a name bound twice is fatal.
  ScopedNamedPredicate scoped(*this, condition);
  // The compare is emitted before size() is read, so size() is the index of the jump itself. With
  // body_start 11 and the jump at index 16 the offset is -5.
  if (!LessThanImmediate(condition, record.counter, record.end).ok() ||
      !JumpIf(condition, record.body_start - size()).ok()) {
    return CompilerInternalError();
  }
  loop_block_stack_.pop_back();
  return absl::OkStatus();
}

// Compares the baseline with registers free now plus names still held. From 10 free at the start,
// two held names leave 8 + 2 = 10 and pass. A binding left in place took nothing from the
// allocator, so it gives 10 + 1 = 11 and is fatal.
void ScalarAssembler::CheckScalarRegistersFreed() {
  if (free_scalar_at_start_ !=
      register_allocator_->FreeScalarCount() +
          static_cast<int32_t>(scalar_registers_.size())) {
    Fatal("Scalar registers taken by the assembler were not returned");
  }
  // The names are copied first because FreeNamedRegister erases from the map this loop would
  // otherwise be walking.
  std::vector<std::string> names;
  for (const auto& [name, reg] : scalar_registers_) names.push_back(name);
  for (const std::string& name : names) FreeNamedRegister(name);
  KORVEX_CHECK(scalar_registers_.empty());
}

// Same balance check and clean-up as for scalars, with separate counts, so a surplus of one kind
// cannot hide a shortage of the other.
void ScalarAssembler::CheckPredicateRegistersFreed() {
  if (free_predicate_at_start_ !=
      register_allocator_->FreePredicateCount() +
          static_cast<int32_t>(predicate_registers_.size())) {
    Fatal("Predicate registers taken by the assembler were not returned");
  }
  std::vector<std::string> names;
  for (const auto& [name, reg] : predicate_registers_) names.push_back(name);
  for (const std::string& name : names) FreeNamedPredicate(name);
  KORVEX_CHECK(predicate_registers_.empty());
}

// Holds a named scalar for the length of a C++ scope. It must end before the assembler is closed:
// closing frees remaining names, and the destructor would then fail on a name no longer bound.
ScopedNamedRegister::ScopedNamedRegister(ScalarAssembler& assembler,
                                         std::string name)
    : assembler_(assembler), name_(std::move(name)) {
  assembler_.AllocateNamedRegister(name_);
}

ScopedNamedRegister::~ScopedNamedRegister() {
  assembler_.FreeNamedRegister(name_);
}

ScopedNamedPredicate::ScopedNamedPredicate(ScalarAssembler& assembler,
                                           std::string name)
    : assembler_(assembler), name_(std::move(name)) {
  assembler_.AllocateNamedPredicate(name_);
}

ScopedNamedPredicate::~ScopedNamedPredicate() {
  assembler_.FreeNamedPredicate(name_);
}

// Scope guard for a register owned elsewhere. It ends with Unbind, so the register stays with its
// owner. It too must end before closing, or the leftover binding upsets the scalar count.
ScopedRegisterBinding::ScopedRegisterBinding(ScalarAssembler& assembler,
                                             std::string name, int32_t reg)
    : assembler_(assembler), name_(std::move(name)) {
  assembler_.BindRegister(name_, reg);
}

ScopedRegisterBinding::~ScopedRegisterBinding() { assembler_.Unbind(name_); }

}  // namespace korvex::emit
