// Models of two or more batches on the embedded chip: the input comes in
// whole by one host DMA and the redistribution graph spreads it over the
// tiles. The softmax such models end in cannot compile whole in-process
// (the direct translation): the subtraction of its broadcast maximum
// covers one batch per operation on chips that do not switch per work
// item, so the layers up to the first the compile refuses, the input
// first, are generated and every later one emits nothing. The command
// line's translation maps the whole model.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "backend/backend_session.h"
#include "backend/executable_builder.h"
#include "backend/model_compilation_stages.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/layers/layer_kinds.h"
#include "program/wait_checker.h"
#include "tests/compiler_test.h"
#include "tests/main_program_waits.h"
#include "tests/output_packages.h"
#include "tests/transformed_partition.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

using Net = tflite::testing::QuantizedNet;
using ::testing::HasSubstr;
using ::testing::Not;

// The built generators up to the first layer the built table refuses;
// from that layer on every layer emits nothing, and their names are
// collected in `skipped`.
codegen::LayerGeneratorTable GeneratorsUpToTheFirstRefusal(
    std::vector<std::string>& skipped) {
  const codegen::LayerGeneratorTable& built = codegen::BuiltLayerGenerators();
  codegen::LayerGeneratorTable table = built;
  for (LayerType kind : built.kinds()) {
    const codegen::LayerGeneratorEntry entry = *built.Find(kind);
    table.Add(
        kind,
        [entry, &skipped](codegen::ModelCodeGenerator& context,
                          const Layer& layer, const LayerTileInfo& tiles) {
          if (skipped.empty() && entry.admits != nullptr &&
              !entry.admits(context, layer)) {
            skipped.push_back(layer.name());
            return absl::OkStatus();
          }
          if (!skipped.empty()) {
            skipped.push_back(layer.name());
            return absl::OkStatus();
          }
          return entry.generate(context, layer, tiles);
        },
        [](const codegen::ModelCodeGenerator&, const Layer&) { return true; });
  }
  return table;
}

backend::ModelCompilationStages StagesUpToTheFirstRefusal(
    std::vector<std::string>& skipped) {
  backend::ModelCompilationStages stages =
      backend::BuiltModelCompilationStages();
  stages.generate_model_code =
      [&skipped](backend::ModelCompilation& compilation,
                 const executable::ParameterCachingInfo* info) {
        const absl::Status status = codegen::GenerateModelCode(
            *compilation.code_generator(), compilation.model(), info,
            compilation.preemption_count(),
            GeneratorsUpToTheFirstRefusal(skipped));
        compilation.set_model_code_generated(status.ok());
        return status;
      };
  return stages;
}

class BatchedInputModelsTest : public testing::CompilerTest {};

TEST_F(BatchedInputModelsTest, InputsComeInWholeByOneDma) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  for (const std::vector<int32_t>& shape : std::vector<std::vector<int32_t>>{
           {2, 12}, {2, 64}, {3, 100}, {4, 1000}}) {
    const std::string name = absl::StrCat("softmax_", shape[0], "x", shape[1]);
    SCOPED_TRACE(name);
    Net net;
    net.Output(net.Softmax(net.Input(shape), "softmax"));
    const std::string bytes = net.Build();

    // The compile keeps a softmax over several batches on the CPU (its
    // subtraction of the broadcast maxima is not generated); its node still
    // makes the partition whose batched input is under test.
    const std::vector<int> softmax_node = {0};
    const testing::TransformedPartition partition =
        testing::TransformOnePartition(bytes, chip, options, &softmax_node);
    ASSERT_NE(partition.graph, nullptr);
    std::vector<std::string> skipped;
    backend::ExecutableBuilder builder(chip, partition.graph.get(), options,
                                       StagesUpToTheFirstRefusal(skipped));
    const absl::Status built = builder.Build(nullptr).status();
    ASSERT_TRUE(built.ok()) << built;
    ASSERT_TRUE(builder.compilation()->model_code_generated());
    const auto input_layer = std::find_if(
        builder.compilation()->compile_state()->layers().begin(),
        builder.compilation()->compile_state()->layers().end(),
        [](const Layer* layer) { return layer->kind() == layer_kind::kInput; });
    ASSERT_NE(input_layer,
              builder.compilation()->compile_state()->layers().end());
    EXPECT_EQ(model::RangeSize((*input_layer)->output_region().batch),
              shape[0]);
    ASSERT_FALSE(skipped.empty());
    EXPECT_EQ(skipped.front(), "softmax.compute.subtract_max");
    for (const program::UnsatisfiedWait& wait : testing::MainProgramOpenWaits(
             *builder.compilation()->code_generator())) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    std::string package = backend::PackModelExecutables(builder);
    const absl::StatusOr<testing::CheckedPackage> checked =
        testing::CheckPackage(package, chip);
    EXPECT_TRUE(checked.ok()) << checked.status();

    const std::string input = WriteModel(name + ".tflite", bytes);
    const testing::RunResult run = Compile({"-s", "-o", out_, input});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    EXPECT_THAT(run.standard_output,
                HasSubstr("Number of Korvex subgraphs: 1\n"));
    EXPECT_THAT(run.standard_output,
                Not(HasSubstr("Number of operations that will run on CPU")));
  }
}

}  // namespace
}  // namespace korvex
