#ifndef KORVEX_EMIT_OPERAND_BUILDER_H_
#define KORVEX_EMIT_OPERAND_BUILDER_H_

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "emit/system_config.h"
#include "isa/instruction.pb.h"
#include "isa/isa_config.h"

// Completes emitted instructions into the form the encoder and the verifier
// accept: traversal streams padded to the hardware's loop count, every
// field the generator left unset given its default, per-unit and per-flag
// lists sized to the chip, and transfer addresses checked against their
// memories. A field already set is kept, except where a method says so.
//
// Each instruction is completed once; completing a tensor operation twice
// is a broken contract (fatal), the other kinds complete again unchanged.

namespace korvex::emit {

class TensorOperandBuilder {
 public:
  // A null configuration is fatal ("config"); the system view is copied.
  TensorOperandBuilder(const ChipConfig* config, const SystemConfig& system);

  // Completes one instruction by its kind; a failing tensor operation, DMA
  // or traversal is fatal here (callers that want the status call the
  // per-kind methods).
  void CompleteInstruction(isa::InstructionProto& instruction) const;

  // Creates the tile control {0, 0, false} when absent, and on chips with
  // secondary enables pads them, except for sync-flag operations and
  // tile-register accesses.
  void SetInstructionField5(isa::InstructionProto& instruction) const;

  void SyncFlagOperands(isa::SyncFlagOperationProto& operation) const;
  void CompleteTileRegisterAccess(isa::TileRegisterAccessProto& access) const;
  void GlobalTokenOperands(isa::GlobalSyncTokenProto& token) const;
  // The sync side of an infeed.
  void SyncFlagUpdates(isa::InfeedProto& infeed) const;
  // The ring-consumer part of a DMA; nothing without virtual channels.
  void CompleteDmaField12(isa::DmaInstructionField12Proto& part) const;
  void CompleteFromRing(isa::DmaInstructionField12Proto& part) const {
    CompleteDmaField12(part);
  }
  void SplineOperands(isa::SplineCoefficientsProto& splines) const;

  // The five streams and the defaults of a tensor operation. A failing
  // stream's status comes back with ": main operation." (": input
  // operand.", ": output operand.", ": parameter read operand.", ": partial
  // sum operand.") appended.
  absl::Status Operands(isa::TensorOperationProto& operation) const;

  // The streams, the transfer part and the sync lists of a DMA
  // instruction. A failing stream's status comes back with ": read TTU
  // for " or ": write TTU for " and the DMA opcode appended.
  absl::Status DmaTtus(isa::DmaInstructionProto& dma) const;

  // Pads a unit-select list to the unit count (the first appended entry at
  // position 0 true, the others false); nothing on a one-unit chip.
  void PadUnitSelectList(google::protobuf::RepeatedField<bool>& list) const;
  // The bank and banked defaults of a per-tile sync flag on several units.
  void MultiUnitSyncFlagDefaults(isa::SyncFlagConfigProto& config) const;

  // The last row a wide-memory stream may reach, and the last narrow row
  // (byte with `byte_addressed`).
  int64_t WideMemoryRowLimit() const;
  int64_t NarrowMemoryLimit(bool byte_addressed) const;

  const ChipConfig& config() const { return *config_; }
  const SystemConfig& system() const { return system_; }
  // The chip values completion reads, fetched once.
  const isa::IsaConfig& isa() const { return isa_; }

 private:
  void DummyLoopRule(isa::TensorOperationProto& operation) const;
  bool ParameterReadRule(const isa::TtuConfigProto& parameters) const;
  void NarrowWideRule(isa::DmaInstructionProto& dma) const;

  const ChipConfig* config_;
  SystemConfig system_;
  isa::IsaConfig isa_;
  // Feature switches 999.1 (aligned parameter reads), 999.2 (dummy loops
  // before parameter-counter waits) and 999.11 (sparse parameter offsets).
  bool aligned_parameter_reads_;
  bool dummy_loop_for_parameter_waits_;
  bool sparse_parameter_offset_;
};

// Brings one stream to exactly `loop_count` loops (filler loops appended;
// an empty list stays empty), gives its unset fields their defaults, pads
// its sync producers to `part6_count` disabled entries and, with `wrap`,
// masks its base into a window of that power-of-two size (0 leaves it).
// With `reset` (the main operation) the address flags, the base and the
// offset fields are removed and the sync producers dropped instead. With
// `complete_part14` the stream needs a block range: a missing one is created
// with last value and loop mask 0, a given one is completed as
// CompleteBlockRange does. More loops than `loop_count` is fatal.
absl::Status TtuForLoops(isa::TtuConfigProto& ttu, int32_t loop_count,
                         int32_t part6_count, bool complete_part14, bool reset,
                         std::optional<uint32_t> wrap);
absl::Status TtuForLoopsDefault(isa::TtuConfigProto& ttu, int32_t loop_count,
                                int32_t part6_count, bool complete_part14);
// Completes a given block range: its last value defaults to its default
// value and its loop mask to 0; one without a default value is INTERNAL
// "Compiler internal error.". A stream without one keeps none.
absl::Status CompleteBlockRange(isa::TtuConfigProto& ttu);

// Whether the stream stays within [0, limit]: its base plus the spans of
// its addressing loops, positive and negative spans summed apart.
bool StreamWithinLimit(const isa::TtuConfigProto& ttu, int64_t limit);

// Inserts a two-pass, non-addressing "dummy" loop before loop `index` and
// moves the loop indices the stream names at or past it.
void InsertDummyLoop(int32_t index, isa::TtuConfigProto& ttu);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_OPERAND_BUILDER_H_
