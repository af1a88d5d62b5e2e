#ifndef KORVEX_EMIT_TENSOR_MOVEMENT_CODE_GENERATOR_H_
#define KORVEX_EMIT_TENSOR_MOVEMENT_CODE_GENERATOR_H_

// The interface through which layer generators move tensors between the
// host, the scalar core, the tiles' memories and the ring. Two variants
// implement the movements (one for chips with virtual channels, one for the
// first generation); this base holds what both share and the helpers that
// choose a movement from the data the caller has.

#include <cstdint>
#include <functional>
#include <string>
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

// A tensor's piece on a tile (an empty slice: the tile holds none).
using TileView = std::function<model::MemoryBuffer(const TileCoord&)>;
using RecordView = std::function<model::MemoryBuffer(const TileInfo&)>;
// Called once per send instruction before it is stored: (source buffer,
// producer tile, send instruction, program).
using SendHook = absl::FunctionRef<absl::Status(
    const model::MemoryBuffer&, const TileInfo&, isa::InstructionProto&,
    std::vector<isa::InstructionProto>&)>;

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

  // ---- Movements the dispatch helpers choose between. A delta is the
  // change to the modelled flags that the caller applies.

  // Host to the tiles of ring_order_tiles(), per-tile or uniform blocks.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTiles(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitHostToTilesStream(
      absl::string_view name, const LayerTileInfo& tiles,
      const HostTensorRecord& host, const RecordView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // The tiles of ring_order_tiles() to the host.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHost(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitTilesToHostStream(
      absl::string_view name, const LayerTileInfo& tiles,
      const RecordView& source, const RegisterPair& host_address,
      std::vector<isa::InstructionProto>& program) = 0;
  // Tile-to-tile redistribution.
  virtual absl::Status EmitUnicast(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination, SendHook send_hook,
      std::vector<isa::InstructionProto>& program) = 0;
  // A replicated source broadcast to the target tiles, directly or
  // synchronised through global sync flags.
  virtual absl::Status EmitBroadcast(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::Status EmitBroadcastBySync(
      absl::string_view name, const LayerTileInfo& tiles,
      const TileView& source, const TileView& destination,
      std::vector<isa::InstructionProto>& program) = 0;
  // The moves of a tensor graph that pass through memory type 11.
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcast(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::StatusOr<tiles::SyncFlagDelta> EmitGraphBroadcastBySync(
      absl::string_view name, const tiles::TensorGraph& graph,
      absl::Span<const int32_t> consumer_ids,
      std::vector<isa::InstructionProto>& program) = 0;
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
  int32_t line_bytes() const { return line_bytes_; }
  int32_t group_transfer_alignment() const { return group_transfer_alignment_; }
  int32_t tile_transfer_alignment() const { return tile_transfer_alignment_; }
  int32_t memory_a_row_bytes() const { return memory_a_row_bytes_; }
  int32_t memory_b_row_bytes() const { return memory_b_row_bytes_; }
  int32_t scalar_row_bytes() const { return scalar_row_bytes_; }
  int32_t bank_count() const { return bank_count_; }
  const std::vector<std::vector<TileCoord>>& group_tiles() const {
    return group_tiles_;
  }
  // The partition-0 tiles in reverse ring order: the last ring tile first,
  // tile (0, 0) last.
  const std::vector<TileCoord>& ring_order_tiles() const {
    return ring_order_tiles_;
  }

 private:
  ParameterStreamInfo* parameter_stream_info_;
  int32_t line_bytes_;
  int32_t group_transfer_alignment_;
  int32_t tile_transfer_alignment_;
  int32_t memory_a_row_bytes_;
  int32_t memory_b_row_bytes_;
  int32_t scalar_row_bytes_;
  int32_t bank_count_;
  std::vector<std::vector<TileCoord>> group_tiles_;
  std::vector<TileCoord> ring_order_tiles_;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_TENSOR_MOVEMENT_CODE_GENERATOR_H_
