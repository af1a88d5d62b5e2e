#include "tiles/relayout/sparse_relayout.h"

#include <algorithm>
#include <string>

#include "absl/strings/str_format.h"
#include "loops/nests/loop.h"
#include "loops/nests/traversal_regions.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/sparse_weights.h"
#include "model/schema/enum_conversions.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

const PackedParameterLayout& LayoutOf(const LayerRelayoutRequest& request,
                                      size_t block) {
  const std::vector<PackedParameterLayout>& layouts =
      *CheckNotNull(request.layouts, "layouts");
  KORVEX_CHECK(block < layouts.size());
  return layouts[block];
}

int64_t RowBytes(const PackedParameterLayout& layout) {
  const ZOutBlockLayout& block = layout.z_out_block;
  KORVEX_CHECK(!model::RangeHasPadding(block.row_region.y));
  KORVEX_CHECK(!model::RangeFrontIsPadding(block.row_region.x));
  KORVEX_CHECK(!model::RangeIsFragmented(block.row_region.x));
  return model::RangeSize(block.row_region.x);
}

// Empty z-out block images of a layout.
RelayoutBlocks EmptyImages(const PackedParameterLayout& layout) {
  const ZOutBlockLayout& block = layout.z_out_block;
  KORVEX_CHECK(block.z_out_elements >= 1);
  const int64_t count =
      CeilDiv(model::RangeSize(layout.shape.batch), block.z_out_elements);
  return RelayoutBlocks(
      count, std::vector<uint8_t>(block.parameter_rows * RowBytes(layout), 0));
}

// The positions are not checked by the layouts; one outside the image
// would lose data.
void Store(std::vector<uint8_t>& image, int64_t at, uint8_t value) {
  KORVEX_CHECK(at >= 0 && at < static_cast<int64_t>(image.size()));
  image[at] = value;
}

int32_t CellBytes(const ChipConfig& config) {
  const int32_t bits = config.tile_config().element_group_bits();
  KORVEX_CHECK(bits % 8 == 0);
  return bits / 8;
}

// The bitmap bytes of each z-out block in its last `bitmap_rows` rows, the
// bytes of consecutive rows of the bitmap side by side in the strips of a
// cell group.
void PlaceBitmapRows(const RowBitmap& bitmap,
                     const PackedParameterLayout& layout, int32_t z_out_step,
                     int32_t cells, int32_t cell_bytes,
                     RelayoutBlocks& images) {
  const int32_t u = layout.z_out_block.bitmap_rows;
  KORVEX_CHECK(u >= 1);
  const int64_t row_bytes = RowBytes(layout);
  const std::vector<uint8_t>& bits = bitmap.bits();
  const int64_t q = CeilDiv(bitmap.bits_per_row(), 8);
  int64_t first = 0;
  for (std::vector<uint8_t>& image : images) {
    int64_t pos = static_cast<int64_t>(image.size()) - u * row_bytes;
    int64_t remaining = q;
    int64_t source = first;
    for (int64_t v = 0; v < q; v += cell_bytes) {
      const int64_t take = std::min<int64_t>(remaining, cells);
      const int64_t pad = remaining < cells ? cells - remaining : 0;
      for (int64_t r = 0; r < z_out_step; ++r) {
        const int64_t start = source + r * q;
        for (int64_t b = 0; b < take; ++b) {
          // A byte past the bitmap or the image is skipped and takes no
          // place.
          if (start + b >= static_cast<int64_t>(bits.size()) ||
              pos >= static_cast<int64_t>(image.size())) {
            continue;
          }
          image[pos++] = bits[start + b];
        }
        pos += pad;
      }
      remaining -= cells;
      pos = CeilDiv(pos, row_bytes) * row_bytes;
      source += cell_bytes;
    }
    first += int64_t{z_out_step} * q;
  }
}

}  // namespace

int32_t SparseColumnBlock(const Layer& layer, const ChipConfig& config,
                          bool cell_group) {
  const TileArrayConfig& tiles = config.tile_config();
  const int32_t element_bytes = TypedArrayElementSize(
      CheckEnumBelow6(layer.layer_proto().parameter_type().data_type()));
  const int32_t columns = ScaledCeilSplit(
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z)),
      element_bytes, tiles.wide_memory_bytes_per_cell(),
      cell_group ? 16 * tiles.cells_per_group() : 16);
  if (!cell_group) return columns;
  return static_cast<int32_t>(CeilDiv(columns, tiles.narrow_transfer_bytes()) *
                              tiles.narrow_transfer_bytes());
}

const RowBitmap& ParameterRowBitmap(const Layer& layer) {
  const ParameterStore& store =
      *CheckNotNull(layer.parameter_store().get(), "parameter_store");
  return *CheckNotNull(store.FindBitmap(layer.parameter_key()), "bitmap");
}

std::vector<uint8_t> CheckCellData(const std::vector<uint8_t>& row,
                                   int32_t cells, int32_t cell_bytes) {
  const int64_t group = int64_t{cells} * cell_bytes;
  if (group <= 0 || row.size() % group != 0) {
    Fatal(absl::StrFormat(
        "data.size() = %d, num_cells_per_group = %d, cell_width_in_bytes = %d",
        row.size(), cells, cell_bytes));
  }
  std::vector<uint8_t> interleaved(row.size());
  for (size_t g = 0; g < row.size(); g += group) {
    for (int32_t i = 0; i < cells; ++i) {
      for (int32_t j = 0; j < cell_bytes; ++j) {
        interleaved[g + i + j * cells] = row[g + j + i * cell_bytes];
      }
    }
  }
  return interleaved;
}

std::vector<RelayoutBlocks> PackCellGroupSparseBlock(
    const LayerRelayoutRequest& request,
    const std::vector<std::unique_ptr<RowBitmap>>& column_blocks,
    int32_t value_bytes) {
  const Layer& layer = *CheckNotNull(request.layer, "layer");
  KORVEX_CHECK(layer.kind() == layer_kind::kSfc);
  KORVEX_CHECK(value_bytes == 1 || value_bytes == 2);
  const TileArrayConfig& tiles =
      CheckNotNull(request.config, "config")->tile_config();
  const int32_t cells = tiles.cells_per_group();
  std::vector<RelayoutBlocks> result;
  for (size_t i = 0; i < column_blocks.size(); ++i) {
    const RowBitmap& block = *column_blocks[i];
    const PackedParameterLayout& layout = LayoutOf(request, i);
    const int32_t zoe = layout.z_out_block.z_out_elements;
    const int64_t row_bytes = RowBytes(layout);
    RelayoutBlocks images = EmptyImages(layout);

    // Values: each cell of a group holds its own columns.
    const std::vector<std::unique_ptr<RowBitmap>> cell_blocks =
        DistributeRowBitmapColumns(block, cells, tiles.narrow_transfer_bytes());
    const int32_t u = block.transposed().element_size();
    const int32_t per_cell = ExactPositiveDivide(cells, u);
    const int64_t row_units =
        ExactPositiveDivide(static_cast<int32_t>(row_bytes), u);
    for (size_t c = 0; c < cell_blocks.size(); ++c) {
      const RowBitmap& cell = *cell_blocks[c];
      const TypedArray& values = cell.packed();  // [kept rows, outputs]
      for (size_t g = 0; g < images.size(); ++g) {
        for (int32_t j = 0; j < zoe; ++j) {
          const int64_t h = int64_t{static_cast<int32_t>(g)} * zoe + j;
          if (h >= cell.rows()) break;
          for (int32_t k = 0; k < cell.padded_length(); ++k) {
            const uint32_t value = values.GetBits(int64_t{k} * cell.rows() + h);
            const int64_t at =
                (int64_t{j} * cells + static_cast<int64_t>(c)) * cells +
                int64_t{value_bytes} *
                    (k % per_cell + row_units * (k / per_cell));
            for (int32_t b = 0; b < value_bytes; ++b) {
              Store(images[g], at + b, static_cast<uint8_t>(value >> (8 * b)));
            }
          }
        }
      }
    }

    // Bitmap: strips of a row take the bits of their cell's columns.
    const int32_t es = block.element_size();
    const int32_t column_group = block.block();
    const int64_t bitmap_base = row_bytes * (layout.z_out_block.parameter_rows -
                                             layout.z_out_block.bitmap_rows);
    for (size_t j = 0; j < images.size(); ++j) {
      std::vector<uint8_t>& image = images[j];
      const int64_t per = block.type() == 0 ? CeilDiv(zoe, es) : zoe;
      const int64_t step = block.type() == 0 ? cells : es;
      for (int64_t s = 0; s < CeilDiv(row_bytes, cells); ++s) {
        const int64_t row = s / cells + per * static_cast<int64_t>(j);
        if (row >= block.bit_rows() || block.row_length() == 0) continue;
        int64_t cursor = bitmap_base;
        int64_t p = s * cells;
        uint8_t byte = 0;
        int bit = 0;
        for (int64_t col = 0; col < block.row_length();
             col += CeilDiv(tiles.narrow_transfer_bytes(), es)) {
          const int64_t n = cells / es;
          if (n <= 0) continue;
          const int64_t start = col + step * (s % cells);
          KORVEX_CHECK(start % column_group == 0);
          int64_t taken = 0;
          for (int64_t m = 0; start / column_group + m < block.bits_per_row();
               ++m) {
            byte |= block.Test(static_cast<int32_t>(start / column_group + m),
                               static_cast<int32_t>(row))
                    << bit;
            if (++bit == 8) {
              Store(image, cursor + p, byte);
              if ((p + 1) / cells > s) {
                cursor += row_bytes;
                p = s * cells;
              } else {
                ++p;
              }
              byte = 0;
              bit = 0;
            }
            if (++taken * column_group >= n) break;
          }
        }
        if (bit > 0) Store(image, cursor + p, byte);
      }
    }
    result.push_back(std::move(images));
  }
  return result;
}

std::vector<RelayoutBlocks> BuildMatmulRelayout(
    const LayerRelayoutRequest& request) {
  const Layer& layer = *CheckNotNull(request.layer, "layer");
  KORVEX_CHECK(layer.kind() == layer_kind::kSfc);
  KORVEX_VLOG(3) << "Relayout sparse parameters of " << layer.ToString();
  const ChipConfig& config = *CheckNotNull(request.config, "config");
  const TileArrayConfig& tiles = config.tile_config();
  const TensorTraversalLoops& compute =
      *CheckNotNull(request.compute_loops, "compute_loops");
  const TensorTraversalLoops loops =
      KeepLoopsWithAttribute(compute, kParamSlot);
  const bool cell_group = LayoutOf(request, 0).cell_group;
  const int32_t cells = tiles.cells_per_group();

  const int32_t parameter_type =
      CheckEnumBelow6(layer.layer_proto().parameter_type().data_type());
  const int32_t columns = SparseColumnBlock(layer, config, cell_group);
  const std::vector<std::unique_ptr<RowBitmap>> column_blocks =
      SplitRowBitmap(ParameterRowBitmap(layer), columns, /*uniform=*/false);

  const int32_t cell_bytes = CellBytes(config);
  std::vector<RelayoutBlocks> result;
  if (cell_group) {
    int32_t value_bytes = 0;
    switch (parameter_type) {
      case 0:
        value_bytes = 1;
        break;
      case 1:
      case 3:
      case 4:
        value_bytes = 2;
        break;
      default:
        Fatal("Sparse values of a 32-bit type");
    }
    result = PackCellGroupSparseBlock(request, column_blocks, value_bytes);
  } else {
    for (size_t i = 0; i < column_blocks.size(); ++i) {
      const RowBitmap& block = *column_blocks[i];
      const PackedParameterLayout& layout = LayoutOf(request, i);
      // The kept values, one row of them per output channel.
      const TypedArray kept =
          TransposeTypedArray(FlattenTypedArrayTo2D(block.packed(), false));
      KORVEX_CHECK(kept.dims().size() == 2);
      const int32_t type = kept.type();
      KORVEX_CHECK(type == 0 || type == 1 || type == 3 || type == 4);
      TypedArray values(type, {kept.dims()[0], 1, 1, kept.dims()[1]});
      std::copy(kept.data(), kept.data() + kept.byte_size(), values.data());
      RelayoutContext context(&loops, &layout, &config, layer,
                              request.diagonal_expansion);
      RelayoutBlocks images = PackParametersByLoops(context, values);
      PlaceBitmapRows(block, layout, ZOutBlockStep(compute), cells, cell_bytes,
                      images);
      result.push_back(std::move(images));
    }
  }

  // Every row with its cells' bytes interleaved.
  for (size_t i = 0; i < result.size(); ++i) {
    const int64_t row_bytes = RowBytes(LayoutOf(request, i));
    if (row_bytes <= 0) continue;
    for (std::vector<uint8_t>& image : result[i]) {
      KORVEX_CHECK(image.size() % row_bytes == 0);
      for (size_t at = 0; at < image.size(); at += row_bytes) {
        const std::vector<uint8_t> row(image.begin() + at,
                                       image.begin() + at + row_bytes);
        const std::vector<uint8_t> interleaved =
            CheckCellData(row, cells, cell_bytes);
        std::copy(interleaved.begin(), interleaved.end(), image.begin() + at);
      }
    }
  }
  KORVEX_VLOG(2) << "Sparse relayout: " << column_blocks.size()
                 << " column blocks of " << columns << " columns";
  return result;
}

}  // namespace korvex::tiles
