/*
 * Gives the graph's abstract objects a real memory type, decided by which operand slot reads them.
 * For a wide operand the reader's loop records are converted first, the region is recomputed from
 * them, and the strides come last from the region and the row geometry, so these steps must keep
 * their order. The reader and writer maps are built once, which holds because the pass changes
 * locations, regions and loop records but no graph edges.
 */
#include "tiles/lowering/abstract_memory.h"

#include <optional>

#include "absl/strings/str_format.h"
#include "loops/nests/traversal_regions.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::tiles {
namespace {

// The check keeps a zero or negative step, block size or group size out of the records' divisors
// and multipliers.
int32_t MultipliedBy(int32_t a, int32_t factor) {
  KORVEX_CHECK(factor > 0);
  return a * factor;
}

// Rewrites the "generic" records of the wide operand's loops from the
// tensor's dimensions to the rows and columns of wide memory, in place: the
// rule is chosen by the record's dimension before its rewrite, and a loop's
// rewrite reads nothing of the other loops.
void ConvertRecords(bool parameters, int32_t factor, int32_t x_size,
                    int32_t y_first, std::optional<int32_t> z_out_block,
                    TensorTraversalLoops& loops) {
  for (int i = 0; i < loops.size(); ++i) {
    Loop& loop = loops.At(i);
    if (!loop.Has(kGenericSlot)) continue;
    const bool blocked = loop.Has(kZOutBlockSlot) || loop.Has(kDoubleSlot);
    const bool cell = loop.Has(kCellSlot);
    TensorAttribute& record = loop.MutableTensorAttribute(kGenericSlot);
    // Dimensions count 0 for z, 1 for x, 2 for y and 3 for batch or output channel. Parameters
    // fold y into x, while partial sums fold both x and y into z.
    switch (record.dimension) {
      case 0:
        // Dividing by the step turns the values of a cell loop into consecutive indices: with step
        // 2, values 0, 2, 4 become 0, 1, 2.
        if (parameters && cell) {
          record.dimension = 3;
          record.divisor = MultipliedBy(record.divisor, loop.step);
        } else if (parameters) {
          record.divisor = MultipliedBy(record.divisor, factor);
        } else if (blocked) {
          // The block size may sit on another loop than this one. Blocks of 2 with a factor of 4
          // turn divisor 1 into 8.
          KORVEX_CHECK(z_out_block.has_value());
          record.dimension = 2;
          record.divisor = MultipliedBy(record.divisor, *z_out_block * factor);
        } else {
          record.dimension = 3;
        }
        break;
      case 1:
        if (!parameters) record.dimension = 0;
        break;
      case 2:
        // Rows follow one another without gaps. With 3 columns and y starting at 1, multiplier 3
        // and offset -3 send y = 1 to 0 and y = 2 to 3.
        KORVEX_CHECK(x_size > 0);
        record.dimension = parameters ? 1 : 0;
        record.multiplier *= x_size;
        record.offset -= y_first * x_size;
        break;
      case 3:
        if (!parameters) {
          record.dimension = 1;
        } else if (blocked) {
          KORVEX_CHECK(z_out_block.has_value());
          record.dimension = 2;
          record.divisor = MultipliedBy(record.divisor, *z_out_block);
        } else {
          record.multiplier = MultipliedBy(record.multiplier, factor);
        }
        break;
    }
  }
}

void LowerToWideMemory(const ChipConfig& config, const AccessWidthTable& widths,
                       const TensorGraphCompute& node, int slot,
                       TensorGraphObject& object, NodeOperand& operand) {
  const bool parameters = slot == kComputeParamSlot;
  KORVEX_VLOG(2) << (parameters
                         ? "  Lowering WM object in parameter operand in "
                         : "  Lowering WM object in partial sum operand in ")
                 << node.ToString();
  KORVEX_CHECK(object.region.MatchesStridedBox());
  // The operand's loops are rewritten where they are: nothing reads the
  // loops from before the rewrite.
  TensorTraversalLoops& loops = operand.loops;
  KORVEX_CHECK(!loops.loops.empty());
  KORVEX_VLOG(3) << absl::StrFormat("Lowering abstract memory for %s: loops %s",
                                    object.ToString(), loops.ToString());
  // Saves the records before ConvertRecords overwrites them. The check refuses loops that already
  // hold a saved record, so a conversion cannot be applied twice.
  for (Loop& loop : loops.loops) {
    if (!loop.Has(kGenericSlot)) continue;
    KORVEX_CHECK(!loop.Has(kOriginalSlot));
    loop.SetTensorAttribute(kOriginalSlot,
                            loop.GetTensorAttribute(kGenericSlot));
  }
  const int32_t factor =
      node.compute_type == 2 ? config.tile_config().cells_per_group() : 1;
  const int32_t x_size =
      static_cast<int32_t>(model::RangeSize(object.region.x));
  const int32_t y_first = model::RangeHullInterval(object.region.y).first;
  ConvertRecords(parameters, factor, x_size, y_first,
                 loops.AttributeValue(kZOutBlockSlot), loops);
  KORVEX_VLOG(3) << "  After shape conversion: " << loops.ToString();

  model::Region region = RegionOf(loops, kGenericSlot);
  if (parameters) {
    // Sync blocks that still walk z are laid side by side along x. Blocks of 4 over 3 columns get
    // multiplier 3 and divisor 4, so values 0, 4, 8 start at x = 0, 3, 6. The multiplier needs the
    // x extent from before the switch, and the region is recomputed after it.
    const std::optional<int> sync = loops.FindLoopWithAttribute(kParamSyncSlot);
    if (sync.has_value()) {
      Loop& loop = loops.At(*sync);
      KORVEX_CHECK(loop.Has(kGenericSlot));
      TensorAttribute& record = loop.MutableTensorAttribute(kGenericSlot);
      if (record.dimension == 0) {
        KORVEX_CHECK(loop.begin == 0);
        record.dimension = 1;
        record.multiplier = static_cast<int32_t>(model::RangeSize(region.x));
        record.offset = 0;
        record.divisor = loop.step;
        KORVEX_VLOG(3) << "  After switching sync block dimension: "
                       << loops.ToString();
        region = RegionOf(loops, kGenericSlot);
      }
    }
  }
  model::StridedBox box = model::MakeStridedBox(region);
  const int32_t row_bytes =
      model::Region2DWidth(widths.For(kWideComputeMemoryType).geometry);
  KORVEX_CHECK(object.element_size > 0 && row_bytes % object.element_size == 0);
  const int32_t width = row_bytes / object.element_size;
  const int32_t rows =
      model::Region2DHeight(widths.For(kWideMoveMemoryType).geometry);
  KORVEX_VLOG(3) << absl::StrFormat(
      "  Wide memory shape: %s, layout %s, wide memory width %d, physical "
      "rows %d",
      model::RegionToString(region), model::StridedBoxToString(box), width,
      rows);
  if (parameters) {
    // Strides are stored batch first, so dimension d sits at index 3 - d. Type 2 pads x to whole
    // rows and the other types pad y: with 8 z elements, one column and a width of 16, the y
    // stride rises from 8 to 16.
    const int d = node.compute_type == 2 ? 1 : 2;
    const int32_t stride = box.strides[3 - d];
    box.RaiseStride(d, static_cast<int32_t>(RoundUp(stride, width)));
  }
  // One batch step spans the whole memory: 4 rows of 16 elements give 64. The stride reached so
  // far must fit in that, so a y stride of 17 rounded up to 32 fails against a single row of 16.
  const int64_t wide_stride = int64_t{rows} * width;
  KORVEX_CHECK(box.strides[0] <= wide_stride);
  box.strides[0] = static_cast<int32_t>(wide_stride);

  object.location.memory_type = kWideComputeMemoryType;
  object.region = region;
  // Must follow the region assignment, which would otherwise replace the box and lose the raised
  // strides.
  object.region.box = box;
}

}  // namespace

void LowerAbstractMemory(const ChipConfig& config, TensorGraph& graph) {
  LowerAbstractMemory(config, AccessWidthTable(config), graph);
}

void LowerAbstractMemory(const ChipConfig& config,
                         const AccessWidthTable& widths, TensorGraph& graph) {
  const ObjectAccessMap readers = TensorGraphObjectReaders(graph);
  const ObjectAccessMap writers = TensorGraphObjectWriters(graph);
  for (const auto& owned : graph.objects()) {
    TensorGraphObject& object = *owned;
    if (object.location.memory_type != kAbstractMemoryType) continue;
    KORVEX_CHECK(object.location.size <= 0 && object.location.address == 0);
    const std::vector<int32_t>& reading = readers.at(object.id());
    if (reading.empty()) {
      object.location.memory_type = kNarrowMemoryType;
      continue;
    }
    // The object is reshaped together with one operand's loops; a second reader would still walk
    // the old dimensions.
    KORVEX_CHECK(reading.size() == 1);
    TensorGraphNode& node = graph.NodeById(reading[0]);
    KORVEX_CHECK(node.IsCompute());
    std::optional<int> slot;
    for (int i = 0; i < static_cast<int>(node.inputs.size()); ++i) {
      const TensorGraphObject* held = node.inputs[i].object;
      if (held == nullptr) continue;
      KORVEX_CHECK(held->IsValid());
      if (held->id() == object.id()) {
        slot = i;
        break;
      }
    }
    KORVEX_CHECK(slot.has_value());
    if (*slot == kComputeInputSlot || *slot == kComputeSecondInputSlot) {
      object.location.memory_type = kNarrowMemoryType;
      continue;
    }
    KORVEX_CHECK(*slot == kComputeParamSlot || *slot == kComputePartialSlot);
    // A writer's loops are not converted here, so a wide operand must have no writer.
    KORVEX_CHECK(writers.at(object.id()).empty());
    LowerToWideMemory(config, widths, *node.AsCompute(), *slot, object,
                      node.inputs[*slot]);
  }
}

}  // namespace korvex::tiles
