/*
 * Compiles small in-memory models through the delegated compile entry points and checks what comes
 * back: the response's status, the logged node codes and figures, and the output models, which are
 * loaded again through the interpreter. On the layer path a recording back end stands in for the
 * real one, so a test can tell from a payload or a figure which partition it was made for. On the
 * MLIR path the chip table is injected, and the function that compiles a partition can be. The
 * last tests call the settings resolver and the operation log directly, without compiling a model.
 */
#include "frontend/delegated_compile.h"

#include <flatbuffers/flexbuffers.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "config/chip_config_loader.h"
#include "config/testing/third_chip_type_table.h"
#include "frontend/custom_op_options.h"
#include "frontend/model_interpreter.h"
#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "frontend/test_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/logging.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
using test_graphs::Graph;
using Op = test_graphs::BuiltinOperator;
using TensorType = test_graphs::TensorType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The contents and the settings are parallel lists: entry i of one belongs to entry i of the
// other. The vector is taken by value so that its strings can be moved into the request, and chip
// type 1 is a default that tests may overwrite.
CompileRequest Request(std::vector<std::string> models) {
  CompileRequest request;
  request.set_chip_type(1);
  request.mutable_compiler_options()->set_min_runtime_version(13);
  for (std::string& model : models) {
    request.add_model_contents(std::move(model));
    // An empty settings entry keeps the two lists the same length. A list that is shorter but not
    // empty is refused, which the failure test uses by adding contents alone.
    request.add_model_specs();
  }
  return request;
}

// A back end whose package of partition p is "package <p>", with figures
// and build times derived from p; it records how it was called.
struct BackendDouble {
  // The count adds up over the runs that share one double, while the chip kind and the graph count
  // are those of the latest run. A chip kind of -1 means the back end was not called.
  struct Calls {
    int count = 0;
    int chip_kind = -1;
    size_t graphs = 0;
  };

  // The returned function holds a pointer to this double, so the double must outlive the settings
  // that carry it. The flags are read when the compile calls the function, not here, and each call
  // makes a fresh back end whose positions start again at 0.
  PartitionBackendFactory Factory() {
    return [this](const std::vector<LayerGraph*>& graphs, int chip_kind,
                  const std::vector<CompilerOptions>& options) {
      ++calls.count;
      calls.chip_kind = chip_kind;
      calls.graphs = graphs.size();
      EXPECT_EQ(options.size(), graphs.size());
      auto backend = std::make_unique<Packages>();
      backend->empty = empty_packages;
      for (size_t p = 0; p < graphs.size(); ++p) {
        // Each graph gets an entry even when no package is wanted, so package() can be asked for
        // every position without at() throwing.
        backend->packages.push_back(
            empty_packages ? "" : "package " + std::to_string(p));
        // Times are keyed by the graph's address rather than its position or content, so two equal
        // graphs keep separate times: position 0 takes 1500 ms and position 1 takes 1501 ms.
        if (!drop_durations) {
          backend->durations[graphs[p]] = absl::Milliseconds(1500 + p);
        }
      }
      return backend;
    };
  }

  class Packages : public PartitionBackend {
   public:
    // The reference points into the vector, so it holds only while this back end lives and the
    // vector is not changed. A position out of range throws.
    const std::string& package(int position) const override {
      return packages.at(position);
    }
    // The three byte figures start at 1000, 2000 and 3000 and add the position, so a mixed-up
    // figure and a mixed-up partition both show. Partition 2, for instance, has 1002 bytes left,
    // 2002 used and 3002 streamed.
    int64_t cache_bytes_left(int position) const override {
      return 1000 + position;
    }
    int64_t cache_bytes_used(int position) const override {
      return 2000 + position;
    }
    int64_t streamed_bytes(int position) const override {
      return 3000 + position;
    }
    // A graph without an entry gives no value instead of zero. That is how drop_durations makes
    // the second pass fail.
    std::optional<absl::Duration> build_duration(
        const LayerGraph* graph) const override {
      auto it = durations.find(graph);
      if (it == durations.end()) return std::nullopt;
      return it->second;
    }
    // One figure for the whole back end, whatever the partitions; it comes back as
    // backend_prepare_time_ms in the response's stats.
    absl::Duration setup_duration() const override {
      return absl::Milliseconds(2500);
    }

    bool empty = false;
    std::vector<std::string> packages;
    // Pointer keys compare by address, so a lookup must use the very graph the factory was given,
    // not a copy of it.
    absl::flat_hash_map<const LayerGraph*, absl::Duration> durations;
  };

  // Both flags must be set before the compile runs, since the factory function reads them during
  // its call.
  bool empty_packages = false;
  bool drop_durations = false;
  Calls calls;
};

// Takes the double by reference so that the caller can look at its calls afterwards. A double used
// for several compiles keeps counting.
CompileResponse Compile(const CompileRequest& request, BackendDouble& backend,
                        bool force_layer_path = false) {
  DelegatedCompileSettings settings;
  settings.backend = backend.Factory();
  // This makes a difference for chip type 3, which otherwise goes down the MLIR path and leaves
  // the double uncalled.
  settings.force_layer_path = force_layer_path;
  CompileResponse response;
  RunDelegatedCompileWithSettings(request, &response, settings);
  return response;
}

// Chip type 3 (the MLIR path) on the injected table, compiling partitions
// with `compile`.
CompileResponse CompileOnThirdChipType(
    CompileRequest request, MlirPartitionCompiler compile = MlirCompileKernel,
    void (*alter_chip)(ChipConfig&) = nullptr) {
  // Overrides the type that Request() set. The request is a copy, so the caller's own keeps its
  // type.
  request.set_chip_type(3);
  DelegatedCompileSettings settings;
  settings.mlir_compile = std::move(compile);
  // The loader captures the function pointer by value and starts from the table each time it is
  // called, so an alteration is applied once to a fresh configuration and does not pile up over
  // several models. Being a plain function pointer, alter_chip accepts a lambda only if that
  // captures nothing.
  settings.load_chip_config = [alter_chip](int chip_kind) {
    ChipConfig chip =
        LoadChipConfigFromTable(testing::ThirdChipTypeTable(), chip_kind);
    if (alter_chip != nullptr) alter_chip(chip);
    return chip;
  };
  CompileResponse response;
  RunDelegatedCompileWithSettings(request, &response, settings);
  return response;
}

// The payloads of the output model's "korvex-custom-op" nodes, and the
// builtin code of each node, in plan order.
struct Output {
  // This list has an entry for each node, while the payloads and the code indices have one only
  // for compiled nodes that carry options. Position k of those two therefore speaks of the same
  // node, but not of node k of the plan.
  std::vector<int32_t> operators;
  std::vector<std::string> payloads;
  std::vector<int32_t> custom_code_indices;
  size_t tensors = 0;
  size_t constants = 0;
};

Output ReadOutput(const std::string& bytes) {
  // The checks here are EXPECT because an ASSERT cannot be used in a function that returns a
  // value. A model that does not load is reported and gives an empty Output, so the caller's own
  // checks then fail too instead of crashing.
  absl::StatusOr<LoadedModel> loaded = BuildInterpreterForModelCheck(bytes);
  EXPECT_TRUE(loaded.ok()) << loaded.status();
  Output output;
  if (!loaded.ok()) return output;
  const tflite::Interpreter& interpreter = *loaded->interpreter;
  // Follows the execution plan, since the order in which nodes are stored need not be the order in
  // which they run.
  for (int index : interpreter.execution_plan()) {
    const auto& [node, registration] =
        *interpreter.node_and_registration(index);
    output.operators.push_back(registration.builtin_code);
    // Other vendors' custom nodes share builtin code 32 with ours, so the name has to tell them
    // apart. Skipped nodes have already been counted among the operators.
    if (registration.custom_name != kKorvexCustomOpName ||
        node.custom_initial_data.empty()) {
      continue;
    }
    output.custom_code_indices.push_back(node.source->opcode_index());
    // The map and the blob are views into the node's options, which belong to the loaded model.
    const flexbuffers::Map map =
        flexbuffers::GetRoot(node.custom_initial_data.data(),
                             node.custom_initial_data.size())
            .AsMap();
    const flexbuffers::Blob blob = map["4"].AsBlob();
    // Copies the bytes out, because the interpreter is gone once this function returns. The size
    // is passed along since a payload may hold zero bytes, as the one in the MLIR partition test
    // does.
    output.payloads.emplace_back(reinterpret_cast<const char*>(blob.data()),
                                 blob.size());
    // These two entries are the same for every compiled node the tests read, including the one
    // built by hand with 0 and -1 around its package.
    EXPECT_EQ(map["1"].AsInt64(), 0);
    EXPECT_EQ(map["5"].AsInt64(), -1);
  }
  // Counts the tensors the model holds, used or not, which lets a test see that constants were
  // dropped.
  output.tensors = loaded->interpreter->tensors_size();
  for (size_t t = 0; t < output.tensors; ++t) {
    if (loaded->interpreter->tensor(static_cast<int>(t))->is_constant()) {
      ++output.constants;
    }
  }
  return output;
}

// Operator codes of the TensorFlow Lite schema, written as numbers to compare directly with a
// registration's builtin code.
constexpr int32_t kCustom = 32;
constexpr int32_t kConv = 3;
constexpr int32_t kMaxPool = 17;
constexpr int32_t kRelu = 19;
constexpr int32_t kRelu6 = 21;

TEST(RunDelegatedCompileTest, PackagedPartitionsBecomeCustomOperators) {
  BackendDouble backend;
  const CompileResponse response =
      Compile(Request({test_models::ConvNet(8, 8)}), backend);
  ASSERT_EQ(response.status().code(), 1) << response.status().message();
  EXPECT_EQ(backend.calls.count, 1);
  // The request's chip type 1 reaches the back end as chip kind 0.
  EXPECT_EQ(backend.calls.chip_kind, 0);
  EXPECT_EQ(backend.calls.graphs, 1u);
  ASSERT_EQ(response.compiled_models_size(), 1);
  // The whole model is one operator over the model's input and output.
  const Output output = ReadOutput(response.compiled_models(0));
  EXPECT_THAT(output.operators, ElementsAre(kCustom));
  EXPECT_THAT(output.payloads, ElementsAre("package 0"));
  // Input and output are all that remain: the weights and the tensors between the layers went away
  // with the nodes that used them.
  EXPECT_EQ(output.tensors, 2u);
  EXPECT_EQ(output.constants, 0u);

  const ModelStats& stats = response.stats().model_stats(0);
  EXPECT_NE(stats.model_fingerprint(), 0u);
  // Code 1 is the one for a supported node, and the trace has one letter for each node.
  EXPECT_THAT(stats.operation_log().node_codes(), ElementsAre(1, 1, 1));
  EXPECT_EQ(stats.operation_log().node_trace(), "ooo");
  ASSERT_EQ(stats.subgraphs_size(), 1);
  const SubgraphStats& partition = stats.subgraphs(0);
  EXPECT_THAT(partition.node_indices(), ElementsAre(0, 1, 2));
  // The partition is at position 0, so each figure is its bare base: 1000, 2000 and 3000 bytes,
  // and 1500 ms.
  EXPECT_EQ(partition.onchip_cache_remaining_bytes(), 1000u);
  EXPECT_EQ(partition.onchip_cache_used_bytes(), 2000u);
  EXPECT_EQ(partition.offchip_streamed_bytes(), 3000u);
  EXPECT_EQ(partition.backend_time_ms(), 1500);
  // The double only claims its 1500 ms and does not spend them. The totals add the real time of
  // the other steps, which varies, so only a lower bound can be checked.
  EXPECT_GE(partition.total_time_ms(), 1500);
  EXPECT_GE(stats.compile_time_ms(), 1500);
  EXPECT_EQ(response.stats().backend_prepare_time_ms(), 2500);
}

TEST(RunDelegatedCompileTest, PartitionsWithoutAPackageStayOnTheCpu) {
  BackendDouble backend;
  backend.empty_packages = true;
  const CompileResponse response =
      Compile(Request({test_models::ConvNet(8, 8)}), backend);
  // A partition without a package is no error: the compile succeeds and the model keeps its own
  // operators.
  ASSERT_EQ(response.status().code(), 1);
  const Output output = ReadOutput(response.compiled_models(0));
  EXPECT_THAT(output.operators, ElementsAre(kConv, kConv, kMaxPool));
  EXPECT_THAT(output.payloads, IsEmpty());
  const ModelStats& stats = response.stats().model_stats(0);
  EXPECT_EQ(stats.subgraphs_size(), 0);
  // Taken, but not mapped until the partition compiles.
  EXPECT_THAT(
      stats.operation_log().node_codes(),
      ElementsAre(code::kNotMapped, code::kNotMapped, code::kNotMapped));
  // Counts are kept by operator and then by code. The two convolutions share one entry of 2, while
  // the pooling is counted under its own operator.
  EXPECT_THAT(stats.operation_log().operator_counts().at(kConv).counts(),
              UnorderedElementsAre(Pair(code::kNotMapped, 2)));
  // The trace still shows the nodes as taken, just as when they compile. Only the codes tell the
  // two outcomes apart.
  EXPECT_EQ(stats.operation_log().node_trace(), "ooo");
}

// in -> RELU -> a -> LOG -> b -> RELU -> c: support profile 3 takes the
// logarithm, which no rule converts into vtl.
std::string LogarithmBetweenRelus() {
  Graph g;
  const int in = g.In({1, 4});
  const int a = g.Act({1, 4}, "a");
  const int b = g.Act({1, 4}, "b");
  const int c = g.Act({1, 4}, "c");
  g.Op(Op::RELU, {in}, {a});
  g.Op(Op::LOG, {a}, {b});
  g.Op(Op::RELU, {b}, {c});
  return g.Build({c});
}

// A partition the MLIR conversion refuses records no graph in the first
// pass and keeps its nodes on the CPU in the second, with the reason
// logged at verbose level 1; the model is written whole.
TEST(RunDelegatedCompileTest, PartitionsThatDoNotConvertStayOnTheCpu) {
  BackendDouble backend;
  DelegatedCompileSettings settings;
  settings.backend = backend.Factory();
  CompileRequest request = Request({LogarithmBetweenRelus()});
  // Under this profile the logarithm is taken with its neighbours, so the three nodes form one
  // partition and its refusal sends all three back.
  request.mutable_model_specs(0)->set_support_profile(3);
  CompileResponse response;
  // The level is shared by the whole process and has to be raised before the compile for the
  // reason to be logged.
  SetVerboseLevel(1);
  ::testing::internal::CaptureStderr();
  RunDelegatedCompileWithSettings(request, &response, settings);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Set back before the first ASSERT, which could leave the test early and let the raised level
  // leak into the tests that follow.
  SetVerboseLevel(0);
  ASSERT_EQ(response.status().code(), 1) << response.status().message();
  EXPECT_EQ(backend.calls.graphs, 0u);
  const Output output = ReadOutput(response.compiled_models(0));
  constexpr int32_t kRelu = 19, kLog = 73;
  // The logarithm is the node refused, but the RELUs on both sides stay as well, because a
  // partition goes back to the CPU as a whole.
  EXPECT_THAT(output.operators, ElementsAre(kRelu, kLog, kRelu));
  const ModelStats& stats = response.stats().model_stats(0);
  EXPECT_EQ(stats.subgraphs_size(), 0);
  EXPECT_THAT(
      stats.operation_log().node_codes(),
      ElementsAre(code::kNotMapped, code::kNotMapped, code::kNotMapped));
  EXPECT_THAT(log, HasSubstr("A partition stays on the CPU: MLIR TFL -> VTL "
                             "Conversion failed: operation \"b\" (node 1)"));
}

// Two convolutions and a pooling compile whole: their weights are packed
// from what the generators laid out.
TEST(RunDelegatedCompileTest, TheDefaultBackEndCompilesAConvolutionNetwork) {
  // Called without settings, so the real back end builds the package. Its bytes are not pinned
  // down here, only that there is one.
  CompileResponse response;
  RunDelegatedCompile(Request({test_models::ConvNet(8, 8)}), &response);
  ASSERT_EQ(response.status().code(), 1);
  const Output output = ReadOutput(response.compiled_models(0));
  EXPECT_THAT(output.operators, ElementsAre(kCustom));
  EXPECT_EQ(output.payloads.size(), 1u);
  EXPECT_THAT(
      response.stats().model_stats(0).operation_log().node_codes(),
      ElementsAre(code::kSupported, code::kSupported, code::kSupported));
}

// in -> RELU -> a -> vendor op -> b -> RELU6 -> c, and a constant nobody
// reads.
std::string SplitGraph() {
  Graph g;
  const int in = g.In({1, 4});
  const int a = g.Act({1, 4}, "a");
  const int b = g.Act({1, 4}, "b");
  const int c = g.Act({1, 4}, "c");
  // Has no reader on purpose, so that the tensor count of the output shows whether unread tensors
  // are dropped.
  g.Filled({4}, 1, "unused");
  g.Op(Op::RELU, {in}, {a});
  // Goes to the builder directly, because this is a custom operator and not a builtin one. It is
  // not taken, which cuts the graph into a region before it and a region after it.
  g.b.AddCustomOperator("vendor", {a}, {b}, {});
  g.Op(Op::RELU6, {b}, {c});
  return g.Build({c});
}

TEST(RunDelegatedCompileTest, TwoPartitionsShareOneOperatorCode) {
  BackendDouble backend;
  CompileRequest request = Request({SplitGraph()});
  // Without this setting the compile stops at the first region, as the end of this test shows.
  request.mutable_model_specs(0)->set_enable_multiple_subgraphs(true);
  const CompileResponse response = Compile(request, backend);
  ASSERT_EQ(response.status().code(), 1);
  const Output output = ReadOutput(response.compiled_models(0));
  // The middle operator is the vendor's, which is custom too. It is not one of ours, so there are
  // three operators but two payloads.
  EXPECT_THAT(output.operators, ElementsAre(kCustom, kCustom, kCustom));
  EXPECT_THAT(output.payloads, ElementsAre("package 0", "package 1"));
  ASSERT_EQ(output.custom_code_indices.size(), 2u);
  // Both nodes point at one entry of the model's operator code table, so a second partition adds
  // no second entry.
  EXPECT_EQ(output.custom_code_indices[0], output.custom_code_indices[1]);
  // in, a, b, c: the unused constant is gone.
  EXPECT_EQ(output.tensors, 4u);
  EXPECT_EQ(response.stats().model_stats(0).subgraphs_size(), 2);

  // Without multiple subgraphs only the first region is taken.
  request.mutable_model_specs(0)->set_enable_multiple_subgraphs(false);
  const Output one = ReadOutput(Compile(request, backend).compiled_models(0));
  EXPECT_THAT(one.payloads, ElementsAre("package 0"));
}

// in -> RELU -> "x" -> vendor op -> "in" -> RELU -> "x": the two partitions
// translate alike, so they hash alike.
std::string EqualHalvesGraph() {
  Graph g;
  const int in = g.In({1, 4});
  // The names repeat but the tensors are distinct. Each half reads a tensor called "in" and writes
  // one called "x", and unlike names would make the halves differ.
  const int a = g.Act({1, 4}, "x");
  const int b = g.Act({1, 4}, "in");
  const int c = g.Act({1, 4}, "x");
  g.Op(Op::RELU, {in}, {a});
  g.b.AddCustomOperator("vendor", {a}, {b}, {});
  g.Op(Op::RELU, {b}, {c});
  return g.Build({c});
}

// Equal partitions, in two models (the same model given twice) or twice
// in one model, each get the package and the figures the back end made
// for them, not those of the last equal one.
TEST(RunDelegatedCompileTest, EqualPartitionsKeepTheirOwnPackages) {
  BackendDouble backend;
  const std::string model = test_models::ConvNet(8, 8);
  const CompileResponse response =
      Compile(Request({model, model, model}), backend);
  ASSERT_EQ(response.status().code(), 1);
  EXPECT_EQ(backend.calls.graphs, 3u);
  // Positions run on across the models of a request: each model has one partition, so model i
  // holds partition i. Model 2 must show "package 2", 1002 bytes left and 1502 ms.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(ReadOutput(response.compiled_models(i)).payloads,
                ElementsAre("package " + std::to_string(i)));
    const ModelStats& stats = response.stats().model_stats(i);
    ASSERT_EQ(stats.subgraphs_size(), 1);
    EXPECT_EQ(stats.subgraphs(0).onchip_cache_remaining_bytes(), 1000u + i);
    EXPECT_EQ(stats.subgraphs(0).onchip_cache_used_bytes(), 2000u + i);
    EXPECT_EQ(stats.subgraphs(0).offchip_streamed_bytes(), 3000u + i);
    EXPECT_EQ(stats.subgraphs(0).backend_time_ms(), 1500 + i);
  }

  CompileRequest halves = Request({EqualHalvesGraph()});
  halves.mutable_model_specs(0)->set_enable_multiple_subgraphs(true);
  // Uses the same double again. The numbering starts over with each call of the back end, so the
  // halves are 0 and 1 rather than 3 and 4.
  const CompileResponse one = Compile(halves, backend);
  ASSERT_EQ(one.status().code(), 1);
  EXPECT_THAT(ReadOutput(one.compiled_models(0)).payloads,
              ElementsAre("package 0", "package 1"));
}

TEST(RunDelegatedCompileTest, RefusedNodesKeepTheirReason) {
  // A convolution of stride 0 stays on the CPU with its code.
  Graph g;
  const int in = g.In({1, 4, 4, 2});
  const int a = g.Act({1, 4, 4, 2}, "a");
  g.Op(Op::RELU, {in}, {a});
  // Two 1 x 1 filters over the 2 input channels: the shapes agree with the output, which leaves
  // the stride as the reason for the refusal.
  const int filter = g.Filled({2, 1, 1, 2}, 1, "filter");
  const int y = g.Act({1, 4, 4, 2}, "out");
  // A default options object has both strides at 0, so nothing needs to be set to make the
  // convolution malformed.
  tflite::schema::Conv2DOptionsT o;
  g.Op(Op::CONV_2D, {a, filter, tflite::kOptionalTensor}, {y},
       test_graphs::Options(o));
  BackendDouble backend;
  const CompileResponse response = Compile(Request({g.Build({y})}), backend);
  ASSERT_EQ(response.status().code(), 1);
  // The RELU before it still maps, so a refused node does not take its neighbour back to the CPU.
  EXPECT_THAT(response.stats().model_stats(0).operation_log().node_codes(),
              ElementsAre(1, code::kMalformed));
  EXPECT_THAT(ReadOutput(response.compiled_models(0)).operators,
              ElementsAre(kCustom, kConv));
}

// Two partitions, each an ADD of 1647 rows of 56 that no memory plan fits:
// the first one's refusal runs the compile again without its node, whatever
// the second would give, and the next run refuses the second.
TEST(RunDelegatedCompileTest, EachRefusedPartitionLeavesItsNodesOnTheCpu) {
  Graph g;
  const int a = g.In({1647, 56}, "a");
  const int b = g.In({1647, 56}, "b");
  const int first = g.Act({1647, 56}, "first");
  const int vendor = g.Act({1647, 56}, "vendor");
  const int second = g.Act({1647, 56}, "second");
  g.Op(Op::ADD, {a, b}, {first});
  // Keeps the two additions in separate partitions, since the vendor operator between them is not
  // taken.
  g.b.AddCustomOperator("vendor", {first}, {vendor}, {});
  g.Op(Op::ADD, {vendor, b}, {second});
  CompileRequest request = Request({g.Build({second})});
  request.mutable_model_specs(0)->set_enable_multiple_subgraphs(true);
  BackendDouble backend;
  const CompileResponse response = Compile(request, backend);
  ASSERT_EQ(response.status().code(), 1) << response.status().message();
  // Both additions end with the size code, although the first refusal alone restarts the compile.
  // The node between them keeps the code it got for not being supported.
  EXPECT_THAT(response.stats().model_stats(0).operation_log().node_codes(),
              ElementsAre(code::kTooLarge, code::kOperationNotSupported,
                          code::kTooLarge));
}

TEST(RunDelegatedCompileTest, CompiledOperatorsOfTheInputKeepTheirPackages) {
  tflite::ModelBuilder b;
  const int input = b.AddInput(TensorType::FLOAT32, {1, 4}, "input");
  const int output = b.AddTensor(TensorType::FLOAT32, {1, 4}, "output");
  // The input already holds one of our compiled operators. The double would have written "package
  // 0", so finding the old payload shows that the node was carried over and not compiled again.
  b.AddCustomOperator("korvex-custom-op", {input}, {output},
                      BuildCustomOptionsFlexbuffer({0, "earlier package", -1}));
  b.AddOutput(output);
  BackendDouble backend;
  const CompileResponse response = Compile(Request({b.Build()}), backend);
  ASSERT_EQ(response.status().code(), 1);
  EXPECT_THAT(ReadOutput(response.compiled_models(0)).payloads,
              ElementsAre("earlier package"));
}

TEST(RunDelegatedCompileTest, ModelsWithNothingTakenAreWrittenBack) {
  BackendDouble backend;
  const CompileResponse response =
      Compile(Request({test_models::CompiledNet()}), backend);
  ASSERT_EQ(response.status().code(), 1);
  // With nothing taken there is no graph to hand over, yet the model is still written and still
  // has its stats.
  EXPECT_EQ(backend.calls.graphs, 0u);
  EXPECT_EQ(response.stats().model_stats(0).subgraphs_size(), 0);
  EXPECT_THAT(ReadOutput(response.compiled_models(0)).operators,
              ElementsAre(kCustom));
}

TEST(RunDelegatedCompileTest, ChipTypes) {
  // The values just outside the known types 1 to 3.
  for (const int chip_type : {0, 4}) {
    BackendDouble backend;
    CompileRequest request = Request({test_models::ConvNet(8, 8)});
    request.set_chip_type(chip_type);
    const CompileResponse response = Compile(request, backend);
    EXPECT_EQ(response.status().code(), 3);
    EXPECT_EQ(response.status().message(), "Unrecognized chip type.");
    EXPECT_EQ(response.compiled_models_size(), 0);
    // The type is checked before any model is looked at, so the response has neither models nor
    // stats and the back end is not started.
    EXPECT_FALSE(response.has_stats());
    EXPECT_EQ(backend.calls.count, 0);
  }
  // No models: the back end still runs, on nothing.
  BackendDouble empty;
  const CompileResponse nothing = Compile(Request({}), empty);
  EXPECT_EQ(nothing.status().code(), 1);
  EXPECT_EQ(empty.calls.count, 1);
  EXPECT_EQ(empty.calls.graphs, 0u);
  // Chip type 3 takes the MLIR path unless forced down the layer path.
  CompileRequest third = Request({});
  third.set_chip_type(3);
  BackendDouble mlir;
  EXPECT_EQ(Compile(third, mlir).status().code(), 1);
  // The compile succeeds without the double being called, which shows that the MLIR path was
  // taken.
  EXPECT_EQ(mlir.calls.count, 0);
  BackendDouble forced;
  EXPECT_EQ(Compile(third, forced, true).status().code(), 1);
  EXPECT_EQ(forced.calls.count, 1);
  // Chip type 3 is chip kind 4 on the layer path too.
  EXPECT_EQ(forced.calls.chip_kind, 4);
}

// What the MLIR back end cannot compile (here: tiles whose narrow memory
// holds no convolution) stays on the CPU, code 10, and the model is written
// whole; a model that does not load still has its fingerprint.
TEST(RunDelegatedCompileTest, MlirPathKeepsWhatItCannotCompileOnTheCpu) {
  const std::string model = test_models::ConvNet(8, 8);
  SetVerboseLevel(1);
  ::testing::internal::CaptureStderr();
  const CompileResponse response = CompileOnThirdChipType(
      Request({model, model}), MlirCompileKernel, [](ChipConfig& chip) {
        // The size is changed on the configuration the loader has just read, so the table and the
        // other tests keep the full size.
        chip.mutable_tile_config()->set_narrow_memory_bytes(64);
      });
  const std::string logged = ::testing::internal::GetCapturedStderr();
  SetVerboseLevel(0);
  EXPECT_THAT(logged, HasSubstr("Left on the CPU: CONV_2D (node 0), CONV_2D "
                                "(node 1), MAX_POOL_2D (node 2): "))
      << logged;
  ASSERT_EQ(response.status().code(), 1) << response.status().message();
  ASSERT_EQ(response.compiled_models_size(), 2);
  ASSERT_EQ(response.stats().model_stats_size(), 2);
  for (int i = 0; i < 2; ++i) {
    const Output output = ReadOutput(response.compiled_models(i));
    EXPECT_THAT(output.operators, ElementsAre(kConv, kConv, kMaxPool));
    // Comparing with the input read the same way shows that no tensor was dropped, whatever their
    // number.
    EXPECT_EQ(output.tensors, ReadOutput(model).tensors);
    const ModelStats& stats = response.stats().model_stats(i);
    EXPECT_NE(stats.model_fingerprint(), 0u);
    EXPECT_THAT(
        stats.operation_log().node_codes(),
        ElementsAre(code::kNotMapped, code::kNotMapped, code::kNotMapped));
  }

  const CompileResponse unloaded =
      CompileOnThirdChipType(Request({model, "not a model"}));
  EXPECT_EQ(unloaded.status().code(), 3);
  EXPECT_EQ(unloaded.status().message(), "Couldn't parse input model.");
  // This path finishes one model before it loads the next, so model 0 is already written when
  // model 1 fails. The layer path differs: there an unreadable second model leaves no output at
  // all.
  EXPECT_EQ(unloaded.compiled_models_size(), 1);
  ASSERT_EQ(unloaded.stats().model_stats_size(), 2);
  // The fingerprint comes from the bytes, so it is there even for a model that cannot be parsed,
  // and the stats have one entry more than the compiled models.
  EXPECT_NE(unloaded.stats().model_stats(1).model_fingerprint(), 0u);
}

// A RELU that lists one input twice, which TensorFlow Lite refuses to run
// and MLIR to import, stays on the CPU alone as malformed (18); the RELU
// after it maps, and the model is written whole.
TEST(RunDelegatedCompileTest, MlirPathKeepsANodeItCannotImportOnTheCpu) {
  Graph g;
  const int in = g.In({1, 4, 4, 8});
  const int a = g.Act({1, 4, 4, 8}, "a");
  const int b = g.Act({1, 4, 4, 8}, "b");
  // Node 0 is the malformed one. Node 1 reads its result and so becomes a partition of its own,
  // fed from the CPU.
  g.Op(Op::RELU, {in, in}, {a});
  g.Op(Op::RELU, {a}, {b});
  const std::string model = g.Build({b});
  const CompileResponse response = CompileOnThirdChipType(Request({model}));
  ASSERT_EQ(response.status().code(), 1) << response.status().message();
  ASSERT_EQ(response.compiled_models_size(), 1);
  const Output output = ReadOutput(response.compiled_models(0));
  EXPECT_THAT(output.operators, ElementsAre(kRelu, kCustom));
  EXPECT_THAT(response.stats().model_stats(0).operation_log().node_codes(),
              ElementsAre(code::kMalformed, code::kSupported));
}

// One partition compiles, the other fails: only the failing one's nodes go
// back to the CPU.
TEST(RunDelegatedCompileTest, MlirPathKeepsOnlyTheFailingPartitionOnTheCpu) {
  CompileRequest request = Request({SplitGraph()});
  request.mutable_model_specs(0)->set_enable_multiple_subgraphs(true);
  // The length is given because the text contains zero bytes: 4 bytes and then the 10 of "VTS0
  // graph" make 14. Without it the string would end at the first zero.
  const std::string graph("\x10\0\0\0VTS0 graph", 14);
  std::vector<std::vector<int>> compiled;
  const CompileResponse response = CompileOnThirdChipType(
      request,
      [&compiled, &graph](
          tflite::Context*, const tflite::DelegateParams& params,
          const std::vector<int>&, const ChipConfig&,
          const CompilerOptions&) -> absl::StatusOr<std::string> {
        compiled.push_back(params.nodes_to_replace);
        // Nodes 0 and 2 are the two RELU kinds and node 1 is the vendor operator, so a partition
        // that starts at node 2 is the second one.
        if (params.nodes_to_replace.front() == 2) {
          return absl::UnknownError("Failed to run vtg pipeline.\n");
        }
        return graph;
      });
  ASSERT_EQ(response.status().code(), 1) << response.status().message();
  // Exactly two calls: the failure neither compiles the first partition again nor tries the second
  // one twice.
  EXPECT_THAT(compiled, ElementsAre(ElementsAre(0), ElementsAre(2)));
  const Output output = ReadOutput(response.compiled_models(0));
  EXPECT_THAT(output.operators, ElementsAre(kCustom, kCustom, kRelu6));
  EXPECT_THAT(output.payloads, ElementsAre(graph));
  // The middle entry is the vendor operator's code, which this test leaves open.
  EXPECT_THAT(response.stats().model_stats(0).operation_log().node_codes(),
              ElementsAre(1, ::testing::_, code::kNotMapped));
}

TEST(RunDelegatedCompileTest, FailuresStopAtTheFailingModel) {
  struct Failure {
    CompileRequest request;
    std::string message;
  };
  std::vector<Failure> failures;
  failures.push_back({Request({test_models::ConvNet(8, 8), "not a model"}),
                      "Couldn't parse input model."});
  Failure short_specs{Request({test_models::ConvNet(8, 8)}),
                      "The request holds settings for 1 models; model 1 has "
                      "none."};
  // Adds contents without settings, so there are two models and one entry. Model 1 is the one
  // named in the message because indices start at 0.
  short_specs.request.add_model_contents(test_models::ConvNet(8, 8));
  failures.push_back(short_specs);
  Failure intermediate{Request({test_models::ConvNet(8, 8)}),
                       "The intermediate tensor conv9 is not in the input "
                       "model."};
  intermediate.request.mutable_model_specs(0)->add_intermediate_tensors(
      "conv9");
  failures.push_back(intermediate);
  Failure input{Request({test_models::ConvNet(8, 8)}),
                "The input tensor pool2 is not in the input model."};
  input.request.mutable_model_specs(0)->add_input_tensors("pool2");
  failures.push_back(input);
  // These errors are found in the first pass, over all models and before the back end is started.
  // That is why even a good model 0 is not written.
  for (const Failure& failure : failures) {
    BackendDouble backend;
    const CompileResponse response = Compile(failure.request, backend);
    EXPECT_EQ(response.status().code(), 3);
    EXPECT_EQ(response.status().message(), failure.message);
    EXPECT_EQ(response.compiled_models_size(), 0);
    EXPECT_EQ(backend.calls.count, 0);
  }

  // A partition the back end has no time for ends the second pass without
  // a message.
  BackendDouble no_times;
  no_times.drop_durations = true;
  const CompileResponse response =
      Compile(Request({test_models::CompiledNet(), test_models::ConvNet(8, 8),
                       test_models::ConvNet(4, 4)}),
              no_times);
  EXPECT_EQ(response.status().code(), 3);
  EXPECT_EQ(response.status().message(), "");
  EXPECT_EQ(response.compiled_models_size(), 1);
  EXPECT_EQ(response.stats().model_stats_size(), 1);
}

TEST(RunDelegatedCompileTest, IntermediateTensorsBoundThePartition) {
  BackendDouble backend;
  CompileRequest request = Request({test_models::ConvNet(8, 8)});
  // The named tensor ends the partition after node 0. The other two nodes would need a second
  // partition, which is not enabled here, so they get the code for that.
  request.mutable_model_specs(0)->add_intermediate_tensors("conv1");
  const CompileResponse response = Compile(request, backend);
  ASSERT_EQ(response.status().code(), 1);
  EXPECT_THAT(
      response.stats().model_stats(0).operation_log().node_codes(),
      ElementsAre(1, code::kMoreThanOneSubgraph, code::kMoreThanOneSubgraph));
  EXPECT_THAT(ReadOutput(response.compiled_models(0)).operators,
              ElementsAre(kCustom, kConv, kMaxPool));
}

TEST(ResolveModelCompileSpecTest, CopiesTheModelsSettingsWithTheChip) {
  // The contents are not models, which is enough here because resolving the settings does not
  // parse them.
  CompileRequest request = Request({"a", "b"});
  request.mutable_model_specs(1)->add_intermediate_tensors("t");
  // Leaves a chip configuration that is present but empty, so the size check below shows that the
  // chip's own values were filled in.
  request.mutable_model_specs(1)->mutable_chip_config()->Clear();
  const ModelCompileSpec model_spec =
      ResolveModelCompileSpec(request, 1).value();
  EXPECT_THAT(model_spec.intermediate_tensors(), ElementsAre("t"));
  EXPECT_TRUE(model_spec.has_chip_config());
  EXPECT_GT(model_spec.chip_config().ByteSizeLong(), 0u);
  // Field 4 as the request gives it: clear from the command line, so the
  // partitions convert through MLIR.
  EXPECT_FALSE(model_spec.use_direct_converter());
  request.mutable_model_specs(1)->set_use_direct_converter(true);
  EXPECT_TRUE(
      ResolveModelCompileSpec(request, 1).value().use_direct_converter());

  // With no settings at all, every model falls back to defaults. That is allowed, unlike a list
  // that covers only some of the models.
  request.clear_model_specs();
  EXPECT_TRUE(ResolveModelCompileSpec(request, 1).ok());
}

TEST(ResolveModelCompileSpecTest, RejectsUnknownChipsAndMissingSettings) {
  CompileRequest request = Request({"a"});
  // One entry makes 0 the only valid index; 1 and -1 are the nearest ones on either side.
  EXPECT_FALSE(ResolveModelCompileSpec(request, 1).ok());
  EXPECT_FALSE(ResolveModelCompileSpec(request, -1).ok());
  // Index 0 is valid, so the chip type is all that is left to refuse.
  request.set_chip_type(4);
  EXPECT_EQ(ResolveModelCompileSpec(request, 0).status().message(),
            "Unrecognized chip type.");
}

TEST(ResolveModelCompileSpecTest, TakesTheChipFromTheGivenLoader) {
  CompileRequest request = Request({"a"});
  request.set_chip_type(3);
  std::vector<int> kinds;
  const ModelCompileSpec model_spec =
      ResolveModelCompileSpec(request, 0, [&kinds](int chip_kind) {
        kinds.push_back(chip_kind);
        return LoadChipConfigFromTable(testing::ThirdChipTypeTable(),
                                       chip_kind);
      }).value();
  // The loader is asked once, and for the chip kind, not for the type 3 of the request.
  EXPECT_THAT(kinds, ElementsAre(4));
  // Compares the serialized bytes, so the test table's entry for kind 4 has to match the first
  // generation's configuration in every field.
  EXPECT_EQ(model_spec.chip_config().SerializeAsString(),
            LoadChipConfig(kFirstGenerationChipKind).SerializeAsString());
  // Chip types 1, 2 and 3 are the chip kinds 0, 3 and 4.
  kinds.clear();
  for (const int chip_type : {1, 2, 3}) {
    request.set_chip_type(chip_type);
    // An empty configuration is accepted as it comes, so this loop tests the mapping from type to
    // kind and nothing about the chip.
    EXPECT_TRUE(ResolveModelCompileSpec(request, 0, [&kinds](int chip_kind) {
                  kinds.push_back(chip_kind);
                  return ChipConfig();
                }).ok());
  }
  EXPECT_THAT(kinds, ElementsAre(kFirstGenerationChipKind, 3, 4));
}

TEST(RecordOperationStatusTest, CountsAndPadsNodeCodes) {
  OperationLog log;
  // The arguments are the code, the operator, the log and the node. Recording node 2 first fills
  // nodes 0 and 1 with 0, giving 0, 0, 10; node 0 is then overwritten with 200, and node 4 pads
  // node 3.
  RecordOperationStatus(10, 3, &log, 2);
  RecordOperationStatus(200, 3, &log, 0);
  RecordOperationStatus(1, 3, &log, 4);
  EXPECT_THAT(log.node_codes(), ElementsAre(200, 0, 10, 0, 1));
  // The padding zeros are not counted, since no status was recorded for those nodes.
  EXPECT_THAT(log.operator_counts().at(3).counts(),
              UnorderedElementsAre(Pair(10, 1), Pair(200, 1), Pair(1, 1)));
  // Moves node 4 from code 1 to code 10. The count of 10 rises to 2, and the count of 1 falls to 0
  // and its entry is removed rather than kept at zero.
  ReplaceOperationStatus(1, 10, 3, &log, 4);
  EXPECT_THAT(log.node_codes(), ElementsAre(200, 0, 10, 0, 10));
  EXPECT_THAT(log.operator_counts().at(3).counts(),
              UnorderedElementsAre(Pair(10, 2), Pair(200, 1)));
}

}  // namespace
}  // namespace korvex::frontend
