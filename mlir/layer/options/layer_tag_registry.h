#ifndef KORVEX_MLIR_LAYER_OPTIONS_LAYER_TAG_REGISTRY_H_
#define KORVEX_MLIR_LAYER_OPTIONS_LAYER_TAG_REGISTRY_H_

// The debug events of one compiled device function: per layer, the tag its
// tensor operations carry on each tile and where the layer's output lies in
// the tagged tiles' narrow memories.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "debug/debug_metadata.pb.h"
#include "debug/layer_tags.h"
#include "isa/id_manager.h"

namespace mlir::veltran_layer {

class LayerTagRegistry {
 public:
  using TensorMetadata = korvex::debug::metadata::TensorMetadata;
  using NarrowMemoryTensorLayout =
      korvex::debug::metadata::NarrowMemoryTensorLayout;

  explicit LayerTagRegistry(const korvex::ChipConfig& config);

  // One event per layer of `program` that has a tag on some tile. Bad
  // instruction names are INVALID_ARGUMENT; a tagged tile record without
  // its output address, or a tile listed twice for a layer, is fatal: the
  // program is the compiler's own.
  absl::Status CollectDebugEvents(
      const korvex::debug::CompiledProgramView& program);

  // The metadata of `layer_name`, appended as a new event when absent.
  TensorMetadata* AddDebugEvent(absl::string_view layer_name);

  // Drops the name of `metadata` and then its event; INVALID_ARGUMENT
  // "debug event not found." when no event holds it.
  absl::Status RemoveDebugEvent(const TensorMetadata* metadata);

  // Copies of the events, in the order they were added.
  korvex::debug::metadata::DebugEvents Export() const;

  // The layout of tile (x, y) in `metadata`, appended when absent.
  static NarrowMemoryTensorLayout* LayoutForTile(TensorMetadata& metadata,
                                                 int32_t tile_x,
                                                 int32_t tile_y);

 private:
  korvex::isa::IdManager grid_;
  korvex::debug::LayerTagTable table_;
  std::vector<std::unique_ptr<korvex::debug::metadata::DebugEvent>> events_;
  absl::flat_hash_map<std::string, TensorMetadata*> by_name_;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_OPTIONS_LAYER_TAG_REGISTRY_H_
