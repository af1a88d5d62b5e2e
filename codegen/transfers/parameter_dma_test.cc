#include "codegen/transfers/parameter_dma.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using testing::ContextFixture;

// Two layers that share one parameter layout (the same parameter key).
std::unique_ptr<LayerGraph> TwoLayers() {
  model::LayerProto in = MakeInputLayer("in", 2, 2, 4);
  ::korvex::testing::AddQuantization(in.mutable_output_type(), 1.0, 0);
  std::vector<model::LayerProto> layers = {in};
  for (const char* name : {"a", "b"}) {
    model::LayerProto layer = MakeLayer(name, layer_kind::kIdentity, {"in"});
    ::korvex::testing::AddQuantization(layer.mutable_output_type(), 1.0, 0);
    layers.push_back(layer);
  }
  return GraphOf(layers);
}

class ParameterDmaTest : public ::testing::Test {
 protected:
  ParameterDmaTest()
      : graph_(TwoLayers()),
        f_(std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                            CompilerOptions(),
                                            graph_->layers())) {
    (*f_)->programs().resize(1);
    emit::RegisterAllocator& registers = (*f_)->register_allocator();
    (*f_)->parameter_registers()[1] = registers.AllocateScalar();
    (*f_)->parameter_registers()[0] = registers.AllocateScalar();
  }

  // The DMAs of the current program with the parameter area at 0x40000.
  std::vector<ScalarCoreInterpreter::IssuedDescriptor> Run() {
    ScalarCoreInterpreter core;
    core.scalar((*f_)->parameter_registers()[0]) = 0;
    core.scalar((*f_)->parameter_registers()[1]) = 0x40000;
    const absl::Status ran = core.Run((*f_)->current_program());
    EXPECT_TRUE(ran.ok()) << ran;
    return core.issued_descriptors();
  }

  const Layer& layer(const std::string& name) {
    return *graph_->FindLayer(name);
  }

  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<ContextFixture> f_;
};

TEST_F(ParameterDmaTest, OneBlockPerParameterLayout) {
  std::vector<std::string> asked;
  const LayerParameterBytes bytes = [&](const Layer& l) {
    asked.push_back(l.name());
    return absl::StatusOr<int32_t>(l.name() == "a" ? 64 : 32);
  };
  // "a" twice (one layout, one block), then "b" in a block of its own.
  ASSERT_TRUE(EmitLayerParameterDma(f_->context(), layer("a"), bytes).ok());
  ASSERT_TRUE(EmitLayerParameterDma(f_->context(), layer("a"), bytes).ok());
  ASSERT_TRUE(EmitLayerParameterDma(f_->context(), layer("b"), bytes).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ((*f_)->parameter_stream_names().total(), 96);
  const auto dmas = Run();
  ASSERT_EQ(dmas.size(), 3u);
  EXPECT_EQ(dmas[0].address_low, 0x40000u);
  EXPECT_EQ(dmas[1].address_low, 0x40000u);
  EXPECT_EQ(dmas[2].address_low, 0x40040u);
  EXPECT_EQ(dmas[2].length, 32u);
  EXPECT_EQ(dmas[0].kind, 2u);
}

// Layers are looked up by their parameters' key: "b" keyed as "a" reads
// "a"'s block.
TEST_F(ParameterDmaTest, LayersOfOneKeyShareTheirBlock) {
  graph_->FindLayer("b")->set_parameter_key(layer("a").parameter_key());
  const LayerParameterBytes bytes = [](const Layer&) {
    return absl::StatusOr<int32_t>(64);
  };
  ASSERT_TRUE(EmitLayerParameterDma(f_->context(), layer("a"), bytes).ok());
  ASSERT_TRUE(EmitLayerParameterDma(f_->context(), layer("b"), bytes).ok());
  EXPECT_EQ((*f_)->parameter_stream_names().total(), 64);
  const auto dmas = Run();
  ASSERT_EQ(dmas.size(), 2u);
  EXPECT_EQ(dmas[1].address_low, 0x40000u);
}

// The scalar core sends the parameters from the row the stream has
// reached: global counter 1.
TEST_F(ParameterDmaTest, ModelParametersStartAtTheRowsAlreadyFilled) {
  ModelCodeGenerator& context = f_->context();
  const int32_t row = context.parameter_row_bytes();
  context.sync_flags().AdvanceGlobal(1, 5);
  context.sync_flags().AdvanceGlobal(3, 5);
  ASSERT_TRUE(EmitModelParameterTransfer(context, 3 * row).ok());
  const Program& program = context.current_program();
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ(isa::TraversalText(program[0].sync_watcher().traversal()),
            "base_address: 5 loops: [{limit: 2 step: 1 address}, {limit: 0 "
            "step: 1}, {limit: 0 step: 1}]");
}

TEST_F(ParameterDmaTest, RefusesAnEmittedLayerAndAnEmptyBlock) {
  const int32_t free_before = (*f_)->register_allocator().FreeScalarCount();
  // The cached-parameter road emitted "a"'s DMA; recording that twice is a
  // broken road.
  (*f_)->parameter_stream_names().MarkDmaEmitted("a");
  EXPECT_EXIT((*f_)->parameter_stream_names().MarkDmaEmitted("a"),
              ::testing::ExitedWithCode(1), "");
  (*f_)->parameter_stream_names().MarkStreamed("a");
  EXPECT_EXIT((*f_)->parameter_stream_names().MarkStreamed("a"),
              ::testing::ExitedWithCode(1), "");
  const absl::Status emitted = EmitLayerParameterDma(
      f_->context(), layer("a"),
      [](const Layer&) { return absl::StatusOr<int32_t>(64); });
  EXPECT_EQ(emitted.message(), "Compiler internal error.");
  const absl::Status empty = EmitParameterDma(f_->context(), "a", 0, 0);
  EXPECT_EQ(empty.code(), absl::StatusCode::kInternal);
  // The size's own failure comes back as it is.
  const absl::Status failed =
      EmitLayerParameterDma(f_->context(), layer("b"), [](const Layer&) {
        return absl::StatusOr<int32_t>(absl::UnavailableError("no stream"));
      });
  EXPECT_EQ(failed, absl::UnavailableError("no stream"));
  EXPECT_TRUE((*f_)->current_program().empty());
  EXPECT_EQ((*f_)->register_allocator().FreeScalarCount(), free_before);
}

TEST_F(ParameterDmaTest, ModelParametersLeaveAtMostTheirRowsAhead) {
  ModelCodeGenerator& context = f_->context();
  const int32_t row = context.parameter_row_bytes();
  ASSERT_GT(row, 0);
  // Three rows, fewer than the memory holds: the first row waits until
  // global counter 3 is two past its value.
  ASSERT_TRUE(EmitModelParameterTransfer(context, 3 * row).ok());
  const Program& program = context.current_program();
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ(program[0].name(), "model::HostToScalarCore");
  const auto& conditions = program[0].sync_watcher().watch_sync_flags();
  ASSERT_EQ(conditions.size(), 1);
  EXPECT_EQ(conditions[0].flag().global_counter(), 3);
  const uint32_t mask = context.sync_flags().global_mask();
  EXPECT_EQ(static_cast<uint32_t>(conditions[0].initial_value()),
            static_cast<uint32_t>(1 - 3 + 0) & mask);
}

// The streamed preload refuses a count that is not whole parameter rows
// (a replicated layer's size need not be) before anything is emitted,
// where the transfer itself would end the process.
TEST_F(ParameterDmaTest, ModelPreloadTakesWholeRowsOnly) {
  ModelCodeGenerator& context = f_->context();
  const int32_t row = context.parameter_row_bytes();
  for (const int32_t bytes : {0, row + 1}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(EmitModelParameterDma(context, bytes).message(),
              "Compiler internal error.");
  }
  EXPECT_TRUE(context.current_program().empty());
  ASSERT_TRUE(EmitModelParameterDma(context, 2 * row).ok());
  ASSERT_EQ(context.current_program().size(), 1u);
  EXPECT_EQ(context.current_program()[0].name(), "model::HostToScalarCore");
}

}  // namespace
}  // namespace korvex::codegen
