#ifndef KORVEX_DEBUG_LAYOUT_READER_H_
#define KORVEX_DEBUG_LAYOUT_READER_H_

// The inverse of the instruction encoder's layouts (isa/encoding_layouts.h):
// one method per layout of the encoder, reading the same fields in the same
// order and with the same widths. What the bits do not carry comes back as
// the decoder's own rules say:
// - a field is set when its bits are read; flags are true when their bit is;
// - a stream is a description only when it has loops and its first loop
//   steps (else only the rows of an outer loop survive); its loops get back
//   their absolute steps and limits, and the remainder of a shortened last
//   pass must agree with them;
// - a list of global-counter configurations keeps the enabled ones, a list
//   of tile-flag configurations every slot.

#include <cstdint>
#include <vector>

#include "debug/instruction_bit_reader.h"
#include "google/protobuf/repeated_field.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_format.h"
#include "isa/log2_ceiling.h"
#include "support/check.h"

namespace korvex::debug::internal {

void FailEnum(uint32_t value, const char* field);

// A decoded value of a closed enum field; one the field cannot hold is a
// stream the encoder did not write (a fault, debug/decode_fault.h; the
// field's first value stands in for it).
template <typename Enum>
Enum CheckedEnum(uint32_t value, bool (*is_valid)(int), const char* field) {
  if (!is_valid(static_cast<int>(value))) {
    FailEnum(value, field);
    int first = 0;
    while (first < 1 << 16 && !is_valid(first)) ++first;
    return static_cast<Enum>(first);
  }
  return static_cast<Enum>(value);
}

class LayoutReader {
 public:
  explicit LayoutReader(const isa::InstructionFormat& format);

  // Fills `out` (cleared by the caller) from one instruction's fields.
  void Instruction(InstructionBitReader& in, isa::InstructionProto& out) const;

  // Bits from an instruction's start to the end of its opcode.
  int32_t opcode_end_bit() const { return pr_ + 3 + config_.opcode_bits; }

 private:
  // A stream as read, before the fields that come later in the instruction
  // (the loop a shortened last pass counts in) are known.
  struct StreamRead {
    // The traversal gave a description.
    bool present = false;
    // The description has loops, the first one stepping.
    bool stepping = false;
    // Iterations of the shortened last pass, and the low `width` bits of
    // what the inner loop's limit exceeds it by.
    uint32_t last_iterations = 0;
    uint64_t remainder = 0;
    int32_t width = 0;
  };
  // What becomes of a stream's sync producer when the stream is absent.
  enum class AbsentStream {
    kCreate,         // the stream is created to hold it
    kDrop,           // it is read and dropped
    kCreateWhenSet,  // the stream is created when any of its bits is set
  };

  // Control and scalar-core kinds.
  // Reads a predicate; when it is present, fills the message that
  // `mutable_predicate()` returns.
  template <typename MutablePredicate>
  void Predicate(InstructionBitReader& in,
                 MutablePredicate mutable_predicate) const;
  void ScalarBundle(InstructionBitReader& in,
                    isa::ScalarBundleProto& bundle) const;
  void LoadSlot(InstructionBitReader& in, isa::LoadSlotProto& slot) const;
  void StoreSlot(InstructionBitReader& in, isa::StoreSlotProto& slot) const;
  void AluSlot(InstructionBitReader& in, isa::AluSlotProto& slot) const;
  void EupSlot(InstructionBitReader& in, isa::EupSlotProto& slot) const;

  // Shared tile layouts.
  void TileHeader(InstructionBitReader& in, int32_t opcode,
                  isa::InstructionProto& out) const;
  void TileSet(InstructionBitReader& in, int32_t kind,
               isa::InfeedPart5Proto& set) const;
  // Fills `config` (cleared by the caller) with the stream's description;
  // the caller drops it when the result is not present.
  StreamRead Traversal(InstructionBitReader& in, int32_t kind, bool block_range,
                       isa::TtuConfigProto& config) const;
  // Completes a shortened last pass once the loop it counts in is known:
  // loop 0, or the loop an instruction field selects (`selected`, which a
  // stream must have).
  static void ResolveLastIteration(const StreamRead& read, int32_t inner_loop,
                                   bool selected, isa::TtuConfigProto& config);
  // One sync producer of a stream; whether any of its bits is set.
  bool SyncEntry(InstructionBitReader& in, int32_t count,
                 isa::TtuConfigPart6Proto& entry) const;
  // One sync producer of a stream, added to the configuration that
  // `mutable_config()` returns when the stream is present or `absent` says
  // so (the stream is then present).
  template <typename MutableConfig>
  void SyncProducer(InstructionBitReader& in, int32_t count,
                    AbsentStream absent, StreamRead& stream,
                    MutableConfig mutable_config) const;
  void MainOperationCounts(InstructionBitReader& in,
                           isa::TtuConfigProto& config) const;
  isa::SyncFlagConfigProto SyncConfigA(InstructionBitReader& in,
                                       int32_t count) const;
  isa::SyncFlagConfigProto SyncConfigB(InstructionBitReader& in, int32_t count,
                                       bool with_side_bit) const;
  // `slots` global-counter configurations, the enabled ones kept.
  std::vector<isa::SyncFlagConfigProto> SyncListA(InstructionBitReader& in,
                                                  int32_t slots,
                                                  int32_t count) const;
  // `slots` tile-flag configurations, every one kept.
  std::vector<isa::SyncFlagConfigProto> SyncListB(InstructionBitReader& in,
                                                  int32_t slots, int32_t count,
                                                  bool with_side_bit) const;
  void Bools(InstructionBitReader& in, int32_t count,
             google::protobuf::RepeatedField<bool>* out) const;

  // Tile and feed kinds.
  void TensorOperation(InstructionBitReader& in, int32_t opcode,
                       isa::InstructionProto& out) const;
  void Dma(InstructionBitReader& in, int32_t opcode,
           isa::InstructionProto& out) const;
  void DmaSyncPart(InstructionBitReader& in, int32_t variant,
                   isa::DmaInstructionProto& dma, StreamRead& read,
                   StreamRead& write) const;
  void DmaTail(InstructionBitReader& in, int32_t variant,
               isa::DmaInstructionProto& dma) const;
  void SplineCoefficients(InstructionBitReader& in,
                          isa::InstructionProto& out) const;
  void SyncFlagOperation(InstructionBitReader& in,
                         isa::InstructionProto& out) const;
  void TileRegisterAccess(InstructionBitReader& in,
                          isa::InstructionProto& out) const;
  void Kind25(InstructionBitReader& in, isa::InstructionProto& out) const;
  void GlobalSyncToken(InstructionBitReader& in,
                       isa::GlobalSyncTokenProto& token) const;
  void SyncWatcher(InstructionBitReader& in,
                   isa::SyncWatcherProto& watcher) const;
  void Infeed(InstructionBitReader& in, isa::InfeedProto& infeed) const;
  void Outfeed(InstructionBitReader& in, isa::OutfeedProto& outfeed) const;
  // The operand of a virtual-network feed type; -1 when the type has none.
  int32_t FeedTypeOperand(InstructionBitReader& in, bool is_network) const;

  int32_t Width(int32_t kind) const { return format_.OperandWidth(kind); }
  int32_t Loops(int32_t kind) const { return format_.TraversalLoopCount(kind); }
  int32_t BankBits() const { return format_.bank_list_length(); }
  int32_t TileRegisterWidth() const;

  const isa::InstructionFormat& format_;
  const isa::IsaConfig& config_;
  const int32_t pr_;  // predicate register width
  const int32_t r_;   // scalar register width
  const int32_t a_;   // instruction address width
  const int32_t t_;   // tiles
};

}  // namespace korvex::debug::internal

#endif  // KORVEX_DEBUG_LAYOUT_READER_H_
