#ifndef KORVEX_EMIT_MESH_ROUTE_H_
#define KORVEX_EMIT_MESH_ROUTE_H_

// Moves overlapping pieces between tiles across the tile mesh. A mesh
// transfer reaches a neighbouring tile, so a piece travels a dimension-
// ordered route: along the row index first, then along the column index,
// through relay tiles that receive it into a relay buffer and send it on.
// Routes are scheduled in waves in which no two share a relay tile; after
// each wave every tile waits until the mesh flags are back at 0.
//
// Mesh directions: 0 toward a smaller row, 1 toward a larger column, 2
// toward a smaller column, 3 toward a larger row.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "emit/code_generator.h"
#include "isa/instruction.pb.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::emit {

class MeshRoute {
 public:
  // The buffer whose slice holds a tile's data.
  using SourceBuffer = std::function<model::MemoryBuffer(const TileCoord&)>;
  // The buffer whose slice a tile needs of a given source buffer.
  using DestinationBuffer = std::function<model::MemoryBuffer(
      const TileCoord&, const model::MemoryBuffer&)>;
  // The buffer a relay tile receives into and sends from.
  using RelayBuffer = std::function<model::MemoryBuffer(const TileCoord&)>;

  // Moves every overlapping (source tile, destination tile) piece of the
  // generator's partition. Nothing is emitted when nothing overlaps.
  static absl::Status Plan(CodeGenerator& generator, absl::string_view name,
                           const SourceBuffer& source_of,
                           const DestinationBuffer& destination_of,
                           const RelayBuffer& relay_of,
                           std::vector<isa::InstructionProto>& out);
  // One route: a send at the source, a relay step on every tile between,
  // a receive at the destination.
  static absl::Status OneToOne(CodeGenerator& generator, absl::string_view name,
                               const TileCoord& source,
                               const TileCoord& destination,
                               const model::MemoryBuffer& source_buffer,
                               const model::MemoryBuffer& destination_buffer,
                               const RelayBuffer& relay_of,
                               std::vector<isa::InstructionProto>& out);
  // Receives `bytes` bytes arriving in direction `incoming` into the relay
  // buffer and sends them on in direction `outgoing`, paced by the mesh
  // flags; one instruction when the route goes straight on, two at a turn.
  static absl::Status RelayStep(CodeGenerator& generator, const TileCoord& tile,
                                int32_t incoming, int32_t outgoing,
                                const model::MemoryBuffer& relay, int32_t bytes,
                                std::vector<isa::InstructionProto>& out);
  // The relay tiles from `source` to `destination` (different tiles): the
  // row leg, the column leg, then the corner when the route turns.
  static std::vector<TileCoord> DimensionOrderPath(
      const TileCoord& source, const TileCoord& destination);

  // The mesh flags: the flag of a direction's outgoing side and of its
  // incoming side.
  static int32_t OutgoingFlag(int32_t direction);
  static int32_t IncomingFlag(int32_t direction);
  // Flags 3 to 10 and their pipelines 6 to 9.
  static constexpr uint32_t kMeshFlagMask = 0x7F8;
  static constexpr uint32_t kMeshPipelineMask = 960;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_MESH_ROUTE_H_
