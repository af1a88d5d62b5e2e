#include "codegen/layers/output_transfers.h"

#include <memory>
#include <string>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

// A band of `rows` rows from row `start` of the 1 x `y` x 2 x 3 output
// "whole" (6 bytes a row).
model::LayerProto Shard(int start, int rows, int y) {
  model::LayerProto layer =
      ::korvex::testing::MakeLayer("s", layer_kind::kOutputShard, {"in"});
  model::OutputShardLayerParameters* p = layer.mutable_output_shard();
  p->set_output_layer_name("whole");
  p->set_sharded_y_out_begin(start);
  p->set_sharded_y_out_dim(rows);
  p->set_y_out_dim(y);
  ::korvex::testing::FillRegion(p->mutable_output_region(), 1, y, 2, 3);
  return layer;
}

TEST(OutputTransfersTest, ShardBoundsDecideTheAlignedRoad) {
  struct Case {
    int start;
    int rows;
    int y;
    bool aligned;
  };
  for (const Case& c : {Case{0, 4, 8, true},     // bytes 0 to 24
                        Case{3, 4, 8, false},    // starts at byte 18
                        Case{0, 3, 8, false},    // ends at byte 18
                        Case{4, 3, 7, true}}) {  // the last shard ends at 42
    SCOPED_TRACE(::testing::Message() << c.start << " + " << c.rows);
    std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf(
        {::korvex::testing::MakeInputLayer("in", c.rows, 2, 3),
         Shard(c.start, c.rows, c.y)});
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    ASSERT_EQ(OutputAlignment(f.context()), 8);
    EXPECT_EQ(OutputUsesAlignedRelayout(f.context(), *graph->FindLayer("s"),
                                        LayerTileInfo()),
              c.aligned);
  }
}

}  // namespace
}  // namespace korvex::codegen
