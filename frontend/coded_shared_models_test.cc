// The interim code stage of the real compile over the layer graphs the
// front end makes of the real models beside the checkout: every compute
// node of every lowered tensor graph becomes one tensor operation that the
// chip's verifier and encoder take; equivalent operations of several tiles
// share one instruction; the spill region is laid out; every output gets
// its executable record; the model's sub-generators are built.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "absl/strings/str_cat.h"
#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layer_pieces/output_slice_layouts.h"
#include "codegen/movement/sub_generator_factories.h"
#include "config/default_compiler_options.h"
#include "emit/instruction_emitter.h"
#include "frontend/interim_summaries.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/id_manager.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/parallelism.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

// One transformed partition of a model and its compilation, code included.
struct Coded {
  std::unique_ptr<LayerGraph> graph;
  std::unique_ptr<backend::ModelCompilation> compilation;
};

// The models whose code the interim stage makes here: they compile whole
// now, and stay the stage's subjects (the stage is what a model with a
// kind the table does not cover goes through).
bool TakesTheInterimStage(const std::string& stem) {
  return stem == "micro_speech_int8" || stem == "kws_dscnn_int8";
}

// Every partition of the stem through the real compile, the code stage
// last.
std::vector<Coded> CodeShared(const std::string& stem, const ChipConfig& config,
                              const CompilerOptions& options) {
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  test_graphs::Translation translation = test_graphs::TranslateAll(
      bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  std::vector<Coded> coded;
  for (const auto& partition : translation.graphs) {
    Coded one;
    one.graph = ModelTransformer(&config, options)
                    .Transform(*partition, partition->model().name())
                    .value();
    // A fresh thread numbers the graphs from 0.
    std::thread([&] {
      one.compilation = backend::ModelCompilation::Create(
                            config, options, one.graph.get(),
                            TakesTheInterimStage(stem)
                                ? InterimCodeStages()
                                : backend::BuiltModelCompilationStages())
                            .value();
      KORVEX_CHECK(one.compilation->GenerateCode(nullptr).ok());
    }).join();
    coded.push_back(std::move(one));
  }
  return coded;
}

// The output records and sub-generators of a partition, from the model's
// code generator where every layer had code (add_int8 today) and from the
// interim code stage otherwise.
const std::map<std::string, executable::ExecutableLayerRecord>& OutputRecords(
    const Coded& coded) {
  if (coded.compilation->model_code_generated()) {
    return coded.compilation->code_generator()->slice_layouts();
  }
  return coded.compilation->interim_code_summary().output_records;
}

std::vector<std::string> SubGeneratorNames(const Coded& coded) {
  if (coded.compilation->model_code_generated()) {
    return codegen::SubGeneratorVariants(
        coded.compilation->code_generator()->sub_generators());
  }
  return coded.compilation->interim_code_summary().sub_generators;
}

// Every compute node of every 8-bit model the stage codes, all of compute
// kind 1 (the only kind the real compile makes without the flexible
// partitioner besides 2 and 3), verified and encoded. The models whose
// every layer has code skip the stage.
TEST(CodedSharedModelsTest, EveryComputeNodeIsVerifiedAndEncoded) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  struct Expected {
    const char* stem;
    int64_t operations;
    bool generated;
  };
  for (const Expected& e : {Expected{"kws_dscnn_int8", 146, false},
                            Expected{"hello_world_int8", 3, true},
                            Expected{"micro_speech_int8", 22, false},
                            Expected{"anomaly_fc_int8", 27, true},
                            Expected{"anomaly_fc_float_io", 27, true},
                            Expected{"add_int8", 0, true}}) {
    std::map<int32_t, int64_t> by_kind;
    int64_t compute_nodes = 0;
    int64_t bits = 0;
    for (const Coded& coded : CodeShared(e.stem, config, options)) {
      EXPECT_EQ(coded.compilation->model_code_generated(), e.generated)
          << e.stem;
      const tiles::ModelCompileState& state =
          *coded.compilation->compile_state();
      for (const Layer* layer : state.layers()) {
        for (const auto& graph : state.Record(*layer).graphs) {
          for (const auto& node : graph->nodes()) {
            compute_nodes += node->IsCompute() ? 1 : 0;
          }
        }
      }
      const backend::InterimCodeSummary& summary =
          coded.compilation->interim_code_summary();
      for (const auto& [kind, count] : summary.operations_by_compute_kind) {
        by_kind[kind] += count;
      }
      bits += summary.encoded_bits;
    }
    EXPECT_EQ(compute_nodes, e.operations) << e.stem;
    if (e.generated) {
      EXPECT_TRUE(by_kind.empty()) << e.stem;
      continue;
    }
    EXPECT_THAT(by_kind,
                ::testing::ElementsAre(::testing::Pair(1, e.operations)))
        << e.stem;
    // Each operation padded to whole 128-bit instruction slots.
    EXPECT_GE(bits, e.operations * 128) << e.stem;
    EXPECT_EQ(bits % 128, 0) << e.stem;
  }
}

// The keyword spotter: its nine convolution layers are spread over all 16
// tiles, one compute node per tile, its dense layer and the exponent of its
// softmax over one; its softmax movement has moves only. Every compute node
// gets one instruction enabled on its own tile and nothing else. The
// compute graphs hold no node that writes a compute node's input (those
// inputs come from earlier layers' programs), so by hand no compute node
// waits on a FIFO: no sync-flag entry anywhere.
TEST(CodedSharedModelsTest, KeywordSpotterInstructionsByNode) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<Coded> coded = CodeShared("kws_dscnn_int8", config, options);
  ASSERT_EQ(coded.size(), 1u);
  const tiles::ModelCompileState& state =
      *coded[0].compilation->compile_state();
  const emit::InstructionEmitter emitter(&config, &options);
  const Parallelism parallelism(config, options.parallelism());
  const isa::IdManager ids(config);
  const tiles::SyncFlags flags(&config, &config.interconnect(), &parallelism,
                               &ids);
  int64_t operations = 0;
  for (const Layer* layer : state.layers()) {
    for (const auto& graph : state.Record(*layer).graphs) {
      absl::StatusOr<std::vector<isa::InstructionProto>> instructions =
          backend::ComputeNodeInstructions(emitter, flags, *layer, *graph);
      ASSERT_TRUE(instructions.ok()) << instructions.status();
      std::vector<const tiles::TensorGraphNode*> computes;
      for (const auto& node : graph->nodes()) {
        if (node->IsCompute()) computes.push_back(node.get());
      }
      ASSERT_EQ(instructions->size(), computes.size()) << graph->name();
      for (size_t i = 0; i < computes.size(); ++i) {
        const isa::InstructionProto& instruction = (*instructions)[i];
        const tiles::TileCoord tile = *computes[i]->placement->tile;
        EXPECT_EQ(instruction.name(),
                  absl::StrCat(graph->name(), "::", computes[i]->Name()));
        ASSERT_EQ(instruction.tile_enables_size(), 16);
        for (int t = 0; t < 16; ++t) {
          EXPECT_EQ(instruction.tile_enables(t),
                    t == tile.first * 4 + tile.second)
              << instruction.name();
        }
        EXPECT_EQ(instruction.sequence_number(), 0);
        EXPECT_EQ(instruction.tensor_operation().sync_flags_size(), 0);
      }
      operations += static_cast<int64_t>(instructions->size());
    }
  }
  EXPECT_EQ(operations, 9 * 16 + 2);
  EXPECT_EQ(coded[0]
                .compilation->interim_code_summary()
                .operations_by_compute_kind.at(1),
            9 * 16 + 2);
}

// Identical operations of several tiles become one instruction: the
// keyword spotter's and the speech model's layers run the same code on
// many tiles. Every program was numbered, verified and encoded by the
// stage. The add and fully connected models have code for every layer and
// skip the stage.
TEST(CodedSharedModelsTest, TileOperationsMergeAcrossTiles) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  struct Expected {
    const char* stem;
    int64_t operations;
    int64_t merged;
  };
  for (const Expected& e :
       {Expected{"kws_dscnn_int8", 146, 42}, Expected{"hello_world_int8", 0, 0},
        Expected{"micro_speech_int8", 22, 6}, Expected{"anomaly_fc_int8", 0, 0},
        Expected{"anomaly_fc_float_io", 0, 0}, Expected{"add_int8", 0, 0}}) {
    int64_t operations = 0;
    int64_t merged = 0;
    int64_t bits = 0;
    for (const Coded& compiled : CodeShared(e.stem, config, options)) {
      const backend::InterimCodeSummary& summary =
          compiled.compilation->interim_code_summary();
      for (const auto& [kind, count] : summary.operations_by_compute_kind) {
        operations += count;
      }
      // The programs' tensor operations: each shared by the tiles of
      // equivalent work.
      for (const auto& program : summary.programs) {
        for (const isa::InstructionProto& instruction : program) {
          merged += instruction.has_tensor_operation() ? 1 : 0;
        }
      }
      bits += summary.encoded_bits;
      EXPECT_EQ(summary.spill_bytes, 0) << e.stem;
    }
    EXPECT_EQ(operations, e.operations) << e.stem;
    EXPECT_EQ(merged, e.merged) << e.stem;
    EXPECT_EQ(bits % 128, 0) << e.stem;
    EXPECT_GE(bits, merged * 128) << e.stem;
  }
}

// With 2560 bytes of narrow memory the fitter spills two tensors to DRAM:
// the fifth convolution's 25 x 5 x 64 output at layer 29, fetched back at
// layers 30, 32, 34 and 36, and four channels of the average pool at layer
// 51, fetched at 52. By hand: the last fetch of the first holds the whole
// tensor over the 16 tiles (896 + 3 x 448 + 3 x (768 + 3 x 384) = 8000
// bytes, each piece a multiple of 8); the second's 4 bytes on one tile
// round up to 8. Their lifetimes [29, 36] and [51, 52] do not meet, so
// both blocks start at offset 0 and the region is 8000 bytes, every run
// (the layer names carry a shard counter that differs between runs).
TEST(CodedSharedModelsTest, KeywordSpotterSpillsToTwoBlocks) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_narrow_memory_bytes(2560);
  std::vector<std::vector<backend::SpillBlockSummary>> runs;
  for (int run = 0; run < 2; ++run) {
    std::vector<Coded> compiled = CodeShared("kws_dscnn_int8", config, options);
    ASSERT_EQ(compiled.size(), 1u);
    const backend::InterimCodeSummary& summary =
        compiled[0].compilation->interim_code_summary();
    EXPECT_EQ(summary.spill_bytes, 8000);
    ASSERT_EQ(summary.spill_blocks.size(), 2u);
    const tiles::ModelCompileState& state =
        *compiled[0].compilation->compile_state();
    EXPECT_EQ(summary.spill_blocks[0].owner, state.layers()[29]->name());
    EXPECT_EQ(summary.spill_blocks[1].owner, state.layers()[51]->name());
    EXPECT_EQ(state.layers()[36]->inputs()[0], state.layers()[29]);
    EXPECT_EQ(state.layers()[52]->inputs()[0], state.layers()[51]);
    runs.push_back(summary.spill_blocks);
  }
  for (const std::vector<backend::SpillBlockSummary>& blocks : runs) {
    EXPECT_EQ(blocks[0].entry.offset, 0);
    EXPECT_EQ(blocks[0].entry.bytes, 8000);
    EXPECT_EQ(blocks[1].entry.offset, 0);
    EXPECT_EQ(blocks[1].entry.bytes, 8);
    EXPECT_EQ(blocks[0].entry.uniform, 0);
  }
}

// Every output record of every partition: its tile map sends each element
// of the output to a place of the gathered data that no other element
// takes, inside the data of a tile that holds the element (a depth split
// over tiles reads on into the next tile's data); slices, where there are
// any, add up to the record's size.
TEST(CodedSharedModelsTest, OutputRecordsPlaceEveryElementOnce) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions defaults = DefaultCompilerOptionsForChip(config);
  CompilerOptions sliced = defaults;
  sliced.set_force_slice_flag(true);
  int64_t records = 0;
  int64_t with_slices = 0;
  for (const CompilerOptions& options : {defaults, sliced}) {
    for (const char* stem :
         {"kws_dscnn_int8", "hello_world_int8", "micro_speech_int8",
          "anomaly_fc_int8", "anomaly_fc_float_io", "add_int8"}) {
      for (const Coded& coded : CodeShared(stem, config, options)) {
        const tiles::ModelCompileState& state =
            *coded.compilation->compile_state();
        const auto& outputs = OutputRecords(coded);
        for (const Layer* layer : state.layers()) {
          if (layer->kind() != layer_kind::kOutput) continue;
          ++records;
          const auto found = outputs.find(layer->OutputTensorName());
          ASSERT_NE(found, outputs.end()) << stem << " " << layer->name();
          const executable::ExecutableLayerRecord& record = found->second;
          const auto& layout =
              std::get<executable::OutputLayoutRecord>(record.layout);
          const executable::TileMapsRecord& map = layout.tile_maps;
          const LayerTileInfo& tiles = state.TileInfoOf(*layer);
          ASSERT_EQ(map.y_to_tile_base.size(), size_t(record.y_dim)) << stem;
          ASSERT_EQ(map.x_to_tile_column.size(), size_t(record.x_dim)) << stem;
          // Where each tile's data lies in the gathered output, in elements.
          std::vector<const TileInfo*> by_id;
          for (const auto& row : tiles.rows) {
            for (const TileInfo& tile : row) by_id.push_back(&tile);
          }
          const auto holder_of = [&](int64_t place) -> const TileInfo* {
            for (size_t k = 0; k < by_id.size(); ++k) {
              const int64_t volume =
                  model::Volume(by_id[k]->EffectiveOutputBuffer().slice().box);
              if (volume > 0 && place >= map.tile_offsets[k] &&
                  place < map.tile_offsets[k] + volume) {
                return by_id[k];
              }
            }
            return nullptr;
          };
          std::set<int64_t> places;
          for (int32_t y = 0; y < record.y_dim; ++y) {
            for (int32_t x = 0; x < record.x_dim; ++x) {
              const int32_t tile =
                  map.y_to_tile_base[y] + map.x_to_tile_column[x];
              const model::TensorBox first =
                  by_id.at(tile)->EffectiveOutputBuffer().slice().box;
              for (int32_t z = 0; z < record.z_dim; ++z) {
                const int64_t place =
                    int64_t{map.tile_offsets[tile]} +
                    int64_t{map.y_to_local_row[y]} * map.x_row_sizes[x] +
                    map.x_offsets[x] + (z - first.z.first);
                EXPECT_TRUE(places.insert(place).second)
                    << stem << " " << layer->name() << " " << place;
                const TileInfo* holder = holder_of(place);
                ASSERT_NE(holder, nullptr) << stem << " " << place;
                const model::TensorBox box =
                    holder->EffectiveOutputBuffer().slice().box;
                EXPECT_TRUE(box.y.first <= y && y <= box.y.last &&
                            box.x.first <= x && x <= box.x.last &&
                            box.z.first <= z && z <= box.z.last)
                    << stem << " " << layer->name() << " " << y << " " << x
                    << " " << z;
              }
            }
          }
          if (layout.slices.has_value()) {
            ++with_slices;
            EXPECT_EQ(
                record.size_bytes,
                codegen::SliceLayoutsTotalBytes(
                    *layout.slices, config, codegen::OutputElementBytes(*layer),
                    codegen::OutputAlignment(config, *layer, options)))
                << stem;
          }
        }
      }
    }
  }
  // One output in each model, sliced when asked.
  EXPECT_EQ(records, 12);
  EXPECT_EQ(with_slices, 6);
}

// Every partition of every shared model that compiles builds its
// sub-generators through the factories: on the first-generation chip, with
// the command line's options, the first-generation variant of each.
TEST(CodedSharedModelsTest, EveryPartitionBuildsTheFirstGenerationSet) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  for (const char* stem :
       {"kws_dscnn_int8", "hello_world_int8", "micro_speech_int8",
        "anomaly_fc_int8", "anomaly_fc_float_io", "add_int8"}) {
    const std::vector<Coded> coded = CodeShared(stem, config, options);
    ASSERT_FALSE(coded.empty()) << stem;
    for (const Coded& partition : coded) {
      EXPECT_THAT(
          SubGeneratorNames(partition),
          ::testing::ElementsAre(
              "SignTestUnsignedCodeGenerator",
              "FloatIntegerMultiplyCodeGenerator", "LoadStoreCodeGenerator",
              "ImmediateAddressHibCodeGenerator", "ScalarCoreCodeGenerator",
              "TileCodeGenerator", "NarrowWideCodeGeneratorV1",
              "MeshCodeGeneratorV1", "NarrowToNarrowCodeGenerator",
              "TensorMovementCodeGeneratorV1"))
          << stem;
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
