// The scalar-core classifier programs of the real speech models: compiled
// with the classifiers kept as layers (not decomposed onto the tiles),
// each CLASSIFIER's program, over its input's scalar-memory buffer as the
// layer's code generation allocates it, is taken by the chip's verifier
// and encoder and matches a quantized softmax on the scalar-core
// interpreter.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/model_compilation.h"
#include "codegen/layer_pieces/classifier_programs.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "codegen/subgen/integer_multiply_code_generator.h"
#include "config/default_compiler_options.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "frontend/test_graphs.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/graph/movement_queries.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_data_types.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

// The stem's one partition through the compile, code stage included, with
// its classifiers kept.
std::unique_ptr<LayerGraph> CompileKeepingClassifiers(
    const std::string& stem, const ChipConfig& config,
    const CompilerOptions& options) {
  // A model file that cannot be read ends the test here at value(), before any translation starts.
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  test_graphs::Translation translation = test_graphs::TranslateAll(
      bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  // One graph is returned to the caller, so the model must translate into exactly one partition; a
  // second one would otherwise go untested without notice.
  KORVEX_CHECK(translation.graphs.size() == 1);
  const LayerGraph& partition = *translation.graphs[0];
  std::unique_ptr<LayerGraph> graph =
      ModelTransformer(&config, options)
          .Transform(partition, partition.model().name())
          .value();
  // A fresh thread numbers the graphs from 0.
  std::thread([&] {
    // The compilation takes the graph by raw pointer and dies with the lambda, while the graph
    // itself stays owned by this function. The join comes before the return, so the references the
    // lambda captures stay valid while it runs.
    std::unique_ptr<backend::ModelCompilation> compilation =
        backend::ModelCompilation::Create(config, options, graph.get()).value();
    KORVEX_CHECK(compilation->GenerateCode(nullptr).ok());
  }).join();
  return graph;
}

TEST(ScalarProgramsSharedModelsTest, ClassifiersOfTheSpeechModels) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  // Must be set before the options reach the compile: the search below expects to find a
  // classifier layer still in the transformed graph.
  options.mutable_model_transformer()->set_fit_classifier_layers(false);
  struct Expected {
    const char* stem;
    int32_t classes;
  };
  for (const Expected& e :
       {Expected{"micro_speech_int8", 4}, Expected{"kws_dscnn_int8", 12}}) {
    const std::unique_ptr<LayerGraph> graph =
        CompileKeepingClassifiers(e.stem, config, options);
    std::vector<const ClassifierLayer*> classifiers;
    for (const Layer* layer : graph->layers()) {
      if (layer->kind() == layer_kind::kClassifier) {
        classifiers.push_back(static_cast<const ClassifierLayer*>(layer));
      }
    }
    ASSERT_EQ(classifiers.size(), 1u) << e.stem;
    const ClassifierLayer& layer = *classifiers[0];
    ASSERT_EQ(LayerInputDataType(layer, 0), 0) << e.stem;
    ASSERT_EQ(layer.classifier_inputs().size(), 1u) << e.stem;
    // The class count taken from the layer; from here on it is also the number of input bytes
    // written and output bytes read back.
    const int32_t z =
        static_cast<int32_t>(RangeValidSize(layer.output_region().z));
    EXPECT_EQ(z, e.classes) << e.stem;

    // The input's buffer: its producer's bytes in whole rows, in the
    // bottom pool, under the producer's name.
    emit::InstructionEmitter emitter(&config, &options);
    emit::RegisterAllocator registers(config);
    emit::ScalarMemoryAllocator memory(config);
    const Layer& input = *FollowInputChain(layer, 0);
    const int64_t bytes =
        RegionSize(input.output_region()) * LayerOutputElementBytes(input);
    // Division rounded up to whole rows. If a row were 32 bytes wide, 12 bytes would give (12 +
    // 31) / 32 = 1 row and 33 bytes would give 2.
    const int32_t rows = static_cast<int32_t>((bytes + memory.row_width() - 1) /
                                              memory.row_width());
    // Allocated before the program is generated, because generation is handed this same allocator.
    // The start row found here is also where the trials place their input.
    absl::StatusOr<model::ScalarMemoryBuffer> buffer = memory.AllocateKind(
        input, rows, emit::kBottomPool, emit::ScalarBufferKind::kOutput);
    ASSERT_TRUE(buffer.ok()) << buffer.status();
    codegen::FloatIntegerMultiplyCodeGenerator multiply(&emitter, &registers);
    codegen::ScalarProgram program;
    ASSERT_TRUE(codegen::EmitClassifierScalarProgram(
                    codegen::MakeScalarProgramContext(
                        layer, &emitter, &registers, &memory, &multiply),
                    program)
                    .ok())
        << e.stem;
    isa::InstructionEncoder encoder(config);
    // Encoding goes one instruction at a time so that a refusal names the instruction, and it
    // comes before the interpreter runs any of them.
    for (const isa::InstructionProto& instruction : program) {
      ASSERT_TRUE(encoder.EncodeAndPad(instruction).ok())
          << e.stem << ": " << instruction.name();
    }

    // Random inputs against softmax(beta x) quantized to the output.
    const QuantizationParams& in = layer.classifier_inputs()[0];
    const QuantizationParams& out = layer.output_quantization();
    const double beta = layer.layer_proto().classifier().beta();
    // The fixed seed repeats the same inputs on every run. The generator sits outside the trial
    // loop, so each trial draws new values.
    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint32_t> q(z);
      for (uint32_t& v : q) v = random() % 256;
      // A new core for each trial: the input bytes are ORed into memory, so bytes left from an
      // earlier trial would mix with the new ones.
      isa::testing::ScalarCoreInterpreter core;
      const int32_t base = buffer->StartRow() * memory.row_width();
      for (int32_t i = 0; i < z; ++i) {
        // Memory is addressed in 32-bit words with the lowest byte first. Byte address 6 falls in
        // word 1, shifted left by 8 * 2 = 16 bits.
        uint32_t& word = core.memory((base + i) / 4);
        word |= q[i] << (8 * ((base + i) % 4));
      }
      ASSERT_TRUE(core.Run(program).ok()) << e.stem;
      // The largest real input is subtracted from every exponent below. The top class then
      // contributes exp(0) = 1, so the sum is at least 1 and the division by it is well defined.
      double top = -INFINITY;
      for (uint32_t v : q) {
        top =
            std::max(top, (static_cast<double>(v) - in.zero_point) * in.scale);
      }
      double sum = 0;
      std::vector<double> exps;
      for (uint32_t v : q) {
        exps.push_back(std::exp(
            beta *
            ((static_cast<double>(v) - in.zero_point) * in.scale - top)));
        sum += exps.back();
      }
      for (int32_t i = 0; i < z; ++i) {
        // The probability is counted in output steps, rounded, shifted by the zero point and held
        // to a byte. With a scale of 1/256 and a zero point of 0, a probability of 1 gives 256,
        // which is clamped to 255.
        const double expected = std::clamp(
            std::nearbyint(exps[i] / sum / out.scale) + out.zero_point, 0.0,
            255.0);
        // Read from the addresses the input was written to: the program is expected to leave the
        // output byte of class i where input byte i was.
        const uint32_t got =
            (core.memory((base + i) / 4) >> (8 * ((base + i) % 4))) & 0xFF;
        // One output step of difference is accepted. Since expected is a double, the subtraction
        // is done in double and does not wrap when got is the smaller.
        EXPECT_LE(std::fabs(got - expected), 1.0)
            << e.stem << " trial " << trial << " class " << i;
      }
    }
  }
}

}  // namespace
}  // namespace korvex::frontend
