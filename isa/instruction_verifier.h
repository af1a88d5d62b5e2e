#ifndef KORVEX_ISA_INSTRUCTION_VERIFIER_H_
#define KORVEX_ISA_INSTRUCTION_VERIFIER_H_

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_format.h"

namespace korvex::isa {

// Checks an instruction against the chip's instruction format before it is
// encoded: required fields present, registers, addresses and counts inside
// their ranges and encoded widths, and field combinations the hardware
// supports. Nearly every failure is INTERNAL "Compiler internal error.",
// with "; "-separated annotations naming the failing part (innermost
// first), e.g. "Compiler internal error.; for loop index 2; for read".
// The failure also carries the check that did not hold (FailedVerifierCheck).
class InstructionVerifier {
 public:
  explicit InstructionVerifier(const ChipConfig& chip);
  explicit InstructionVerifier(std::shared_ptr<const InstructionFormat> format);

  absl::Status Verify(const InstructionProto& instruction) const;

  // A framed program: at least two instructions, the first a load-program
  // and the last an execute.
  absl::Status VerifyProgramFraming(
      absl::Span<const InstructionProto> program) const;

  const InstructionFormat& format() const { return *format_; }

 private:
  std::shared_ptr<const InstructionFormat> format_;
};

// The check a verifier failure names ("loop.step() <= max", or a field and
// its value past its width), or an empty string.
std::string FailedVerifierCheck(const absl::Status& status);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_VERIFIER_H_
