// A padding holds no data of its own: it lives in its input's buffer. Its
// consumers may be split over tiles on which the padded tensor has nothing
// (a pooling whose output spreads wider than the padded tensor): the
// input's relocation must still bring those tiles every column and row
// they read, data from the tiles that computed it and the padding itself.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "backend/executable_builder.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "gtest/gtest.h"
#include "isa/instruction.pb.h"
#include "memory/tile_info.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/memory_buffer.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tests/compiler_test.h"
#include "tests/output_packages.h"
#include "tests/transformed_partition.h"
#include "tflite/schema_generated.h"
#include "tflite/testing/quantized_net.h"
#include "tiles/compile_state/model_compile_state.h"

namespace korvex {
namespace {

using tflite::schema::Padding;
using Net = tflite::testing::QuantizedNet;
using Act = Net::Activation;

// The narrow rows a traversal visits: its base plus every sum of the
// positions of its addressing loops.
std::set<int64_t> TraversedRows(const isa::TtuConfigProto& traversal) {
  std::set<int64_t> rows = {traversal.base_address()};
  for (const isa::TtuLoopProto& loop : traversal.loops()) {
    if (!loop.computes_address() || loop.step() <= 0) continue;
    std::set<int64_t> next;
    for (int64_t row : rows) {
      for (int64_t v = 0; v <= loop.limit(); v += loop.step()) {
        next.insert(row + v);
      }
    }
    rows = std::move(next);
  }
  return rows;
}

// The rows of narrow memory that mesh transfers write on tile `index`
// between instructions `first` and `last` (excluded); none when a forward
// transfer writes there.
std::optional<std::set<int64_t>> MeshWrittenRows(
    const std::vector<isa::InstructionProto>& program, size_t first,
    size_t last, int index) {
  std::set<int64_t> rows;
  for (size_t i = first; i < last && i < program.size(); ++i) {
    const isa::InstructionProto& instruction = program[i];
    if (!instruction.has_dma() || !instruction.dma().has_mesh() ||
        !instruction.dma().has_write() ||
        index >= instruction.tile_enables_size() ||
        !instruction.tile_enables(index)) {
      continue;
    }
    // A forward fills from the slice out to the allocation's edge: not
    // followed here.
    if (instruction.dma().mesh().forward()) return std::nullopt;
    const std::set<int64_t> written = TraversedRows(instruction.dma().write());
    rows.insert(written.begin(), written.end());
  }
  return rows;
}

bool NamesLayer(const isa::InstructionProto& instruction, const Layer& layer) {
  return absl::StartsWith(instruction.name(), layer.name() + ":") ||
         absl::StartsWith(instruction.name(), layer.name() + ".");
}

// Every pixel a consumer of a padding reads on a tile, beyond what the
// padding's input computed there, must arrive there by the mesh between
// the computation of the input and the consumer's: the messages name what
// is missing.
std::vector<std::string> UndeliveredPaddedReads(
    codegen::ModelCodeGenerator& context) {
  std::vector<std::string> missing;
  const std::vector<isa::InstructionProto>& program = context.instructions();
  const auto& target = context.compile_target();
  for (const Layer* padding : target.layers()) {
    if (padding->kind() != layer_kind::kZeroPadding) continue;
    // Paddings of paddings all live in the buffer of the first one's input.
    const Layer* base = padding;
    int32_t shift_y = 0;
    int32_t shift_x = 0;
    while (base->kind() == layer_kind::kZeroPadding) {
      const auto& zero = base->layer_proto().zero_padding();
      (zero.padding_dimension() == 2 ? shift_x : shift_y) += zero.pre_padding();
      base = base->inputs().at(0);
    }
    const Layer& input = *base;
    size_t computed = 0;
    for (size_t i = 0; i < program.size(); ++i) {
      if (NamesLayer(program[i], input)) computed = i + 1;
    }
    for (const Layer* consumer : padding->outputs()) {
      if (consumer->kind() == layer_kind::kZeroPadding) continue;
      size_t reading = computed;
      while (reading < program.size() &&
             !NamesLayer(program[reading], *consumer)) {
        ++reading;
      }
      int k = 0;
      while (consumer->inputs().at(k) != padding) ++k;
      const LayerTileInfo& inputs = target.TileInfoOf(input);
      const LayerTileInfo& readers = target.TileInfoOf(*consumer);
      const int columns = static_cast<int>(inputs.rows.front().size());
      for (size_t r = 0; r < inputs.rows.size(); ++r) {
        for (int c = 0; c < columns; ++c) {
          const TileInfo& reader = readers.rows[r][c];
          if (reader.input_buffers.size() <= static_cast<size_t>(k)) continue;
          model::TensorBox read = reader.input_buffers[k].slice().box;
          if (read.empty()) continue;
          read.x.first -= shift_x;
          read.x.last -= shift_x;
          read.y.first -= shift_y;
          read.y.last -= shift_y;
          model::MemoryBuffer buffer = inputs.rows[r][c].output_buffer;
          const model::TensorBox own = buffer.slice().box;
          const model::TensorBox allocated = buffer.allocated().box;
          const std::optional<std::set<int64_t>> written = MeshWrittenRows(
              program, computed, reading, static_cast<int>(r) * columns + c);
          if (!written.has_value()) continue;
          for (int32_t y = std::max(read.y.first, allocated.y.first);
               y <= std::min(read.y.last, allocated.y.last); ++y) {
            for (int32_t x = std::max(read.x.first, allocated.x.first);
                 x <= std::min(read.x.last, allocated.x.last); ++x) {
              if (!own.empty() && own.y.first <= y && y <= own.y.last &&
                  own.x.first <= x && x <= own.x.last) {
                continue;
              }
              model::TensorLayout pixel = buffer.allocated();
              pixel.box.y = {y, y};
              pixel.box.x = {x, x};
              buffer.SetSlice(pixel);
              const int64_t row =
                  (buffer.address() + buffer.SliceByteOffset()) /
                  buffer.AddressRowWidth();
              if (written->count(row) == 0) {
                missing.push_back(absl::StrCat(consumer->name(), " reads ",
                                               input.name(), " y ", y, " x ", x,
                                               " on tile (", r, ", ", c,
                                               ") that nothing brings there"));
              }
            }
          }
        }
      }
    }
  }
  return missing;
}

// The padding filled after the input's relocation must land beside the
// computed tensor only: a fill (a mesh write of a byte list) between the
// input's computation and its first consumer that writes the row of a pixel
// inside the tensor would overwrite data. The messages name the overwritten
// pixels.
std::vector<std::string> FilledDataRows(codegen::ModelCodeGenerator& context) {
  std::vector<std::string> overwritten;
  const std::vector<isa::InstructionProto>& program = context.instructions();
  const auto& target = context.compile_target();
  for (const Layer* padding : target.layers()) {
    if (padding->kind() != layer_kind::kZeroPadding) continue;
    const Layer* base = padding;
    while (base->kind() == layer_kind::kZeroPadding) {
      base = base->inputs().at(0);
    }
    const Layer& input = *base;
    size_t computed = 0;
    for (size_t i = 0; i < program.size(); ++i) {
      if (NamesLayer(program[i], input)) computed = i + 1;
    }
    size_t reading = computed;
    while (reading < program.size()) {
      bool consumed = false;
      for (const Layer* consumer : padding->outputs()) {
        consumed = consumed || NamesLayer(program[reading], *consumer);
      }
      if (consumed) break;
      ++reading;
    }
    const LayerTileInfo& inputs = target.TileInfoOf(input);
    const int columns = static_cast<int>(inputs.rows.front().size());
    model::TensorBox hull{};
    bool any = false;
    for (const auto& row : inputs.rows) {
      for (const TileInfo& tile : row) {
        const model::TensorBox& own = tile.output_buffer.slice().box;
        if (own.empty()) continue;
        hull.y = any ? model::Interval{std::min(hull.y.first, own.y.first),
                                       std::max(hull.y.last, own.y.last)}
                     : own.y;
        hull.x = any ? model::Interval{std::min(hull.x.first, own.x.first),
                                       std::max(hull.x.last, own.x.last)}
                     : own.x;
        any = true;
      }
    }
    if (!any) continue;
    for (size_t r = 0; r < inputs.rows.size(); ++r) {
      for (int c = 0; c < columns; ++c) {
        const int index = static_cast<int>(r) * columns + c;
        std::set<int64_t> filled;
        for (size_t i = computed; i < reading; ++i) {
          const isa::InstructionProto& instruction = program[i];
          if (!instruction.has_dma() || !instruction.dma().has_mesh() ||
              !instruction.dma().mesh().has_byte_list() ||
              !instruction.dma().has_write() ||
              index >= instruction.tile_enables_size() ||
              !instruction.tile_enables(index)) {
            continue;
          }
          const std::set<int64_t> rows =
              TraversedRows(instruction.dma().write());
          filled.insert(rows.begin(), rows.end());
        }
        if (filled.empty()) continue;
        model::MemoryBuffer buffer = inputs.rows[r][c].output_buffer;
        const model::TensorBox allocated = buffer.allocated().box;
        for (int32_t y = std::max(hull.y.first, allocated.y.first);
             y <= std::min(hull.y.last, allocated.y.last); ++y) {
          for (int32_t x = std::max(hull.x.first, allocated.x.first);
               x <= std::min(hull.x.last, allocated.x.last); ++x) {
            model::TensorLayout pixel = buffer.allocated();
            pixel.box.y = {y, y};
            pixel.box.x = {x, x};
            buffer.SetSlice(pixel);
            const int64_t row = (buffer.address() + buffer.SliceByteOffset()) /
                                buffer.AddressRowWidth();
            if (filled.count(row) != 0) {
              overwritten.push_back(
                  absl::StrCat("a fill overwrites ", input.name(), " y ", y,
                               " x ", x, " on tile (", r, ", ", c, ")"));
            }
          }
        }
      }
    }
  }
  return overwritten;
}

class PaddedReadsTest : public ::korvex::testing::CompilerTest {};

struct Case {
  std::string name;
  std::function<int(Net&)> build;
};

TEST_F(PaddedReadsTest, TilesThatHoldNoPaddingStillReceiveWhatTheyRead) {
  const std::vector<Case> cases = {
      {"average_pool_over_a_column_padded_before",
       [](Net& net) {
         int x = net.Input({1, 1, 1, 4});
         x = net.DepthwiseConv2D(x, 3, 1, Padding::SAME, Act::NONE, "dw");
         x = net.Pad(x, {0, 0}, {1, 0}, "pad");
         return net.AveragePool(x, 3, 1, Padding::SAME, "pool");
       }},
      {"max_pool_over_a_column_padded_before",
       [](Net& net) {
         int x = net.Input({1, 1, 1, 4});
         x = net.DepthwiseConv2D(x, 3, 1, Padding::SAME, Act::NONE, "dw");
         x = net.Pad(x, {0, 0}, {1, 0}, "pad");
         return net.MaxPool(x, 3, 1, Padding::SAME, "pool");
       }},
      // Tiles diagonal to the one pixel need padding rows no pass brings:
      // they take it after the passes.
      {"average_pool_over_a_pixel_padded_around",
       [](Net& net) {
         int x = net.Input({1, 1, 1, 4});
         x = net.DepthwiseConv2D(x, 3, 1, Padding::SAME, Act::NONE, "dw");
         x = net.Pad(x, {1, 1}, {1, 1}, "pad");
         return net.AveragePool(x, 3, 1, Padding::SAME, "pool");
       }},
      // Several tiles computed the map: the fill goes around all of them.
      {"average_pool_over_a_map_padded_around",
       [](Net& net) {
         int x = net.Input({1, 2, 2, 4});
         x = net.DepthwiseConv2D(x, 3, 1, Padding::SAME, Act::NONE, "dw");
         x = net.Pad(x, {1, 1}, {1, 1}, "pad");
         return net.AveragePool(x, 3, 1, Padding::SAME, "pool");
       }},
      {"average_pool_over_a_pixel_padded_after",
       [](Net& net) {
         int x = net.Input({1, 1, 1, 4});
         x = net.DepthwiseConv2D(x, 3, 1, Padding::SAME, Act::NONE, "dw");
         x = net.Pad(x, {0, 2}, {0, 3}, "pad");
         return net.AveragePool(x, 3, 1, Padding::SAME, "pool");
       }},
      // The padding folds into the convolution: the rightmost tiles read
      // only padding columns, which no pass brings them either.
      {"convolution_over_an_input_padded_on_both_sides",
       [](Net& net) {
         int x = net.Input({1, 2, 2, 8});
         x = net.Pad(x, {0, 0}, {2, 2}, "pad");
         return net.Conv2D(x, 8, 3, 1, Padding::SAME, Act::NONE, "conv");
       }},
      {"convolution_over_a_layer_padded_on_both_sides",
       [](Net& net) {
         int x = net.Input({1, 2, 2, 8});
         x = net.DepthwiseConv2D(x, 3, 1, Padding::SAME, Act::NONE, "dw");
         x = net.Pad(x, {0, 0}, {2, 2}, "pad");
         return net.Conv2D(x, 8, 3, 1, Padding::SAME, Act::NONE, "conv");
       }},
  };
  const ChipConfig config = LoadChipConfig(kFirstGenerationChipKind);
  const CompilerOptions options = driver::CommandLineCompilerOptions(13, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Net net;
    net.Output(c.build(net));
    const std::string bytes = net.Build();
    const std::string path = WriteModel(c.name + ".tflite", bytes);
    const testing::RunResult run = Compile({"-s", "-o", out_, path});
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_TRUE(absl::StrContains(run.standard_output,
                                  "PAD                            "
                                  "1          Mapped to Korvex"))
        << run.standard_output;

    const testing::TransformedPartition partition =
        testing::TransformOnePartition(bytes, config, options);
    ASSERT_NE(partition.graph, nullptr);
    backend::ExecutableBuilder builder(config, partition.graph.get(), options);
    const auto built = builder.Build(nullptr);
    ASSERT_TRUE(built.ok()) << built.status();
    codegen::ModelCodeGenerator& context =
        *builder.compilation()->code_generator();
    for (const std::string& fault : UndeliveredPaddedReads(context)) {
      ADD_FAILURE() << fault;
    }
    for (const std::string& fault : FilledDataRows(context)) {
      ADD_FAILURE() << fault;
    }
    const tiles::SyncFlags start(&context.config(),
                                 &context.config().interconnect(),
                                 &context.parallelism(), &context.id_manager());
    for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
             {context.instructions()}, context.id_manager(), start)) {
      ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
    }
    program::testing::ExpectAccessesOrdered({context.instructions()},
                                            context.config(), &start);
  }
}

}  // namespace
}  // namespace korvex
