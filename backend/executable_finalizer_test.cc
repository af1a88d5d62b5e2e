/*
 * Drives the finalizer through Build and checks what it leaves behind: status, statistics records,
 * executable bytes, output descriptions and trace set-up. Small graphs go in with either the built
 * compilation stages or a copy whose code stage writes a three-instruction program, and an edit
 * hook then alters the code generator's state to provoke a given outcome. Results are read back by
 * parsing the written flatbuffer and comparing it with the records and the code generator. One
 * fixture holds the chip configuration, options and model; a derived one adds what tracing needs.
 * Options have to be set before a finalizer is made from them.
 */
#include "backend/executable_finalizer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "backend/compiler.h"
#include "backend/testing/small_models.h"
#include "codegen/core/model_code_generator.h"
#include "config/chip_config_loader.h"
#include "debug/testing/trace_configs.h"
#include "executable/parameter_caching_info.h"
#include "executable/vts_executable_writer.h"
#include "executable/vts_graph_generated.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_factory.h"
#include "isa/testing/instructions.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::backend {
namespace {

using ::korvex::testing::PassThroughModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using Edit = std::function<void(codegen::ModelCodeGenerator&)>;

// INPUT -> two OUTPUTs of 2 x 2 x 4.
std::unique_ptr<LayerGraph> TwoOutputModel() {
  ModelBuilder builder;
  builder.mutable_model().set_name("two");
  model::LayerProto input = korvex::testing::MakeInputLayer("in", 2, 2, 4);
  // The layer helper takes three sizes, while the regions carry four with a leading 1, so the
  // tensor has 1 x 2 x 2 x 4 = 16 elements.
  korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), 1, 2, 2,
                              4);
  korvex::testing::FillRegion(input.mutable_input()->mutable_padded_shape(), 1,
                              2, 2, 4);
  korvex::testing::AddQuantization(input.mutable_output_type(), 0.5, 0);
  builder.AddLayer(input);
  // Both outputs read the same input, so they have equal shapes and a test can alter "out1" while
  // "out0" stays as a reference.
  for (const char* name : {"out0", "out1"}) {
    model::LayerProto output =
        korvex::testing::MakeLayer(name, layer_kind::kOutput, {"in"});
    korvex::testing::FillRegion(
        output.mutable_output()->mutable_output_region(), 1, 2, 2, 4);
    builder.AddLayer(output);
  }
  return BuildLayerGraph(builder);
}

// INPUT 4 x 4 x 4 -> an average pool 2 x 2 / 2 (arithmetic work) and a
// max pool 2 x 2 / 1 (comparison work), each to an OUTPUT; the two sums
// differ so a swap shows.
std::unique_ptr<LayerGraph> PooledModel() {
  ModelBuilder builder;
  builder.mutable_model().set_name("pooled");
  model::LayerProto input = korvex::testing::MakeInputLayer("in", 4, 4, 4);
  korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), 1, 4, 4,
                              4);
  korvex::testing::FillRegion(input.mutable_input()->mutable_padded_shape(), 1,
                              4, 4, 4);
  korvex::testing::AddQuantization(input.mutable_output_type(), 0.5, 0);
  builder.AddLayer(input);
  // Uses the same zero point 0 and scale 0.5 as the input.
  const model::TensorTypeProto type =
      model::MakeTensorTypeForDataType(model::UFIXED_INT8, 0, 0.5);
  // A 2 x 2 window with stride 2 and no padding over 4 x 4 gives (4 - 2) / 2 + 1 = 2 positions a
  // side.
  builder.AddLayer(model::MakePoolingLayerForMode(
      "avg", type, model::PoolingLayerParameters::AVERAGE, model::VALID,
      {2, 2, 2, 2}, "in"));
  // With stride 1 the same window gives (4 - 2) / 1 + 1 = 3 positions a side.
  builder.AddLayer(model::MakePoolingLayerForMode(
      "max", type, model::PoolingLayerParameters::MAX, model::VALID,
      {2, 2, 1, 1}, "in"));
  // The side has to agree with the pool feeding the output: 2 for "avg" and 3 for "max".
  for (const auto& [name, source, side] :
       {std::tuple{"out0", "avg", 2}, std::tuple{"out1", "max", 3}}) {
    model::LayerProto output =
        korvex::testing::MakeLayer(name, layer_kind::kOutput, {source});
    korvex::testing::FillRegion(
        output.mutable_output()->mutable_output_region(), 1, side, side, 4);
    builder.AddLayer(output);
  }
  return BuildLayerGraph(builder);
}

// The built stages with the code stage replaced: the model's regions and
// records, a three-instruction main program (and caching program when
// asked), then `edit` over the context, as generated code.
ModelCompilationStages ProgramStages(bool caching_program = false,
                                     Edit edit = nullptr) {
  // Starts from the built stages, so the steps other than code generation run as they do in a real
  // compile.
  ModelCompilationStages stages = BuiltModelCompilationStages();
  // Captures by value because the stage is called after this function has returned, when its
  // parameters are gone.
  stages.generate_model_code = [=](ModelCompilation& compilation,
                                   const executable::ParameterCachingInfo*) {
    // Has to come before the edit, since edits change the records, layouts and regions that this
    // step prepares.
    KORVEX_RETURN_IF_ERROR(PrepareCodeGeneratorRegions(compilation));
    codegen::ModelCodeGenerator& context = *compilation.code_generator();
    const isa::InstructionFactory factory(compilation.config());
    // The order matters to WatchAndClose, which keeps the first instruction, drops the rest and
    // puts a copy of the last one back at the end.
    for (const int32_t opcode : {62, 26, 63}) {
      context.instructions().push_back(*factory.Create(opcode));
      // Without the flag the caching program stays empty, and Build then writes no
      // parameter-caching executable even when caching is on.
      if (caching_program) {
        context.caching_instructions().push_back(*factory.Create(opcode));
      }
    }
    // A default-constructed edit is empty and is skipped. The edit runs after the instructions are
    // in place, so it may replace the program as well as the records.
    if (edit) edit(context);
    // Build refuses a model that lacks this mark with UNIMPLEMENTED, even when the code stage
    // itself returned OK.
    compilation.set_model_code_generated(true);
    return absl::OkStatus();
  };
  return stages;
}

// Verifies the bytes and returns the root table in place. The reference points into the string, so
// the string must outlive it and stay unchanged. The check is an EXPECT because gtest's ASSERT
// macros need a function returning void.
const executable::vts::VtsExecutable& Read(const std::string& bytes) {
  EXPECT_TRUE(executable::VerifyVtsExecutable(absl::Span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  return *flatbuffers::GetRoot<executable::vts::VtsExecutable>(bytes.data());
}

// Holds what a finalizer is built from. The model is passed on as a raw pointer, so it belongs to
// the fixture, which outlives the finalizers local to a test body.
class ExecutableFinalizerTest : public ::testing::Test {
 protected:
  ExecutableFinalizerTest() {
    // A fixed seed keeps the caching tokens from depending on the run.
    executable::SeedParameterCachingTokensForTesting(7);
    // Puts addresses in scalar memory, the precondition Build checks first; without it the tests
    // below would stop at INVALID_ARGUMENT.
    options_.set_hib_mode(HIB_MODE_1);
  }

  // Passes the fixture's configuration and options as they stand, so a test changes options_ first
  // and then calls this. Leaving out the trace configuration gives a finalizer that does not
  // trace.
  std::unique_ptr<ExecutableFinalizer> Finalizer(
      const LayerGraph* model, ModelCompilationStages stages,
      std::optional<debug::trace::TraceConfigProto> trace = std::nullopt) {
    return std::make_unique<ExecutableFinalizer>(
        config_, model, options_, std::move(trace), std::move(stages));
  }

  // Not const, because the traced fixture switches on further chip features in its constructor.
  ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options_;
  const std::unique_ptr<LayerGraph> model_ = PassThroughModel("m");
};

// Through the Compiler: the statistics gain the finalizer's record, and
// the executable links the code generator's addresses.
TEST_F(ExecutableFinalizerTest, CompilerRunsTheFinalizer) {
  Compiler compiler(MakeExecutableFinalizerFactory(std::nullopt));
  CompileStatisticsProto statistics;
  const LayerGraph* models[] = {model_.get()};
  ASSERT_TRUE(compiler.Compile(config_, {options_}, models, &statistics).ok());
  ASSERT_THAT(statistics.executables(), SizeIs(1));
  const ExecutableStatisticsProto& record = statistics.executables(0);
  EXPECT_EQ(record.model_name(), "m");
  // The compiler finds the builder by the model's pointer. The cast then proves that the factory
  // handed to the compiler made this kind of builder, and gives access to the chunks and trace
  // set-up that the base type is not asked for here.
  ExecutableBuilder* builder = *compiler.GetCompiledModel(model_.get());
  auto* finalizer = dynamic_cast<ExecutableFinalizer*>(builder);
  ASSERT_NE(finalizer, nullptr);
  codegen::ModelCodeGenerator& context =
      *finalizer->compilation()->code_generator();
  const auto& executable = Read(finalizer->executable_bytes());
  EXPECT_EQ(executable.name()->str(), "m");
  EXPECT_EQ(executable.chip()->str(), "tessik");
  // Caching was not asked for, so one executable carries both parameters and program; with a
  // caching executable beside it the type would be EXECUTION_ONLY.
  EXPECT_EQ(executable.type(), executable::vts::ExecutableType::STAND_ALONE);
  EXPECT_EQ(executable.num_instruction_chunks(),
            static_cast<int32_t>(finalizer->main_chunk_bytes().size()));
  // The products count bits and the division by 8 turns them into bytes; for scalar memory below,
  // 4096 * 32 / 8 = 16384.
  EXPECT_EQ(executable.instruction_memory_requirement_bytes(), 16384 * 128 / 8);
  EXPECT_EQ(executable.activation_memory_requirement_bytes(), 32768 * 64 / 8);
  EXPECT_EQ(executable.parameter_memory_requirement_bytes(), 2048 * 512 / 8);
  EXPECT_EQ(executable.scalar_memory_requirement_bytes(), 4096 * 32 / 8);
  ASSERT_EQ(executable.inputs()->size(), 1u);
  ASSERT_EQ(executable.outputs()->size(), 1u);
  const codegen::ModelIoRecord& in = context.input_records()[0];
  // The address is optional in the code generator's record and is dereferenced here, so this
  // comparison relies on code generation having assigned it.
  EXPECT_EQ(executable.inputs()->Get(0)->link_address(),
            *in.buffer.byte_address);
  EXPECT_EQ(executable.inputs()->Get(0)->size_bytes(), in.byte_size);
  EXPECT_EQ(executable.inputs()->Get(0)->name()->str(), in.name);
  EXPECT_EQ(executable.parameters()->link_address(),
            *context.parameter_region()->byte_address);
  EXPECT_EQ(executable.parameters()->name()->str(), "");
  EXPECT_EQ(executable.scratch()->link_address(),
            *context.scratch_region()->byte_address);
  // The scratch region is sized by the spill layout's total, so a change to spilling must reach
  // the executable as well.
  EXPECT_EQ(executable.scratch()->size_bytes(),
            context.spill_memory_layout().total());
  ASSERT_THAT(record.inputs(), SizeIs(1));
  EXPECT_EQ(record.inputs(0).name(), in.name);
  EXPECT_EQ(record.inputs(0).byte_address(), *in.buffer.byte_address);
  EXPECT_EQ(record.outputs(0).byte_address(),
            *context.output_records()[0].buffer.byte_address);
  // The main program's generation left its scalar-memory marks.
  ASSERT_TRUE(context.main_scalar_memory_marks().has_value());
  // The bottom pool grows upwards and the top pool downwards. Comparing their furthest reaches,
  // not their final positions, shows that they never crossed at any point of the program.
  EXPECT_LE(context.main_scalar_memory_marks()->highest_bottom_boundary,
            context.main_scalar_memory_marks()->lowest_top_boundary);
  // Strictly below the 4096 words of scalar memory, so the top pool must have been used by the
  // generated program.
  EXPECT_LT(context.main_scalar_memory_marks()->lowest_top_boundary, 4096);
  // No trace set-up, whatever the tile configuration says of tracing.
  EXPECT_EQ(finalizer->trace_setup(), nullptr);
  EXPECT_FALSE(config_.tile_config().architectural_register_tracing());
}

// The refusals that come before anything is written.
TEST_F(ExecutableFinalizerTest, RefusedBeforeAnythingIsWritten) {
  {
    SCOPED_TRACE("option 35 = 0");
    options_.set_hib_mode(HIB_MODE_0);
    int compiled = 0;
    ModelCompilationStages stages = ProgramStages();
    // Replaces an early stage with a counter. If it stays at 0, the option was refused before the
    // model was prepared, and not merely before the executable was written.
    stages.compile_tensor_graphs = [&compiled](ModelCompilation&) {
      ++compiled;
      return absl::OkStatus();
    };
    auto finalizer = Finalizer(model_.get(), stages);
    EXPECT_EQ(finalizer->Build(nullptr).status(),
              absl::InvalidArgumentError(
                  "The executable finalizer needs addresses in scalar memory "
                  "(option 35 = 1)."));
    EXPECT_EQ(compiled, 0);
    // The blocks below share options_, so the setting is put back; otherwise they would meet this
    // refusal instead of their own.
    options_.set_hib_mode(HIB_MODE_1);
  }
  {
    // A layer without a generator: the layer builder writes nothing and
    // says nothing; the finalizer refuses the model.
    SCOPED_TRACE("refused by code generation");
    const std::unique_ptr<LayerGraph> waiting =
        korvex::testing::WaitingModel("w");
    // This option is not put back, so the remaining blocks of the test run with it too.
    options_.set_min_runtime_version(korvex::testing::kBatchedRuntimeVersion);
    auto finalizer = Finalizer(waiting.get(), BuiltModelCompilationStages());
    const absl::Status status = finalizer->Build(nullptr).status();
    EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented) << status;
    EXPECT_THAT(status.message(), HasSubstr("Unsupported layer"));
    EXPECT_THAT(finalizer->executable_bytes(), IsEmpty());
  }
  for (const absl::Status& refusal :
       {absl::UnimplementedError("No weights laid out for layer X: y."),
        absl::OkStatus()}) {
    // No code without a refused layer: the compilation's reason, else a
    // plain one.
    SCOPED_TRACE(refusal.message());
    ModelCompilationStages stages = BuiltModelCompilationStages();
    // The stage succeeds but never marks the code as generated. Build therefore has to look at the
    // mark, not just at the stage's status.
    stages.generate_model_code = [refusal](
                                     ModelCompilation& compilation,
                                     const executable::ParameterCachingInfo*) {
      compilation.set_code_refusal(refusal);
      return absl::OkStatus();
    };
    auto finalizer = Finalizer(model_.get(), stages);
    // A recorded reason is passed on unchanged. An OK status means that no reason was recorded,
    // and Build must still fail, so the fixed text stands in for it.
    EXPECT_EQ(finalizer->Build(nullptr).status(),
              refusal.ok() ? absl::UnimplementedError(
                                 "The model's code was not generated.")
                           : refusal);
  }
  {
    SCOPED_TRACE("looping model");
    const std::unique_ptr<LayerGraph> looping = PassThroughModel("l");
    looping->CountLoopLayer();
    // These stages do mark the code as generated, so the refusal can only be about the loop and
    // not about missing code.
    auto finalizer = Finalizer(looping.get(), ProgramStages());
    EXPECT_EQ(finalizer->Build(nullptr).status(),
              absl::UnimplementedError("Looping support is work-in-progress."));
    EXPECT_THAT(finalizer->executable_bytes(), IsEmpty());
    EXPECT_THAT(finalizer->main_parameter_bytes(), IsEmpty());
  }
}

// Two outputs over 2 x 2 tile groups need 8 descriptions; one output's
// record below a description's size is refused.
TEST_F(ExecutableFinalizerTest, OutputDescriptionsMatchTheOutputsAndGroups) {
  // 2 row groups times 2 column groups make 4 tile groups. An output has one description per
  // group, hence 2 * 4 = 8 in the test below.
  options_.mutable_parallelism()->set_row_groups(2);
  options_.mutable_parallelism()->set_column_groups(2);
  const std::unique_ptr<LayerGraph> two = TwoOutputModel();
  // An edit made after code generation, the exact status Build must return, and the number of
  // outputs. The count is read only when Build succeeds, so the failing cases leave it at 0.
  struct Case {
    const char* name;
    Edit edit;
    absl::Status status;
    size_t outputs;
  };
  const Case cases[] = {
      {"whole", nullptr, absl::OkStatus(), 8},
      {"one missing",
       [](codegen::ModelCodeGenerator& context) {
         // Takes one of the 8 records away without touching the model, so the count expected from
         // outputs and groups is 8 and the count found is 7.
         context.output_records().pop_back();
       },
       absl::InternalError(
           "number of outputs does not match: expected: 8, actual: 7"),
       0},
      {"record below its description",
       [](codegen::ModelCodeGenerator& context) {
         // Puts the two sizes at odds: the layer's record holds 100 bytes while a single
         // description claims 128, and 100 < 128 is refused.
         context.slice_layouts().at("out1").size_bytes = 100;
         for (codegen::ModelIoRecord& record : context.output_records()) {
           record.byte_size = 128;
         }
       },
       absl::InternalError("Wrong output size."), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new finalizer for each case, since an edit changes the state of the compilation it runs
    // in.
    auto finalizer = Finalizer(two.get(), ProgramStages(false, c.edit));
    absl::StatusOr<std::vector<ExecutableStatisticsProto>> records =
        finalizer->Build(nullptr);
    EXPECT_EQ(records.status(), c.status);
    if (!records.ok()) {
      EXPECT_THAT(finalizer->executable_bytes(), IsEmpty());
      continue;
    }
    ASSERT_THAT(*records, SizeIs(1));
    EXPECT_THAT((*records)[0].outputs(), SizeIs(c.outputs));
    // The statistics record and the flatbuffer are filled separately for the reader, so the count
    // is checked in both.
    EXPECT_EQ(Read(finalizer->executable_bytes()).outputs()->size(), c.outputs);
    // Each output's groups in turn, then the regions.
    const std::vector<debug::TensorDescription> descriptions =
        TensorDescriptionsOfProgram(*finalizer);
    std::vector<std::string> names;
    for (const auto& description : descriptions) {
      names.push_back(description.name);
    }
    // One input over 4 groups gives 4 descriptions, two outputs over 4 groups give 8, and the
    // parameter and scratch regions add 2, 14 in total.
    ASSERT_THAT(descriptions, SizeIs(4 + 8 + 2));
    // Indices follow from those counts: outputs start at 4, the second output at 4 + 4 = 8, and
    // the two regions at 4 + 8 = 12 and 13. Names join the layer and the group number.
    EXPECT_EQ(descriptions[4].name, "out0::0");
    EXPECT_EQ(descriptions[8].name, "out1::0");
    EXPECT_EQ(descriptions[12].kind, 3);
    EXPECT_EQ(descriptions[13].kind, 4);
  }
}

// The operation counts cover every tile group.
TEST_F(ExecutableFinalizerTest, OperationCountsCoverEveryTileGroup) {
  options_.mutable_parallelism()->set_row_groups(2);
  options_.mutable_parallelism()->set_column_groups(2);
  const std::unique_ptr<LayerGraph> pooled = PooledModel();
  // Average: 2 x 2 x 4 outputs of a 2 x 2 window; max: 3 x 3 x 4 of one.
  EXPECT_EQ(pooled->LayerByName("avg").mac_count(), 64);
  // 3 * 3 * 4 = 36 outputs times a window of 4 elements is 144; for the average pool it is 2 * 2 *
  // 4 * 4 = 64.
  EXPECT_EQ(pooled->LayerByName("max").other_op_count(), 144);
  auto finalizer = Finalizer(pooled.get(), ProgramStages());
  absl::StatusOr<std::vector<ExecutableStatisticsProto>> records =
      finalizer->Build(nullptr);
  ASSERT_TRUE(records.ok()) << records.status();
  ASSERT_THAT(*records, SizeIs(1));
  // The graph's count is for one tile group, so the record holds 64 * 4 = 256 and, for
  // comparisons, 144 * 4 = 576. The substitute program contains no pooling, which shows that the
  // numbers come from the graph and not from the instructions.
  EXPECT_EQ((*records)[0].arithmetic_operations(), 64 * 4);
  EXPECT_EQ((*records)[0].comparison_operations(), 144 * 4);
}

// Caching decides whether the parameter-caching executable comes first.
TEST_F(ExecutableFinalizerTest, CachingExecutableOnlyWithACachingProgram) {
  struct Case {
    bool caching;
    bool caching_program;
    size_t records;
  };
  for (const Case& c :
       {Case{true, true, 2}, Case{true, false, 1}, Case{false, true, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.caching << " " << c.caching_program);
    // Set in every round, also when false, because the option outlives the round that set it.
    options_.mutable_parameter_caching()->set_enabled(c.caching);
    auto finalizer = Finalizer(
        model_.get(), ProgramStages(c.caching_program, [](auto& context) {
          // The caching program's parameters need their region.
          context.caching_parameter_region() = context.parameter_region();
        }));
    absl::StatusOr<std::vector<ExecutableStatisticsProto>> records =
        finalizer->Build(nullptr);
    ASSERT_TRUE(records.ok()) << records.status();
    ASSERT_THAT(*records, SizeIs(c.records));
    const auto& main = Read(finalizer->executable_bytes());
    // Holds with and without a caching executable, so it is checked before the single-record cases
    // leave the loop.
    EXPECT_EQ(main.parameter_caching_token(), finalizer->caching_token());
    if (c.records == 1) {
      EXPECT_THAT(finalizer->caching_executable_bytes(), IsEmpty());
      continue;
    }
    // The shared token ties the pair together: the main executable expects the parameters that the
    // caching executable with the same token has loaded.
    EXPECT_NE(finalizer->caching_token(), 0u);
    EXPECT_EQ(main.type(), executable::vts::ExecutableType::EXECUTION_ONLY);
    const auto& caching = Read(finalizer->caching_executable_bytes());
    EXPECT_EQ(caching.type(),
              executable::vts::ExecutableType::PARAMETER_CACHING);
    EXPECT_EQ(caching.parameter_caching_token(), finalizer->caching_token());
    // The inputs are an empty list, while the scratch region is absent altogether. A reader of a
    // caching executable must therefore test scratch for null.
    EXPECT_EQ(caching.inputs()->size(), 0u);
    EXPECT_EQ(caching.scratch(), nullptr);
    EXPECT_FALSE(finalizer->caching_chunk_bytes().empty());
    // The caching record is the first and carries chunks and parameters
    // only.
    ExecutableStatisticsProto only;
    *only.mutable_chunk_sizes() = (*records)[0].chunk_sizes();
    // Copying just these two fields and comparing the serialized forms makes any other field set
    // in the caching record show up as a difference.
    only.set_parameter_bytes((*records)[0].parameter_bytes());
    EXPECT_EQ((*records)[0].SerializeAsString(), only.SerializeAsString());
    EXPECT_EQ((*records)[1].model_name(), "m");
  }
}

// All outputs dense: entries with dims and element size, no layout bytes.
// A second part makes every entry carry its layout.
TEST_F(ExecutableFinalizerTest, LayoutBytesOnlyWhenSomeOutputIsNotDense) {
  // Makes the main executable carry the serialized model description that is parsed back below.
  options_.set_embed_compiled_model_info(true);
  const std::unique_ptr<LayerGraph> two = TwoOutputModel();
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split);
    auto finalizer =
        Finalizer(two.get(), ProgramStages(false, [split](auto& context) {
                    if (!split) return;
                    executable::ExecutableLayerRecord& record =
                        context.slice_layouts().at("out1");
                    // Throws if the record holds another kind of layout, so the edit depends on
                    // "out1" being recorded as an output.
                    auto& layout =
                        std::get<executable::OutputLayoutRecord>(record.layout);
                    // The ranges include their last index, so this is 1 x 1 x 2 x 4 = 8 elements,
                    // half of the output's 16.
                    std::vector<executable::format::Range> half = {
                        {0, 0}, {0, 0}, {0, 1}, {0, 3}};
                    // Both parts have the same shape and differ in their offsets alone: the second
                    // starts at element 8, right after the first one's 8 elements.
                    layout.slices = executable::SliceLayoutsRecord{
                        {executable::MakeTensorLayout(half),
                         executable::MakeTensorLayout(half)},
                        {0, 8}};
                  }));
    ASSERT_TRUE(finalizer->Build(nullptr).ok());
    EXPECT_EQ(HasNonDenseOutput(*finalizer), split);
    const auto& executable = Read(finalizer->executable_bytes());
    CompiledModelInfoProto info;
    ASSERT_TRUE(info.ParseFromArray(executable.serialized_model()->data(),
                                    executable.serialized_model()->size()));
    ASSERT_THAT(info.outputs(), SizeIs(2));
    for (const OutputTensorInfoProto& output : info.outputs()) {
      // The dims describe the whole output in both rounds; splitting it changes the layout bytes
      // and not the shape.
      EXPECT_THAT(output.dims(), ElementsAre(1, 2, 2, 4));
      EXPECT_EQ(output.bytes_per_element(), 1);
      // The choice is made for the model as a whole: splitting "out1" gives the dense "out0"
      // layout bytes too.
      EXPECT_EQ(output.has_layout(), split);
    }
    if (!split) continue;
    // The split output's two halves, at elements 0 and 8; the dense one
    // whole.
    const auto* halves = flatbuffers::GetRoot<executable::vts::VtsBufferLayout>(
        info.outputs(1).layout().data());
    ASSERT_EQ(halves->pieces()->size(), 2u);
    EXPECT_EQ(halves->pieces()->Get(1)->offset(), 8);
    // The range {0, 1} ends at an inclusive index, and the written layout gives 2 for it.
    EXPECT_EQ(halves->pieces()->Get(1)->dimensions()->Get(2)->second(), 2);
    const auto* whole = flatbuffers::GetRoot<executable::vts::VtsBufferLayout>(
        info.outputs(0).layout().data());
    ASSERT_EQ(whole->pieces()->size(), 1u);
    EXPECT_EQ(whole->pieces()->Get(0)->dimensions()->Get(3)->second(), 4);
  }
}

// Truncated copies of either executable fail with their own text.
TEST_F(ExecutableFinalizerTest, TruncatedExecutablesDoNotVerify) {
  options_.mutable_parameter_caching()->set_enabled(true);
  // Both executables are needed here, which takes caching switched on, a caching program and a
  // region for the caching parameters.
  auto finalizer = Finalizer(model_.get(), ProgramStages(true, [](auto& c) {
                               c.caching_parameter_region() =
                                   c.parameter_region();
                             }));
  ASSERT_TRUE(finalizer->Build(nullptr).ok());
  for (const bool caching : {false, true}) {
    const std::string& bytes = caching ? finalizer->caching_executable_bytes()
                                       : finalizer->executable_bytes();
    // The whole bytes must pass first, so that the failures below can be put down to the
    // truncation.
    EXPECT_TRUE(VerifyFinalizedExecutable(bytes, caching).ok());
    const std::string text = caching ? "failed to verify parameter caching "
                                       "executable."
                                     : "failed to verify executable.";
    // Four bytes hold no more than the flatbuffer's root offset, with no table behind it; half the
    // size keeps the start but cuts off data that the tables refer to.
    for (const size_t size : {size_t{4}, bytes.size() / 2}) {
      EXPECT_EQ(VerifyFinalizedExecutable(bytes.substr(0, size), caching),
                absl::InternalError(text));
    }
  }
}

using debug::testing::TraceChipZero;

// Prepares a chip and options under which trace set-up succeeds. Tests of refusals then undo one
// of these settings at a time.
class TracedFinalizerTest : public ExecutableFinalizerTest {
 protected:
  // Tracing registers and trace stores, and 16 tile trace rows set aside
  // from the compile's narrow memory.
  TracedFinalizerTest() {
    config_.mutable_tile_config()->set_architectural_register_tracing(true);
    config_.mutable_scalar_core()->set_store_opcode_variant(true);
    options_.set_tile_trace_rows(16);
    // The compile gets 196608 - 64 = 196544 bytes, which leaves the end of the chip's narrow
    // memory free for the tile trace buffer.
    options_.set_narrow_memory_bytes(kChipNarrow - kTileReserve);
  }

  static constexpr int32_t kChipNarrow = 196608;
  // 16 trace rows of 4 bytes each, 64 bytes; it has to follow the row count set in the
  // constructor.
  static constexpr int32_t kTileReserve = 16 * 4;
};

// A framed program of a scalar-core watcher and the closing launch (a
// kind-4 transfer of length 0), which the trace code drains before; ten
// bottom rows held and released again, as a layer's buffers are.
void WatchAndClose(codegen::ModelCodeGenerator& context) {
  using namespace isa::testing;
  emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  // Raises the bottom pool's highest mark to at least 10 while the release lowers its current
  // boundary again. The two then differ, and the trace buffer's position shows which of them was
  // used.
  KORVEX_CHECK(memory.AllocateIn("held", 10, emit::kBottomPool).ok());
  memory.Release("held");
  const isa::InstructionFactory factory(context.config());
  std::vector<isa::InstructionProto>& program = context.instructions();
  // Copied before the program is cut down, because the resize destroys the last element. The
  // finished program has 12 instructions: the kept first one, the watcher, nine for the launch,
  // and this one.
  isa::InstructionProto execute = program.back();
  program.resize(1);
  isa::InstructionProto watcher = *factory.Create(37);
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_1);
  program.push_back(watcher);
  // Registers 1 to 4 receive 0, 0, 0 and 4, the stores move them into descriptor words 0 to 3, and
  // the issue starts the transfer. The issue must come last, after the four words are written.
  for (isa::InstructionProto instruction :
       {MoveImmediate(1, 0), MoveImmediate(2, 0), MoveImmediate(3, 0),
        MoveImmediate(4, 4), DescriptorWordStore(0, 1),
        DescriptorWordStore(1, 2), DescriptorWordStore(2, 3),
        DescriptorWordStore(3, 4), DescriptorIssue()}) {
    program.push_back(std::move(instruction));
  }
  program.push_back(execute);
}

TEST_F(TracedFinalizerTest, TracedProgramEncodesAndLinksItsBuffers) {
  ExecutableFinalizer finalizer(config_, model_.get(), options_,
                                TraceChipZero(),
                                ProgramStages(false, WatchAndClose));
  absl::StatusOr<std::vector<ExecutableStatisticsProto>> statistics =
      finalizer.Build(nullptr);
  ASSERT_TRUE(statistics.ok()) << statistics.status();
  const debug::TraceSetup* setup = finalizer.trace_setup();
  ASSERT_NE(setup, nullptr);
  ASSERT_NE(setup->instrumenter(), nullptr);
  const int32_t added = setup->added_buffer_records();
  ASSERT_GT(added, 0);
  codegen::ModelCodeGenerator& context =
      *finalizer.compilation()->code_generator();
  // The model's outputs come first and the trace buffers are appended, which is why the loop below
  // starts at the number of output records.
  ASSERT_THAT(finalizer.output_descriptions(),
              SizeIs(context.output_records().size() + added));
  std::vector<std::string> trace_names;
  for (size_t i = context.output_records().size();
       i < finalizer.output_descriptions().size(); ++i) {
    trace_names.push_back(finalizer.output_descriptions()[i].name);
  }
  EXPECT_THAT(trace_names,
              ::testing::UnorderedElementsAre("TILE_TRACE", "SCALAR_TRACE"));
  // The traced program is longer than the generated one.
  int64_t traced_bytes = 0;
  for (const std::string& chunk : finalizer.main_chunk_bytes()) {
    traced_bytes += chunk.size();
  }
  // Encodes the generated instructions with the same configuration and options, so that a
  // difference in size comes from the trace code.
  isa::ProgramEncoder plain(config_, options_);
  ASSERT_TRUE(plain.Encode(finalizer.ProgramInstructions()).ok());
  int64_t plain_bytes = 0;
  for (int32_t c = 0; c < plain.chunk_count(); ++c) {
    plain_bytes += plain.ChunkBytes(c).size();
  }
  EXPECT_GT(traced_bytes, plain_bytes);
  const auto& executable = Read(finalizer.executable_bytes());
  EXPECT_EQ(executable.outputs()->size(), 1u + added);
  const ExecutableStatisticsProto& record = (*statistics)[0];
  ASSERT_THAT(record.outputs(), SizeIs(1 + added));
  // Index 0 is the model's own output, so index 1 is the first trace buffer, in the same order as
  // the descriptions.
  EXPECT_EQ(record.outputs(1).name(), trace_names[0]);

  // The scalar buffer lies between the bottom pool's furthest reach and
  // the top pool's.
  const emit::ScalarMemoryAllocator& allocator =
      context.scalar_memory_allocator();
  // Uses the furthest reaches over the allocator's life. Rows that are free at the end may have
  // been in use earlier in the program, and trace records written there would overwrite live data.
  const codegen::ScalarMemoryMarks marks{allocator.highest_bottom_boundary(),
                                         allocator.lowest_top_boundary()};
  EXPECT_GE(marks.highest_bottom_boundary, 10);
  // Shows that the held rows really were given back, without which the next checks could not tell
  // the current boundary from the highest one.
  EXPECT_LT(allocator.bottom_boundary(), marks.highest_bottom_boundary);
  absl::StatusOr<std::pair<int32_t, int32_t>> rows = setup->ScalarTraceRows();
  ASSERT_TRUE(rows.ok()) << rows.status();
  // With no size asked for, the buffer takes the whole gap. The pair is a half-open range, so its
  // end equals the top pool's lowest boundary.
  EXPECT_EQ(rows->first, marks.highest_bottom_boundary);
  EXPECT_EQ(rows->second, marks.lowest_top_boundary);
  EXPECT_EQ(TensorDescriptionsOfProgram(finalizer).size(),
            context.input_records().size() +
                finalizer.output_descriptions().size() + 2);
}

// Asked for a size, the scalar trace buffer fits a generated program: its
// output staging leaves those words free between the pools.
TEST_F(TracedFinalizerTest, GeneratedProgramLeavesTheAskedScalarTraceWords) {
  // Has to be known at code generation, where the output staging would otherwise take the free
  // rows, and not just when tracing is set up.
  options_.set_scalar_trace_words(64);
  ExecutableFinalizer finalizer(config_, model_.get(), options_,
                                TraceChipZero(), BuiltModelCompilationStages());
  absl::StatusOr<std::vector<ExecutableStatisticsProto>> statistics =
      finalizer.Build(nullptr);
  ASSERT_TRUE(statistics.ok()) << statistics.status();
  const debug::TraceSetup* setup = finalizer.trace_setup();
  ASSERT_NE(setup, nullptr);
  EXPECT_GT(setup->added_buffer_records(), 0);
  absl::StatusOr<std::pair<int32_t, int32_t>> rows = setup->ScalarTraceRows();
  ASSERT_TRUE(rows.ok()) << rows.status();
  // The end is exclusive, so the difference is the size in words.
  EXPECT_EQ(rows->second - rows->first, 64);
  const codegen::ScalarMemoryMarks marks =
      *finalizer.compilation()->code_generator()->main_scalar_memory_marks();
  EXPECT_EQ(rows->first, marks.highest_bottom_boundary);
  // A buffer of a given size starts at the bottom mark and may leave words unused below the top
  // pool, hence no equality here.
  EXPECT_LE(rows->second, marks.lowest_top_boundary);
}

// The buffers must fit the chip, and tracing needs its registers; a
// refusal comes before any executable is written.
TEST_F(TracedFinalizerTest, BuffersThatDoNotFitAndChipsWithoutTracing) {
  struct Case {
    const char* name;
    std::function<void(ChipConfig&, CompilerOptions&)> change;
    std::vector<std::string> texts;
    // The real code stage, whose output staging takes every free row.
    bool generated = false;
  };
  const Case cases[] = {
      {"tile buffer past the chip's narrow memory",
       [](ChipConfig&, CompilerOptions& options) {
         // Without the lowered limit the compile may use the full 196608 bytes, and the 64 bytes
         // of trace rows no longer fit behind it.
         options.clear_narrow_memory_bytes();
       },
       {"64 bytes", "196608"}},
      {"scalar buffer into the top pool",
       [](ChipConfig&, CompilerOptions& options) {
         // 4096 words are the whole scalar memory, so the buffer would have to cover rows the
         // pools already hold.
         options.set_scalar_trace_words(4096);
       },
       {"4096 words", "free words"}},
      {"no tracing registers",
       [](ChipConfig& config, CompilerOptions&) {
         config.mutable_tile_config()->clear_architectural_register_tracing();
       },
       {"Tracing with architectural registers are not supported for the "
        "given config."}},
      {"scalar-core pipelines without trace stores",
       [](ChipConfig& config, CompilerOptions&) {
         config.mutable_scalar_core()->clear_store_opcode_variant();
       },
       {"Scalar-core tracing needs trace stores"}},
      {"no free scalar memory",
       [](ChipConfig&, CompilerOptions&) {},
       {"No scalar memory is free for the scalar trace buffer"},
       /*generated=*/true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies keep one case's change from reaching the next, which must start from settings that
    // tracing accepts.
    ChipConfig config = config_;
    CompilerOptions options = options_;
    c.change(config, options);
    ExecutableFinalizer finalizer(
        config, model_.get(), options, TraceChipZero(),
        c.generated ? BuiltModelCompilationStages() : ProgramStages());
    const absl::Status status = finalizer.Build(nullptr).status();
    // The cases share one status code, so the message texts are what tells the reasons apart.
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << status;
    for (const std::string& text : c.texts) {
      EXPECT_THAT(status.message(), HasSubstr(text));
    }
    EXPECT_THAT(finalizer.executable_bytes(), IsEmpty());
    // Trace set-up comes before the main executable is finalized, so a refusal leaves not even
    // encoded chunks.
    EXPECT_THAT(finalizer.main_chunk_bytes(), IsEmpty());
  }
}

// Trace code the chip cannot serve is the caller's error: the build fails
// with the instrumenter's status and writes no main executable.
TEST_F(TracedFinalizerTest, InstrumentationTheChipCannotServeFailsTheBuild) {
  struct Case {
    const char* name;
    std::function<void(CompilerOptions&, debug::trace::TraceConfigProto&)>
        change;
    absl::StatusCode code;
    const char* text;
    // The real code stage, whose movements the tile pipelines trace.
    bool generated = false;
  };
  const Case cases[] = {
      {"scalar records past their buffer",
       [](CompilerOptions& options, debug::trace::TraceConfigProto& trace) {
         // One word is a valid buffer size, so set-up passes, but the records of the pipeline
         // added below do not fit in it.
         options.set_scalar_trace_words(1);
         *trace.mutable_chip_configs(0)
              ->mutable_scalar_core_config()
              ->add_pipelines() = debug::testing::ScalarPipeline(2);
       },
       absl::StatusCode::kOutOfRange, "overflows the buffer"},
      {"tile records on a chip without a mesh to drain them",
       [](CompilerOptions& options, debug::trace::TraceConfigProto& trace) {
         // Real code generation would leave no free scalar memory unless asked to. Set-up would
         // then fail first and the instrumenter would not be reached.
         options.set_scalar_trace_words(64);
         for (const int32_t kind : {3, 4, 5, 10}) {
           *trace.mutable_chip_configs(0)
                ->mutable_tile_configs(0)
                ->add_pipelines() = debug::testing::TilePipeline(kind);
         }
       },
       absl::StatusCode::kUnimplemented, "need a chip with a mesh",
       /*generated=*/true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompilerOptions options = options_;
    // A new trace configuration for each case, because the change appends pipelines to its first
    // chip entry.
    debug::trace::TraceConfigProto trace = TraceChipZero();
    c.change(options, trace);
    // The substitute program needs the watcher and closing launch, since the trace code places its
    // draining in front of that launch.
    ExecutableFinalizer finalizer(config_, model_.get(), options, trace,
                                  c.generated
                                      ? BuiltModelCompilationStages()
                                      : ProgramStages(false, WatchAndClose));
    const absl::Status status = finalizer.Build(nullptr).status();
    EXPECT_EQ(status.code(), c.code) << status;
    // The prefix marks a failure of the instrumentation step, as opposed to the set-up refusals
    // tested above, which are INVALID_ARGUMENT; the underlying status code is kept.
    EXPECT_THAT(status.message(), HasSubstr("Trace instrumentation failed"));
    EXPECT_THAT(status.message(), HasSubstr(c.text));
    EXPECT_THAT(finalizer.executable_bytes(), IsEmpty());
  }
}

}  // namespace
}  // namespace korvex::backend
