/*
 * Runs the preparation on small hand-built models and reads the results back from the code
 * generation context. Prepared ties the two together: it owns the graph, builds a context fixture
 * over it and gives each output layer its tiles and fit. A test constructs it, calls Run and then
 * inspects the context. The tensor name test needs no graph and works on a bare fixture with its
 * own options.
 */
#include "codegen/core/model_preparation.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/build/model_builder.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddLoopEdge;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// An output layer fed by `input`, its output region filled from four ones.
model::LayerProto Output(const std::string& name, const std::string& input) {
  model::LayerProto out = MakeLayer(name, k::kOutput, {input});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              1, 1, 1);
  return out;
}

// The context of a model whose compile state lists `order` (the model's
// own order when empty), every output with empty tiles and the fitter's
// plain layout.
class Prepared {
 public:
  Prepared(std::unique_ptr<LayerGraph> model,
           const std::vector<std::string>& order = {})
      : model_(std::move(model)),
        f_(isa::testing::FirstGenerationChip(), CompilerOptions(),
           Order(*model_, order)) {
    std::vector<tiles::LayerTiles> infos;
    for (Layer* layer : model_->OutputLayers()) {
      infos.push_back({layer, testing::TileGrid(4, 4, [](TileInfo&) {})});
      f_.state().SetOutputLayerFit(*layer, {1, 2, 1, false});
    }
    f_.state().set_layer_tile_infos(std::move(infos));
  }

  absl::Status Run() { return PrepareModelRegions(f_.context(), *model_); }
  // With this operator `p->` reaches the generator context, while `p.` reaches Prepared itself.
  ModelCodeGenerator* operator->() { return &f_.context(); }
  ContextFixture& fixture() { return f_; }

 private:
  static std::vector<Layer*> Order(const LayerGraph& model,
                                   const std::vector<std::string>& names) {
    if (names.empty()) return model.layers();
    std::vector<Layer*> layers;
    for (const std::string& name : names) {
      // Takes the address of the graph's own layer, so the listed order shares its layers with the
      // model.
      layers.push_back(&model.LayerByName(name));
    }
    return layers;
  }

  // Declared before f_ because members are initialized in declaration order and f_'s initializer
  // reads *model_. Destruction runs the other way, so the graph outlives the fixture that was
  // given pointers to its layers.
  std::unique_ptr<LayerGraph> model_;
  ContextFixture f_;
};

TEST(ModelPreparationTest, AModelWithoutLoopsRecordsNoLoopIds) {
  Prepared p(korvex::testing::GraphOf(
      {MakeInputLayer("in", 1, 1, 1), Output("out", "in")}));
  ASSERT_TRUE(p.Run().ok());
  EXPECT_THAT(p->loop_id_by_layer_name(), IsEmpty());
  // The first program: prologue, the input's and output's address loads and
  // the two regions'.
  ASSERT_EQ(p->programs().size(), 1u);
  // Three instructions of prologue and two for each of the four address loads make 3 + 8 = 11.
  EXPECT_EQ(p->programs()[0].size(), 3u + 2 + 2 + 2 + 2);
  EXPECT_THAT(p->input_registers(),
              UnorderedElementsAre(Pair("in", ::testing::_)));
  EXPECT_THAT(p->output_registers(),
              UnorderedElementsAre(Pair("out", ::testing::_)));
  EXPECT_TRUE(p->scratch_registers().has_value());
  EXPECT_EQ(p->slice_layouts().count("out"), 1u);
  EXPECT_TRUE(p.fixture().Encode().ok()) << p.fixture().Encode();
}

TEST(ModelPreparationTest, LoopBoundInputsAndOutputsLearnTheirLoop) {
  // A loop entered at the INPUT; the output follows its producer into the
  // loop.
  model::LayerProto a = MakeLayer("a", k::kIdentity, {"in"});
  AddLoopEdge(a, "in", "", 1, 4);
  Prepared p(korvex::testing::GraphOf({MakeInputLayer("in", 1, 1, 1), a,
                                       MakeLayer("b", k::kIdentity, {"a"}),
                                       Output("out", "b")}));
  ASSERT_TRUE(p.Run().ok());
  // Layers a and b take part in the loop as well but must not appear, since ids are recorded for
  // inputs, input shards and outputs only. The single loop has id 0.
  EXPECT_THAT(p->loop_id_by_layer_name(),
              UnorderedElementsAre(Pair("in", 0), Pair("out", 0)));
}

TEST(ModelPreparationTest, NestedLoopsAreAnInternalError) {
  model::LayerProto a = MakeLayer("a", k::kIdentity, {"in"});
  AddLoopEdge(a, "a", "in", 1, 2);
  model::LayerProto c = MakeLayer("c", k::kIdentity, {"in"});
  AddLoopEdge(c, "c", "in", 1, 3);
  // The explicit order places c between a and b, whereas the graph lists a, b, c, d. Loops are
  // judged in the compile target's order, so this argument matters to the expected failure.
  Prepared p(korvex::testing::GraphOf({MakeInputLayer("in"), a,
                                       MakeLayer("b", k::kIdentity, {"a"}), c,
                                       MakeLayer("d", k::kIdentity, {"c"})}),
             {"in", "a", "c", "b", "d"});
  EXPECT_EQ(p.Run(), CompilerInternalError());
  // An empty program list shows that the run stopped at loop validation, before the first program
  // was opened.
  EXPECT_TRUE(p->programs().empty());
}

TEST(ModelPreparationTest, SelectedTensorNames) {
  struct Case {
    bool all;
    std::vector<std::string> names;
    std::string name;
    bool selected;
  };
  // With the flag set every name is selected, even the empty one. Without it the name must be
  // listed: x is found behind y, and an empty list selects nothing.
  for (const Case& c :
       {Case{true, {}, "", true}, Case{true, {}, "x", true},
        Case{false, {}, "x", false}, Case{false, {"y", "x"}, "x", true},
        Case{false, {"y"}, "x", false}}) {
    CompilerOptions options;
    options.mutable_executable_flags()->set_flag_all_layers(c.all);
    for (const std::string& name : c.names) {
      options.mutable_executable_flags()->add_flagged_layer_names(name);
    }
    // A fresh fixture for each case keeps the flag and names of one case out of the next.
    ContextFixture f(isa::testing::FirstGenerationChip(), options);
    EXPECT_EQ(f->IsTensorNameSelected(c.name), c.selected) << c.name;
  }
}

}  // namespace
}  // namespace korvex::codegen
