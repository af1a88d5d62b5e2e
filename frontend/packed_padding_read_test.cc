// The zero padding of an input whose rows arrive packed in a double buffer
// reads, for every pixel and channel of a tile's window, the byte the
// wide-to-narrow move wrote there: whole input rows of the input's own z,
// row groups alternating between two halves. Checked by address over the
// tile tables the real compile makes of ADD models.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "backend/model_compilation.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/layers/io/source_image_slicing.h"
#include "config/default_compiler_options.h"
#include "emit/instruction_emitter.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "model/graph/source_buffer_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region.h"
#include "tflite/model_builder.h"

namespace korvex::frontend {
namespace {

// The addresses a stream visits, innermost loop first, one per step of the
// nest; the double-buffer offset is added on the odd trips of its loop.
std::vector<int64_t> AddressesOf(const isa::TtuConfigProto& stream) {
  EXPECT_EQ(stream.last_iteration_loop_index(), 0);
  const int n = stream.loops_size();
  std::vector<int64_t> addresses;
  std::vector<int32_t> counter(n, 0);
  // Recurses from the outermost loop, n - 1, down to loop 0, carrying the address summed so far.
  // Below loop 0 the sum is complete and is recorded, so loop 0 varies fastest in the result; a
  // nest without loops yields the base address alone.
  std::function<void(int, int64_t)> walk = [&](int loop, int64_t address) {
    if (loop < 0) {
      addresses.push_back(address);
      return;
    }
    const isa::TtuLoopProto& l = stream.loops(loop);
    int32_t trip = 0;
    // The limit is the last value allowed, not a count: limit 8 with step 4 visits 0, 4 and 8,
    // three trips. The step must be positive or the loop does not end.
    for (int32_t v = 0; v <= l.limit(); v += l.step(), ++trip) {
      // A loop that computes no address still repeats everything inside it, so apart from the
      // double-buffer offset its trips record the same addresses again.
      int64_t at = address + (l.computes_address() ? v : 0);
      // With `offset_negative` set the halves swap: trips 0, 2 and 4 get the magnitude, trips 1
      // and 3 do not. That fits a part whose first row group lies in the second half.
      const bool odd = (trip % 2 == 1) != stream.offset_negative();
      if (loop == static_cast<int>(stream.offset_loop_index()) && odd) {
        at += stream.offset_magnitude();
      }
      walk(loop - 1, at);
    }
  };
  walk(n - 1, stream.base_address());
  return addresses;
}

// The bytes the wide-to-narrow move put the part's rows at, in the order
// the copy takes them: channel, column, row.
std::vector<int64_t> WrittenAddresses(int64_t source, int32_t start,
                                      int64_t row, int64_t z, int32_t columns,
                                      int32_t first_group, int32_t rows,
                                      int32_t packing, int64_t half) {
  std::vector<int64_t> addresses;
  for (int32_t y = 0; y < rows; ++y) {
    // `y` counts from the part's first row, which must open a row group. With packing 4, first
    // group 1 and y = 5 the group is 2, so the row lies in the first half, one row past its start.
    const int32_t group = first_group + y / packing;
    const int64_t base =
        source + start + (group % 2) * half + (y % packing) * row;
    for (int32_t x = 0; x < columns; ++x) {
      for (int64_t c = 0; c < z; ++c) addresses.push_back(base + x * z + c);
    }
  }
  return addresses;
}

std::string AddModel(const std::vector<int32_t>& shape) {
  tflite::ModelBuilder builder;
  const auto q = tflite::Quantization::PerTensor(0.5f, 0);
  const auto int8 = tflite::schema::TensorType::INT8;
  const int x = builder.AddInput(int8, shape, "x", q);
  const int y = builder.AddInput(int8, shape, "y", q);
  const int sum = builder.AddTensor(int8, shape, "sum", q);
  builder.AddAdd(x, y, sum);
  builder.AddOutput(sum);
  return builder.Build();
}

TEST(PackedPaddingReadTest, ReadsTheBytesTheWindowMoveWrote) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options = DefaultCompilerOptionsForChip(config);
  for (const std::vector<int32_t>& shape :
       {std::vector<int32_t>{1, 8, 16, 5}, {1, 4, 4, 3}, {1, 46, 500, 5}}) {
    SCOPED_TRACE(absl::StrJoin(shape, "x"));
    int checked_tiles = 0;
    for (const test_graphs::CompiledPartition& one :
         test_graphs::CompilePartitions(AddModel(shape), config, options)) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      const tiles::ModelCompileState& state = *one.compilation->compile_state();
      const emit::InstructionEmitter& emitter = context.instruction_emitter();
      for (const Layer* layer : state.layers()) {
        if (layer->kind() != layer_kind::kInput) continue;
        // The expected addresses hold only for packed rows, so an input laid out otherwise ends
        // the test here.
        ASSERT_TRUE(codegen::SourceRowsPacked(context, *layer));
        const int32_t lanes = context.lane_count();
        const int32_t packing = PowerOfTwoPackingFactor(*layer, lanes);
        const int64_t z = model::RangeSize(layer->InputShape(0).z);
        const int64_t row = model::RangeSize(layer->InputShape(0).x) * z;
        const int64_t floor = emitter.row_offset_floor();
        // One half holds a whole row group or the emitter's floor, whichever is larger, rounded up
        // to whole lanes. With 64 lanes, packing 2, rows of 80 bytes and a floor of 100, that is
        // max(3, 2) * 64 = 192 bytes.
        const int64_t half = std::max((row * packing + lanes - 1) / lanes,
                                      (floor + lanes - 1) / lanes) *
                             lanes;
        for (const auto& tiles : state.TileInfoOf(*layer).rows) {
          for (const TileInfo& tile : tiles) {
            const model::TensorBox& slice = tile.output_buffer.slice().box;
            if (model::Volume(slice) == 0) continue;
            ++checked_tiles;
            const model::MemoryBuffer& source = tile.input_buffers.front();
            const emit::PaddingRowSplit split =
                emit::SplitPaddingRows(slice.y, packing);
            const int32_t columns =
                static_cast<int32_t>(model::Extent(slice.x));
            // A start other than zero moves every expected address by 2 bytes, so a read stream
            // that dropped it would not match.
            const int32_t start = 2;
            for (int32_t part = 0; part < 2; ++part) {
              const int32_t rows =
                  part == 0 ? split.first_rows : split.last_rows;
              if (rows == 0) continue;
              SCOPED_TRACE(model::TensorBoxToString(slice) + " part " +
                           std::to_string(part));
              isa::InstructionProto instruction;
              ASSERT_TRUE(emitter
                              .DoubleBufferedImageZeroPadding(
                                  *layer, part, source, 0, source,
                                  tile.output_buffer, start, {}, instruction)
                              .ok());
              const std::vector<int64_t> read =
                  AddressesOf(instruction.tensor_operation().read());
              // The last part continues at the group after the first part's full groups; when that
              // count is odd, say 3, its first row lies in the second half.
              const std::vector<int64_t> written = WrittenAddresses(
                  source.address(), start, row, z, columns,
                  part == 0 ? 0 : split.full_groups, rows, packing, half);
              // The vectors must agree in length and order, not just in the set of bytes, so a
              // stream that visits the right bytes row first also fails.
              ASSERT_EQ(read, written);
            }
          }
        }
      }
    }
    // Without this, a shape whose compile gave no input layer, or only empty slices, would pass
    // with nothing compared.
    EXPECT_GT(checked_tiles, 0);
  }
}

}  // namespace
}  // namespace korvex::frontend
