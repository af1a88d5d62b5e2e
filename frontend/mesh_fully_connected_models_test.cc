// Fully connected layers through the real compile on copies of the
// embedded chip with the tile mesh, where every virtual channel is bound to
// all the tiles just before the layer's code: an input vector held in
// pieces by several tiles comes over channels to pairs of tiles, which
// leaves too few channels for one to each tile computing the layer. The
// layer is refused, naming itself, for the compile to keep it on the CPU,
// never an internal error.

#include <string>
#include <thread>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "codegen/model/testing/generated_model.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "support/error_context.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::frontend {
namespace {

std::string FullyConnectedOver1024Inputs(int units) {
  tflite::testing::QuantizedNet net;
  net.Output(net.FullyConnected(net.Input({1, 1024}), units,
                                tflite::schema::ActivationFunctionType::RELU,
                                "fc"));
  return net.Build();
}

// Sixteen tiles computing the layer, one or two work items each, on the
// chip's eight channels and on six, the fewest its mesh takes.
TEST(MeshFullyConnectedModelsTest, TilesNoFreeChannelCanReachAreRefused) {
  struct Case {
    int units;
    int channels;
    int threads;
  };
  for (const Case& c : {Case{1024, 8, 1}, Case{1024, 6, 1}, Case{4096, 8, 2}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.units << " units, " << c.channels << " channels, "
                 << c.threads << " threads");
    ChipConfig chip = codegen::testing::MeshChip();
    chip.mutable_interconnect()->set_num_virtual_channels(c.channels);
    chip.mutable_tile_config()->set_threads_per_tile(c.threads);
    std::vector<test_graphs::CompiledPartition> partitions =
        test_graphs::CompilePartitions(FullyConnectedOver1024Inputs(c.units),
                                       chip,
                                       DefaultCompilerOptionsForChip(chip));
    ASSERT_EQ(partitions.size(), 1u);
    test_graphs::CompiledPartition& one = partitions.front();
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    const Layer& layer = codegen::testing::FirstLayerOfKind(
        context, layer_kind::kFullyConnected);
    absl::Status status;
    std::thread([&] {
      codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
      codegen::testing::OccupyChannelsBefore(table,
                                             layer_kind::kFullyConnected);
      int32_t preemptions = 0;
      status = codegen::GenerateModelCode(context, *one.graph, nullptr,
                                          preemptions, table);
    }).join();
    EXPECT_TRUE(IsLayerRefusal(status)) << status;
    EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(ErrorLayerOf(status), layer.name());
  }
}

}  // namespace
}  // namespace korvex::frontend
