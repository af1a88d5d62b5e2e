#ifndef KORVEX_ISA_TESTING_SCALAR_CORE_INTERPRETER_H_
#define KORVEX_ISA_TESTING_SCALAR_CORE_INTERPRETER_H_

// Runs scalar-core programs in tests: scalar bundles (load, store, ALU and
// EUP slots), instruction predicates, relative jumps, hardware loops and
// halts, over a register file and a word-addressed scalar memory. Tile
// instructions, tokens, feeds and framing are skipped: they do not touch
// the scalar core's state. Anything the model cannot run (a virtual
// register, an address outside memory, an opcode it does not know) stops
// the run with an error status naming the instruction index.
//
// A hardware loop counts its iterations at the last instruction of its
// body, also when that instruction is a taken jump. A jump out of a body
// leaves the loop's count as it is: a jump back into the body resumes the
// loop, and running the loop instruction again restarts it.

#include <array>
#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "isa/instruction.pb.h"

namespace korvex::isa::testing {

// How the EUP reciprocal rounds: to nearest, or toward zero (one unit in
// the last place low wherever rounding to nearest goes up), the two ends of
// what the hardware may return.
enum class ReciprocalRounding { kCorrectlyRounded, kTowardZero };

// How the float-to-integer conversion rounds: to nearest with ties to
// even, or toward zero, for code that must hold under either.
enum class ConversionRounding { kNearestEven, kTowardZero };

class ScalarCoreInterpreter {
 public:
  // One DMA started by an issued descriptor: words 0-3 as they stood.
  struct IssuedDescriptor {
    uint32_t address_low = 0;
    uint32_t address_high = 0;
    uint32_t length = 0;
    uint32_t kind = 0;
  };

  ScalarCoreInterpreter(int32_t scalar_registers = 32,
                        int32_t predicate_registers = 8,
                        int32_t memory_words = 4096);

  void set_reciprocal_rounding(ReciprocalRounding rounding) {
    reciprocal_rounding_ = rounding;
  }
  void set_conversion_rounding(ConversionRounding rounding) {
    conversion_rounding_ = rounding;
  }

  uint32_t& scalar(int32_t index) { return scalars_.at(index); }
  bool predicate(int32_t index) const { return predicates_.at(index); }
  void set_predicate(int32_t index, bool value) {
    predicates_.at(index) = value;
  }
  uint32_t& memory(int32_t word) { return memory_.at(word); }

  // Words pushed by STORE_STREAM_WORD, in order.
  const std::vector<uint32_t>& streamed_words() const {
    return streamed_words_;
  }
  const std::vector<IssuedDescriptor>& issued_descriptors() const {
    return issued_descriptors_;
  }
  // Instructions executed by the last Run (skipped ones included).
  int64_t executed() const { return executed_; }

  // Runs from instruction 0 until the program ends or a halt; more than
  // `max_steps` executed instructions fail (a runaway loop).
  absl::Status Run(const std::vector<InstructionProto>& program,
                   int64_t max_steps = 10'000'000);

  // The ALU and EUP semantics on values, for tests of single operations.
  // Comparisons return 0 or 1.
  static absl::Status EvaluateAlu(int32_t opcode, uint32_t x, uint32_t y,
                                  uint32_t* result);
  static absl::Status EvaluateEup(int32_t opcode, uint32_t x,
                                  ReciprocalRounding rounding,
                                  uint32_t* result);

 private:
  absl::Status ExecuteBundle(const ScalarBundleProto& bundle);
  absl::Status ReadScalar(int32_t index, uint32_t* value) const;
  absl::Status CheckScalar(int32_t index) const;
  absl::Status CheckPredicate(int32_t index) const;
  absl::Status CheckWord(int64_t word) const;

  std::vector<uint32_t> scalars_;
  std::vector<bool> predicates_;
  std::vector<uint32_t> memory_;
  std::array<uint32_t, 4> descriptor_words_{};
  std::vector<uint32_t> streamed_words_;
  std::vector<IssuedDescriptor> issued_descriptors_;
  ReciprocalRounding reciprocal_rounding_ =
      ReciprocalRounding::kCorrectlyRounded;
  ConversionRounding conversion_rounding_ = ConversionRounding::kNearestEven;
  int64_t executed_ = 0;
};

}  // namespace korvex::isa::testing

#endif  // KORVEX_ISA_TESTING_SCALAR_CORE_INTERPRETER_H_
