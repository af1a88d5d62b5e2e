#ifndef KORVEX_TRANSFORM_TESTING_PADDING_GRAPHS_H_
#define KORVEX_TRANSFORM_TESTING_PADDING_GRAPHS_H_

// Regions, and inputs that write them, for the tests of the padding phases
// and the single-layer rewrites; the rest comes from the transformer's test
// graphs.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "config/chip_config_loader.h"
#include "model/builders/data_layer_builders.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "transform/testing/test_graphs.h"

namespace korvex::testing {

// A range of runs from 0: a positive count is valid, a negative one padding.
inline model::IndexRange Runs(std::initializer_list<int> runs,
                              int32_t multiplier = 1) {
  model::IndexRange range;
  for (int run : runs)
    model::RangeAppend(&range, run < 0, run < 0 ? -run : run);
  range.multiplier = multiplier;
  return range;
}

inline model::Region MakeRegion(const model::IndexRange& batch,
                                const model::IndexRange& y,
                                const model::IndexRange& x,
                                const model::IndexRange& z) {
  model::Region region;
  region.batch = batch;
  region.y = y;
  region.x = x;
  region.z = z;
  return region;
}

// Batch 1, the given y and x, and the z range.
inline model::Region ZRegion(int y, int x, const model::IndexRange& z) {
  return MakeRegion(Runs({1}), Runs({y}), Runs({x}), z);
}

// An INPUT that writes `region` (padding included) in `type`.
inline model::LayerProto Input(const std::string& name,
                               const model::Region& region,
                               const model::TensorTypeProto& type = U8()) {
  return model::MakeInputLayer(name, type, region);
}

// The tile configuration of the embedded first-generation chip.
inline const TileArrayConfig& EmbeddedTile() {
  static const ChipConfig* config =
      new ChipConfig(LoadChipConfig(kFirstGenerationChipKind));
  return config->tile_config();
}

}  // namespace korvex::testing

#endif  // KORVEX_TRANSFORM_TESTING_PADDING_GRAPHS_H_
