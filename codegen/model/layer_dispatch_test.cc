#include "codegen/model/layer_dispatch.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/model/testing/graph_context.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;
using ::testing::ElementsAre;

// Dimensions are the raw enum numbers of the proto. Number 1 is z, as the dispatch accepts {1} and
// it accepts only a reduction over z alone.
model::LayerProto Reduction(const std::string& name, const std::string& input,
                            const std::vector<int>& dimensions) {
  model::LayerProto layer = MakeLayer(name, k::kReduction, {input});
  model::ReductionLayerParameters& parameters = *layer.mutable_reduction();
  parameters.set_op(model::ReductionLayerParameters::SUM);
  for (int dimension : dimensions) {
    parameters.add_dimensions(
        model::ReductionLayerParameters::ReductionDimension(dimension));
  }
  return layer;
}

// A 2 x 2 grid; the tile at (1, 1) holds no output when `one_empty`.
LayerTileInfo Grid(bool one_empty) {
  // Intervals include both ends: {0, 0} holds one element and {0, -1} holds none. Emptying z alone
  // is enough to make the whole box count as empty.
  return testing::TileGrid(2, 2, [one_empty](TileInfo& tile) {
    model::TensorLayout slice;
    slice.box = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    if (one_empty && tile.y == 1 && tile.x == 1) slice.box.z = {0, -1};
    tile.output_buffer.mutable_slice() = slice;
  });
}

// Holds the state one test shares between its calls. The context f_ lives for the whole test, so
// programs from successive Generate calls are numbered on from each other.
class Dispatch : public ::testing::Test {
 protected:
  // A second call replaces the graph, so Layer references taken from the previous one must not be
  // used afterwards.
  void Build(const std::vector<model::LayerProto>& layers) {
    graph_ = korvex::testing::GraphOf(layers);
    loops_ = std::make_unique<LayerLoops>(graph_->layers());
    // This is a copy, so adding and removing generators here leaves the process-wide table as it
    // was.
    table_ = BuiltLayerGenerators();
    for (LayerType kind :
         {k::kInput, k::kOutput, k::kReduction, k::kConcatenation}) {
      table_.Add(kind, [this](ModelCodeGenerator&, const Layer& layer,
                              const LayerTileInfo&) {
        generated_.push_back(layer.name());
        return absl::OkStatus();
      });
    }
  }
  // The empty list stands for the output layers, a parameter GenerateLayerCode does not read.
  absl::Status Generate(const std::string& name,
                        const LayerTileInfo& tiles = Grid(false)) {
    return GenerateLayerCode(f_.context(), graph_->LayerByName(name), tiles,
                             *loops_, {}, table_);
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<LayerLoops> loops_;
  LayerGeneratorTable table_;
  ContextFixture f_;
  std::vector<std::string> generated_;
};

TEST_F(Dispatch, EveryGeneratedLayerOpensItsOwnProgram) {
  Build({MakeInputLayer("in", 1, 1, 1), testing::OutputLayer("out", "in")});
  ASSERT_TRUE(Generate("in").ok());
  ASSERT_TRUE(Generate("out").ok());
  EXPECT_THAT(generated_, ElementsAre("in", "out"));
  EXPECT_EQ(f_->programs().size(), 2u);
  // "in" took index 0, so the program opened for "out" is number 1.
  EXPECT_EQ(f_->layer_programs().at(&graph_->LayerByName("out")), 1);
}

TEST_F(Dispatch, AnOutputTheScalarCoreFeedsStaysInTheOpenProgram) {
  model::LayerProto in = MakeInputLayer("in", 1, 1, 1);
  korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  model::LayerProto add = korvex::testing::MakeScalarOpLayer(
      "add", {"in"}, model::ScalarOpLayerParameters::ADD, 1);
  korvex::testing::AddQuantization(add.mutable_output_type(), 1.0, 0);
  Build({in, add, testing::OutputLayer("out", "add")});
  // The output opens no program of its own, so one must already be open, as it would be after the
  // layers before it.
  f_->programs().emplace_back();
  ASSERT_TRUE(Generate("out").ok());
  EXPECT_EQ(f_->programs().size(), 1u);
  EXPECT_FALSE(f_->layer_programs().contains(&graph_->LayerByName("out")));
}

TEST_F(Dispatch, AnInternalPaddingThatKeepsItsBoundsGetsNoProgram) {
  korvex::testing::LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("padding", k::kInternalPadding, {"in"}));
  net.Link();
  net.SetShape("in", 1, 1, 1, 40);
  const LayerLoops loops(net.layers());
  table_ = BuiltLayerGenerators();
  struct Case {
    int32_t z;
    bool program;
  };
  // The input's z is 40. A padding of 40 keeps the bounds and returns before a program is opened;
  // one of 48 changes them and goes through the full sequence, which opens one.
  for (const Case& c : {Case{40, false}, Case{48, true}}) {
    net.SetShape("padding", 1, 1, 1, c.z);
    // A new context for each case lets the count start at 0; in a shared one, programs of an
    // earlier case would be counted too.
    ContextFixture f;
    // A padding that moves data has a generator to come; this one stands in.
    table_.Add(k::kInternalPadding,
               [](ModelCodeGenerator&, const Layer&, const LayerTileInfo&) {
                 return absl::OkStatus();
               });
    ASSERT_TRUE(GenerateLayerCode(f.context(), net["padding"], Grid(false),
                                  loops, {}, table_)
                    .ok());
    EXPECT_EQ(f->programs().size(), c.program ? 1u : 0u) << c.z;
    EXPECT_EQ(f->layer_programs().contains(&net["padding"]), c.program);
  }
}

// The scalar core reads a scalar layer's result where that layer wrote it,
// and an internal padding's consumers read through it: neither copies its
// output to scalar memory for a scalar consumer. Their own generators stand
// in as no-ops.
TEST_F(Dispatch, ScalarLayersAndPaddingsCopyNoArgumentForTheScalarCore) {
  // Both layers probed below have a scalar consumer: "padding" feeds "first", and "first" feeds
  // "second". A missing copy is therefore due to the layers' own kinds and not to a lack of
  // readers.
  korvex::testing::LayerNet net;
  net.Add(MakeInputLayer("in", 1, 1, 4));
  net.Add(MakeLayer("padding", k::kInternalPadding, {"in"}));
  net.Add(korvex::testing::MakeScalarOpLayer(
      "first", {"padding"}, model::ScalarOpLayerParameters::ADD, 1));
  net.Add(korvex::testing::MakeScalarOpLayer(
      "second", {"first"}, model::ScalarOpLayerParameters::ADD, 1));
  net.Link();
  // The padding widens its input, so it has code of its own.
  net.SetShape("in", 1, 1, 1, 8);
  // With z going from 8 to 16 the padding no longer keeps its bounds. Without this it would return
  // early and the test would not reach the argument copy.
  for (const char* name : {"padding", "first", "second"}) {
    net.SetShape(name, 1, 1, 1, 16);
  }
  const LayerLoops loops(net.layers());
  table_ = BuiltLayerGenerators();
  for (LayerType kind : {k::kScalarOp, k::kInternalPadding}) {
    table_.Add(kind, [](ModelCodeGenerator&, const Layer&,
                        const LayerTileInfo&) { return absl::OkStatus(); });
  }
  for (const char* name : {"first", "padding"}) {
    SCOPED_TRACE(name);
    ContextFixture f;
    ASSERT_TRUE(GenerateLayerCode(f.context(), net[name], Grid(false), loops,
                                  {}, table_)
                    .ok());
    // A copy would show up in two ways, as a scalar memory entry under the layer's name and as
    // instructions. Both are checked, while the single program proves that the layer was not
    // skipped.
    EXPECT_FALSE(f->scalar_memory_allocator().Contains(name));
    size_t instructions = 0;
    for (const Program& program : f->programs()) {
      instructions += program.size();
    }
    EXPECT_EQ(instructions, 0u);
    EXPECT_EQ(f->programs().size(), 1u);
  }
}

TEST_F(Dispatch, RefusedKindsAndReductionsEndAsInternalErrors) {
  struct Case {
    std::vector<int> dimensions;
    const char* refusal;  // null: generated
  };
  // {1} reduces z alone and passes. {2, 3} lacks z, and {1, 2} has z together with another
  // dimension, so both fail the rule in RunKindGenerator before the table is consulted.
  const Case cases[] = {
      {{1}, nullptr},
      {{2, 3}, "Unsupported reduction layer config"},
      {{1, 2}, "Unsupported reduction layer config"},
  };
  for (const Case& c : cases) {
    Build({MakeInputLayer("in", 2, 2, 2), Reduction("r", "in", c.dimensions),
           testing::OutputLayer("out", "r")});
    const Layer& reduction = graph_->LayerByName("r");
    // Called directly, the generator step returns its own status; the same failure through
    // Generate below arrives wrapped.
    const absl::Status own =
        RunKindGenerator(f_.context(), reduction, Grid(false), table_);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(own.ok()) << own;
      // The accepted case prints nothing and has no reason to compare, so the checks on the
      // failure do not apply to it.
      continue;
    }
    EXPECT_EQ(own, absl::UnimplementedError(c.refusal));
    ::testing::internal::CaptureStderr();
    // The internal error keeps why the generator failed.
    const absl::Status generated = Generate("r");
    // The UNIMPLEMENTED code alone does not make a status a layer refusal, so it is reported and
    // wrapped, not handed back unchanged.
    EXPECT_EQ(generated.code(), absl::StatusCode::kInternal);
    EXPECT_EQ(generated.message(), CompilerInternalErrorMessage());
    EXPECT_EQ(InternalErrorReason(generated),
              std::string("UNIMPLEMENTED: ") + c.refusal);
    EXPECT_THAT(
        ::testing::internal::GetCapturedStderr(),
        ::testing::HasSubstr("with layer name r, layer type REDUCTION"));
  }
  Build({MakeInputLayer("in", 1, 1, 1), testing::OutputLayer("out", "in")});
  // With the entry gone, Find returns null and the step ends in its last error, which names the
  // layer's kind and not its name.
  table_.Remove(k::kOutput);
  EXPECT_EQ(RunKindGenerator(f_.context(), graph_->LayerByName("out"),
                             Grid(false), table_),
            absl::UnimplementedError("Unsupported layer OUTPUT."));
}

TEST_F(Dispatch, ABarrierFollowsALayerWithAnEmptyTileBeforeAConcatenation) {
  model::LayerProto concatenation =
      MakeLayer("cat", k::kConcatenation, {"a", "b"});
  concatenation.mutable_concatenation()->set_mode(
      model::ConcatenationLayerParameters::Z);
  Build({MakeInputLayer("a", 1, 1, 1), MakeInputLayer("b", 1, 1, 1),
         concatenation, testing::OutputLayer("out", "cat")});
  const Layer& a = graph_->LayerByName("a");
  const Layer& out = graph_->LayerByName("out");
  struct Case {
    const Layer* layer;
    bool one_empty;
    bool barrier;
  };
  // "a" feeds the concatenation, so only its tiles decide: a full grid gives no barrier and one
  // empty tile gives one. "out" has an empty tile but no consumer, so the loop over consumers
  // never runs.
  for (const Case& c : {Case{&a, false, false}, Case{&a, true, true},
                        Case{&out, true, false}}) {
    ContextFixture f;
    // The barrier is written into an open program. Starting from an empty one, any instruction in
    // it afterwards can only be the barrier.
    f->programs().emplace_back();
    ASSERT_TRUE(FinishLayerCode(f.context(), *c.layer, Grid(c.one_empty)).ok());
    EXPECT_EQ(!f->programs().back().empty(), c.barrier)
        << c.layer->name() << (c.one_empty ? " with an empty tile" : "");
  }
}

TEST_F(Dispatch, WithTheFlexiblePartitionerAnyConsumerAsksForTheBarrier) {
  // "a" feeds an OUTPUT; the tensor movement "tm" never gets a barrier.
  Build({MakeInputLayer("a", 1, 1, 1), testing::OutputLayer("out", "a"),
         MakeLayer("tm", k::kTensorMovement, {"a"}),
         testing::OutputLayer("tm_out", "tm")});
  CompilerOptions options;
  options.set_use_flexible_partitioner(true);
  struct Case {
    const char* layer;
    bool flexible, barrier;
  };
  // Neither consumer of "a" is a concatenation, so without the option both are passed over; with
  // it, the first one asks for the barrier. "tm" also has a consumer and an empty tile, but its
  // kind returns before the tiles are looked at.
  for (const Case& c : {Case{"a", false, false}, Case{"a", true, true},
                        Case{"tm", true, false}}) {
    ContextFixture f(isa::testing::FirstGenerationChip(),
                     c.flexible ? options : CompilerOptions());
    f->programs().emplace_back();
    ASSERT_TRUE(FinishLayerCode(f.context(), graph_->LayerByName(c.layer),
                                Grid(/*one_empty=*/true))
                    .ok());
    EXPECT_EQ(!f->programs().back().empty(), c.barrier)
        << c.layer << (c.flexible ? " with" : " without")
        << " the flexible partitioner";
  }
}

TEST_F(Dispatch, ALoopHeaderClosesTheOpenProgramWithABarrier) {
  // "in" heads a loop of 4 passes; "b" follows inside it.
  model::LayerProto a = MakeLayer("a", k::kIdentity, {"in"});
  korvex::testing::AddLoopEdge(a, "in", "", 1, 4);
  Build({MakeInputLayer("in", 1, 1, 1), a, MakeLayer("b", k::kIdentity, {"a"}),
         testing::OutputLayer("out", "b")});
  ASSERT_TRUE(loops_->IsHeader(&graph_->LayerByName("in")));
  // Stands for the code before the loop. It gets index 0, and the barrier must end up in it.
  f_->programs().emplace_back();
  ASSERT_TRUE(Generate("in").ok());
  // The program open before the header ends with the layer barrier; the
  // loop's own programs follow it.
  ASSERT_GT(f_->programs().size(), 2u);
  EXPECT_FALSE(f_->programs().front().empty());
  // The open loop is the last program but one, since the layer's own program is opened after those
  // of the loop. With 3 programs in all it would be index 1.
  EXPECT_EQ(f_->open_loop(), static_cast<int32_t>(f_->programs().size()) - 2);
}

}  // namespace
}  // namespace korvex::codegen
