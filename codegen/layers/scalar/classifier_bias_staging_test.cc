#include "codegen/layers/scalar/classifier_bias_staging.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/layers/scalar/scalar_core_layers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"

namespace korvex::codegen {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::FillRegion;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeWideConvolutionLayer;
using testing::ContextFixture;

// a (8-bit) -> conv (32-bit accumulators, one weight scale per entry of
// `scales`) -> softmax (float), the classifier over the accumulators.
std::unique_ptr<LayerGraph> AccumulatorClassifier(
    const std::vector<double>& scales, int batch = 1) {
  model::LayerProto input = MakeInputLayer("a", 1, 1, 2);
  FillRegion(input.mutable_input()->mutable_shape(), batch, 1, 1, 2);
  FillRegion(input.mutable_input()->mutable_padded_shape(), batch, 1, 1, 2);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  model::LayerProto classifier;
  classifier.set_name("softmax");
  classifier.add_input_layers("conv");
  classifier.mutable_classifier()->set_op(model::SOFTMAX);
  classifier.mutable_classifier()->set_beta(1.0f);
  classifier.mutable_output_type()->set_data_type(model::FLOAT32);
  return GraphOf({input, MakeWideConvolutionLayer(scales), classifier});
}

std::vector<std::string> Names(const Program& program) {
  std::vector<std::string> names;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_scalar_bundle()) names.push_back(instruction.name());
  }
  return names;
}

// Whether the token consumes global counter 7 alone.
bool ClosesTheScalarCopy(const isa::InstructionProto& instruction) {
  if (!instruction.has_global_sync_token()) return false;
  const auto& mask = instruction.global_sync_token().counter_reset_mask();
  for (int32_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != (i == 7)) return false;
  }
  return mask.size() > 7;
}

// Four classes: one shared weight scale stages the four biases only; four
// scales stage the biases and then the four factors, eight words.
TEST(ClassifierBiasStagingTest, StagesBiasAndFactorsThroughTheRing) {
  struct Case {
    std::vector<double> scales;
    int32_t rows;
  };
  for (const Case& c :
       {Case{{0.25, 0.25, 0.25, 0.25}, 4}, Case{{0.25, 0.5, 0.125, 1.0}, 8}}) {
    SCOPED_TRACE(c.rows);
    const std::unique_ptr<LayerGraph> graph = AccumulatorClassifier(c.scales);
    const Layer& layer = graph->LayerByName("softmax");
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    f->programs().resize(1);
    f->parameter_registers() = AllocateRegisterPair(f->register_allocator());
    // A block before the classifier's in the parameter stream.
    ASSERT_EQ(f->parameter_stream_names().Offset("earlier", 128), 0);
    f->sync_flags().AdvanceGlobal(7, 3);
    const tiles::SyncFlags before = f->sync_flags();
    const int32_t free_registers = f->register_allocator().FreeScalarCount();
    ASSERT_TRUE(
        StageClassifierBias(f.context(), layer, model::ScalarMemoryBuffer(0, 0))
            .ok());

    const emit::ScalarMemoryAllocator& memory = f->scalar_memory_allocator();
    const model::ScalarMemoryBuffer& own = memory.Find("softmax");
    EXPECT_GE(own.Capacity(), c.rows);
    EXPECT_EQ(memory.Find("softmax::bias").StartRow(), own.StartRow());
    EXPECT_EQ(memory.Find("softmax::bias").Capacity(), 4);
    EXPECT_EQ(memory.Contains("softmax::sf"), c.rows == 8);
    if (c.rows == 8) {
      EXPECT_EQ(memory.Find("softmax::sf").StartRow(), own.StartRow() + 4);
    }
    // The block's size, 4 bytes a row, rounded up to whole parameter rows.
    const int32_t row = f->parameter_row_bytes();
    EXPECT_EQ(f->parameter_stream_names().total(),
              128 + (4 * c.rows + row - 1) / row * row);

    const Program& program = f->programs().back();
    EXPECT_THAT(
        Names(program),
        ::testing::ElementsAre("softmax::HostToScalarCore",
                               "::ScalarCoreToRing", "::RingToScalarCore", ""));
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(ClosesTheScalarCopy(program.back()));
    EXPECT_EQ(f->sync_flags().global_counters()[7], 0u);
    EXPECT_EQ(f->register_allocator().FreeScalarCount(), free_registers);

    // The DMA reads the classifier's block: the parameter base plus the
    // earlier block.
    isa::testing::ScalarCoreInterpreter core;
    core.scalar(f->parameter_registers()[0]) = 0;
    core.scalar(f->parameter_registers()[1]) = 0x10000;
    ASSERT_TRUE(core.Run(program).ok());
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x10000u + 128);
    EXPECT_EQ(core.issued_descriptors()[0].address_high, 0u);
    EXPECT_EQ(core.issued_descriptors()[0].length % row, 0u);
    EXPECT_GE(core.issued_descriptors()[0].length, 4u * c.rows);

    EXPECT_TRUE(f.Encode().ok()) << f.Encode();
    for (const program::UnsatisfiedWait& wait :
         program::FindUnsatisfiedWaits({program}, f->id_manager(), before)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered({program}, f->config(), &before);
  }
}

// A classifier over float values, straight after a float input.
std::unique_ptr<LayerGraph> FloatClassifier(int batch) {
  model::LayerProto input = MakeInputLayer("a", 1, 1, 2);
  FillRegion(input.mutable_input()->mutable_shape(), batch, 1, 1, 2);
  FillRegion(input.mutable_input()->mutable_padded_shape(), batch, 1, 1, 2);
  input.mutable_output_type()->set_data_type(model::FLOAT32);
  model::LayerProto classifier;
  classifier.set_name("softmax");
  classifier.add_input_layers("a");
  classifier.mutable_classifier()->set_op(model::SOFTMAX);
  classifier.mutable_classifier()->set_beta(1.0f);
  classifier.mutable_output_type()->set_data_type(model::FLOAT32);
  return GraphOf({input, classifier});
}

// The programs over accumulators and float values take one position: a
// batch stays off the accelerator.
TEST(ClassifierBiasStagingTest, BatchedAccumulatorsAndFloatsAreNotCovered) {
  EXPECT_TRUE(ClassifierCodeCovers(
      AccumulatorClassifier({0.25})->LayerByName("softmax")));
  EXPECT_FALSE(ClassifierCodeCovers(
      AccumulatorClassifier({0.25}, 2)->LayerByName("softmax")));
  EXPECT_TRUE(ClassifierCodeCovers(FloatClassifier(1)->LayerByName("softmax")));
  EXPECT_FALSE(
      ClassifierCodeCovers(FloatClassifier(2)->LayerByName("softmax")));
}

}  // namespace
}  // namespace korvex::codegen
