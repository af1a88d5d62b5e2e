// Model code generation over the compile states the real compile makes of
// the integer models beside the checkout. The kinds whose generators are
// not built yet get a stand-in that closes the layer with a full fence; the
// driver then runs every step, every instruction verifies and encodes, no
// wait is left without the advance it waits for, every ring receive takes
// the lines sent to it, and a second compile gives the same bytes.

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "backend/executable_builder.h"
#include "codegen/core/fences.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/testing/program_encoding.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/model_code_generation.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "program/ring_balance.h"
#include "program/testing/ordering_expectations.h"
#include "program/testing/token_wait_expectations.h"
#include "program/wait_checker.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/quantized_net.h"

namespace korvex::frontend {
namespace {

constexpr const char* kIntegerModels[] = {"add_int8.tflite",
                                          "anomaly_fc_int8.tflite",
                                          "foreign_custom_op_int8.tflite",
                                          "hello_world_int8.tflite",
                                          "kws_dscnn_int8.tflite",
                                          "micro_speech_int8.tflite"};

absl::Status FenceInPlaceOfTheGenerator(codegen::ModelCodeGenerator& context,
                                        const Layer&, const LayerTileInfo&) {
  return codegen::EmitFullFence(context, false);
}

// The built table, with the stand-in for every kind of the model it cannot
// generate yet.
codegen::LayerGeneratorTable TableFor(
    const codegen::ModelCodeGenerator& context,
    std::vector<std::string>& stood_in) {
  codegen::LayerGeneratorTable table = codegen::BuiltLayerGenerators();
  for (const Layer* layer : context.compile_target().layers()) {
    if (codegen::HasLayerGenerator(table, context, *layer)) continue;
    const LayerType kind = codegen::GeneratorKind(context, *layer);
    table.Add(kind, FenceInPlaceOfTheGenerator);
    stood_in.push_back(LayerTypeToString(kind));
  }
  return table;
}

// The code of every partition of the model (named `file` in messages),
// each partition's instructions serialised one after the other; the kinds
// stood in for are added to `stood_in_kinds`.
std::vector<std::string> GenerateCodeOfModel(
    const std::string& model, const char* file,
    std::vector<std::string>* stood_in_kinds = nullptr) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  std::vector<std::string> bytes;
  int32_t preemption_count = 0;
  for (const test_graphs::CompiledPartition& one :
       test_graphs::CompilePartitions(model, config, options)) {
    codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
    std::vector<std::string> stood_in;
    const codegen::LayerGeneratorTable table = TableFor(context, stood_in);
    const tiles::SyncFlags start = context.sync_flags();
    const absl::Status status = codegen::GenerateModelCode(
        context, *one.graph, nullptr, preemption_count, table);
    EXPECT_TRUE(status.ok()) << file << ": " << status;
    const codegen::Program& code = context.instructions();
    EXPECT_FALSE(code.empty()) << file;
    const absl::Status encoded =
        codegen::testing::EncodeFinishedProgram(config, code);
    EXPECT_TRUE(encoded.ok()) << file << ": " << encoded;
    for (const program::UnsatisfiedWait& wait :
         program::FindUnsatisfiedWaits({code}, context.id_manager(), start)) {
      ADD_FAILURE() << file << ": " << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered({code}, context.config(), &start);
    // The output sends' chain and the barriers wait for every ring token
    // given before them, the fully connected input's relays' included.
    program::testing::ExpectTokenWaitsCountEveryToken(
        code, context.id_manager(), context.config(), start, file);
    // Every ring receive takes the lines sent to its tile on its channel:
    // without the cache the host streams every parameter row.
    for (const program::RingMismatch& mismatch : program::FindRingMismatches(
             {code}, context.id_manager(), context.config())) {
      ADD_FAILURE() << file << ": " << program::RingMismatchToString(mismatch);
    }
    // Every input, image or single pixel, has its own generator.
    for (const std::string& kind : stood_in) EXPECT_NE(kind, "INPUT") << file;
    std::string& serialised = bytes.emplace_back();
    for (const isa::InstructionProto& instruction : code) {
      serialised += instruction.SerializeAsString();
    }
    // Every model output leaves through its own generator, by the tile or
    // the scalar road.
    EXPECT_EQ(std::count(stood_in.begin(), stood_in.end(),
                         LayerTypeToString(layer_kind::kOutput)),
              0)
        << file;
    // Every layer of the add and the fully connected models has its
    // generator.
    if (std::string(file) == "add_int8.tflite" ||
        std::string(file) == "anomaly_fc_int8.tflite" ||
        std::string(file) == "hello_world_int8.tflite") {
      EXPECT_TRUE(stood_in.empty()) << file;
    }
    std::printf("%s: %zu layers, %zu instructions; stand-ins for", file,
                context.compile_target().layers().size(), code.size());
    for (const std::string& kind : stood_in) std::printf(" %s", kind.c_str());
    std::printf("\n");
    if (stood_in_kinds != nullptr) {
      stood_in_kinds->insert(stood_in_kinds->end(), stood_in.begin(),
                             stood_in.end());
    }
  }
  return bytes;
}

std::vector<std::string> GenerateCodeOfSharedModel(const char* file) {
  return GenerateCodeOfModel(
      ReadWholeFile(testing::SharedDir() + "/models/" + file).value(), file);
}

TEST(ModelCodeSharedModelsTest, EveryIntegerModelRunsEveryStepTheSameTwice) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  for (const char* file : kIntegerModels) {
    SCOPED_TRACE(file);
    const std::vector<std::string> first = GenerateCodeOfSharedModel(file);
    EXPECT_EQ(first, GenerateCodeOfSharedModel(file));
  }
}

// Models built here whose every layer has its generator: a softmax alone
// over int8 scores (past 64 classes its maximum takes two stages; 10 and
// 1001 classes add rescalings with streamed scale rows), and an
// addition of a convolution's output and a vector broadcast over its rows
// and columns (the other operand reshaped through the broadcast scratch).
TEST(ModelCodeSharedModelsTest, BuiltModelsRunEveryStepTheSameTwice) {
  using Net = tflite::testing::QuantizedNet;
  std::vector<std::string> models;
  for (int32_t classes : {12, 100, 1000, 10, 1001}) {
    Net net;
    net.Output(net.Softmax(net.Input({1, classes}), "softmax"));
    models.push_back(net.Build());
  }
  {
    Net net;
    const int conv = net.Conv2D(net.Input({1, 49, 10, 1}), 8, 3, 2,
                                tflite::schema::Padding::SAME,
                                Net::Activation::RELU, "conv");
    net.Output(net.Add(conv, net.Input({1, 1, 1, 8}, "bias"),
                       Net::Activation::NONE, "sum"));
    models.push_back(net.Build());
  }
  for (size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> stood_in;
    const std::vector<std::string> first =
        GenerateCodeOfModel(models[i], "built", &stood_in);
    EXPECT_EQ(first, GenerateCodeOfModel(models[i], "built"));
    EXPECT_TRUE(stood_in.empty());
  }
}

// Without the cache a chain of fully connected layers streams every
// layer's rows from the host over the ring: each z-out block's rows once,
// one packed row a line, as the tiles receive them (16, 64 and 4 outputs:
// a row of the packed layout narrower than a ring line, and a tile's
// outputs in one block or in several).
TEST(ModelCodeSharedModelsTest, StreamedFullyConnectedRowsArriveAsSent) {
  using Net = tflite::testing::QuantizedNet;
  Net net;
  int layer = net.Input({1, 16});
  layer = net.FullyConnected(layer, 16, Net::Activation::RELU, "fc16");
  layer = net.FullyConnected(layer, 64, Net::Activation::RELU, "fc64");
  net.Output(net.FullyConnected(layer, 4, Net::Activation::NONE, "fc4"));
  std::vector<std::string> stood_in;
  GenerateCodeOfModel(net.Build(), "fully connected chain", &stood_in);
  EXPECT_TRUE(stood_in.empty());
}

// With parameter caching on, as the command line asks for it, every
// partition of the shared models is built whole; neither its main program
// nor the program that fills the cache leaves a wait open, each replayed
// from flags at zero, and every ring receive of either takes the lines sent
// to its tile on its channel.
TEST(ModelCodeSharedModelsTest, CachedIntegerModelsLeaveNoWaitOpen) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.mutable_parameter_caching()->set_enabled(true);
  std::vector<const char*> files(std::begin(kIntegerModels),
                                 std::end(kIntegerModels));
  // Its integer partition between the float input and output.
  files.push_back("anomaly_fc_float_io.tflite");
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const test_graphs::Translation translation = test_graphs::TranslateAll(
        ReadWholeFile(testing::SharedDir() + "/models/" + file).value(),
        test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
    for (const auto& partition : translation.graphs) {
      const std::unique_ptr<LayerGraph> graph =
          ModelTransformer(&config, options)
              .Transform(*partition, partition->model().name())
              .value();
      // A fresh thread numbers the graphs from 0, as the compile does.
      std::thread([&] {
        backend::ExecutableBuilder builder(config, graph.get(), options);
        ASSERT_TRUE(builder.Build(nullptr).ok());
        codegen::ModelCodeGenerator& context =
            *builder.compilation()->code_generator();
        const tiles::SyncFlags start(
            &context.config(), &context.config().interconnect(),
            &context.parallelism(), &context.id_manager());
        for (const codegen::Program* code :
             {&context.instructions(), &context.caching_instructions()}) {
          for (const program::UnsatisfiedWait& wait :
               program::FindUnsatisfiedWaits({*code}, context.id_manager(),
                                             start)) {
            ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
          }
          program::testing::ExpectAccessesOrdered({*code}, context.config(),
                                                  &start);
          for (const program::RingMismatch& mismatch :
               program::FindRingMismatches({*code}, context.id_manager(),
                                           context.config())) {
            ADD_FAILURE() << program::RingMismatchToString(mismatch);
          }
        }
      }).join();
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
