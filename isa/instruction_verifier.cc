/*
 * Checks instructions against the limits of a chip's instruction format and reports the outcome as
 * a status. InstructionVerifier holds the format by shared ownership and creates a short-lived
 * VerifierChecks for each Verify call, which tests the predicate, then the fields tile
 * instructions share, then the operands of the kind, and stops at the first failure. The text of a
 * failed check travels as a status payload under one key: VerifyFailure stores it, Annotate
 * carries it over and FailedVerifierCheck reads it back.
 */
#include "isa/instruction_verifier.h"

#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "isa/isa_config_from_chip.h"
#include "isa/log2_ceiling.h"
#include "isa/verifier_checks.h"
#include "support/internal_errors.h"

namespace korvex::isa {
namespace internal {

namespace {

constexpr char kCheckKey[] = "korvex.isa/verifier_check";

}  // namespace

absl::Status VerifyFailure() { return CompilerInternalError(); }

absl::Status VerifyFailure(absl::string_view check) {
  absl::Status status = CompilerInternalError();
  status.SetPayload(kCheckKey, absl::Cord(check));
  return status;
}

absl::Status Annotate(absl::Status status, absl::string_view text) {
  if (status.ok()) return status;
  // A message "a" with the text "b" gives "a; b"; an empty message takes the text alone, without a
  // separator.
  std::string message(status.message());
  if (message.empty()) {
    message = std::string(text);
  } else {
    absl::StrAppend(&message, "; ", text);
  }
  absl::Status annotated(status.code(), message);
  // The message of a status cannot be edited, so a new status is built, and without this copy it
  // would lose the text FailedVerifierCheck looks for.
  status.ForEachPayload(
      [&annotated](absl::string_view key, const absl::Cord& value) {
        annotated.SetPayload(key, value);
      });
  return annotated;
}

VerifierChecks::VerifierChecks(const InstructionFormat& format)
    : format_(format), c_(format.config()) {}

absl::Status VerifierChecks::PredicateRegister(int64_t value) const {
  KORVEX_VERIFY(value < c_.predicate_register_count);
  return absl::OkStatus();
}

absl::Status VerifierChecks::ScalarRegister(int64_t value) const {
  KORVEX_VERIFY(value < c_.scalar_register_count);
  return absl::OkStatus();
}

absl::Status VerifierChecks::TraceRegister(int64_t value) const {
  // Registers come in pairs: 8 pairs allow numbers up to 15. Doubling in 64 bits avoids overflow.
  KORVEX_VERIFY(value < 2 * int64_t{c_.trace_register_pairs});
  return absl::OkStatus();
}

absl::Status VerifierChecks::ScalarAddress(uint32_t value) const {
  const int shift =
      FieldWidth(c_.scalar_register_count) + c_.scalar_operand_high_bits;
  KORVEX_VERIFY(value < static_cast<uint32_t>(c_.scalar_memory_rows));
  // Besides the row limit, the address must fit in the bits counted by shift: a shift of 10 allows
  // up to 1023. Shifting a 32-bit value by 32 or more is undefined, hence the first test.
  KORVEX_VERIFY(shift >= 32 || (value >> shift) == 0);
  return absl::OkStatus();
}

absl::Status VerifierChecks::DieIndex(int64_t value) const {
  KORVEX_VERIFY(value < c_.threads_per_tile);
  return absl::OkStatus();
}

absl::Status VerifierChecks::ValidCount(int64_t value) const {
  KORVEX_VERIFY(value >= 1 && value <= c_.cells_per_tile);
  return absl::OkStatus();
}

absl::Status VerifierChecks::FeedLineCount(int64_t value) const {
  // A ring width of 1024 bits and rows of 32 bytes give 1024 / 32 / 8 = 4 lines. A row size of 0
  // would divide by zero; the limit becomes 0 instead, and no count passes.
  const int64_t limit =
      c_.narrow_memory_row_bytes > 0
          ? c_.ring_data_width_bits / c_.narrow_memory_row_bytes / 8
          : 0;
  KORVEX_VERIFY(value >= 1 && value <= limit);
  return absl::OkStatus();
}

absl::Status VerifierChecks::WideMemoryLoopId(int64_t value) const {
  KORVEX_VERIFY(value <= Loops(kTileDmaNarrowMemory));
  return absl::OkStatus();
}

absl::Status VerifierChecks::Predicate(const PredicateProto& predicate) const {
  // Both fields must be present, since a missing one would read as its default and look like a
  // deliberate choice.
  KORVEX_VERIFY(predicate.has_register_() && predicate.has_polarity());
  return PredicateRegister(predicate.register_());
}

absl::Status VerifierChecks::TileInstruction(
    const InstructionProto& instruction) const {
  const int kind = instruction.kind_case();
  KORVEX_VERIFY(instruction.tile_enables_size() == format_.tile_count());
  // Only these two kinds may lack tile control; the read of tile_control() further down then sees
  // the default instance.
  if (kind != InstructionProto::kSyncFlagOperation &&
      kind != InstructionProto::kTileRegisterAccess) {
    KORVEX_VERIFY(instruction.has_tile_control());
  }
  KORVEX_VERIFY(instruction.has_sequence_number());
  // With 8 tag bits the numbers 0 to 255 pass. At 31 bits or more the range is not tested.
  KORVEX_VERIFY(c_.op_sequence_tag_bits >= 31 ||
                (instruction.sequence_number() >= 0 &&
                 instruction.sequence_number() <
                     (int64_t{1} << c_.op_sequence_tag_bits)));
  if (instruction.tile_control().tiles_from_register()) {
    KORVEX_VERIFY(format_.tile_count() <= 32);
  }
  return absl::OkStatus();
}

absl::Status VerifierChecks::Instruction(
    const InstructionProto& instruction) const {
  if (instruction.has_predicate()) {
    absl::Status status = Predicate(instruction.predicate());
    if (!status.ok()) return status;
  }
  const int kind = instruction.kind_case();
  // InstructionIsTensorOp cannot replace this range test, since it ends the process on a missing
  // kind; here case 0 skips the branch and ends as a failed status.
  if (kind >= 20 && kind <= 25) {
    absl::Status status = TileInstruction(instruction);
    if (!status.ok()) return status;
  }
  switch (instruction.kind_case()) {
    case InstructionProto::kNop:
      return absl::OkStatus();
    case InstructionProto::kLoadProgram:
      return LoadProgram(instruction.load_program());
    case InstructionProto::kExecute:
      return Execute(instruction.execute());
    case InstructionProto::kTensorOperation:
      return TensorOperation(instruction.tensor_operation());
    case InstructionProto::kDma:
      return Dma(instruction.dma());
    case InstructionProto::kSplineCoefficients:
      return SplineCoefficients(instruction.spline_coefficients());
    case InstructionProto::kSyncFlagOperation:
      return SyncFlagOperation(instruction.sync_flag_operation());
    case InstructionProto::kTileRegisterAccess:
      return TileRegisterAccess(instruction.tile_register_access());
    case InstructionProto::kKind25:
      return Kind25(instruction.kind_25());
    case InstructionProto::kScalarBundle:
      return ScalarBundle(instruction.scalar_bundle());
    case InstructionProto::kGlobalSyncToken:
      return GlobalSyncToken(instruction.global_sync_token());
    case InstructionProto::kSyncWatcher:
      return SyncWatcher(instruction.sync_watcher());
    case InstructionProto::kJump:
      return Jump(instruction.jump());
    case InstructionProto::kLoop:
      return Loop(instruction.loop());
    case InstructionProto::kInfeed:
      return Infeed(instruction.infeed());
    case InstructionProto::kOutfeed:
      return Outfeed(instruction.outfeed());
    case InstructionProto::kKind37:
      return Kind37(instruction.kind_37());
    case InstructionProto::kHalt:
      return Halt(instruction.halt());
    case InstructionProto::KIND_NOT_SET:
      break;
  }
  // Unlike the encoder, the verifier answers an instruction without a kind
  // with the generic failure, so that nothing half-built reaches the bits.
  return VerifyFailure();
}

}  // namespace internal

InstructionVerifier::InstructionVerifier(const ChipConfig& chip)
    : format_(
          std::make_shared<InstructionFormat>(IsaConfigFromChipConfig(chip))) {}

InstructionVerifier::InstructionVerifier(
    std::shared_ptr<const InstructionFormat> format)
    : format_(std::move(format)) {}

absl::Status InstructionVerifier::Verify(
    const InstructionProto& instruction) const {
  return internal::VerifierChecks(*format_).Instruction(instruction);
}

absl::Status InstructionVerifier::VerifyProgramFraming(
    absl::Span<const InstructionProto> program) const {
  // The size is tested first because front() and back() of an empty span are undefined. The
  // operands of the instructions are left to Verify.
  KORVEX_VERIFY(program.size() >= 2);
  KORVEX_VERIFY(program.front().has_load_program());
  KORVEX_VERIFY(program.back().has_execute());
  return absl::OkStatus();
}

std::string FailedVerifierCheck(const absl::Status& status) {
  const absl::optional<absl::Cord> check =
      status.GetPayload(internal::kCheckKey);
  // An OK status, or a failure raised without a check's text such as the one for a missing kind,
  // gives an empty string.
  return check.has_value() ? std::string(*check) : std::string();
}

}  // namespace korvex::isa
