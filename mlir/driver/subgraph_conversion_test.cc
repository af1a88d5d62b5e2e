#include "mlir/driver/subgraph_conversion.h"

#include <memory>
#include <string>
#include <vector>

#include "backend/model_export.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/deterministic_bytes.h"
#include "tflite/model_builder.h"
#include "tflite/subgraph_writer.h"
#include "tflite/test_util.h"

namespace mlir::veltran_layer {
namespace {

namespace tfl = korvex::tflite;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tfl::schema::BuiltinOperator;
using tfl::schema::TensorType;

tfl::Quantization Q(float scale = 0.5f) {
  return tfl::Quantization::PerTensor(scale, 0);
}

// "image" -> CONV_2D -> "features" -> MAX_POOL_2D -> "pooled": every tensor
// is read or written by a node.
std::string ConvPool(int32_t batch = 1) {
  tfl::ModelBuilder b;
  const int image =
      b.AddInput(TensorType::INT8, {batch, 8, 8, 4}, "image", Q());
  const int filter =
      b.AddConstant(TensorType::INT8, {8, 3, 3, 4},
                    std::vector<uint8_t>(8 * 3 * 3 * 4, 1), "filter", Q());
  const int bias =
      b.AddInt32Constant({8}, std::vector<int32_t>(8, 0), "bias", Q(0.25f));
  const int features =
      b.AddTensor(TensorType::INT8, {batch, 8, 8, 8}, "features", Q());
  const int pooled =
      b.AddTensor(TensorType::INT8, {batch, 4, 4, 8}, "pooled", Q());
  tfl::schema::Conv2DOptionsT conv;
  conv.stride_w = conv.stride_h = 1;
  conv.padding = tfl::schema::Padding::SAME;
  tfl::schema::BuiltinOptionsUnion conv_options;
  conv_options.Set(std::move(conv));
  b.AddOperator(BuiltinOperator::CONV_2D, {image, filter, bias}, {features},
                std::move(conv_options));
  tfl::schema::Pool2DOptionsT pool;
  pool.stride_w = pool.stride_h = 2;
  pool.filter_width = pool.filter_height = 2;
  tfl::schema::BuiltinOptionsUnion pool_options;
  pool_options.Set(std::move(pool));
  b.AddOperator(BuiltinOperator::MAX_POOL_2D, {features}, {pooled},
                std::move(pool_options));
  b.AddOutput(pooled);
  return b.Build();
}

// The whole first subgraph as one partition, as a delegate would hand it.
struct WholeGraph {
  explicit WholeGraph(std::string bytes)
      : loaded(tfl::testing::Load(std::move(bytes))) {
    tfl::Subgraph& subgraph = loaded->interpreter->primary_subgraph();
    const auto plan = subgraph.execution_plan();
    params.nodes_to_replace.assign(plan.begin(), plan.end());
    params.input_tensors = loaded->interpreter->inputs();
    params.output_tensors = loaded->interpreter->outputs();
  }
  tfl::Context* context() {
    return loaded->interpreter->primary_subgraph().context();
  }
  absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> Convert() {
    return ConvertSubgraphToVtl(context(), params, params.input_tensors);
  }

  std::unique_ptr<tfl::testing::LoadedModel> loaded;
  tfl::DelegateParams params;
};

TEST(ConvertSubgraphToVtlTest, LowersThePartitionIntoLayersNamedForItsTensors) {
  WholeGraph partition(ConvPool());
  // The partition uses every tensor: its export drops none.
  EXPECT_THAT(tfl::CollectUnusedTensors(
                  partition.loaded->interpreter->primary_subgraph(),
                  partition.params.nodes_to_replace),
              IsEmpty());
  absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> graph =
      partition.Convert();
  ASSERT_TRUE(graph.ok()) << graph.status();
  const korvex::model::ModelProto& model = (*graph)->model();
  EXPECT_EQ(model.name(), "model");
  // Input and output layers exist only once "main" was marked and lowered.
  EXPECT_THAT(model.input_layer_names(), ElementsAre("image"));
  EXPECT_THAT(model.output_layer_names(), ElementsAre("pooled"));
  const korvex::model::TensorTypeProto& input =
      (*graph)->LayerByName("image").layer_proto().output_type();
  EXPECT_THAT(input.shape(), ElementsAre(8, 8, 4));
}

std::string Logarithm();

// "features" -> FULLY_CONNECTED (1024 x 1024 weights) -> "scores": a
// partition of more than a MiB of constants.
std::string LargeFullyConnected() {
  tfl::ModelBuilder b;
  const int features = b.AddInput(TensorType::INT8, {1, 1024}, "features", Q());
  const int weights =
      b.AddConstant(TensorType::INT8, {1024, 1024},
                    std::vector<uint8_t>(1024 * 1024, 3), "weights", Q());
  const int scores = b.AddTensor(TensorType::INT8, {1, 1024}, "scores", Q());
  b.AddOperator(BuiltinOperator::FULLY_CONNECTED,
                {features, weights, tfl::kOptionalTensor}, {scores});
  b.AddOutput(scores);
  return b.Build();
}

std::string LayerModelBytes(WholeGraph& partition) {
  absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> graph =
      partition.Convert();
  EXPECT_TRUE(graph.ok()) << graph.status();
  return graph.ok() ? korvex::SerializeDeterministically(
                          korvex::ExportModelWithConstants(**graph))
                    : std::string();
}

// The two passes find a partition by the hash of its layer model. The
// conversions of a process share their context and pipeline, and a
// conversion that failed, one of another partition, one so large that the
// context is made again after it, or the context's release changes nothing
// of the next.
TEST(ConvertSubgraphToVtlTest, ConvertingAgainGivesTheSameBytes) {
  WholeGraph partition(ConvPool());
  WholeGraph large(LargeFullyConnected());
  WholeGraph logarithm(Logarithm());
  const std::string first = LayerModelBytes(partition);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, LayerModelBytes(partition));
  EXPECT_FALSE(logarithm.Convert().ok());
  EXPECT_EQ(first, LayerModelBytes(partition));
  ReleaseSharedConversion();
  EXPECT_EQ(first, LayerModelBytes(partition));
  const std::string large_bytes = LayerModelBytes(large);
  EXPECT_FALSE(large_bytes.empty());
  EXPECT_EQ(first, LayerModelBytes(partition));
  EXPECT_EQ(large_bytes, LayerModelBytes(large));
}

// "values" [24] -> FULLY_CONNECTED -> "scores" [1, 4] -> RESHAPE ->
// "pixel" [1, 4, 1, 1]: an input without a batch.
std::string VectorFullyConnected() {
  tfl::ModelBuilder b;
  const int values = b.AddInput(TensorType::INT8, {24}, "values", Q());
  const int weights =
      b.AddConstant(TensorType::INT8, {4, 24}, std::vector<uint8_t>(4 * 24, 3),
                    "weights", Q());
  const int scores = b.AddTensor(TensorType::INT8, {1, 4}, "scores", Q());
  b.AddOperator(BuiltinOperator::FULLY_CONNECTED,
                {values, weights, tfl::kOptionalTensor}, {scores});
  const int pixel = b.AddTensor(TensorType::INT8, {1, 4, 1, 1}, "pixel", Q());
  b.AddReshape(scores, pixel, {1, 4, 1, 1});
  b.AddOutput(pixel);
  return b.Build();
}

// The rank normalization of a partition of several images does not take
// the next partition's vector for a batch of values.
TEST(ConvertSubgraphToVtlTest, ABatchOfOnePartitionIsNoneOfTheNext) {
  WholeGraph vector(VectorFullyConnected());
  ReleaseSharedConversion();
  const std::string alone = LayerModelBytes(vector);
  ASSERT_FALSE(alone.empty());
  WholeGraph batched(ConvPool(2));
  ASSERT_TRUE(batched.Convert().ok());
  EXPECT_EQ(LayerModelBytes(vector), alone);
}

// "image" -> LOG -> "logs": no rule converts an int8 logarithm.
std::string Logarithm() {
  tfl::ModelBuilder b;
  const int image = b.AddInput(TensorType::INT8, {1, 4, 4, 8}, "image", Q());
  const int logs = b.AddTensor(TensorType::INT8, {1, 4, 4, 8}, "logs", Q());
  b.AddOperator(BuiltinOperator::LOG, {image}, {logs});
  b.AddOutput(logs);
  return b.Build();
}

// "t" -> RELU -> "t" -> RELU -> "t": three tensors of one name.
std::string OneNameThrice() {
  tfl::ModelBuilder b;
  const int in = b.AddInput(TensorType::INT8, {1, 4, 4, 8}, "t", Q());
  const int a = b.AddTensor(TensorType::INT8, {1, 4, 4, 8}, "t", Q());
  const int out = b.AddTensor(TensorType::INT8, {1, 4, 4, 8}, "t", Q());
  b.AddOperator(BuiltinOperator::RELU, {in}, {a});
  b.AddOperator(BuiltinOperator::RELU, {a}, {out});
  b.AddOutput(out);
  return b.Build();
}

// Failures are statuses that name what failed; MLIR writes nothing to
// standard error.
TEST(ConvertSubgraphToVtlTest, FailuresNameTheOperationAndItsNode) {
  struct Case {
    std::string name;
    std::string model;
    absl::StatusCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"conversion", Logarithm(), absl::StatusCode::kUnknown,
       "MLIR TFL -> VTL Conversion failed: operation \"logs\" (node 0): "
       "'tfl.log' op is not supported on Veltran."},
      // The layer names come from the tensors', which must be unique.
      {"translation", OneNameThrice(), absl::StatusCode::kInternal,
       "Translation into a layer model failed: Name t is already mapped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WholeGraph partition(c.model);
    ::testing::internal::CaptureStderr();
    const absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> graph =
        partition.Convert();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
    EXPECT_EQ(graph.status().code(), c.code) << graph.status();
    EXPECT_THAT(graph.status().message(), HasSubstr(c.message));
  }
}

TEST(ConvertTflModelToLayerGraphTest, BytesThatAreNoModelDoNotImport) {
  ::testing::internal::CaptureStderr();
  const absl::StatusOr<std::unique_ptr<korvex::LayerGraph>> graph =
      ConvertTflModelToLayerGraph("not a model");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
  EXPECT_EQ(graph.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(graph.status().message(),
              HasSubstr("Input model could not be imported to MLIR"));
}

}  // namespace
}  // namespace mlir::veltran_layer
