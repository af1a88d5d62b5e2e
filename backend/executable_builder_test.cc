#include "backend/executable_builder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/testing/small_models.h"
#include "codegen/core/model_code_generator.h"
#include "config/chip_config_loader.h"
#include "executable/executable_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_factory.h"
#include "isa/program_encoder.h"
#include "support/error_context.h"
#include "support/status_macros.h"

namespace korvex::backend {
namespace {

using ::korvex::testing::PassThroughModel;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;

class ExecutableBuilderTest : public ::testing::Test {
 protected:
  CompilerOptions Options(bool caching) {
    CompilerOptions options;
    options.mutable_parameter_caching()->set_enabled(caching);
    return options;
  }
  // A tensor-graph stage that counts its runs and fails while `fail` holds.
  ModelCompilationStages CountingStages() {
    ModelCompilationStages stages;
    stages.compile_tensor_graphs = [this](ModelCompilation&) {
      ++runs_;
      return fail_ ? absl::InternalError("no target") : absl::OkStatus();
    };
    stages.compute_tile_input_regions = [](ModelCompilation&) {};
    stages.assign_layer_layouts = [](ModelCompilation&) {};
    stages.create_code_generator = [](ModelCompilation&) {};
    return stages;
  }

  const ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  const std::unique_ptr<LayerGraph> model_ = PassThroughModel("m");
  int runs_ = 0;
  bool fail_ = false;
};

TEST_F(ExecutableBuilderTest, FailedCompilationLeavesNoneAndIsRetried) {
  ExecutableBuilder builder(config_, model_.get(), Options(false),
                            CountingStages());
  fail_ = true;
  EXPECT_EQ(builder.EnsureModelCompilation(), absl::InternalError("no target"));
  EXPECT_EQ(builder.compilation(), nullptr);
  fail_ = false;
  EXPECT_TRUE(builder.EnsureModelCompilation().ok());
  ASSERT_NE(builder.compilation(), nullptr);
  EXPECT_EQ(&builder.compilation()->model(), model_.get());
  // Once made, the compilation is reused, never run again.
  EXPECT_TRUE(builder.EnsureModelCompilation().ok());
  EXPECT_EQ(runs_, 2);
}

TEST_F(ExecutableBuilderTest, CachingQueries) {
  struct Case {
    bool caching;
    bool fail_compilation;
    absl::StatusCode code;
    std::string message;
    bool compiled;
  };
  const Case cases[] = {
      // Disabled: refused before the model is compiled.
      {false, false, absl::StatusCode::kInternal,
       "Parameter caching is not enabled", false},
      // Enabled: the model is compiled, and its failure comes first.
      {true, true, absl::StatusCode::kInternal, "no target", false},
  };
  for (const Case& c : cases) {
    for (int query = 0; query < 2; ++query) {
      SCOPED_TRACE(::testing::Message() << c.message << " query " << query);
      ExecutableBuilder builder(config_, model_.get(), Options(c.caching),
                                CountingStages());
      fail_ = c.fail_compilation;
      const absl::Status status =
          query == 0 ? builder.ParameterCachingEntry().status()
                     : builder.ParameterCachingAddressRange().status();
      EXPECT_EQ(status, absl::Status(c.code, c.message));
      EXPECT_EQ(builder.compilation() != nullptr, c.compiled);
    }
  }

  // Enabled and compiled: the entry refers to the compilation's own
  // options and compile state, and the range is the compiler's free rows.
  ExecutableBuilder builder(config_, model_.get(), Options(true));
  absl::StatusOr<ModelCompileEntry> entry = builder.ParameterCachingEntry();
  ASSERT_TRUE(entry.ok()) << entry.status();
  const ModelCompilation& compilation = *builder.compilation();
  EXPECT_EQ(entry->compiler_options, &compilation.options());
  EXPECT_EQ(entry->model, model_.get());
  EXPECT_EQ(entry->compile_target, compilation.compile_state());
  EXPECT_EQ(entry->layers, model_->layers());
  absl::StatusOr<CachingRange> range = builder.ParameterCachingAddressRange();
  ASSERT_TRUE(range.ok()) << range.status();
  const auto [first, last] =
      compilation.tensor_graph_compiler()->wide_free_rows();
  EXPECT_EQ(range->first, first);
  EXPECT_EQ(range->last, last);
  EXPECT_EQ(builder.compilation(), &compilation);  // compiled once
}

// The built stages with the code stage replaced: it records the plan it is
// given and, when `program` is set, leaves that program as the model's main
// program (and as its caching program when `caching_program` holds), with
// the model's output records, as generated code.
ModelCompilationStages RecordingStages(
    std::vector<const executable::ParameterCachingInfo*>* plans,
    bool program = false, bool caching_program = false) {
  ModelCompilationStages stages = BuiltModelCompilationStages();
  stages.generate_model_code =
      [=](ModelCompilation& compilation,
          const executable::ParameterCachingInfo* info) {
        plans->push_back(info);
        if (!program) return absl::OkStatus();
        KORVEX_RETURN_IF_ERROR(PrepareCodeGeneratorRegions(compilation));
        codegen::ModelCodeGenerator& context = *compilation.code_generator();
        const isa::InstructionFactory factory(compilation.config());
        for (const int32_t opcode : {62, 26, 63}) {
          context.instructions().push_back(*factory.Create(opcode));
          if (caching_program) {
            context.caching_instructions().push_back(*factory.Create(opcode));
          }
        }
        compilation.set_model_code_generated(true);
        return absl::OkStatus();
      };
  return stages;
}

TEST_F(ExecutableBuilderTest, PrepareWithAndWithoutAPlan) {
  std::vector<const executable::ParameterCachingInfo*> plans;
  {
    // Caching off, no plan: code without caching information.
    ExecutableBuilder builder(config_, model_.get(), Options(false),
                              RecordingStages(&plans));
    ASSERT_TRUE(builder.Prepare(nullptr).ok());
    EXPECT_THAT(plans, ElementsAre(nullptr));
    EXPECT_EQ(builder.caching_token(), 0u);
  }
  {
    // Caching off and a plan given: refused before the model is compiled.
    const executable::ParameterCachingInfo plan(isa::IdManager(config_), true);
    ExecutableBuilder builder(config_, model_.get(), Options(false),
                              RecordingStages(&plans));
    EXPECT_EQ(builder.Prepare(&plan),
              absl::InvalidArgumentError("ParameterCachingInfo object is "
                                         "provided, but caching is not "
                                         "enabled"));
    EXPECT_EQ(builder.compilation(), nullptr);
  }
  {
    // Caching on, no plan: a plan of the model alone, kept by the builder,
    // whose figures and token the builder records.
    plans.clear();
    ExecutableBuilder builder(config_, model_.get(), Options(true),
                              RecordingStages(&plans));
    ASSERT_TRUE(builder.Prepare(nullptr).ok());
    const executable::ParameterCachingInfo* own = builder.own_caching_plan();
    ASSERT_NE(own, nullptr);
    EXPECT_THAT(plans, ElementsAre(own));
    EXPECT_EQ(builder.caching_token(), own->parameter_caching_token());
    EXPECT_EQ(builder.cache_figures().remaining_bytes,
              (*own->FindModel(*model_))->remaining_bytes);
  }
  {
    // Planned loop by loop: no model lookup, so a plan without the model
    // does not fail, and nothing is recorded.
    plans.clear();
    CompilerOptions options = Options(true);
    options.mutable_parameter_caching()->set_plan_by_loop(true);
    const executable::ParameterCachingInfo plan(isa::IdManager(config_), true);
    ExecutableBuilder builder(config_, model_.get(), options,
                              RecordingStages(&plans));
    ASSERT_TRUE(builder.Prepare(&plan).ok());
    EXPECT_THAT(plans, ElementsAre(&plan));
    EXPECT_EQ(builder.caching_token(), 0u);
    EXPECT_EQ(builder.cache_figures().remaining_bytes, 0);
    // A joint plan without the model is its lookup's failure.
    ExecutableBuilder joint(config_, model_.get(), Options(true),
                            RecordingStages(&plans));
    EXPECT_EQ(joint.Prepare(&plan),
              absl::InvalidArgumentError("Model m does not have parameter "
                                         "cached"));
  }
}

TEST_F(ExecutableBuilderTest, RefusedModelWritesNothing) {
  // The built code stage refuses a model with a layer that waits for its
  // generator, or runs: either way a refused model gets no executable.
  ExecutableBuilder builder(config_, model_.get(), Options(false));
  auto statistics = builder.Build(nullptr);
  ASSERT_TRUE(statistics.ok()) << statistics.status();
  EXPECT_THAT(*statistics, IsEmpty());
  EXPECT_EQ(builder.executable_bytes().empty(),
            !builder.compilation()->model_code_generated());
  EXPECT_THAT(builder.caching_executable_bytes(), IsEmpty());

  std::vector<const executable::ParameterCachingInfo*> plans;
  ExecutableBuilder refused(config_, model_.get(), Options(true),
                            RecordingStages(&plans, /*program=*/false));
  ASSERT_TRUE(refused.Build(nullptr).ok());
  EXPECT_THAT(refused.executable_bytes(), IsEmpty());
  EXPECT_EQ(refused.streamed_bytes(), 0);
}

TEST_F(ExecutableBuilderTest, Option29PreparesTheRegionsInsteadOfTheCode) {
  for (const bool regions_only : {false, true}) {
    std::vector<std::string> calls;
    ModelCompilationStages stages = CountingStages();
    stages.generate_model_code =
        [&calls](ModelCompilation&, const executable::ParameterCachingInfo*) {
          calls.push_back("code");
          return absl::OkStatus();
        };
    stages.prepare_model_regions = [&calls](ModelCompilation&) {
      calls.push_back("regions");
      return absl::InternalError("Compiler internal error.");
    };
    CompilerOptions options = Options(false);
    options.set_prepare_regions_only(regions_only);
    ExecutableBuilder builder(config_, model_.get(), options, stages);
    const absl::Status status = builder.Build(nullptr).status();
    EXPECT_THAT(calls, ElementsAre(regions_only ? "regions" : "code"));
    EXPECT_EQ(status.ok(), !regions_only);
  }

  // The built stages: the context's first program holds the prologue and
  // the address loads of the model's input, output and regions.
  CompilerOptions options = Options(false);
  options.set_prepare_regions_only(true);
  ExecutableBuilder builder(config_, model_.get(), options);
  ASSERT_TRUE(builder.Build(nullptr).ok());
  codegen::ModelCodeGenerator& context =
      *builder.compilation()->code_generator();
  ASSERT_EQ(context.programs().size(), 1u);
  EXPECT_EQ(context.input_registers().count("in"), 1u);
  EXPECT_EQ(context.output_registers().count("out"), 1u);
  EXPECT_EQ(context.slice_layouts().count("out"), 1u);
  EXPECT_EQ(builder.compilation()->interim_code_summary().programs.size(), 0u);
}

const executable::format::Executable& Read(const std::string& bytes) {
  EXPECT_TRUE(executable::VerifyExecutable(absl::Span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  return *executable::format::GetExecutable(bytes.data());
}

// The bytes of `program` as the builder's encoder cuts and encodes it.
std::string EncodedBytes(const ChipConfig& config,
                         const CompilerOptions& options,
                         const std::vector<isa::InstructionProto>& program) {
  isa::ProgramEncoder encoder(config, options);
  EXPECT_TRUE(encoder.Encode(program).ok());
  std::string bytes;
  for (int32_t c = 0; c < encoder.chunk_count(); ++c) {
    const absl::Span<const uint8_t> chunk = encoder.ChunkBytes(c);
    bytes.append(chunk.begin(), chunk.end());
  }
  return bytes;
}

std::string ChunkBytes(const executable::format::Executable& executable) {
  std::string bytes;
  for (const auto* chunk : *executable.instruction_bitstreams()) {
    bytes.append(chunk->bitstream()->begin(), chunk->bitstream()->end());
  }
  return bytes;
}

// Option 29: the real stages prepare the regions, and the executable holds
// the seeded three-instruction program, no memory figure and no cycles.
TEST_F(ExecutableBuilderTest, RegionsOnlyExecutableHoldsTheSeededProgram) {
  CompilerOptions options = Options(false);
  options.set_prepare_regions_only(true);
  ExecutableBuilder builder(config_, model_.get(), options);
  ASSERT_TRUE(builder.Build(nullptr).ok());
  const isa::InstructionFactory factory(config_);
  std::vector<isa::InstructionProto> seeded;
  for (const int32_t opcode : {62, 26, 63}) {
    seeded.push_back(*factory.Create(opcode));
  }
  ASSERT_EQ(builder.ProgramInstructions().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(builder.ProgramInstructions()[i].SerializeAsString(),
              seeded[i].SerializeAsString());
  }
  const auto& executable = Read(builder.executable_bytes());
  EXPECT_EQ(ChunkBytes(executable),
            EncodedBytes(config_, options, builder.ProgramInstructions()));
  EXPECT_EQ(executable.name()->str(), "m");
  EXPECT_EQ(executable.allocated_memory_bytes(), 0);
  EXPECT_EQ(executable.estimated_cycles(), 0);
  EXPECT_EQ(executable.executable_type(),
            executable::format::ExecutableType::STAND_ALONE);
  EXPECT_EQ(executable.parameter_caching_token(), 0u);
  EXPECT_EQ(executable.chip_name()->str(), "tessik");
  // No parameters: a present, empty vector at a 4096 multiple.
  ASSERT_NE(executable.parameters(), nullptr);
  EXPECT_EQ(executable.parameters()->size(), 0u);
  EXPECT_EQ(
      (executable.parameters()->data() -
       reinterpret_cast<const uint8_t*>(builder.executable_bytes().data())) %
          4096,
      0);
  ASSERT_NE(executable.serialized_model(), nullptr);
  ASSERT_EQ(executable.input_layers()->size(), 1u);
  EXPECT_EQ(executable.input_layers()->Get(0)->name()->str(), "in");
  ASSERT_EQ(executable.output_layers()->size(), 1u);
  EXPECT_EQ(executable.output_layers()->Get(0)->name()->str(), "out");
  EXPECT_EQ(builder.streamed_bytes(), 0);
}

// An input of two batches needs a runtime with native batches; under one,
// its table carries its four ranges.
TEST_F(ExecutableBuilderTest, BatchesNeedRuntimeVersion11) {
  const std::unique_ptr<LayerGraph> batches = PassThroughModel("b", 2);
  CompilerOptions options = Options(false);
  options.set_prepare_regions_only(true);
  options.set_min_runtime_version(10);
  ExecutableBuilder old_runtime(config_, batches.get(), options);
  const absl::Status status = old_runtime.Build(nullptr).status();
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_THAT(old_runtime.executable_bytes(), IsEmpty());
  options.set_min_runtime_version(11);
  ExecutableBuilder builder(config_, batches.get(), options);
  ASSERT_TRUE(builder.Build(nullptr).ok());
  const auto* shape =
      Read(builder.executable_bytes()).input_layers()->Get(0)->shape();
  ASSERT_NE(shape, nullptr);
  ASSERT_EQ(shape->dimension()->size(), 4u);
  EXPECT_EQ(shape->dimension()->Get(0)->end(), 1);  // batches 0 and 1
}

// A given run time first; else chips of variant 4 take the cost model
// (the pass-through model's 16 + 16 output elements at 500 MHz: 3.29074795
// ms + 32 x 2.5380692e-7 ms); else the tensor-graph compiler's estimate.
TEST_F(ExecutableBuilderTest, CycleEstimateRules) {
  struct Case {
    bool set;
    float milliseconds;
    ChipVariant variant;
    int64_t expected;  // -1: the tensor-graph compiler's estimate
  };
  for (const Case& c : {Case{true, 0.0f, CHIP_VARIANT_4, 0},
                        Case{true, 2.0f, CHIP_VARIANT_1, 1000000},
                        Case{false, 0.0f, CHIP_VARIANT_4, 1645378},
                        Case{false, 0.0f, CHIP_VARIANT_1, -1}}) {
    SCOPED_TRACE(::testing::Message() << c.milliseconds << " " << c.variant);
    std::vector<const executable::ParameterCachingInfo*> plans;
    CompilerOptions options = Options(false);
    if (c.set) options.set_run_time_estimate_ms(c.milliseconds);
    ChipConfig config = config_;
    config.set_chip_variant(c.variant);
    ExecutableBuilder builder(config, model_.get(), options,
                              RecordingStages(&plans, /*program=*/true));
    ASSERT_TRUE(builder.Build(nullptr).ok());
    const int64_t expected =
        c.expected >= 0
            ? c.expected
            : builder.compilation()->tensor_graph_compiler()->tile_info_total();
    EXPECT_EQ(Read(builder.executable_bytes()).estimated_cycles(), expected);
  }
}

// The scratch memory is the spill region's, plus each tile group's share
// of what the model's loop passes leave there: 2 groups of 100 bytes. A sum
// the executable's 32-bit field cannot hold is refused.
TEST_F(ExecutableBuilderTest, ScratchHoldsEveryTileGroupsLoopPasses) {
  for (const std::optional<int32_t> loop_bytes :
       {std::optional<int32_t>(), std::optional<int32_t>(100),
        std::optional<int32_t>(1 << 30)}) {
    SCOPED_TRACE(loop_bytes.value_or(-1));
    std::vector<const executable::ParameterCachingInfo*> plans;
    CompilerOptions options = Options(false);
    options.mutable_parallelism()->set_row_groups(2);
    options.mutable_parallelism()->set_column_groups(1);
    ModelCompilationStages stages = RecordingStages(&plans, /*program=*/true);
    stages.generate_model_code =
        [loop_bytes, code = stages.generate_model_code](
            ModelCompilation& compilation,
            const executable::ParameterCachingInfo* info) {
          KORVEX_RETURN_IF_ERROR(code(compilation, info));
          compilation.code_generator()->loop_output_size() = loop_bytes;
          return absl::OkStatus();
        };
    ExecutableBuilder builder(config_, model_.get(), options, stages);
    const absl::Status status = builder.Build(nullptr).status();
    if (loop_bytes == (1 << 30)) {
      EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
      EXPECT_THAT(builder.executable_bytes(), IsEmpty());
      continue;
    }
    ASSERT_TRUE(status.ok()) << status;
    const auto& executable = Read(builder.executable_bytes());
    const int32_t spill =
        builder.compilation()->code_generator()->spill_memory_layout().total();
    EXPECT_EQ(executable.tile_group_count(), 2);
    EXPECT_EQ(executable.scratch_size_bytes(),
              spill + 2 * loop_bytes.value_or(0));
  }
}

// With a caching program: a main executable that relies on the caching one
// (type 2), and a caching executable named "Unknown" of type 1 with the same
// token and no tables.
TEST_F(ExecutableBuilderTest, CachingExecutableBesideTheMainOne) {
  std::vector<const executable::ParameterCachingInfo*> plans;
  ExecutableBuilder builder(
      config_, model_.get(), Options(true),
      RecordingStages(&plans, /*program=*/true, /*caching_program=*/true));
  ASSERT_TRUE(builder.Build(nullptr).ok());
  const auto& main = Read(builder.executable_bytes());
  const auto& caching = Read(builder.caching_executable_bytes());
  EXPECT_EQ(main.executable_type(),
            executable::format::ExecutableType::EXECUTE_ONLY);
  EXPECT_NE(builder.caching_token(), 0u);
  EXPECT_EQ(main.parameter_caching_token(), builder.caching_token());
  EXPECT_EQ(caching.executable_type(),
            executable::format::ExecutableType::PARAMETER_CACHING);
  EXPECT_EQ(caching.parameter_caching_token(), builder.caching_token());
  EXPECT_EQ(caching.name()->str(), "Unknown");
  EXPECT_EQ(caching.chip_name()->str(), "tessik");
  EXPECT_EQ(caching.tile_group_count(), 1);
  // Its transfer table is made from its own program's chunks.
  ASSERT_NE(caching.dma_hints(), nullptr);
  ASSERT_NE(caching.dma_hints()->hints(), nullptr);
  EXPECT_GT(caching.dma_hints()->hints()->size(), 0u);
  EXPECT_EQ(caching.serialized_model(), nullptr);
  EXPECT_EQ(caching.input_layers(), nullptr);
  EXPECT_EQ(caching.output_layers(), nullptr);
  EXPECT_EQ(caching.estimated_cycles(), 0);
  ASSERT_NE(caching.parameters(), nullptr);
  EXPECT_EQ(caching.parameters()->size(), 0u);
  EXPECT_FALSE(builder.caching_chunks().empty());

  // The caching executable runs as one group whatever the main one's.
  CompilerOptions grouped = Options(true);
  grouped.mutable_parallelism()->set_row_groups(2);
  ExecutableBuilder halves(
      config_, model_.get(), grouped,
      RecordingStages(&plans, /*program=*/true, /*caching_program=*/true));
  ASSERT_TRUE(halves.Build(nullptr).ok());
  EXPECT_EQ(Read(halves.executable_bytes()).tile_group_count(), 2);
  EXPECT_EQ(Read(halves.caching_executable_bytes()).tile_group_count(), 1);

  // Without a caching program the main executable stands alone and no
  // caching executable is written; asking for one is refused before any
  // encoding.
  ExecutableBuilder alone(config_, model_.get(), Options(true),
                          RecordingStages(&plans, /*program=*/true));
  ASSERT_TRUE(alone.Build(nullptr).ok());
  EXPECT_EQ(Read(alone.executable_bytes()).executable_type(),
            executable::format::ExecutableType::STAND_ALONE);
  EXPECT_THAT(alone.caching_executable_bytes(), IsEmpty());
  EXPECT_EQ(alone.BuildParameterCachingExecutable(),
            absl::InvalidArgumentError("Parameter caching program is empty."));
}

// An instruction that does not encode names the layer whose code holds it,
// its kind and the field past its width.
TEST_F(ExecutableBuilderTest, InstructionsThatDoNotEncodeNameTheirLayer) {
  ExecutableBuilder builder(config_, model_.get(), Options(false));
  ASSERT_TRUE(builder.Build(nullptr).ok());
  ASSERT_FALSE(builder.executable_bytes().empty());
  codegen::ModelCodeGenerator& context =
      *builder.compilation()->code_generator();
  std::vector<isa::InstructionProto>& program = context.instructions();
  int32_t dma = -1;
  for (size_t i = 0; i < program.size(); ++i) {
    if (program[i].has_dma() && program[i].dma().has_write() &&
        !context.LayerOfInstruction(static_cast<int32_t>(i)).empty()) {
      dma = static_cast<int32_t>(i);
    }
  }
  ASSERT_GE(dma, 0);
  const std::string layer = context.LayerOfInstruction(dma);
  EXPECT_TRUE(layer == "in" || layer == "out") << layer;
  program[dma].mutable_dma()->mutable_write()->set_base_address(1u << 30);
  const absl::Status status = builder.BuildExecutable();
  EXPECT_EQ(ErrorLayerOf(status), layer);
  EXPECT_THAT(std::string(status.message()),
              ::testing::MatchesRegex(
                  "Compiler internal error\\.(.*); for write: base address "
                  "1073741824 wider than its [0-9]+-bit field; in instruction "
                  "[0-9]+ \\(.*dma \\{.*"));
}

// A layer's code that runs longer between two sync-flag operations than a
// chunk holds refuses that layer, so that its operator stays on the CPU.
TEST_F(ExecutableBuilderTest, SyncGroupsLargerThanAChunkRefuseTheirLayer) {
  ExecutableBuilder builder(config_, model_.get(), Options(false));
  ASSERT_TRUE(builder.Build(nullptr).ok());
  codegen::ModelCodeGenerator& context =
      *builder.compilation()->code_generator();
  std::vector<isa::InstructionProto>& program = context.instructions();
  int32_t dma = -1;
  for (size_t i = 0; i < program.size() && dma < 0; ++i) {
    if (program[i].has_dma() &&
        !context.LayerOfInstruction(static_cast<int32_t>(i)).empty()) {
      dma = static_cast<int32_t>(i);
    }
  }
  ASSERT_GE(dma, 0);
  const std::string layer = context.LayerOfInstruction(dma);
  // A chunk's worth of empty bundles after the transfer, all the layer's.
  const int32_t added =
      isa::ProgramEncoder(config_, Options(false)).chunk_capacity();
  isa::InstructionProto bundle;
  bundle.mutable_scalar_bundle();
  program.insert(program.begin() + dma + 1, added, bundle);
  for (auto& [first, name] : context.instruction_layers()) {
    if (first > dma) first += added;
  }
  const absl::Status status = builder.BuildExecutable();
  EXPECT_TRUE(IsLayerRefusal(status)) << status;
  EXPECT_EQ(status.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(ErrorLayerOf(status), layer);
  EXPECT_THAT(std::string(status.message()),
              ::testing::HasSubstr("is encoded larger than instruction "
                                   "memory"));
}

TEST_F(ExecutableBuilderTest, NullModelIsFatal) {
  EXPECT_EXIT(ExecutableBuilder(config_, nullptr, Options(false)),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::backend
