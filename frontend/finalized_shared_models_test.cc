// The real models beside the checkout through both builder kinds with the
// same options (addresses in scalar memory): the finalizer's chunks and
// parameters are the layer path's, and its graph-format executables hold
// what the code generator recorded.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/compiler.h"
#include "backend/executable_finalizer.h"
#include "config/default_compiler_options.h"
#include "debug/instruction_exclusion.h"
#include "executable/executable_generated.h"
#include "executable/parameter_caching_info.h"
#include "executable/vts_executable_generated.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

using ::testing::SizeIs;

// Every partition of the stem, transformed as the compile takes it.
std::vector<std::unique_ptr<LayerGraph>> SharedPartitions(
    const std::string& stem, const ChipConfig& config,
    const CompilerOptions& options) {
  // value() gives no way to handle an error here: a model file that can't be read ends the run
  // instead of failing an expectation, so the test checks for the shared directory before it gets
  // this far.
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  test_graphs::Translation translation = test_graphs::TranslateAll(
      bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  std::vector<std::unique_ptr<LayerGraph>> graphs;
  for (const auto& partition : translation.graphs) {
    // Each partition becomes a graph of its own, in translation order. The graphs must stay at
    // their addresses while the compilers are in use, because a compiled model is looked up by its
    // graph's pointer.
    graphs.push_back(ModelTransformer(&config, options)
                         .Transform(*partition, partition->model().name())
                         .value());
  }
  return graphs;
}

// One compile of `graph` with `factory`, its statistics appended. A fresh
// thread numbers the instructions from 0, so that both kinds' programs
// are alike; the same seed gives both the same caching token.
std::unique_ptr<backend::Compiler> CompileWith(
    backend::ExecutableBuilderFactory factory, const LayerGraph& graph,
    const ChipConfig& config, const CompilerOptions& options,
    CompileStatisticsProto* statistics) {
  auto compiler = std::make_unique<backend::Compiler>(std::move(factory));
  // The lambda captures by reference, which holds because join() comes before the return. The
  // compiler is created outside the thread, so its results outlast it.
  std::thread([&] {
    // Seeded again before every compile, since the token comparisons in the test need both
    // builders to start from the same state.
    executable::SeedParameterCachingTokensForTesting(11);
    const LayerGraph* models[] = {&graph};
    const absl::Status status =
        compiler->Compile(config, {options}, models, statistics);
    EXPECT_TRUE(status.ok()) << status;
  }).join();
  return compiler;
}

// Copies one chunk into a string so that it compares directly with the finalizer's chunks, which
// are strings already. The index is not checked; callers first assert that both sides have the
// same number of chunks.
std::string ChunkBytes(const std::vector<isa::EncodedChunk>& chunks, size_t i) {
  return std::string(chunks[i].bytes.begin(), chunks[i].bytes.end());
}

// Reads the layer path's executable format, not the one ReadBack reads. An absent parameter vector
// comes back as a null pointer and is turned into an empty string, so absent and empty parameters
// compare equal.
std::string ParametersOf(const std::string& executable_bytes) {
  const auto* parameters =
      executable::format::GetExecutable(executable_bytes.data())->parameters();
  return parameters == nullptr
             ? std::string()
             : std::string(parameters->begin(), parameters->end());
}

// The result points into `bytes` and is valid only while that string lives unchanged, so never
// pass a temporary. GetRoot checks nothing; the test asserts that the verifier accepts the bytes
// before it reads them.
const executable::vts::VtsExecutable& ReadBack(const std::string& bytes) {
  return *flatbuffers::GetRoot<executable::vts::VtsExecutable>(bytes.data());
}

constexpr const char* kModels[] = {"hello_world_int8", "micro_speech_int8",
                                   "add_int8", "kws_dscnn_int8",
                                   "anomaly_fc_int8"};

// Compiles each partition twice per caching setting, once with each builder, and takes the layer
// path's result as the reference for code, parameters and tokens. Addresses, sizes and statistics
// are instead checked against the finalizer's own code generator and compilation.
TEST(FinalizedSharedModelsTest, FinalizerAgreesWithTheLayerPath) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_hib_mode(HIB_MODE_1);
  // Counts the caching executables seen. The checks under `caching` are skipped when there is
  // none, so without this count they could all drop out unnoticed.
  int caching_executables = 0;
  for (const bool cache : {false, true}) {
    options.mutable_parameter_caching()->set_enabled(cache);
    for (const char* stem : kModels) {
      for (const auto& graph : SharedPartitions(stem, config, options)) {
        SCOPED_TRACE(::testing::Message() << stem << (cache ? " cached" : ""));
        CompileStatisticsProto layer_statistics;
        CompileStatisticsProto statistics;
        const auto layer_compiler =
            CompileWith(backend::MakeLayerPathBuilder, *graph, config, options,
                        &layer_statistics);
        const auto compiler =
            CompileWith(backend::MakeExecutableFinalizerFactory(std::nullopt),
                        *graph, config, options, &statistics);
        // The layer path must leave its statistics empty; the records examined further down come
        // from the finalizer's compile.
        EXPECT_THAT(layer_statistics.executables(), SizeIs(0));
        const backend::ExecutableBuilder& layer =
            **layer_compiler->GetCompiledModel(graph.get());
        // A cast to a reference throws if the factory produced another builder kind, so the
        // finalizer's own accessors are reached only on the right type.
        const auto& finalizer =
            dynamic_cast<const backend::ExecutableFinalizer&>(
                **compiler->GetCompiledModel(graph.get()));
        ASSERT_FALSE(finalizer.executable_bytes().empty());

        // The same code and parameters.
        ASSERT_EQ(finalizer.main_chunk_bytes().size(),
                  layer.main_chunks().size());
        for (size_t i = 0; i < layer.main_chunks().size(); ++i) {
          EXPECT_EQ(finalizer.main_chunk_bytes()[i],
                    ChunkBytes(layer.main_chunks(), i));
        }
        // Compared with caching off as well: the counts must then agree too, zero included.
        ASSERT_EQ(finalizer.caching_chunk_bytes().size(),
                  layer.caching_chunks().size());
        for (size_t i = 0; i < layer.caching_chunks().size(); ++i) {
          EXPECT_EQ(finalizer.caching_chunk_bytes()[i],
                    ChunkBytes(layer.caching_chunks(), i));
        }
        EXPECT_EQ(finalizer.main_parameter_bytes(),
                  ParametersOf(layer.executable_bytes()));
        // Decided by what the layer path wrote, not by the `cache` flag, as enabling caching need
        // not yield a caching executable for a given model.
        const bool caching = !layer.caching_executable_bytes().empty();
        if (caching) {
          EXPECT_EQ(finalizer.caching_parameter_bytes(),
                    ParametersOf(layer.caching_executable_bytes()));
        }

        // Read back as the device compile reads it.
        codegen::ModelCodeGenerator& context =
            *finalizer.compilation()->code_generator();
        ASSERT_TRUE(backend::VerifyFinalizedExecutable(
                        finalizer.executable_bytes(), false)
                        .ok());
        const auto& main = ReadBack(finalizer.executable_bytes());
        ASSERT_EQ(main.inputs()->size(), context.input_records().size());
        // Position matters: entry i of the executable must carry the address of record i, so the
        // same addresses in another order fail.
        for (size_t i = 0; i < context.input_records().size(); ++i) {
          EXPECT_EQ(main.inputs()->Get(i)->link_address(),
                    *context.input_records()[i].buffer.byte_address);
        }
        ASSERT_EQ(main.outputs()->size(), context.output_records().size());
        for (size_t i = 0; i < context.output_records().size(); ++i) {
          EXPECT_EQ(main.outputs()->Get(i)->link_address(),
                    *context.output_records()[i].buffer.byte_address);
        }
        EXPECT_EQ(main.scratch()->link_address(),
                  *context.scratch_region()->byte_address);
        EXPECT_EQ(main.scratch()->size_bytes(),
                  context.spill_memory_layout().total());
        EXPECT_EQ(main.parameters()->link_address(),
                  *context.parameter_region()->byte_address);
        EXPECT_EQ(main.parameter_caching_token(), layer.caching_token());
        // 4096 * 32 / 8 is 16384 bytes, expected for every model and both caching settings.
        EXPECT_EQ(main.scalar_memory_requirement_bytes(), 4096 * 32 / 8);
        const std::string& bytes = finalizer.executable_bytes();
        // Cutting the bytes in half shows that the verifier can refuse, so its acceptance above
        // means something.
        EXPECT_EQ(backend::VerifyFinalizedExecutable(
                      bytes.substr(0, bytes.size() / 2), false),
                  absl::InternalError("failed to verify executable."));
        if (caching) {
          ++caching_executables;
          ASSERT_TRUE(backend::VerifyFinalizedExecutable(
                          finalizer.caching_executable_bytes(), true)
                          .ok());
          // Inside this block `cache` names the caching executable and hides the loop's flag. It
          // must carry the same token as the main executable, but its parameters link to the
          // caching region.
          const auto& cache = ReadBack(finalizer.caching_executable_bytes());
          EXPECT_EQ(cache.parameter_caching_token(), layer.caching_token());
          EXPECT_EQ(cache.parameters()->link_address(),
                    *context.caching_parameter_region()->byte_address);
        }

        // The host buffers in order, and the exclusion log over them.
        const std::vector<debug::TensorDescription> descriptions =
            backend::TensorDescriptionsOfProgram(finalizer);
        const size_t ios =
            context.input_records().size() + context.output_records().size();
        // With one input and one output, ios is 2 and the four descriptions have kinds 2, 1, 3, 4:
        // inputs, then outputs, then the two further entries.
        ASSERT_THAT(descriptions, SizeIs(ios + 2));
        for (size_t i = 0; i < ios; ++i) {
          EXPECT_EQ(descriptions[i].kind,
                    i < context.input_records().size() ? 2 : 1);
        }
        EXPECT_EQ(descriptions[ios].kind, 3);
        EXPECT_EQ(descriptions[ios + 1].kind, 4);
        std::vector<debug::InstructionChunk> chunks;
        for (const std::string& chunk : finalizer.main_chunk_bytes()) {
          chunks.emplace_back(reinterpret_cast<const uint8_t*>(chunk.data()),
                              chunk.size());
        }
        EXPECT_FALSE(
            debug::CollectExcludedInstructions(config, chunks, descriptions)
                .empty());

        // The records: the caching one first with chunks and parameters
        // only; the main one's memory figures over the chip's tiles.
        ASSERT_THAT(statistics.executables(), SizeIs(caching ? 2 : 1));
        if (caching) {
          const ExecutableStatisticsProto& cache = statistics.executables(0);
          // Copies just the two permitted fields into a blank record and compares the serialized
          // forms, so any other field set in the caching record makes the bytes differ.
          ExecutableStatisticsProto only;
          *only.mutable_chunk_sizes() = cache.chunk_sizes();
          only.set_parameter_bytes(cache.parameter_bytes());
          EXPECT_EQ(cache.SerializeAsString(), only.SerializeAsString());
        }
        // The main record is the last one: index 1 after a caching record, otherwise index 0.
        const ExecutableStatisticsProto& record =
            statistics.executables(caching ? 1 : 0);
        EXPECT_EQ(record.model_name(), graph->model().name());
        const backend::ModelCompilation& compilation = *finalizer.compilation();
        const tiles::TensorGraphCompiler& tensor_graphs =
            *compilation.tensor_graph_compiler();
        EXPECT_EQ(record.allocated_memory_bytes(),
                  compilation.narrow_row_bytes() *
                      tensor_graphs.narrow_rows_used() * 16);
        // For example, 3 extra wide rows give 16 * 3 * 256 = 12288.
        EXPECT_EQ(record.second_allocation_size(),
                  16 * tensor_graphs.wide_extra_rows_used() * 256);
        // Operation counts over every tile group; the two sums differ so a
        // swap shows.
        int64_t macs = 0;
        int64_t others = 0;
        for (const Layer* layer : graph->layers()) {
          macs += layer->mac_count();
          others += layer->other_op_count();
        }
        // The layers' counts are per tile group, so a sum of 1000 over 4 groups must be recorded
        // as 4000.
        const int64_t groups = context.parallelism().group_count();
        EXPECT_EQ(record.arithmetic_operations(), macs * groups);
        EXPECT_EQ(record.comparison_operations(), others * groups);
        if (record.chunk_sizes_size() == 1) {
          // One packed element: tag 5 length-delimited, one length byte.
          ExecutableStatisticsProto chunks_only;
          chunks_only.add_chunk_sizes(record.chunk_sizes(0));
          const std::string wire = chunks_only.SerializeAsString();
          // The first byte is field number 5 shifted left by 3, plus wire type 2: 40 + 2 = 42 =
          // 0x2a. An unpacked varint field would start with 0x28.
          EXPECT_EQ(wire[0], 0x2a);
        }
      }
    }
  }
  // The cached compiles wrote some.
  EXPECT_GT(caching_executables, 0);
}

}  // namespace
}  // namespace korvex::frontend
