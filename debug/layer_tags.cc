#include "debug/layer_tags.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex::debug {

absl::StatusOr<const std::vector<TileTag>*> LayerTagTable::Lookup(
    absl::string_view layer_name) const {
  const auto it = tags_.find(layer_name);
  if (it == tags_.end()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Tag not found for layer name: ", layer_name));
  }
  return &it->second;
}

absl::Status LayerNameFromInstruction(LayerTagTable& table,
                                      const CompiledProgramView& view) {
  for (const CompiledProgramView::LayerTiles& layer : view.LayerTileRecords()) {
    table.tags()[layer.layer_name] =
        std::vector<TileTag>(static_cast<size_t>(table.tile_count()));
  }
  for (const isa::InstructionProto& instruction : view.Instructions()) {
    if (!instruction.has_tensor_operation()) continue;
    const std::string& name = instruction.name();
    const size_t separator = name.find("::");
    if (separator == std::string::npos) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Instruction name not prefixed with layer name: ", name));
    }
    const std::string layer = name.substr(0, separator);
    const auto it = table.tags().find(layer);
    if (it == table.tags().end()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("Layer name '%s' determined from instruction '%s' "
                          "not found.",
                          layer, name));
    }
    std::vector<TileTag>& tags = it->second;
    for (int32_t tile = 0; tile < instruction.tile_enables_size(); ++tile) {
      if (!instruction.tile_enables(tile)) continue;
      if (tile >= static_cast<int32_t>(tags.size())) {
        Fatal(absl::StrCat("Tile ", tile, " of ", name, " beyond the ",
                           tags.size(), " tiles of the grid"));
      }
      tags[tile] = {instruction.sequence_number(), true};
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::debug
