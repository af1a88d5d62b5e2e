#ifndef KORVEX_EMIT_TENSOR_MOVEMENT_CODE_GENERATOR_H_
#define KORVEX_EMIT_TENSOR_MOVEMENT_CODE_GENERATOR_H_

// The interface through which layer generators move tensors between the
// host, the scalar core, the tiles' memories and the ring. Two variants
// implement the movements (one for chips with virtual channels, one for the
// first generation); this base holds what both share and the helpers that
// choose a movement from the data the caller has.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "emit/code_generator.h"
#include "emit/parameter_stream_info.h"
#include "emit/spill_memory_layout.h"
#include "emit/unsigned_code_generator.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::emit {

// A tensor in host memory as layer code hands it to the movements.
struct HostTensorRecord {
  std::string name;
  model::TensorBox box;
  int32_t element_bytes = 1;
  // The scalar registers holding the host address.
  RegisterPair address;
  int32_t byte_offset = 0;
};

// A tensor's piece on a tile (an empty slice: the tile holds none), asked
// by tile position or by the tile's record.
using TileView = std::function<model::MemoryBuffer(const TileCoord&)>;
using RecordView = std::function<model::MemoryBuffer(const TileInfo&)>;
// Called once per send instruction before it is stored: (source buffer,
// producer tile, send instruction, program).
using SendHook = absl::FunctionRef<absl::Status(
    const model::MemoryBuffer&, const TileInfo&, isa::InstructionProto&,
    std::vector<isa::InstructionProto>&)>;
// The waits of a ring receive on a tile, relative to its flags.
using WaitListCallback =
    absl::FunctionRef<std::vector<tiles::SyncFlagRef>(const TileCoord&)>;

// One output shard of one group streamed to the host through a staging
// buffer of scalar memory: optional rows written before and after the
// pieces, and optional buffers that keep a copy of the first and the last
// words of the stream.
struct ShardDescription {
  std::optional<model::ScalarMemoryBuffer> prefix;
  std::optional<model::ScalarMemoryBuffer> suffix;
  RecordView source;
  model::ScalarMemoryBuffer staging{0, 0};
  RegisterPair host_address{};
  std::optional<model::ScalarMemoryBuffer> tail_capture;
  std::optional<model::ScalarMemoryBuffer> head_capture;
};

class TensorMovementCodeGenerator : public CodeGenerator {
 public:
  // The six services of every generator, the model's spill layout (its
  // alignment is kept) and the parameter-stream table (required).
  TensorMovementCodeGenerator(const ChipConfig* config,
                              const CompilerOptions* options,
                              const Parallelism* parallelism,
                              const InstructionEmitter* instruction_emitter,
                              tiles::SyncFlags* sync_flags,
                              const isa::IdManager* id_manager,
                              const SpillMemoryLayout& spill_layout,
                              ParameterStreamInfo* parameter_stream_info);

  // ---- The movements. Each appends to `program` (directly or through the
  // instruction list, which it leaves empty); a delta is the change to the
  // modelled flags that the caller applies. `name` prefixes the names of
  // the emitted instructions where the variant uses it.

  // Host to the narrow memory of tile group `group` by ring-packet-aligned
  // output slices (input layers).
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitHostToNarrowSlices(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const HostTensorRecord& host, const RecordView& destination,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) = 0;
  // Whether EmitHostToNarrowSlices takes the input, asked before anything
  // is emitted; no by default.
  virtual bool CanEmitHostToNarrowSlices(
      const LayerTileInfo& tiles, int32_t group, const HostTensorRecord& host,
      const RecordView& destination,
      absl::Span<const uint8_t> fill_value) const {
    (void)tiles;
    (void)group;
    (void)host;
    (void)destination;
    (void)fill_value;
    return false;
  }
  // Host to the tiles of ring_order_tiles().
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTiles(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // Host to tile narrow memory, the same on every tile group (constant
  // layers). Both host-to-narrow forms hand `fill_value` (none when empty)
  // unchanged to the narrow-to-narrow copies that place the pieces.
  virtual absl::Status EmitHostToTilesReplicated(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) = 0;
  // A host tensor through the ring into a scalar-memory buffer.
  virtual absl::Status EmitParameterBufferToScalar(
      absl::string_view name, const HostTensorRecord& host,
      const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // Narrow memory of one tile group's tiles to the host.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitGroupNarrowToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const RegisterPair& host_address,
      bool merge_by_sync, std::vector<isa::InstructionProto>& program) = 0;
  // The tiles of ring_order_tiles() to the host.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHost(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHostStream(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTilesStream(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // Wide memory of one group's tiles to the host.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitGroupWideToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) = 0;
  // One output shard of one group to the host, its pieces in narrow or in
  // wide memory.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitShardNarrowToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const ShardDescription& shard,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitShardWideToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const ShardDescription& shard,
      std::vector<isa::InstructionProto>& program) = 0;
  // One group's pieces gathered into a scalar-memory buffer, from narrow
  // or from wide memory.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitNarrowToScalar(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::Status EmitWideToScalar(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // A scalar-memory buffer into the pieces of one group's tiles.
  virtual absl::Status EmitScalarToTiles(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const model::ScalarMemoryBuffer& source, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // Tile narrow memory to and from the inter-die virtual network.
  virtual absl::Status EmitNarrowToVirtualNetwork(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, int32_t network,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::Status EmitVirtualNetworkToNarrow(
      absl::string_view name, const LayerTileInfo& tiles, int32_t network,
      const RecordView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // Synchronisation between infeed pipelines, for all tiles or a count.
  virtual absl::Status EmitMultiInfeedSync(
      absl::string_view name, std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::Status EmitMultiInfeedSyncForTiles(
      absl::string_view name, int32_t tile_count,
      std::vector<isa::InstructionProto>& program) = 0;
  // One infeed from the scalar core onto the ring to the tiles of the mask
  // (activation, parameter and scalar-memory forms); `ring_flag` and
  // `channel` go unchanged to the instruction.
  virtual absl::Status EmitActivationInfeed(
      absl::string_view name, const LoopNest& loops, const TileSet& tiles,
      int32_t ring_flag, int32_t channel,
      absl::Span<const SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::Status EmitParameterInfeed(
      absl::string_view name, const LoopNest& loops, const TileSet& tiles,
      int32_t ring_flag, int32_t channel,
      absl::Span<const SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::Status EmitScalarMemoryInfeed(
      absl::string_view name, const LoopNest& loops, const TileSet& tiles,
      int32_t ring_flag, int32_t channel,
      absl::Span<const SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) = 0;
  // The tiles of the mask receive from the ring (consumer 0 or 1) into
  // wide or narrow memory.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitRingToWide(
      absl::string_view name, int32_t consumer, const LoopNest& loops,
      const TileSet& tiles, WaitListCallback waits,
      absl::Span<const int32_t> channels,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::Status EmitRingToNarrow(
      absl::string_view name, int32_t consumer,
      const model::MemoryBuffer& destination, const TileSet& tiles,
      int32_t loop_attribute, absl::Span<const SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) = 0;
  // Tile-to-tile redistribution.
  virtual absl::Status EmitUnicast(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination, SendHook send_hook,
      std::vector<isa::InstructionProto>& program) = 0;
  // Whether EmitUnicast can move between the tiles of the table (a road
  // that stages through buffers of the tile records needs them there);
  // yes by default.
  virtual bool CanEmitUnicast(const LayerTileInfo& tiles) const {
    (void)tiles;
    return true;
  }
  // Source pieces broadcast to the target tiles.
  virtual absl::Status EmitBroadcast(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // The moves of a tensor graph that pass through memory type 11.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcast(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) = 0;
  // The broadcasts synchronised through global sync flags.
  virtual absl::Status EmitBroadcastBySync(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcastBySync(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) = 0;
  // The all-to-all and scatter moves of a tensor graph.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitGraphScatter(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) = 0;
  // Whether a broadcast between the views can take one contiguous road;
  // no by default.
  virtual bool CanBroadcastContiguously(const TileView& source,
                                        const TileView& destination) const {
    (void)source;
    (void)destination;
    return false;
  }

  // ---- Dispatch.

  // Tiles into a spill block: the uniform form when `uniform` is non-zero.
  absl::StatusOr<tiles::SyncFlagDelta> EmitRead(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const RegisterPair& host_address,
      int32_t uniform, std::vector<isa::InstructionProto>& program);
  // A spill block into the tiles.
  absl::StatusOr<tiles::SyncFlagDelta> EmitWrite(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      int32_t uniform, std::vector<isa::InstructionProto>& program);
  // Each tile's source piece into the destination pieces it overlaps,
  // moved tile to tile as EmitUnicast moves them, every send passed
  // through `hook`. The movement brings the modelled flags up to date
  // itself, so `delta` is left as it is: the caller's running delta must
  // not count the transfers a second time.
  absl::Status Stream(absl::string_view name, const LayerTileInfo& tiles,
                      const TileView& source, const TileView& destination,
                      tiles::SyncFlagDelta& delta, SendHook hook,
                      std::vector<isa::InstructionProto>& program);
  // A broadcast when the source is replicated (identical pieces on other
  // than exactly one tile of a partition), directly when the targets lie
  // among the sources of the only partition; a redistribution otherwise.
  absl::Status MoveByDistribution(absl::string_view name,
                                  const LayerTileInfo& tiles,
                                  const TileView& target,
                                  const TileView& source, SendHook send_hook,
                                  std::vector<isa::InstructionProto>& program);
  // The local graph broadcast when every tile sending through memory type
  // 11 also receives through it, else the synchronised one.
  absl::StatusOr<tiles::SyncFlagDelta> MoveByGraph(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program);

  ParameterStreamInfo& parameter_stream_info() {
    return *parameter_stream_info_;
  }
  int32_t infeed_row_bytes() const { return infeed_row_bytes_; }
  int32_t group_transfer_alignment() const { return group_transfer_alignment_; }
  int32_t tile_transfer_alignment() const { return tile_transfer_alignment_; }
  int32_t memory_a_row_bytes() const { return memory_a_row_bytes_; }
  int32_t memory_b_row_bytes() const { return memory_b_row_bytes_; }
  int32_t scalar_row_bytes() const { return scalar_row_bytes_; }
  // The tile's bank count.
  int32_t tile_geometry_field5() const { return tile_geometry_field5_; }
  const std::vector<std::vector<TileCoord>>& group_tiles() const {
    return group_tiles_;
  }
  // Partition 0's tiles in reverse ring order: its last ring tile first,
  // tile (0, 0) last.
  const std::vector<TileCoord>& ring_order_tiles() const {
    return ring_order_tiles_;
  }

 private:
  ParameterStreamInfo* parameter_stream_info_;
  int32_t infeed_row_bytes_;
  int32_t group_transfer_alignment_;
  int32_t tile_transfer_alignment_;
  int32_t memory_a_row_bytes_;
  int32_t memory_b_row_bytes_;
  int32_t scalar_row_bytes_;
  int32_t tile_geometry_field5_;
  std::vector<std::vector<TileCoord>> group_tiles_;
  std::vector<TileCoord> ring_order_tiles_;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_TENSOR_MOVEMENT_CODE_GENERATOR_H_
