/*
 * Packs a parameter array into per-block byte images by describing the move of one block as a
 * relayout and replaying it for each block. RelayoutByFlattening sizes the images, makes compute
 * loops that do not move the parameters run once, and has FlattenParameterDimensions fuse
 * dimensions and loops together. The loops inside the z-out loop and a one-block region then go to
 * FindNmToWmRelayoutInfo. When it finds a relayout, MoveBlocks builds a small graph from it and
 * copies byte by byte; otherwise PackParametersByLoops gets the context and the array instead.
 */
#include "tiles/relayout/flattening_relayout.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "loops/nests/byte_level_loops.h"
#include "loops/nests/loop.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/relayout/nm_wm_relayout_info.h"
#include "tiles/relayout/relayout_graph.h"
#include "tiles/relayout/traversal_iterator.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {
namespace {

using model::Region;

constexpr int32_t kWideMemoryType = 8;

model::Interval Hull(const Region& region, int d) {
  const model::IndexRange& range = region.range(d);
  if (range.segments.empty()) return model::kEmptyInterval;
  return model::Interval{model::RangeFirst(range), model::RangeLast(range)};
}

// Fuses the loop walking parameter dimension d with the loop just inside
// it when the two walk their dimensions completely, and the dimensions
// with them. Returns whether it did.
bool FlattenDimension(int d, Region& shape, TensorTraversalLoops& loops) {
  auto skip = [&](const char* why) {
    KORVEX_VLOG(5) << "Not flattening dimension " << d << ": " << why;
    return false;
  };
  const std::vector<int> walking = loops.LoopsWithAttributeValue(kParamSlot, d);
  if (walking.size() != 1) return skip("not walked by exactly one loop");
  const int e = walking[0];
  // The walking loop must have a loop inside it to fuse with; an innermost one is fatal here, not
  // skipped.
  KORVEX_CHECK(e >= 1);
  const Loop& outer = loops.At(e);
  const Loop& inner = loops.At(e - 1);
  KORVEX_CHECK(inner.Has(kParamSlot));
  const int u = inner.GetTensorAttribute(kParamSlot).dimension;
  KORVEX_CHECK(u >= 0 && u <= 3);
  if (outer.NormalizedRange() != Hull(shape, d)) {
    return skip("the loop does not cover the dimension");
  }
  if (inner.NormalizedRange() != Hull(shape, u)) {
    return skip("the inner loop does not cover its dimension");
  }
  // Attributes left once the tensor ones are cleared mark a role that would vanish with the loop.
  Loop roles = outer;
  roles.ClearTensorAttributes();
  if (roles.HasAttributes()) return skip("the loop has a role");
  if (u >= d || !model::RegionCanMergeDimensions(shape, u, d)) {
    return skip("the dimensions cannot merge");
  }

  // Shape and loops change together: an inner loop over 8 elements inside an outer one over 3
  // becomes one loop to 24, in a dimension of 24 elements.
  model::RegionMergeDimensions(&shape, u, d);
  const int32_t size = static_cast<int32_t>(model::RangeSize(shape.range(u)));
  Loop& fused = loops.At(e - 1);
  KORVEX_CHECK(!fused.alternate_end.has_value());
  fused.end = size;
  fused.name = absl::StrCat(fused.name, ".", outer.name);
  for (int i : loops.LoopsWithAttributeValue(kParamSlot, u)) {
    if (i == e - 1) continue;
    // Any other loop of the fused dimension stays at its first element.
    Loop& other = loops.At(i);
    KORVEX_CHECK(other.NormalizedRange() == (model::Interval{0, 0}));
    // Stepping by the whole size keeps this at one pass: 0 to 24 by 24 stops after element 0.
    other.end = size;
    other.step = size;
  }
  // The reference outer names the loop removed here, so its name had to be read first.
  loops.RemoveLoop(e);
  return true;
}

// The reader or writer loops of a relayout move in bytes of its object,
// from the object's first byte.
TensorTraversalLoops ByteLoops(const GraphOperand<RelayoutFlavour>& operand) {
  KORVEX_CHECK(operand.object != nullptr);
  const RelayoutGraphObject& object = *operand.object;
  KORVEX_CHECK(model::StridedBoxNDIsSet(object.region.box));
  TensorTraversalLoops loops = operand.loops;
  loops.base += object.location.address;
  AddByteLevelLoop(object.region.box, object.element_size,
                   /*add_byte_loop=*/true, kGenericSlot, loops);
  // A step of 1 lets MoveBlocks copy exactly one byte per iterator advance.
  KORVEX_CHECK(loops.size() >= 1 && loops.At(0).step == 1);
  return loops;
}

// Moves every z-out block from its narrow-memory order to its wide-memory
// place by walking the relayout move's reader and writer side by side,
// byte by byte. Bytes past the array (a last, partial block) read as 0.
RelayoutBlocks MoveBlocks(const NmWmRelayoutInfo& info, const Region& one_block,
                          int32_t eb, const TypedArray& parameters,
                          RelayoutBlocks blocks) {
  RelayoutGraph graph("relayout");
  model::RelayoutRecord narrow = info.shape;
  narrow.box = info.nm_layout;
  // The relayout is the same on every tile; it is built on tile (0, 0).
  MemoryLocation location;
  location.tile = TileCoord{0, 0};
  location.memory_type = kNarrowMemoryType;
  const int32_t source = graph.AddObject(eb, narrow, location)->id();
  location.memory_type = kWideMemoryType;
  AddRelayoutCopy(graph, source, info.wm_layout, location);

  const RelayoutGraphMove* move = nullptr;
  // The search runs backwards, so the last move in the graph is the one replayed.
  for (auto it = graph.nodes().rbegin(); it != graph.nodes().rend(); ++it) {
    if ((*it)->IsMove()) {
      move = (*it)->AsMove();
      break;
    }
  }
  KORVEX_CHECK(move != nullptr);
  KORVEX_CHECK(!move->inputs.empty() && !move->outputs.empty());
  const TensorTraversalLoops reader = ByteLoops(move->inputs[0]);
  const TensorTraversalLoops writer = ByteLoops(move->outputs[0]);
  KORVEX_VLOG(3) << "Relayout reader: " << reader.ToString()
                 << "Relayout writer: " << writer.ToString();

  const int64_t block_bytes = model::RegionSize(one_block) * eb;
  const int64_t array_bytes = parameters.byte_size();
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::vector<uint8_t>& image = blocks[i];
    // Both walks restart for each block; write addresses are relative to that block's own image.
    TensorTraversalIterator read(&reader);
    TensorTraversalIterator write(&writer);
    for (; !read.done(); read.Advance(), write.Advance()) {
      KORVEX_CHECK(!write.done());
      // Block i starts i whole blocks into the array. With 384-byte blocks and 480 bytes in all,
      // block 1 starts at 384 and its bytes from 480 on are written as 0.
      const int64_t from = block_bytes * i + read.Address();
      const int64_t to = write.Address();
      KORVEX_CHECK(to >= 0 && to < static_cast<int64_t>(image.size()));
      image[to] = from < array_bytes ? parameters.data()[from] : 0;
    }
  }
  DumpRelayoutBlocks(blocks);
  return blocks;
}

}  // namespace

// Once dimension 1 is fused into 0, the loop of dimension 2 can lie directly outside the fused
// loop and join it too: sizes 8, 3 and 5 become 24, then 120.
void FlattenParameterDimensions(Region& shape, TensorTraversalLoops& loops) {
  FlattenDimension(1, shape, loops);
  FlattenDimension(2, shape, loops);
}

RelayoutBlocks RelayoutByFlattening(RelayoutContext& context,
                                    const TypedArray& parameters) {
  const PackedParameterLayout& layout = *context.layout;
  const ZOutBlockLayout& block = layout.z_out_block;
  KORVEX_CHECK(!model::RangeHasPadding(block.row_region.y));
  KORVEX_CHECK(!model::RangeFrontIsPadding(block.row_region.x));
  KORVEX_CHECK(!model::RangeIsFragmented(block.row_region.x));
  const int32_t zoe = block.z_out_elements;
  KORVEX_CHECK(zoe >= 1);
  const int64_t row_bytes = model::RangeSize(block.row_region.x);
  // Rounds up so that a partial last block gets an image: 20 channels in blocks of 16 give (20 +
  // 15) / 16 = 2.
  const int64_t count = (model::RangeSize(layout.shape.batch) + zoe - 1) / zoe;
  RelayoutBlocks blocks(
      count, std::vector<uint8_t>(block.parameter_rows * row_bytes, 0));

  Region shape = model::MakeRegionFromShape(parameters.dims());
  shape.box = model::MakeStridedBox(shape);

  TensorTraversalLoops loops =
      TruncateFlattened(*context.compute_loops, kParamSlot);
  for (Loop& loop : loops.loops) {
    KORVEX_CHECK(loop.Has(kParamSlot));
    // A loop that does not move the parameters runs once.
    if (!loop.GetTensorAttribute(kParamSlot).increment) {
      loop.end = loop.begin + loop.step;
    }
    // FlattenDimension is fatal on a fused loop that still has an alternate end.
    loop.alternate_end.reset();
  }
  if (VerboseEnabled(5)) {
    KORVEX_CHECK(shape.box.is_set());
    KORVEX_VLOG(5) << absl::StrFormat(
        "Flatten dimensions: shape %s, layout %s, loops %s",
        model::RegionToString(shape), model::StridedBoxToString(shape.box),
        loops.ToString());
  }
  FlattenParameterDimensions(shape, loops);

  // One z-out block of the flattened parameters.
  Region one_block = shape;
  const int32_t first_channel = model::RangeFirst(shape.batch);
  // The region spans zoe channels even if the array has fewer; MoveBlocks fills the excess with 0.
  one_block.SetDimension(3, {first_channel, first_channel + zoe - 1});
  one_block.box = model::MakeStridedBox(one_block);
  KORVEX_VLOG(3) << PackedParameterLayoutToString(layout) << "\n"
                 << loops.ToString();

  const std::optional<int> z_out = loops.FindLoopWithAttribute(kZOutBlockSlot);
  KORVEX_CHECK(z_out.has_value());
  TensorTraversalLoops block_loops;
  block_loops.base = loops.base;
  // Loops from the z-out loop outward are left out, since MoveBlocks steps from block to block
  // itself. A z-out loop at 0 has nothing inside it, and block_loops stays without loops.
  if (*z_out > 0) {
    block_loops = loops.SubRange(0, *z_out - 1)
                      .RemoveTrivialLoops(/*allow_attributed=*/false);
  }

  const int32_t row_width = context.row_width;
  const int32_t eb = context.element_bytes;
  // These checks make both quotients passed below exact: rows of 64 bytes, a row width of 16 and
  // 2-byte elements give 4 and 8.
  KORVEX_CHECK(row_width >= 1 && row_bytes % row_width == 0);
  KORVEX_CHECK(row_width % eb == 0);
  const std::optional<NmWmRelayoutInfo> info = FindNmToWmRelayoutInfo(
      one_block, block_loops, kParamSlot, /*cell_dimension=*/3,
      static_cast<int32_t>(row_bytes / row_width), zoe, row_width / eb);
  if (!info.has_value()) return PackParametersByLoops(context, parameters);
  KORVEX_VLOG(3) << NmWmRelayoutInfoToString(*info);
  return MoveBlocks(*info, one_block, eb, parameters, std::move(blocks));
}

}  // namespace korvex::tiles
