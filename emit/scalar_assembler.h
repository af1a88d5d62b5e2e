#ifndef KORVEX_EMIT_SCALAR_ASSEMBLER_H_
#define KORVEX_EMIT_SCALAR_ASSEMBLER_H_

// Short scalar-core programs written against register names. Names are
// bound to registers taken from the register allocator; reading a name
// nothing has written is refused; every operation appends exactly one
// instruction (with an empty name) to the program. On top: forward jumps
// to labels and counted loops with a named counter.
//
//   ScalarAssembler assembler(&emitter, &allocator, &program);
//   ScopedNamedRegister sum(assembler, "sum");
//   KORVEX_RETURN_IF_ERROR(assembler.MoveImmediate("sum", 0));

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "isa/instruction.pb.h"
#include "support/internal_errors.h"

namespace korvex::emit {

class ScalarAssembler {
 public:
  // All three are required (fatal when null) and must outlive the
  // assembler.
  ScalarAssembler(const InstructionEmitter* instruction_emitter,
                  RegisterAllocator* register_allocator,
                  std::vector<isa::InstructionProto>* instruction_list);
  ScalarAssembler(const ScalarAssembler&) = delete;
  ScalarAssembler& operator=(const ScalarAssembler&) = delete;
  // Closes the scope unless CheckNamedRegistersFreed already did.
  ~ScalarAssembler();

  // Closes the scope: open loops, or jumps still waiting for a label, are
  // fatal; a register taken from the allocator while the scope was open and
  // not returned is fatal; the names still bound are released.
  void CheckNamedRegistersFreed();

  // ---- Register names. Binding a name bound already, or no free
  // register, is fatal.
  void AllocateNamedRegister(const std::string& name);
  void AllocateNamedPredicate(const std::string& name);
  // Binds a scalar register the caller holds; the name counts as written.
  void BindRegister(const std::string& name, int32_t reg);
  // Removes a binding without returning the register.
  void Unbind(const std::string& name);
  void FreeNamedRegister(const std::string& name);
  void FreeNamedPredicate(const std::string& name);
  // The register of a name (scalar names first); unbound is fatal.
  int32_t Register(const std::string& name) const;
  bool Find(const std::string& name) const;
  // NOT_FOUND "Register named %s is not allocated."
  absl::Status CheckAllocated(const std::string& name) const;
  // CheckAllocated, then UNKNOWN "Register named %s has undefined value."
  absl::Status CheckDefined(const std::string& name) const;

  // ---- Single instructions.
  absl::Status MoveImmediate(const std::string& dest, int32_t value);
  absl::Status Move(const std::string& dest, const std::string& src);
  absl::Status IntToFloat(const std::string& dest, const std::string& src);
  absl::Status FloatToInt(const std::string& dest, const std::string& src);
  absl::Status Reciprocal(const std::string& dest, const std::string& src);
  // dest := scalar memory at the word `address` holds.
  absl::Status Load(const std::string& dest, const std::string& address);
  absl::Status Store(const std::string& address, const std::string& value);
  // A relative jump: offset k lands k instructions after the jump.
  absl::Status Jump(int32_t offset);
  // Taken when the predicate is set; INVALID_ARGUMENT "Register named %s is
  // not a predicate." for a scalar name.
  absl::Status JumpIf(const std::string& predicate, int32_t offset);

  absl::Status Add(const std::string& dest, const std::string& src1,
                   const std::string& src2);
  absl::Status Subtract(const std::string& dest, const std::string& src1,
                        const std::string& src2);
  absl::Status And(const std::string& dest, const std::string& src1,
                   const std::string& src2);
  absl::Status Or(const std::string& dest, const std::string& src1,
                  const std::string& src2);
  absl::Status ShiftLeft(const std::string& dest, const std::string& src1,
                         const std::string& src2);
  // Zero-filling.
  absl::Status ShiftRight(const std::string& dest, const std::string& src1,
                          const std::string& src2);
  absl::Status FloatMultiply(const std::string& dest, const std::string& src1,
                             const std::string& src2);
  // Comparisons write a predicate name.
  absl::Status Equal(const std::string& dest, const std::string& src1,
                     const std::string& src2);
  absl::Status NotEqual(const std::string& dest, const std::string& src1,
                        const std::string& src2);
  absl::Status LessThan(const std::string& dest, const std::string& src1,
                        const std::string& src2);
  absl::Status FloatEqual(const std::string& dest, const std::string& src1,
                          const std::string& src2);

  // Immediate forms; float immediates are the float's bit pattern.
  absl::Status AddImmediate(const std::string& dest, const std::string& src,
                            int32_t value);
  absl::Status SubtractImmediate(const std::string& dest,
                                 const std::string& src, int32_t value);
  absl::Status AndImmediate(const std::string& dest, const std::string& src,
                            int32_t value);
  absl::Status OrImmediate(const std::string& dest, const std::string& src,
                           int32_t value);
  absl::Status XorImmediate(const std::string& dest, const std::string& src,
                            int32_t value);
  absl::Status ShiftLeftImmediate(const std::string& dest,
                                  const std::string& src, int32_t value);
  absl::Status ShiftRightImmediate(const std::string& dest,
                                   const std::string& src, int32_t value);
  absl::Status EqualImmediate(const std::string& dest, const std::string& src,
                              int32_t value);
  absl::Status NotEqualImmediate(const std::string& dest,
                                 const std::string& src, int32_t value);
  // Signed.
  absl::Status GreaterThanImmediate(const std::string& dest,
                                    const std::string& src, int32_t value);
  absl::Status LessThanImmediate(const std::string& dest,
                                 const std::string& src, int32_t value);
  absl::Status FloatAddImmediate(const std::string& dest,
                                 const std::string& src, int32_t value);
  absl::Status FloatSubtractImmediate(const std::string& dest,
                                      const std::string& src, int32_t value);
  absl::Status FloatMultiplyImmediate(const std::string& dest,
                                      const std::string& src, int32_t value);
  absl::Status FloatMaxImmediate(const std::string& dest,
                                 const std::string& src, int32_t value);
  absl::Status FloatMinImmediate(const std::string& dest,
                                 const std::string& src, int32_t value);
  absl::Status FloatLessThanImmediate(const std::string& dest,
                                      const std::string& src, int32_t value);
  // Low 16 bits of both operands, unsigned.
  absl::Status MultiplyImmediate(const std::string& dest,
                                 const std::string& src, int32_t value);

  // Predicates the last instruction of the program: it acts when the
  // predicate holds `polarity`. An instruction with a predicate is fatal.
  void PredicateLastInstruction(const std::string& predicate, bool polarity);

  // ---- Labels: forward jumps only; each label is placed once.
  absl::Status JumpToLabel(const std::string& label);
  absl::Status JumpIfToLabel(const std::string& predicate,
                             const std::string& label);
  // The label stands before the next instruction appended.
  absl::Status PlaceLabel(const std::string& label);

  // ---- Counted loops: counter := start, the body, counter += step, and
  // back to the body while counter < end. A loop name is used once.
  absl::Status BeginLoop(const std::string& loop, const std::string& counter,
                         int32_t start, int32_t end, int32_t step);
  absl::Status EndLoop(const std::string& loop);

  void CheckScalarRegistersFreed();
  void CheckPredicateRegistersFreed();

  const std::vector<isa::InstructionProto>& instruction_list() const {
    return *instruction_list_;
  }
  RegisterAllocator& register_allocator() { return *register_allocator_; }

 private:
  struct LoopRecord {
    int32_t start = 0;
    int32_t end = 0;
    int32_t step = 0;
    int32_t body_start = 0;
    std::string counter;
  };
  // Fills a fresh instruction, appends it and records `dest` as written.
  template <typename Fill>
  absl::Status Emit(const std::string* dest, Fill fill);
  absl::Status AluRegister(int32_t opcode, const std::string& dest,
                           const std::string& src1, const std::string& src2);
  absl::Status AluImmediate(int32_t opcode, const std::string& dest,
                            const std::string& src, int32_t value);
  absl::Status OneSource(int32_t opcode, const std::string& dest,
                         const std::string& src);
  int32_t size() const {
    return static_cast<int32_t>(instruction_list_->size());
  }

  const InstructionEmitter* instruction_emitter_;
  RegisterAllocator* register_allocator_;
  std::vector<isa::InstructionProto>* instruction_list_;
  absl::flat_hash_map<std::string, int32_t> scalar_registers_;
  absl::flat_hash_map<std::string, int32_t> predicate_registers_;
  int32_t free_scalar_at_start_;
  int32_t free_predicate_at_start_;
  absl::flat_hash_map<std::string, std::string> defined_registers_;
  absl::flat_hash_map<std::string, LoopRecord> loop_info_map_;
  std::vector<std::string> loop_block_stack_;
  absl::flat_hash_map<std::string, int32_t> label_positions_;
  absl::flat_hash_map<std::string, std::vector<int32_t>> pending_jumps_;
  bool closed_ = false;
};

// A scalar name for the life of the object.
class ScopedNamedRegister {
 public:
  ScopedNamedRegister(ScalarAssembler& assembler, std::string name);
  ~ScopedNamedRegister();
  ScopedNamedRegister(const ScopedNamedRegister&) = delete;
  ScopedNamedRegister& operator=(const ScopedNamedRegister&) = delete;

 private:
  ScalarAssembler& assembler_;
  std::string name_;
};

// A predicate name for the life of the object.
class ScopedNamedPredicate {
 public:
  ScopedNamedPredicate(ScalarAssembler& assembler, std::string name);
  ~ScopedNamedPredicate();
  ScopedNamedPredicate(const ScopedNamedPredicate&) = delete;
  ScopedNamedPredicate& operator=(const ScopedNamedPredicate&) = delete;

 private:
  ScalarAssembler& assembler_;
  std::string name_;
};

// A name bound to a register the caller keeps; the binding ends with the
// object (fatal when the name is no longer bound then).
class ScopedRegisterBinding {
 public:
  ScopedRegisterBinding(ScalarAssembler& assembler, std::string name,
                        int32_t reg);
  ~ScopedRegisterBinding();
  ScopedRegisterBinding(const ScopedRegisterBinding&) = delete;
  ScopedRegisterBinding& operator=(const ScopedRegisterBinding&) = delete;

 private:
  ScalarAssembler& assembler_;
  std::string name_;
};

}  // namespace korvex::emit

// In the routines written with the assembler: a failing step ends the
// routine with INTERNAL "Compiler internal error.".
#define KORVEX_ASSEMBLER_STEP(expr)                             \
  do {                                                          \
    if (!(expr).ok()) return ::korvex::CompilerInternalError(); \
  } while (false)

#endif  // KORVEX_EMIT_SCALAR_ASSEMBLER_H_
