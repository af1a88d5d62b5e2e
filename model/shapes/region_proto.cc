#include "model/shapes/region_proto.h"

#include <cstdint>

#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex::model {

RegionProto RegionToProto(const Region& region) {
  RegionProto message;
  for (int dimension = 3; dimension >= 0; --dimension) {
    const IndexRange& range = region.range(dimension);
    IndexRangeProto* range_message = message.add_ranges();
    for (const IndexSegment& segment : range.segments) {
      IndexSegmentProto* segment_message = range_message->add_segments();
      segment_message->set_padding(segment.padding);
      segment_message->set_first(segment.first);
      segment_message->set_last(segment.last);
    }
    range_message->set_multiplier(range.multiplier);
  }
  return message;
}

DenseRegion RegionFromProto(const RegionProto& message) {
  KORVEX_CHECK(message.ranges_size() == 4);
  DenseRegion region;
  for (int i = 0; i < 4; ++i) {
    const IndexRangeProto& range_message = message.ranges(i);
    IndexRange range;
    // A range without segments has no start to read: it stays empty, which
    // is what RegionToProto wrote it from.
    if (range_message.segments_size() > 0) {
      for (const IndexSegmentProto& segment : range_message.segments()) {
        const int64_t count =
            int64_t{segment.last()} - int64_t{segment.first()} + 1;
        KORVEX_CHECK(count >= 0);
        RangeAppend(&range, segment.padding(), count);
      }
      if (!range.segments.empty()) {
        RangeShift(&range, range_message.segments(0).first());
      }
      range.multiplier = range_message.multiplier();
    }
    region.range(3 - i) = range;
  }
  return region;
}

int64_t OutputLayerRegionSize(const LayerProto& layer) {
  const RegionProto* message = nullptr;
  switch (layer.layer_parameters_case()) {
    case LayerProto::kOutput:
      message = &layer.output().output_region();
      break;
    case LayerProto::kOutputShard:
      message = &layer.output_shard().output_region();
      break;
    default:
      Fatal("not an output layer");
  }
  if (message->ranges_size() == 1) {
    const IndexRangeProto& range = message->ranges(0);
    KORVEX_CHECK(range.segments_size() == 1);
    KORVEX_CHECK(range.segments(0).first() == 0);
    return int64_t{range.segments(0).last()} + 1;
  }
  return RangeSize(RegionFromProto(*message).z);
}

}  // namespace korvex::model
