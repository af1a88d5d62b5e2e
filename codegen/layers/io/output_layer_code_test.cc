/*
 * Exercises the choice and the arithmetic of sending model outputs to the host. Pure planning is
 * tested on plain byte lists, the choice between tile road and scalar road on small layer graphs,
 * and the opening fence on hand-made layer orders. The last test goes furthest: it emits real
 * programs for a scalar-memory producer, runs them in a scalar core interpreter and compares the
 * words streamed out with the rows placed in memory. Contexts come from a fixture whose state,
 * such as tile records, programs and output registers, each test fills only as far as the code
 * under test reads it.
 */
#include "codegen/layers/io/output_layer_code.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/layer_pieces/testing/output_layers.h"
#include "emit/scalar_memory_allocator.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;

// The misaligned flag is an input here, not derived from the sizes. In the second case 12 is no
// multiple of 8, yet one DMA is right: the emitter raises the flag only for a tile before the
// last, since a short last tile shifts no piece after it. The total is then 16 + 16 = 32.
TEST(PlanOutputDmasTest, OneDmaUnlessATileIsMisaligned) {
  const struct {
    std::vector<int32_t> tiles;
    bool misaligned;
    std::vector<OutputDma> expected;
  } cases[] = {
      // Whole host words: one DMA of the rounded total.
      {{16, 16, 8}, false, {{0, 40}}},
      {{16, 12}, false, {{0, 32}}},
      // A misaligned tile: one per tile, each u bytes further, u growing by
      // the tile's bytes rounded up to the lane count.
      {{12, 12, 5}, true, {{0, 16}, {12, 16}, {24, 8}}},
  };
  for (const auto& c : cases) {
    // Both the alignment and the lane count must be powers of two, or the planner ends in a fatal
    // check.
    const std::vector<OutputDma> dmas =
        PlanOutputDmas(c.tiles, c.misaligned, /*alignment=*/8,
                       /*lane_count=*/4);
    // A fatal assertion, because the loop below indexes the expected list by the planned DMAs.
    ASSERT_EQ(dmas.size(), c.expected.size());
    for (size_t i = 0; i < dmas.size(); ++i) {
      EXPECT_EQ(dmas[i].offset, c.expected[i].offset) << i;
      EXPECT_EQ(dmas[i].bytes, c.expected[i].bytes) << i;
    }
  }
}

// The per-tile DMAs overlap by up to alignment - lane_count bytes, but the
// last one ends within the host buffer rounded up to the alignment: later
// DMAs rewrite the overlap with the right bytes and nothing lands outside.
TEST(PlanOutputDmasTest, LastByteStaysWithinTheRoundedBuffer) {
  // With alignment 8 and lane count 4 these tiles give offsets 0, 12, 16, 36 and sizes 16, 8, 24,
  // 16. The last DMA ends at 36 + 16 = 52, while the host buffer holds 16 + 8 + 24 + 16 = 64
  // bytes.
  const std::vector<int32_t> tiles = {12, 4, 20, 12};
  // The output record sizes the host buffer as its pieces, each rounded up
  // to the alignment.
  int64_t host_bytes = 0;
  for (int32_t bytes : tiles) host_bytes += (bytes + 7) / 8 * 8;
  const std::vector<OutputDma> dmas = PlanOutputDmas(tiles, true, 8, 4);
  const OutputDma& last = dmas.back();
  EXPECT_LE(last.offset + last.bytes, host_bytes);
  // Each DMA may run past the start of the next by at most the gap between the two roundings. Here
  // every neighbouring pair overlaps by exactly 4 bytes, for instance 0 + 16 against 12.
  for (size_t i = 1; i < dmas.size(); ++i) {
    EXPECT_LE(dmas[i - 1].offset + dmas[i - 1].bytes - dmas[i].offset, 8 - 4);
  }
}

class OutputRoadTest : public ::testing::Test {
 protected:
  // Builds an input feeding an output, plus a shard of it, all with the same 4, 2, 3 extents. The
  // batch has to be written into the regions afterwards, as the layer builders take only the other
  // three extents; the output region's batch is the one the road choice reads.
  std::unique_ptr<LayerGraph> Graph(int batch) {
    model::LayerProto input = MakeInputLayer("in", 4, 2, 3);
    korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), batch,
                                4, 2, 3);
    korvex::testing::FillRegion(input.mutable_input()->mutable_padded_shape(),
                                batch, 4, 2, 3);
    model::LayerProto output = testing::Output("in", 4, 2, 3);
    korvex::testing::FillRegion(
        output.mutable_output()->mutable_output_region(), batch, 4, 2, 3);
    return GraphOf({input, output, testing::Shard("shard", 0)});
  }
};

// Either the flexible partitioner or a batch above one is enough for the tile road, but only for
// an OUTPUT. The last case sets both for a shard, which still stays on the scalar road because its
// kind is tested first.
TEST_F(OutputRoadTest, BatchOneOutputsAndShardsTakeTheScalarRoad) {
  const std::unique_ptr<LayerGraph> single = Graph(1);
  const std::unique_ptr<LayerGraph> batched = Graph(2);
  CompilerOptions flexible;
  flexible.set_use_flexible_partitioner(true);
  testing::ContextFixture plain;
  testing::ContextFixture with_flexible(isa::testing::FirstGenerationChip(),
                                        flexible);
  const struct {
    const LayerGraph* graph;
    const char* layer;
    testing::ContextFixture* fixture;
    bool tile_road;
  } cases[] = {
      {single.get(), "out", &plain, false},
      {batched.get(), "out", &plain, true},
      {single.get(), "out", &with_flexible, true},
      {single.get(), "shard", &plain, false},
      {batched.get(), "shard", &with_flexible, false},
  };
  for (const auto& c : cases) {
    const Layer* layer = c.graph->FindLayer(c.layer);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(TakesTileOutputRoad(c.fixture->context(), *layer), c.tile_road)
        << c.layer;
  }
}

// The default tile record is enough: with batch one and no flexible partitioner the road is chosen
// from the layer alone, and the record is merely passed on to the callback.
TEST_F(OutputRoadTest, ScalarRoadHandsOverAndReportsFailuresAsInternal) {
  const std::unique_ptr<LayerGraph> graph = Graph(1);
  testing::ContextFixture fixture;
  const LayerTileInfo tiles;
  std::vector<std::string> handed;
  const OutputShardTransfers recording =
      [&handed](ModelCodeGenerator&, const Layer& layer, const LayerTileInfo&) {
        handed.push_back(layer.name());
        return absl::OkStatus();
      };
  EXPECT_TRUE(GenerateOutputCode(fixture.context(), *graph->FindLayer("out"),
                                 tiles, recording)
                  .ok());
  EXPECT_TRUE(GenerateOutputCode(fixture.context(), *graph->FindLayer("shard"),
                                 tiles, recording)
                  .ok());
  EXPECT_EQ(handed, (std::vector<std::string>{"out", "shard"}));

  // The callback's own code and message must not get through: GenerateOutputCode turns any scalar
  // road failure into the one internal error.
  const OutputShardTransfers failing = [](ModelCodeGenerator&, const Layer&,
                                          const LayerTileInfo&) {
    return absl::ResourceExhaustedError("no room");
  };
  const absl::Status status = GenerateOutputCode(
      fixture.context(), *graph->FindLayer("out"), tiles, failing);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Compiler internal error.");

  // Calls the scalar road directly, since GenerateOutputCode would replace this
  // FAILED_PRECONDITION with INTERNAL and the message naming the layer would be lost.
  const absl::Status not_output = EmitScalarOutputCode(
      fixture.context(), *graph->FindLayer("in"), tiles, recording);
  EXPECT_EQ(not_output.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(not_output.message(),
            "Model output is not an explicit output layer: in");
}

// An OUTPUT of a TENSOR_MOVEMENT leans on the movement's closing fence only
// when it comes right after it: a layer emitted in between may still be
// reading wide rows the output's ring staging buffers reuse.
TEST(OutputOpensWithFenceTest, OnlyDirectlyAfterItsMovementGoesWithout) {
  model::LayerProto input = MakeInputLayer("in", 4, 2, 3);
  model::LayerProto movement =
      korvex::testing::MakeLayer("move", layer_kind::kTensorMovement, {"in"});
  model::LayerProto other =
      korvex::testing::MakeLayer("other", layer_kind::kIdentity, {"in"});
  model::LayerProto moved = testing::Output("move", 4, 2, 3);
  // Both outputs need names of their own, as the builder calls each one "out" and they are looked
  // up by name below.
  moved.set_name("moved");
  model::LayerProto direct = testing::Output("in", 4, 2, 3);
  direct.set_name("direct");
  const std::unique_ptr<LayerGraph> graph =
      GraphOf({input, movement, other, moved, direct});
  const Layer* in = graph->FindLayer("in");
  const Layer* move = graph->FindLayer("move");
  const Layer* between = graph->FindLayer("other");
  const Layer* out = graph->FindLayer("moved");
  const Layer* plain = graph->FindLayer("direct");
  ASSERT_TRUE(in && move && between && out && plain);
  const struct {
    const char* name;
    std::vector<const Layer*> order;
    bool moved_fenced;
  } cases[] = {
      {"right after the movement", {in, move, out, between, plain}, false},
      {"a layer in between", {in, move, between, out, plain}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ContextFixture fixture;
    std::vector<tiles::LayerTiles> records;
    // Only the order of the records matters to the fence decision, which compares the layer just
    // before the output with its producer, so the tile infos stay empty.
    for (const Layer* layer : c.order) records.push_back({layer, {}});
    fixture.state().set_layer_tile_infos(std::move(records));
    EXPECT_EQ(OutputOpensWithFence(fixture.context(), *out), c.moved_fenced);
    // Any other producer: always.
    EXPECT_TRUE(OutputOpensWithFence(fixture.context(), *plain));
  }
}

// An OUTPUT of a TOP_K on four threads: the TOP_K's 8 result rows in
// scalar memory leave two a thread, each thread's to its own host address,
// in a program per thread folded back into the four programs before; the
// output is covered. A missing result buffer is INTERNAL.
TEST(ScalarProducerOutputTest, TopKRowsLeaveSplitAmongTheThreads) {
  // Two column groups by two row groups make the four threads.
  CompilerOptions options;
  options.mutable_parallelism()->set_column_groups(2);
  options.mutable_parallelism()->set_row_groups(2);
  const std::unique_ptr<LayerGraph> graph =
      GraphOf({MakeInputLayer("row", 1, 1, 8),
               korvex::testing::MakeLayer("top", layer_kind::kTopK, {"row"}),
               testing::Output("top", 1, 1, 1)});
  testing::ContextFixture f(isa::testing::FirstGenerationChip(), options);
  const Layer& out = *graph->FindLayer("out");
  EXPECT_TRUE(OutputCodeCovers(f.context(), out));
  // Handing over to this callback would surface as UNIMPLEMENTED, so the status checks below also
  // prove that the scalar producer's road was taken.
  const OutputShardTransfers unused = [](ModelCodeGenerator&, const Layer&,
                                         const LayerTileInfo&) {
    return absl::UnimplementedError("not the scalar producer's road");
  };
  // Six programs put the four that receive the threads' code at indices 2 to 5, with two earlier
  // ones in front.
  for (int32_t i = 0; i < 6; ++i) AppendEmptyProgram(f.context());
  // No result buffer has been allocated yet. The lookup fails before a program is appended or an
  // output register is read, so the missing registers don't matter here.
  EXPECT_EQ(EmitScalarOutputCode(f.context(), out, LayerTileInfo(), unused),
            CompilerInternalError());

  const int32_t threads = f->parallelism().group_count();
  ASSERT_EQ(threads, 4);
  emit::ScalarMemoryAllocator& memory = f->scalar_memory_allocator();
  // The emitter finds this buffer by a name built from the producer and the output kind, so it
  // must be allocated for the TOP_K layer, not for the output.
  const absl::StatusOr<model::ScalarMemoryBuffer> result =
      memory.AllocateKind(*graph->FindLayer("top"), 8, emit::kTopPool,
                          emit::ScalarBufferKind::kOutput);
  ASSERT_TRUE(result.ok()) << result.status();
  emit::RegisterAllocator& registers = f->register_allocator();
  std::vector<RegisterPair> pairs;
  for (int32_t i = 0; i < threads; ++i) {
    pairs.push_back({registers.AllocateScalar(), registers.AllocateScalar()});
  }
  // One register pair per thread, in thread order, filed under the output's tensor name; the runs
  // below load each with a different host address.
  f->output_registers()[out.OutputTensorName()] = pairs;
  f->programs().resize(6);
  const absl::Status status =
      EmitScalarOutputCode(f.context(), out, LayerTileInfo(), unused);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_EQ(f->programs().size(), 6u);
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();

  const int32_t width = memory.row_width();
  for (int32_t i = 0; i < threads; ++i) {
    SCOPED_TRACE(i);
    // Every result word holds its row.
    isa::testing::ScalarCoreInterpreter core;
    // StartRow counts rows and the width counts bytes, while the interpreter's memory is indexed
    // in 4-byte words, hence the division by 4.
    for (int32_t row = 0; row < 8; ++row) {
      for (int32_t w = 0; w < width / 4; ++w) {
        core.memory((result->StartRow() + row) * width / 4 + w) = row;
      }
    }
    core.scalar(pairs[i][0]) = 0;
    // The second register of the pair carries the low address word, as the descriptor check below
    // shows. Thread 0 gets 0x1000 and thread 3 gets 0x4000, so a program using another thread's
    // pair would be noticed.
    core.scalar(pairs[i][1]) = 0x1000 * (i + 1);
    ASSERT_TRUE(core.Run(f->programs()[2 + i]).ok());
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x1000u * (i + 1));
    // Kind 3 is the chip-to-host transfer.
    EXPECT_EQ(core.issued_descriptors()[0].kind, 3u);
    std::vector<uint32_t> expected;
    // Eight rows over four threads give two each: thread 1 must stream rows 2 and 3, which is
    // width / 4 words of 2 followed by as many of 3.
    for (int32_t row = 2 * i; row < 2 * i + 2; ++row) {
      expected.insert(expected.end(), width / 4, row);
    }
    std::vector<uint32_t> streamed = core.streamed_words();
    // The transfer may be padded to the output alignment, so words past the thread's rows are cut
    // off. A stream that is too short keeps its length and fails the comparison.
    streamed.resize(std::min(streamed.size(), expected.size()));
    EXPECT_EQ(streamed, expected);
  }
}

}  // namespace
}  // namespace korvex::codegen
