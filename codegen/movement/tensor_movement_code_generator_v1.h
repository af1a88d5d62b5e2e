#ifndef KORVEX_CODEGEN_MOVEMENT_TENSOR_MOVEMENT_CODE_GENERATOR_V1_H_
#define KORVEX_CODEGEN_MOVEMENT_TENSOR_MOVEMENT_CODE_GENERATOR_V1_H_

// The tensor movements of the first chip generation ("1.0"), whose tiles
// reach the ring only through wide memory: a tile sends by copying its
// narrow-memory piece into its ring staging buffer (wide-memory buffer
// kind 13) and pushing that onto the ring, and receives into a wide buffer
// (kind 14 between tiles, 13 from the scalar core) that it copies back into
// narrow memory. The scalar core feeds the ring by infeeds from its
// memories a and b and takes from it by outfeeds into scalar memory; the
// host is reached only by DMA between host memory and the scalar core.
// There is one infeed pipeline, no virtual channel and no inter-die
// network.
//
// Every movement keeps the modelled sync flags in step with what its
// instructions do: it changes them directly or returns the change as a
// delta, as each operation says. Statuses of the sub-generators and the
// emitter come back unchanged; the movement's own refusals name the layer
// (the operation's name). Broken contracts of the compile's own state
// (missing staging buffers, inexact divisions, waits farther than a flag
// can express) are fatal.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "emit/hib_code_generator.h"
#include "emit/scalar_core_code_generator.h"
#include "emit/tensor_movement_code_generator.h"
#include "emit/unsigned_code_generator.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/nests/loop_nest.h"
#include "memory/tile_info.h"

namespace korvex::codegen {

using emit::HostTensorRecord;
using emit::RecordView;
using emit::RegisterPair;
using emit::SendHook;
using emit::ShardDescription;
using emit::SyncFlagAccess;
using emit::TileSet;
using emit::TileView;
using emit::WaitListCallback;

class TensorMovementCodeGeneratorV1 : public emit::TensorMovementCodeGenerator {
 public:
  // The interface's services, then the five sub-generators this variant
  // works through, each required (fatal when null, checked in this order)
  // and outliving the generator.
  TensorMovementCodeGeneratorV1(
      const ChipConfig* config, const CompilerOptions* options,
      const Parallelism* parallelism,
      const emit::InstructionEmitter* instruction_emitter,
      tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager,
      const emit::SpillMemoryLayout& spill_layout,
      emit::ParameterStreamInfo* parameter_stream_info,
      emit::HibCodeGenerator* hib_code_generator,
      emit::ScalarCoreCodeGenerator* scalar_core_code_generator,
      emit::UnsignedCodeGenerator* unsigned_code_generator,
      NarrowWideCodeGenerator* narrow_wide_code_generator,
      const tiles::MemoryGeometry* memory_buffer_converter);

  // The copy of `bytes` through a staging buffer's two halves of rows,
  // alternately: a "row" loop over a half and a "double_buffer" loop at
  // position 2, walked from the half with the lower first row. Halves of
  // unequal rows (an odd row count) are fatal.
  static tiles::LoopNest MakeDoubleBufferedCopyLoops(
      const model::TensorMemoryBuffer& buffer, int32_t bytes);

  // Not on this chip: mesh chips alone call it (fatal).
  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToNarrowSlices(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const HostTensorRecord& host, const RecordView& destination,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // The host tensor staged in memory a, then each tile's piece over the
  // ring into its staging buffer and on into narrow memory. Delta: the
  // tiles' flags 11 and 14.
  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTiles(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) override;
  // UNIMPLEMENTED "Unimplemented".
  absl::Status EmitHostToTilesReplicated(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // The tensor staged in memory b (unless the parameter stream provides
  // it), one parameter infeed to the scalar core and one outfeed into the
  // destination.
  absl::Status EmitParameterBufferToScalar(
      absl::string_view name, const HostTensorRecord& host,
      const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) override;
  // UNIMPLEMENTED "Merge by sync is not supported in 1.0." with
  // `merge_by_sync`; else the group's pieces to the host in one DMA.
  absl::StatusOr<tiles::SyncFlagDelta> EmitGroupNarrowToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const RegisterPair& host_address,
      bool merge_by_sync, std::vector<isa::InstructionProto>& program) override;
  // Both forms: every tile's piece to the host in one DMA.
  absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHost(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHostStream(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTilesStream(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) override;
  // Pieces already in wide memory to the host; every change is applied,
  // the delta is zero.
  absl::StatusOr<tiles::SyncFlagDelta> EmitGroupWideToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) override;
  // The group's pieces streamed through the staging buffer of scalar
  // memory, flushed to the host whenever the next piece would not fit.
  absl::StatusOr<tiles::SyncFlagDelta> EmitShardNarrowToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const ShardDescription& shard,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> EmitShardWideToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const ShardDescription& shard,
      std::vector<isa::InstructionProto>& program) override;
  // The group's pieces, one after the other in whole rows, into the
  // destination of scalar memory.
  absl::StatusOr<tiles::SyncFlagDelta> EmitNarrowToScalar(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitWideToScalar(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) override;
  // INVALID_ARGUMENT when a present piece differs in size from the scalar
  // buffer, before anything is emitted.
  absl::Status EmitScalarToTiles(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const model::ScalarMemoryBuffer& source, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) override;
  // UNIMPLEMENTED "No real system supports this combination.".
  absl::Status EmitNarrowToVirtualNetwork(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, int32_t network,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitVirtualNetworkToNarrow(
      absl::string_view name, const LayerTileInfo& tiles, int32_t network,
      const RecordView& destination,
      std::vector<isa::InstructionProto>& program) override;
  // OK with one infeed pipeline; INTERNAL "Expect single infeed pipeline."
  // with more.
  absl::Status EmitMultiInfeedSync(
      absl::string_view name,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitMultiInfeedSyncForTiles(
      absl::string_view name, int32_t tile_count,
      std::vector<isa::InstructionProto>& program) override;
  // One infeed appended to the program, named only by its primitive.
  absl::Status EmitActivationInfeed(
      absl::string_view name, const tiles::LoopNest& loops,
      const TileSet& tiles, int32_t ring_flag, int32_t channel,
      absl::Span<const SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitParameterInfeed(
      absl::string_view name, const tiles::LoopNest& loops,
      const TileSet& tiles, int32_t ring_flag, int32_t channel,
      absl::Span<const SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitScalarMemoryInfeed(
      absl::string_view name, const tiles::LoopNest& loops,
      const TileSet& tiles, int32_t ring_flag, int32_t channel,
      absl::Span<const SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) override;
  // One receive per tile of the mask, waiting by the tile's references;
  // the channels are not used. Delta: flag 14 (consumer 0) or 15.
  absl::StatusOr<tiles::SyncFlagDelta> EmitRingToWide(
      absl::string_view name, int32_t consumer, const tiles::LoopNest& loops,
      const TileSet& tiles, WaitListCallback waits,
      absl::Span<const int32_t> channels,
      std::vector<isa::InstructionProto>& program) override;
  // UNIMPLEMENTED "Not implemented".
  absl::Status EmitRingToNarrow(
      absl::string_view name, int32_t consumer,
      const model::MemoryBuffer& destination, const TileSet& tiles,
      int32_t loop_attribute, absl::Span<const SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) override;
  // Every tile of every group needs its ring staging and receive buffers.
  bool CanEmitUnicast(const LayerTileInfo& tiles) const override;
  // Every overlap of a source and a destination piece through the ring,
  // on every tile group; pieces already in place stay.
  absl::Status EmitUnicast(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination, SendHook send_hook,
      std::vector<isa::InstructionProto>& program) override;
  // Each source piece sent once to every destination tile of the first
  // group, each taking its overlap.
  absl::Status EmitBroadcast(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination,
      std::vector<isa::InstructionProto>& program) override;
  // UNIMPLEMENTED "Not implemented".
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcast(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) override;
  // EmitBroadcast.
  absl::Status EmitBroadcastBySync(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination,
      std::vector<isa::InstructionProto>& program) override;
  // UNIMPLEMENTED "Not implemented".
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcastBySync(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphScatter(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) override;

  // The scalar core's half of one piece of a shard: `bytes` received from
  // the ring into the staging buffer from row `row` on, the filled part
  // flushed to the host (and the host address moved on) whenever the rest
  // would not fit. Returns the row after the piece. INTERNAL naming the
  // layer when a pass can neither receive nor flush a row.
  absl::StatusOr<int32_t> ReceiveIntoStaging(
      absl::string_view name, int32_t bytes,
      const model::ScalarMemoryBuffer& staging, int32_t row,
      const RegisterPair& host_address,
      const std::optional<model::ScalarMemoryBuffer>& capture,
      std::vector<isa::InstructionProto>& program);

 private:
  // The host-to-tiles road over a tile list.
  absl::StatusOr<tiles::SyncFlagDelta> HostToTiles(
      absl::string_view name, const LayerTileInfo& tiles,
      const std::vector<TileCoord>& tile_list, const HostTensorRecord& host,
      const RecordView& destination,
      std::vector<isa::InstructionProto>& program);
  // The narrow tiles-to-host road of a group over a tile list, each piece
  // rounded up to `alignment` bytes.
  absl::StatusOr<tiles::SyncFlagDelta> TilesToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const std::vector<TileCoord>& tile_list, const RecordView& source,
      const RegisterPair& host_address, int32_t alignment,
      std::vector<isa::InstructionProto>& program);
  // Both shard roads; `wide` sends from wide memory.
  absl::StatusOr<tiles::SyncFlagDelta> ShardToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const ShardDescription& shard, bool wide,
      std::vector<isa::InstructionProto>& program);
  // The three infeed forms: `source` sets the member.
  absl::Status Infeed(const isa::InfeedTypeProto& source,
                      const tiles::LoopNest& loops, const TileSet& tiles,
                      int32_t ring_flag, int32_t channel,
                      absl::Span<const SyncFlagAccess> conditions,
                      std::vector<isa::InstructionProto>& program);

  // ---- Steps the roads share.

  // Copies of the pieces into their tiles' staging buffers (group 0
  // only), each waiting until the previous send has left the buffer.
  absl::StatusOr<tiles::SyncFlagDelta> CopyPiecesToStaging(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, std::vector<isa::InstructionProto>& program);
  // An outfeed of `bytes` (whole units of the group transfer alignment)
  // into scalar memory; global counter 7 goes up by one.
  absl::Status Outfeed(int32_t bytes,
                       std::vector<isa::InstructionProto>& program);
  // A ring-to-scalar-core receive of `rows` rows of `buffer` from row
  // `row` on.
  // A condition of a scalar-core token: global counter `counter` at its
  // modelled value, everything counted so far done.
  tiles::SyncFlagAccess AllCounted(int32_t counter);
  // The scalar core's token before it reads scalar memory again, holding
  // it until every row received so far has landed.
  absl::Status ReadToken(const std::string& layer,
                         std::vector<isa::InstructionProto>& program);
  absl::Status ReceiveRows(const model::ScalarMemoryBuffer& buffer, int32_t row,
                           int32_t rows,
                           std::vector<isa::InstructionProto>& program);
  // `bytes` of the tile's staging buffer sent to the scalar core, the ring
  // token counted at loop position `token_position` (the whole send, or
  // each pass of its double buffer). Flag 17 and global counter 5 advance
  // in the model; returns the sends it adds to the tile's flag 16, for the
  // caller's delta.
  absl::StatusOr<int64_t> SendStagedToScalarCore(
      const TileInfo& tile, int32_t bytes, int token_position,
      std::vector<isa::InstructionProto>& program);
  // A piece that lies in wide memory sent to the scalar core: one pass of
  // its rows, waiting for the ring once.
  absl::Status SendWidePiece(const TileInfo& tile,
                             const model::MemoryBuffer& piece,
                             std::vector<isa::InstructionProto>& program);
  // The consumer half of one piece between tiles: the ring into the
  // consumer's receive buffer (stage 1) and on into `piece` (stage 0);
  // flags 11 and 14 of the consumer advance in the model.
  absl::Status ReceiveFromRing(const TileInfo& consumer,
                               const model::MemoryBuffer& piece);
  // The producer half: `piece` (`bytes` of it) into the producer's staging
  // buffer (stage 3) and onto the ring to `destinations` (stage 2), the
  // send shown to the hook first. Flags 13 and 16 of the producer go into
  // `producer_delta`, or into the model without one; flag 17 and global
  // counter 5 advance by one.
  absl::Status SendToRing(const TileInfo& producer,
                          const model::MemoryBuffer& piece, int64_t bytes,
                          const TileSet& destinations,
                          const std::optional<SendHook>& send_hook,
                          std::vector<isa::InstructionProto>& program,
                          tiles::SyncFlagDelta* producer_delta);

  // The tile record at a grid position; outside the table is fatal.
  static const TileInfo& Record(const LayerTileInfo& tiles, int32_t row,
                                int32_t column);
  // Grid position of position (r, c) of group g.
  TileCoord GroupTile(int32_t group, int32_t r, int32_t c) const;
  // Adds `count`, wrapping, to a flag of one tile in the model.
  void AdvanceTile(int32_t flag, const TileCoord& tile, int64_t count);
  // The tile's flag value in the model.
  int32_t Current(int32_t flag, const TileCoord& tile, int32_t bank = 0);
  int32_t CurrentGlobal(int32_t counter);
  // A condition on a per-tile flag or a global counter, its value masked,
  // tied to the loop carrying `kind`.
  SyncFlagAccess TileCondition(int32_t flag, int64_t value, int32_t count,
                               int kind);
  SyncFlagAccess GlobalCondition(int32_t counter, int64_t value, int32_t count,
                                 int kind);
  // Fatal when a wait `distance` away is farther than a flag can express.
  void CheckTileDistance(int64_t distance);
  void CheckGlobalDistance(int64_t distance);
  TileSet NoEndpoints() const;
  TileSet ScalarCoreEndpoints() const;
  int32_t EndpointBit(const TileCoord& tile) const;

  emit::HibCodeGenerator* hib_code_generator_;
  emit::ScalarCoreCodeGenerator* scalar_core_code_generator_;
  emit::UnsignedCodeGenerator* unsigned_code_generator_;
  NarrowWideCodeGenerator* narrow_wide_code_generator_;
  const tiles::MemoryGeometry* memory_buffer_converter_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_TENSOR_MOVEMENT_CODE_GENERATOR_V1_H_
