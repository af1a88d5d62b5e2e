#include "codegen/movement/object_memory_buffer.h"

#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

bool HasCompleteBox(const model::StridedBox& box) {
  for (const model::Interval& interval : box.intervals) {
    if (interval.empty()) return false;
  }
  return true;
}

}  // namespace

model::MemoryBuffer MakePlainMemoryBuffer(int32_t row_width, int32_t data_type,
                                          const model::Region& region,
                                          int32_t address) {
  model::TensorLayout allocated;
  const bool valid = model::RegionIsValid(region);
  if (valid) {
    KORVEX_CHECK(HasCompleteBox(region.box));
    allocated.box =
        model::RegionBoundingBox(model::RegionFromBoxIntervals(region.box));
  }
  model::MemoryBuffer buffer(row_width, data_type, allocated);
  if (valid) {
    model::TensorLayout slice;
    slice.box = model::RegionBoundingBox(region);
    buffer.SetSlice(slice);
  }
  buffer.byte_address = address;
  return buffer;
}

model::MemoryBuffer ObjectMemoryBuffer(const ChipConfig& config,
                                       const tiles::TensorGraphObject& object) {
  const int32_t data_type = object.element_size == 4   ? 2
                            : object.element_size == 2 ? 1
                                                       : 0;
  model::Region region = model::RegionWithoutBox(object.region);
  if (HasCompleteBox(object.region.box)) region.box = object.region.box;
  return MakePlainMemoryBuffer(config.tile_config().narrow_memory_row_bytes(),
                               data_type, region, object.location.address);
}

}  // namespace korvex::codegen
