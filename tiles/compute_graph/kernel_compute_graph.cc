/*
 * Builds the tensor graph of a convolution, depthwise convolution or fully connected layer, with
 * one compute node per thread piece. The output distribution is split among threads, the pieces
 * are grown where the tiling asks for it, and the input region of each is derived from the grown
 * piece. Each piece's loops are built next, and they in turn give the regions of its parameters
 * and partial sums. Threads of a tile share the input and output objects. Allocation ids are
 * issued last, once all nodes exist. CheckKernelInputOnEveryTile reports as a status the
 * convolution case that would otherwise end in a failed check in InputBox.
 */
#include "tiles/compute_graph/kernel_compute_graph.h"

#include <algorithm>
#include <optional>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/traversal_regions.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/enum_conversions.h"
#include "model/shapes/padding_propagation.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "tiles/compute_graph/allocation_ids.h"
#include "tiles/compute_graph/compute_graph_options.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/graph_objects.h"
#include "tiles/compute_graph/thread_pieces.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using model::Region;
using model::TensorDistribution;
using model::TilePosition;

// Integer data accumulates in 32-bit integers, floating-point data in
// 32-bit floats.
int32_t PartialSumDataType(int32_t input_data_type) {
  // Type codes up to 2 accumulate as type 2 and those from 3 on as type 5. This is the same
  // boundary as in IsFloatingPoint, so the two must change together.
  return input_data_type <= 2 ? 2 : 5;
}

bool IsFloatingPoint(int32_t data_type) { return data_type >= 3; }

// With z-in tiling 2 (y and x) or 3 (y) every thread piece grows to the
// largest piece, so that all threads run the same loops.
void ExtendPieces(int32_t z_in_tiling, TensorDistribution& pieces) {
  KORVEX_CHECK(z_in_tiling >= 1 && z_in_tiling <= 4);
  const bool extend_y = z_in_tiling == 2 || z_in_tiling == 3;
  const bool extend_x = z_in_tiling == 2;
  // Tilings 1 and 4 leave the pieces as they were split.
  if (!extend_y) return;
  // The maximum is taken over the pieces of all tiles, not tile by tile, so it must be complete
  // before the second pass grows anything.
  int64_t max_y = 0, max_x = 0;
  for (const TilePosition& tile : pieces.pieces.Positions()) {
    for (const Region& piece : pieces.pieces.At(tile)) {
      max_y = std::max(max_y, model::RangeSize(piece.y));
      max_x = std::max(max_x, model::RangeSize(piece.x));
    }
  }
  for (const TilePosition& tile : pieces.pieces.Positions()) {
    for (Region& piece : pieces.pieces.At(tile)) {
      // With pieces of 5 and 4 rows, the second gets one row added at its end and the first gets
      // none. A grown piece may thus overlap its neighbour or run past the layer's output.
      model::RangeAppend(&piece.y, false, max_y - model::RangeSize(piece.y));
      if (extend_x) {
        model::RangeAppend(&piece.x, false, max_x - model::RangeSize(piece.x));
      }
    }
  }
}

// The input region a thread piece needs. A piece grown past the layer's
// edge is read as if the output reached that far.
Region PieceInputRegion(const Layer& layer, const Region& piece) {
  // A copy, because it is stretched below to cover the piece; the layer keeps its own output
  // region.
  Region shape = layer.output_region();
  auto reach = [](const model::IndexRange& own, model::IndexRange& range) {
    // For an output of rows 0..9 and a piece of rows 8..11, beyond is 2 and the shape becomes
    // 0..11. A piece that ends inside the output leaves the shape alone.
    const int32_t beyond = model::RangeLast(own) - model::RangeLast(range);
    if (beyond > 0) model::RangeAppend(&range, false, beyond);
  };
  reach(piece.y, shape.y);
  reach(piece.x, shape.x);
  // The piece's old box is dropped first, and the resulting input region gets a dense box of its
  // own extents. Element 0 is the layer's one input.
  return WithDenseBox(model::PaddingRegionsForInputs(
      layer.layer_proto(), {layer.InputShape(0)}, shape, WithoutBox(piece))[0]);
}

// Where the tile's input lies: the input layer's own piece with option 37,
// else the source's piece at the tile, else (fully connected layers only,
// whose input every tile reads whole) the source's piece at tile (0, 0).
model::StridedBox InputBox(const Layer& layer, const TensorDistribution& input,
                           const TensorDistribution& source,
                           const TilePosition& tile, bool use_input_layout) {
  model::StridedBox box;
  if (use_input_layout) {
    box = OnlyPiece(input, tile).box;
  } else if (const Region own = source.TileRegion(tile.first, tile.second);
             model::RegionIsValid(own)) {
    box = own.box;
  } else {
    // For other kinds an input piece missing from the tile is fatal here, since reading tile (0,
    // 0) in its place suits only a layer that needs the whole input.
    KORVEX_CHECK(layer.kind() == k::kFullyConnected);
    box = OnlyPiece(source, {0, 0}).box;
  }
  // The box becomes the address layout of the tile's input object, so an unset one must not get
  // through.
  KORVEX_CHECK(box.is_set());
  return box;
}

// The z extent of the first thread piece, capped at the output channels
// one pass of the cells takes. Tile (0, 0) may hold nothing when the
// output lies elsewhere; the first tile with pieces stands in for it.
int32_t ZTileLimit(const TensorDistribution& pieces, const ChipConfig& config,
                   int32_t cells_per_group) {
  const int32_t cells = config.tile_config().cells_per_tile();
  KORVEX_CHECK(cells % cells_per_group == 0);
  // For example, 64 cells in groups of 4 give a limit of 16: a first piece of 10 channels yields
  // 10 and one of 40 yields 16.
  const int32_t limit = cells / cells_per_group;
  for (const TilePosition& tile : pieces.pieces.Positions()) {
    const std::vector<Region>& list = pieces.pieces.At(tile);
    if (list.empty()) continue;
    return static_cast<int32_t>(
        std::min<int64_t>(model::RangeSize(list.front().z), limit));
  }
  // Reached when no tile holds a piece; the hardware limit then stands uncapped.
  return limit;
}

// Picks the loop builder for the layer kind. The z tile limit matters to convolution and fully
// connected layers only; any kind not listed is fatal.
TensorTraversalLoops PieceLoops(const Layer& layer, const Region& input,
                                const Region& output,
                                const ComputeGraphOptions& options,
                                int32_t z_tile_limit,
                                const ChipConfig& config) {
  switch (layer.kind()) {
    case k::kConvolution:
      return BuildBlockedConvLoops(layer, input, output, options.z_in_block_dim,
                                   options.z_in_tiling, z_tile_limit);
    case k::kDepthwiseConvolution:
      return BuildBlockedWindowLoops(layer, input, output,
                                     options.use_high_bandwidth, std::nullopt,
                                     config);
    case k::kFullyConnected:
      return BuildBlockedComputeLoopsWithDummy(
          layer, input, output, options.z_in_block_dim, z_tile_limit, config);
    default:
      Fatal(absl::StrFormat("no kernel compute graph for layer %s",
                            layer.name()));
  }
}

}  // namespace

// Refuses a convolution that has output on a tile where the source has no valid region. Fully
// connected layers pass, as InputBox falls back to tile (0, 0) for them, and so does the flexible
// partitioner, which takes the box from the input layer's own piece.
absl::Status CheckKernelInputOnEveryTile(const Layer& layer,
                                         const TensorDistribution& source,
                                         const ModelCompileState& state) {
  if ((layer.kind() != k::kConvolution &&
       layer.kind() != k::kDepthwiseConvolution) ||
      state.options().use_flexible_partitioner()) {
    return absl::OkStatus();
  }
  const TensorDistribution& output = state.Record(layer).output_distribution;
  for (const TilePosition& tile : output.pieces.Positions()) {
    // A tile without output computes nothing and needs no input.
    if (output.pieces.At(tile).empty()) continue;
    if (model::RegionIsValid(source.TileRegion(tile.first, tile.second))) {
      continue;
    }
    // Stops at the first such tile, so the message names one tile even if several are affected.
    return AsLayerRefusal(
        absl::UnimplementedError(absl::StrFormat(
            "tile [%d][%d] would compute its part of the output from padding "
            "alone: none of the layer's input lies there",
            tile.first, tile.second)),
        layer.name());
  }
  return absl::OkStatus();
}

std::vector<std::unique_ptr<TensorGraph>> BuildKernelLayerComputeGraph(
    const Layer& layer, const model::TensorDistribution& source,
    const std::vector<int32_t>& input_ids, int32_t layer_id,
    ModelCompileState& state) {
  const ChipConfig& config = state.config();
  const int32_t z_in_tiling = ZInTilingKind(layer, state);
  const bool cell_groups = state.IsFitterSelectedLayer(layer);
  const TensorDistribution output = state.Record(layer).output_distribution;
  KORVEX_CHECK(layer.inputs().size() == 1);
  const TensorDistribution& input =
      state.Record(*layer.inputs()[0]).output_distribution;
  // Not const, because ExtendPieces grows these pieces in place below.
  TensorDistribution pieces = SplitDistributionForThreads(
      ConfigRef(&config), layer, output, z_in_tiling, cell_groups);
  if (VerboseEnabled(5)) {
    KORVEX_VLOG(5) << model::DistributionToString(input)
                   << model::DistributionToString(source)
                   << model::DistributionToString(output);
  }

  const bool use_input_layout = state.options().use_flexible_partitioner();
  TensorDistribution piece_inputs(pieces.pieces.region());
  TensorDistribution tile_inputs(pieces.pieces.region());
  // Must run before the input regions are derived, or a grown piece would have loops that reach
  // past the input computed for it.
  ExtendPieces(z_in_tiling, pieces);
  for (const TilePosition& tile : pieces.pieces.Positions()) {
    if (pieces.pieces.At(tile).empty()) continue;
    for (const Region& piece : pieces.pieces.At(tile)) {
      // Pushed in the order of the thread pieces, so index i in both lists belongs to thread i.
      piece_inputs.pieces.At(tile).push_back(PieceInputRegion(layer, piece));
    }
    // Ranges come from the tile's ungrown output piece, while the box says how the input really
    // lies in memory. The thread regions above have dense boxes and serve to build loops, not to
    // address the stored input.
    Region read = model::PaddingRegionsForInputs(
        layer.layer_proto(), {layer.InputShape(0)}, layer.output_region(),
        WithoutBox(OnlyPiece(output, tile)))[0];
    read.box = InputBox(layer, input, source, tile, use_input_layout);
    tile_inputs.pieces.At(tile).push_back(read);
  }
  if (VerboseEnabled(4)) {
    KORVEX_VLOG(4) << model::DistributionToString(pieces)
                   << model::DistributionToString(piece_inputs);
  }

  const ComputeGraphOptions options = ReadComputeGraphOptions(layer, state);
  KORVEX_VLOG(4) << ComputeGraphOptionsToString(options);
  // The two modes exclude each other; the choice of compute type below tests one before the other
  // and relies on it.
  KORVEX_CHECK(!(options.use_cell_group_mode && options.use_high_bandwidth));
  const int32_t cells_per_group =
      CellsPerGroup(config, options.use_cell_group_mode);
  const int32_t z_tile_limit = ZTileLimit(pieces, config, cells_per_group);
  const int32_t compute_type = options.use_high_bandwidth    ? 3
                               : options.use_cell_group_mode ? 2
                                                             : 1;
  const int32_t input_type = InputDataType(layer, 0);
  const int32_t output_type = OutputDataType(layer);
  const int32_t parameter_type =
      model::CheckEnumBelow6(layer.layer_proto().parameter_type().data_type());
  const bool floating_point = IsFloatingPoint(input_type);
  // Depthwise convolution clears this second flag even for floating-point data.
  const bool second_floating_point =
      floating_point && layer.kind() != k::kDepthwiseConvolution;
  KORVEX_CHECK(LayerKindHasParameterArray(layer.kind()));

  auto graph = std::make_unique<TensorGraph>(ComputeGraphBaseName(layer));
  for (const TilePosition& tile : pieces.pieces.Positions()) {
    const std::vector<Region>& thread_pieces = pieces.pieces.At(tile);
    if (thread_pieces.empty()) continue;
    const MemoryLocation activations = ActivationLocation(tile);
    // With the flexible partitioner the object takes the input layer's whole piece, otherwise the
    // region computed above with its borrowed box.
    const Region& input_region =
        OnlyPiece(use_input_layout ? input : tile_inputs, tile);
    // Created once per tile, outside the thread loop, so all compute nodes of the tile point to
    // the same activations.
    TensorGraphObject* input_object = graph->AddObject(
        TypedArrayElementSize(input_type), input_region, activations);
    TensorGraphObject* output_object =
        graph->AddObject(TypedArrayElementSize(output_type),
                         OnlyPiece(output, tile), activations);
    for (size_t i = 0; i < thread_pieces.size(); ++i) {
      const int32_t thread = static_cast<int32_t>(i);
      // The loops come from the grown piece and its input region, and must exist before the
      // parameter and partial-sum objects, whose regions are read off them.
      TensorTraversalLoops loops =
          PieceLoops(layer, piece_inputs.pieces.At(tile)[i], thread_pieces[i],
                     options, z_tile_limit, config);
      KORVEX_VLOG(5) << loops.ToString();
      // Has to happen before LoopRegion reads the partial slot, so that the partial-sum object is
      // sized from the loops the node will run.
      if (options.output_in_nm) FreezePartialLoops(loops);
      TensorGraphObject* parameters = graph->AddObject(
          TypedArrayElementSize(parameter_type), LoopRegion(loops, kParamSlot),
          ThreadLocation(tile, thread));
      // The element size is the wide memory's bytes per cell, not the size of the partial sum's
      // data type.
      TensorGraphObject* partial_sums = graph->AddObject(
          config.tile_config().wide_memory_bytes_per_cell(),
          LoopRegion(loops, kPartialSlot), ThreadLocation(tile, thread));
      TensorGraphCompute* compute = graph->AddCompute(
          compute_type, floating_point, second_floating_point);
      SetOperand(compute->inputs[kComputeInputSlot], input_object, input_type);
      SetOperand(compute->outputs[0], output_object, output_type);
      SetOperand(compute->inputs[kComputeParamSlot], parameters,
                 parameter_type);
      SetOperand(compute->inputs[kComputePartialSlot], partial_sums,
                 PartialSumDataType(input_type));
      // Moved last, since the regions above still read the loops.
      compute->main_loops = std::move(loops);
    }
  }
  // Printed before the allocation ids are assigned, so the text does not show the ids given out
  // below.
  if (VerboseEnabled(4)) {
    KORVEX_VLOG(4) << absl::StrFormat("Compute graph for %s: ", layer.name())
                   << PrintTensorGraph(*graph);
  }

  KORVEX_CHECK(input_ids.size() == 1);
  AssignComputeGraphAllocationIds(input_ids[0], layer_id, std::nullopt, *graph);
  for (const auto& node : graph->nodes()) {
    // The slots used below belong to compute nodes, so nodes of other sorts are passed over.
    if (!node->IsCompute()) continue;
    // Issued inside the node loop, so each thread's parameters get an id of their own, and the
    // mapping records the layer and buffer kind it stands for.
    const int32_t parameter_id = state.IssueAllocationId();
    state.MapWideAllocationId(parameter_id, layer,
                              WideMemoryBufferKind::kParameter);
    node->inputs[kComputeParamSlot].object->allocation_id = parameter_id;
    TensorGraphObject* partial_sums = node->inputs[kComputePartialSlot].object;
    // A region of a single element gets no id of its own here and none is used up for it; from two
    // elements on, one is issued.
    if (model::RegionSize(partial_sums->region) >= 2) {
      const int32_t partial_id = state.IssueAllocationId();
      state.MapWideAllocationId(partial_id, layer,
                                WideMemoryBufferKind::kPartialSum);
      partial_sums->allocation_id = partial_id;
    }
  }
  std::vector<std::unique_ptr<TensorGraph>> graphs;
  graphs.push_back(std::move(graph));
  return graphs;
}

}  // namespace korvex::tiles
