// Selection and translation of the real models beside the checkout.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend/model_export.h"
#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/query_battery.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"
#include "transform/testing/phase_log.h"

namespace korvex::frontend {
namespace {

using test_graphs::CommandLineSettings;

namespace code = support_code;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Returns the raw bytes of a model given its name without folder or extension. A failed read stops
// at value() instead of passing an empty model on.
std::string SharedModel(const std::string& stem) {
  return ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
      .value();
}

// A model and its operator count, which serves both as the number of nodes selected and as the
// length of the trace.
struct Expected {
  std::string stem;
  int nodes;
};

// Selection is checked first by itself, then the same bytes are translated, so a node refused by
// selection shows up separately from a fault in building the layers.
TEST(SharedModelsTest, Int8ModelsAreTakenWholeAsOnePartition) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const Expected& model :
       {Expected{"hello_world_int8", 3}, Expected{"micro_speech_int8", 4},
        Expected{"add_int8", 1}, Expected{"kws_dscnn_int8", 13},
        Expected{"anomaly_fc_int8", 10}}) {
    const std::string bytes = SharedModel(model.stem);
    const test_graphs::Selection selection =
        test_graphs::Select(bytes, CommandLineSettings());
    EXPECT_EQ(selection.selected.size(), static_cast<size_t>(model.nodes))
        << model.stem;
    // Each also holds for an empty list, so this line alone does not show that any node was looked
    // at; the trace comparison that follows fixes the number.
    EXPECT_THAT(selection.log.node_codes(), Each(code::kSupported))
        << model.stem;
    // The trace has one character per node, with 'o' for a supported one: hello_world_int8, with 3
    // nodes, must give "ooo".
    EXPECT_EQ(selection.log.node_trace(), std::string(model.nodes, 'o'))
        << model.stem;

    // The partition's layer model builds, with the model's inputs and
    // outputs.
    const test_graphs::Translation translation =
        test_graphs::TranslateAll(bytes, CommandLineSettings());
    // An assertion rather than an expectation, because graphs[0] is dereferenced next.
    ASSERT_EQ(translation.graphs.size(), 1u) << model.stem;
    const LayerGraph& graph = *translation.graphs[0];
    const tflite::Interpreter& interpreter = *translation.loaded->interpreter;
    // The expected names come from the interpreter's own tensors, in its input and output order.
    // The matchers below compare order as well as content, so swapped inputs would fail.
    std::vector<std::string> inputs, outputs;
    for (int t : interpreter.inputs()) {
      inputs.push_back(translation.loaded->interpreter->tensor(t)->name);
    }
    for (int t : interpreter.outputs()) {
      outputs.push_back(translation.loaded->interpreter->tensor(t)->name);
    }
    EXPECT_THAT(graph.model().input_layer_names(), ElementsAreArray(inputs))
        << model.stem;
    EXPECT_THAT(graph.model().output_layer_names(), ElementsAreArray(outputs))
        << model.stem;
    // The lookup goes by tensor name, which works because output layers carry the names of the
    // tensors they stand for, as just compared.
    for (const std::string& output : outputs) {
      EXPECT_EQ(graph.LayerByName(output).layer_proto().host_data_type(),
                model::SFIXED_INT8)
          << model.stem;
    }
  }
}

// What a model output is before the transform: its region and type.
struct OutputForm {
  model::Region region;
  model::TensorTypeProto type;
};

TEST(SharedModelsTest, PartitionsTransformIntoValidModels) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  // The transformer is given the chip by address, so the chip is declared first and outlives it.
  const ModelTransformer transformer(&chip,
                                     DefaultCompilerOptionsForChip(chip));
  for (const char* stem :
       {"kws_dscnn_int8", "anomaly_fc_int8", "micro_speech_int8", "add_int8",
        "hello_world_int8"}) {
    SCOPED_TRACE(stem);
    const test_graphs::Translation translation = test_graphs::TranslateAll(
        SharedModel(stem), CommandLineSettings(), /*converter_pipeline=*/true);
    ASSERT_EQ(translation.graphs.size(), 1u);
    const LayerGraph& partition = *translation.graphs[0];
    // Recorded in the order of the partition's output names and read back by the same index after
    // the transform.
    std::vector<OutputForm> before;
    for (const std::string& name : partition.model().output_layer_names()) {
      const Layer& output = partition.LayerByName(name);
      before.push_back(
          {output.output_region(), output.layer_proto().output_type()});
    }

    // Declared outside the lambda because LoggedTitles hands back only the titles. A default
    // StatusOr holds an error, so the check below would also fail if the lambda were not run.
    absl::StatusOr<std::unique_ptr<LayerGraph>> transformed;
    const std::vector<std::string> titles = korvex::testing::LoggedTitles([&] {
      transformed = transformer.Transform(partition, partition.model().name());
    });
    ASSERT_TRUE(transformed.ok()) << transformed.status();
    // The same list of phase titles is expected for all five models, whatever layers they contain.
    EXPECT_EQ(titles, korvex::testing::SingleGroupTitlesWithoutLoops());
    const LayerGraph& result = **transformed;
    EXPECT_EQ(result.stamps().count(kTransformedStamp), 1u);
    // A set drops repeated names, so equal sizes prove that the layer names are unique: three
    // layers named a, b and b would leave a set of 2.
    std::set<std::string> names;
    for (const Layer* layer : result.layers()) names.insert(layer->name());
    EXPECT_EQ(names.size(), result.layers().size());

    // Must hold before the loop below, which pairs output i of the result with before[i].
    ASSERT_THAT(result.model().output_layer_names(),
                ElementsAreArray(partition.model().output_layer_names()));
    for (int i = 0; i < result.model().output_layer_names_size(); ++i) {
      const Layer& output =
          result.LayerByName(result.model().output_layer_names(i));
      // After the transform each model output is a layer of the output kind whose own proto spells
      // out four ranges, while its region and type stay as they were before.
      EXPECT_EQ(output.kind(), layer_kind::kOutput) << output.name();
      EXPECT_EQ(output.layer_proto().output().output_region().ranges_size(), 4);
      EXPECT_EQ(output.output_region(), before[i].region) << output.name();
      // Protobuf messages have no equality operator, so the types are compared through their
      // serialized bytes.
      EXPECT_EQ(output.layer_proto().output_type().SerializeAsString(),
                before[i].type.SerializeAsString())
          << output.name();
    }

    // The export rebuilds into the same layers.
    ModelBuilder builder;
    // The constants go into the exported model too, so the builder needs nothing from the result
    // to make the layers again.
    builder.mutable_model() = ExportModelWithConstants(result);
    const std::unique_ptr<LayerGraph> rebuilt = BuildLayerGraph(builder);
    // Equal counts are asserted because the loop reads both lists by one index; layers are matched
    // by position, so a changed order fails as well.
    ASSERT_EQ(rebuilt->layers().size(), result.layers().size());
    for (size_t i = 0; i < result.layers().size(); ++i) {
      const Layer& a = *result.layers()[i];
      const Layer& b = *rebuilt->layers()[i];
      EXPECT_EQ(a.name(), b.name());
      EXPECT_EQ(a.kind(), b.kind()) << a.name();
      EXPECT_EQ(a.output_region(), b.output_region()) << a.name();
      EXPECT_EQ(a.ToString(), b.ToString());
    }
  }
}

// The layer queries and the loop analysis answer on every layer of the
// partitions, as translated and as transformed; none has a loop.
TEST(SharedModelsTest, LayerQueriesAnswerOnEveryPartition) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  const ModelTransformer transformer(&chip,
                                     DefaultCompilerOptionsForChip(chip));
  // Besides the five integer models this takes anomaly_fc_float_io, whose partition covers only
  // part of its nodes.
  for (const char* stem :
       {"kws_dscnn_int8", "anomaly_fc_int8", "micro_speech_int8", "add_int8",
        "hello_world_int8", "anomaly_fc_float_io"}) {
    SCOPED_TRACE(stem);
    const test_graphs::Translation translation = test_graphs::TranslateAll(
        SharedModel(stem), CommandLineSettings(), /*converter_pipeline=*/true);
    ASSERT_EQ(translation.graphs.size(), 1u);
    const LayerGraph& partition = *translation.graphs[0];
    testing::ExpectLoopFreeAndEveryQueryAnswers(partition, chip);
    absl::StatusOr<std::unique_ptr<LayerGraph>> transformed =
        transformer.Transform(partition, partition.model().name());
    // Asserted because the next line dereferences the StatusOr, which is fatal on an error.
    ASSERT_TRUE(transformed.ok()) << transformed.status();
    testing::ExpectLoopFreeAndEveryQueryAnswers(**transformed, chip);
  }
}

TEST(SharedModelsTest, FloatFacingAndForeignOperatorsStayOnTheCpu) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const test_graphs::Selection float_io = test_graphs::Select(
      SharedModel("anomaly_fc_float_io"), CommandLineSettings());
  // Expected codes in node order: one refused node, ten supported ones, one refused node, 12 in
  // all. The insert call takes a count and a value, so it appends the same code ten times.
  std::vector<int32_t> codes = {code::kQuantizeTypes};
  codes.insert(codes.end(), 10, code::kSupported);
  codes.push_back(code::kUnsupportedDataType);
  EXPECT_THAT(float_io.log.node_codes(), ElementsAreArray(codes));
  // The two refusals leave different marks: 'x' for the first node and 'f' for the last, giving
  // "xoooooooooof".
  EXPECT_EQ(float_io.log.node_trace(), "x" + std::string(10, 'o') + "f");
  // The refused nodes lie at the two ends, so the ten between them stay together and translate
  // into a single graph.
  EXPECT_EQ(test_graphs::TranslateAll(SharedModel("anomaly_fc_float_io"),
                                      CommandLineSettings())
                .graphs.size(),
            1u);

  // The model's only node is refused, so there is no partition to translate and the test stops at
  // selection.
  const test_graphs::Selection foreign = test_graphs::Select(
      SharedModel("foreign_custom_op_int8"), CommandLineSettings());
  EXPECT_THAT(foreign.log.node_codes(),
              ElementsAre(code::kOperationNotSupported));
  EXPECT_EQ(foreign.log.node_trace(), "x");
}

}  // namespace
}  // namespace korvex::frontend
