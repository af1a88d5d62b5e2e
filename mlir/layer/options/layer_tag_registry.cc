/*
 * Turns a compiled program into debug events, one per layer that has a tag on some tile.
 * Collection first fills the tag table from the instructions, then walks the layer records, writes
 * one tag per tile and adds memory layouts for tagged tiles only. The events own the metadata,
 * while the name map holds plain pointers into them, so adding and removing must keep both in
 * step.
 */
#include "mlir/layer/options/layer_tag_registry.h"

#include <algorithm>

#include "memory/tile_info.h"
#include "model/shapes/index_range.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace mlir::veltran_layer {

namespace {

using ::korvex::debug::metadata::DimensionInterval;
using ::korvex::debug::metadata::NarrowMemoryTensorLayout;

// The intervals carry no dimension name, so readers depend on this order: z, x, y, batch, thread.
void AddIntervals(const korvex::model::TensorBox& box,
                  google::protobuf::RepeatedPtrField<DimensionInterval>* out) {
  for (const korvex::model::Interval& interval :
       {box.z, box.x, box.y, box.batch, box.thread}) {
    DimensionInterval* dimension = out->Add();
    dimension->set_first(interval.first);
    dimension->set_last(interval.last);
  }
}

void FillLayout(const korvex::TileInfo& tile,
                NarrowMemoryTensorLayout& layout) {
  const auto& output = tile.output_buffer;
  KORVEX_CHECK(output.byte_address.has_value());
  // AddIntervals appends, so filling the same layout twice would leave ten intervals instead of
  // five. A tile listed twice in a layer ends here.
  KORVEX_CHECK(layout.allocated_info().empty() && layout.slice_info().empty());
  layout.set_bytes_per_tensor_element(output.element_bytes);
  layout.set_tile_value(*output.byte_address);
  AddIntervals(output.allocated().box, layout.mutable_allocated_info());
  AddIntervals(output.slice().box, layout.mutable_slice_info());
}

}  // namespace

// The table takes its size from the grid, so grid_ must stay declared before table_: members are
// initialized in declaration order.
LayerTagRegistry::LayerTagRegistry(const korvex::ChipConfig& config)
    : grid_(config), table_(grid_.rows(), grid_.columns()) {}

absl::Status LayerTagRegistry::CollectDebugEvents(
    const korvex::debug::CompiledProgramView& program) {
  // The table is filled from the whole program before any event is added, so a bad instruction
  // name adds no events.
  if (absl::Status filled =
          korvex::debug::LayerNameFromInstruction(table_, program);
      !filled.ok()) {
    return filled;
  }
  const int32_t tile_count = grid_.rows() * grid_.columns();
  for (const auto& layer : program.LayerTileRecords()) {
    absl::StatusOr<const std::vector<korvex::debug::TileTag>*> tags =
        table_.Lookup(layer.layer_name);
    if (!tags.ok()) return tags.status();
    TensorMetadata* metadata = AddDebugEvent(layer.layer_name);
    // One slot per tile, with -1 standing for "no tag".
    metadata->mutable_instruction_tag()->Resize(tile_count, -1);
    for (int32_t tile = 0; tile < tile_count; ++tile) {
      const korvex::debug::TileTag& tag = (**tags)[tile];
      if (tag.set) metadata->set_instruction_tag(tile, tag.tag);
    }
    for (const korvex::TileInfo& tile : layer.tiles) {
      // Tiles are numbered row by row: with four columns, x 1 and y 2 give 1 + 2 * 4 = 9.
      const int32_t index = tile.x + tile.y * grid_.columns();
      KORVEX_CHECK(index >= 0 && index < static_cast<int32_t>((*tags)->size()));
      // This must come before FillLayout, which is fatal without an output address; an untagged
      // tile may lack one.
      if (!(**tags)[index].set) continue;
      FillLayout(tile, *LayoutForTile(*metadata, tile.x, tile.y));
    }
    // The event was added before its tags were known, so a layer without any is taken out again
    // here.
    if (std::all_of(metadata->instruction_tag().begin(),
                    metadata->instruction_tag().end(),
                    [](int32_t tag) { return tag == -1; })) {
      if (absl::Status removed = RemoveDebugEvent(metadata); !removed.ok()) {
        return removed;
      }
    }
  }
  return absl::OkStatus();
}

LayerTagRegistry::TensorMetadata* LayerTagRegistry::AddDebugEvent(
    absl::string_view layer_name) {
  // The null pointer only reserves the map slot and is replaced below. The stored pointer survives
  // growth of events_, because the vector moves the unique_ptrs and not the events.
  auto [it, added] = by_name_.try_emplace(layer_name, nullptr);
  if (!added) return it->second;
  auto event = std::make_unique<korvex::debug::metadata::DebugEvent>();
  TensorMetadata* metadata = event->mutable_tensor_metadata();
  metadata->set_tensor_name(std::string(layer_name));
  it->second = metadata;
  events_.push_back(std::move(event));
  return metadata;
}

absl::Status LayerTagRegistry::RemoveDebugEvent(
    const TensorMetadata* metadata) {
  // The name lives inside the metadata, so it must be read before the event is destroyed.
  by_name_.erase(metadata->tensor_name());
  // Events are matched by address, not by name, so an equal copy is not found.
  auto it = std::find_if(events_.begin(), events_.end(), [&](const auto& e) {
    return e->has_tensor_metadata() && &e->tensor_metadata() == metadata;
  });
  if (it == events_.end()) {
    return absl::InvalidArgumentError("debug event not found.");
  }
  events_.erase(it);
  return absl::OkStatus();
}

korvex::debug::metadata::DebugEvents LayerTagRegistry::Export() const {
  korvex::debug::metadata::DebugEvents events;
  for (const auto& event : events_) *events.add_events() = *event;
  return events;
}

LayerTagRegistry::NarrowMemoryTensorLayout* LayerTagRegistry::LayoutForTile(
    TensorMetadata& metadata, int32_t tile_x, int32_t tile_y) {
  for (NarrowMemoryTensorLayout& layout :
       *metadata.mutable_narrow_memory_tensor_layout()) {
    if (layout.tile_x() == tile_x && layout.tile_y() == tile_y) return &layout;
  }
  NarrowMemoryTensorLayout* layout = metadata.add_narrow_memory_tensor_layout();
  layout->set_tile_x(tile_x);
  layout->set_tile_y(tile_y);
  return layout;
}

}  // namespace mlir::veltran_layer
