/*
 * Checks that FullyConnectedGraphs returns the same record as a direct call of
 * BuildFullyConnectedComputeGraph with the same arguments. Operation owns the chip, layer graph,
 * buffers and loops that both calls read, and its Place method changes the buffers' start rows
 * between calls. NestText and RecordText turn the nests into text, so that one string comparison
 * covers them and a failure prints both sides. The built and reused counters then tell whether a
 * result came from a fresh build or from an earlier one.
 */
#include "tiles/compute_graph/fully_connected_graphs.h"

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/builders/compute_loop_nests.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/traversal_regions.h"
#include "tiles/compute_graph/compute_op_builders.h"
#include "tiles/compute_graph/thread_work.h"

namespace korvex::tiles {
namespace {

using testing::Box;
using testing::Placed;
using testing::Sliced;

// Everything a nest holds, as text.
std::string NestText(const LoopNest* nest) {
  // A record may lack a nest for an operand; a fixed word for that makes a nest present on one
  // side only show up as a difference.
  if (nest == nullptr) return "none";
  std::string text = absl::StrFormat(
      "%s|%d %d %d %d %d %d %d %u|", nest->ToStringIndented(), nest->base,
      nest->row_width, nest->element_kind, nest->has_geometry,
      nest->element_bytes, nest->address_mode, nest->double_buffer_offset,
      nest->nest_attributes.bits());
  for (const std::optional<AttributeValuePair>& pair : nest->attribute_values) {
    if (!pair.has_value()) continue;
    absl::StrAppendFormat(&text, " (%d %d)", pair->value,
                          pair->alternate_value);
  }
  for (const NestLoop& loop : nest->loops) {
    absl::StrAppendFormat(&text, " %s/%d", loop.attributes.ToString(),
                          loop.addressed);
  }
  // The nest is reached through its base type, so a cast finds the derived fields. A nest of
  // neither derived type contributes just the shared part above.
  if (const auto* compute = dynamic_cast<const ComputeLoopNest*>(nest)) {
    absl::StrAppendFormat(&text, " group %d", compute->cell_group());
  }
  if (const auto* tile = dynamic_cast<const TileLoopNest*>(nest)) {
    // Each optional flag prints as two digits, presence and then value: 00 is unset, 10 is set to
    // false and 11 is set to true. An unset flag therefore differs from a false one.
    absl::StrAppendFormat(
        &text, " row %d flags %d%d %d%d", tile->layout_row_bytes,
        tile->first_flag.has_value(), tile->first_flag.value_or(false),
        tile->second_flag.has_value(), tile->second_flag.value_or(false));
  }
  return text;
}

std::string RecordText(const ComputeOpLoops& record) {
  return absl::StrFormat(
      "type %u mac %d %d\ncompute %s\ninput %s\nparam %s\npartial %s\n"
      "output %s",
      record.operation_type, record.mac_mode, record.mac_mode_set,
      NestText(record.compute_loops.get()), NestText(record.input_loops.get()),
      NestText(record.param_loops.get()), NestText(record.partial_loops.get()),
      NestText(record.output_loops.get()));
}

// A 640-in, 128-out fully connected layer's operation, its parameters
// double-buffered or not, with or without a partial-sum buffer.
struct Operation {
  Operation(bool double_buffered, bool partial) {
    const Layer& fc = graph->LayerByName("fc");
    parameters =
        testing::Parameters(256, 4, 128, 64, 4, 16, 4, double_buffered ? 2 : 1);
    // The loops are built from the regions at the origin, so they do not depend on the start rows
    // that Place sets later.
    loops = BuildBlockedComputeLoopsWithDummy(
        fc, RegionAtOrigin(input), RegionAtOrigin(output), 128, 64, chip);
    if (double_buffered) AddDoubleBufferLoop(loops);
    // The partial-sum buffer has to exist before Place runs, which skips it while the optional is
    // empty.
    if (partial) sums.emplace(256, 16);
    Place(0, 0, 0, 0);
  }

  // Moves the buffers without touching the loops, so one set of loops serves every placement. The
  // partial row is ignored when the operation has no partial-sum buffer.
  void Place(int32_t in, int32_t out, int32_t params, int32_t partial) {
    input.SetStartRow(in);
    output.SetStartRow(out);
    parameters.SetStartRow(params);
    if (sums.has_value()) sums->SetStartRow(partial);
  }

  // The pointer refers into this object's optional and is valid as long as the Operation lives;
  // null stands for no partial-sum buffer.
  const model::MemoryBufferBase* partial_sums() const {
    return sums.has_value() ? &*sums : nullptr;
  }

  // Must stay declared ahead of the width table, which is constructed from it: members are
  // initialised in declaration order.
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const AccessWidthTable widths{chip};
  std::unique_ptr<LayerGraph> graph = testing::BuildFullyConnected(640, 128);
  model::MemoryBuffer input =
      Sliced(Placed(Box({0, 639}), 4, 0, 0), Box({0, 639}));
  model::MemoryBuffer output =
      Sliced(Placed(Box({0, 127}), 4, 0, 0), Box({0, 127}));
  // A placeholder until the constructor body assigns the real parameter buffer.
  model::TensorMemoryBuffer parameters{0, 0, 0, model::ParameterTensorLayout()};
  std::optional<model::RowMemoryBuffer> sums;
  TensorTraversalLoops loops;
};

// Each operand moved on its own and all at once, in both directions.
TEST(FullyConnectedGraphsTest, AMovedOperationIsWhatABuildAtItsRowsGives) {
  struct Rows {
    int32_t in, out, params, partial;
  };
  const Rows first = {64, 2, 10, 3};
  // The first entry repeats the initial rows, so reuse without a move is covered too. The next
  // four each change one operand against those rows, for example the input from 64 to 1, and the
  // last two change all four at once.
  const Rows later[] = {{64, 2, 10, 3},  {1, 2, 10, 3},   {64, 40, 10, 3},
                        {64, 2, 900, 3}, {64, 2, 10, 77}, {0, 0, 0, 0},
                        {5, 30, 123, 9}};
  for (const bool double_buffered : {false, true}) {
    for (const bool partial : {false, true}) {
      SCOPED_TRACE(
          absl::StrFormat("double %d partial %d", double_buffered, partial));
      Operation op(double_buffered, partial);
      // A new object for each combination starts the counters at zero. It receives pointers into
      // the operation, which is declared first and so is destroyed after it.
      FullyConnectedGraphs graphs(&op.chip, &op.widths);
      op.Place(first.in, first.out, first.params, first.partial);
      // The result is dropped: this call makes the one build that the calls in the loop are
      // expected to reuse.
      graphs.Build(op.loops, 1, true, op.input, op.parameters,
                   op.partial_sums(), op.output);
      for (const Rows& rows : later) {
        op.Place(rows.in, rows.out, rows.params, rows.partial);
        // The reference is built from scratch at the current rows and turned into text before the
        // reusing call runs.
        const std::string built = RecordText(BuildFullyConnectedComputeGraph(
            op.chip, &op.widths, op.loops, 1, true, op.input, op.parameters,
            op.partial_sums(), op.output));
        EXPECT_EQ(
            RecordText(graphs.Build(op.loops, 1, true, op.input, op.parameters,
                                    op.partial_sums(), op.output)),
            built)
            << rows.in << " " << rows.out << " " << rows.params << " "
            << rows.partial;
      }
      // The single build is the call before the loop, and the 7 reuses are the 7 entries of the
      // list. Without a partial-sum buffer, the entry that changes just the partial row repeats
      // the initial placement and still counts as a reuse.
      EXPECT_EQ(graphs.built(), 1);
      EXPECT_EQ(graphs.reused(), 7);
    }
  }
}

TEST(FullyConnectedGraphsTest, AnyOtherInputIsBuiltAfresh) {
  Operation op(/*double_buffered=*/false, /*partial=*/false);
  FullyConnectedGraphs graphs(&op.chip, &op.widths);
  auto build = [&](const TensorTraversalLoops& loops, int32_t k, bool f) {
    return RecordText(graphs.Build(loops, k, f, op.input, op.parameters,
                                   op.partial_sums(), op.output));
  };
  // Gives the object an earlier build that the two calls below could wrongly be served from.
  build(op.loops, 1, true);
  // Another floating-point mode or loop name.
  TensorTraversalLoops renamed = op.loops;
  // The edit is made on a copy, so the original loops still serve the other case and differ from
  // this one in a single name.
  renamed.loops[0].name += "'";
  // Each case departs from the first build in one argument, so a miss can be traced to that
  // argument alone.
  for (const auto& [loops, k, f] :
       {std::tuple{op.loops, 1, false}, std::tuple{renamed, 1, true}}) {
    EXPECT_EQ(build(loops, k, f),
              RecordText(BuildFullyConnectedComputeGraph(
                  op.chip, &op.widths, loops, k, f, op.input, op.parameters,
                  nullptr, op.output)));
  }
  // One build for the first call and one for each of the two variants.
  EXPECT_EQ(graphs.built(), 3);
  EXPECT_EQ(graphs.reused(), 0);
}

}  // namespace
}  // namespace korvex::tiles
