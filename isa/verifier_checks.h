#ifndef KORVEX_ISA_VERIFIER_CHECKS_H_
#define KORVEX_ISA_VERIFIER_CHECKS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_format.h"

namespace korvex::isa::internal {

// The generic verifier failure: INTERNAL "Compiler internal error.".
absl::Status VerifyFailure();
// The same, carrying the check that failed (FailedVerifierCheck reads it).
absl::Status VerifyFailure(absl::string_view check);
// Appends "; <text>" to a failure's message (the text alone when it has
// none), keeping its code; OK passes through.
absl::Status Annotate(absl::Status status, absl::string_view text);

// Fails with the generic status when the condition does not hold.
#define KORVEX_VERIFY(condition)                                 \
  do {                                                           \
    if (!(condition)) {                                          \
      return ::korvex::isa::internal::VerifyFailure(#condition); \
    }                                                            \
  } while (false)

// The per-kind checks of the verifier; each answers OK or the first failure.
class VerifierChecks {
 public:
  explicit VerifierChecks(const InstructionFormat& format);

  absl::Status Instruction(const InstructionProto& instruction) const;
  absl::Status Predicate(const PredicateProto& predicate) const;
  absl::Status TileInstruction(const InstructionProto& instruction) const;

  // Shared bound checks.
  absl::Status PredicateRegister(int64_t value) const;
  absl::Status ScalarRegister(int64_t value) const;
  absl::Status TraceRegister(int64_t value) const;
  absl::Status ScalarAddress(uint32_t value) const;
  absl::Status DieIndex(int64_t value) const;
  absl::Status ValidCount(int64_t value) const;
  absl::Status FeedLineCount(int64_t value) const;
  absl::Status WideMemoryLoopId(int64_t value) const;

  // Streams and sync flags.
  absl::Status TtuLoop(int32_t kind, const TtuLoopProto& loop) const;
  absl::Status TtuConfig(int32_t kind, const TtuConfigProto& config,
                         int32_t inner_loop, bool needs_block_range) const;
  absl::Status TtuLoopSelect(const TtuConfigProto& config,
                             int32_t inner_loop) const;
  absl::Status MainOperationTtu(const TtuConfigProto& config, int32_t loops,
                                int32_t inner_loop) const;
  absl::Status SyncFlagRef(const TtuConfigPart6Proto& ref, int64_t bound) const;
  absl::Status SyncFlagRefNotAt(const TtuConfigPart6Proto& ref,
                                int64_t bound) const;
  absl::Status SyncFlagConfig(const SyncFlagConfigProto& config,
                              int64_t bound) const;

  // Kinds.
  absl::Status TensorOperation(const TensorOperationProto& op) const;
  absl::Status Dma(const DmaInstructionProto& dma) const;
  absl::Status Infeed(const InfeedProto& infeed) const;
  absl::Status Outfeed(const OutfeedProto& outfeed) const;
  absl::Status ScalarBundle(const ScalarBundleProto& bundle) const;
  absl::Status Jump(const JumpProto& jump) const;
  absl::Status Loop(const LoopProto& loop) const;
  absl::Status LoadProgram(const LoadProgramProto& load) const;
  absl::Status Execute(const ExecuteProto& execute) const;
  absl::Status Halt(const HaltProto& halt) const;
  absl::Status Kind37(const InstructionKind37Proto& kind37) const;
  absl::Status GlobalSyncToken(const GlobalSyncTokenProto& token) const;
  absl::Status SyncWatcher(const SyncWatcherProto& watcher) const;
  absl::Status SyncFlagOperation(const SyncFlagOperationProto& op) const;
  absl::Status TileRegisterAccess(const TileRegisterAccessProto& access) const;
  absl::Status SplineCoefficients(const SplineCoefficientsProto& spline) const;
  absl::Status Kind25(const InstructionKind25Proto& kind25) const;

 private:
  absl::Status OperationCode(const TensorOperationField20Proto& od) const;
  absl::Status MainOperationTransfer(const TensorOperationProto& op) const;
  int64_t ZAlignment(const TensorOperationField20Proto& od,
                     const TensorOperationField21Proto& q) const;
  absl::Status LoadSlot(const LoadSlotProto& slot) const;
  absl::Status StoreSlot(const StoreSlotProto& slot) const;
  absl::Status AluSlot(const AluSlotProto& slot) const;
  absl::Status EupSlot(const EupSlotProto& slot) const;
  absl::Status DmaMember10(const DmaInstructionField10Proto& m) const;
  absl::Status DmaMember11(const DmaInstructionField11Proto& m) const;
  absl::Status DmaMember12(const DmaInstructionField12Proto& m) const;
  absl::Status DmaMember13(int32_t opcode,
                           const DmaInstructionField13Proto& m) const;
  absl::Status DmaMember14(const DmaInstructionField14Proto& m) const;
  absl::Status DmaMember15(const DmaInstructionField15Proto& m) const;

  int32_t Loops(int32_t kind) const { return format_.TraversalLoopCount(kind); }
  // Entries of a per-die list: the die count when two or more, else 0.
  int32_t DieListLength() const { return format_.bank_list_length(); }

  const InstructionFormat& format_;
  const IsaConfig& c_;
};

}  // namespace korvex::isa::internal

#endif  // KORVEX_ISA_VERIFIER_CHECKS_H_
