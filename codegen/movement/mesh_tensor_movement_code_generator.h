#ifndef KORVEX_CODEGEN_MOVEMENT_MESH_TENSOR_MOVEMENT_CODE_GENERATOR_H_
#define KORVEX_CODEGEN_MOVEMENT_MESH_TENSOR_MOVEMENT_CODE_GENERATOR_H_

// The tensor movements of chips whose tiles reach the ring straight from
// narrow memory over virtual channels (interconnect option 70): a tile
// sends its piece with a narrow-to-ring transfer and receives into narrow
// memory, on channels the channel manager binds to the endpoints; the
// scalar core feeds the ring from its staging memories a (activations) and
// b (parameters) and takes from it with outfeeds; host memory is reached by
// DMA through the scalar core. Ring transfers of high-bandwidth packets
// need row-group aligned narrow buffers.
//
// Every movement keeps the modelled sync flags in step with what its
// instructions do: it changes them directly or returns the change as a
// delta, as each operation says. Staging buffers of memory a start at the
// row global counter 0 names (rows received; counter 2 counts rows pushed
// on), so successive movements rotate through it. Statuses of the
// sub-generators and the emitter come back unchanged; the movements' own
// refusals name the layer (the operation's name). Broken contracts of the
// compile's own state are fatal.
//
// The road not built yet (the inter-die network) returns
// UNIMPLEMENTED naming the layer and emit nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "codegen/movement/broadcast_move_planner.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "emit/bandwidth_mode_selector.h"
#include "emit/hib_code_generator.h"
#include "emit/scalar_core_code_generator.h"
#include "emit/tensor_movement_code_generator.h"
#include "emit/unsigned_code_generator.h"
#include "emit/virtual_channel_manager.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/builders/tile_region.h"
#include "loops/nests/loop_nest.h"
#include "memory/tile_info.h"

namespace korvex::codegen {

using emit::HostTensorRecord;
using emit::RecordView;

// A window of host memory: the registers holding the host tensor's base,
// and the window's byte offset and size from it.
struct HostRange {
  emit::RegisterPair address{};
  int32_t byte_offset = 0;
  int32_t byte_size = 0;
};

// How `bytes` fall into ring packets of `packet` bytes for an outfeed: rows
// per packet, whole packets, the rows of a last partial packet and whether
// there is one; `step` is 1. Rows are `row_bytes` wide; a packet or a tail
// of partial rows is fatal.
struct OutfeedWindow {
  int32_t rows = 0;
  int32_t packets = 0;
  int32_t partial_rows = 0;
  int32_t has_partial = 0;
  int32_t step = 1;
};
OutfeedWindow MakeOutfeedWindow(int32_t bytes, int32_t packet,
                                int32_t row_bytes);

// The settings of a tile's ring consumer A (id 0) or B (1): the receive's
// consumer, the flag a sender waits on and advances, the flag that counts
// receives and the global counter of the consumer's announcements.
struct ConsumerSettings {
  int32_t ring_consumer = 0;
  int32_t source_flag = 17;
  int32_t received_flag = 14;
  int32_t global_counter = 5;
};
// The settings of one or two distinct ids, in order; INTERNAL "Only 1 or 2
// consumer ids can be passed.", "duplicated consumer ids cannot be
// passed." or "Only CONSUMER_A/B can be passed." otherwise.
absl::StatusOr<std::vector<ConsumerSettings>> ConsumerSettingsForIds(
    absl::Span<const int32_t> ids);
// The nest kind at which a wait of a traversal class applies: the double
// buffer's for class 2, the receive's sync point otherwise.
int TraversalClassKind(int32_t traversal_class);
// The waits of a move's reader syncs on `tile`: each on its flag and unit,
// at the modelled value plus what `pending` already adds plus its offset,
// counting its step. With `check`, a distance beyond a per-tile wait is
// fatal.
std::vector<emit::SyncFlagAccess> ReaderSyncWaits(
    const tiles::SyncFlags& flags, absl::Span<const ReaderSyncUpdate> updates,
    const TileCoord& tile, const tiles::SyncFlagDelta& pending, bool check);

class MeshTensorMovementCodeGenerator
    : public emit::TensorMovementCodeGenerator {
 public:
  // The interface's services, then the channel manager and the six
  // sub-generators and geometry this variant works through, each required
  // (fatal when null, checked in this order) and outliving the generator.
  // The ring packet and the narrow transfer must be whole narrow rows, and
  // the narrow rows the scalar core's (fatal otherwise).
  MeshTensorMovementCodeGenerator(
      const ChipConfig* config, const CompilerOptions* options,
      const Parallelism* parallelism,
      const emit::InstructionEmitter* instruction_emitter,
      tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager,
      const emit::SpillMemoryLayout& spill_layout,
      emit::ParameterStreamInfo* parameter_stream_info,
      emit::VirtualChannelManager* vc_manager,
      emit::HibCodeGenerator* hib_code_generator,
      emit::ScalarCoreCodeGenerator* scalar_core_code_generator,
      emit::UnsignedCodeGenerator* unsigned_code_generator,
      NarrowToNarrowCodeGeneratorInterface* narrow_to_narrow_code_generator,
      NarrowWideCodeGenerator* narrow_wide_code_generator,
      const tiles::MemoryGeometry* memory_buffer_converter);

  // ---- Host to tiles.

  // The direct road when every piece is one packet-aligned run of the host
  // tensor, the pieces back to back (DirectHostToNarrow; a failure after
  // its rules passed is returned), else the staged one (StagedHostToNarrow).
  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToNarrowSlices(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const HostTensorRecord& host, const RecordView& destination,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // Whether EmitHostToNarrowSlices takes the input: the direct road's
  // rules hold, or the staged road's checks pass and its copies can write
  // the fill value (the compute-array copies of chips without
  // narrow-to-narrow DMA, tile option 116, write none). Nothing is emitted.
  bool CanEmitHostToNarrowSlices(
      const LayerTileInfo& tiles, int32_t group, const HostTensorRecord& host,
      const RecordView& destination,
      absl::Span<const uint8_t> fill_value) const override;
  // The packed stream into ring_order_tiles() (HostToNarrowPerTile).
  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTiles(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) override;
  // A parameter tensor staged in memory b (StageParameterTensor) and
  // multicast row of tiles by row of tiles as StagedHostToNarrow does,
  // every group receiving what group 0 does; the flags applied.
  absl::Status EmitHostToTilesReplicated(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program) override;
  // A parameter tensor staged in memory b (StageParameterTensor), pushed
  // onto the ring to the scalar core and taken by one outfeed into the
  // buffer's first rows, as many as memory b's rows push; INVALID_ARGUMENT
  // naming the layer, nothing emitted, when the buffer has fewer.
  absl::Status EmitParameterBufferToScalar(
      absl::string_view name, const HostTensorRecord& host,
      const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) override;
  // A spilled tensor back into the ring-ordered tiles: the window staged
  // in memory a and streamed to all receivers, packets dealt in turn; each
  // tile takes its own into its spill-fetch double buffer (fatal without)
  // and the narrow-to-narrow generator copies them into place. The window
  // must be whole packets for every receiver (fatal otherwise). Delta: the
  // receives and copies, for the caller.
  absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTilesStream(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) override;

  // ---- Tiles to host.

  // The group's pieces pushed onto the ring to one outfeed and one host
  // DMA of their bytes, each rounded up to the piece's rows, each tile's
  // push an instruction of its own (it counts one token); a tile with an
  // output double buffer sends half by half as the layer fills them (flag
  // 20). With `merge_by_sync` (defined for group 0) each row of tiles
  // counts its sends together and every y position of a row gets its own
  // handshake; the pieces of a row must span the same y extent (fatal
  // otherwise). Delta: zero, every change applied.
  absl::StatusOr<tiles::SyncFlagDelta> EmitGroupNarrowToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const emit::RegisterPair& host_address,
      bool merge_by_sync, std::vector<isa::InstructionProto>& program) override;
  // The tiles of ring_order_tiles() (NarrowToHostPerTile at the stream
  // alignment).
  absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHost(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const emit::RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) override;
  // A spill of the ring-ordered tiles' pieces relayed along the chain
  // through their spill-fetch buffers (slots along y, halves along the
  // batch; fatal without), the first tile pushing the whole run to the
  // scalar core for one outfeed and one host DMA. Delta: zero, every
  // change applied; flag 20 brought level on every tile at the end.
  absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHostStream(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const emit::RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) override;
  // The group's pieces in wide memory (whole wide rows) staged half by
  // half into each tile's "ring_double_buffered" narrow buffer (group 0
  // only: other groups find their halves staged; fatal without the
  // buffer), pushed to the scalar core as the halves fill on the channels
  // that carry it (no route opened, no token waited for), one host DMA of
  // the staged bytes each rounded up to the host alignment, then per tile
  // its own route, outfeed and handshake. Delta: zero.
  absl::StatusOr<tiles::SyncFlagDelta> EmitGroupWideToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const emit::RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) override;
  // The group's pieces (an optional head before them and tail after)
  // through the shard's stage of scalar memory to the host: one host DMA
  // of everything rounded up to the host alignment; the pieces pushed to
  // the scalar core; each tile's stream written into the stage
  // (OutfeedThroughStage) and answered with a handshake; the stage's rows
  // streamed out whenever it fills and at the end, with the padding. The
  // capture buffers take the stream's first and last rows. Delta: zero.
  absl::StatusOr<tiles::SyncFlagDelta> EmitShardNarrowToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const emit::ShardDescription& shard,
      std::vector<isa::InstructionProto>& program) override;
  // UNIMPLEMENTED naming the layer: this chip has no road from wide memory
  // to a shard of the host (a model whose output lies in wide memory).
  absl::StatusOr<tiles::SyncFlagDelta> EmitShardWideToHost(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const emit::ShardDescription& shard,
      std::vector<isa::InstructionProto>& program) override;

  // ---- Tiles and scalar memory.

  // One group's pieces gathered into the scalar-memory buffer by one
  // outfeed, piece after piece; a handshake per piece. Delta: zero.
  absl::StatusOr<tiles::SyncFlagDelta> EmitNarrowToScalar(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) override;
  // The same from wide memory: the pieces staged as EmitGroupWideToHost
  // stages them (group 0 only) and pushed as their halves fill; a tile
  // whose view is empty sends nothing.
  absl::Status EmitWideToScalar(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const RecordView& source, const model::ScalarMemoryBuffer& destination,
      std::vector<isa::InstructionProto>& program) override;
  // The buffer infed to the tiles of one group that hold a piece in rows of
  // its transfer width (its second alignment, when it has one): one
  // receive for all, or, for rows wider than its own above one narrow row,
  // ScatterThroughStaging. INVALID_ARGUMENT "ScalarMemory buffer = %d bytes
  // and NarrowMemory buffer = %d bytes. They should be the same size for
  // %s." before anything is emitted when a piece's rows differ from the
  // buffer.
  absl::Status EmitScalarToTiles(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const model::ScalarMemoryBuffer& source, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) override;

  // ---- The inter-die network and the infeed pipelines.

  absl::Status EmitNarrowToVirtualNetwork(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, int32_t network,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitVirtualNetworkToNarrow(
      absl::string_view name, const LayerTileInfo& tiles, int32_t network,
      const RecordView& destination,
      std::vector<isa::InstructionProto>& program) override;
  // A global token named `name` between the infeed pipelines of a chip
  // with several; nothing otherwise.
  absl::Status EmitMultiInfeedSync(
      absl::string_view name,
      std::vector<isa::InstructionProto>& program) override;
  // The same, named "<name>::multi_infeed", when `count` pushed rows are
  // more than a global counter's wait can reach.
  absl::Status EmitMultiInfeedSyncForTiles(
      absl::string_view name, int32_t count,
      std::vector<isa::InstructionProto>& program) override;
  // One infeed onto the channels bound to the endpoints, from memory a
  // (activations), memory b (parameters) or scalar memory; `channel` is
  // the infeed value, `ring_flag` is not read. The ring token it gives each
  // listed tile (flag 17) and the scalar core (global counter 5) is
  // counted in the flags. The instruction is appended even when filling it
  // fails.
  absl::Status EmitActivationInfeed(
      absl::string_view name, const tiles::LoopNest& loops,
      const emit::TileSet& endpoints, int32_t ring_flag, int32_t channel,
      absl::Span<const emit::SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitParameterInfeed(
      absl::string_view name, const tiles::LoopNest& loops,
      const emit::TileSet& endpoints, int32_t ring_flag, int32_t channel,
      absl::Span<const emit::SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitScalarMemoryInfeed(
      absl::string_view name, const tiles::LoopNest& loops,
      const emit::TileSet& endpoints, int32_t ring_flag, int32_t channel,
      absl::Span<const emit::SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) override;

  // ---- Ring receives on channels bound to exactly the endpoints:
  // FAILED_PRECONDITION "VC must have been allocated for this to work."
  // naming the layer without, nothing emitted.

  // One receive per tile of the set, each waiting as `waits` says; the
  // instruction-list ids are `ids` ({0} when empty). Delta: per tile, the
  // receive's passes on flag 14 (consumer 0) or 15 (consumer 1).
  absl::StatusOr<tiles::SyncFlagDelta> EmitRingToWide(
      absl::string_view name, int32_t consumer, const tiles::LoopNest& loops,
      const emit::TileSet& endpoints, emit::WaitListCallback waits,
      absl::Span<const int32_t> ids,
      std::vector<isa::InstructionProto>& program) override;
  // One receive shared by every tile of the set, in steps of memory b's
  // rows, synchronised at the loop carrying `loop_attribute` (none for 0).
  absl::Status EmitRingToNarrow(
      absl::string_view name, int32_t consumer,
      const model::MemoryBuffer& destination, const emit::TileSet& endpoints,
      int32_t loop_attribute, absl::Span<const emit::SyncFlagAccess> conditions,
      std::vector<isa::InstructionProto>& program) override;

  // ---- Between tiles.

  absl::Status EmitUnicast(
      absl::string_view name, const LayerTileInfo& tiles,
      const emit::TileView& source, const emit::TileView& destination,
      emit::SendHook send_hook,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitBroadcast(
      absl::string_view name, const LayerTileInfo& tiles,
      const emit::TileView& source, const emit::TileView& destination,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcast(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status EmitBroadcastBySync(
      absl::string_view name, const LayerTileInfo& tiles,
      const emit::TileView& source, const emit::TileView& destination,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcastBySync(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) override;
  absl::StatusOr<tiles::SyncFlagDelta> EmitGraphScatter(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) override;

  // Source pieces stacked along z (at least two, equal otherwise), spanning
  // at most as many dimensions as a ring send can walk, received by
  // exactly the sources in order or by one of them.
  bool CanBroadcastContiguously(
      const emit::TileView& source,
      const emit::TileView& destination) const override;

  // ---- The steps the roads share, public for their tests.

  // A plan's sources stacked into one receive per target (the merged
  // target move; the other sources of a single target receive with the
  // plan's dummy move, unwaited and uncounted), on one allocated channel,
  // per tile group. Delta: receives (the consumer's flag) and sends (flag
  // 16), for the caller; the senders' flag is advanced on the receivers.
  absl::StatusOr<tiles::SyncFlagDelta> EmitContiguousBroadcast(
      const BroadcastMovePlanner& plan, int32_t consumer_id,
      std::vector<isa::InstructionProto>& program);
  // Each source's receives and send in turn, the sources alternating over
  // the consumers' settings and channels; `by_sync` announces each send
  // with a token increment on the receiver at or before the source on the
  // ring and works per tile group (else more than one group is
  // UNIMPLEMENTED naming the layer). Delta as above.
  absl::StatusOr<tiles::SyncFlagDelta> EmitConsumerBroadcast(
      absl::string_view name, const BroadcastMovePlanner& plan,
      absl::Span<const int32_t> consumer_ids, bool by_sync,
      std::vector<isa::InstructionProto>& program);

  // rows x columns + 1 bits, only the scalar core's (the last) set.
  emit::EndpointSet ScalarCoreEndpointMask() const;
  const emit::BandwidthModeSelector& bandwidth_mode() const {
    return bandwidth_mode_;
  }
  // The host range DMAed into `staging` (memory a at the row global
  // counter 0 names) and received there by the scalar core, each
  // receive waiting until at most `credit - 1` received rows are still
  // unsent. Instructions: the address add, the receive, the DMA. Delta:
  // global counter 0 by the rows received, for the caller.
  absl::StatusOr<tiles::SyncFlagDelta> StageHostRange(
      absl::string_view name, const HostTensorRecord& host,
      const HostRange& range, const model::RowMemoryBuffer& staging,
      std::vector<isa::InstructionProto>& program);
  // The direct host road of slot 3: its rules are checked first and a
  // broken one is returned with nothing emitted (UNIMPLEMENTED or
  // INVALID_ARGUMENT with the rule's text); then the window is staged once
  // and each piece pushed to its tile alone. Delta: zero, every change
  // applied.
  // One tile's piece of one batch index on the direct road, at bytes
  // [start, end) of the host tensor.
  struct HostPiece {
    TileCoord tile;
    model::MemoryBuffer buffer;
    int64_t start = 0;
    int64_t end = 0;
  };
  // The direct road's pieces, batch index outer, then rows, then columns,
  // or the first broken rule.
  absl::StatusOr<std::vector<HostPiece>> DirectHostPieces(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination) const;
  absl::StatusOr<tiles::SyncFlagDelta> DirectHostToNarrow(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program);

  // A host stream packed tile after tile (`tile_list` order, each piece
  // from a multiple of the stream alignment) staged once in memory a and
  // pushed to each tile alone; the tiles store the pieces as
  // EmitHighBandwidthRingToNarrow does (its delta applied at once). Delta:
  // zero, every change applied.
  absl::StatusOr<tiles::SyncFlagDelta> HostToNarrowPerTile(
      absl::string_view name, const LayerTileInfo& tiles,
      const std::vector<TileCoord>& tile_list, const HostTensorRecord& host,
      const RecordView& destination,
      std::vector<isa::InstructionProto>& program);
  // The listed tiles' pieces to the host: every tile's push to the scalar
  // core, one host DMA of the pieces each rounded up to `alignment`, then
  // per tile an outfeed and its handshake (waited for with one outfeed
  // pipeline, scalar-core option 105 below 2). Delta: zero.
  absl::StatusOr<tiles::SyncFlagDelta> NarrowToHostPerTile(
      absl::string_view name, const LayerTileInfo& tiles,
      const std::vector<TileCoord>& tile_list, const RecordView& source,
      const emit::RegisterPair& host_address, int32_t alignment,
      std::vector<isa::InstructionProto>& program);
  // Host input for tile group `group` through the tiles' host-input
  // buffers: the window staged once; per batch index each tile row's part
  // multicast to the row's tiles, and (group 0 only) each piece copied out
  // by the narrow-to-narrow generator with `fill_value`; rows of the window
  // between two tile rows' parts are counted as pushed on by a token.
  // Inputs whose tiles have double-buffered host-input buffers are not
  // built yet (UNIMPLEMENTED naming the layer); an unaligned host-input buffer
  // is INVALID_ARGUMENT "Intermediate buffer MUST be aligned for high bandwidth
  // mode". Delta: the receives, for the caller.
  // What the staged road (and its parameter form) refuses before it emits
  // anything: tiles without the host-input buffers it receives into (or
  // with unaligned ones), pieces that do not join into one window, pieces
  // that double-buffered halves cannot take.
  absl::Status CheckStagedHostInput(absl::string_view name,
                                    const LayerTileInfo& tiles, int32_t group,
                                    const HostTensorRecord& host,
                                    const RecordView& destination,
                                    bool parameters) const;
  absl::StatusOr<tiles::SyncFlagDelta> StagedHostToNarrow(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const HostTensorRecord& host, const RecordView& destination,
      absl::Span<const uint8_t> fill_value,
      std::vector<isa::InstructionProto>& program);
  // The tiles' side of ring data for narrow memory: pieces aligned to the
  // packet's row group are received directly, the others into the tile's
  // "ring_double_buffered" narrow buffer (fatal without) and copied on by
  // the narrow-to-narrow generator, or, when tile [0][0] has an
  // "nm_to_nm_relay" wide buffer, relayed through that buffer
  // (RelayThroughWide). INVALID_ARGUMENT "Intermediate buffer MUST be
  // aligned for high bandwidth mode" naming the layer for an unaligned
  // intermediate buffer. Delta: the receives (flag 14, every tile group)
  // and copies, for the caller.
  absl::StatusOr<tiles::SyncFlagDelta> EmitHighBandwidthRingToNarrow(
      absl::string_view name, const LayerTileInfo& tiles,
      absl::Span<const int32_t> channels, const RecordView& destination,
      std::vector<isa::InstructionProto>& program);

  // One tile's stream of `bytes` (whole narrow rows), sent in `nest`,
  // written into `stage` from row `position`: where the stage cannot take
  // the rest, the rows that fit are written, the stage's filled rows
  // streamed to the host and writing resumes at row 0. `first` copies the
  // rows at the stream's start, `last` the rows at its end
  // (UNIMPLEMENTED "Compiler needs support." naming the layer when they
  // would span the stage's wrap). The stage is drained early when the rows
  // left do not start and end on its wider rows. Returns the next free row.
  absl::StatusOr<int32_t> OutfeedThroughStage(
      absl::string_view name, absl::Span<const int32_t> channels,
      const tiles::LoopNest& nest, int64_t bytes,
      const model::ScalarMemoryBuffer& stage, int32_t position,
      const std::optional<model::ScalarMemoryBuffer>& first,
      const std::optional<model::ScalarMemoryBuffer>& last,
      std::vector<isa::InstructionProto>& program);
  // A transfer shape cut so that no piece's step is longer than the stage;
  // UNIMPLEMENTED naming the layer when a row group is.
  static absl::StatusOr<std::vector<tiles::TtuTransferShape>> StagePieces(
      absl::string_view name, const tiles::TtuTransferShape& shape,
      int32_t stage_rows);

 private:
  // A tile's push to the scalar core: where from and in which nest.
  struct TileSend {
    TileCoord tile;
    tiles::LoopNest nest;
    // Out of a staging double buffer: the halves its staging copy filled.
    int64_t staged_halves = 0;
  };
  // The sends' pieces gathered into the scalar-memory buffer by one
  // outfeed, a handshake per piece; `staged` sends leave a staging double
  // buffer half by half (PushStagedSend).
  absl::Status GatherToScalar(absl::Span<const TileSend> sends, bool staged,
                              const model::ScalarMemoryBuffer& destination,
                              std::vector<isa::InstructionProto>& program);
  // An outfeed's handshake: it waits for the push before and takes two
  // steps of global counter 5.
  absl::Status Handshake(std::vector<isa::InstructionProto>& program);
  // UNIMPLEMENTED naming the layer, before anything is emitted, when a
  // tile holding data has a piece that is not whole wide-memory rows.
  absl::Status CheckWideRows(absl::string_view name, const LayerTileInfo& tiles,
                             const RecordView& source) const;
  // The wide pieces of the tiles that hold data copied into the halves of
  // their "ring_double_buffered" narrow buffers, each half once its send
  // has taken the one before; flag 11 counts the halves filled on every
  // staged tile.
  absl::Status StageWidePieces(absl::string_view name,
                               const LayerTileInfo& tiles,
                               const RecordView& source,
                               std::vector<isa::InstructionProto>& program);
  // The send of `bytes` out of the tile's staging double buffer, whose
  // copy filled `staged_halves` halves.
  TileSend StagedWideSend(const TileInfo& tile, int64_t bytes,
                          int64_t staged_halves) const;
  // The halves the staging copy fills with the tile's wide piece.
  int64_t StagedHalves(const TileInfo& tile, const RecordView& source) const;
  // The send, each half once the staging copy has filled it; flag 17
  // advanced.
  absl::Status PushStagedSend(const TileSend& send,
                              absl::Span<const int32_t> channels);

  // The copies of the wide relay: each staged piece from the tile's
  // intermediate buffer into its "nm_to_nm_relay" wide buffer (fatal
  // without), half by half, and from there into place. Delta: the copies'
  // passes (flags 13 and 11), for the caller.
  absl::StatusOr<tiles::SyncFlagDelta> RelayThroughWide(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& destination,
      const std::function<model::MemoryBuffer(const TileCoord&)>& staged_piece,
      std::vector<isa::InstructionProto>& program);
  // A scatter of a buffer wider than the narrow rows: each receiving tile
  // of the group takes the ring's halves into its "ring_double_buffered"
  // buffer, released by the copies out of it into the pieces (the tiles
  // of `endpoints`); the flags applied.
  absl::Status ScatterThroughStaging(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const emit::TileSet& endpoints, const RecordView& destination,
      absl::Span<const int32_t> channels,
      std::vector<isa::InstructionProto>& program);
  // One outfeed of `rows` ring rows into the stage from `first_row`.
  absl::Status OutfeedIntoStage(const model::ScalarMemoryBuffer& stage,
                                int32_t first_row, int32_t rows,
                                absl::Span<const int32_t> channels,
                                std::vector<isa::InstructionProto>& program);
  // The staged roads: rows of the host tensor (`parameters`: the parameter
  // stream through memory b, replicated to every group) multicast to the
  // tiles' host-input buffers and copied out.
  absl::StatusOr<tiles::SyncFlagDelta> MulticastRows(
      absl::string_view name, const LayerTileInfo& tiles, int32_t group,
      const HostTensorRecord& host, const RecordView& destination,
      absl::Span<const uint8_t> fill_value, bool parameters,
      std::vector<isa::InstructionProto>& program);
  // The parameter tensor received into `staging` (memory b) and DMAed from
  // the host, each unless the parameter stream already provides it.
  absl::Status StageParameterTensor(
      absl::string_view name, const HostTensorRecord& host,
      const model::RowMemoryBuffer& staging,
      std::vector<isa::InstructionProto>& program);
  // The nest in which a piece leaves its tile for the ring, in the steps
  // the bandwidth mode allows.
  tiles::LoopNest PieceSendNest(const model::MemoryBuffer& piece) const;
  // The send of `bytes` out of an output double buffer, half by half.
  tiles::LoopNest HalvesSendNest(const model::MemoryBuffer& buffer,
                                 int64_t bytes) const;
  // Where a push to the scalar core counts its ring transfers (a loop
  // position) and what it waits for of flag 17: its modelled value plus
  // `offset`, `count` transfers per pass.
  struct RingTokenWait {
    int position = tiles::kOutsideLoopPosition;
    int64_t offset = 0;
    int32_t count = 1;
  };
  // A tile's piece onto the ring to the scalar core on `channels`, waiting
  // for flag 17 as `token` says (and for `more_waits`); added to the
  // instruction list, its sync-point passes counted on flag 16. The
  // caller advances flag 17.
  absl::Status PushNestToScalarCore(
      tiles::LoopNest nest, const TileCoord& tile,
      absl::Span<const int32_t> channels,
      absl::Span<const emit::SyncFlagAccess> more_waits,
      const RingTokenWait& token);
  absl::Status PushToScalarCore(const model::MemoryBuffer& piece,
                                const TileCoord& tile,
                                absl::Span<const int32_t> channels);
  // A ring send of `loops` from `tile` to the endpoints on `channel`,
  // waiting for the source flag's modelled value; its sends counted at
  // flag 16 in `delta`.
  absl::StatusOr<isa::InstructionProto> FillSend(const tiles::LoopNest& loops,
                                                 const TileCoord& tile,
                                                 int32_t channel,
                                                 const emit::TileSet& endpoints,
                                                 int32_t source_flag,
                                                 tiles::SyncFlagDelta& delta);
  // A ring receive on `tile` added to the instruction list, its passes
  // counted at `counted_flag` in `delta` when given.
  absl::Status ReceiveFromRing(const tiles::LoopNest& loops,
                               int32_t ring_consumer, int32_t channel,
                               absl::Span<const emit::SyncFlagAccess> waits,
                               const TileCoord& tile,
                               std::optional<int32_t> counted_flag,
                               tiles::SyncFlagDelta& delta);
  // Adds `count`, wrapping, to a per-tile flag of one tile.
  void AdvanceTile(int32_t flag, const TileCoord& tile, int64_t count);
  // The host tensor as a region of bytes from its base offset.
  static tiles::TileRegion HostRegion(const HostTensorRecord& host);
  // The host bytes [start, end), the start rounded down to the host DMA
  // alignment.
  HostRange HostWindow(const HostTensorRecord& host, int64_t start,
                       int64_t end) const;
  // Memory a from the row global counter 0 names.
  model::RowMemoryBuffer MemoryAStaging() const;
  // The scalar core's push of `push` (rows of memory a) to the endpoints
  // on `channels`, once the rows have arrived; its tokens counted as
  // CountInfeedTokens does.
  absl::Status PushFromMemoryA(const tiles::LoopNest& push,
                               const emit::TileSet& endpoints,
                               absl::Span<const int32_t> channels,
                               const emit::SyncFlagAccess& arrived,
                               std::vector<isa::InstructionProto>& program);
  // Counts the ring token an infeed over channels gives each of its
  // endpoints: flag 17 on a tile, global counter 5 on the scalar core.
  void CountInfeedTokens(const emit::TileSet& endpoints);
  // One infeed of the member `source` selects, its tokens counted.
  absl::Status Infeed(const isa::InfeedTypeProto& source,
                      const tiles::LoopNest& loops,
                      const emit::TileSet& endpoints, int32_t value,
                      absl::Span<const emit::SyncFlagAccess> conditions,
                      std::vector<isa::InstructionProto>& program);
  // The channels bound to exactly the endpoints; FAILED_PRECONDITION
  // naming the layer when there are none.
  absl::StatusOr<std::vector<int32_t>> AllocatedChannels(
      absl::string_view name, const emit::TileSet& endpoints) const;
  absl::Status MultiInfeedToken(const std::string& name,
                                std::vector<isa::InstructionProto>& program);
  // UNIMPLEMENTED naming the layer, for the roads not built yet.
  static absl::Status NotBuilt(absl::string_view name);

  emit::EndpointSet ToEndpointSet(const emit::TileSet& endpoints) const;
  emit::TileSet ToTileSet(const emit::EndpointSet& endpoints) const;
  emit::TileSet NoEndpoints() const;
  int32_t CurrentGlobal(int32_t counter) const;

  emit::VirtualChannelManager* vc_manager_;
  emit::HibCodeGenerator* hib_code_generator_;
  emit::ScalarCoreCodeGenerator* scalar_core_code_generator_;
  emit::UnsignedCodeGenerator* unsigned_code_generator_;
  NarrowToNarrowCodeGeneratorInterface* narrow_to_narrow_code_generator_;
  NarrowWideCodeGenerator* narrow_wide_code_generator_;
  const tiles::MemoryGeometry* memory_buffer_converter_;
  emit::BandwidthModeSelector bandwidth_mode_;
  // The dimensions a ring send's traversal can walk.
  int32_t broadcast_dimension_limit_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_MESH_TENSOR_MOVEMENT_CODE_GENERATOR_H_
