#include "memory/layer_buffer_index.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace korvex {
namespace {

using Kind = NarrowMemoryBufferKind;

struct Listed {
  Kind kind;
  std::string id;
  bool operator==(const Listed& other) const {
    return kind == other.kind && id == other.id;
  }
};

std::vector<Listed> BuffersOf(const LayerBufferIndex& index,
                              const std::string& layer) {
  std::vector<Listed> listed;
  for (const LayerBufferIndex::Buffer& buffer : index.Of(layer)) {
    listed.push_back({buffer.kind, *buffer.id});
  }
  return listed;
}

// The index must list exactly the ids a lookup of LayerBufferId(name, kind)
// finds, kind by kind, whatever else the pool holds.
TEST(LayerBufferIndexTest, ListsWhatAnIdPerKindFinds) {
  NarrowMemoryBufferPool pool(/*row_bytes=*/8, /*rows=*/1, /*columns=*/2);
  const std::vector<std::string> ids = {
      "conv",
      LayerBufferId("conv", Kind::kTileContextBuffer),
      LayerBufferId("conv", Kind::kHostInputDoubleBuffer),
      LayerBufferId("conv", Kind::kFilterMultiplier),
      // Another layer's own buffer that reads as conv's one_hot buffer.
      "conv_one_hot",
      // A layer whose name ends like a kind, and a buffer of it.
      "add_one_hot_relay_temporary",
      // No separator before the kind name; the kind name alone.
      "convone_hot",
      "one_hot",
      // An empty layer name.
      "_z_broadcast",
  };
  for (const std::string& id : ids) pool.DeclareBuffer(id, 1);
  const LayerBufferIndex index(pool);

  for (const std::string& layer :
       {std::string("conv"), std::string("add_one_hot"), std::string("add"),
        std::string(""), std::string("convone"), std::string("missing")}) {
    std::vector<Listed> expected;
    for (Kind kind : AllNarrowMemoryBufferKinds()) {
      const std::string id = LayerBufferId(layer, kind);
      if (pool.HasBuffer(id)) expected.push_back({kind, id});
    }
    EXPECT_EQ(BuffersOf(index, layer), expected) << "layer " << layer;
  }
  EXPECT_EQ(BuffersOf(index, "conv"),
            (std::vector<Listed>{
                {Kind::kHostInputDoubleBuffer, "conv_host_input_double_buffer"},
                {Kind::kOneHot, "conv_one_hot"},
                {Kind::kFilterMultiplier, "conv_filter_multiplier"},
                {Kind::kTileContextBuffer, "conv_tile_context_buffer"}}));
  const LayerBufferIndex::Buffer& first = index.Of("conv").front();
  EXPECT_EQ(first.entry, &pool.Entry("conv_host_input_double_buffer"));
}

}  // namespace
}  // namespace korvex
