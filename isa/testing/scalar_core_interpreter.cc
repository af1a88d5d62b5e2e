/*
 * Executes scalar-core programs on register, predicate and memory arrays, so tests can observe
 * what a program computes. Run follows the program counter and handles predicates, jumps, loops
 * and halts itself; it hands scalar bundles to ExecuteBundle, which gets slot results from
 * EvaluateAlu and EvaluateEup and applies register and memory writes together at the end. Problems
 * come back as a status, to which Run adds the instruction index. Run resets only the executed
 * count, so registers, memory and descriptor words carry over from one run to the next.
 */
#include "isa/testing/scalar_core_interpreter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "absl/base/casts.h"
#include "absl/strings/str_cat.h"

namespace korvex::isa::testing {
namespace {

// Float inputs with a zero exponent field (zeros and subnormals) count as
// a zero of their sign.
float FloatInput(uint32_t bits) {
  // 0x80000001, a negative subnormal, becomes 0x80000000, which is -0.0.
  if ((bits & 0x7F800000u) == 0) bits &= 0x80000000u;
  return absl::bit_cast<float>(bits);
}

// NaN gives 0 and values out of range saturate. Ties go to the even neighbour: 2.5 has floor 2,
// which is even, so it stays 2; 3.5 goes to 4; -2.5 has floor -3, which is odd, so it becomes -2.
uint32_t FloatToInt(float value) {
  if (std::isnan(value)) return 0;
  // Round to nearest, ties to even, without relying on the rounding mode.
  double rounded = std::floor(static_cast<double>(value));
  const double fraction = static_cast<double>(value) - rounded;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) {
    rounded += 1.0;
  }
  // The limits are tested before the cast because converting an out-of-range double to int32_t is
  // undefined.
  if (rounded >= 2147483647.0) return 0x7FFFFFFFu;
  if (rounded <= -2147483648.0) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(rounded));
}

// The same conversion rounding toward zero.
uint32_t FloatToIntTowardZero(float value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(static_cast<double>(value));
  if (truncated >= 2147483647.0) return 0x7FFFFFFFu;
  if (truncated <= -2147483648.0) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(truncated));
}

uint32_t Flag(bool value) { return value ? 1u : 0u; }

}  // namespace

ScalarCoreInterpreter::ScalarCoreInterpreter(int32_t scalar_registers,
                                             int32_t predicate_registers,
                                             int32_t memory_words)
    : scalars_(scalar_registers, 0),
      predicates_(predicate_registers, false),
      memory_(memory_words, 0) {}

// Computes one result from raw 32-bit operands, which each case reads as unsigned, signed (sx, sy)
// or flushed float (fx, fy). Integer addition and subtraction use the unsigned form so that they
// wrap: 0xFFFFFFFF + 1 is 0. An opcode without a case leaves the result unwritten.
absl::Status ScalarCoreInterpreter::EvaluateAlu(int32_t opcode, uint32_t x,
                                                uint32_t y, uint32_t* result) {
  const int32_t sx = static_cast<int32_t>(x);
  const int32_t sy = static_cast<int32_t>(y);
  const float fx = FloatInput(x);
  const float fy = FloatInput(y);
  switch (opcode) {
    case ALU_ADD:
      *result = x + y;
      return absl::OkStatus();
    case ALU_SUBTRACT:
      *result = x - y;
      return absl::OkStatus();
    case ALU_AND:
      *result = x & y;
      return absl::OkStatus();
    case ALU_OR:
      *result = x | y;
      return absl::OkStatus();
    case ALU_XOR:
      *result = x ^ y;
      return absl::OkStatus();
    // C++ leaves shifts of a 32-bit value by 32 or more undefined, so they are given the value 0
    // here. The whole of y counts, so a shift by -1 is a shift by 0xFFFFFFFF and also gives 0.
    case ALU_SHIFT_LEFT:
      *result = y > 31 ? 0 : x << y;
      return absl::OkStatus();
    case ALU_SHIFT_RIGHT_LOGICAL:
      *result = y > 31 ? 0 : x >> y;
      return absl::OkStatus();
    // Clamping to 31 leaves only copies of the sign bit: -8 shifted by 40 gives -1, and 8 gives 0.
    case ALU_SHIFT_RIGHT_ARITHMETIC:
      *result = static_cast<uint32_t>(sx >> (y > 31 ? 31 : y));
      return absl::OkStatus();
    case ALU_EQUAL:
      *result = Flag(x == y);
      return absl::OkStatus();
    case ALU_NOT_EQUAL:
      *result = Flag(x != y);
      return absl::OkStatus();
    case ALU_GREATER:
      *result = Flag(sx > sy);
      return absl::OkStatus();
    case ALU_LESS:
      *result = Flag(sx < sy);
      return absl::OkStatus();
    case ALU_GREATER_EQUAL:
      *result = Flag(sx >= sy);
      return absl::OkStatus();
    case ALU_LESS_EQUAL:
      *result = Flag(sx <= sy);
      return absl::OkStatus();
    case ALU_MOVE:
      *result = y;
      return absl::OkStatus();
    case ALU_INT_TO_FLOAT:
      *result = absl::bit_cast<uint32_t>(static_cast<float>(sy));
      return absl::OkStatus();
    case ALU_FLOAT_TO_INT:
      *result = FloatToInt(fy);
      return absl::OkStatus();
    // Only inputs are flushed by FloatInput; the result's bits are stored as computed.
    case ALU_FLOAT_ADD:
      *result = absl::bit_cast<uint32_t>(fx + fy);
      return absl::OkStatus();
    case ALU_FLOAT_SUBTRACT:
      *result = absl::bit_cast<uint32_t>(fx - fy);
      return absl::OkStatus();
    case ALU_FLOAT_MULTIPLY:
      *result = absl::bit_cast<uint32_t>(fx * fy);
      return absl::OkStatus();
    // A comparison with NaN is false, so max and min both return y when either input is NaN:
    // max(NaN, 1) is 1 but max(1, NaN) is NaN. For zeros of opposite sign, max returns y and min
    // returns x.
    case ALU_FLOAT_MAX:
      *result = absl::bit_cast<uint32_t>(fx > fy ? fx : fy);
      return absl::OkStatus();
    case ALU_FLOAT_MIN:
      *result = absl::bit_cast<uint32_t>(fx <= fy ? fx : fy);
      return absl::OkStatus();
    // After flushing, a subnormal equals zero of either sign. With a NaN input only the not-equal
    // comparison holds.
    case ALU_FLOAT_EQUAL:
      *result = Flag(fx == fy);
      return absl::OkStatus();
    case ALU_FLOAT_NOT_EQUAL:
      *result = Flag(fx != fy);
      return absl::OkStatus();
    case ALU_FLOAT_GREATER:
      *result = Flag(fx > fy);
      return absl::OkStatus();
    case ALU_FLOAT_LESS:
      *result = Flag(fx < fy);
      return absl::OkStatus();
    case ALU_FLOAT_GREATER_EQUAL:
      *result = Flag(fx >= fy);
      return absl::OkStatus();
    case ALU_FLOAT_LESS_EQUAL:
      *result = Flag(fx <= fy);
      return absl::OkStatus();
    // Unlike the signed conversion, 0xFFFFFFFF becomes 4294967296.0 here instead of -1.0.
    case ALU_UINT_TO_FLOAT:
      *result = absl::bit_cast<uint32_t>(static_cast<float>(y));
      return absl::OkStatus();
    case ALU_UNSIGNED_GREATER:
      *result = Flag(x > y);
      return absl::OkStatus();
    case ALU_UNSIGNED_LESS:
      *result = Flag(x < y);
      return absl::OkStatus();
    case ALU_UNSIGNED_GREATER_EQUAL:
      *result = Flag(x >= y);
      return absl::OkStatus();
    case ALU_UNSIGNED_LESS_EQUAL:
      *result = Flag(x <= y);
      return absl::OkStatus();
    // Only the low halves count, sign-extended before the multiply: 0xFFFF times 2 gives -2, while
    // the unsigned form below gives 131070.
    case ALU_MULTIPLY_16_SIGNED:
      *result = static_cast<uint32_t>(int32_t{static_cast<int16_t>(x)} *
                                      int32_t{static_cast<int16_t>(y)});
      return absl::OkStatus();
    case ALU_MULTIPLY_16_UNSIGNED:
      *result = (x & 0xFFFFu) * (y & 0xFFFFu);
      return absl::OkStatus();
    default:
      return absl::UnimplementedError(
          absl::StrCat("ALU opcode ", opcode, " is not modelled"));
  }
}

absl::Status ScalarCoreInterpreter::EvaluateEup(int32_t opcode, uint32_t x,
                                                ReciprocalRounding rounding,
                                                uint32_t* result) {
  const float fx = FloatInput(x);
  switch (opcode) {
    case EUP_RECIPROCAL: {
      // The quotient is nearest-rounded under the default rounding mode. For x = 3 it is
      // 0x3EAAAAAB, slightly above one third.
      uint32_t bits = absl::bit_cast<uint32_t>(1.0f / fx);
      // The product of two 24-bit significands fits in a double, so the fma below finds the sign
      // of nearest * x - 1 without error. Infinity and zero are left out because stepping their
      // bits down would give a finite number or wrap around.
      const float nearest = absl::bit_cast<float>(bits);
      // Rounded up in magnitude when nearest * x exceeds 1 exactly.
      const bool rounded_up =
          std::isfinite(nearest) && nearest != 0.0f &&
          std::fma(static_cast<double>(std::fabs(nearest)),
                   static_cast<double>(std::fabs(fx)), -1.0) > 0;
      // The sign is a separate bit, so subtracting one moves either sign one float toward zero;
      // for x = 3 the result becomes 0x3EAAAAAA.
      if (rounding == ReciprocalRounding::kTowardZero && rounded_up) bits -= 1;
      *result = bits;
      return absl::OkStatus();
    }
    case EUP_POWER_OF_TWO:
      *result = absl::bit_cast<uint32_t>(std::exp2(fx));
      return absl::OkStatus();
    default:
      return absl::UnimplementedError(
          absl::StrCat("EUP opcode ", opcode, " is not modelled"));
  }
}

absl::Status ScalarCoreInterpreter::CheckScalar(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(scalars_.size())) {
    return absl::OutOfRangeError(
        absl::StrCat("scalar register ", index, " does not exist"));
  }
  return absl::OkStatus();
}

absl::Status ScalarCoreInterpreter::CheckPredicate(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(predicates_.size())) {
    return absl::OutOfRangeError(
        absl::StrCat("predicate register ", index, " does not exist"));
  }
  return absl::OkStatus();
}

// The 64-bit parameter holds any unsigned 32-bit address, so a base of 0x80000000 is rejected as
// too large rather than turning negative.
absl::Status ScalarCoreInterpreter::CheckWord(int64_t word) const {
  if (word < 0 || word >= static_cast<int64_t>(memory_.size())) {
    return absl::OutOfRangeError(
        absl::StrCat("scalar memory word ", word, " does not exist"));
  }
  return absl::OkStatus();
}

// On failure the value stays unwritten, so callers that pass an uninitialised variable must return
// at once.
absl::Status ScalarCoreInterpreter::ReadScalar(int32_t index,
                                               uint32_t* value) const {
  if (absl::Status status = CheckScalar(index); !status.ok()) return status;
  *value = scalars_[index];
  return absl::OkStatus();
}

// Returns from the innermost function, so inside the register_address lambda it leaves only the
// lambda; calls to that lambda therefore need the macro as well.
#define KORVEX_INTERPRETER_RETURN_IF_ERROR(expr) \
  do {                                           \
    absl::Status status_ = (expr);               \
    if (!status_.ok()) return status_;           \
  } while (false)

// Every slot reads its operands before any slot writes; the writes then
// land in the order load, store, ALU, EUP.
absl::Status ScalarCoreInterpreter::ExecuteBundle(
    const ScalarBundleProto& bundle) {
  // A register write held back until all slots have read. The flag selects the predicate file over
  // the scalar file, and the index is checked before the write is queued.
  struct Write {
    bool predicate = false;
    int32_t index = 0;
    uint32_t value = 0;
  };
  std::vector<Write> writes;
  std::vector<std::pair<int64_t, uint32_t>> memory_writes;

  // A register address with its post-increment.
  auto register_address = [&](const ScalarMemoryAddressProto& address,
                              bool increments, int64_t* word) -> absl::Status {
    uint32_t base;
    KORVEX_INTERPRETER_RETURN_IF_ERROR(
        ReadScalar(address.base_register(), &base));
    *word = base;
    // The access uses the old base: with base 10 and increment 4, word 10 is accessed and the
    // register becomes 14. The increment wraps as unsigned arithmetic.
    if (increments) {
      writes.push_back(
          {false, address.base_register(),
           base + static_cast<uint32_t>(address.post_increment())});
    }
    return absl::OkStatus();
  };

  if (bundle.has_load() && bundle.load().opcode() != LOAD_NONE) {
    const LoadSlotProto& load = bundle.load();
    int64_t word = 0;
    switch (load.opcode()) {
      case LOAD_ABSOLUTE:
        word = load.absolute_address();
        break;
      case LOAD_INDIRECT:
      case LOAD_POST_INCREMENT:
        KORVEX_INTERPRETER_RETURN_IF_ERROR(register_address(
            load.address(), load.opcode() == LOAD_POST_INCREMENT, &word));
        break;
      default:
        return absl::UnimplementedError("load opcode is not modelled");
    }
    KORVEX_INTERPRETER_RETURN_IF_ERROR(CheckWord(word));
    KORVEX_INTERPRETER_RETURN_IF_ERROR(
        CheckScalar(load.destination_register()));
    // Memory is read now, so a store to the same word in this bundle is not seen. Queued after the
    // post-increment, the loaded value wins if both name the same register.
    writes.push_back({false, load.destination_register(), memory_[word]});
  }

  if (bundle.has_store() && bundle.store().opcode() != STORE_NONE) {
    const StoreSlotProto& store = bundle.store();
    uint32_t value = 0;
    // An issue has no source operand, so its register field is not checked.
    if (store.opcode() != ISSUE_DESCRIPTOR) {
      KORVEX_INTERPRETER_RETURN_IF_ERROR(
          ReadScalar(store.source_register(), &value));
    }
    int64_t word = 0;
    switch (store.opcode()) {
      case STORE_ABSOLUTE:
        word = store.absolute_address();
        KORVEX_INTERPRETER_RETURN_IF_ERROR(CheckWord(word));
        memory_writes.push_back({word, value});
        break;
      case STORE_INDIRECT:
      case STORE_POST_INCREMENT:
        KORVEX_INTERPRETER_RETURN_IF_ERROR(register_address(
            store.address(), store.opcode() == STORE_POST_INCREMENT, &word));
        KORVEX_INTERPRETER_RETURN_IF_ERROR(CheckWord(word));
        memory_writes.push_back({word, value});
        break;
      // Streamed words, descriptor words and issues take effect here instead of being queued, so
      // they remain even if a later slot returns an error.
      case STORE_STREAM_WORD:
        streamed_words_.push_back(value);
        break;
      case STORE_DESCRIPTOR_WORD:
        if (store.absolute_address() >= 4) {
          return absl::OutOfRangeError("descriptor word above 3");
        }
        descriptor_words_[store.absolute_address()] = value;
        break;
      case ISSUE_DESCRIPTOR:
        // Takes the current four words without clearing them, so a later issue reuses any word not
        // stored again.
        issued_descriptors_.push_back(
            {descriptor_words_[0], descriptor_words_[1], descriptor_words_[2],
             descriptor_words_[3]});
        break;
      default:
        return absl::UnimplementedError("store opcode is not modelled");
    }
  }

  if (bundle.has_alu() && bundle.alu().opcode() != ALU_NONE) {
    const AluSlotProto& alu = bundle.alu();
    const int32_t opcode = alu.opcode();
    // These opcodes use only y, so the x field may hold anything.
    const bool single = opcode == ALU_MOVE || opcode == ALU_INT_TO_FLOAT ||
                        opcode == ALU_FLOAT_TO_INT ||
                        opcode == ALU_UINT_TO_FLOAT;
    uint32_t x = 0;
    uint32_t y = 0;
    if (!single) {
      KORVEX_INTERPRETER_RETURN_IF_ERROR(ReadScalar(alu.x_register(), &x));
    }
    if (alu.y_is_immediate()) {
      y = static_cast<uint32_t>(alu.y_immediate());
    } else {
      KORVEX_INTERPRETER_RETURN_IF_ERROR(ReadScalar(alu.y_register(), &y));
    }
    uint32_t result = 0;
    KORVEX_INTERPRETER_RETURN_IF_ERROR(EvaluateAlu(opcode, x, y, &result));
    // EvaluateAlu knows only nearest rounding, so its result is replaced in the other mode: 2.7
    // gives 2 instead of 3.
    if (opcode == ALU_FLOAT_TO_INT &&
        conversion_rounding_ == ConversionRounding::kTowardZero) {
      result = FloatToIntTowardZero(FloatInput(y));
    }
    // Comparisons write a predicate register, so the destination is checked against that file. The
    // ranges rely on the opcode numbering: a new comparison outside them would write a scalar
    // register, and any other opcode numbered inside them would write a predicate.
    const bool comparison =
        (opcode >= ALU_EQUAL && opcode <= ALU_LESS_EQUAL) ||
        (opcode >= ALU_FLOAT_EQUAL && opcode <= ALU_FLOAT_LESS_EQUAL) ||
        (opcode >= ALU_UNSIGNED_GREATER && opcode <= ALU_UNSIGNED_LESS_EQUAL);
    if (comparison) {
      KORVEX_INTERPRETER_RETURN_IF_ERROR(CheckPredicate(alu.destination()));
    } else {
      KORVEX_INTERPRETER_RETURN_IF_ERROR(CheckScalar(alu.destination()));
    }
    writes.push_back({comparison, alu.destination(), result});
  }

  if (bundle.has_eup() && bundle.eup().opcode() != EUP_NONE) {
    const EupSlotProto& eup = bundle.eup();
    uint32_t x;
    KORVEX_INTERPRETER_RETURN_IF_ERROR(ReadScalar(eup.source_register(), &x));
    uint32_t result = 0;
    KORVEX_INTERPRETER_RETURN_IF_ERROR(
        EvaluateEup(eup.opcode(), x, reciprocal_rounding_, &result));
    KORVEX_INTERPRETER_RETURN_IF_ERROR(CheckScalar(eup.destination_register()));
    writes.push_back({false, eup.destination_register(), result});
  }

  // Nothing from here on can fail, so an error in any slot leaves registers, predicates and memory
  // as they were. Queue order settles conflicts: if the ALU and the EUP write the same register,
  // the EUP value stays.
  for (const auto& [word, value] : memory_writes) memory_[word] = value;
  for (const Write& write : writes) {
    if (write.predicate) {
      predicates_[write.index] = write.value != 0;
    } else {
      scalars_[write.index] = write.value;
    }
  }
  return absl::OkStatus();
}

// Ends with OK at an acting halt or when the program counter leaves the program at either end.
absl::Status ScalarCoreInterpreter::Run(
    const std::vector<InstructionProto>& program, int64_t max_steps) {
  // An active loop with inclusive body bounds; a loop at 4 with body length 3 has first 5 and last
  // 7. The remaining count includes the pass in progress, and the innermost loop is at the back.
  struct OpenLoop {
    int64_t first = 0;
    int64_t last = 0;
    int64_t remaining = 0;
  };
  std::vector<OpenLoop> loops;
  executed_ = 0;
  const int64_t size = static_cast<int64_t>(program.size());
  int64_t pc = 0;
  while (pc >= 0 && pc < size) {
    // Instructions skipped by their predicate count too. Exactly max_steps are allowed; the next
    // one fails before it has any effect.
    if (++executed_ > max_steps) {
      return absl::DeadlineExceededError(
          absl::StrCat("more than ", max_steps, " instructions executed"));
    }
    const InstructionProto& instruction = program[pc];
    auto fail = [&](const absl::Status& status) {
      return absl::Status(status.code(), absl::StrCat("instruction ", pc, ": ",
                                                      status.message()));
    };
    bool acts = true;
    if (instruction.has_predicate()) {
      const PredicateProto& predicate = instruction.predicate();
      if (absl::Status status = CheckPredicate(predicate.register_());
          !status.ok()) {
        return fail(status);
      }
      // With polarity false the instruction acts when the register is clear. A skipped one still
      // reaches the loop accounting below, and a skipped loop instruction opens no loop, so its
      // body is passed through once.
      acts = predicates_[predicate.register_()] == predicate.polarity();
    }
    int64_t next = pc + 1;
    if (acts) {
      switch (instruction.kind_case()) {
        case InstructionProto::kScalarBundle:
          if (absl::Status status = ExecuteBundle(instruction.scalar_bundle());
              !status.ok()) {
            return fail(status);
          }
          break;
        case InstructionProto::kJump: {
          const JumpProto& jump = instruction.jump();
          if (jump.mode() != JUMP_MODE_0) {
            return fail(absl::UnimplementedError("jump mode 1"));
          }
          bool taken = true;
          if (jump.has_condition()) {
            const int32_t reg = jump.condition().register_();
            if (absl::Status status = CheckPredicate(reg); !status.ok()) {
              return fail(status);
            }
            taken = predicates_[reg] == jump.condition().polarity();
          }
          // Relative targets count from the jump itself: at 10, a target of -3 goes to 7.
          if (taken)
            next = jump.relative() ? pc + jump.target() : jump.target();
          break;
        }
        case InstructionProto::kLoop: {
          const LoopProto& loop = instruction.loop();
          if (loop.body_length() <= 0) {
            return fail(absl::InvalidArgumentError("empty loop body"));
          }
          // Running a loop instruction again restarts its loop.
          loops.erase(std::remove_if(loops.begin(), loops.end(),
                                     [&](const OpenLoop& open) {
                                       // The start of the body identifies the loop, so the old
                                       // entry is dropped wherever it sits in the stack.
                                       return open.first == pc + 1;
                                     }),
                      loops.end());
          if (loop.iterations() <= 0) {
            next = pc + 1 + loop.body_length();
          } else {
            loops.push_back(
                {pc + 1, pc + loop.body_length(), int64_t{loop.iterations()}});
          }
          break;
        }
        case InstructionProto::kHalt:
          return absl::OkStatus();
        case InstructionProto::KIND_NOT_SET:
          return fail(absl::InvalidArgumentError("instruction without kind"));
        default:
          break;  // not the scalar core's state
      }
    }
    // The last instruction of a body spends one iteration, even as a taken
    // jump; the body repeats while iterations remain, unless that jump
    // goes elsewhere. A loop that a jump leaves keeps its count, and
    // runs on when a jump comes back into its body.
    while (!loops.empty() && pc == loops.back().last) {
      // With 2 iterations and body 5 to 7, the first arrival at 7 leaves 1 and returns to 5; the
      // second leaves 0, closes the loop and goes on to 8.
      if (--loops.back().remaining > 0) {
        // A jump to the very next instruction looks the same as falling through, so the body
        // repeats in that case too.
        if (next == pc + 1) next = loops.back().first;
        break;
      }
      // Once the inner loop is closed, the enclosing one is tested in turn, since nested bodies
      // may end on the same instruction.
      loops.pop_back();
    }
    pc = next;
  }
  return absl::OkStatus();
}

}  // namespace korvex::isa::testing
