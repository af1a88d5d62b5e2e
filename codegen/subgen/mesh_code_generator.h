#ifndef KORVEX_CODEGEN_SUBGEN_MESH_CODE_GENERATOR_H_
#define KORVEX_CODEGEN_SUBGEN_MESH_CODE_GENERATOR_H_

// Moves the per-tile pieces of a tensor along one axis of the tile grid
// over the mesh: from every tile of one tile row to the tile of the same
// column in another row, or from every tile of one column to the tile of
// the same row in another column. For each pair it moves the part of the
// tensor that the source buffer and the destination buffer both cover.
// Tiles in between pass the data on: the first variant relays it through
// each tile's "relay_temporary" buffer, paced by per-tile mesh flags; the
// second lets the hardware forward it. Instructions are emitted for the
// first tile group and copied to the others.
//
// Mesh directions: 0 toward a smaller row, 3 toward a larger row, 1 toward
// a larger column, 2 toward a smaller column.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/code_generator.h"
#include "isa/instruction.pb.h"
#include "loops/nests/loop_nest.h"
#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

using emit::TileCoord;

class MeshCodeGenerator : public emit::CodeGenerator {
 public:
  using emit::CodeGenerator::CodeGenerator;

  // Moves tile (from, c) to tile (to, c) for every column c of the group;
  // `from` and `to` differ (fatal otherwise). A move that overlaps nowhere
  // emits nothing. Primitive failures are returned; what was finalised
  // into `program` stays.
  absl::Status MoveBetweenRows(const std::string& layer_name,
                               const LayerTileInfo& tiles, int32_t from,
                               int32_t to, const TileBufferCallback& source,
                               const TileBufferCallback& destination,
                               std::vector<isa::InstructionProto>& program);
  // Moves tile (r, from) to tile (r, to) for every row r of the group.
  absl::Status MoveBetweenColumns(const std::string& layer_name,
                                  const LayerTileInfo& tiles, int32_t from,
                                  int32_t to, const TileBufferCallback& source,
                                  const TileBufferCallback& destination,
                                  std::vector<isa::InstructionProto>& program);

 protected:
  // One move: the index that changes, and the tiles it passes.
  struct Move {
    bool rows = true;
    int32_t direction = 0;
    int32_t to = 0;
    // The indices strictly between from and to, from the source side.
    std::vector<int32_t> between;
    // Per position across the axis: the destination buffer narrowed to
    // the overlap (or a default buffer), and the bytes it moves.
    std::vector<model::MemoryBuffer> saved;
    std::vector<int64_t> bytes;
  };

  // The record of tile `along` on the move's axis at `across`.
  static const TileInfo& TileAt(const LayerTileInfo& tiles, const Move& move,
                                int32_t along, int32_t across);
  static TileCoord PositionOf(const TileInfo& tile) { return {tile.y, tile.x}; }
  // Adds a finished mesh instruction for the tile (id 1, bank 0).
  void AddForTile(const TileCoord& tile, isa::InstructionProto& instruction);
  void ReplicateAndFinalize(std::vector<isa::InstructionProto>& program);

  // The variant's share of a move: the sync point of the send and receive
  // nests, the flags an added send or receive advances, what the tiles in
  // between do, and what ends a move that sent something.
  virtual void PrepareNest(const Move& /*move*/, tiles::LoopNest& /*nest*/) {}
  virtual void Sent(const Move& /*move*/, const TileCoord& /*tile*/,
                    const tiles::LoopNest& /*nest*/) {}
  virtual void Received(const Move& /*move*/, const TileCoord& /*tile*/,
                        const tiles::LoopNest& /*nest*/) {}
  virtual absl::Status PassThrough(
      const Move& move, const LayerTileInfo& tiles,
      std::vector<isa::InstructionProto>& program) = 0;
  virtual absl::Status Finish(const std::string& /*layer_name*/,
                              const Move& /*move*/,
                              std::vector<isa::InstructionProto>& /*program*/) {
    return absl::OkStatus();
  }

 private:
  absl::Status MoveAlong(bool rows, const std::string& layer_name,
                         const LayerTileInfo& tiles, int32_t from, int32_t to,
                         const TileBufferCallback& source,
                         const TileBufferCallback& destination,
                         std::vector<isa::InstructionProto>& program);
};

// Relays through "relay_temporary" buffers with double-buffered mesh
// transfers and waits, at the end of a move, until every tile's mesh flags
// agree. A relay receives when its send flag of the direction
// (MeshRoute::OutgoingFlag) is one behind and sends when its receive flag
// (MeshRoute::IncomingFlag) is one ahead; column moves also count their
// sends and receives on those flags.
class MeshCodeGeneratorV1 : public MeshCodeGenerator {
 public:
  using MeshCodeGenerator::MeshCodeGenerator;

  void Reset() override { relay_directions_.clear(); }

 protected:
  void PrepareNest(const Move& move, tiles::LoopNest& nest) override;
  void Sent(const Move& move, const TileCoord& tile,
            const tiles::LoopNest& nest) override;
  void Received(const Move& move, const TileCoord& tile,
                const tiles::LoopNest& nest) override;
  absl::Status PassThrough(
      const Move& move, const LayerTileInfo& tiles,
      std::vector<isa::InstructionProto>& program) override;
  absl::Status Finish(const std::string& layer_name, const Move& move,
                      std::vector<isa::InstructionProto>& program) override;

 private:
  void AdvanceFlag(int32_t flag, const TileCoord& tile, int64_t count);

  // Per tile, the directions it has relayed in, each with the count of
  // fences that drained every tile when it last did
  // (SyncFlags::all_tile_drains): all of them share its "relay_temporary"
  // buffer, and each counts its sends on a flag of its own.
  std::map<TileCoord, std::map<int32_t, int64_t>> relay_directions_;
};

// Lets the tiles in between forward the data without storing it.
class MeshCodeGeneratorV2 : public MeshCodeGenerator {
 public:
  using MeshCodeGenerator::MeshCodeGenerator;

 protected:
  absl::Status PassThrough(
      const Move& move, const LayerTileInfo& tiles,
      std::vector<isa::InstructionProto>& program) override;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_MESH_CODE_GENERATOR_H_
