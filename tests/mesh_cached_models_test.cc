// Models compiled whole with parameter caching on for a copy of the
// embedded chip with the tile mesh (interconnect option 70), which caches
// parameters in the tiles' narrow memory, in the rows above what the
// model's narrow allocation takes.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "backend/executable_builder.h"
#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "driver/compile_request.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "program/ordering_checker.h"
#include "program/wait_checker.h"
#include "tests/instruction_counts.h"
#include "tests/main_program_waits.h"
#include "tests/transformed_partition.h"
#include "tests/verified_build.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

// The mesh movements' staged copies (tile option 116, flags 19 and 20, on
// an eleventh pipeline the full fence drains); a parameter row as wide as
// the interconnect's, as caching in narrow memory needs.
ChipConfig MeshChip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  chip.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  chip.mutable_tile_config()->set_sync_wait_units(11);
  chip.mutable_sync_flags()->set_sync_flags_per_tile(21);
  chip.mutable_interconnect()->set_data_width_bits(
      chip.scalar_core().parameter_memory_row_bits());
  return chip;
}

struct Built {
  testing::TransformedPartition partition;
  std::unique_ptr<backend::ExecutableBuilder> builder;
};

Built Build(const std::string& model, const ChipConfig& chip, bool caching) {
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  options.mutable_parameter_caching()->set_enabled(caching);
  Built built;
  built.partition = testing::TransformOnePartition(model, chip, options);
  EXPECT_NE(built.partition.graph, nullptr);
  if (built.partition.graph == nullptr) return built;
  built.builder = std::make_unique<backend::ExecutableBuilder>(
      chip, built.partition.graph.get(), options);
  const absl::Status status = built.builder->Build(nullptr).status();
  EXPECT_TRUE(status.ok()) << status;
  if (!status.ok()) built.builder.reset();
  return built;
}

// The ordering checker's findings in the main program, each told by its
// fault, the instructions' kinds and names, and where (not by the
// instructions' positions, which caching moves).
std::vector<std::string> Findings(codegen::ModelCodeGenerator& context) {
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  std::vector<std::string> findings;
  for (const program::OrderingFinding& finding : program::FindUnorderedAccesses(
           {context.instructions()}, context.config(), &start)) {
    findings.push_back(
        absl::StrCat(finding.fault, " ", finding.first.kind, " ",
                     finding.first.name, " / ", finding.second.kind, " ",
                     finding.second.name, " memory ", finding.memory, " tile (",
                     finding.row, ", ", finding.column, ") x", finding.tiles,
                     " [", finding.range.begin, ", ", finding.range.end, ")"));
  }
  std::sort(findings.begin(), findings.end());
  return findings;
}

// A softmax over 10 classes (one tile rescales) and over 1001 (the classes
// split over the 16 tiles): the rows of its rescalings are cached, on each
// tile within the narrow rows the model's allocation left free, nothing is
// streamed and no rescaling row comes from the host; every instruction of
// the main program passes the chip's verifier, the package and both its
// executables verify, no wait is left open, and the ordering checker finds
// nothing the same model streamed does not.
TEST(MeshCachedModelsTest, SoftmaxRescalingsReadTheirRowsFromNarrowMemory) {
  const ChipConfig chip = MeshChip();
  for (const int32_t classes : {10, 1001}) {
    SCOPED_TRACE(classes);
    tflite::testing::QuantizedNet net;
    net.Output(net.Softmax(net.Input({1, classes}), "softmax"));
    const std::string model = net.Build();
    const Built cached = Build(model, chip, true);
    const Built streamed = Build(model, chip, false);
    ASSERT_NE(cached.builder, nullptr);
    ASSERT_NE(streamed.builder, nullptr);
    const backend::ExecutableBuilder& builder = *cached.builder;
    ASSERT_TRUE(builder.compilation()->model_code_generated());

    EXPECT_GT(builder.cache_figures().cached_bytes, 0);
    EXPECT_EQ(builder.streamed_bytes(), 0);
    EXPECT_GT(streamed.builder->streamed_bytes(), 0);
    EXPECT_EQ(testing::CountNamed(builder.ProgramInstructions(),
                                  "::HostToScalarCore"),
              0);
    EXPECT_GT(testing::CountNamed(streamed.builder->ProgramInstructions(),
                                  "::HostToScalarCore"),
              0);

    const tiles::TensorGraphCompiler& compiler =
        *builder.compilation()->tensor_graph_compiler();
    const executable::ParameterCachingInfo* plan = builder.own_caching_plan();
    ASSERT_NE(plan, nullptr);
    int32_t cached_layers = 0;
    for (const Layer* layer : cached.partition.graph->layers()) {
      const auto entry = plan->FindLayer(*layer);
      if (!entry.ok()) continue;
      ++cached_layers;
      for (const executable::TileCachingRegion& region :
           (*entry)->tile_regions) {
        EXPECT_GE(region.rows.first, compiler.narrow_rows_used())
            << layer->name();
        EXPECT_LT(region.rows.last, compiler.narrow_rows()) << layer->name();
      }
    }
    EXPECT_GT(cached_layers, 0);

    testing::ExpectBuildVerifies(builder, chip);
    ASSERT_FALSE(builder.caching_executable_bytes().empty());
    EXPECT_TRUE(
        testing::ExecutableVerifies(builder.caching_executable_bytes()));

    codegen::ModelCodeGenerator& context =
        *cached.builder->mutable_compilation()->code_generator();
    for (const program::UnsatisfiedWait& wait :
         testing::MainProgramOpenWaits(context)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    // The mesh movement roads' staged copies leave pairs of the model's own
    // data unordered, cached or not; caching adds none.
    EXPECT_EQ(
        Findings(context),
        Findings(*streamed.builder->mutable_compilation()->code_generator()));
  }
}

}  // namespace
}  // namespace korvex
