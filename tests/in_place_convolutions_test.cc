// Convolutions whose parameters the caching plan keeps in place in the
// wide memory of the tile that computes them: the main program reads them
// there, with no parameter transfer into the tile. The plan keeps a
// convolution in place only when its parameters are tile-local (an output
// split along z alone, or one output position whose sync loop is not the
// innermost); the transformer gives none of the convolutions it tiles such
// a form, so these tests take convolutions computed on one tile, which the
// plan caches whole on that tile, and mark that region in place as the
// plan's rule would.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend_session.h"
#include "backend/executable_builder.h"
#include "backend/model_compilation.h"
#include "backend/parameter_caching_plan.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layers/convolution/convolution_code.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/layer_size_queries.h"
#include "program/wait_checker.h"
#include "tests/instruction_counts.h"
#include "tests/main_program_waits.h"
#include "tests/output_packages.h"
#include "tests/transformed_partition.h"
#include "tflite/testing/convolution_models.h"
#include "tflite/testing/quantized_net.h"

namespace korvex {
namespace {

using tflite::testing::ConvolutionModel;
using tflite::testing::ConvolutionShape;

// A model built with the command line's options, caching on, under a plan
// whose convolution regions are marked in place (or left as planned).
struct Compiled {
  ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  testing::TransformedPartition partition;
  std::unique_ptr<backend::ExecutableBuilder> builder;
  std::unique_ptr<executable::ParameterCachingInfo> plan;
  const Layer* convolution = nullptr;

  codegen::ModelCodeGenerator& context() {
    return *builder->mutable_compilation()->code_generator();
  }
};

std::unique_ptr<Compiled> Compile(const std::string& bytes, bool in_place,
                                  bool caching = true) {
  auto compiled = std::make_unique<Compiled>();
  compiled->options.mutable_parameter_caching()->set_enabled(caching);
  compiled->partition = testing::TransformOnePartition(bytes, compiled->config,
                                                       compiled->options);
  compiled->builder = std::make_unique<backend::ExecutableBuilder>(
      compiled->config, compiled->partition.graph.get(), compiled->options);
  if (!caching) {
    EXPECT_TRUE(compiled->builder->Build(nullptr).ok());
    return compiled;
  }
  EXPECT_TRUE(compiled->builder->EnsureModelCompilation().ok());
  const absl::StatusOr<backend::ModelCompileEntry> entry =
      compiled->builder->ParameterCachingEntry();
  const absl::StatusOr<backend::CachingRange> range =
      compiled->builder->ParameterCachingAddressRange();
  EXPECT_TRUE(entry.ok() && range.ok());
  absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>> planned =
      backend::ComputeParameterCachingInfo(compiled->config, *range, {*entry});
  EXPECT_TRUE(planned.ok());

  const isa::IdManager ids(compiled->config);
  compiled->plan =
      std::make_unique<executable::ParameterCachingInfo>(ids, true);
  for (const Layer* layer : entry->layers) {
    const auto found = (*planned)->FindLayer(*layer);
    if (!found.ok()) continue;
    executable::LayerCachingEntry copy = **found;
    if (layer->kind() == layer_kind::kConvolution) {
      compiled->convolution = layer;
      EXPECT_EQ(copy.tile_regions.size(), 1u);
      for (executable::TileCachingRegion& region : copy.tile_regions) {
        region.in_place = in_place;
      }
    }
    EXPECT_TRUE(compiled->plan->AddLayer(*layer, std::move(copy)).ok());
  }
  const auto figures = (*planned)->FindModel(*compiled->partition.graph);
  if (figures.ok())
    compiled->plan->SetModel(*compiled->partition.graph, **figures);
  EXPECT_NE(compiled->convolution, nullptr);
  EXPECT_TRUE(compiled->builder->Build(compiled->plan.get()).ok());
  return compiled;
}

// Instructions of one kind.
int CountKind(const std::vector<isa::InstructionProto>& program,
              bool (isa::InstructionProto::*is_kind)() const) {
  int count = 0;
  for (const isa::InstructionProto& instruction : program) {
    count += (instruction.*is_kind)() ? 1 : 0;
  }
  return count;
}

std::vector<program::UnsatisfiedWait> OpenWaits(Compiled& compiled) {
  testing::ExpectMainProgramOrdered(compiled.context());
  return testing::MainProgramOpenWaits(compiled.context());
}

// The rows a parameter read reaches, from its base through every addressed
// loop's last pass, in the walk's address units.
std::pair<int64_t, int64_t> ReadReach(const isa::TtuConfigProto& read) {
  int64_t last = read.base_address();
  for (const isa::TtuLoopProto& loop : read.loops()) {
    if (loop.computes_address()) last += loop.limit();
  }
  return {read.base_address(), last};
}

// A 3x3 convolution of a 3x3x16 image into 128 channels of per-channel
// scales: each z-out block's operand rows hold scales and biases.
std::string PerChannelConvolution() {
  tflite::testing::QuantizedNet net;
  net.Output(net.Conv2D(net.Input({1, 3, 3, 16}), 128, 3, 3,
                        tflite::schema::Padding::VALID,
                        tflite::schema::ActivationFunctionType::RELU, "conv"));
  return net.Build();
}

// One convolution computed on tile (0, 0), in z-out blocks of one to
// sixteen sync blocks (one block of two, two of one, four of four, two of
// sixteen, and two of four with three operand rows each for per-channel
// scales): its tensor operations read the compute rows of the cached
// region, all of them and nothing beyond; the non-linear unit takes the
// operand rows (scales and biases, or biases alone) where they lie; no
// parameter reaches the tile over the ring or from the host, so neither the
// global sync reset nor the fence before a parameter receive is emitted;
// the package verifies (every instruction passing the chip's verifier), no
// wait is left open that the uncached compile does not leave open, and a
// second compile gives the same package.
TEST(InPlaceConvolutionsTest, ReadTheirCachedRowsWhereTheyLie) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const struct {
    const char* name;
    std::string model;
    int32_t blocks;
  } cases[] = {
      {"one block", ConvolutionModel({3, 3, 8, 3, 3, 3, 64}, false), 1},
      {"one sync a block", ConvolutionModel({3, 3, 4, 3, 3, 3, 128}, false), 2},
      {"four blocks", ConvolutionModel({3, 3, 16, 3, 3, 3, 256}, false), 4},
      {"sixteen syncs", ConvolutionModel({3, 3, 64, 3, 3, 3, 128}, false), 2},
      {"per-channel scales", PerChannelConvolution(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& model = c.model;
    const std::unique_ptr<Compiled> planned = Compile(model, false);
    const std::unique_ptr<Compiled> in_place = Compile(model, true);
    const std::unique_ptr<Compiled> again = Compile(model, true);
    const std::unique_ptr<Compiled> streamed = Compile(model, false, false);
    codegen::ModelCodeGenerator& context = in_place->context();
    const Layer& conv = *in_place->convolution;
    ASSERT_TRUE(codegen::CoversConvolution(context, conv));
    ASSERT_FALSE(in_place->builder->executable_bytes().empty());

    const executable::TileCachingRegion& region =
        **in_place->plan->TileRegion(conv, {0, 0});
    const int32_t operands = ParameterOperandCount(conv);
    const int64_t rows = region.rows.size();
    ASSERT_EQ(rows % c.blocks, 0);
    const int64_t compute_first = region.rows.first + c.blocks * operands;
    int operations = 0;
    for (const isa::InstructionProto& instruction : context.instructions()) {
      // The layer's own operations carry its name alone.
      if (!instruction.has_tensor_operation() ||
          instruction.name() != conv.name() + "::TensorOperation") {
        continue;
      }
      ++operations;
      const auto [first, last] = ReadReach(
          instruction.tensor_operation().wide_memory_read_for_parameters());
      EXPECT_EQ(first, compute_first * 4);
      EXPECT_EQ(last / 4, region.rows.last);
    }
    EXPECT_EQ(operations, 1);
    // The scale/bias loads read the operand rows before them, and wait for
    // no arrival.
    int loads = 0;
    for (const isa::InstructionProto& instruction : context.instructions()) {
      if (instruction.name() != "::WideToNLU") continue;
      ++loads;
      const auto [first, last] = ReadReach(instruction.dma().read());
      EXPECT_GE(first, region.rows.first * 4);
      EXPECT_LT(last, compute_first * 4);
      EXPECT_EQ(instruction.dma().read_sync_flags_size(), 0);
    }
    EXPECT_EQ(loads, 1);

    // The uncached compile receives the streamed parameters over the ring
    // into the tile's parameter buffer, the planned one its cached rows
    // sent from where they lie; in place nothing moves but activations.
    const std::vector<isa::InstructionProto>& program = context.instructions();
    const std::vector<isa::InstructionProto>& uncached_program =
        streamed->context().instructions();
    const std::vector<isa::InstructionProto>& planned_program =
        planned->context().instructions();
    EXPECT_EQ(testing::CountNamed(program, "::RingToWide"),
              testing::CountNamed(uncached_program, "::RingToWide") - 1);
    EXPECT_EQ(testing::CountNamed(program, "::HostToScalarCore"), 0);
    EXPECT_EQ(testing::CountNamed(uncached_program, "::HostToScalarCore"), 1);
    EXPECT_EQ(testing::CountNamed(program, "::WideToRing"),
              testing::CountNamed(uncached_program, "::WideToRing"));
    EXPECT_GT(testing::CountNamed(planned_program, "::WideToRing") +
                  testing::CountNamed(planned_program, "::RingToScalarCore"),
              testing::CountNamed(program, "::WideToRing"));
    EXPECT_EQ(testing::CountNamed(program, "::WideToNLU"),
              testing::CountNamed(uncached_program, "::WideToNLU"));

    // Nothing arrives, so the streamed road's global sync reset and its
    // fence before the parameter receive are left out.
    EXPECT_EQ(CountKind(program, &isa::InstructionProto::has_global_sync_token),
              CountKind(uncached_program,
                        &isa::InstructionProto::has_global_sync_token) -
                  1);
    EXPECT_EQ(
        CountKind(program, &isa::InstructionProto::has_sync_flag_operation),
        CountKind(uncached_program,
                  &isa::InstructionProto::has_sync_flag_operation) -
            1);

    // No wait is left open that the uncached compile does not leave open
    // too (the activations' gather onto the computing tile).
    std::vector<std::string> open;
    for (const program::UnsatisfiedWait& wait : OpenWaits(*in_place)) {
      open.push_back(program::UnsatisfiedWaitToString(wait));
    }
    std::vector<std::string> open_uncached;
    for (const program::UnsatisfiedWait& wait : OpenWaits(*streamed)) {
      open_uncached.push_back(program::UnsatisfiedWaitToString(wait));
    }
    EXPECT_EQ(open, open_uncached);
    EXPECT_TRUE(context.relayout_plans().contains(&conv));

    // The caching executable carries the weights relaid out for the order
    // the operations read them, as it does for the planned compile, whose
    // operations read the same order out of the parameter buffer.
    std::string package = backend::PackModelExecutables(*in_place->builder);
    std::string reference_package =
        backend::PackModelExecutables(*planned->builder);
    const absl::StatusOr<testing::CheckedPackage> checked =
        testing::CheckPackage(package, chip);
    const absl::StatusOr<testing::CheckedPackage> reference =
        testing::CheckPackage(reference_package, chip);
    ASSERT_TRUE(checked.ok()) << checked.status();
    ASSERT_TRUE(reference.ok()) << reference.status();
    ASSERT_EQ(checked->executables.size(), 2u);
    ASSERT_EQ(reference->executables.size(), 2u);
    EXPECT_TRUE(checked->executables[0].parameters.empty());
    EXPECT_FALSE(checked->executables[1].parameters.empty());
    EXPECT_TRUE(checked->executables[1].parameters ==
                reference->executables[1].parameters);

    std::string second = backend::PackModelExecutables(*again->builder);
    ASSERT_TRUE(testing::CheckPackage(second, chip).ok());
    EXPECT_TRUE(second == package);
  }
}

// Whether the compiled convolution is generated under a plan holding
// `entry` as its caching entry.
bool CoveredUnder(Compiled& compiled, executable::LayerCachingEntry entry) {
  codegen::ModelCodeGenerator& context = compiled.context();
  const isa::IdManager ids(compiled.config);
  executable::ParameterCachingInfo changed(ids, true);
  EXPECT_TRUE(changed.AddLayer(*compiled.convolution, std::move(entry)).ok());
  context.set_parameter_caching_info(&changed);
  const bool covered =
      codegen::CoversConvolution(context, *compiled.convolution);
  context.set_parameter_caching_info(compiled.plan.get());
  return covered;
}

// In-place regions the operations cannot read as the caching program fills
// them keep the convolution off the generated kinds, and its model on the
// CPU, rather than reading past their rows or reading rows filled with
// other blocks: a region one row short of its tile's blocks, or one row
// over; and, for a convolution spread over the tiles along x and y (every
// tile needs every block), regions of all the blocks on each of its tiles,
// which the caching program would fill one after the other from the
// layer's one stream.
TEST(InPlaceConvolutionsTest, RegionsNotFilledAsTheyAreReadAreNotGenerated) {
  const std::unique_ptr<Compiled> one_tile =
      Compile(ConvolutionModel({3, 3, 16, 3, 3, 3, 256}, false), true);
  ASSERT_TRUE(
      codegen::CoversConvolution(one_tile->context(), *one_tile->convolution));
  for (const int32_t change : {-1, 1}) {
    SCOPED_TRACE(change);
    executable::LayerCachingEntry entry =
        **one_tile->plan->FindLayer(*one_tile->convolution);
    entry.tile_regions.front().rows.last += change;
    EXPECT_FALSE(CoveredUnder(*one_tile, std::move(entry)));
  }

  const std::unique_ptr<Compiled> spread =
      Compile(ConvolutionModel({16, 16, 8, 3, 3, 1, 64}, false), false);
  const Layer& conv = *spread->convolution;
  const tiles::ModelCompileState& state = spread->context().compile_target();
  const int32_t block_rows =
      ParameterOperandCount(conv) +
      state.Record(conv).parameter_layout->z_out_block.parameter_rows;
  executable::LayerCachingEntry entry = **spread->plan->FindLayer(conv);
  entry.tile_regions.clear();
  for (const auto& row : state.TileInfoOf(conv).rows) {
    for (const TileInfo& tile : row) {
      if (tile.output_buffer.slice().box.empty()) continue;
      executable::TileCachingRegion region;
      region.tile = {tile.y, tile.x};
      region.rows = {0, block_rows - 1};
      region.in_place = true;
      entry.tile_regions.push_back(region);
    }
  }
  ASSERT_GT(entry.tile_regions.size(), 1u);
  EXPECT_FALSE(CoveredUnder(*spread, std::move(entry)));
}

}  // namespace
}  // namespace korvex
