// The layer tag registry over real compiled programs: the shared keyword
// and speech models, compiled in-process as the command line compiles them,
// give one debug event per layer that has a tensor operation, with each
// tile's tag the last one the layer's instructions set there, and an export
// the metadata checks accept.

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/status/status.h"
#include "backend/compiler.h"
#include "backend/executable_builder.h"
#include "config/chip_config_loader.h"
#include "debug/layer_tags.h"
#include "debug/metadata_checks.h"
#include "driver/compile_request.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "mlir/layer/options/layer_tag_registry.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/transformed_partition.h"

namespace korvex {
namespace {

// What the compile leaves of one model: its main program and its layers'
// tile records, flattened row by row.
struct CompiledProgram {
  std::vector<isa::InstructionProto> instructions;
  std::vector<debug::CompiledProgramView::LayerTiles> layers;
};

CompiledProgram Compile(const std::string& bytes, const ChipConfig& config,
                        const CompilerOptions& options) {
  CompiledProgram program;
  testing::TransformedPartition partition =
      testing::TransformOnePartition(bytes, config, options);
  if (partition.graph == nullptr) return program;
  // A fresh thread numbers the graphs from 0, as the compile does.
  std::thread([&] {
    backend::Compiler compiler;
    const std::vector<const LayerGraph*> graphs = {partition.graph.get()};
    const absl::Status compiled =
        compiler.Compile(config, {options}, graphs, nullptr);
    ASSERT_TRUE(compiled.ok()) << compiled;
    const backend::ExecutableBuilder& builder =
        *compiler.GetCompiledModel(graphs.front()).value();
    ASSERT_TRUE(builder.compilation()->model_code_generated());
    program.instructions = builder.ProgramInstructions();
    for (const tiles::LayerTiles& layer :
         builder.compilation()->compile_state()->layer_tile_infos()) {
      debug::CompiledProgramView::LayerTiles& tiles =
          program.layers.emplace_back();
      tiles.layer_name = layer.layer->name();
      for (const std::vector<TileInfo>& row : layer.info.rows) {
        tiles.tiles.insert(tiles.tiles.end(), row.begin(), row.end());
      }
    }
  }).join();
  return program;
}

// Per layer, the tag each tile's last tensor operation of that layer gives
// it; -1 where none does.
absl::btree_map<std::string, std::vector<int32_t>> ExpectedTags(
    const std::vector<isa::InstructionProto>& instructions,
    int32_t tile_count) {
  absl::btree_map<std::string, std::vector<int32_t>> tags;
  for (const isa::InstructionProto& instruction : instructions) {
    if (!instruction.has_tensor_operation()) continue;
    const std::string layer =
        instruction.name().substr(0, instruction.name().find("::"));
    std::vector<int32_t>& layer_tags = tags[layer];
    layer_tags.resize(tile_count, -1);
    for (int32_t tile = 0; tile < instruction.tile_enables_size(); ++tile) {
      if (instruction.tile_enables(tile)) {
        layer_tags[tile] = instruction.sequence_number();
      }
    }
  }
  // A layer tagged on no tile leaves no event.
  absl::erase_if(tags, [](const auto& entry) {
    return std::all_of(entry.second.begin(), entry.second.end(),
                       [](int32_t tag) { return tag == -1; });
  });
  return tags;
}

// The contracts the registry takes as given (a broken one is fatal there):
// every tensor operation names its layer, and every tagged tile record of a
// layer has its output's address.
void ExpectProgramContracts(
    const CompiledProgram& program,
    const absl::btree_map<std::string, std::vector<int32_t>>& expected,
    int32_t columns) {
  for (const isa::InstructionProto& instruction : program.instructions) {
    if (!instruction.has_tensor_operation()) continue;
    EXPECT_NE(instruction.name().find("::"), std::string::npos)
        << "tensor operation without its layer prefix: " << instruction.name();
  }
  for (const auto& layer : program.layers) {
    auto tags = expected.find(layer.layer_name);
    if (tags == expected.end()) continue;
    for (const TileInfo& tile : layer.tiles) {
      const size_t index = tile.x + tile.y * columns;
      if (index >= tags->second.size() || tags->second[index] == -1) continue;
      EXPECT_TRUE(tile.output_buffer.byte_address.has_value())
          << layer.layer_name << " tile (" << tile.x << ", " << tile.y
          << ") is tagged but has no output address";
    }
  }
}

TEST(LayerTagRegistryProgramsTest, RealModelsGiveOneCheckedEventPerLayer) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::string models = ::korvex::testing::SharedDir() + "/models/";
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  const isa::IdManager grid(config);
  const int32_t tile_count = grid.rows() * grid.columns();
  for (const char* stem : {"kws_dscnn_int8", "micro_speech_int8"}) {
    SCOPED_TRACE(stem);
    const std::string path = models + stem + ".tflite";
    if (!std::filesystem::exists(path)) {
      GTEST_SKIP() << path << " is absent; skipping the real-program check.";
    }
    const CompiledProgram program =
        Compile(ReadWholeFile(path).value(), config, options);
    ASSERT_FALSE(program.instructions.empty());
    const absl::btree_map<std::string, std::vector<int32_t>> expected =
        ExpectedTags(program.instructions, tile_count);
    ExpectProgramContracts(program, expected, grid.columns());
    if (HasFailure()) return;

    mlir::veltran_layer::LayerTagRegistry registry(config);
    const absl::Status collected = registry.CollectDebugEvents(
        debug::CopiedProgramView(program.instructions, program.layers));
    ASSERT_TRUE(collected.ok()) << collected;
    const debug::metadata::DebugEvents events = registry.Export();

    absl::btree_map<std::string, std::vector<int32_t>> exported;
    for (const debug::metadata::DebugEvent& event : events.events()) {
      const auto& tensor = event.tensor_metadata();
      EXPECT_TRUE(
          exported
              .emplace(tensor.tensor_name(),
                       std::vector<int32_t>(tensor.instruction_tag().begin(),
                                            tensor.instruction_tag().end()))
              .second)
          << "two events for " << tensor.tensor_name();
      EXPECT_GT(tensor.narrow_memory_tensor_layout_size(), 0)
          << tensor.tensor_name();
    }
    EXPECT_EQ(exported, expected);

    const debug::MetadataReport report =
        debug::CheckExecutableMetadata({config}, events);
    EXPECT_TRUE(
        debug::MetadataCategoryComplete(report, debug::kCompilerMetadata));
    for (const debug::MetadataError& error :
         debug::FilterMetadataErrors(report, debug::kCompilerMetadata).errors) {
      ADD_FAILURE() << debug::TensorMetadataError(error);
    }
  }
}

}  // namespace
}  // namespace korvex
