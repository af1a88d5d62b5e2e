#ifndef KORVEX_DEBUG_LAYER_TAGS_H_
#define KORVEX_DEBUG_LAYER_TAGS_H_

// The instruction tag each tile carries for each layer of a compiled
// program: the tag of the last tensor operation of the layer on the tile.
// A tensor operation names its layer in the prefix of its name ("conv1::op"
// belongs to conv1) and lists its tiles in its per-tile flags.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "isa/instruction.pb.h"
#include "memory/tile_info.h"

namespace korvex::debug {

// A read-only view of one compiled program: its instructions and, per
// layer of the compiled model in model order, the layer's tile records.
class CompiledProgramView {
 public:
  struct LayerTiles {
    std::string layer_name;
    std::vector<TileInfo> tiles;
  };

  virtual ~CompiledProgramView() = default;
  virtual const std::vector<isa::InstructionProto>& Instructions() const = 0;
  virtual const std::vector<LayerTiles>& LayerTileRecords() const = 0;
};

// A view owning copies of both lists.
class CopiedProgramView : public CompiledProgramView {
 public:
  CopiedProgramView(std::vector<isa::InstructionProto> instructions,
                    std::vector<LayerTiles> layers)
      : instructions_(std::move(instructions)), layers_(std::move(layers)) {}

  const std::vector<isa::InstructionProto>& Instructions() const override {
    return instructions_;
  }
  const std::vector<LayerTiles>& LayerTileRecords() const override {
    return layers_;
  }

 private:
  std::vector<isa::InstructionProto> instructions_;
  std::vector<LayerTiles> layers_;
};

struct TileTag {
  int32_t tag = 0;
  bool set = false;
};

// Per layer name, one tag per tile of the chip's grid, in tile index order
// (x + y x columns).
class LayerTagTable {
 public:
  LayerTagTable(int32_t rows, int32_t columns)
      : rows_(rows), columns_(columns) {}

  int32_t tile_count() const { return rows_ * columns_; }
  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }

  // INVALID_ARGUMENT "Tag not found for layer name: <name>" for a layer
  // never registered.
  absl::StatusOr<const std::vector<TileTag>*> Lookup(
      absl::string_view layer_name) const;

  absl::flat_hash_map<std::string, std::vector<TileTag>>& tags() {
    return tags_;
  }

 private:
  int32_t rows_;
  int32_t columns_;
  absl::flat_hash_map<std::string, std::vector<TileTag>> tags_;
};

// Gives every layer of the view a fresh table of unset tags, then sets, for
// every tensor operation, its tag on its tiles in its layer's table. A name
// without "::" or naming no layer of the view is INVALID_ARGUMENT and ends
// the walk there; a tile flag beyond the grid is fatal.
absl::Status LayerNameFromInstruction(LayerTagTable& table,
                                      const CompiledProgramView& view);

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_LAYER_TAGS_H_
