#ifndef KORVEX_PROGRAM_INSTRUCTION_BUILDERS_H_
#define KORVEX_PROGRAM_INSTRUCTION_BUILDERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"

// Builders of the data-movement and synchronisation instructions that
// scheduling and move lowering create. Each builder owns one instruction:
// its constructor names it, sizes its per-tile enable list and writes the
// defaults of one kind; setters fill further fields and return the builder
// for chaining; Finalize runs last and the caller copies the instruction
// out. Indices outside the lists the constructor sized, and setters that do
// not fit the instruction's form, are broken contracts (fatal).

namespace korvex::program {

class InstructionBuilder {
 public:
  virtual ~InstructionBuilder() = default;

  // Sets the per-tile enable entry of each tile id.
  InstructionBuilder& SetTiles(const std::vector<int32_t>& ids);
  virtual void Finalize() {}

  const isa::InstructionProto& instruction() const { return instruction_; }
  isa::InstructionProto& mutable_instruction() { return instruction_; }

 protected:
  // Tile count T = tile rows x columns; without a tile list the instruction
  // has no per-tile enable list.
  InstructionBuilder(const std::string& name, const ChipConfig& config,
                     bool with_tile_list = true);

  const ChipConfig& config() const { return *config_; }
  int32_t tile_count() const { return tile_count_; }
  // The entries of the list form of feed parts (virtual channels), which
  // the infeed, outfeed and DMA builders use on chips with it.
  int32_t channel_count() const { return channel_count_; }

  isa::InstructionProto instruction_;

 private:
  const ChipConfig* config_;
  int32_t tile_count_;
  int32_t channel_count_;
};

class SyncWatcherBuilder : public InstructionBuilder {
 public:
  SyncWatcherBuilder(const std::string& name, const ChipConfig& config);
  SyncWatcherBuilder& SetTtu(const isa::TtuConfigProto& ttu);
  SyncWatcherBuilder& AddSyncConfigs(
      const std::vector<isa::SyncFlagConfigProto>& configs);
};

class GlobalSyncTokenBuilder : public InstructionBuilder {
 public:
  GlobalSyncTokenBuilder(const std::string& name, const ChipConfig& config);
  // Condition bits (field 7) 0..4.
  GlobalSyncTokenBuilder& SelectEntries(const std::vector<int32_t>& ids);
  GlobalSyncTokenBuilder& AddCounterUpdate(int32_t counter, int32_t value);
  // Increments global token b (second) or a.
  GlobalSyncTokenBuilder& SetOption(bool second);
};

class SyncFlagOperationBuilder : public InstructionBuilder {
 public:
  SyncFlagOperationBuilder(const std::string& name, const ChipConfig& config);
  SyncFlagOperationBuilder& SelectFlags(const std::vector<int32_t>& ids);
  SyncFlagOperationBuilder& SetValueForFlags(int32_t value,
                                             const std::vector<int32_t>& ids);
  // The token-flag value; flags 17 and 18 select token entry 0 and 1.
  SyncFlagOperationBuilder& SetFlagValue(int32_t flag, int32_t value);
  SyncFlagOperationBuilder& SetOption8();
  // Increments global token b (second) or a.
  SyncFlagOperationBuilder& SetOption(bool second);
};

class InfeedBuilder : public InstructionBuilder {
 public:
  InfeedBuilder(const std::string& name, const ChipConfig& config);
  // Memory type 6, 5 or 4 (fatal otherwise).
  InfeedBuilder& SetSourceKind(int32_t memory_type);
  InfeedBuilder& SetTtu(const isa::TtuConfigProto& ttu);
  InfeedBuilder& AddSyncConfigs(
      const std::vector<isa::SyncFlagConfigProto>& configs);
  // Executor ids 0..T (T the scalar core).
  InfeedBuilder& SetExecutors(const std::vector<int32_t>& ids);
  InfeedBuilder& SetChannelEntry(int32_t channel, uint32_t a, uint32_t b,
                                 uint32_t c);
};

class OutfeedBuilder : public InstructionBuilder {
 public:
  OutfeedBuilder(const std::string& name, const ChipConfig& config);
  OutfeedBuilder& SetField5(int32_t value);
  OutfeedBuilder& SetChannelAndValue(int32_t channel, int32_t value);
  OutfeedBuilder& SetTtu(const isa::TtuConfigProto& ttu);
  OutfeedBuilder& SetTarget(bool to_buffer);
};

class TensorCopyBuilder : public InstructionBuilder {
 public:
  // The narrow memory's row must be 4 bytes (fatal otherwise).
  TensorCopyBuilder(const std::string& name, const ChipConfig& config);
  // 4, 2 or 1 (fatal otherwise).
  TensorCopyBuilder& SetElementBytes(int32_t bytes);
  TensorCopyBuilder& SetMainTtu(const isa::TtuConfigProto& ttu);
  TensorCopyBuilder& SetReadTtu(const isa::TtuConfigProto& ttu);
  TensorCopyBuilder& SetWriteTtu(const isa::TtuConfigProto& ttu);
  TensorCopyBuilder& SetParameterReadTtu(const isa::TtuConfigProto& ttu);
  TensorCopyBuilder& SetSumReadTtu(const isa::TtuConfigProto& ttu);
  TensorCopyBuilder& AddSyncConfigs(
      const std::vector<isa::SyncFlagConfigProto>& configs);
  // The z-out block loop index is the write stream's loop count.
  void Finalize() override;
};

class DmaBuilder : public InstructionBuilder {
 public:
  // Opcodes 0, 1, 2, 4, 5 and 6 (fatal otherwise).
  DmaBuilder(const std::string& name, const ChipConfig& config, int32_t opcode);
  DmaBuilder& SetRingIndex(int32_t source_type, int32_t destination_type);
  DmaBuilder& SetRingToRing(bool value);
  DmaBuilder& SetConstantFill(uint32_t word);
  DmaBuilder& SetSourceStep(int32_t step);
  DmaBuilder& SetDestinationStep(int32_t step);
  DmaBuilder& SetExecutors(const std::vector<int32_t>& ids);
  DmaBuilder& SetReadTtu(const isa::TtuConfigProto& ttu);
  DmaBuilder& SetWriteTtu(const isa::TtuConfigProto& ttu);
  DmaBuilder& AddReadSyncConfigs(
      const std::vector<isa::SyncFlagConfigProto>& configs);
  DmaBuilder& AddWriteSyncConfigs(
      const std::vector<isa::SyncFlagConfigProto>& configs);
  DmaBuilder& SetChannelEntry(int32_t channel, uint32_t a, uint32_t b,
                              uint32_t c);
  DmaBuilder& SetChannel(int32_t channel);
  DmaBuilder& SetSplit(int32_t loop_index, int32_t count);

 private:
  int32_t opcode() const { return instruction_.dma().dma_opcode(); }
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_INSTRUCTION_BUILDERS_H_
