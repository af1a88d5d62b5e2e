#include "tiles/relayout/parameter_relayout.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "loops/nests/loop.h"
#include "loops/nests/traversal_regions.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/enum_conversions.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/relayout/flattening_relayout.h"
#include "tiles/relayout/traversal_iterator.h"

namespace korvex::tiles {
namespace {

int32_t InputElementBytes(const Layer& layer) {
  // A source reads no input: its own output is what it holds.
  const Layer* producer = &layer;
  if (!layer.IsSourceKind()) {
    KORVEX_CHECK(!layer.inputs().empty());
    producer = layer.inputs()[0];
  }
  return TypedArrayElementSize(
      producer->layer_proto().output_type().data_type());
}

// The byte column of input channel k inside one window position.
using ColumnMap = std::function<int64_t(int32_t)>;

ColumnMap MakeColumnMap(const RelayoutContext& context) {
  const int32_t e = context.element_bytes;
  if (!context.layout->cell_group ||
      context.input_element_bytes == context.element_bytes) {
    return [e](int32_t k) { return int64_t{k} * e; };
  }
  // Runs of N channels are spread over the O cells of a group, each cell P
  // bytes wide.
  const TileArrayConfig& tiles = context.config->tile_config();
  const int64_t o = tiles.cells_per_group();
  const int64_t n = ExactPositiveDivide(tiles.narrow_memory_row_bytes(),
                                        context.input_element_bytes);
  const int64_t p = tiles.wide_memory_bytes_per_cell();
  return [e, o, n, p](int32_t k) {
    const int64_t c = (k % n + n * (k / (n * o))) * e;
    return (c / p) * (o * p) + c % p + ((k / n) % o) * p;
  };
}

void CheckRowRanges(const ZOutBlockLayout& block) {
  KORVEX_CHECK(!model::RangeHasPadding(block.row_region.y));
  KORVEX_CHECK(!model::RangeFrontIsPadding(block.row_region.x));
  KORVEX_CHECK(!model::RangeIsFragmented(block.row_region.x));
}

// The loops a..b with their own alternate ends only, and no loop that
// walks nothing.
TensorTraversalLoops LoopRange(const TensorTraversalLoops& loops, int a,
                               int b) {
  if (b < a) {
    TensorTraversalLoops none;
    none.base = loops.base;
    return none;
  }
  TensorTraversalLoops part = loops.SubRange(a, b);
  part.DropDanglingAlternateEnds();
  return part.RemoveTrivialLoops(/*allow_attributed=*/false);
}

// The parameters one sync block reads for one output channel: the output
// channel loop is folded away, as the packing walks the block's channels
// itself.
model::Region ParameterWindow(const TensorTraversalLoops& block_loops) {
  if (block_loops.size() == 0) return model::DenseRegion(1, 1, 1, 1);
  if (block_loops.LoopsWithAttributeValue(kOutputSlot, 0).empty()) {
    return PerDimensionLoops(block_loops, kParamSlot);
  }
  return PerDimensionLoops(FoldOutputZLoop(block_loops), kParamSlot);
}

// Walks a strided box's offsets position by position: the offset of a point
// is the box offset plus one term per position, so the outer positions' terms
// are added once per run of inner points instead of per point. Each
// coordinate is checked to lie in the box, as a whole-point look-up would.
int64_t BoxTerm(const model::StridedBox& box, int position,
                int32_t coordinate) {
  const model::Interval& interval = box.intervals[position];
  KORVEX_CHECK(
      IntervalContains(interval, model::Interval{coordinate, coordinate}));
  return (int64_t{coordinate} - interval.first) * box.strides[position];
}

// Checks that coordinates 0..n-1 of a position all lie in the box (n > 0),
// so their terms can then be taken unchecked.
void CheckBoxSpan(const model::StridedBox& box, int position, int32_t n) {
  KORVEX_CHECK(
      IntervalContains(box.intervals[position], model::Interval{0, n - 1}));
}

int64_t SpanTerm(const model::StridedBox& box, int position,
                 int32_t coordinate) {
  return (int64_t{coordinate} - box.intervals[position].first) *
         box.strides[position];
}

}  // namespace

RelayoutContext::RelayoutContext(const TensorTraversalLoops* compute_loops,
                                 const PackedParameterLayout* layout,
                                 const ChipConfig* config, const Layer& layer,
                                 bool diagonal_expansion)
    : compute_loops(CheckNotNull(compute_loops, "compute_loops")),
      layout(CheckNotNull(layout, "layout")),
      config(CheckNotNull(config, "config")),
      diagonal_expansion(diagonal_expansion),
      input_element_bytes(InputElementBytes(layer)),
      element_bytes(TypedArrayElementSize(
          CheckEnumBelow6(layer.layer_proto().parameter_type().data_type()))),
      row_width(
          config->tile_config().wide_memory_bytes_per_cell() *
          (layout->cell_group ? config->tile_config().cells_per_group() : 1)) {
  for (const QuantizationParams& entry : layer.parameter_quantization()) {
    fill_values.push_back(entry.zero_point);
  }
}

RelayoutBlocks RelayoutForLayer(const LayerRelayoutRequest& request) {
  const Layer& layer = *CheckNotNull(request.layer, "layer");
  const ParameterStore& store =
      *CheckNotNull(layer.parameter_store().get(), "parameter_store");
  const TypedArray* array = store.FindArray(layer.parameter_key());
  if (array == nullptr && store.FindBitmap(layer.parameter_key()) == nullptr) {
    return {};
  }
  KORVEX_VLOG(3) << "Relayout parameters of " << layer.ToString();
  // A bitmap without an array, and any sparse layer, belong to the sparse
  // relayout.
  KORVEX_CHECK(array != nullptr && layer.kind() != layer_kind::kSfc);

  const TensorTraversalLoops loops = KeepLoopsWithAttribute(
      *CheckNotNull(request.compute_loops, "compute_loops"), kParamSlot);
  const std::vector<PackedParameterLayout>& layouts =
      *CheckNotNull(request.layouts, "layouts");
  KORVEX_CHECK(!layouts.empty());
  const PackedParameterLayout& layout = layouts.front();
  if (request.diagonal_expansion || layout.cell_group) {
    RelayoutContext context(&loops, &layout, request.config, layer,
                            request.diagonal_expansion);
    return PackParametersByLoops(context, *array);
  }
  RelayoutContext context(&loops, &layout, request.config, layer,
                          /*diagonal_expansion=*/false);
  return RelayoutByFlattening(context, *array);
}

RelayoutBlocks PackParametersByLoops(RelayoutContext& context,
                                     const TypedArray& parameters) {
  const PackedParameterLayout& layout = *context.layout;
  const ZOutBlockLayout& block = layout.z_out_block;
  const TensorTraversalLoops& compute = *context.compute_loops;
  CheckRowRanges(block);
  context.row_bytes =
      static_cast<int32_t>(model::RangeSize(block.row_region.x));
  const int64_t row_bytes = context.row_bytes;
  const int64_t row_width = context.row_width;
  const int32_t eb = context.element_bytes;
  const int32_t zoe = block.z_out_elements;
  KORVEX_CHECK(zoe >= 1 && row_width >= 1);

  // Loops from the parameter sync loop outward walk the sync blocks; the
  // loops inside it walk one block's window.
  const std::optional<int> sync = compute.FindLoopWithAttribute(kParamSyncSlot);
  KORVEX_CHECK(sync.has_value());
  const TensorTraversalLoops sync_loops =
      LoopRange(compute, *sync, compute.size() - 1);
  const TensorTraversalLoops block_loops = LoopRange(compute, 0, *sync - 1);

  KORVEX_CHECK(parameters.dims().size() == 4);
  const model::Region shape = model::MakeRegionFromShape(parameters.dims());
  const model::StridedBox shape_box = model::MakeStridedBox(shape);
  const model::Region window = ParameterWindow(block_loops);
  const model::StridedBox window_box =
      BuildWindowRegion(window, eb, layout.cell_group, *context.config);
  KORVEX_CHECK(shape_box.is_set() && window_box.is_set());

  const int64_t count = (model::RangeSize(layout.shape.batch) + zoe - 1) / zoe;
  const int64_t image_bytes = int64_t{block.parameter_rows} * row_bytes;
  RelayoutBlocks blocks(count, std::vector<uint8_t>(image_bytes, 0));
  std::vector<int64_t> filled(count, 0);
  const int64_t sync_block_bytes =
      model::RangeSize(block.row_region.y) * row_bytes;

  const int32_t diagonal_step =
      context.diagonal_expansion
          ? ExactPositiveDivide(zoe, ZInBlockStep(compute))
          : 1;
  KORVEX_VLOG(3) << "Compute loops: " << compute.ToString()
                 << "Sync loops: " << sync_loops.ToString()
                 << "Block loops: " << block_loops.ToString()
                 << PackedParameterLayoutToString(layout);

  const int32_t sb = static_cast<int32_t>(model::RangeSize(shape.batch));
  const int32_t sz = static_cast<int32_t>(model::RangeSize(shape.z));
  const int32_t nj = static_cast<int32_t>(model::RangeSize(window.batch));
  const int32_t ni = static_cast<int32_t>(model::RangeSize(window.y));
  const int32_t nw = static_cast<int32_t>(model::RangeSize(window.x));
  const int32_t nk = static_cast<int32_t>(model::RangeSize(window.z));
  // Each window channel's column, mapped once rather than per parameter,
  // and split into whole rows and the rest: a position's row and offset
  // then come without a division per parameter (columns are never
  // negative; a negative window offset takes the divisions).
  const ColumnMap column = MakeColumnMap(context);
  std::vector<int64_t> columns(nk);
  std::vector<int64_t> column_rows(nk);
  std::vector<int64_t> column_offsets(nk);
  bool columns_split = true;
  for (int32_t k = 0; k < nk; ++k) {
    columns[k] = column(k);
    column_rows[k] = columns[k] / row_width;
    column_offsets[k] = columns[k] % row_width;
    columns_split = columns_split && columns[k] >= 0;
  }
  // Runs of channels on consecutive byte columns: one-byte parameters of a
  // run go row piece by row piece with one copy, not byte by byte.
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (int32_t k = 0; k < nk; ++k) {
    if (!runs.empty() && columns[k] == columns[k - 1] + 1) {
      ++runs.back().second;
    } else {
      runs.emplace_back(k, 1);
    }
  }
  const bool copy_runs = !context.diagonal_expansion && eb == 1;

  for (TensorTraversalIterator it(&sync_loops); !it.done(); it.Advance()) {
    const model::RegionPoint start = it.Coordinate(kParamSlot);
    const int32_t b0 = start[0];
    const int32_t z0 = start[3];
    KORVEX_CHECK(b0 % zoe == 0);
    const int64_t r = b0 / zoe;
    KORVEX_CHECK(r >= 0 && r < count);
    std::vector<uint8_t>& image = blocks[r];
    const int64_t base = filled[r];
    filled[r] += sync_block_bytes;
    // A sync block wholly past the parameters' input channels (kept sparse
    // values are fewer than the inputs the loops walk) takes its rows empty.
    if (!context.diagonal_expansion && z0 >= sz) continue;

    for (int32_t zo = 0; zo < zoe; ++zo) {
      for (int32_t j = 0; j < nj; ++j) {
        const int32_t bz = j * zoe + zo + b0;
        if (bz >= sb) continue;
        if (ni <= 0 || nw <= 0) continue;
        // The batch and channel terms of both boxes are fixed for the
        // block's window; the row and column terms step with i and w.
        const int64_t window_jz = window_box.offset +
                                  BoxTerm(window_box, 0, j) +
                                  BoxTerm(window_box, 3, 0);
        const int64_t shape_bz = shape_box.offset + BoxTerm(shape_box, 0, bz) +
                                 BoxTerm(shape_box, 3, z0);
        CheckBoxSpan(window_box, 1, ni);
        CheckBoxSpan(shape_box, 1, ni);
        CheckBoxSpan(window_box, 2, nw);
        CheckBoxSpan(shape_box, 2, nw);
        for (int32_t i = 0; i < ni; ++i) {
          const int64_t window_i = window_jz + SpanTerm(window_box, 1, i);
          const int64_t shape_i = shape_bz + SpanTerm(shape_box, 1, i);
          for (int32_t w = 0; w < nw; ++w) {
            const int64_t dcol = (window_i + SpanTerm(window_box, 2, w)) * eb;
            const uint8_t* src =
                parameters.data() + (shape_i + SpanTerm(shape_box, 2, w)) * eb;
            // Positions past the parameters are not written. The layout
            // keeps every written one inside its block; one outside would
            // corrupt the next block's bytes.
            const int32_t written =
                context.diagonal_expansion ? nk : std::min(nk, sz - z0);
            const bool split = columns_split && dcol >= 0;
            if (copy_runs && split) {
              for (const auto& [first, length] : runs) {
                if (first >= written) break;
                const int64_t n = std::min(length, written - first);
                int64_t q = dcol + columns[first];
                for (int64_t done = 0; done < n;) {
                  const int64_t offset = q % row_width;
                  const int64_t piece = std::min(n - done, row_width - offset);
                  const int64_t at = base + row_width * zo +
                                     (q / row_width) * row_bytes + offset;
                  KORVEX_CHECK(at >= 0 && at + piece <= image_bytes);
                  std::memcpy(&image[at], src + first + done, piece);
                  done += piece;
                  q += piece;
                }
              }
              continue;
            }
            const int64_t dcol_row = dcol / row_width;
            const int64_t dcol_offset = dcol % row_width;
            for (int32_t k = 0; k < written; ++k) {
              int64_t row;
              int64_t offset;
              if (split) {
                row = dcol_row + column_rows[k];
                offset = dcol_offset + column_offsets[k];
                if (offset >= row_width) {
                  offset -= row_width;
                  ++row;
                }
              } else {
                const int64_t q = columns[k] + dcol;
                row = q / row_width;
                offset = q % row_width;
              }
              const int64_t at =
                  base + row_width * zo + row * row_bytes + offset;
              KORVEX_CHECK(at >= 0 && at + eb <= image_bytes);
              if (!context.diagonal_expansion) {
                if (eb == 1) {
                  image[at] = src[k];
                } else {
                  std::memcpy(&image[at], src + k * eb, eb);
                }
              } else if (k == zo / diagonal_step) {
                std::memcpy(&image[at], src, eb);
              } else {
                const std::vector<int32_t>& fills = context.fill_values;
                KORVEX_CHECK(fills.size() == 1 ||
                             bz < static_cast<int32_t>(fills.size()));
                const uint32_t fill = fills.size() == 1 ? fills[0] : fills[bz];
                for (int32_t byte = 0; byte < eb; ++byte) {
                  image[at + byte] = static_cast<uint8_t>(fill >> (8 * byte));
                }
              }
            }
          }
        }
      }
    }
  }
  DumpRelayoutBlocks(blocks);
  return blocks;
}

void DumpRelayoutBlocks(const RelayoutBlocks& blocks) {
  if (!VerboseEnabled(3)) return;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const std::vector<uint8_t>& image = blocks[b];
    if (image.empty()) continue;
    KORVEX_VLOG(3) << "Relayout block " << b << ", " << image.size()
                   << " bytes:";
    for (size_t row = 0; row * 32 < image.size(); ++row) {
      std::string line = absl::StrFormat("  row %3d: ", row);
      for (size_t i = row * 32; i < row * 32 + 32; ++i) {
        absl::StrAppend(&line, i < image.size()
                                   ? absl::StrFormat(" %02x", image[i])
                                   : std::string(" .."));
      }
      KORVEX_VLOG(3) << line;
      if (row % 10 == 9) KORVEX_VLOG(3) << "";
    }
  }
}

}  // namespace korvex::tiles
