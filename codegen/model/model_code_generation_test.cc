#include "codegen/model/model_code_generation.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/model/testing/graph_context.h"
#include "emit/scalar_memory_allocator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/packed_parameter_layout.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "model/testing/model_maker.h"
#include "support/error_context.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A model "in" -> "pad1" -> ... -> "padN" -> "out" of ZERO_PADDING layers,
// every layer with a 4 x 4 grid of empty tiles in the compile state.
std::unique_ptr<LayerGraph> Chain(int paddings) {
  std::vector<model::LayerProto> layers = {MakeInputLayer("in", 1, 1, 1)};
  std::string last = "in";
  for (int i = 1; i <= paddings; ++i) {
    const std::string name = "pad" + std::to_string(i);
    layers.push_back(MakeLayer(name, k::kZeroPadding, {last}));
    last = name;
  }
  layers.push_back(testing::OutputLayer("out", last));
  return korvex::testing::GraphOf(layers);
}

class Driven;
bool EncodeFinished(Driven& d);

CompilerOptions WithPreemption(int32_t points) {
  CompilerOptions options;
  options.set_preemption_points(points);
  return options;
}

// One model's code generation with recording doubles in place of the
// generators of INPUT and OUTPUT and of the preemption points.
class Driven {
 public:
  explicit Driven(std::unique_ptr<LayerGraph> model,
                  const CompilerOptions& options = CompilerOptions(),
                  bool with_layers = true)
      : model_(std::move(model)),
        f_(with_layers ? testing::ContextOverGraph(*model_, options)
                       : std::make_unique<ContextFixture>(
                             isa::testing::FirstGenerationChip(), options)) {
    table_ = BuiltLayerGenerators();
    const auto record = [this](ModelCodeGenerator&, const Layer& layer,
                               const LayerTileInfo&) {
      generated_.push_back(layer.name());
      return absl::OkStatus();
    };
    table_.Add(k::kInput, record);
    table_.Add(k::kOutput, record);
    table_.operations.preemption = [this](ModelCodeGenerator&, int32_t index,
                                          const LayerTileInfo&) {
      preempted_after_.push_back(index);
      return absl::OkStatus();
    };
  }

  absl::Status Run(int32_t& preemption_count) {
    return GenerateModelCode(f_->context(), *model_, nullptr, preemption_count,
                             table_);
  }
  absl::Status Run() {
    int32_t count = 0;
    return Run(count);
  }

  LayerGeneratorTable& table() { return table_; }
  ModelCodeGenerator* operator->() { return &f_->context(); }
  ContextFixture& fixture() { return *f_; }
  const std::vector<std::string>& generated() const { return generated_; }
  const std::vector<int32_t>& preempted_after() const {
    return preempted_after_;
  }

 private:
  std::unique_ptr<LayerGraph> model_;
  std::unique_ptr<ContextFixture> f_;
  LayerGeneratorTable table_;
  std::vector<std::string> generated_;
  std::vector<int32_t> preempted_after_;
};

// The model's one instruction list verifies and encodes.
bool EncodeFinished(Driven& d) {
  const absl::Status status =
      testing::EncodeFinishedProgram(d.fixture().chip(), d->instructions());
  EXPECT_TRUE(status.ok()) << status;
  return status.ok();
}

TEST(ModelCodeGenerationTest, RefusesAModelWithALayerNothingGenerates) {
  Driven d(Chain(1));
  d.table().Remove(k::kOutput);
  const absl::Status status = d.Run();
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(status.message(), "Unsupported layer OUTPUT: out.");
  EXPECT_TRUE(IsUnsupportedLayerRefusal(status));
  // Refused before anything was emitted.
  EXPECT_THAT(d->programs(), IsEmpty());
  EXPECT_THAT(d.generated(), IsEmpty());
  // A failure of the same code is no refusal.
  EXPECT_FALSE(IsUnsupportedLayerRefusal(absl::UnimplementedError("x")));
}

TEST(ModelCodeGenerationTest, GeneratesEveryLayerInOrderAndFinishes) {
  Driven d(Chain(2));
  ASSERT_TRUE(d.Run().ok());
  EXPECT_THAT(d.generated(), ElementsAre("in", "out"));
  EXPECT_THAT(
      d->layer_index_by_name(),
      ElementsAre(::testing::Pair("in", 0), ::testing::Pair("out", 3),
                  ::testing::Pair("pad1", 1), ::testing::Pair("pad2", 2)));
  // The jump tables are spent and the programs verify and encode.
  EXPECT_THAT(d->layer_programs(), IsEmpty());
  EXPECT_EQ(d->open_loop(), -1);
  EXPECT_TRUE(EncodeFinished(d));
  ASSERT_FALSE(d->instructions().empty());
  EXPECT_TRUE(d->instructions().back().has_execute());
}

TEST(ModelCodeGenerationTest, AnEmptyTargetStillGetsTheClosingPrograms) {
  // A graph without layers: an output the target has no record of ends
  // the process when the output records are collected.
  Driven d(korvex::testing::GraphOf({}), CompilerOptions(),
           /*with_layers=*/false);
  ASSERT_TRUE(d.Run().ok());
  EXPECT_THAT(d.generated(), IsEmpty());
  EXPECT_TRUE(EncodeFinished(d));
  ASSERT_FALSE(d->instructions().empty());
  EXPECT_TRUE(d->instructions().back().has_execute());
}

TEST(ModelCodeGenerationTest, AnOutputWithoutARecordIsFatal) {
  Driven d(Chain(0), CompilerOptions(), /*with_layers=*/false);
  EXPECT_DEATH(d.Run().IgnoreError(), "no tile records for out");
}

TEST(ModelCodeGenerationTest, TwoRunsGiveTheSameInstructions) {
  Driven a(Chain(3));
  Driven b(Chain(3));
  ASSERT_TRUE(a.Run().ok());
  ASSERT_TRUE(b.Run().ok());
  ASSERT_EQ(a->instructions().size(), b->instructions().size());
  for (size_t i = 0; i < a->instructions().size(); ++i) {
    EXPECT_EQ(a->instructions()[i].SerializeAsString(),
              b->instructions()[i].SerializeAsString())
        << i;
  }
}

TEST(ModelCodeGenerationTest, PreemptionSpacing) {
  struct Case {
    int32_t layers, requested, spacing;
  };
  for (const Case& c : {Case{10, 3, 2}, Case{2, 3, 1}, Case{10, 0, 0},
                        Case{10, -1, 0}, Case{0, 1, 1}, Case{100, 1, 50}}) {
    EXPECT_EQ(PreemptionSpacing(c.layers, c.requested), c.spacing)
        << c.layers << " layers, " << c.requested << " requested";
  }
}

TEST(ModelCodeGenerationTest, PreemptionPointsShareOneBudgetPerCompile) {
  // L = 10, N = 3: after layers 1, 3 and 5; the next model gets none.
  int32_t count = 0;
  Driven first(Chain(8), WithPreemption(3));
  ASSERT_TRUE(first.Run(count).ok());
  EXPECT_THAT(first.preempted_after(), ElementsAre(1, 3, 5));
  EXPECT_EQ(count, 3);
  Driven second(Chain(8), WithPreemption(3));
  ASSERT_TRUE(second.Run(count).ok());
  EXPECT_THAT(second.preempted_after(), IsEmpty());

  // L = 2, N = 3: after layers 0 and 1; the next model gets the one left.
  count = 0;
  Driven small(Chain(0), WithPreemption(3));
  ASSERT_TRUE(small.Run(count).ok());
  EXPECT_THAT(small.preempted_after(), ElementsAre(0, 1));
  Driven rest(Chain(8), WithPreemption(3));
  ASSERT_TRUE(rest.Run(count).ok());
  EXPECT_THAT(rest.preempted_after(), ElementsAre(1));
  EXPECT_EQ(count, 3);
}

TEST(ModelCodeGenerationTest, AGeneratorFailureIsAnInternalErrorWithItsLine) {
  Driven d(Chain(1));
  d.table().Add(k::kOutput,
                [](ModelCodeGenerator&, const Layer&, const LayerTileInfo&) {
                  return absl::UnimplementedError("Not yet.");
                });
  ::testing::internal::CaptureStderr();
  const absl::Status status = d.Run();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The status names the failing layer besides the usual internal error.
  EXPECT_EQ(status.code(), CompilerInternalError().code());
  EXPECT_EQ(status.message(), CompilerInternalError().message());
  EXPECT_EQ(ErrorLayerOf(status), "out");
  EXPECT_THAT(printed,
              HasSubstr("UNIMPLEMENTED: Not yet. with layer name out, layer "
                        "type OUTPUT\n"));
}

// A generator that refuses its layer hands the refusal back as it is, for
// the compile to keep that layer on the CPU; no layer after it runs.
TEST(ModelCodeGenerationTest, ALayerItsGeneratorRefusesIsHandedBack) {
  Driven d(Chain(1));
  d.table().Add(k::kInput, [](ModelCodeGenerator&, const Layer& layer,
                              const LayerTileInfo&) {
    return AsLayerRefusal(absl::FailedPreconditionError("No room."),
                          layer.name());
  });
  const absl::Status status = d.Run();
  EXPECT_TRUE(IsLayerRefusal(status));
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(), "No room.");
  EXPECT_EQ(ErrorLayerOf(status), "in");
  EXPECT_THAT(d.generated(), IsEmpty());
}

TEST(ModelCodeGenerationTest, ScalarBuffersLiveWhileALaterLayerReadsThem) {
  // "in"'s value is read by "pad1" and then by nobody; its scratch buffer
  // is gone before the next layer.
  Driven d(Chain(2));
  std::vector<std::string> seen;
  d.table().Add(k::kInput, [](ModelCodeGenerator& context, const Layer&,
                              const LayerTileInfo&) {
    emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
    EXPECT_TRUE(memory.AllocateNamed("in", 1, emit::kTopPool).ok());
    EXPECT_TRUE(memory.AllocateNamed("in::scratch", 1, emit::kTopPool).ok());
    return absl::OkStatus();
  });
  d.table().Add(k::kZeroPadding,
                [&seen](ModelCodeGenerator& context, const Layer& layer,
                        const LayerTileInfo&) {
                  for (const std::string& name :
                       context.scalar_memory_allocator().BufferNames()) {
                    seen.push_back(layer.name() + ":" + name);
                  }
                  return absl::OkStatus();
                });
  ASSERT_TRUE(d.Run().ok());
  EXPECT_THAT(seen, ElementsAre("pad1:in"));
}

TEST(ModelCodeGenerationTest, ALoopOfLayersJumpsBackToItsStart) {
  // A loop of 4 passes entered at the input; the output follows into it.
  model::LayerProto a = MakeLayer("a", k::kIdentity, {"in"});
  korvex::testing::AddLoopEdge(a, "in", "", 1, 4);
  Driven d(korvex::testing::GraphOf({MakeInputLayer("in", 1, 1, 1), a,
                                     MakeLayer("b", k::kIdentity, {"a"}),
                                     testing::OutputLayer("out", "b")}));
  const auto record = [](ModelCodeGenerator&, const Layer&,
                         const LayerTileInfo&) { return absl::OkStatus(); };
  d.table().Add(k::kIdentity, record);
  ASSERT_TRUE(d.Run().ok());
  EXPECT_THAT(d->loop_iterations_by_layer_name(),
              ::testing::UnorderedElementsAre(
                  ::testing::Pair("in", 4), ::testing::Pair("a", 4),
                  ::testing::Pair("b", 4), ::testing::Pair("out", 4)));
  // One back edge, resolved backwards, after the compare with 3.
  std::vector<std::string> back_edges;
  const Program& code = d->instructions();
  for (size_t i = 0; i < code.size(); ++i) {
    if (!code[i].has_jump() || !absl::EndsWith(code[i].name(), "::back_edge")) {
      continue;
    }
    back_edges.push_back(code[i].name());
    EXPECT_LT(code[i].jump().target(), 0);
  }
  EXPECT_THAT(back_edges, ElementsAre("out::back_edge"));
  EXPECT_TRUE(EncodeFinished(d));
}

TEST(ModelCodeGenerationTest, AModelWithoutLoopsPreloadsNoParameters) {
  // Option 28.3 off: no "model" DMA even with caching on.
  CompilerOptions options;
  options.mutable_parameter_caching()->set_enabled(true);
  Driven d(Chain(1), options);
  bool dma = false;
  d.table().operations.model_parameter_dma = [&dma](ModelCodeGenerator&,
                                                    int32_t) {
    dma = true;
    return absl::OkStatus();
  };
  d.table().operations.plan_parameter_caching = [](ModelCodeGenerator&) {
    return absl::OkStatus();
  };
  ASSERT_TRUE(d.Run().ok());
  EXPECT_FALSE(dma);
}

// A model without loops streams the parameters of its uncached layers in
// one "model" DMA: each layer's bytes in whole parameter rows, and a layer
// copied k times its packed bytes and k - 1 further copies of its rows.
TEST(ModelCodeGenerationTest, TheStreamedPreloadCountsEveryReplicaOnce) {
  const std::unique_ptr<LayerGraph> graph = ::korvex::testing::ModelMaker()
                                                .Input("in", 1, 1, 16)
                                                .FullyConnected("a", "in", 8)
                                                .FullyConnected("b", "a", 8)
                                                .Build();
  CompilerOptions options;
  options.mutable_program_optimization()->set_cached_layer_pass(true);
  ContextFixture f(isa::testing::FirstGenerationChip(), options,
                   graph->layers());
  const Layer& a = *graph->FindLayer("a");
  const Layer& b = *graph->FindLayer("b");
  const int32_t row = f->parameter_row_bytes();
  // Three elements of a prologue row and two parameter rows: not whole
  // parameter rows.
  tiles::PackedParameterLayout layout =
      tiles::BuildFlatParameterLayout(f.chip(), 3, 1, 1);
  layout.z_out_block.parameter_rows = 2;
  ASSERT_NE(layout.Size() % row, 0);
  ASSERT_GT(layout.NumRows(), 0);
  for (const Layer* layer : {&a, &b}) {
    f.state().Record(*layer).parameter_layout = layout;
  }
  f.state().Record(b).replication.replicated = true;
  f.state().Record(b).replication.copies = 3;
  f->parameter_layers() = {&a, &b};
  ModelCodeOperations operations;
  std::vector<int32_t> dmas;
  operations.model_parameter_dma = [&dmas](ModelCodeGenerator&, int32_t bytes) {
    dmas.push_back(bytes);
    return absl::OkStatus();
  };
  ASSERT_TRUE(PreloadModelParameters(f.context(), *graph, operations).ok());
  const int32_t whole_rows = (layout.Size() + row - 1) / row * row;
  EXPECT_THAT(dmas,
              ElementsAre(whole_rows + layout.Size() + 2 * layout.NumRows()));
  EXPECT_THAT(f->preloaded_layer_names(),
              ::testing::UnorderedElementsAre("a", "b"));
}

// Two INPUT layers "a" and "b" of the given extents (y, x), then the
// output of "b": a fence (a sync-flag operation) lies between the two
// layers' code only when "a" is short of a tile group in some dimension and
// "b" differs from it in extent.
TEST(ModelCodeGenerationTest,
     AFenceFollowsALayerShortOfAGroupOnAnExtentChange) {
  struct Case {
    const char* name;
    int a_y, a_x, b_y, b_x;
    bool fence;
  };
  const Case cases[] = {
      {"same extent", 1, 1, 1, 1, false},
      {"a whole group before", 4, 4, 1, 1, false},
      {"short in height, other width", 1, 4, 1, 2, true},
      {"short in width, other width", 4, 1, 4, 2, true},
      {"short in width, other height", 4, 1, 2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driven d(korvex::testing::GraphOf({MakeInputLayer("a", c.a_y, c.a_x, 1),
                                       MakeInputLayer("b", c.b_y, c.b_x, 1),
                                       testing::OutputLayer("out", "b")}));
    ASSERT_EQ(d->parallelism().group_tile_rows(), 4);
    ASSERT_EQ(d->parallelism().group_tile_columns(), 4);
    std::vector<int> fences_before;
    d.table().Add(k::kInput,
                  [&fences_before](ModelCodeGenerator& context, const Layer&,
                                   const LayerTileInfo&) {
                    int fences = 0;
                    for (const Program& program : context.programs()) {
                      for (const isa::InstructionProto& instruction : program) {
                        fences += instruction.has_sync_flag_operation();
                      }
                    }
                    fences_before.push_back(fences);
                    return absl::OkStatus();
                  });
    ASSERT_TRUE(d.Run().ok());
    ASSERT_EQ(fences_before.size(), 2u);
    EXPECT_EQ(fences_before[1] - fences_before[0], c.fence ? 1 : 0);
  }
}

model::LayerProto Multinomial(const std::string& name,
                              const std::string& logits,
                              const std::string& random) {
  model::LayerProto layer = MakeLayer(name, k::kMultinomial, {logits, random});
  layer.mutable_multinomial()->set_z_out_dim(1);
  korvex::testing::AddQuantization(layer.mutable_output_type(), 1.0, 0);
  return layer;
}

TEST(ModelCodeGenerationTest, ALayerFeedingAMultinomialKeepsEveryScalarBuffer) {
  // "a"'s first consumer is a MULTINOMIAL: "in"'s scratch, released before
  // any other layer, is still there when "a" runs, and gone before "m".
  Driven d(korvex::testing::GraphOf(
      {MakeInputLayer("random", 1, 1, 1, 1), MakeInputLayer("in", 1, 1, 1),
       MakeLayer("a", k::kIdentity, {"in"}), Multinomial("m", "a", "random"),
       testing::OutputLayer("out", "m")}));
  std::vector<std::string> seen;
  d.table().Add(k::kInput, [](ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo&) {
    if (layer.name() != "in") return absl::OkStatus();
    EXPECT_TRUE(context.scalar_memory_allocator()
                    .AllocateNamed("in::scratch", 1, emit::kTopPool)
                    .ok());
    return absl::OkStatus();
  });
  const auto record = [&seen](ModelCodeGenerator& context, const Layer& layer,
                              const LayerTileInfo&) {
    seen.push_back(layer.name());
    for (const std::string& name :
         context.scalar_memory_allocator().BufferNames()) {
      seen.push_back(layer.name() + ":" + name);
    }
    return absl::OkStatus();
  };
  d.table().Add(k::kIdentity, record);
  d.table().Add(k::kMultinomial, record);
  ASSERT_TRUE(d.Run().ok());
  EXPECT_THAT(seen, ElementsAre("a", "a:in::scratch", "a:random", "m", "m:a",
                                "m:random"));
}

}  // namespace
}  // namespace korvex::codegen
