// Models compiled with parameter caching on, as the command line asks for
// it, through the back-end session the front end hands its partitions to:
// weighted layers take their parameters from the on-chip cache, so each
// package holds a main executable that reads the cache and the
// parameter-caching executable that fills it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "backend/backend_session.h"
#include "backend/compiler.h"
#include "backend/executable_builder.h"
#include "backend/parameter_caching_plan.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/programs.h"
#include "codegen/layers/convolution/cached_parameter_broadcast.h"
#include "codegen/layers/convolution/convolution_code.h"
#include "codegen/layers/elementwise/rescaling_code.h"
#include "codegen/layers/fully_connected/fully_connected_code.h"
#include "codegen/layers/fully_connected/fully_connected_in_place.h"
#include "codegen/layers/parameters/parameter_infeed.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "frontend/test_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/traversal_streams.h"
#include "loops/nests/ttu_config_loops.h"
#include "model/graph/layer_size_queries.h"
#include "model/schema/layer_type.h"
#include "program/sync_effects.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/error_context.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tests/cached_layer_models.h"
#include "tests/instruction_counts.h"
#include "tests/main_program_waits.h"
#include "tests/output_packages.h"
#include "tests/package_waits.h"
#include "tests/relay_buffer_replay.h"
#include "tests/transformed_partition.h"
#include "tflite/testing/convolution_models.h"
#include "tflite/testing/quantized_net.h"
#include "tflite/testing/reference_models.h"
#include "tiles/compile_state/compile_state_queries.h"
#include "tiles/tensor_graph/object_queries.h"

namespace korvex {
namespace {

using testing::Piece;
using testing::TwoFullyConnectedLayers;

using tflite::testing::ConvolutionModel;
using tflite::testing::ConvolutionShape;

struct CachedCompile {
  std::string package;
  std::vector<isa::InstructionProto> program;
  int32_t cache_used = 0;
  int32_t cache_left = 0;
  int32_t streamed = 0;
};

// The model's one partition, transformed as the front end does and built
// with the command line's options; the code generation context stays for
// the test to read.
struct BuiltModel {
  ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  testing::TransformedPartition partition;
  std::unique_ptr<backend::ExecutableBuilder> builder;

  codegen::ModelCodeGenerator& context() {
    return *builder->compilation()->code_generator();
  }
};

std::unique_ptr<BuiltModel> BuildModel(
    const std::string& bytes, bool caching,
    ZInTilingKind z_in_tiling = Z_IN_TILING_KIND_0) {
  auto built = std::make_unique<BuiltModel>();
  built->options.mutable_parameter_caching()->set_enabled(caching);
  built->options.mutable_z_in_tiling()->set_tiling_kind(z_in_tiling);
  built->partition =
      testing::TransformOnePartition(bytes, built->config, built->options);
  built->builder = std::make_unique<backend::ExecutableBuilder>(
      built->config, built->partition.graph.get(), built->options);
  EXPECT_TRUE(built->builder->Build(nullptr).ok());
  return built;
}

// The waits of the model's main program that nothing before them
// satisfies, replayed from the flags' start values.
std::vector<program::UnsatisfiedWait> UnsatisfiedWaits(BuiltModel& built) {
  return testing::MainProgramOpenWaits(built.context());
}

std::vector<program::UnsatisfiedWait> UnsatisfiedWaits(const std::string& bytes,
                                                       bool caching) {
  return UnsatisfiedWaits(*BuildModel(bytes, caching));
}

// No wait of the cached compile's main program is left open: the sends
// of cached blocks and the relay's pull advance the ring tokens and their
// mirror counters by what they signal, the relay's send waits for the
// receive after it in the scalar core's other queue, and that receive for
// the rows the sends have taken out of scalar memory (global counter 4,
// which infeeds out of scalar memory signal, running on from relay to
// relay).
void ExpectNoWaitOpen(const std::string& model) {
  for (const program::UnsatisfiedWait& wait : UnsatisfiedWaits(model, true)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
}

// The model's one partition, transformed as the front end does, through a
// session with the command line's options.
CachedCompile CompileWithCaching(const std::string& bytes,
                                 bool caching = true) {
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  options.mutable_parameter_caching()->set_enabled(caching);
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const testing::TransformedPartition partition =
      testing::TransformOnePartition(bytes, config, options);
  if (partition.graph == nullptr) return {};
  backend::BackendSession session({partition.graph.get()},
                                  kFirstGenerationChipKind, {options});
  return {session.package(0), session.program(0), session.cache_bytes_used(0),
          session.cache_bytes_left(0), session.streamed_bytes(0)};
}

// The package of a model whose weighted layers are all cached: a main
// executable that reads the cache (type 2) and the caching executable
// (type 1) with the same non-zero token, both verifying with every
// instruction passing the chip's verifier, each receive taking off the ring
// the lines sent to its tile on its channel; a second compile gives the
// same bytes but for the token.
void ExpectCachedPackage(const std::string& model, const CachedCompile& first) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  ASSERT_FALSE(first.package.empty());
  EXPECT_GT(first.cache_used, 0);
  EXPECT_GT(first.cache_left, 0);
  EXPECT_EQ(first.streamed, 0);
  std::string masked = first.package;
  absl::StatusOr<testing::CheckedPackage> checked =
      testing::CheckPackage(masked, chip);
  ASSERT_TRUE(checked.ok()) << checked.status();
  ASSERT_EQ(checked->executables.size(), 2u);
  const testing::CheckedExecutable& main = checked->executables[0];
  const testing::CheckedExecutable& caching = checked->executables[1];
  EXPECT_EQ(main.executable_type, 2);
  EXPECT_EQ(caching.executable_type, 1);
  EXPECT_NE(main.parameter_caching_token, 0u);
  EXPECT_EQ(main.parameter_caching_token, caching.parameter_caching_token);
  EXPECT_GT(main.instructions, 0);
  EXPECT_GT(caching.instructions, 0);
  EXPECT_TRUE(main.parameters.empty());
  EXPECT_FALSE(caching.parameters.empty());
  for (const testing::CheckedExecutable* executable : {&main, &caching}) {
    for (const program::RingMismatch& mismatch :
         testing::RingMismatchesOfExecutable(*executable, chip)) {
      ADD_FAILURE() << executable->executable_type << ": "
                    << program::RingMismatchToString(mismatch);
    }
  }

  CachedCompile second = CompileWithCaching(model);
  ASSERT_TRUE(testing::CheckPackage(second.package, chip).ok());
  EXPECT_TRUE(second.package == masked);
}

// A convolution, and a convolution followed by a depthwise one, compiled
// with and without caching: cached, their parameters come from the cache
// (relayed through scalar memory to every computing tile), nothing is
// streamed, and the package holds a main
// executable that reads the cache (type 2) and the caching executable
// (type 1) with the same token; both verify, every instruction passes the
// chip's verifier, and two compiles are byte-identical but for the token.
TEST(CachedModelsTest, ConvolutionsTakeTheirParametersFromTheCache) {
  const struct {
    const char* name;
    ConvolutionShape shape;
    bool depthwise;
    int layers;
  } cases[] = {{"conv", {49, 10, 1, 10, 4, 2, 4}, false, 1},
               {"conv_dw", {49, 10, 1, 10, 4, 2, 4}, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = ConvolutionModel(c.shape, c.depthwise);
    const CachedCompile first = CompileWithCaching(model);
    ExpectCachedPackage(model, first);
    ExpectNoWaitOpen(model);
    // In place of the host's parameter stream, one relay per weighted
    // layer: pulled off its tile into scalar memory and sent on.
    const CachedCompile streamed = CompileWithCaching(model, false);
    EXPECT_EQ(testing::CountNamed(streamed.program, "::HostToScalarCore"),
              c.layers);
    EXPECT_EQ(testing::CountNamed(first.program, "::HostToScalarCore"), 0);
    EXPECT_EQ(
        testing::CountNamed(first.program, "::RingToScalarCore"),
        testing::CountNamed(streamed.program, "::RingToScalarCore") + c.layers);
    EXPECT_EQ(testing::CountNamed(first.program, "::WideToRing"),
              testing::CountNamed(streamed.program, "::WideToRing") + c.layers);
  }
}

// Waits of the scalar core's global sync tokens on global counter 4, the
// rows the relays' sends took out of scalar memory, before a relay's
// receive (the tokens before a receive of the output into scalar memory
// wait for them too, beside the outfeeds' counter 7; those before a tile's
// ring send wait for the sends into its receive queues).
int RelayTokens(const std::vector<isa::InstructionProto>& program) {
  int tokens = 0;
  for (size_t i = 0; i < program.size(); ++i) {
    const isa::InstructionProto& instruction = program[i];
    if (!instruction.has_global_sync_token()) continue;
    if (i + 1 < program.size() && program[i + 1].has_dma()) continue;
    bool outfeeds = false;
    for (const auto& condition :
         instruction.global_sync_token().counter_conditions()) {
      outfeeds |= condition.counter() == 7;
    }
    if (outfeeds) continue;
    for (const auto& condition :
         instruction.global_sync_token().counter_conditions()) {
      tokens += condition.counter() == 4;
    }
  }
  return tokens;
}

// No relay of the built model's main program writes a row of the
// scalar-memory buffer that a send may still have to take out, nor sends a
// row before it arrived (replayed row by row), with `tokens` waits for
// every earlier relayed row sent; answers the relays.
int ExpectRelayedRowsKept(BuiltModel& built, int tokens) {
  const std::vector<isa::InstructionProto>& program =
      built.context().instructions();
  const testing::RelayReplay replay = testing::ReplayRelayBuffers(
      program, built.context().sync_flags().global_mask());
  for (const std::string& fault : replay.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(RelayTokens(program), tokens);
  return replay.relays;
}

// Models that relay several layers' parameters through scalar memory one
// after the other: the keyword spotter its four depthwise layers,
// MobileNet v2 seventeen. No relay's send or receive is left waiting, on
// its first pass or its last (each receive waits for the rows the sends
// have taken out of scalar memory, its own relay's and the previous
// ones'), and no other wait is open either; the keyword spotter's package
// verifies and repeats. Each relay moves whole halves of the scalar-memory
// buffer, so no receive finds an earlier relay's rows unsent where it
// writes and none waits on a token for them.
TEST(CachedModelsTest, ModelsRelayingManyLayersLeaveNoRelayWaitOpen) {
  struct Case {
    const char* name;
    std::string model;
    int relays;
    bool check_package;
  };
  std::vector<Case> cases = {
      {"mobilenet_v2", tflite::testing::MobileNetV2(), 17, false}};
  if (!testing::SharedDir().empty()) {
    cases.push_back(
        {"kws_dscnn_int8",
         ReadWholeFile(testing::SharedDir() + "/models/kws_dscnn_int8.tflite")
             .value(),
         4, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<BuiltModel> built = BuildModel(c.model, true);
    const std::vector<isa::InstructionProto>& program =
        built->context().instructions();
    int relays = 0;
    for (size_t i = 0; i + 1 < program.size(); ++i) {
      relays += program[i].name() == "::ScalarCoreToRing" &&
                program[i + 1].name() == "::RingToScalarCore";
    }
    EXPECT_EQ(relays, c.relays);
    EXPECT_EQ(ExpectRelayedRowsKept(*built, 0), c.relays);
    for (const program::UnsatisfiedWait& wait : UnsatisfiedWaits(*built)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    for (const program::RingMismatch& mismatch :
         testing::MainProgramRingMismatches(built->context())) {
      ADD_FAILURE() << program::RingMismatchToString(mismatch);
    }
    if (c.check_package) {
      ExpectCachedPackage(c.model, CompileWithCaching(c.model));
    }
  }
}

// The instructions of `program` named `name`, in order.
std::vector<isa::InstructionProto> Named(
    const std::vector<isa::InstructionProto>& program,
    const std::string& name) {
  std::vector<isa::InstructionProto> named;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.name() == name) named.push_back(instruction);
  }
  return named;
}

// A convolution into few channels from a deeper input, whose z-in tiling
// blocks the input depth outside every output position (kind 4) and still
// loads its parameters once: the plan caches them as one block for the
// relay, and the relay sends them as the host would have. Cached, nothing
// is streamed, the package verifies and repeats, no wait is left open, the
// main program is ordered and the relay keeps its rows; the scalar core's
// sends reach the tiles the streamed compile's infeeds reach, the tiles
// receive into the same walks, and the cache holds the layout's rows the
// host would have streamed, one per line either way.
TEST(CachedModelsTest, ZInBlocksLoadedOnceAreRelayed) {
  const std::string model =
      ConvolutionModel({13, 2, 7, 4, 4, 1, 2}, /*depthwise=*/false);
  size_t row_bytes = 0;
  size_t parameter_row_bytes = 1;
  {
    const std::unique_ptr<BuiltModel> built = BuildModel(model, true);
    codegen::ModelCodeGenerator& context = built->context();
    const tiles::ModelCompileState& state = context.compile_target();
    const Layer* convolution = nullptr;
    for (const Layer* layer : state.layers()) {
      if (layer->kind() == layer_kind::kConvolution) convolution = layer;
    }
    ASSERT_NE(convolution, nullptr);
    const tiles::ZInTilingInfo* decision = state.ZInTiling(*convolution);
    ASSERT_NE(decision, nullptr);
    EXPECT_EQ(decision->kind, 4);
    EXPECT_EQ(decision->loading_count, 1);
    EXPECT_TRUE(codegen::HasCachingEntry(context, *convolution));
    EXPECT_TRUE(tiles::ZFitsConfigLimit(
        *convolution, state, true,
        tiles::SingleParameterLoad(state, *convolution)));
    testing::ExpectMainProgramOrdered(context);
    EXPECT_EQ(ExpectRelayedRowsKept(*built, 0), 1);
    row_bytes = static_cast<size_t>(model::RangeSize(
        state.Record(*convolution).parameter_layout->z_out_block.row_region.x));
    parameter_row_bytes = static_cast<size_t>(context.parameter_row_bytes());
  }
  const CachedCompile first = CompileWithCaching(model);
  ExpectCachedPackage(model, first);
  ExpectNoWaitOpen(model);
  const CachedCompile streamed = CompileWithCaching(model, false);
  EXPECT_EQ(testing::CountNamed(streamed.program, "::HostToScalarCore"), 1);
  EXPECT_EQ(testing::CountNamed(first.program, "::HostToScalarCore"), 0);

  const std::vector<isa::InstructionProto> sends =
      Named(first.program, "::ScalarCoreToRing");
  const std::vector<isa::InstructionProto> infeeds =
      Named(streamed.program, "::ScalarCoreToRing");
  ASSERT_EQ(sends.size(), infeeds.size());
  for (size_t i = 0; i < sends.size(); ++i) {
    EXPECT_THAT(sends[i].infeed().ring_targets().tile_enables(),
                ::testing::ElementsAreArray(
                    infeeds[i].infeed().ring_targets().tile_enables()))
        << "send " << i;
  }
  const std::vector<isa::InstructionProto> receives =
      Named(first.program, "::RingToWide");
  const std::vector<isa::InstructionProto> streamed_receives =
      Named(streamed.program, "::RingToWide");
  ASSERT_EQ(receives.size(), streamed_receives.size());
  for (size_t i = 0; i < receives.size(); ++i) {
    EXPECT_EQ(receives[i].dma().write().SerializeAsString(),
              streamed_receives[i].dma().write().SerializeAsString())
        << "receive " << i;
  }

  const ChipConfig chip = isa::testing::FirstGenerationChip();
  std::string cached_package = first.package;
  std::string streamed_package = streamed.package;
  const absl::StatusOr<testing::CheckedPackage> cached =
      testing::CheckPackage(cached_package, chip);
  const absl::StatusOr<testing::CheckedPackage> host =
      testing::CheckPackage(streamed_package, chip);
  ASSERT_TRUE(cached.ok() && host.ok());
  ASSERT_EQ(cached->executables.size(), 2u);
  ASSERT_EQ(host->executables.size(), 1u);
  // The host pads each of the layout's rows to a parameter row; the cache
  // holds them back to back, as the relay sends them.
  const std::vector<uint8_t>& cache = cached->executables[1].parameters;
  const std::vector<uint8_t>& stream = host->executables[0].parameters;
  ASSERT_GT(row_bytes, 0u);
  ASSERT_LE(row_bytes, parameter_row_bytes);
  ASSERT_EQ(stream.size() % parameter_row_bytes, 0u);
  const size_t rows = stream.size() / parameter_row_bytes;
  ASSERT_GE(cache.size(), rows * row_bytes);
  for (size_t r = 0; r < rows; ++r) {
    EXPECT_TRUE(std::equal(cache.begin() + r * row_bytes,
                           cache.begin() + (r + 1) * row_bytes,
                           stream.begin() + r * parameter_row_bytes))
        << "row " << r;
  }
}

// A convolution whose channels do not fit the relay and whose input depth
// comes in blocks (ConvNet(8, 8)'s second, loaded once): its cached rows go
// over the ring straight from their tile in place of the host's stream.
TEST(CachedModelsTest, ZInBlockedConvolutionsSendStraightFromTheirTiles) {
  const std::string model = frontend::test_models::ConvNet(8, 8);
  const CachedCompile first = CompileWithCaching(model);
  ExpectCachedPackage(model, first);
  ExpectNoWaitOpen(model);
  const CachedCompile streamed = CompileWithCaching(model, false);
  EXPECT_EQ(testing::CountNamed(streamed.program, "::HostToScalarCore"), 2);
  EXPECT_EQ(testing::CountNamed(first.program, "::HostToScalarCore"), 0);
  EXPECT_GT(testing::CountNamed(first.program, "::WideToRing"),
            testing::CountNamed(streamed.program, "::WideToRing"));
}

// A convolution's ring receive walks its packed layout's rows as often as
// the layout's loading count says, and the sends of its cached blocks go
// out as often as its z-in tiling decision loads them: the two agree when
// the layout is built in the loop order of the decision, as the compute's
// loops are. ConvNet(8, 8)'s second convolution and the keyword spotter's
// 1x1 convolutions take their input depth in blocks outside every output
// position, loaded once (the first loop order reloads them per position: 4
// and 14 times); made to reload them per output row, the keyword
// spotter's load them 7 times, each block sent 7 times from its tile. No
// receive of the main programs waits for lines not sent.
TEST(CachedModelsTest, ConvolutionLayoutsLoadAsTheirComputeWalks) {
  struct Case {
    const char* name;
    std::string model;
    ZInTilingKind z_in_tiling;
    int32_t most_loads;
  };
  std::vector<Case> cases = {{"convnet8", frontend::test_models::ConvNet(8, 8),
                              Z_IN_TILING_KIND_0, 1}};
  if (!testing::SharedDir().empty()) {
    const std::string kws =
        ReadWholeFile(testing::SharedDir() + "/models/kws_dscnn_int8.tflite")
            .value();
    cases.push_back({"kws_dscnn_int8", kws, Z_IN_TILING_KIND_0, 1});
    cases.push_back({"kws_by_rows", kws, Z_IN_TILING_KIND_3, 7});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<BuiltModel> built =
        BuildModel(c.model, true, c.z_in_tiling);
    ASSERT_TRUE(built->builder->compilation() != nullptr);
    codegen::ModelCodeGenerator& context = built->context();
    const tiles::ModelCompileState& state = context.compile_target();
    int32_t most_loads = 0;
    int tiled = 0;
    for (const Layer* layer : state.layers()) {
      if (layer->kind() != layer_kind::kConvolution) continue;
      SCOPED_TRACE(layer->name());
      const int32_t loads = codegen::LayerParameterLayout(context, *layer)
                                .z_out_block.loading_count;
      EXPECT_EQ(loads, tiles::DecisionRepeatCount(state, *layer));
      EXPECT_EQ(loads, tiles::FirstCompute(*state.Record(*layer).graphs.front())
                           .main_loops.LoadingCount());
      most_loads = std::max(most_loads, loads);
      tiled += state.ZInTiling(*layer) != nullptr &&
               state.ZInTiling(*layer)->kind != 1;
    }
    EXPECT_EQ(most_loads, c.most_loads);
    EXPECT_GT(tiled, 0);
    for (const program::RingMismatch& mismatch :
         testing::MainProgramRingMismatches(context)) {
      ADD_FAILURE() << program::RingMismatchToString(mismatch);
    }
  }
}

// Convolutions the plan loads once but records as blocks of one row each
// (their z-in tiling is not of the single-load kind, its repeat count is
// 1): each cached region is sent over the ring straight from its tile
// once, row by row, in place of the host's stream, wherever the plan cut
// the layer; these compiles used to end in "Compiler internal error.", and
// the 3x3 convolution of 256 channels, whose 2,308 rows the plan cuts
// inside a z-out block (2,059 on one tile, 249 on another), ran on the
// CPU. None leaves a wait open (the 1x1 model's depthwise layer takes the
// relay), and the caching executable carries the bytes the uncached
// compile streams.
TEST(CachedModelsTest, BlocksPlannedRowByRowGoStraightFromTheirTiles) {
  const struct {
    const char* name;
    std::string model;
    int layers;
    bool whole_check;
  } cases[] = {
      {"convnet4", frontend::test_models::ConvNet(4, 4), 2, true},
      {"conv_dw_1x1x64",
       ConvolutionModel({1, 1, 64, 1, 1, 1, 64}, /*depthwise=*/true), 2, false},
      {"conv_4x4x256", ConvolutionModel({4, 4, 256, 3, 3, 1, 256}, false), 1,
       true},
  };
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CachedCompile first = CompileWithCaching(c.model);
    ExpectCachedPackage(c.model, first);
    const CachedCompile streamed = CompileWithCaching(c.model, false);
    EXPECT_EQ(testing::CountNamed(streamed.program, "::HostToScalarCore"),
              c.layers);
    EXPECT_EQ(testing::CountNamed(first.program, "::HostToScalarCore"), 0);
    ExpectNoWaitOpen(c.model);
    if (!c.whole_check) continue;
    std::string cached_package = first.package;
    std::string streamed_package = streamed.package;
    const absl::StatusOr<testing::CheckedPackage> cached =
        testing::CheckPackage(cached_package, chip);
    const absl::StatusOr<testing::CheckedPackage> uncached =
        testing::CheckPackage(streamed_package, chip);
    ASSERT_TRUE(cached.ok() && uncached.ok());
    ASSERT_EQ(cached->executables.size(), 2u);
    ASSERT_EQ(uncached->executables.size(), 1u);
    EXPECT_FALSE(uncached->executables[0].parameters.empty());
    EXPECT_TRUE(cached->executables[1].parameters ==
                uncached->executables[0].parameters);
  }
}

// A cached convolution whose blocks the broadcast cannot send stays off
// the generated kinds (its model then runs on the CPU) rather than failing
// the compile: ConvNet(4, 4)'s second convolution (loaded once, its
// regions sent row by row) with its region cut short of its last row, the
// same convolution made to load its parameters twice (each z-out block
// sent once per load, so a region must hold whole blocks) with its region
// split inside its block over two tiles, and the relayed convolution of
// the first test with its one block split over two tiles.
TEST(CachedModelsTest, BlocksTheBroadcastCannotSendAreNotGenerated) {
  using Change = void (*)(executable::LayerCachingEntry&);
  const Change cut_short = [](executable::LayerCachingEntry& entry) {
    entry.tile_regions.front().rows.last -= 1;
  };
  const Change split = [](executable::LayerCachingEntry& entry) {
    executable::TileCachingRegion second = entry.tile_regions.front();
    executable::TileCachingRegion& first = entry.tile_regions.front();
    second.rows.first = first.rows.last;
    first.rows.last -= 1;
    second.tile.column = first.tile.column == 0 ? 1 : 0;
    entry.tile_regions.push_back(second);
  };
  const struct {
    const char* name;
    std::string model;
    const char* layer;
    int32_t loads;
    Change change;
  } cases[] = {
      {"convnet4", frontend::test_models::ConvNet(4, 4), "conv2", 1, cut_short},
      {"loaded_twice", frontend::test_models::ConvNet(4, 4), "conv2", 2, split},
      {"relayed", ConvolutionModel({49, 10, 1, 10, 4, 2, 4}, false), "", 1,
       split},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<BuiltModel> built = BuildModel(c.model, true);
    ASSERT_TRUE(built->builder->compilation() != nullptr);
    codegen::ModelCodeGenerator& context = built->context();
    const executable::ParameterCachingInfo* planned =
        context.parameter_caching_info();
    ASSERT_NE(planned, nullptr);
    const Layer* layer = nullptr;
    for (const tiles::LayerTiles& records :
         context.compile_target().layer_tile_infos()) {
      if (records.layer->kind() == layer_kind::kConvolution &&
          (*c.layer == '\0' || records.layer->name() == c.layer)) {
        layer = records.layer;
      }
    }
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(codegen::CoversConvolution(context, *layer));
    if (c.loads != 1) {
      tiles::ModelCompileState& state =
          *built->builder->mutable_compilation()->compile_state();
      ASSERT_NE(state.ZInTiling(*layer), nullptr);
      tiles::ZInTilingInfo decision = *state.ZInTiling(*layer);
      decision.loading_count = c.loads;
      state.SetZInTiling(*layer, decision);
      EXPECT_TRUE(codegen::CoversConvolution(context, *layer));
    }
    executable::LayerCachingEntry entry = **planned->FindLayer(*layer);
    ASSERT_EQ(entry.tile_regions.size(), 1u);
    ASSERT_GE(entry.tile_regions.front().rows.last,
              entry.tile_regions.front().rows.first + 1);
    c.change(entry);
    executable::ParameterCachingInfo changed(context.id_manager(), true);
    ASSERT_TRUE(changed.AddLayer(*layer, std::move(entry)).ok());
    context.set_parameter_caching_info(&changed);
    EXPECT_FALSE(codegen::CoversConvolution(context, *layer));
    context.set_parameter_caching_info(planned);
  }
}

// The plan caches a fully connected layer's weights in place on the tiles
// computing it while they fit there; here both layers' rows are kept on
// tiles that compute nothing, as the plan does once those tiles' cache is
// full. Each computing tile then receives its rows over the ring from the
// tiles holding them, on the second channel, its operations waiting on
// the arrivals' own counter (15): both executables verify and leave no
// wait open, and the cache holds what the uncached compile streams. A
// layer whose pieces do not hold exactly the rows its tiles take stays off
// the generated kinds, its model on the CPU, rather than failing the
// compile.
TEST(CachedModelsTest, FullyConnectedRowsCachedElsewhereComeOverTheRing) {
  // Rows per layer: 4 tiles x 1 block x (7 for fc1, 67 for fc2).
  constexpr int32_t kFirstRows = 28;
  constexpr int32_t kSecondRows = 268;
  const struct {
    const char* name;
    std::vector<executable::TileCachingRegion> second;
    bool admitted;
    // Sends of fc2's rows: one per tile and piece it takes rows from.
    int sends;
  } cases[] = {
      {"moved whole", {Piece(3, 3, 0, kSecondRows)}, true, 4},
      // Tile (0, 1) takes 33 rows from the first piece, 34 from the second.
      {"split inside a block",
       {Piece(2, 1, 0, 100), Piece(3, 2, 0, 168)},
       true,
       5},
      {"a row short", {Piece(2, 1, 0, 100), Piece(3, 2, 0, 167)}, false, 0},
      {"a row over", {Piece(3, 3, 0, kSecondRows + 1)}, false, 0},
  };
  const std::string model = TwoFullyConnectedLayers(256);
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const std::unique_ptr<BuiltModel> own = BuildModel(model, true);
  const std::unique_ptr<BuiltModel> streamed = BuildModel(model, false);
  const absl::StatusOr<testing::CheckedExecutable> uncached =
      testing::CheckExecutableBytes(streamed->builder->executable_bytes(),
                                    chip);
  ASSERT_TRUE(uncached.ok()) << uncached.status();
  const int own_sends =
      testing::CountNamed(own->context().instructions(), "::WideToRing");
  const int own_receives =
      testing::CountNamed(own->context().instructions(), "::RingToWide");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltModel built;
    built.options.mutable_parameter_caching()->set_enabled(true);
    built.partition =
        testing::TransformOnePartition(model, built.config, built.options);
    built.builder = std::make_unique<backend::ExecutableBuilder>(
        built.config, built.partition.graph.get(), built.options);
    ASSERT_TRUE(built.builder->EnsureModelCompilation().ok());
    const absl::StatusOr<backend::ModelCompileEntry> entry =
        built.builder->ParameterCachingEntry();
    const absl::StatusOr<backend::CachingRange> range =
        built.builder->ParameterCachingAddressRange();
    ASSERT_TRUE(entry.ok() && range.ok());
    absl::StatusOr<std::unique_ptr<executable::ParameterCachingInfo>> plan =
        backend::ComputeParameterCachingInfo(built.config, *range,
                                             {&*entry, 1});
    ASSERT_TRUE(plan.ok()) << plan.status();
    const Layer* first = nullptr;
    const Layer* second = nullptr;
    for (const Layer* layer : built.context().compile_target().layers()) {
      if (layer->kind() != layer_kind::kFullyConnected) continue;
      (first == nullptr ? first : second) = layer;
    }
    ASSERT_TRUE(first != nullptr && second != nullptr);
    ASSERT_TRUE((*plan)->IsInPlace(*first) && (*plan)->IsInPlace(*second));
    ASSERT_TRUE((*plan)
                    ->UpdateMemoryRegions(*first, {Piece(2, 0, 0, kFirstRows)})
                    .ok());
    ASSERT_TRUE((*plan)->UpdateMemoryRegions(*second, c.second).ok());

    // A layer its generator refuses is refused with its name, for its
    // operators to stay on the CPU.
    const absl::Status build = built.builder->Build(plan->get()).status();
    if (c.admitted) {
      ASSERT_TRUE(build.ok()) << build;
    } else {
      EXPECT_TRUE(IsLayerRefusal(build)) << build;
      EXPECT_EQ(ErrorLayerOf(build), second->name());
    }
    codegen::ModelCodeGenerator& context = built.context();
    EXPECT_EQ(codegen::CoversFullyConnected(context, *second), c.admitted);
    EXPECT_EQ(built.builder->compilation()->model_code_generated(), c.admitted);
    if (!c.admitted) continue;

    const absl::StatusOr<testing::CheckedExecutable> main =
        testing::CheckExecutableBytes(built.builder->executable_bytes(), chip);
    const absl::StatusOr<testing::CheckedExecutable> caching =
        testing::CheckExecutableBytes(built.builder->caching_executable_bytes(),
                                      chip);
    ASSERT_TRUE(main.ok()) << main.status();
    ASSERT_TRUE(caching.ok()) << caching.status();
    for (const testing::CheckedExecutable* executable : {&*main, &*caching}) {
      for (const program::UnsatisfiedWait& wait :
           testing::OpenWaitsOfExecutable(*executable, chip)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      testing::ExpectExecutableOrdered(*executable, chip);
    }
    // Nothing streamed from the host: the cache holds the rows the
    // uncached compile streams, in the order it streams them.
    EXPECT_TRUE(main->parameters.empty());
    EXPECT_EQ(testing::CountNamed(main->program, "::HostToScalarCore"), 0);
    EXPECT_TRUE(caching->parameters == uncached->parameters);
    // The computing tiles receive their rows into wide memory (in place,
    // nothing), one receive a layer for its four tiles, sent from the tiles
    // holding them: fc1's four shares from one piece, fc2's as the case
    // counts.
    const std::vector<isa::InstructionProto>& program = context.instructions();
    EXPECT_EQ(testing::CountNamed(program, "::RingToWide") - own_receives, 2);
    EXPECT_EQ(testing::CountNamed(program, "::WideToRing") - own_sends,
              4 + c.sends);
  }
}

// Parameters cached in place whose input arrived as one mergeable
// movement: every tile's operation also waits, once before its first pass,
// on the tile's streamed (14) and delivered (15) counters where they stand;
// without the merge it waits on its scale and bias (12) alone.
TEST(CachedModelsTest, InPlaceFullyConnectedOperationsWaitForMergedInputs) {
  const std::unique_ptr<BuiltModel> built =
      BuildModel(TwoFullyConnectedLayers(256), true);
  codegen::ModelCodeGenerator& context = built->context();
  const Layer* layer = nullptr;
  for (const Layer* candidate : context.compile_target().layers()) {
    if (candidate->kind() == layer_kind::kFullyConnected) layer = candidate;
  }
  ASSERT_NE(layer, nullptr);
  const LayerTileInfo& tiles = context.compile_target().TileInfoOf(*layer);
  ASSERT_TRUE(codegen::CoversInPlaceFullyConnected(context, *layer, tiles));
  // Values apart from each other and from a fresh counter's, so a wait on
  // the wrong counter or at the wrong value shows.
  constexpr int32_t kStreamed = 5;
  constexpr int32_t kDelivered = 9;
  int holding = 0;
  for (const auto& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!codegen::HoldsData(tile.output_buffer)) continue;
      ++holding;
      auto& counters = context.sync_flags().mutable_tile_counters();
      counters.At(14, tile.y, tile.x, 0) = kStreamed;
      counters.At(15, tile.y, tile.x, 0) = kDelivered;
    }
  }
  ASSERT_GT(holding, 0);

  for (const bool merged : {false, true}) {
    SCOPED_TRACE(merged);
    // A program of its own: only this layer's code in it.
    context.programs().emplace_back();
    ASSERT_TRUE(codegen::GenerateInPlaceFullyConnectedCode(context, *layer,
                                                           tiles, merged)
                    .ok());
    int operations = 0;
    for (const isa::InstructionProto& instruction : context.current_program()) {
      if (!instruction.has_tensor_operation()) continue;
      ++operations;
      const isa::TensorOperationProto& op = instruction.tensor_operation();
      const uint32_t loops = static_cast<uint32_t>(std::count_if(
          op.main_operation().loops().begin(),
          op.main_operation().loops().end(),
          [](const isa::TtuLoopProto& loop) { return !loop.name().empty(); }));
      std::vector<int> flags;
      for (const isa::SyncFlagConfigProto& wait : op.sync_flags()) {
        flags.push_back(wait.flag().tile_flag());
        if (wait.flag().tile_flag() == isa::TILE_SYNC_FLAG_12) continue;
        EXPECT_EQ(wait.initial_value(),
                  wait.flag().tile_flag() == 14 ? kStreamed : kDelivered);
        // Outside all loops of the operation: past its named ones (the
        // rest pad the unit's loop count).
        EXPECT_EQ(wait.loop_index(), loops);
      }
      const std::vector<int> expected =
          merged ? std::vector<int>{12, 14, 15} : std::vector<int>{12};
      EXPECT_EQ(flags, expected);
    }
    EXPECT_EQ(operations, holding);
  }
}

// The fully connected models: every layer's parameters are cached in
// place on the tiles that compute it, read there without any transfer into
// wide memory, and none are streamed; every wait of the main program is
// satisfied.
TEST(CachedModelsTest, FullyConnectedLayersReadTheirParametersInPlace) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const struct {
    std::string stem;
    int layers;
  } cases[] = {{"hello_world_int8", 3}, {"anomaly_fc_int8", 10}};
  for (const auto& [stem, layers] : cases) {
    SCOPED_TRACE(stem);
    const std::string model =
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value();
    const CachedCompile first = CompileWithCaching(model);
    ExpectCachedPackage(model, first);
    EXPECT_TRUE(UnsatisfiedWaits(model, true).empty());
    const CachedCompile streamed = CompileWithCaching(model, false);
    // One parameter receive into wide memory per layer fewer.
    EXPECT_EQ(testing::CountNamed(streamed.program, "::RingToWide") -
                  testing::CountNamed(first.program, "::RingToWide"),
              layers);
    EXPECT_EQ(testing::CountNamed(first.program, "::HostToScalarCore"), 0);
    // Each tile's cached region holds the layer's scale-and-bias row
    // first (one block of one operand row here), the parameter matrix
    // after it: the operation reads the matrix one row past the row the
    // unit loads (the parameter stream counts four units to a row).
    int checked = 0;
    std::optional<uint32_t> operand_row;
    for (const isa::InstructionProto& instruction : first.program) {
      if (absl::EndsWith(instruction.name(), "::WideToNLU")) {
        operand_row =
            isa::testing::StreamHeader(instruction, "read").base_address;
        EXPECT_EQ(instruction.id().kind(), 1);
      }
      if (!instruction.has_tensor_operation() ||
          !instruction.tensor_operation()
               .has_wide_memory_read_for_parameters()) {
        continue;
      }
      ASSERT_TRUE(operand_row.has_value()) << instruction.name();
      EXPECT_EQ(isa::testing::StreamHeader(instruction,
                                           "wide_memory_read_for_parameters")
                    .base_address,
                4 * (*operand_row + 1))
          << instruction.name();
      ++checked;
    }
    EXPECT_GE(checked, layers);
  }
}

// The loops of a traversal, named, innermost first.
std::vector<std::string> LoopsOf(const isa::TtuConfigProto& traversal) {
  std::vector<std::string> loops;
  for (const isa::TtuLoopProto& loop : traversal.loops()) {
    loops.push_back(absl::StrCat(loop.name(), " to ", loop.limit(), " by ",
                                 loop.step(),
                                 loop.computes_address() ? " addressed" : ""));
  }
  return loops;
}

// A fully connected layer cached in place on tiles of fewer output channels
// than a row has cells (32 units: two a tile), and on tiles of two blocks
// each (2048 units: 128 a tile): each operation reads its matrix past the
// operand rows of all its blocks, computes as the streamed compile does,
// and walks the matrix as the streamed compile walks the copy it streams
// into wide memory, block after block; each tile's counters advance by the
// tile's blocks.
TEST(CachedModelsTest, InPlaceFullyConnectedMatricesFollowAllOperandRows) {
  // The parameter stream counts four units to a row.
  constexpr uint32_t kUnitsPerRow = 4;
  const struct {
    int units;
    uint32_t blocks;
  } cases[] = {{32, 1}, {2048, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    tflite::testing::QuantizedNet net;
    net.Output(net.FullyConnected(net.Input({1, 16}), c.units,
                                  tflite::schema::ActivationFunctionType::RELU,
                                  "fc"));
    const std::string model = net.Build();
    const CachedCompile first = CompileWithCaching(model);
    ExpectCachedPackage(model, first);
    const CachedCompile streamed = CompileWithCaching(model, false);
    const std::unique_ptr<BuiltModel> built = BuildModel(model, true);
    const Layer* layer = nullptr;
    for (const Layer* candidate : built->context().compile_target().layers()) {
      if (candidate->kind() == layer_kind::kFullyConnected) layer = candidate;
    }
    ASSERT_NE(layer, nullptr);
    const uint32_t operands =
        static_cast<uint32_t>(ParameterOperandCount(*layer));
    ASSERT_GT(operands, 0u);

    std::vector<const isa::TensorOperationProto*> streamed_operations;
    for (const isa::InstructionProto& instruction : streamed.program) {
      if (instruction.has_tensor_operation() &&
          instruction.tensor_operation().has_wide_memory_read_for_parameters())
        streamed_operations.push_back(&instruction.tensor_operation());
    }
    std::optional<uint32_t> operand_row;
    size_t checked = 0;
    for (const isa::InstructionProto& instruction : first.program) {
      if (absl::EndsWith(instruction.name(), "::WideToNLU")) {
        operand_row =
            isa::testing::StreamHeader(instruction, "read").base_address;
      }
      if (!instruction.has_tensor_operation() ||
          !instruction.tensor_operation()
               .has_wide_memory_read_for_parameters()) {
        continue;
      }
      ASSERT_TRUE(operand_row.has_value()) << instruction.name();
      ASSERT_LT(checked, streamed_operations.size());
      const isa::TensorOperationProto& operation =
          instruction.tensor_operation();
      const isa::TensorOperationProto& other = *streamed_operations[checked];
      EXPECT_EQ(operation.wide_memory_read_for_parameters().base_address(),
                kUnitsPerRow * (*operand_row + c.blocks * operands));
      // The streamed copy holds one block at a time; in place, the block
      // loop steps over a block's matrix: 16 inputs, 4 rows of 4 units.
      std::vector<std::string> parameter_loops =
          LoopsOf(other.wide_memory_read_for_parameters());
      if (c.blocks > 1) {
        for (std::string& loop : parameter_loops) {
          if (absl::StartsWith(loop, "zo.block ")) {
            loop = absl::StrCat("zo.block to ", 16 * (c.blocks - 1),
                                " by 16 addressed");
          }
        }
      }
      EXPECT_EQ(LoopsOf(operation.wide_memory_read_for_parameters()),
                parameter_loops);
      EXPECT_EQ(LoopsOf(operation.main_operation()),
                LoopsOf(other.main_operation()));
      EXPECT_THAT(LoopsOf(operation.main_operation()),
                  ::testing::Contains(
                      absl::StrCat("zo.block to ", c.blocks - 1, " by 1")));
      ++checked;
    }
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(checked, streamed_operations.size());

    // Coded again, the layer advances each holding tile's progress (0) and
    // scale-and-bias (12) counters by its blocks: the layers after it wait on
    // both.
    codegen::ModelCodeGenerator& context = built->context();
    const LayerTileInfo& tiles = context.compile_target().TileInfoOf(*layer);
    ASSERT_TRUE(codegen::CoversInPlaceFullyConnected(context, *layer, tiles));
    auto& counters = context.sync_flags().mutable_tile_counters();
    std::vector<std::pair<int32_t, int32_t>> before;
    for (const auto& row : tiles.rows) {
      for (const TileInfo& tile : row) {
        if (!codegen::HoldsData(tile.output_buffer)) continue;
        before.emplace_back(counters.At(0, tile.y, tile.x, 0),
                            counters.At(12, tile.y, tile.x, 0));
      }
    }
    ASSERT_FALSE(before.empty());
    context.programs().emplace_back();
    ASSERT_TRUE(codegen::GenerateInPlaceFullyConnectedCode(context, *layer,
                                                           tiles, false)
                    .ok());
    size_t index = 0;
    const uint32_t mask = context.sync_flags().tile_mask();
    for (const auto& row : tiles.rows) {
      for (const TileInfo& tile : row) {
        if (!codegen::HoldsData(tile.output_buffer)) continue;
        const auto [progress, scale_bias] = before[index++];
        EXPECT_EQ(static_cast<uint32_t>(counters.At(0, tile.y, tile.x, 0)),
                  (progress + c.blocks) & mask);
        EXPECT_EQ(static_cast<uint32_t>(counters.At(12, tile.y, tile.x, 0)),
                  (scale_bias + c.blocks) & mask);
      }
    }
  }
}

// Softmaxes over class counts that are no whole number of lanes: the scale
// rows of their two rescalings are cached in place and the non-linear
// units load them where they lie, so the cached compile has none of the
// streamed compile's ring receives of the rows (one per rescaling and tile
// holding output) nor its host stream; neither compile leaves a wait open.
TEST(CachedModelsTest, RescalingScaleRowsAreReadInPlace) {
  const struct {
    int32_t classes;
    int tiles;
  } cases[] = {{10, 1}, {1001, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.classes);
    tflite::testing::QuantizedNet net;
    net.Output(net.Softmax(net.Input({1, c.classes}), "softmax"));
    const std::string model = net.Build();
    const CachedCompile first = CompileWithCaching(model);
    ExpectCachedPackage(model, first);
    const CachedCompile streamed = CompileWithCaching(model, false);
    EXPECT_GT(streamed.streamed, 0);
    EXPECT_EQ(testing::CountNamed(streamed.program, "::RingToWide") -
                  testing::CountNamed(first.program, "::RingToWide"),
              2 * c.tiles);
    EXPECT_EQ(testing::CountNamed(first.program, "::HostToScalarCore"), 0);
    EXPECT_EQ(testing::CountNamed(first.program, "::WideToNLU"),
              testing::CountNamed(streamed.program, "::WideToNLU"));
    for (bool caching : {true, false}) {
      for (const program::UnsatisfiedWait& wait :
           UnsatisfiedWaits(model, caching)) {
        ADD_FAILURE() << caching << ": "
                      << program::UnsatisfiedWaitToString(wait);
      }
    }
  }
}

// A softmax whose rescalings' rows the plan caches off the tiles that
// compute them (their room taken by a model planned before): over 10
// classes (one tile computes each rescaling) and over 1001 (the classes
// split over the 16 tiles), each rescaling's rows moved into pieces on
// other tiles. Every computing tile receives its rows over the ring from
// the tiles holding them, the pieces read in order exactly once (a tile's
// share may span two pieces), in place of the host's stream, and no wait
// of the layer's code is left open. Pieces a row short or a row long of
// what the tiles take leave the layer ungenerated.
TEST(CachedModelsTest, RescalingRowsCachedElsewhereComeOverTheRing) {
  struct Case {
    int32_t classes;
    int tiles;
    std::vector<executable::TileCoord> holders;
  };
  for (const Case& c :
       {Case{10, 1, {{0, 1}}}, Case{1001, 16, {{1, 2}, {2, 1}}}}) {
    SCOPED_TRACE(c.classes);
    tflite::testing::QuantizedNet net;
    net.Output(net.Softmax(net.Input({1, c.classes}), "softmax"));
    const std::unique_ptr<BuiltModel> built = BuildModel(net.Build(), true);
    codegen::ModelCodeGenerator& context = built->context();
    const executable::ParameterCachingInfo* planned =
        context.parameter_caching_info();
    ASSERT_NE(planned, nullptr);
    const int32_t columns = context.config().tile_config().tile_columns();
    int rescalings = 0;
    for (const Layer* layer : context.compile_target().layers()) {
      if (layer->kind() != layer_kind::kRescaling ||
          !planned->FindLayer(*layer).ok()) {
        continue;
      }
      SCOPED_TRACE(layer->name());
      ++rescalings;
      const executable::LayerCachingEntry in_place =
          **planned->FindLayer(*layer);
      ASSERT_TRUE(in_place.tile_regions.front().in_place);
      int32_t rows = 0;
      for (const executable::TileCachingRegion& region :
           in_place.tile_regions) {
        rows += region.rows.last - region.rows.first + 1;
      }
      // `rows + extra` rows from row 100 on, split evenly over the holders.
      const auto elsewhere = [&](int32_t extra) {
        executable::LayerCachingEntry entry = in_place;
        entry.tile_regions.clear();
        int32_t left = rows + extra;
        for (size_t i = 0; i < c.holders.size(); ++i) {
          const int32_t piece = i + 1 < c.holders.size() ? left / 2 : left;
          executable::TileCachingRegion region;
          region.tile = c.holders[i];
          region.rows = {100, 100 + piece - 1};
          entry.tile_regions.push_back(region);
          left -= piece;
        }
        return entry;
      };
      for (int32_t extra : {-1, 1}) {
        executable::ParameterCachingInfo wrong(context.id_manager(), true);
        ASSERT_TRUE(wrong.AddLayer(*layer, elsewhere(extra)).ok());
        context.set_parameter_caching_info(&wrong);
        EXPECT_FALSE(codegen::CoversRescaling(context, *layer)) << extra;
      }
      executable::ParameterCachingInfo moved(context.id_manager(), true);
      ASSERT_TRUE(moved.AddLayer(*layer, elsewhere(0)).ok());
      context.set_parameter_caching_info(&moved);
      EXPECT_TRUE(codegen::CoversRescaling(context, *layer));
      ASSERT_TRUE(codegen::BeginProgram(context).ok());
      const tiles::SyncFlags start = context.sync_flags();
      const absl::Status generated = codegen::GenerateRescalingCode(
          context, *layer, context.compile_target().TileInfoOf(*layer));
      context.set_parameter_caching_info(planned);
      ASSERT_TRUE(generated.ok()) << generated;
      const codegen::Program& program = context.current_program();
      for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
               {program}, context.id_manager(), start)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      program::testing::ExpectAccessesOrdered({program}, context.config(),
                                              &start);
      EXPECT_EQ(testing::CountNamed(program, "::RingToWide"), c.tiles);
      EXPECT_EQ(testing::CountNamed(program, "::HostToScalarCore"), 0);
      int64_t sent = 0;
      for (const isa::InstructionProto& instruction : program) {
        EXPECT_FALSE(instruction.has_infeed());
        if (instruction.name() != "::WideToRing") continue;
        sent += tiles::LoopsFromTtuConfig(instruction.dma().read())
                    .TotalIterations(0);
        int senders = 0;
        for (const executable::TileCoord& holder : c.holders) {
          senders +=
              instruction.tile_enables(holder.row * columns + holder.column);
        }
        EXPECT_EQ(senders, 1);
      }
      EXPECT_EQ(sent, rows);
    }
    EXPECT_EQ(rescalings, 2);
  }
}

// `layers` 3x3 convolutions of 128 channels on an 8x8 image: 55 of them
// take all but 291 rows of two tiles' caches.
std::string WideConvolutionChain(int layers) {
  tflite::testing::QuantizedNet net;
  int x = net.Input({1, 8, 8, 128});
  for (int i = 0; i < layers; ++i) {
    x = net.Conv2D(x, 128, 3, 1, tflite::schema::Padding::SAME,
                   tflite::testing::QuantizedNet::Activation::RELU,
                   absl::StrCat("conv", i));
  }
  net.Output(x);
  return net.Build();
}

std::string SoftmaxModel(int32_t classes) {
  tflite::testing::QuantizedNet net;
  net.Output(net.Softmax(net.Input({1, classes}), "softmax"));
  return net.Build();
}

struct CoCompiled {
  bool generated = false;
  // Rescalings whose rows are cached, but not where they are computed.
  int rescalings_cached_elsewhere = 0;
};

// The models' one partitions, transformed as the front end does, compiled
// together under one caching plan with the command line's options. Every
// model whose code is generated leaves no wait of its main or caching
// program open and packs into a package that verifies, with its caching
// executable.
std::vector<CoCompiled> CompileTogether(
    const std::vector<std::string>& models) {
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  options.mutable_parameter_caching()->set_enabled(true);
  std::vector<testing::TransformedPartition> partitions;
  std::vector<const LayerGraph*> graphs;
  for (const std::string& model : models) {
    partitions.push_back(
        testing::TransformOnePartition(model, config, options));
    graphs.push_back(partitions.back().graph.get());
  }
  backend::Compiler compiler;
  const absl::Status compiled = compiler.Compile(
      config, std::vector<CompilerOptions>(graphs.size(), options), graphs,
      nullptr);
  EXPECT_TRUE(compiled.ok()) << compiled;
  std::vector<CoCompiled> results(graphs.size());
  if (!compiled.ok()) return results;
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  for (size_t i = 0; i < graphs.size(); ++i) {
    SCOPED_TRACE(i);
    backend::ExecutableBuilder& builder =
        **compiler.GetCompiledModel(graphs[i]);
    results[i].generated = builder.compilation()->model_code_generated();
    if (!results[i].generated) continue;
    codegen::ModelCodeGenerator& context =
        *builder.mutable_compilation()->code_generator();
    const tiles::SyncFlags start(&context.config(),
                                 &context.config().interconnect(),
                                 &context.parallelism(), &context.id_manager());
    for (const codegen::Program* program :
         {&context.instructions(), &context.caching_instructions()}) {
      for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
               {*program}, context.id_manager(), start)) {
        ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
      }
      program::testing::ExpectAccessesOrdered({*program}, context.config(),
                                              &start);
    }
    std::string package = backend::PackModelExecutables(builder);
    const absl::StatusOr<testing::CheckedPackage> checked =
        testing::CheckPackage(package, chip);
    EXPECT_TRUE(checked.ok()) << checked.status();
    if (checked.ok()) EXPECT_EQ(checked->executables.size(), 2u);
    for (const Layer* layer : context.compile_target().layers()) {
      results[i].rescalings_cached_elsewhere +=
          layer->kind() == layer_kind::kRescaling &&
          codegen::HasCachingEntry(context, *layer) &&
          !codegen::HasParameterCachingEntry(context, *layer);
    }
  }
  return results;
}

// A softmax over 1001 classes compiled after a chain of convolutions that
// leaves none of the 16 tiles room for its rescalings' rows where they are
// computed (softmax.compute.exp_beta and the padding rescale): the plan
// caches their rows on the two tiles with room left and the rescalings
// take them over the ring. Compiled first, the softmax keeps its rows in
// place. In either order each model compiles as it does alone, no wait of
// any main or caching program is left open and every package verifies;
// the softmax used to stay on the CPU behind the chain.
TEST(CachedModelsTest, CoCompiledModelsShareTheCacheInEitherOrder) {
  const std::string chain = WideConvolutionChain(55);
  const std::string softmax = SoftmaxModel(1001);
  ASSERT_TRUE(CompileTogether({chain})[0].generated);
  ASSERT_TRUE(CompileTogether({softmax})[0].generated);
  const struct {
    const char* name;
    std::vector<std::string> models;
    size_t softmax;
    int rescalings_cached_elsewhere;
  } cases[] = {{"chain first", {chain, softmax}, 1, 2},
               {"softmax first", {softmax, chain}, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CoCompiled> together = CompileTogether(c.models);
    ASSERT_EQ(together.size(), 2u);
    EXPECT_TRUE(together[0].generated);
    EXPECT_TRUE(together[1].generated);
    EXPECT_EQ(together[c.softmax].rescalings_cached_elsewhere,
              c.rescalings_cached_elsewhere);
  }
}

// Relays one after the other share the scalar-memory buffer: each
// relay's receive starts again at the buffer's first row, while the
// previous relay's send may still hold up to P - 1 rows (P = 64 here) of
// the P x 2 in the buffer that it has not taken out. The convolution's 164
// rows leave 36 of them in the first rows the depthwise layer's receive
// writes, so that receive first waits on a token until all are sent.
// Replayed row by row over the two scalar queues' waits, no receive writes
// a row whose send may still have to take it out, and no send reads a row
// before it arrived; without the token the 36 rows would be overwritten.
TEST(CachedModelsTest, RelaysNeverOverwriteRowsNotYetSent) {
  const std::unique_ptr<BuiltModel> built = BuildModel(
      ConvolutionModel({49, 10, 1, 10, 4, 2, 4}, /*depthwise=*/true), true);
  std::vector<isa::InstructionProto> program = built->context().instructions();
  EXPECT_EQ(ExpectRelayedRowsKept(*built, 1), 2);
  program.erase(std::remove_if(program.begin(), program.end(),
                               [](const isa::InstructionProto& instruction) {
                                 return RelayTokens({instruction}) > 0;
                               }),
                program.end());
  EXPECT_EQ(testing::ReplayRelayBuffers(
                program, built->context().sync_flags().global_mask())
                .faults.size(),
            36u);
}

// A relay's receive writes the rows its pull brings past what the send
// takes out (fewer than P); nothing reads them, and the next relay's
// receive writes the same rows again for its send. No send orders those
// two writes, so the next receive first waits until the earlier ones are
// done: the ordering checker then finds every access of the main program
// ordered (without the wait, the two outfeeds' writes of such a row in
// each of these models).
TEST(CachedModelsTest, RelaysWaitForRowsReceivedPastTheirSend) {
  const struct {
    const char* name;
    ConvolutionShape shape;
  } cases[] = {
      {"conv_dw", {49, 10, 1, 10, 4, 2, 4}},
      {"3x3 then depthwise", {33, 51, 2, 3, 3, 1, 2}},
      {"1x1 then depthwise", {31, 49, 2, 1, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<BuiltModel> built =
        BuildModel(ConvolutionModel(c.shape, /*depthwise=*/true), true);
    program::testing::ExpectAccessesOrdered({built->context().instructions()},
                                            built->context().config());
  }
}

// A layer whose parameters stream in more rows than half the global
// counters' range: the host stream fills the scalar core's parameter rows
// as the infeeds send them on, a queue's length apart, so no wait of
// either side is left open; nor with caching on.
TEST(CachedModelsTest, ParameterStreamsLongerThanHalfTheCountersAreMet) {
  tflite::testing::QuantizedNet net;
  net.Output(net.FullyConnected(net.Input({1, 4096}), 640,
                                tflite::schema::ActivationFunctionType::RELU,
                                "fc"));
  const std::string model = net.Build();
  for (bool caching : {false, true}) {
    SCOPED_TRACE(caching);
    std::unique_ptr<BuiltModel> built = BuildModel(model, caching);
    codegen::ModelCodeGenerator& context = built->context();
    int64_t rows = 0;
    for (const isa::InstructionProto& instruction : context.instructions()) {
      if (!instruction.has_sync_watcher() ||
          instruction.sync_watcher().queue() != isa::RANGE2_0) {
        continue;
      }
      rows += tiles::LoopsFromTtuConfig(instruction.sync_watcher().traversal())
                  .TotalIterations(0);
    }
    // Cached, the parameters need no stream.
    if (!caching) EXPECT_GT(rows, context.sync_flags().global_half_mask());
    for (const program::UnsatisfiedWait& wait : UnsatisfiedWaits(*built)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
  }
}

// Every grid tile, not the scalar core.
emit::TileSet EveryTile(const codegen::ModelCodeGenerator& context) {
  emit::TileSet tiles(context.grid_tile_count() + 1, true);
  tiles.back() = false;
  return tiles;
}

// The sync flags after the current program's instructions, replayed from
// `start` as the hardware runs them.
tiles::SyncFlags Replayed(codegen::ModelCodeGenerator& context,
                          tiles::SyncFlags start) {
  for (const isa::InstructionProto& instruction : context.current_program()) {
    if (instruction.has_tensor_operation() || instruction.has_dma() ||
        instruction.has_sync_watcher() || instruction.has_infeed() ||
        instruction.has_outfeed() || instruction.has_sync_flag_operation() ||
        instruction.has_global_sync_token()) {
      program::ApplyInstructionSyncEffects(instruction, context.id_manager(),
                                           start);
    }
  }
  return start;
}

// The code generator counts the ring tokens as the sends give them: the
// scalar core's counters 5 and 6 and every tile's 17 and 18 stand where
// the replay of the emitted instructions leaves them.
void ExpectMirrorCountsRingTokens(codegen::ModelCodeGenerator& context,
                                  const tiles::SyncFlags& start) {
  const tiles::SyncFlags replayed = Replayed(context, start);
  const tiles::SyncFlags& mirror = context.sync_flags();
  for (int32_t counter : {5, 6}) {
    EXPECT_EQ(mirror.global_counters()[counter],
              replayed.global_counters()[counter])
        << "global counter " << counter;
  }
  for (int32_t flag : {17, 18}) {
    for (int32_t row = 0; row < context.id_manager().rows(); ++row) {
      for (int32_t column = 0; column < context.id_manager().columns();
           ++column) {
        EXPECT_EQ(mirror.tile_counters().At(flag, row, column, 0),
                  replayed.tile_counters().At(flag, row, column, 0))
            << "flag " << flag << " of tile " << row << ", " << column;
      }
    }
  }
}

// The keyword spotter's cached layers take every road of the broadcast:
// relays through scalar memory, the z-out blocks of its first 1x1
// convolution repeated for each load (made to load its parameters twice
// here), and single sends of whole regions (its other 1x1 convolutions,
// loaded once, and its dense layer, one ring token for its 43 rows); on
// either channel each road advances the ring-token counters by what its
// sends give.
TEST(CachedModelsTest, BroadcastsCountTheRingTokensTheirSendsGive) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const std::unique_ptr<BuiltModel> built = BuildModel(
      ReadWholeFile(testing::SharedDir() + "/models/kws_dscnn_int8.tflite")
          .value(),
      true);
  codegen::ModelCodeGenerator& context = built->context();
  tiles::ModelCompileState& state =
      *built->builder->compilation()->compile_state();
  for (const Layer* layer : state.layers()) {
    const tiles::ZInTilingInfo* decision = state.ZInTiling(*layer);
    if (decision == nullptr || decision->kind == 1 ||
        !codegen::HasCachingEntry(context, *layer)) {
      continue;
    }
    tiles::ZInTilingInfo twice = *decision;
    twice.loading_count = 2;
    state.SetZInTiling(*layer, twice);
    break;
  }
  const model::TensorMemoryBuffer none(0, 0, 0, model::ParameterTensorLayout());
  std::set<std::pair<bool, bool>> roads;
  for (const Layer* layer : state.layers()) {
    if (!codegen::HasCachingEntry(context, *layer) ||
        !codegen::CoversCachedParameterBroadcast(context, *layer)) {
      continue;
    }
    const bool single = tiles::SingleParameterLoad(state, *layer);
    roads.insert({tiles::ZFitsConfigLimit(*layer, state, true, single),
                  tiles::DecisionRepeatCount(state, *layer) == 1});
    for (int32_t channel : {0, 1}) {
      SCOPED_TRACE(layer->name() + " on channel " + std::to_string(channel));
      ASSERT_TRUE(codegen::BeginProgram(context).ok());
      const tiles::SyncFlags start = context.sync_flags();
      ASSERT_TRUE(codegen::EmitCachedParameterBroadcast(
                      context, *layer, none, none, channel, EveryTile(context))
                      .ok());
      ExpectMirrorCountsRingTokens(context, start);
    }
  }
  // (relay, loaded once): relays, repeated blocks, single sends.
  EXPECT_EQ(roads, (std::set<std::pair<bool, bool>>{
                       {true, true}, {false, false}, {false, true}}));
}

// A relay whose parameter rows are no whole number of wide rows pulls its
// region in blocks of m wide rows that hold whole parameter rows, one
// ring token a block. Here the depthwise layer's rows take 5 units (one of
// padding added), so m = lcm(5, 64) / 64 = 5: its 9 cached rows leave the
// tile in 2 blocks, every row once, and the mirror counts 2 tokens.
TEST(CachedModelsTest, RelaysPullBlocksOfWholeParameterRows) {
  const std::unique_ptr<BuiltModel> built = BuildModel(
      ConvolutionModel({16, 16, 48, 3, 3, 1, 48}, /*depthwise=*/true), true);
  codegen::ModelCodeGenerator& context = built->context();
  tiles::ModelCompileState& state =
      *built->builder->compilation()->compile_state();
  const Layer* depthwise = nullptr;
  for (const Layer* layer : state.layers()) {
    if (layer->kind() == layer_kind::kDepthwiseConvolution) depthwise = layer;
  }
  ASSERT_NE(depthwise, nullptr);
  model::IndexRange& row =
      state.Record(*depthwise).parameter_layout->z_out_block.row_region.x;
  model::RangeAppend(&row, true, context.unit_width());
  ASSERT_EQ(model::RangeSize(row), 5 * context.unit_width());

  // The same plan but for the region: 9 rows now hold the layer's 540
  // scalar rows (of 64 a row).
  executable::ParameterCachingInfo plan(context.id_manager(), true);
  executable::LayerCachingEntry entry =
      *context.parameter_caching_info()->FindLayer(*depthwise).value();
  ASSERT_EQ(entry.tile_regions.size(), 1u);
  entry.tile_regions[0].rows.last = entry.tile_regions[0].rows.first + 8;
  ASSERT_TRUE(plan.AddLayer(*depthwise, entry).ok());
  context.set_parameter_caching_info(&plan);

  ASSERT_TRUE(codegen::BeginProgram(context).ok());
  const tiles::SyncFlags start = context.sync_flags();
  const absl::Status relayed = codegen::RelayCachedParametersThroughScalarCore(
      context, *depthwise, 0, EveryTile(context));
  ASSERT_TRUE(relayed.ok()) << relayed;
  ExpectMirrorCountsRingTokens(context, start);
  EXPECT_EQ(context.sync_flags().global_counters()[5],
            (start.global_counters()[5] + 2) & start.global_mask());
  int pulls = 0;
  for (const isa::InstructionProto& instruction : context.current_program()) {
    if (!instruction.has_dma() || instruction.dma().dma_opcode() != 1) {
      continue;
    }
    ++pulls;
    EXPECT_EQ(
        tiles::LoopsFromTtuConfig(instruction.dma().read()).TotalIterations(0),
        9);
  }
  EXPECT_EQ(pulls, 1);
}

// The cached rows of two shared models, one line per cached layer in the
// compile state's order: its kind, then per region the tile, its rows and
// "*" for in-place use. Every tile's rows are packed from the range's first
// row up, the in-place layers first (those with more regions first), then
// the block layers in layer order: kws_dscnn_int8's one in-place layer, the
// classifier's fully connected one, takes rows 0-16 of tile (0, 0); its
// convolutions, each loaded once (those with more channels than fit one
// load too), ask for one-row blocks that land whole on one tile each, none
// beside the classifier. anomaly_fc_int8's layers are all in place: the
// last one, on ten tiles, first; the one on a single tile last.
TEST(CachedModelsTest, SharedModelPlansPackInPlaceLayersFirst) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  const struct {
    std::string stem;
    std::vector<std::string> plan;
  } cases[] = {
      {"kws_dscnn_int8",
       {"CONVOLUTION 3,1:0-42", "DEPTHWISE_CONVOLUTION 0,1:0-11",
        "CONVOLUTION 1,1:0-18", "DEPTHWISE_CONVOLUTION 0,2:0-11",
        "CONVOLUTION 3,0:0-18", "DEPTHWISE_CONVOLUTION 1,2:0-11",
        "CONVOLUTION 2,3:0-18", "DEPTHWISE_CONVOLUTION 3,2:0-11",
        "CONVOLUTION 0,3:0-18", "FULLY_CONNECTED 0,0:0-16*"}},
      {"anomaly_fc_int8",
       {"FULLY_CONNECTED 0,0:33-193* 0,1:33-193*",
        "FULLY_CONNECTED 0,0:194-226* 0,1:194-226*",
        "FULLY_CONNECTED 0,0:227-259* 0,1:227-259*",
        "FULLY_CONNECTED 0,0:260-292* 0,1:260-292*",
        "FULLY_CONNECTED 0,0:395-427*",
        "FULLY_CONNECTED 0,0:293-295* 0,1:293-295*",
        "FULLY_CONNECTED 0,0:296-328* 0,1:296-328*",
        "FULLY_CONNECTED 0,0:329-361* 0,1:329-361*",
        "FULLY_CONNECTED 0,0:362-394* 0,1:362-394*",
        "FULLY_CONNECTED 0,0:0-32* 0,1:0-32* 0,2:0-32* 0,3:0-32* 1,0:0-32* "
        "1,1:0-32* 1,2:0-32* 1,3:0-32* 2,0:0-32* 2,1:0-32*"}},
  };
  for (const auto& [stem, plan] : cases) {
    SCOPED_TRACE(stem);
    const std::unique_ptr<BuiltModel> built = BuildModel(
        ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
            .value(),
        true);
    codegen::ModelCodeGenerator& context = built->context();
    const executable::ParameterCachingInfo* planned =
        context.parameter_caching_info();
    ASSERT_NE(planned, nullptr);
    std::vector<std::string> lines;
    for (const tiles::LayerTiles& records :
         context.compile_target().layer_tile_infos()) {
      const auto entry = planned->FindLayer(*records.layer);
      if (!entry.ok()) continue;
      std::string line = model::LayerTypeName(records.layer->kind());
      for (const executable::TileCachingRegion& region :
           (*entry)->tile_regions) {
        absl::StrAppend(&line, " ", region.tile.row, ",", region.tile.column,
                        ":", region.rows.first, "-", region.rows.last,
                        region.in_place ? "*" : "");
      }
      lines.push_back(line);
    }
    EXPECT_EQ(lines, plan);
  }
}

}  // namespace
}  // namespace korvex
