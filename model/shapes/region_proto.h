#ifndef KORVEX_MODEL_SHAPES_REGION_PROTO_H_
#define KORVEX_MODEL_SHAPES_REGION_PROTO_H_

#include <cstdint>

#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/shapes/region.h"

// Conversion between a Region and its message form: four IndexRangeProto in
// the order batch, y, x, z (see model/shapes/dimension_kind.h for the
// numberings).

namespace korvex::model {

// Every segment with padding, first and last all set, then the multiplier
// (always set). An empty range gives a range message without segments. The
// strided box is not written.
RegionProto RegionToProto(const Region& region);

// Fatal check unless the message holds exactly four ranges. Only the first
// segment's first index and every segment's kind and length are read, so
// neighbouring segments of one kind merge and gaps close. A range message
// without segments reads as the empty range. The box stays unset.
DenseRegion RegionFromProto(const RegionProto& message);

// The size of an OUTPUT or OUTPUT_SHARD layer's stored region: n for the
// flat form (one range with the one segment [0 : n - 1]), otherwise the
// z size of the four-range region.
int64_t OutputLayerRegionSize(const LayerProto& layer);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_REGION_PROTO_H_
