#ifndef KORVEX_ISA_ENCODING_LAYOUTS_H_
#define KORVEX_ISA_ENCODING_LAYOUTS_H_

#include <cstdint>

#include "absl/base/attributes.h"
#include "google/protobuf/repeated_field.h"
#include "isa/bit_stream.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_format.h"
#include "isa/log2_ceiling.h"

namespace korvex::isa::internal {

// Writes the bit layouts of every instruction kind into a stream. Inputs are
// verified instructions; values that still do not fit are broken contracts.
class LayoutWriter {
 public:
  LayoutWriter(const InstructionFormat& format, BitStream& stream);

  void Instruction(const InstructionProto& instruction);

 private:
  // Control and scalar-core kinds.
  ABSL_ATTRIBUTE_ALWAYS_INLINE void Opcode(int32_t opcode) {
    out_.Append(opcode, config_.opcode_bits);
  }
  void Predicate(const InstructionProto& instruction);
  // Written into the stream or, for scalar bundles, into a FieldPacker.
  template <typename Sink>
  void PredicatePart(Sink& out, bool present, const PredicateProto& predicate);
  template <typename Sink>
  void ScalarBundle(Sink& out, const ScalarBundleProto& bundle);
  template <typename Sink>
  void LoadSlot(Sink& out, const LoadSlotProto& slot);
  template <typename Sink>
  void StoreSlot(Sink& out, const StoreSlotProto& slot);
  template <typename Sink>
  void AluSlot(Sink& out, const AluSlotProto& slot);
  template <typename Sink>
  void EupSlot(Sink& out, const EupSlotProto& slot);

  // Shared tile encodings.
  void TileHeader(int32_t opcode, const InstructionProto& instruction);
  void TileSet(const InfeedPart5Proto& set, int32_t kind);
  void Traversal(int32_t kind, const TtuConfigProto& config,
                 int32_t inner_loop);
  void SyncEntry(const TtuConfigProto& config, int entry, int32_t count);
  void MainOperationCounts(const TtuConfigProto& config);
  void SyncConfigA(const SyncFlagConfigProto& config, int32_t count);
  void SyncConfigB(const SyncFlagConfigProto& config, int32_t count,
                   bool with_side_bit);
  void EmptySyncConfigA(int32_t count);
  void EmptySyncConfigB(int32_t count, bool with_side_bit);
  void Bools(const google::protobuf::RepeatedField<bool>& bits, int32_t count);

  // Tile and feed kinds.
  void TensorOperation(const InstructionProto& instruction);
  void Dma(const InstructionProto& instruction);
  void DmaSyncPart(const DmaInstructionProto& dma, int32_t variant);
  void DmaTail(const DmaInstructionProto& dma, int32_t variant);
  void SplineCoefficients(const InstructionProto& instruction);
  void SyncFlagOperation(const InstructionProto& instruction);
  void TileRegisterAccess(const InstructionProto& instruction);
  void Kind25(const InstructionProto& instruction);
  void GlobalSyncToken(const GlobalSyncTokenProto& token);
  void SyncWatcher(const SyncWatcherProto& watcher);
  void Infeed(const InfeedProto& infeed);
  void Outfeed(const OutfeedProto& outfeed);
  void FeedTypeOperand(bool is_network, int32_t network);

  int32_t Width(int32_t kind) const { return format_.OperandWidth(kind); }
  int32_t Loops(int32_t kind) const { return format_.TraversalLoopCount(kind); }
  // Banks when two or more, else 0.
  int32_t BankBits() const { return format_.bank_list_length(); }
  // Width of a tile-register number.
  int32_t TileRegisterWidth() const;

  const InstructionFormat& format_;
  const IsaConfig& config_;
  BitStream& out_;
  const int32_t pr_;  // predicate register width
  const int32_t r_;   // scalar register width
  const int32_t a_;   // instruction address width
  const int32_t t_;   // tiles
};

}  // namespace korvex::isa::internal

#endif  // KORVEX_ISA_ENCODING_LAYOUTS_H_
