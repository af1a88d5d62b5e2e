// The operations of other parts that the table holds once they are built.

#include <memory>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/model/layer_generator_table.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

TEST(BuiltOperationsTest, ALayersParameterDmaStreamsItsRows) {
  model::LayerProto in = ::korvex::testing::MakeInputLayer("in", 1, 1, 4);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto layer =
      ::korvex::testing::MakeLayer("p", layer_kind::kIdentity, {"in"});
  ::korvex::testing::AddQuantization(layer.mutable_output_type(), 1.0, 0);
  std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf({in, layer});
  ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                   graph->layers());
  const Layer& p = *graph->FindLayer("p");
  // 100 packed bytes: one z-out block of 100 one-entry rows.
  tiles::PackedParameterLayout layout;
  layout.z_out_block.z_out_elements = 1;
  layout.z_out_block.parameter_rows = 100;
  model::IndexRange one;
  one.segments.push_back(model::IndexSegment{false, 0, 0});
  layout.z_out_block.row_region.y = one;
  layout.z_out_block.row_region.x = one;
  layout.shape = model::DenseRegion(1, 1, 1, 1);
  f.state().Record(p).parameter_layout = layout;
  AppendEmptyProgram(f.context());
  emit::RegisterAllocator& registers = f->register_allocator();
  f->parameter_registers()[1] = registers.AllocateScalar();
  f->parameter_registers()[0] = registers.AllocateScalar();

  const absl::Status status =
      BuiltModelCodeOperations().layer_parameter_dma(f.context(), p);
  ASSERT_TRUE(status.ok()) << status;
  // A block of two whole rows in the parameter area, the stream of them
  // into the scalar core, and the DMA.
  EXPECT_EQ(f->parameter_stream_names().total(), 128);
  int32_t streams = 0;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.has_sync_watcher()) ++streams;
  }
  EXPECT_EQ(streams, 1);
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

}  // namespace
}  // namespace korvex::codegen
