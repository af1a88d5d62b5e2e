/*
 * Runs the loop emitters against a context fixture and checks the programs, labels and open-loop
 * index they leave behind. The fixture's cases use hand-built loop records over input layers
 * without parameters. The parameter cases use small convolution graphs, with recording doubles for
 * the operations where loads are expected. The last case takes its loop from LayerLoops and closes
 * it through FinishLayerInLoop.
 */
#include "codegen/model/layer_loop_code.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/model/testing/graph_context.h"
#include "executable/parameter_caching_info.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "model/testing/model_maker.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

using ::korvex::testing::MakeInputLayer;
using testing::ContextFixture;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// "<alu opcode>:<immediate>" for ALU bundles, "jump:<name>" for jumps, "-"
// for anything else.
std::vector<std::string> Shape(const Program& program) {
  std::vector<std::string> shape;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.has_jump()) {
      shape.push_back("jump:" + instruction.name());
    } else if (instruction.has_scalar_bundle() &&
               instruction.scalar_bundle().has_alu()) {
      const isa::AluSlotProto& alu = instruction.scalar_bundle().alu();
      shape.push_back(std::to_string(alu.opcode()) + ":" +
                      std::to_string(alu.y_immediate()));
    } else {
      shape.push_back("-");
    }
  }
  return shape;
}

// Both layers are inputs, which carry no parameters, so starting a loop over them never reaches a
// load operation.
class Loops : public ::testing::Test {
 protected:
  Loops()
      : graph_(korvex::testing::GraphOf(
            {MakeInputLayer("a", 1, 1, 1), MakeInputLayer("b", 1, 1, 1)})) {}

  // The record holds pointers into graph_, the same objects layer() returns, which the back edge
  // needs to recognise its last layer by address.
  LoopRecord Loop(std::vector<std::string> names, int32_t iterations) {
    LoopRecord loop;
    loop.iterations = iterations;
    for (const std::string& name : names) {
      loop.layers.push_back(&graph_->LayerByName(name));
    }
    return loop;
  }
  const Layer& layer(const std::string& name) {
    return graph_->LayerByName(name);
  }

  std::unique_ptr<LayerGraph> graph_;
  ContextFixture f_;
  // Its slots stay empty. Calling an empty std::function throws, so a load attempted by mistake
  // would fail the test.
  ModelCodeOperations operations_;
};

TEST_F(Loops, AOneLayerLoopStartsAndJumpsBackToItsStart) {
  const LoopRecord loop = Loop({"a"}, 3);
  ASSERT_TRUE(EmitLoopStart(f_.context(), loop, operations_).ok());
  // The counter's reset in a program of its own, then the loop start.
  ASSERT_EQ(f_->programs().size(), 2u);
  // Opcode 15 with immediate 0 is how the counter's zeroing shows up in this notation.
  EXPECT_THAT(Shape(f_->programs()[0]), ElementsAre("15:0"));
  EXPECT_EQ(f_->open_loop(), 1);
  // No parameter layer: the loop counts as all cached, and only the
  // sync-counter reset opens it.
  ASSERT_EQ(f_->programs()[1].size(), 1u);
  // The sync-counter reset is itself an instruction that carries a global sync token, so a token
  // count of one means no extra token.
  EXPECT_TRUE(f_->programs()[1][0].has_global_sync_token());
  const int32_t counter = *f_->loop_iteration_register();
  EXPECT_NE(counter, *f_->loop_offset_register());

  ASSERT_TRUE(EmitLoopBackEdge(f_.context(), layer("a"), loop).ok());
  // Compare with count - 1, increment, jump back, reset.
  const std::vector<std::string> shape = Shape(f_->programs()[1]);
  // Guards the end() - 4 below, which would step before the beginning of a shorter vector.
  ASSERT_GE(shape.size(), 4u);
  // For 3 iterations the compare holds 2. The jump's name is the label, built from the last
  // layer's name.
  EXPECT_THAT(std::vector<std::string>(shape.end() - 4, shape.end()),
              ElementsAre("12:2", "1:1", "jump:a::back_edge", "15:0"));
  EXPECT_EQ(f_->labels().at("a::back_edge"), 1);
  // No further program was opened, so the last program is also the loop start and the edge runs
  // from program 1 to itself.
  EXPECT_THAT(f_->loop_program_edges().at(1), UnorderedElementsAre(1));
  EXPECT_EQ(f_->open_loop(), -1);
}

TEST_F(Loops, ASecondLoopReusesTheRegistersAndANestedOneIsRefused) {
  ASSERT_TRUE(EmitLoopStart(f_.context(), Loop({"a"}, 2), operations_).ok());
  const int32_t counter = *f_->loop_iteration_register();
  // Called directly, EmitLoopStart gives its own message; StartLayerLoop would replace it with the
  // generic one.
  const absl::Status nested =
      EmitLoopStart(f_.context(), Loop({"b"}, 2), operations_);
  EXPECT_EQ(nested, absl::InternalError("Nested loop is not supported."));
  // A fresh but equal record closes the loop, because the match is on the layer's address. Without
  // this close the next start would be refused too.
  ASSERT_TRUE(EmitLoopBackEdge(f_.context(), layer("a"), Loop({"a"}, 2)).ok());

  // Two programs exist here, the counter's reset and the first loop start; the second loop brings
  // the count to three.
  const size_t programs = f_->programs().size();
  ASSERT_TRUE(EmitLoopStart(f_.context(), Loop({"b"}, 2), operations_).ok());
  EXPECT_EQ(*f_->loop_iteration_register(), counter);
  // Only the new loop start: no second reset program.
  EXPECT_EQ(f_->programs().size(), programs + 1);
}

TEST_F(Loops, OnlyTheLastLayerClosesTheLoopAndCountsAreBounded) {
  const LoopRecord two = Loop({"a", "b"}, 4);
  ASSERT_TRUE(EmitLoopStart(f_.context(), two, operations_).ok());
  const size_t before = f_->programs().back().size();
  ASSERT_TRUE(EmitLoopBackEdge(f_.context(), layer("a"), two).ok());
  EXPECT_EQ(f_->programs().back().size(), before);
  EXPECT_EQ(f_->open_loop(), 1);

  struct Case {
    int32_t iterations;
    bool ok;
  };
  // The two sides of the limit: 65535 passes with 65534 as the compare's immediate, 65536 is
  // refused.
  for (const Case& c : {Case{65535, true}, Case{65536, false}}) {
    // Each count gets its own context, since a refused back edge leaves the loop open.
    ContextFixture f;
    const LoopRecord loop = Loop({"a"}, c.iterations);
    // The start does not look at the count, so it succeeds for 65536 as well; the back edge is
    // where the count is checked.
    ASSERT_TRUE(EmitLoopStart(f.context(), loop, operations_).ok());
    const absl::Status status = EmitLoopBackEdge(f.context(), layer("a"), loop);
    EXPECT_EQ(status.ok(), c.ok) << c.iterations;
    if (!c.ok) {
      EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
      EXPECT_EQ(status.message(), CompilerInternalErrorMessage());
    }
  }
}

TEST_F(Loops, ALoopWithoutParameterLayersLoadsNothing) {
  // No layer of the loop carries parameters: nothing to load, and the
  // loop counts as all cached (no token before the counter reset).
  const absl::StatusOr<bool> all_cached = LoadParametersForLoop(
      f_.context(), {&layer("a"), &layer("b")}, operations_);
  ASSERT_TRUE(all_cached.ok());
  EXPECT_TRUE(*all_cached);
  // Called without EmitLoopStart, so not even a counter reset is there.
  EXPECT_TRUE(f_->programs().empty());
}

// A loop of three convolutions, each with a caching entry of one region:
// "a" static and not in place, "b" dynamic and in place, "c" dynamic. The
// caching program loads the static one; the loop loads the dynamic ones,
// and asks for virtual channels for an in-place one when the plan caches
// in narrow memory.
TEST(LoopParameterLoadsTest, DynamicRegionsAreLoadedByTheLoop) {
  const std::unique_ptr<LayerGraph> graph = ::korvex::testing::ModelMaker()
                                                .Input("in", 4, 4, 8)
                                                .Conv("a", "in", 16, 3, 3)
                                                .Conv("b", "a", 16, 3, 3)
                                                .Conv("c", "b", 16, 3, 3)
                                                .Build();
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide memory" : "narrow memory");
    const std::unique_ptr<ContextFixture> fixture =
        testing::ContextOverGraph(*graph);
    ContextFixture& f = *fixture;
    executable::ParameterCachingInfo info(f->id_manager(), wide);
    const struct {
      const char* name;
      bool in_place;
      int32_t dynamic;
    } entries[] = {{"a", false, 0}, {"b", true, 1}, {"c", false, 1}};
    // Every layer gets an entry, the static one included, so the result below is true in both
    // runs.
    for (const auto& e : entries) {
      executable::TileCachingRegion region;
      region.tile = {0, 0};
      region.rows = {0, 1};
      region.in_place = e.in_place;
      region.dynamic = e.dynamic;
      executable::LayerCachingEntry entry;
      entry.tile_regions = {region};
      ASSERT_TRUE(info.AddLayer(*graph->FindLayer(e.name), entry).ok());
    }
    f->set_parameter_caching_info(&info);

    std::vector<std::string> loaded;
    int channels = 0;
    ModelCodeOperations operations;
    operations.layer_parameter_dma = [&](ModelCodeGenerator&,
                                         const Layer& layer) {
      loaded.push_back(layer.name());
      return absl::OkStatus();
    };
    operations.layer_virtual_channels = [&](ModelCodeGenerator&,
                                            const LayerTileInfo&) {
      ++channels;
      return absl::OkStatus();
    };
    // These slots have nothing to record but must be filled, since each region of a loaded layer
    // calls them.
    operations.ring_to_narrow_transfers =
        [](ModelCodeGenerator&, const Layer&,
           const executable::TileCachingRegion&) { return absl::OkStatus(); };
    operations.caching_fill = operations.ring_to_narrow_transfers;
    std::vector<const Layer*> layers;
    for (const char* name : {"a", "b", "c"}) {
      layers.push_back(graph->FindLayer(name));
    }
    const absl::StatusOr<bool> all_cached =
        LoadParametersForLoop(f.context(), layers, operations);
    ASSERT_TRUE(all_cached.ok()) << all_cached.status();
    // True even though two layers had to be loaded: the result tells whether entries exist, not
    // whether the parameters are already cached.
    EXPECT_TRUE(*all_cached);
    EXPECT_THAT(loaded, ElementsAre("b", "c"));
    // Of the two loaded layers only "b" is in place; "c" gets no channels in either run.
    EXPECT_EQ(channels, wide ? 0 : 1);
  }
}

// A loop whose convolution has no caching entry opens with the global sync
// token and counter reset before the sync-counter reset; a loop of layers
// without parameters opens with the sync-counter reset alone.
TEST(LoopStartTest, AnUncachedParameterLayerAddsTheGlobalToken) {
  const std::unique_ptr<LayerGraph> graph = ::korvex::testing::ModelMaker()
                                                .Input("in", 4, 4, 8)
                                                .Conv("conv", "in", 16, 3, 3)
                                                .Build();
  struct Case {
    const char* layer;
    int tokens;
  };
  // The input layer gives the sync-counter reset's one token; the convolution, with no caching
  // entry, adds the one emitted before it.
  for (const Case& c : {Case{"in", 1}, Case{"conv", 2}}) {
    const std::unique_ptr<ContextFixture> f = testing::ContextOverGraph(*graph);
    LoopRecord loop;
    loop.iterations = 2;
    loop.layers = {graph->FindLayer(c.layer)};
    // Empty operations suffice for the convolution too: a layer without an entry is never queued
    // for loading.
    ASSERT_TRUE(EmitLoopStart(f->context(), loop, ModelCodeOperations()).ok());
    const Program& start = (*f)->programs().at((*f)->open_loop());
    int tokens = 0;
    for (const isa::InstructionProto& instruction : start) {
      tokens += instruction.has_global_sync_token();
    }
    EXPECT_EQ(tokens, c.tokens) << c.layer;
  }
}

// A concatenation closing a loop jumps back only once both its inputs have
// been generated: before that, its epilogue emits nothing.
TEST(LoopEpilogueTest, AConcatenationWaitsForItsLaterInput) {
  model::LayerProto cat =
      korvex::testing::MakeLayer("cat", layer_kind::kConcatenation, {"a", "b"});
  cat.mutable_concatenation()->set_mode(model::ConcatenationLayerParameters::Z);
  korvex::testing::AddLoopEdge(cat, "a", "", 1, 2);
  const std::unique_ptr<LayerGraph> graph = korvex::testing::GraphOf(
      {MakeInputLayer("a", 1, 1, 1), MakeInputLayer("b", 1, 1, 1), cat});
  // LayerLoops finds the loop from the edge on the concatenation. The check below makes sure that
  // the concatenation ends it, as otherwise no back edge would be emitted for it at all.
  const LayerLoops loops(graph->layers());
  const Layer& concatenation = graph->LayerByName("cat");
  ASSERT_EQ(loops.LoopOf(&concatenation).layers.back(), &concatenation);
  ContextFixture f;
  ASSERT_TRUE(EmitLoopStart(f.context(), loops.LoopOf(&concatenation),
                            ModelCodeOperations())
                  .ok());
  const size_t before = f->programs().back().size();
  // The test fills the index by hand to play the part of generating the inputs one at a time. With
  // "b" missing, the call succeeds and emits nothing.
  f->layer_index_by_name()["a"] = 0;
  ASSERT_TRUE(FinishLayerInLoop(f.context(), loops, concatenation,
                                LayerTileInfo(), ModelCodeOperations())
                  .ok());
  EXPECT_EQ(f->programs().back().size(), before);
  EXPECT_EQ(f->open_loop(), 1);
  f->layer_index_by_name()["b"] = 1;
  ASSERT_TRUE(FinishLayerInLoop(f.context(), loops, concatenation,
                                LayerTileInfo(), ModelCodeOperations())
                  .ok());
  // With both inputs indexed, the same call closes the loop.
  EXPECT_EQ(f->labels().count("cat::back_edge"), 1u);
  EXPECT_EQ(f->open_loop(), -1);
}

}  // namespace
}  // namespace korvex::codegen
